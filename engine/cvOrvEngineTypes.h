// The numbered events that the show engine sends to its viewer: an event
// record with a few 32-bit values and an optional data object, and the
// engine base that posts them to the application and dispatches them there,
// dropping position notices computed before the latest seek.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/cvEventList.h"
#include "core/cvMethod.h"
#include "core/cvOrvThreads.h"

namespace cv {

class TOrvEventData : public TRefObject {
 public:
  // Copies values[0 .. high]; high -1 carries none.
  TOrvEventData(int32_t kind, const int32_t* values, int32_t high, TRefObject* data, bool ownsData);

  int32_t Kind;
  std::vector<int32_t> Values;
  TRefObject* Data;
  bool OwnsData;

 protected:
  void Dispose() override;
};

class TCustomOrvEngine;

using TOrvFirstFrameMethod = TMethod<void(TCustomOrvEngine* engine)>;
using TOrvPositionMethod = TMethod<void(TCustomOrvEngine* engine, int32_t positionMs, int32_t lengthMs, bool ended)>;
using TOrvEngineEventMethod = TMethod<void(TCustomOrvEngine* engine, TOrvEventData* event)>;

class TCustomOrvEngine : public TOrvThread {
 public:
  static constexpr int32_t kFirstFrameEvent = 1;
  static constexpr int32_t kPositionEvent = 2;

  // The listener is required.
  explicit TCustomOrvEngine(TPostEventListEx* listener);

  // Callable from any thread; the listener's queue owns the event.
  void PostEvent(int32_t kind, const int32_t* values, int32_t high, TRefObject* data, bool ownsData);
  // Taken by the owner for each set-position request.
  uint32_t NextRequestNumber();
  uint32_t RequestNumber() const { return requestNumber_; }
  uint32_t ListenerEventId() const { return listenerEventId_; }

  TOrvFirstFrameMethod OnFirstFrame;
  TOrvPositionMethod OnPosition;
  TOrvEngineEventMethod OnEvent;

 protected:
  void Dispose() override;

 private:
  void HandleListenerEvent(TRefObject* sender, uint32_t id, TRefObject* data);

  TPostEventListEx* listener_;
  uint32_t listenerEventId_;
  uint32_t requestNumber_;
};

}  // namespace cv

// The event list of a worker thread: posts and sends from any thread queue
// messages that the owning thread runs when it calls DispatchMessages.
#pragma once

#include <cstdint>

#include "core/SysLock.h"
#include "core/cvEventList.h"
#include "core/cvLists.h"

namespace cv {

class TThreadEventList;

// The postman's message shares the name: this one lives in the unit's namespace.
namespace cvThreadEventList {

// One queued message; a sent one carries the event its sender waits on.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(uint32_t id, TRefObject* data, TEvent* done) : done_(done), eventId_(id), data_(data) {}

 protected:
  // Frees the data object and the event.
  void Dispose() override;

 private:
  friend class cv::TThreadEventList;
  TEvent* done_;
  uint32_t eventId_;
  TRefObject* data_;
  // Set by the dispatcher once the handlers of a sent message returned.
  bool ran_;
};

}  // namespace cvThreadEventList

// Offered every message first; setting handled skips the registered handlers.
using TThreadEventMethod = TMethod<void(TRefObject* sender, uint32_t id, TRefObject* data, bool& handled)>;

class TThreadEventList : public TPostEventList {
 public:
  static constexpr int32_t kBucketCount = 1024;
  static constexpr uint32_t kFirstId = 1;

  TThreadEventList();

  // The data object belongs to the list; after Close it is freed at once.
  bool Post(uint32_t id, TRefObject* data) override;
  // Waits without time-out until the owner ran it; the caller keeps the
  // data. False at once when the list is closed, or when Close released the
  // sender before the message ran.
  bool Send(uint32_t id, TRefObject* data) override;
  void CallEvent(TRefObject* sender, uint32_t id, TRefObject* data) override;

  // Run by the owner thread. A handler's exception reaches the caller after
  // its sender was released.
  void DispatchMessages();
  // Runs the next queued message only; false when none was queued.
  bool DispatchMessage();
  // Releases every waiting sender, frees the queued messages; final.
  void Close();
  bool IsClosed();

  void SetOnEvent(const TThreadEventMethod& handler) { onEvent_ = handler; }
  // An owner that waits for work between its rounds is woken through this
  // event whenever a message is queued; the owner resets it. nil for none.
  void SetWakeEvent(TEvent* wake) { wake_ = TRef<TEvent>(wake); }

 protected:
  // Called after each message was queued (sent true for a send); signals
  // the wake event.
  virtual void Signal(bool sent);
  bool PopMessage(cvThreadEventList::TMessageItem*& item);
  void Dispose() override;

 private:
  TList* messages_;
  TSafeCriticalSection* lock_;
  TThreadEventMethod onEvent_;
  TRef<TEvent> wake_;
};

}  // namespace cv

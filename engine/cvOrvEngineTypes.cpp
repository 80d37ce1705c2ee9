#include "engine/cvOrvEngineTypes.h"

#include <utility>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvOrvEngineTypes";
// The line of the unit's assertion that the listener is given.
constexpr int kNoListenerLine = 85;

}  // namespace

TOrvEventData::TOrvEventData(int32_t kind, const int32_t* values, int32_t high, TRefObject* data, bool ownsData)
    : Kind(kind), Data(data), OwnsData(ownsData) {
  if (values && high >= 0) Values.assign(values, values + high + 1);
}

void TOrvEventData::Dispose() {
  if (OwnsData) cv::Free(std::exchange(Data, nullptr));
  Data = nullptr;
  TRefObject::Dispose();
}

TCustomOrvEngine::TCustomOrvEngine(TPostEventListEx* listener) : listener_(listener) {
  if (!listener_) {
    // The object never comes to life, so what the thread base made goes now.
    ReleaseThreadObjects();
    AssertFailure(u"", kUnit, kNoListenerLine);
  }
  listenerEventId_ = listener_->NewEventId();
  listener_->Register(listenerEventId_, TEventMethod::Of<&TCustomOrvEngine::HandleListenerEvent>(this));
}

void TCustomOrvEngine::Dispose() {
  if (listener_) listener_->Unregister(listenerEventId_, TEventMethod::Of<&TCustomOrvEngine::HandleListenerEvent>(this));
  listener_ = nullptr;
  TOrvThread::Dispose();
}

void TCustomOrvEngine::PostEvent(int32_t kind, const int32_t* values, int32_t high, TRefObject* data, bool ownsData) {
  listener_->Post(listenerEventId_, New<TOrvEventData>(kind, values, high, data, ownsData));
}

uint32_t TCustomOrvEngine::NextRequestNumber() { return ++requestNumber_; }

void TCustomOrvEngine::HandleListenerEvent(TRefObject*, uint32_t id, TRefObject* data) {
  if (id != listenerEventId_ || !data) return;
  auto* event = dynamic_cast<TOrvEventData*>(data);
  if (!event) AssertFailure(u"Invalid class typecast", kUnit, __LINE__);
  if (event->Kind == kPositionEvent) {
    // The notice carries the request number as a signed value: compared as
    // the unsigned counter it was copied from, so wrapped numbers match.
    bool current = !event->Values.empty() && static_cast<uint32_t>(event->Values[0]) == requestNumber_;
    if (current && OnPosition.Assigned()) {
      int32_t position = event->Values.size() > 1 ? event->Values[1] : 0;
      int32_t length = event->Values.size() > 2 ? event->Values[2] : 0;
      bool ended = event->Values.size() > 3 && event->Values[3] != 0;
      OnPosition(this, position, length, ended);
    }
    return;
  }
  if (event->Kind == kFirstFrameEvent && OnFirstFrame.Assigned()) OnFirstFrame(this);
  if (OnEvent.Assigned()) OnEvent(this, event);
}

}  // namespace cv

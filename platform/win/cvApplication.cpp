/*
 * Holds the global application pointer and runs method calls that arrive as posted events. The
 * constructor registers HandleDeferredCall and then publishes the object; Dispose unregisters it
 * before clearing the global pointers. A TCallHandle carries the method and its arguments to that
 * handler.
 */
#include "platform/win/cvApplication.h"

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvApplication";

std::atomic<TApplication*> application{nullptr};

}  // namespace

TApplication* GetApplication() { return application.load(); }

TCallHandle::TCallHandle(const TCallMethod& method, TRefObject* first, TRefObject* second, TRefObject* owned)
    : method_(method), first_(first), second_(second), owned_(owned) {}

void TCallHandle::Dispose() {
  // Just owned_ is released here; first_ and second_ are borrowed, so the poster has to keep them
  // alive until the call has run.
  cv::Free(std::exchange(owned_, nullptr));
  TRefObject::Dispose();
}

TApplication::TApplication() : TPostEventListEx(kBucketCount, kFirstEventId) {
  CV_ASSERT(!application.load(), u"A second application object", kUnit);
  deferredCallId_ = AddEvent(TEventMethod::Of<&TApplication::HandleDeferredCall>(this));
  application.store(this);
  SetApplicationEvents(this);
}

void TApplication::HandleDeferredCall(TRefObject*, uint32_t, TRefObject* data) {
  // The queued event holds one reference; a second one means the poster
  // still wants the call. The event's release drops ours afterwards.
  auto* call = dynamic_cast<TCallHandle*>(data);
  if (call && call->RefCount() >= 2 && call->method_.Assigned()) call->method_(call->first_, call->second_);
}

void TApplication::Terminate() {
  bool expected = false;
  // The atomic exchange lets one caller win, so the handler runs once even when several threads
  // call this together.
  if (terminating_.compare_exchange_strong(expected, true) && terminateHandler_.Assigned()) terminateHandler_(this);
}

void TApplication::Dispose() {
  Unregister(deferredCallId_, TEventMethod::Of<&TApplication::HandleDeferredCall>(this));
  TApplication* self = this;
  application.compare_exchange_strong(self, nullptr);
  if (GetApplicationEvents() == this) SetApplicationEvents(nullptr);
  TPostEventListEx::Dispose();
}

}  // namespace cv

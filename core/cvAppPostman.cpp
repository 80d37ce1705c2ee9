/*
 * Hands a code and a data object from the calling thread to a box's handler on the main thread. A
 * post wraps them in a message item, lists it as in flight and queues it under the postman's one
 * event id; Deliver takes it off the list, asks the box for its handler and calls it. References
 * run from item to box to postman, so a queued message keeps both alive. The postman's monitor
 * guards the list and the event id, each box's own monitor its handler.
 */
#include "core/cvAppPostman.h"

#include <mutex>

#include "core/cvLog.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvAppPostman";
constexpr const char16_t* kNotifierNotFound = u"AppPostman: Notifier not found";

// Leaves at the end of the scope but does not enter, so Enter must come first; an Enter that
// raises is then not followed by a Leave.
struct Entered {
  cvMonitors::TMonitor* monitor;
  ~Entered() { monitor->Leave(); }
};

// The postman lives from its first use to the end of the process.
struct PostmanUnit {
  TAppPostman* postman = nullptr;
  ~PostmanUnit() {
    try {
      // This drops just the unit's own reference; boxes still alive hold theirs. An exception
      // leaving a destructor would end the process, so it is logged instead.
      cv::Free(postman);
    } catch (const Exception& e) {
      GetCurrentLog()->AddLine(e.Message());
    }
  }
};

PostmanUnit postmanUnit;
std::once_flag postmanMade;

}  // namespace

TAppPostman* GetAppPostman() {
  std::call_once(postmanMade, [] { postmanUnit.postman = New<TAppPostman>(); });
  return postmanUnit.postman;
}

namespace cvAppPostman {

TMessageItem::TMessageItem(int32_t code, TRefObject* data, TAppPostBox* box) : code_(code), data_(data), box_(box) {
  box_->AddRef();
}

void TMessageItem::Dispose() {
  cv::Free(std::exchange(data_, nullptr));
  cv::Free(std::exchange(box_, nullptr));
  TRefObject::Dispose();
}

}  // namespace cvAppPostman

using cvAppPostman::TMessageItem;

TAppPostBox::TAppPostBox(TAppPostman* postman, const TPostHandler& handler) : postman_(postman), handler_(handler) {
  postman_->AddRef();
}

TPostHandler TAppPostBox::Handler() {
  Enter();
  Entered guard{this};
  // Returns a copy, so the handler runs outside the monitor, and a delivery that took its copy
  // before CloseHandler still goes through.
  return handler_;
}

void TAppPostBox::CloseHandler() {
  Enter();
  Entered guard{this};
  handler_ = {};
}

bool TAppPostBox::Post(int32_t code, TRefObject* data) {
  if (!Handler().Assigned()) return false;
  auto* item = New<TMessageItem>(code, data, this);
  bool posted = postman_->PostItem(item);
  // The item frees its data in Dispose; clearing the field leaves a refused object to the caller.
  if (!posted) item->data_ = nullptr;
  item->Free();
  return posted;
}

bool TAppPostBox::Send(int32_t code, TRefObject* data) {
  TRef<TMessageItem> item = TRef<TMessageItem>::Adopt(New<TMessageItem>(code, data, this));
  postman_->SendItem(item.Get());
  return item->delivered_;
}

void TAppPostBox::Dispose() {
  cv::Free(std::exchange(postman_, nullptr));
  TPostBox::Dispose();
}

TAppPostman::TAppPostman() { inFlight_ = New<TList>(); }

TAppPostBox* TAppPostman::CreateBox(const TPostHandler& handler) {
  Enter();
  Entered guard{this};
  return New<TAppPostBox>(this, handler);
}

int32_t TAppPostman::InFlightCount() {
  Enter();
  Entered guard{this};
  return inFlight_ ? inFlight_->Count() : 0;
}

uint32_t TAppPostman::EventId() {
  Enter();
  Entered guard{this};
  return eventId_;
}

bool TAppPostman::RegisterDelivery(TPostEventListEx*& application) {
  application = GetApplicationEvents();
  if (!application || application->IsTerminated()) return false;
  if (eventId_ == 0) {
    // 0, from the zero-filled allocation, means not registered yet; later messages reuse the id.
    eventId_ = application->NewEventId();
    application->Register(eventId_, TEventMethod::Of<&TAppPostman::Deliver>(this));
  }
  return true;
}

bool TAppPostman::PostItem(TMessageItem* item) {
  Enter();
  Entered guard{this};
  TPostEventListEx* application;
  if (!RegisterDelivery(application)) return false;
  inFlight_->Add(item);
  // The queued event takes over one reference; the caller's own one
  // survives a refusal, after which the item must leave the in-flight list.
  item->AddRef();
  if (application->Post(eventId_, item)) return true;
  inFlight_->Remove(item);
  return false;
}

bool TAppPostman::SendItem(TMessageItem* item) {
  TPostEventListEx* application;
  uint32_t id;
  {
    Enter();
    Entered guard{this};
    if (!RegisterDelivery(application)) return false;
    // Deliver enters this monitor on the main thread, so it is left before the Send: a sender
    // waiting with it held would block the very delivery it waits for.
    id = eventId_;
  }
  return application->Send(id, item);
}

void TAppPostman::Deliver(TRefObject*, uint32_t, TRefObject* data) {
  auto* item = static_cast<TMessageItem*>(data);
  NotifyChain(notifiers_, 1, item);
  // Kind 2 is sent from a destructor, so the notifiers hear the end of a delivery even when the
  // handler raises.
  struct After {
    TAppPostman* postman;
    TMessageItem* item;
    ~After() { NotifyChain(postman->notifiers_, 2, item); }
  } after{this, item};
  {
    Enter();
    Entered guard{this};
    inFlight_->Remove(item);
  }
  // The handler is fetched now and not at the post, so closing the box in between drops a queued
  // message; its data goes with the item.
  TPostHandler handler = item->box_->Handler();
  if (handler.Assigned()) handler(item->code_, item->data_);
  item->delivered_ = true;
}

void TAppPostman::Dispose() {
  bool empty = inFlight_ && inFlight_->Count() == 0;
  cv::Free(std::exchange(inFlight_, nullptr));
  if (!empty) AssertFailure(u"Invalid Messages List at " + ClassName() + u".Dispose", kUnit, __LINE__);
  TMonitor::Dispose();
}

TPostmanEventNotifier::TPostmanEventNotifier(TAppPostman* postman, TCallback callback)
    : TCallbackNotifyItem(std::move(callback)), owner_(postman) {
  CV_ASSERT(postman, u"TPostmanEventNotifier: no postman", kUnit);
  owner_->AddRef();
  owner_->Enter();
  Entered guard{owner_};
  LinkNotifyItem(this, owner_->notifiers_);
}

void TPostmanEventNotifier::Dispose() {
  if (TAppPostman* owner = std::exchange(owner_, nullptr)) {
    bool found;
    {
      owner->Enter();
      Entered guard{owner};
      found = UnlinkNotifyItem(this, owner->notifiers_);
    }
    // Freed after the guard has left: this may be the last reference, and the guard still needs
    // the monitor.
    owner->Free();
    if (!found) AssertFailure(kNotifierNotFound, kUnit, __LINE__);
  }
  TCallbackNotifyItem::Dispose();
}

TAppPostMonitor::TAppPostMonitor() {
  box_ = GetAppPostman()->CreateBox(TPostHandler::Of<&TAppPostMonitor::Receive>(this));
}

bool TAppPostMonitor::StartThread() { return TActiveMonitor::StartThread([this] { Execute(); }, false); }

void TAppPostMonitor::Terminate() {
  box_->Close();
  TActiveMonitor::Terminate();
}

void TAppPostMonitor::Dispose() {
  // Messages still queued keep the box alive; closing it first keeps them
  // from reaching this object after it is gone.
  if (box_) box_->Close();
  cv::Free(std::exchange(box_, nullptr));
  TActiveMonitor::Dispose();
}

}  // namespace cv

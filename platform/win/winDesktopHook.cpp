#include "platform/win/winDesktopHook.h"

#include <atomic>
#include <vector>

#include "core/cvEventList.h"
#include "platform/win/cvApplication.h"
#include "winport/user32/user32_winevents.h"

namespace cv {

struct DesktopHookUnit {
  TDesktopChangeHook* hooks = nullptr;
  bool hookTried = false;
  HWINEVENTHOOK winEventHook = nullptr;
  // Read by the win-event callback, which may run on another thread.
  std::atomic<uint32_t> eventId{0};
  TApplication* registeredOn = nullptr;

  ~DesktopHookUnit() {
    if (winEventHook) UnhookWinEvent(winEventHook);
  }

  static void SwitchCallback(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

  TEventMethod Notifier() { return TEventMethod::Of<&DesktopHookUnit::Notify>(this); }

  // Installs the win-event hook once, and listens through the application
  // that runs now.
  void Listen() {
    if (!hookTried) {
      hookTried = true;
      winEventHook = SetWinEventHook(EVENT_SYSTEM_DESKTOPSWITCH, EVENT_SYSTEM_DESKTOPSWITCH, nullptr,
                                     &SwitchCallback, 0, 0, WINEVENT_OUTOFCONTEXT);
    }
    TApplication* app = GetApplication();
    if (!winEventHook || !app || (eventId.load() && registeredOn == app)) return;
    registeredOn = app;
    uint32_t id = app->NewEventId();
    app->Register(id, Notifier());
    eventId.store(id);
  }

  // Once the last hook is gone nobody listens; a later hook listens again,
  // through whichever application runs then.
  void StopListening() {
    uint32_t id = eventId.exchange(0);
    if (id && registeredOn && registeredOn == GetApplication()) registeredOn->Unregister(id, Notifier());
    registeredOn = nullptr;
  }

  bool IsLinked(const TDesktopChangeHook* hook) const {
    for (const TDesktopChangeHook* h = hooks; h; h = h->next_)
      if (h == hook) return true;
    return false;
  }

  // A handler may dispose hooks, its own included; only hooks still linked
  // are called.
  void Notify(TRefObject*, uint32_t, TRefObject*) {
    std::vector<TDesktopChangeHook*> snapshot;
    for (TDesktopChangeHook* h = hooks; h; h = h->next_) snapshot.push_back(h);
    for (TDesktopChangeHook* hook : snapshot)
      if (IsLinked(hook) && hook->handler_.Assigned()) hook->handler_(hook);
  }
};

namespace {

DesktopHookUnit desktopHookUnit;

}  // namespace

void DesktopHookUnit::SwitchCallback(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  uint32_t id = desktopHookUnit.eventId.load();
  TApplication* app = GetApplication();
  if (id && app) app->Post(id, nullptr);
}

TDesktopChangeHook::TDesktopChangeHook(const TDesktopChangeMethod& handler)
    : next_(desktopHookUnit.hooks), handler_(handler) {
  desktopHookUnit.hooks = this;
  desktopHookUnit.Listen();
}

void TDesktopChangeHook::Dispose() {
  TDesktopChangeHook** link = &desktopHookUnit.hooks;
  while (*link && *link != this) link = &(*link)->next_;
  if (*link) *link = next_;
  if (!desktopHookUnit.hooks) desktopHookUnit.StopListening();
  TRefObject::Dispose();
}

uint32_t DesktopSwitchEventId() { return desktopHookUnit.eventId.load(); }

}  // namespace cv

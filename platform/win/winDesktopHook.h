// Notification of desktop switches (to the secure desktop and back, for
// example): the first hook installs a win-event hook, whose callback posts
// an application event, so the hooks' handlers run on the main thread,
// newest first. Hooks are made and disposed on the main thread.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvMethod.h"

namespace cv {

class TDesktopChangeHook;
using TDesktopChangeMethod = TMethod<void(TDesktopChangeHook* sender)>;

class TDesktopChangeHook : public TRefObject {
 public:
  explicit TDesktopChangeHook(const TDesktopChangeMethod& handler);

  TDesktopChangeHook* Next() const { return next_; }

 protected:
  void Dispose() override;

 private:
  friend struct DesktopHookUnit;
  TDesktopChangeHook* next_;
  TDesktopChangeMethod handler_;
};

// The application event that carries a switch to the main thread; 0 while
// no hook listens through the application.
uint32_t DesktopSwitchEventId();

}  // namespace cv

// The mouse monitor of one form: whether the cursor is inside its client
// area (enter and leave), whether it has rested long enough to count as
// idle, and a few form events it passes on. While the cursor is inside it
// polls every 20 ms, since a drawn form does not always get mouse messages.
#pragma once

#include <cstdint>

#include "core/cvEvents.h"
#include "core/cvMethod.h"
#include "core/cvTimer2.h"
#include "platform/win/cvForms.h"

namespace cv {

inline constexpr char16_t kFormUtilsUnit[] = u"cvFormUtils";

class TMouseMonitor;

using TMouseMonitorMethod = TMethod<void(TMouseMonitor* monitor)>;
using TMouseActivationMethod = TMethod<void(TMouseMonitor* monitor, int32_t on, void* parameter)>;

class TMouseMonitor : public TEventHandler {
 public:
  static constexpr uint32_t kPollMs = 20;
  // A move counts when the cursor lies more than this from the last
  // position in x or in y.
  static constexpr int32_t kMoveThreshold = 4;
  static constexpr int32_t kNoPosition = -2147483647;

  // The form is asserted. With ownsItself the monitor frees itself when the
  // form goes away.
  TMouseMonitor(TCvForm* form, bool ownsItself);

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void SetOnEnter(const TMouseMonitorMethod& handler);
  void SetOnLeave(const TMouseMonitorMethod& handler);
  bool IsMouseInside();
  void Update();
  void SetIdle(bool idle);
  void CheckMove();
  void SetIdleInterval(int32_t ms);
  void Detach();

  TCvForm* Form() const { return form_; }
  bool Inside() const { return inside_; }
  bool Idle() const { return idle_; }
  int32_t IdleInterval() const { return idleInterval_; }
  bool Polling() const { return pollTimer_ != nullptr; }

  TMouseMonitorMethod OnCapture;
  TMouseMonitorMethod OnIdle;
  TMouseMonitorMethod OnPoll;
  TMouseActivationMethod OnActivation;

 protected:
  void Dispose() override;

 private:
  void TimerTick(TTimerEvent* event);
  POINT CursorPos();

  TCvForm* form_;
  bool ownsItself_;
  TMultiTimerEvent* pollTimer_;
  bool inside_;
  TMouseMonitorMethod onEnter_;
  TMouseMonitorMethod onLeave_;
  int32_t idleInterval_;
  bool idle_;
  int32_t lastX_, lastY_;
  uint32_t lastMoveTime_;
  // Set while an event handler runs: a detach then frees the monitor only
  // once the handler has returned.
  int32_t handling_;
  bool freePending_;
};

}  // namespace cv

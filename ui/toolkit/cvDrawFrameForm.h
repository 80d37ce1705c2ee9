// The drawn form that hosts a frame tree: it owns the root frame and the
// window's frame device, turns mouse, wheel and key input into routed
// events, paints the tree through the form's surface, and animates at the
// display's refresh rate. Every entry from the window takes the form's
// lock; layout, animation ticks and painting run once, when the outermost
// lock is released.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvMethod.h"
#include "core/cvTimer2.h"
#include "ui/toolkit/cvDrawForm.h"
#include "ui/toolkit/cvDrawFrameUtils.h"
#include "ui/toolkit/cvDrawFrames.h"

namespace cv {

class TDrawFrameForm;
class TThreadTimer;
class TPostmanEventNotifier;
class TLog;

// The animation rate is the display's, within these bounds.
constexpr int32_t kMinAnimationRate = 60;
constexpr int32_t kMaxAnimationRate = 1000;
constexpr uint32_t kHoverPollMs = 50;

// 1000 / (the rate clamped to 60..1000), truncated.
uint32_t AnimationIntervalForRate(int32_t hz);
// The log that takes the animation tick lines; a discarding one unless set.
// Takes over the caller's reference; nil puts a discarding one back.
void SetDrawFrameFormLog(TLog* log);

class TFormDevice : public TFrameDevice {
 public:
  TFormDevice(float dpiX, float dpiY, TDrawFrameForm* form);

  void SetAnimating(bool on) override;
  void RefreshMouse(TDrawFrame* root) override;
  TPoint GetScreenOrigin(TDrawFrame* frame) override;
  void InvalidateRect(const TRect& rect) override;
  TTextElement* CreateTextElement(const std::u16string& text, int32_t start, int32_t length, const TFontParams& font,
                                  int32_t flags) override;
  void GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) override;

  TDrawFrameForm* Form;
  uint8_t LayoutPending;
  uint8_t PaintPending;
  int32_t PaintCount;
  uint8_t ShiftChanged;
};

class TDrawFrameForm : public TDrawForm {
 public:
  explicit TDrawFrameForm(int32_t kind);

  void Lock(int32_t n);
  void Unlock();
  // Runs the batched update now; the depth the lock had.
  int32_t FlushLock();

  void PaintSurface(TDevDrawSurface* surface) override;
  void Moved() override;
  void UpdateSurface(bool visible) override;
  void DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action) override;
  void DoMouseWheel(TShiftState shift, int32_t x, int32_t y, int32_t steps) override;
  uint16_t DoKey(TShiftState shift, uint16_t key, int32_t kind) override;
  void ShowModal(TCvForm* owner) override;

  // The animation timer's tick and the hover poll; public so that a test
  // can step them under its own clock.
  void AnimationTimerTick(TCustomTimer* timer);
  void HoverPoll(TTimerEvent* event);
  bool IsInsideClient(TPoint pos, TPoint screen);

  TFormDevice* Device;
  TDrawFrame* Root;
  int32_t LockCount;
  uint32_t LastPaintTime;
  uint32_t AnimationInterval;
  TThreadTimer* AnimationTimer;
  TTimerLink HoverTimer;
  uint8_t ButtonTracking;
  int32_t TrackedButton;
  TKeyboardData* KeyRecord;
  int32_t InputNesting;
  TPostmanEventNotifier* PostmanNotifier;
  TMethod<void()> OnMoved;
  TMethod<void(int32_t width, int32_t height)> OnResize;
  TMethod<void(TKeyboardData* key)> OnKey;
  int32_t DefaultCursor;

 protected:
  void Dispose() override;

 private:
  void PostmanNotify(int32_t kind);
};

}  // namespace cv

/*
 * Turns window events into calls on a frame tree and gathers the layout and painting they cause
 * into one pass. An entry point takes the lock and hands the event to the device or a callback,
 * where invalidations set LayoutPending and PaintPending. The outermost Unlock acts on those
 * marks, and PaintSurface lays out, paints and clears them. InputNesting, raised during mouse
 * routing and for the owner of a modal form, makes the mouse, wheel and key entries return early.
 */
#include "ui/toolkit/cvDrawFrameForm.h"

#include <algorithm>
#include <utility>

#include "core/SysLock.h"
#include "core/cvAppPostman.h"
#include "core/cvEventList.h"
#include "core/cvThreadTimer.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxLog.h"
#include "platform/win/cxScreen.h"
#include "text/cvImageTextElement.h"
#include "text/cvTextServices.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDrawFrameForm";
constexpr uint32_t kMsPerSecond = 1000;
constexpr int32_t kNotifyBefore = 1;
constexpr int32_t kNotifyAfter = 2;
// Modifier keys and the shift bit each one keeps current.
constexpr uint16_t kShiftKey = 16;
constexpr uint16_t kControlKey = 17;
constexpr uint16_t kAltKey = 18;
constexpr uint16_t kLeftWinKey = 91;
constexpr uint16_t kRightWinKey = 92;
constexpr int32_t kShiftBitWin = 0;
constexpr int32_t kShiftBitShift = 1;
constexpr int32_t kShiftBitAlt = 2;
constexpr int32_t kShiftBitCtrl = 3;

struct TUnitLog {
  TLog* log = New<TDumpLog>();
  // The time of the previous animation tick, for its log line.
  uint32_t lastTick = 0;
  ~TUnitLog() { cv::Free(std::exchange(log, nullptr)); }
} unitLog;

// Gives -1 for a key that is no modifier; 0 is a real result, the Windows keys' bit, so the caller
// tests for >= 0.
int32_t ShiftBitOfKey(uint16_t key) {
  switch (key) {
    case kShiftKey: return kShiftBitShift;
    case kControlKey: return kShiftBitCtrl;
    case kAltKey: return kShiftBitAlt;
    case kLeftWinKey:
    case kRightWinKey: return kShiftBitWin;
    default: return -1;
  }
}

bool CapturingButton(int32_t button) { return button == mb_Left || button == mb_Right || button == mb_Middle; }

// Lock and nested input for one routed call, released on every way out.
class TInputScope {
 public:
  explicit TInputScope(TDrawFrameForm* form) : form_(form) {
    form_->Lock(1);
    ++form_->InputNesting;
  }
  ~TInputScope() {
    // Input is let in again before the lock goes, so the update that Unlock may run already
    // happens with the nesting lowered.
    --form_->InputNesting;
    form_->Unlock();
  }
  TInputScope(const TInputScope&) = delete;
  TInputScope& operator=(const TInputScope&) = delete;

 private:
  TDrawFrameForm* form_;
};

class TFormLockScope {
 public:
  explicit TFormLockScope(TDrawFrameForm* form) : form_(form) { form_->Lock(1); }
  ~TFormLockScope() { form_->Unlock(); }
  TFormLockScope(const TFormLockScope&) = delete;
  TFormLockScope& operator=(const TFormLockScope&) = delete;

 private:
  TDrawFrameForm* form_;
};

}  // namespace

uint32_t AnimationIntervalForRate(int32_t hz) {
  // The clamp keeps the divisor above zero and the result between 1 and 16 ms: 144 Hz gives 6, and
  // a rate of 0 counts as 60 and gives 16.
  return kMsPerSecond / static_cast<uint32_t>(std::clamp(hz, kMinAnimationRate, kMaxAnimationRate));
}

void SetDrawFrameFormLog(TLog* log) { cv::Free(std::exchange(unitLog.log, log ? log : New<TDumpLog>())); }

// The device.

TFormDevice::TFormDevice(float dpiX, float dpiY, TDrawFrameForm* form) : TFrameDevice(dpiX, dpiY), Form(form) {}

void TFormDevice::SetAnimating(bool on) {
  if (Form && Form->AnimationTimer) Form->AnimationTimer->SetEnabled(on);
}

void TFormDevice::RefreshMouse(TDrawFrame* root) {
  // Cleared before the last mouse position is replayed; DoKey tests it after its handler, so a
  // refresh made there spares a second one.
  ShiftChanged = 0;
  const int32_t cursor = RouteMouse(root, LastPos, Mouse->ScreenPos, Mouse->Shift, kMouseMove, 0, Inside != 0);
  if (Form) Form->SetCursor(cursor);
}

TPoint TFormDevice::GetScreenOrigin(TDrawFrame*) { return Form ? Form->ClientToScreen({0, 0}) : TPoint{0, 0}; }

void TFormDevice::InvalidateRect(const TRect& rect) {
  TDevDrawSurface* surface = Form ? Form->Surface() : nullptr;
  if (!surface || PaintCount > 0) return;
  if (SameRect(rect, kZeroRect)) {
    LayoutPending = 1;
    return;
  }
  surface->Origin = {0, 0};
  if (TDevDrawer* drawer = surface->Drawer) {
    TRect clamped = rect;
    if (IntersectRectVar(clamped, {0, 0, drawer->Width, drawer->Height})) drawer->InvalidateRect(clamped);
  }
  PaintPending = 1;
}

TTextElement* TFormDevice::CreateTextElement(const std::u16string& text, int32_t start, int32_t length,
                                             const TFontParams& font, int32_t flags) {
  return GetFontUtils() ? CreateImageTextElement(text, start, length, font, flags) : nullptr;
}

void TFormDevice::GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) {
  GetTextFontMetrics(font, metrics);
}

// The form.

TDrawFrameForm::TDrawFrameForm(int32_t kind) : TDrawForm(kind) {
  KeyRecord = New<TKeyboardData>();
  TScreen* screen = GetScreen();
  AnimationInterval = AnimationIntervalForRate(screen->GetRefreshRate());
  if (TPostEventListEx* events = GetApplicationEvents()) {
    AnimationTimer = New<TThreadTimer>(events, kNoEventId, kNoEventId);
    AnimationTimer->SetInterval(AnimationInterval);
    AnimationTimer->SetOnTimer(TTimerMethod::Of<&TDrawFrameForm::AnimationTimerTick>(this));
  }
  HoverTimer.SetInterval(kHoverPollMs);
  HoverTimer.SetHandler(TTimerEventMethod::Of<&TDrawFrameForm::HoverPoll>(this));
  const POINT dpi = screen->GetPixelsPerInch();
  Device = New<TFormDevice>(static_cast<float>(dpi.x), static_cast<float>(dpi.y), this);
  Root = TDrawFrame::CreateRoot(Device);
  DefaultCursor = 0;
  PostmanNotifier = New<TPostmanEventNotifier>(GetAppPostman(), [this](int32_t kind, void*) { PostmanNotify(kind); });
}

void TDrawFrameForm::Dispose() {
  cv::Free(std::exchange(PostmanNotifier, nullptr));
  if (AnimationTimer) AnimationTimer->SetEnabled(false);
  cv::Free(std::exchange(AnimationTimer, nullptr));
  HoverTimer.Stop();
  // The root goes before the device it was created on, and the device loses its Form pointer
  // first, so later calls on it would not reach the form.
  cv::Free(std::exchange(Root, nullptr));
  if (Device) Device->Form = nullptr;
  cv::Free(std::exchange(Device, nullptr));
  TDrawForm::Dispose();
  cv::Free(std::exchange(KeyRecord, nullptr));
}

// Holds one lock between a before and an after notification, so the changes made in between share
// one update.
void TDrawFrameForm::PostmanNotify(int32_t kind) {
  if (kind == kNotifyBefore)
    Lock(1);
  else if (kind == kNotifyAfter)
    Unlock();
  else
    AssertFailure(u"TDrawFrameForm: unknown postman notification", kUnit, __LINE__);
}

void TDrawFrameForm::Lock(int32_t n) {
  LockCount += n;
  BeginFrameLock();
}

void TDrawFrameForm::Unlock() {
  CV_ASSERT(LockCount >= 1, u"TDrawFrameForm.Unlock without Lock", kUnit);
  // The destructor lowers the count after the update, even when painting throws. Until then it
  // stays at 1, so a nested Lock and Unlock goes to 2 and back without starting the update again.
  struct TRelease {
    TDrawFrameForm* form;
    ~TRelease() {
      EndFrameLock();
      --form->LockCount;
    }
  } release{this};
  if (LockCount == 1 && Device && (Device->LayoutPending || Device->PaintPending)) {
    Device->AnimationTick();
    if (Surface() && Visible) Surface()->PaintArea(kZeroRect);
    LastPaintTime = ReadMsClock();
  }
}

// A depth of 3 is set to 1, the single Unlock runs the update and leaves 0, and 3 is returned. The
// holders of those levels still call Unlock, so the caller must restore the depth.
int32_t TDrawFrameForm::FlushLock() {
  const int32_t depth = LockCount;
  if (LockCount > 0) {
    LockCount = 1;
    Unlock();
  }
  return depth;
}

void TDrawFrameForm::PaintSurface(TDevDrawSurface* surface) {
  if (!Device || !surface->Drawer) return;
  if (!IsRectEmpty(surface->PaintRect())) Device->PaintPending = 1;
  const TRect clip{0, 0, surface->Drawer->Width, surface->Drawer->Height};
  if (Device->LayoutPending) Device->Layout(Root, {0, 0}, clip);
  if (Device->PaintPending) {
    const TRect area = surface->PaintRect();
    if (!IsRectEmpty(area)) {
      surface->FillRect({0, 0, GetWidth(), GetHeight()}, Color);
      // While PaintCount is up, InvalidateRect ignores calls from the frames being painted; TDone
      // lowers it on an exception too.
      ++Device->PaintCount;
      struct TDone {
        TFormDevice* device;
        ~TDone() { --device->PaintCount; }
      } done{Device};
      Device->Paint(surface, Root, {0, 0}, area);
    }
  }
  Device->LayoutPending = 0;
  Device->PaintPending = 0;
}

void TDrawFrameForm::AnimationTimerTick(TCustomTimer*) {
  const uint32_t now = ReadMsClock();
  const uint32_t elapsed = now - unitLog.lastTick;
  unitLog.lastTick = now;
  TFormLockScope lock(this);
  // Skips the tick when an update ran within the last half interval: at 16 ms, 8 ms since
  // LastPaintTime doubles to 16 and skips, 9 ms to 18 and ticks. The unsigned difference stays
  // right when the clock wraps.
  if (Device && 2ull * (now - LastPaintTime) > AnimationInterval) {
    unitLog.log->AddLine(u"ani time : " + IntToDecStr(static_cast<int32_t>(elapsed)));
    Device->AnimationTick();
  } else {
    unitLog.log->AddLine(u"skip --- : " + IntToDecStr(static_cast<int32_t>(elapsed)));
  }
}

void TDrawFrameForm::Moved() {
  if (!OnMoved.Assigned()) return;
  TFormLockScope lock(this);
  OnMoved();
}

// The batched update at the end paints, when the form is visible.
void TDrawFrameForm::UpdateSurface(bool /*visible*/) {
  TFormLockScope lock(this);
  TDrawForm::UpdateSurface(false);
  const TSize client = GetClientSize();
  if (Device) {
    Device->InvalidateRect({0, 0, client.cx, client.cy});
    // Set by hand, since InvalidateRect marks only painting for a nonzero rectangle. OnResize then
    // runs under the same lock, so what it changes joins the one layout.
    Device->LayoutPending = 1;
  }
  if (OnResize.Assigned()) OnResize(client.cx, client.cy);
}

bool TDrawFrameForm::IsInsideClient(TPoint pos, TPoint screen) {
  if (pos.X < 0 || pos.Y < 0) return false;
  const TRect client = GetClientRect();
  if (pos.X >= client.Right - client.Left || pos.Y >= client.Bottom - client.Top) return false;
  return IsPointOnForm(screen.X, screen.Y);
}

// A press of the left, right or middle button inside the client starts tracking, and events are
// then routed even from outside until one arrives with no button down. wasTracking lets that last
// release through although ButtonTracking is already cleared.
void TDrawFrameForm::DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action) {
  if (InputNesting > 0) return;
  TInputScope scope(this);
  const TPoint pos{x, y};
  const TPoint origin = Root->GetScreenOrigin();
  const TPoint screen{origin.X + x, origin.Y + y};
  const bool wasTracking = ButtonTracking != 0;
  if (!(shift & kShiftButtons)) ButtonTracking = 0;
  const bool inside = IsInsideClient(pos, screen);
  if (!ButtonTracking && action == ma_Down && CapturingButton(button)) {
    ButtonTracking = inside;
    TrackedButton = button;
  }
  if (ButtonTracking || inside || wasTracking) {
    Device->DefaultCursor = DefaultCursor;
    SetCursor(Device->RouteMouse(Root, pos, screen, shift, action, button, inside));
    // The poll runs until the pointer is outside with no button tracked, because leaving the
    // window need not bring another mouse event.
    if ((ButtonTracking || inside) && !HoverTimer.IsActive()) HoverTimer.SetActive(true);
  }
  TDrawForm::DoMouse(shift, x, y, button, action);
}

void TDrawFrameForm::HoverPoll(TTimerEvent*) {
  if (InputNesting > 0) return;
  const POINT cursor = GetScreen()->GetCursorPos();
  const TPoint origin = Root->GetScreenOrigin();
  const TPoint screen{cursor.x, cursor.y};
  const TPoint pos{cursor.x - origin.X, cursor.y - origin.Y};
  const bool inside = IsInsideClient(pos, screen);
  // Once capture is lost the release may never arrive, so one is routed for the tracked button.
  // ButtonTracking is cleared first, which lets the leave below follow in the same poll.
  if (ButtonTracking && !HasMouseCapture()) {
    ButtonTracking = 0;
    TInputScope scope(this);
    SetCursor(Device->RouteMouse(Root, pos, screen, 0, kMouseUp, TrackedButton, inside));
  }
  if (!ButtonTracking && !inside) {
    HoverTimer.Stop();
    TInputScope scope(this);
    Device->MouseLeave(Root, pos, screen);
  } else if (InputNesting > 0) {
    HoverTimer.Stop();
  }
}

void TDrawFrameForm::DoMouseWheel(TShiftState shift, int32_t x, int32_t y, int32_t steps) {
  if (InputNesting > 0) return;
  TFormLockScope lock(this);
  Device->MouseWheel(Root, shift, steps);
  TDrawForm::DoMouseWheel(shift, x, y, steps);
}

// Returns 0 when the handler took the key, otherwise the key unchanged. A modifier updates the
// device's shift state before the handler runs, and the mouse is replayed afterwards so that the
// cursor follows without a movement.
uint16_t TDrawFrameForm::DoKey(TShiftState shift, uint16_t key, int32_t kind) {
  if (InputNesting > 0 || !OnKey.Assigned()) return key;
  TFormLockScope lock(this);
  Device->ShiftChanged = 0;
  const int32_t bit = ShiftBitOfKey(key);
  if (bit >= 0 && (kind == kk_Up || kind == kk_Down)) Device->ShiftChanged = Device->SetShiftBit(bit, kind == kk_Down);
  KeyRecord->Code = key;
  KeyRecord->Shift = shift;
  KeyRecord->Kind = kind;
  KeyRecord->Handled = 0;
  OnKey(KeyRecord);
  if (KeyRecord->Handled) key = 0;
  if (Device->ShiftChanged) Device->RefreshMouse(Root);
  return key;
}

void TDrawFrameForm::ShowModal(TCvForm* owner) {
  auto* frameOwner = dynamic_cast<TDrawFrameForm*>(owner);
  if (!frameOwner) {
    TDrawForm::ShowModal(owner);
    return;
  }
  // The owner's pending update runs now and its lock drops to 0, so it can still paint during the
  // modal call, while the raised nesting shuts out its input. A mouse handler that called at depth
  // 1 finds depth 1 again on return.
  const int32_t depth = frameOwner->FlushLock();
  ++frameOwner->InputNesting;
  struct TRestore {
    TDrawFrameForm* owner;
    int32_t depth;
    ~TRestore() {
      --owner->InputNesting;
      // An owner that held no lock gets none.
      if (depth > 0) owner->Lock(depth);
    }
  } restore{frameOwner, depth};
  TDrawForm::ShowModal(owner);
}

}  // namespace cv

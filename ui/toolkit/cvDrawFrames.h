// The retained tree of rectangular frames that holds the content of every
// drawn window: frames with offsets, visibility, clipping and children in
// z-order, the handler that paints a frame and takes its mouse events, and
// the device that links the tree to its window. The tree lays itself out
// incrementally and invalidates only what changed, paints in tree order
// with clipping, routes the mouse with hit testing, hover and capture, and
// hands out one-shot animation ticks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvEvents.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"
#include "ui/toolkit/cvDrawFrameUtils.h"

namespace cv {

class TDrawSurfaceEx;
class TTextElement;
struct TTextFontMetrics;
class TFrameDevice;
class TFrameHandler;

// Flag bits of a frame.
constexpr uint8_t kFrameLayoutPending = 0x01;
constexpr uint8_t kFrameDirty = 0x02;
constexpr uint8_t kFrameMoved = 0x04;
constexpr uint8_t kFrameVisible = 0x08;
constexpr uint8_t kFrameClip = 0x10;
constexpr uint8_t kFrameShowing = 0x20;
constexpr uint8_t kFramePartlyClipped = 0x40;

class TDrawFrame : public TRefObject {
 public:
  // Frames are made only through these. The parent's array holds the
  // child; the result is borrowed.
  static TDrawFrame* CreateRoot(TFrameDevice* device);
  // nil unless 0 <= index <= ChildCount.
  TDrawFrame* InsertFrame(int32_t index);
  TDrawFrame* InsertFrameAfter(TDrawFrame* child);
  TDrawFrame* InsertFrameBefore(TDrawFrame* child);
  // Takes the child out and hands the array's reference to the caller; nil
  // out of range.
  TDrawFrame* RemoveChild(int32_t index);

  void SetPosition(int32_t x, int32_t y);
  void SetVisible(bool on);
  bool IsVisible() const { return (Flags & kFrameVisible) != 0; }
  void SetClipping(bool on);
  bool GetClipping() const { return (Flags & kFrameClip) != 0; }
  // Keeps the clipping flag.
  void SetClipRect(const TRect& rect);
  void SetClip(const TRect& rect, bool on);
  void Invalidate();
  void RequestLayout();
  TPoint GetScreenOrigin() const;
  TPoint ClientToScreen(TPoint point) const;
  void RefreshMouse();
  TTextElement* CreateTextElement(const std::u16string& text, int32_t start, int32_t length, const TFontParams& font,
                                  int32_t flags);
  void GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics);

  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TDrawFrame* Child(int32_t index) const { return Children[static_cast<size_t>(index)]; }

  TFrameDevice* Device;
  TDrawFrame* Parent;
  int32_t Index;
  // One reference each; index 0 is the bottom of the z-order.
  std::vector<TDrawFrame*> Children;
  TFrameHandler* Handler;
  uint8_t Flags;
  int32_t X;
  int32_t Y;
  // In the frame's own coordinates.
  TRect ClipRect;
  // Window coordinates, as of the last layout.
  TPoint Origin;
  TClipRef* Region;
  // The handler's paint area in frame coordinates.
  TRect ShowRect;

  // The steps of the layout pass: the showing area given to the device,
  // the showing state worked out from ShowRect and the region, the showing
  // state dropped, and a frame cleared with its subtree (invisible or
  // clipped away).
  void SetRegion(TClipRef* region);
  void InvalidateShowing();
  void UpdateShowing();
  void ClearShowing();
  void Clear();

 protected:
  void Dispose() override;

 private:
  TDrawFrame* NewChild(int32_t index);
  void ReleaseChildren();
};

class TMouseEx : public TMouseData {};

// The object that paints a frame and takes its mouse events; it owns its
// frame.
class TFrameHandler : public TEventHandler {
 public:
  void SetFrame(TDrawFrame* frame);
  void Invalidate();
  // One tick for each registration; false without frame or device.
  bool StartAnimation();

  virtual void DeviceChanged() {}
  virtual void PositionChanging(int32_t /*x*/, int32_t /*y*/) {}
  virtual void PositionChanged() {}
  virtual void ShowingChanged(bool /*showing*/) {}
  // Unions the paint area (frame coordinates) into rect.
  virtual void GetPaintRect(TRect& /*rect*/) {}
  virtual void Paint(TDrawSurfaceEx* /*surface*/) {}
  // Nonzero when the event at the record's position hits the handler.
  virtual int32_t AcceptsMouse(TMouseEx* /*mouse*/) { return 0; }
  virtual void MouseEvent(TMouseEx* /*mouse*/) {}
  virtual void MouseLeave() {}
  virtual void AnimationTick() {}

  // Returns the memory of a handler released under the frame lock.
  void FinishRelease() { FinishDeferredFree(); }

  TDrawFrame* Frame;
  uint8_t QueuedForRelease;
  // 1-based slot in the device's animation list; 0 when not registered.
  int32_t AnimIndex;

 protected:
  void Dispose() override;

 private:
  friend class TDrawFrame;
  void Detach();
};

// The link between a frame tree and the window that hosts it.
class TFrameDevice : public TRefObject {
 public:
  static constexpr int32_t kFirstAnimationCapacity = 64;

  TFrameDevice(float dpiX, float dpiY);

  virtual void SetAnimating(bool on) = 0;
  virtual void RefreshMouse(TDrawFrame* root);
  virtual TPoint GetScreenOrigin(TDrawFrame* frame) = 0;
  // The zero rectangle only asks for a layout and paint pass.
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual TTextElement* CreateTextElement(const std::u16string& text, int32_t start, int32_t length,
                                          const TFontParams& font, int32_t flags) = 0;
  virtual void GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) = 0;

  // Entry points of the window.
  void Layout(TDrawFrame* root, TPoint origin, const TRect& clip);
  void Paint(TDrawSurfaceEx* surface, TDrawFrame* root, TPoint origin, const TRect& clip);
  // Returns the cursor kind.
  int32_t RouteMouse(TDrawFrame* root, TPoint pos, TPoint screenPos, uint32_t shift, int32_t kind,
                     int32_t buttonOrDelta, bool inside);
  int32_t MouseWheel(TDrawFrame* root, uint32_t shift, int32_t delta);
  int32_t MouseLeave(TDrawFrame* root, TPoint pos, TPoint screenPos);
  // Bit number n (value 2^n) of the record's shift state; true when it
  // changed.
  bool SetShiftBit(int32_t bit, bool on);
  void AddAnimation(TFrameHandler* handler);
  void RemoveAnimation(TFrameHandler* handler);
  void AnimationTick();

  TMouseEx* Mouse;
  TPoint LastPos;
  uint8_t Inside;
  // The frame that took the last routed event; not owned.
  TDrawFrame* Hover;
  float DpiX;
  float DpiY;
  uint8_t Animating;
  std::vector<TFrameHandler*> Animations;
  int32_t AnimationCount;
  std::vector<TFrameHandler*> SpareAnimations;
  int32_t DefaultCursor;

 protected:
  void Dispose() override;

 private:
  TDrawFrame* HitTest(TDrawFrame* frame);

  // The list whose pass runs, so that handlers leaving during it are
  // taken out of it.
  std::vector<TFrameHandler*> ticking_;
  int32_t tickingCount_;
};

// While the counter is above 0 released handlers keep their memory; the
// outermost EndFrameLock returns it.
void BeginFrameLock();
void EndFrameLock();
int32_t FrameLockCount();

}  // namespace cv

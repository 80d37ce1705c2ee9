// The base of every drawn control and of every drawn form's content: a
// frame handler bound to one frame, with a control tree on top of the frame
// tree (parent and children, name, size), an enabled state inherited from
// the parent, keyboard focus along the chain of active children, Tab and
// arrow-key navigation, numbered control events with subscribers and
// attached tags, fonts and styles inherited from the root, and scaling by
// the display's pixels per inch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cvByteString.h"
#include "core/cvEvents.h"
#include "core/cvLists.h"
#include "ui/toolkit/cvDrawFrameUtils.h"
#include "ui/toolkit/cvDrawFrames.h"

namespace cv {

class TControlStyles;

// Control events, fired with the control as owner.
constexpr int32_t kCtrlDisposing = 0;
constexpr int32_t kCtrlChanged = 1;
constexpr int32_t kCtrlAnimate = 2;
constexpr int32_t kCtrlActivated = 3;
constexpr int32_t kCtrlDeactivated = 4;
constexpr int32_t kCtrlFocusChanged = 5;
constexpr int32_t kCtrlEnabledChanged = 6;
constexpr int32_t kCtrlResizing = 7;
constexpr int32_t kCtrlResized = 8;
constexpr int32_t kCtrlPositionChanging = 9;
constexpr int32_t kCtrlPositionChanged = 10;
constexpr int32_t kCtrlMouse = 11;
constexpr int32_t kCtrlMouseLeave = 12;
constexpr int32_t kCtrlClick = 13;
constexpr int32_t kCtrlKey = 14;
constexpr int32_t kCtrlChildKey = 15;
constexpr int32_t kCtrlChildAdded = 16;
constexpr int32_t kCtrlChildRemoved = 17;
constexpr int32_t kCtrlActiveChildChanged = 18;
constexpr int32_t kCtrlActiveChildChanging = 19;
constexpr int32_t kCtrlVisibleChanged = 20;

constexpr uint8_t kEnabledInherit = 0;
constexpr uint8_t kEnabledOn = 1;
constexpr uint8_t kEnabledOff = 2;

// Navigation kinds, as bits of GetNavigationKinds.
constexpr int32_t kNavigateTab = 0;
constexpr int32_t kNavigateArrows = 1;

class TEventsWithTags : public TEvents {
 public:
  using TEvents::TEvents;
  // Owned with its objects; made on first use.
  TList* Tags;

 protected:
  void Dispose() override;
};

// While one lives, controls made take no wheel events (inner parts of
// controls that must leave the wheel to their owner).
class TNoWheelScope {
 public:
  TNoWheelScope();
  ~TNoWheelScope();
  TNoWheelScope(const TNoWheelScope&) = delete;
  TNoWheelScope& operator=(const TNoWheelScope&) = delete;
};

class TFrameControl : public TFrameHandler {
 public:
  // The frame must exist and have no handler. A control on a frame below
  // another control's frame is that control's child, and its parent's
  // array takes over the creation reference: releasing that reference
  // takes the child out. A root control belongs to its creator.
  explicit TFrameControl(TDrawFrame* frame);

  TFrameControl* GetRootControl();
  TFrameControl* GetFirstChild() const { return Children.empty() ? nullptr : Children.front(); }
  TFrameControl* GetNextSibling() const;
  void ClearChildren();
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }

  std::u16string GetName() const;
  void SetName(const std::u16string& name);

  bool GetVisible() const;
  void SetVisible(bool on);
  bool GetEnabled() const;
  void SetEnabled(bool on);
  void SetEnabledState(uint8_t state);

  void SetSize(int32_t w, int32_t h);
  void SetSize(TSize size) { SetSize(size.cx, size.cy); }
  TPoint GetPosition() const;
  void SetPosition(int32_t x, int32_t y);
  void SetPosition(TPoint p) { SetPosition(p.X, p.Y); }
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& r);
  int32_t SetWidthAutoHeight(int32_t w);

  TPoint ClientToScreen(int32_t x, int32_t y) const;
  TPoint ScreenToClient(int32_t x, int32_t y) const;

  // v times the styles' scale, rounded half to even; v without styles.
  int32_t ScaleX(double v);
  int32_t ScaleY(double v);
  int32_t ScaleSize(double v) { return ScaleX(v); }

  TEventsWithTags* GetEvents();
  void Notify(int32_t id, void* data);
  TList* GetTags();
  template <class T>
  T* FindTag() {
    if (!events_ || !events_->Tags) return nullptr;
    int32_t index;
    return events_->Tags->FindByClass<T>(index)
               ? dynamic_cast<T*>(static_cast<TRefObject*>(events_->Tags->GetItem(index)))
               : nullptr;
  }

  void SetActiveChild(TFrameControl* child);
  void SetFocus();
  void DispatchKey(TKeyboardData* key);
  void RefreshMouse();
  void NotifyFontChanged();

  // TFrameHandler.
  void PositionChanging(int32_t x, int32_t y) override;
  void PositionChanged() override;
  void GetPaintRect(TRect& rect) override;
  int32_t AcceptsMouse(TMouseEx* mouse) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  void AnimationTick() override;

  virtual void EnabledChanged();
  virtual void VisibleChanged();
  virtual void ConstrainSize(int32_t& width, int32_t& height);
  virtual void Resizing();
  virtual void Resized();
  virtual void FocusChanged();
  virtual void ActiveChanged(bool active);
  virtual void ActiveChildChanging();
  virtual void ActiveChildChanged();
  virtual void ChildAdded(TFrameControl* child);
  virtual void ChildRemoved(TFrameControl* child);
  virtual void Animate();
  virtual void Changed(void* data);
  virtual void Click();
  virtual bool GetTabStop() { return TabStop != 0; }
  virtual void SetTabStop(bool on) { TabStop = on; }
  virtual int32_t GetNavigationKinds() { return (1 << kNavigateTab) | (1 << kNavigateArrows); }
  virtual void KeyEvent(TKeyboardData* key);
  virtual void ChildKeyEvent(TKeyboardData* key);
  virtual void GetFont(TFontParams& font);
  virtual void FontChanged(bool& descend);
  virtual TControlStyles* GetStyles();
  virtual TDrawFrame* CreateChildFrame();
  virtual bool HitTest(int32_t x, int32_t y);
  virtual int32_t GetAutoWidth() { return Width; }
  virtual int32_t GetHeightForWidth(int32_t /*width*/) { return Height; }

  TByteString Name;
  TFrameControl* Parent;
  int32_t Index;
  uint8_t Detached;
  // One reference each, in the order of the controls' frames.
  std::vector<TFrameControl*> Children;
  TFrameControl* ActiveChild;
  uint8_t Focused;
  uint8_t TabStop;
  uint8_t AcceptsWheel;
  uint8_t EnabledState;
  int32_t Width;
  int32_t Height;
  // The y of the text baseline; -1 for none.
  int32_t Baseline;

 protected:
  void Dispose() override;

 private:
  void SetFocused(bool on);
  bool Navigate(int32_t kind, bool backwards);

  TEventsWithTags* events_;
};

}  // namespace cv

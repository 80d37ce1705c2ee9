// The controls the program creates: push, check, radio and speed buttons
// and the scroll bar, which add painting, hit testing and mouse and
// keyboard handling to the standard controls. Each kind reads its metrics
// from one section of the styles text through a style object cached in that
// section per display scale, and paints its state as a stage view or as
// vector glyphs. The unit installs its factories into the standard
// controls' hooks at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "core/cxExceptions.h"
#include "core/cvLists.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {

class TStageView;
class TImage;

// Auto-repeat of the scroll bar's arrows and page areas.
constexpr uint32_t kScrollRepeatDelayMs = 400;
constexpr uint32_t kScrollRepeatIntervalMs = 50;

// The shift bit of the held left button.
constexpr uint32_t kLeftButtonHeld = 0x10;

class TCustomStyle : public TRefObject {
 public:
  TCustomStyle(TStyleItem* section, float scale) : Section(section), Store(section->Store), Scale(scale) {}

  virtual void Load() {}

  // The first cached style of class T (or a descendant) at an equal scale.
  template <class T>
  static T* Find(TStyleItem* section, float scale) {
    if constexpr (!std::is_base_of_v<TCustomStyle, T>) {
      AssertFailure(u"Invalid CustomStyle Class", u"cvStyledControls", __LINE__);
      return nullptr;
    } else {
      TList* cache = section->GetCache();
      for (int32_t i = 0; i < cache->Count(); ++i)
        if (auto* style = dynamic_cast<T*>(static_cast<TRefObject*>(cache->GetItem(i))); style && style->Scale == scale)
          return style;
      return nullptr;
    }
  }
  // Loaded; kept in the section's cache when registered (the cache owns it).
  template <class T>
  static T* Create(TStyleItem* section, float scale, bool registered) {
    auto* style = New<T>(section, scale);
    style->Load();
    if (registered) section->GetCache()->Add(static_cast<TRefObject*>(style));
    return style;
  }
  template <class T>
  static T* Get(TStyleItem* section, float scale) {
    if (T* style = Find<T>(section, scale)) return style;
    return Create<T>(section, scale, true);
  }

  TStyleState* GetStyleState(std::u16string_view name);
  // With one reference for the caller.
  TStageView* GetView(std::u16string_view name, int32_t width, int32_t height);
  bool UpdateView(TStageView*& view, std::u16string_view name, int32_t width, int32_t height);

  TStyleItem* Section;
  TStylesStore* Store;
  float Scale;
};

// The style section a control of that kind reads: its root's styles, else
// the light theme's store.
TStyleItem* StyleSectionOf(TFrameControl* control, std::u16string_view name);
float StyleScaleOf(TFrameControl* control);

// Called with the proposed position; may change it.
using TThumbDrag = std::function<void(TPoint& position)>;

constexpr uint8_t kThumbNoClick = 0;
constexpr uint8_t kThumbClickOnRelease = 1;
constexpr uint8_t kThumbClickOnPress = 2;
constexpr uint8_t kThumbHot = 1;
constexpr uint8_t kThumbPressed = 2;

class TStyledThumb : public TFrameControl {
 public:
  TStyledThumb(TDrawFrame* frame, TCustomStyle* style);

  // Adds a reference; nil clears it.
  void SetOverlay(TImage* image);
  void UpdateState();
  std::u16string_view StateName();

  void Resized() override;
  void EnabledChanged() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;

  TCustomStyle* Style;
  TStyleState* State;
  TStageView* View;
  TStageView* HitView;
  uint8_t ViewOutdated;
  TPoint DragOffset;
  TImage* Overlay;
  int32_t Cursor;
  TThumbDrag Drag;
  uint8_t ClickMode;
  uint8_t Flags;

 protected:
  void Dispose() override;

 private:
  void SetFlags(uint8_t flags);
};

// One per section, whatever the scale.
class TButtonStyle : public TRefObject {
 public:
  explicit TButtonStyle(TStyleItem* section);

  // Measured once through the frame, from the "def" state's font.
  TSize DefaultSize(TFrameControl* control);
  int32_t AddMarginsX(int32_t w, double sx) const;
  int32_t AddMarginsY(int32_t h, double sy) const;
  TRect GetContentRect(int32_t width, int32_t height, double sx, double sy) const;

  TStyleItem* Section;
  int32_t DefW;
  double ContentHeight;
  float MarginLeft, MarginTop, MarginRight, MarginBottom;
};

class TStyledButton : public TFrameButton {
 public:
  explicit TStyledButton(TDrawFrame* frame);

  void ApplyAutoSize();
  void LayoutCaption();
  void UpdateState();
  std::u16string_view StateName();

  void CaptionChanged() override;
  void DefaultChanged() override;
  void PressedChanged() override;
  void SetWidthRule(uint8_t rule) override;
  void SetHeightRule(uint8_t rule) override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void DeviceChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void EnabledChanged() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  void KeyEvent(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  TButtonStyle* Style;
  TStyleState* State;
  TStageView* View;
  TStageView* HitView;
  uint8_t Hot;
  uint8_t MousePressed;
  uint8_t KeyPressed;
  TFocusHelper* FocusHelper;

 protected:
  void Dispose() override;

 private:
  double Sx();
  double Sy();
};

class TCheckBoxStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  static constexpr int32_t kGlyphKinds = 3;

  void Load() override;
  // Borrowed; rendered at the box size on first use.
  TImage* GetGlyph(bool enabled, int32_t kind);
  virtual std::u16string_view GlyphName(int32_t kind);

  TRect Box;
  int32_t Gap;
  TImage* Glyphs[2][kGlyphKinds];

 protected:
  void Dispose() override;
};

class TRadioButtonStyle : public TCheckBoxStyle {
 public:
  using TCheckBoxStyle::TCheckBoxStyle;
  std::u16string_view GlyphName(int32_t kind) override;
};

// Hit values of check boxes and radio buttons.
constexpr int32_t kCheckHitNone = 0;
constexpr int32_t kCheckHitGap = 1;
constexpr int32_t kCheckHitBox = 2;
constexpr int32_t kCheckHitCaption = 3;

class TStyledCheckBox : public TFrameCheckBox {
 public:
  explicit TStyledCheckBox(TDrawFrame* frame);

  TFrameCaption* GetCaption() override;
  void ChildRemoved(TFrameControl* child) override;
  void LayoutCaption() override;
  int32_t HitValue(int32_t x, int32_t y);
  TRect BoxRect();

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t AcceptsMouse(TMouseEx* mouse) override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;

  TCheckBoxStyle* Style;
  TFrameCaption* Caption;
  TFocusHelper* FocusHelper;
  uint8_t Hot;
  uint8_t Pressed;
};

class TStyledRadioButton : public TFrameRadioButton {
 public:
  explicit TStyledRadioButton(TDrawFrame* frame);

  TFrameCaption* GetCaption() override;
  void ChildRemoved(TFrameControl* child) override;
  void LayoutCaption() override;
  void StateChanged() override;
  TRect BoxRect();

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseEx* mouse) override;

  TRadioButtonStyle* Style;
  TFocusHelper* FocusHelper;
  TFrameCaption* Caption;
  TStyledThumb* Ring;

 private:
  void UpdateOverlay();
};

class TSpeedButtonStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override;
  // Borrowed; rendered once.
  TImage* GetDropDownGlyph();

  int32_t DefW, DefH, DropW;
  int32_t MarginLeft, MarginTop, MarginRight, MarginBottom;
  TImage* DropDownGlyph;

 protected:
  void Dispose() override;
};

// Hit values of a speed button.
constexpr int32_t kSpeedHitButton = 1;
constexpr int32_t kSpeedHitDropDown = 2;

class TStyledSpeedButton : public TFrameSpeedButton {
 public:
  explicit TStyledSpeedButton(TDrawFrame* frame);

  TFrameCaption* GetCaption() override;
  void ChildRemoved(TFrameControl* child) override;
  void ApplyAutoSize();
  void LayoutCaption();
  void UpdateState();
  // Empty for no view.
  std::u16string_view StateName();
  TRect GetContentRect();
  int32_t HitValue(int32_t x, int32_t y);

  void FixedSizeChanged() override;
  void FlatChanged() override;
  void DownChanged() override;
  void DropDownChanged() override;
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void EnabledChanged() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t AcceptsMouse(TMouseEx* mouse) override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  void GetFont(TFontParams& font) override;

  TSpeedButtonStyle* Style;
  TFrameCaption* Caption;
  TStyleState* State;
  uint8_t HasState;
  TStageView* View;
  TStageView* HitView;
  uint8_t Hot;
  uint8_t Pressed;

 protected:
  void Dispose() override;
};

class TScrollStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  static constexpr int32_t kDirections = 4;
  static constexpr int32_t kColorKinds = 3;

  void Load() override;
  // Borrowed; direction 0 left, 1 up, 2 right, 3 down; kind 0 normal, 1
  // under the pointer, 2 disabled.
  TImage* GetArrow(int32_t direction, int32_t kind);

  int32_t Thickness;
  TImage* Arrows[kDirections][kColorKinds];

 protected:
  void Dispose() override;
};

// Parts of a scroll bar.
constexpr int32_t kScrollPartNone = 0;
constexpr int32_t kScrollPartFirstArrow = 1;
constexpr int32_t kScrollPartLastArrow = 2;
constexpr int32_t kScrollPartPageBefore = 3;
constexpr int32_t kScrollPartPageAfter = 4;

class TStyledScrollBar : public TFrameScrollBar {
 public:
  TStyledScrollBar(TDrawFrame* frame, uint8_t kind);

  void UpdateThumb();
  void Step();
  void ThumbDrag(TPoint& position);
  int32_t PartAt(int32_t x, int32_t y);
  // The span of a part along the bar.
  void PartSpan(int32_t part, int32_t& from, int32_t& to);
  int32_t Length() const { return IsHorizontal() ? Width : Height; }

  void ParamsChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void EnabledChanged() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  void Animate() override;

  TScrollStyle* Style;
  TStageView* FirstView;
  TStageView* LastView;
  TStyledThumb* Thumb;
  uint8_t Hot;
  int32_t PressedPart;
  TPoint PressPoint;
  uint32_t NextRepeat;
  int32_t RepeatCount;
  int32_t Reentry;
  // What the arrow views were made for.
  int32_t PaintedSize;
  uint8_t PaintedEnabled;
  uint8_t PaintedHot;
  int32_t PaintedPart;
  int32_t ThumbStart;
  int32_t ThumbLength;

 protected:
  void Dispose() override;

 private:
  void SetPressedPart(int32_t part);
  TRect PartRect(int32_t part);

  // The part under the press that began the capture.
  int32_t capturePart_;
};

TFrameButton* NewStyledButton(TDrawFrame* frame, const std::u16string& name);
TFrameScrollBar* NewStyledScrollBar(TDrawFrame* frame, uint8_t kind, const std::u16string& name);
TFrameCheckBox* NewStyledCheckBox(TDrawFrame* frame, const std::u16string& name);
TFrameRadioButton* NewStyledRadioButton(TDrawFrame* frame, const std::u16string& name);
TFrameSpeedButton* NewStyledSpeedButton(TDrawFrame* frame, const std::u16string& name);

}  // namespace cv

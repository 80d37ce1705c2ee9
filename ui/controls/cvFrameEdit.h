// The framed one-line text box of the drawn toolkit: a border that fades
// towards the theme's selection colour while the box is focused or
// hovered, the edit text control inside it, and optionally a drop-down
// button or a pair of spin buttons at the right edge; its style object,
// which lays out the parts and paints each into a small cached picture;
// and the anchor that keeps one control glued to the edges of another.
#pragma once

#include <cstdint>
#include <string>

#include "ui/controls/cvFrameHyperlink.h"
#include "ui/toolkit/cvStyledControls.h"

namespace cv {

class TImage;
class TFrameEditText;

// Button kinds.
constexpr int32_t kEditNoButton = 0;
constexpr int32_t kEditDropDownButton = 1;
constexpr int32_t kEditSpinButtons = 2;

// Fade durations of every part, in milliseconds.
constexpr int32_t kEditFadeToOff = 30;
constexpr int32_t kEditFadeToOn = 50;

struct TEditPart {
  TRect Rect;
  int32_t FadeToOff;
  int32_t FadeToOn;
};

// Part 0 is the box and its border, part 1 the drop-down button or the
// lower spin button, part 2 the upper spin button.
struct TEditLayout {
  TEditPart Parts[3];
  int32_t PartCount;
  TRect TextRect;
  TRect InnerRect;
};

class TEditStyle : public TCustomStyle {
 public:
  TEditStyle(TStyleItem* section, float scale);

  TSize GetSizeForContent(int32_t width, int32_t height, int32_t buttonKind);
  void Layout(TEditLayout& layout, int32_t width, int32_t height, int32_t buttonKind);
  // Rebuilds picture unless it already shows that part in that state;
  // whether it was rebuilt.
  bool DrawPart(TImage*& picture, int32_t part, int32_t width, int32_t height, double fade, bool pressed,
                bool enabled);

  // The colours of the store at the style's scale; owned, so that the
  // cached style never points at a form's styles that are gone.
  TColorStyles* Styles;

 protected:
  void Dispose() override;
};

// The style of the section "edit" at the styles' scale, cached there.
TEditStyle* GetEditStyle(TControlStyles* styles);

class TFrameEdit : public TFrameControl {
 public:
  explicit TFrameEdit(TDrawFrame* frame);

  std::u16string GetText() const;
  void SetText(const std::u16string& text);
  void SetButtonKind(int32_t kind);
  TFrameEditText* GetEditText() const { return Inner; }

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t AcceptsMouse(TMouseEx* mouse) override;
  void MouseEvent(TMouseEx* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void Animate() override;
  void GetFont(TFontParams& font) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  TEditStyle* Style;
  TEditLayout Layout;
  TImage* PartPictures[3];
  TFadeRecord Fades[3];
  uint8_t MouseOver;
  uint8_t OverText;
  int32_t PressedPart;
  TFrameEditText* Inner;
  uint8_t AutoHeight;
  TFontParams Font;
  int32_t ButtonKind;
  int32_t HoveredPart;

 protected:
  void Dispose() override;

 private:
  bool IsActive() const { return Focused || MouseOver || OverText; }
  void SetPartTarget(int32_t part, bool on);
  void UpdateBorderTarget() { SetPartTarget(0, IsActive()); }
  bool FadesRunning();
  void RedrawParts(bool invalidate);
  void Relayout();
};

TFrameEdit* NewFrameEdit(TDrawFrame* frame);

// Anchor flags.
constexpr uint8_t kAnchorLeft = 1;
constexpr uint8_t kAnchorTop = 2;
constexpr uint8_t kAnchorRight = 4;
constexpr uint8_t kAnchorBottom = 8;

// Keeps the anchored control at fixed distances from the reference
// control's edges (measured from the root control); it stops working
// when either control is disposed.
class TFrameAnchor : public TEventHandler {
 public:
  TFrameAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t flags);

  void SetDistances(int32_t left, int32_t top, int32_t right, int32_t bottom);
  TFrameAnchor* ZeroDistances();
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;

  TFrameControl* Reference;
  TFrameControl* Anchored;
  uint8_t Flags;
  int32_t Left, Top, Right, Bottom;

 private:
  void Measure();
  void Apply();
};

// The caller owns the anchor.
TFrameAnchor* NewFrameAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t flags);

}  // namespace cv

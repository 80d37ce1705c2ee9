// Two general-purpose controls: the panel, a container that paints a tiled
// picture or a colour, may clip its children and may show one line of
// text; and the image control, which draws a picture at a point or under a
// 2-D transform with opacity, dims itself when disabled and can be hit on
// the picture's alpha.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TImage;
class TTextElement;

// Text alignments of a panel.
constexpr uint8_t kPanelTextCenter = 0;
constexpr uint8_t kPanelTextLeft = 1;
constexpr uint8_t kPanelTextRight = 2;

// Hit modes of a panel.
constexpr uint8_t kPanelHitNever = 0;
constexpr uint8_t kPanelHitRect = 1;
constexpr uint8_t kPanelHitClick = 2;

class TFramePanel : public TFrameControl {
 public:
  explicit TFramePanel(TDrawFrame* frame);

  void SetColor(uint32_t color);
  // Adds a reference to picture unless takeOver.
  void SetBackground(TImage* picture, bool takeOver);
  void SetClipChildren(bool on);
  void SetText(const std::u16string& text);
  // The panel's own font from now on.
  void SetFont(const TFontParams& font);
  void SetTextAlignment(uint8_t alignment);
  void UpdateText();
  void LayoutText();

  void DeviceChanged() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseEx* mouse) override;
  void EnabledChanged() override;
  void Resized() override;
  void GetFont(TFontParams& font) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetAutoWidth() override;
  int32_t GetHeightForWidth(int32_t width) override;

  TImage* Background;
  uint32_t Color;
  std::u16string Text;
  TFontParams Font;
  uint8_t OwnFont;
  TTextElement* TextElement;
  int32_t TextX;
  int32_t TextY;
  uint8_t ClipChildren;
  uint8_t TextAlignment;
  uint8_t HitMode;

 protected:
  void Dispose() override;
};

TFramePanel* NewFramePanel(TDrawFrame* frame, const std::u16string& name);

// Size modes of SetBitmap.
constexpr int32_t kImageSizeToPicture = 0;
constexpr int32_t kImageResetTransform = 1;
constexpr int32_t kImageKeepTransform = 2;

// HitThreshold at or above this: never hit.
constexpr int32_t kImageNeverHit = 256;
// DisabledMode that keeps the normal look.
constexpr int32_t kImageDisabledAsEnabled = 1;

class TFrameImage : public TFrameControl {
 public:
  explicit TFrameImage(TDrawFrame* frame);

  void SetBitmap(TImage* image, bool owns, int32_t sizeMode);
  void SetTransform(TFloatPoint origin, TFloatPoint pivot, TFlatVector axisX, TFlatVector axisY);
  void SetBackgroundColor(uint32_t color);
  TFloatPoint ClientToImage(float x, float y) const;
  TRect GetImageRect() const;
  // Made once: the picture with every pixel's alpha halved.
  TImage* GetDisabledImage();

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void EnabledChanged() override;
  bool HitTest(int32_t x, int32_t y) override;

  TImage* Image;
  TImage* DisabledImage;
  uint8_t Owned;
  TBasis2F Basis;
  TFloatPoint Pivot;
  uint8_t NeedsTransform;
  uint8_t Invertible;
  TDrawTransform Transform;
  uint32_t BackColor;
  int32_t HitThreshold;
  int32_t DisabledMode;

 protected:
  void Dispose() override;

 private:
  void ComputeOffset();
};

TFrameImage* NewFrameImage(TDrawFrame* frame);

// 0 outside the picture, 255 for formats without alpha.
int32_t GetImageAlpha(TImage* image, int32_t x, int32_t y);

}  // namespace cv

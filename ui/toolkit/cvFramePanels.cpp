/*
 * Two drawn controls: a panel that paints a colour or tiled picture behind one aligned line of
 * text, and an image control that draws a picture under a 2D transform with an opacity. In the
 * panel, a change of text, font or device rebuilds the text element, and LayoutText then places it
 * and sets Baseline. In the image control, SetTransform fills Basis, Pivot and Transform together,
 * and painting and hit testing read them; copies derived from a picture are dropped when it is
 * replaced.
 */
#include "ui/toolkit/cvFramePanels.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"
#include "text/cvTextElement.h"
#include "ui/toolkit/cvControlStyles.h"

namespace cv {

namespace {

constexpr float kAxisTolerance = 1e-6f;

uint8_t AlphaOf(uint32_t color) { return static_cast<uint8_t>(color >> 24); }

TFColor RgbOf(uint32_t color) {
  const TFColorA c = Color32ToFColorA(color);
  return {c.B, c.G, c.R};
}

// a + alpha × (b - a) / 256 per channel.
uint8_t MixChannel(uint8_t a, uint8_t b, int32_t alpha) { return static_cast<uint8_t>(a + alpha * (b - a) / 256); }

// Alpha runs from 0 to 255 but the divisor is 256: 128 between 100 and 200 gives 150, 0 keeps a,
// and 255 between 0 and 255 gives 254, one short of b.
TFColor MixColor(TFColor a, TFColor b, int32_t alpha) {
  return {MixChannel(a.B, b.B, alpha), MixChannel(a.G, b.G, alpha), MixChannel(a.R, b.R, alpha)};
}

bool Contains(const TRect& r, int32_t x, int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// Level 0 of the picture in "A8R8G8B8"; borrowed from its store.
TSysBitmap* AlphaBitmapOf(TImage* image) {
  if (!image || !image->Store) return nullptr;
  return dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo));
}

}  // namespace

// The panel.

TFramePanel::TFramePanel(TDrawFrame* frame) : TFrameControl(frame) { HitMode = kPanelHitRect; }

TFramePanel* NewFramePanel(TDrawFrame* frame, const std::u16string& name) {
  auto* panel = New<TFramePanel>(frame);
  panel->SetName(name);
  return panel;
}

void TFramePanel::Dispose() {
  cv::Free(std::exchange(Background, nullptr));
  cv::Free(std::exchange(TextElement, nullptr));
  TFrameControl::Dispose();
}

void TFramePanel::SetColor(uint32_t color) {
  // While a background picture is set the call is ignored and Color keeps its old value.
  if (color == Color || Background) return;
  const uint32_t old = Color;
  // GetPaintRect leaves out the client area once the alpha is 0, so the old colour's area is
  // invalidated while Color still holds it.
  if (AlphaOf(old) != 0) Invalidate();
  Color = color;
  if (AlphaOf(old) == 0 && AlphaOf(color) != 0) {
    // The children's inherited text background is now this colour.
    if (!OwnFont) NotifyFontChanged();
    Invalidate();
  }
}

void TFramePanel::SetBackground(TImage* picture, bool takeOver) {
  // Without takeOver the panel adds its own reference, and does so before releasing the old
  // picture, so setting the same picture again does not destroy it.
  if (picture && !takeOver) picture->AddRef();
  cv::Free(std::exchange(Background, picture));
  Invalidate();
}

void TFramePanel::SetClipChildren(bool on) {
  if (ClipChildren == on) return;
  ClipChildren = on;
  if (!Frame) return;
  if (on)
    Frame->SetClip({0, 0, Width, Height}, true);
  else
    Frame->SetClipping(false);
}

void TFramePanel::SetText(const std::u16string& text) {
  if (text == Text) return;
  Text = text;
  UpdateText();
}

void TFramePanel::SetFont(const TFontParams& font) {
  Font = font;
  OwnFont = 1;
  UpdateText();
}

void TFramePanel::SetTextAlignment(uint8_t alignment) {
  if (alignment == TextAlignment) return;
  TextAlignment = alignment;
  LayoutText();
}

void TFramePanel::GetFont(TFontParams& font) {
  if (OwnFont) {
    font = Font;
    return;
  }
  // Children that inherit reach this through Parent, so they too get the shadow colour of a
  // disabled panel and its colour as text background. The panel's colour counts only for a
  // transparent font and loses its alpha here.
  TFrameControl::GetFont(font);
  if (!GetEnabled())
    if (TControlStyles* styles = GetStyles()) font.Color = RgbOf(styles->Shadow3D);
  if (AlphaOf(Color) != 0 && font.Transparent) font.BkColor = RgbOf(Color);
}

void TFramePanel::UpdateText() {
  if (TextElement) {
    // Invalidated while the element still exists, because its bounds are part of GetPaintRect.
    Invalidate();
    cv::Free(std::exchange(TextElement, nullptr));
  }
  if (Frame && !Text.empty()) {
    TFontParams font;
    GetFont(font);
    if (font.Transparent) font.BkColor = MixColor(font.BkColor, RgbOf(Color), AlphaOf(Color));
    TextElement = Frame->CreateTextElement(Text, 1, static_cast<int32_t>(Text.size()), font, 0);
  }
  LayoutText();
}

void TFramePanel::LayoutText() {
  if (!TextElement) return;
  const int32_t width = TextElement->GetTextWidth();
  switch (TextAlignment) {
    case kPanelTextRight:
      // Text wider than the panel starts at 0, here and when centred, so its left end stays in
      // view.
      TextX = std::max(Width - width, 0);
      break;
    case kPanelTextLeft:
      TextX = 0;
      break;
    default:
      TextX = std::max((Width - width) / 2, 0);
  }
  TTextFontMetrics metrics{};
  TextElement->GetFontMetrics(metrics);
  // A height of 30 with a font 16 high and an ascent of 12 gives TextY 7 and Baseline 19. A panel
  // lower than the font gets a negative TextY.
  TextY = (Height - metrics.Height) / 2;
  Baseline = TextY + metrics.Ascent;
  Invalidate();
}

void TFramePanel::DeviceChanged() { UpdateText(); }

void TFramePanel::GetPaintRect(TRect& rect) {
  if (Background || AlphaOf(Color) != 0) RectUnion(rect, {0, 0, Width, Height});
  if (TextElement) RectUnion(rect, TextElement->GetPaintBounds({TextX, TextY}));
}

void TFramePanel::Paint(TDrawSurfaceEx* surface) {
  const TRect client{0, 0, Width, Height};
  if (Background)
    surface->TileImage(client, Background, {0, 0});
  else if (AlphaOf(Color) != 0)
    surface->FillRect(client, Color);
  if (TextElement) surface->DrawText(TextElement, {TextX, TextY}, client);
}

void TFramePanel::MouseEvent(TMouseEx* mouse) {
  // Acts on the press, not the release, and Click runs before subscribers get the mouse event.
  if (HitMode == kPanelHitClick && mouse->Kind == kMouseDown && mouse->Button == kButtonLeft && !mouse->Captured)
    Click();
  TFrameControl::MouseEvent(mouse);
}

bool TFramePanel::HitTest(int32_t x, int32_t y) {
  return HitMode != kPanelHitNever && TFrameControl::HitTest(x, y);
}

void TFramePanel::EnabledChanged() {
  // A font of the panel's own does not depend on the enabled state. Otherwise only colours change,
  // so the element is altered in place and keeps its layout.
  if (!OwnFont) {
    NotifyFontChanged();
    if (TextElement) {
      TFontParams font;
      GetFont(font);
      TextElement->Font.Color = font.Color;
      TextElement->Font.BkColor = font.BkColor;
      Invalidate();
    }
  }
  TFrameControl::EnabledChanged();
}

void TFramePanel::Resized() {
  TFrameControl::Resized();
  if (ClipChildren && Frame) Frame->SetClipRect({0, 0, Width, Height});
  LayoutText();
}

int32_t TFramePanel::GetAutoWidth() { return TextElement ? TextElement->GetTextWidth() : Width; }

int32_t TFramePanel::GetHeightForWidth(int32_t) {
  if (!TextElement) return Height;
  TTextFontMetrics metrics{};
  TextElement->GetFontMetrics(metrics);
  return metrics.Height;
}

// The image control.

TFrameImage::TFrameImage(TDrawFrame* frame) : TFrameControl(frame) {
  HitThreshold = kImageNeverHit;
  Basis.AxisX = {1, 0};
  Basis.AxisY = {0, 1};
}

TFrameImage* NewFrameImage(TDrawFrame* frame) { return New<TFrameImage>(frame); }

void TFrameImage::Dispose() {
  cv::Free(std::exchange(DisabledImage, nullptr));
  if (Owned) cv::Free(Image);
  Image = nullptr;
  Transform.Finalise();
  TFrameControl::Dispose();
}

void TFrameImage::SetBitmap(TImage* image, bool owns, int32_t sizeMode) {
  if (image != Image) {
    cv::Free(std::exchange(DisabledImage, nullptr));
    // A cached scaled copy belongs to the old picture.
    cv::Free(std::exchange(Transform.Cache, nullptr));
    // Owned still describes the old picture here; it is set for the new one below, even when the
    // same picture is passed again.
    if (Owned) cv::Free(Image);
    Image = image;
    if (!GetEnabled() && DisabledMode != kImageDisabledAsEnabled) GetDisabledImage();
  }
  Owned = image && owns;
  if (sizeMode == kImageSizeToPicture || sizeMode == kImageResetTransform)
    SetTransform({0, 0}, {0, 0}, {1, 0}, {0, 1});
  if (sizeMode == kImageSizeToPicture) {
    if (image)
      SetSize(image->Params.Size.cx, image->Params.Size.cy);
    else
      SetSize(0, 0);
  }
  Invalidate();
}

void TFrameImage::SetTransform(TFloatPoint origin, TFloatPoint pivot, TFlatVector axisX, TFlatVector axisY) {
  // Invalidated before and after the change, since the picture may leave one area and enter
  // another.
  Invalidate();
  Pivot = pivot;
  Transform.SetMatrix(axisX.X, axisX.Y, axisY.X, axisY.Y);
  if (Transform.Kind != tk_Translation) {
    Invertible = Basis.Init(origin, axisX, axisY);
  } else {
    Basis.Origin = origin;
    Basis.AxisX = {1, 0};
    Basis.AxisY = {0, 1};
    Invertible = 1;
  }
  ComputeOffset();
  Invalidate();
}

// Places the picture so that its Pivot lands on Basis.Origin. For a translation with origin (50,
// 40) and pivot (10, 10) the offset is (40, 30). An offset under the tolerance on both axes counts
// as none and lets Paint draw the picture without the transform at full opacity.
void TFrameImage::ComputeOffset() {
  if (Transform.Kind != tk_Translation) {
    const TFloatPoint at = Invertible ? Basis.ToWorld(-Pivot.X, -Pivot.Y) : TFloatPoint{0, 0};
    Transform.Tx = at.X;
    Transform.Ty = at.Y;
    NeedsTransform = 1;
  } else {
    Transform.Tx = Basis.Origin.X - Pivot.X;
    Transform.Ty = Basis.Origin.Y - Pivot.Y;
    NeedsTransform = std::fabs(Transform.Tx) >= kAxisTolerance || std::fabs(Transform.Ty) >= kAxisTolerance;
  }
}

void TFrameImage::SetBackgroundColor(uint32_t color) {
  if (color == BackColor) return;
  BackColor = color;
  Invalidate();
}

TFloatPoint TFrameImage::ClientToImage(float x, float y) const {
  if (Transform.Kind == tk_Translation) return {x - Basis.Origin.X + Pivot.X, y - Basis.Origin.Y + Pivot.Y};
  // Here (0, 0) means no answer, not the picture's corner.
  if (!Invertible) return {0, 0};
  const TFloatPoint local = Basis.ToLocal({x, y});
  return {local.X + Pivot.X, local.Y + Pivot.Y};
}

TRect TFrameImage::GetImageRect() const {
  if (!Image || (Transform.Kind != tk_Translation && !Invertible)) return {};
  const int32_t w = Image->Params.Size.cx, h = Image->Params.Size.cy;
  if (NeedsTransform) return Transform.GetBounds(w, h);
  return {0, 0, w, h};
}

TImage* TFrameImage::GetDisabledImage() {
  // Made on first need and kept until the picture changes. Halving the alpha leaves the colours
  // alone, so 255 becomes 127. When no bitmap can be had, nothing is cached and the next call
  // tries again.
  if (DisabledImage || !Image) return DisabledImage;
  TSysBitmap* source = AlphaBitmapOf(Image);
  if (!source) return nullptr;
  TSysBitmap* copy = CreateSysBitmap(source->Width, source->Height, A8R8G8B8);
  for (int32_t y = 0; y < source->Height; ++y) {
    const TFColorA* from = source->Lines32(y);
    TFColorA* to = copy->Lines32(y);
    for (int32_t x = 0; x < source->Width; ++x) {
      to[x] = from[x];
      to[x].A = static_cast<uint8_t>(from[x].A / 2);
    }
  }
  DisabledImage = WrapBitmapAsImage(copy, true, Image->Params.FileName);
  return DisabledImage;
}

void TFrameImage::GetPaintRect(TRect& rect) {
  if (AlphaOf(BackColor) != 0) RectUnion(rect, {0, 0, Width, Height});
  if (Transform.Opacity > 0) RectUnion(rect, GetImageRect());
}

void TFrameImage::Paint(TDrawSurfaceEx* surface) {
  const TRect client{0, 0, Width, Height};
  if (AlphaOf(BackColor) != 0) surface->FillRect(client, BackColor);
  if (!Image || (Transform.Kind != tk_Translation && !Invertible) || Transform.Opacity <= 0) return;
  TImage* picture = GetEnabled() || DisabledMode == kImageDisabledAsEnabled ? Image : GetDisabledImage();
  if (!picture) return;
  if (Transform.Kind == tk_Translation && !NeedsTransform && Transform.Opacity >= 1) {
    surface->DrawImageAt(picture, {0, 0, Image->Params.Size.cx, Image->Params.Size.cy}, 0, 0);
    return;
  }
  surface->DrawImage(picture, GetImageRect(), Transform);
}

void TFrameImage::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (DisabledMode != kImageDisabledAsEnabled) Invalidate();
}

bool TFrameImage::HitTest(int32_t x, int32_t y) {
  // A threshold of 0 or less takes the whole client area, kImageNeverHit or more takes nothing,
  // and between them alpha decides.
  if (HitThreshold <= 0) return TFrameControl::HitTest(x, y);
  if (HitThreshold >= kImageNeverHit) return false;
  if (AlphaOf(BackColor) != 0 && AlphaOf(BackColor) >= HitThreshold && Contains({0, 0, Width, Height}, x, y))
    return true;
  if (!Image) return false;
  int32_t ix = x, iy = y;
  if (NeedsTransform || Invertible) {
    const TFloatPoint p = ClientToImage(static_cast<float>(x), static_cast<float>(y));
    ix = RoundInt(p.X);
    iy = RoundInt(p.Y);
  }
  const int32_t alpha = GetImageAlpha(Image, ix, iy);
  // Opacity counts as well: alpha 200 at 0.5 gives 100, a hit for a threshold of 100 but not 101.
  // The client rectangle does not limit this test, so a picture reaching beyond it can still be
  // hit there.
  return RoundInt(alpha * Transform.Opacity) >= HitThreshold;
}

int32_t GetImageAlpha(TImage* image, int32_t x, int32_t y) {
  if (!image || x < 0 || y < 0 || x >= image->Params.Size.cx || y >= image->Params.Size.cy) return 0;
  // Without an alpha channel a pixel inside the picture is opaque, and no bitmap has to be
  // fetched.
  if (!image->Params.PixelFormat || !image->Params.PixelFormat->HasAlpha) return 255;
  TSysBitmap* bitmap = AlphaBitmapOf(image);
  // Rows are read from the bitmap, so its own size is checked as well as Params.Size.
  if (!bitmap || x >= bitmap->Width || y >= bitmap->Height) return 0;
  return bitmap->Lines32(y)[x].A;
}

}  // namespace cv

#include "ui/toolkit/cvDev3DDrawer.h"

#include <climits>
#include <cmath>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapResize.h"
#include "ui/toolkit/winDevDrawer.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDev3DDrawer";
constexpr uint32_t kOpaque = 255;
// The line the unit reports a drawer made without a device at.
constexpr int32_t kNoDeviceLine = 116;

// The picture of a drawn form as a texture of the form's screen; pictures
// larger than the device allows are scaled down to its largest side.
class TPictureTexture : public TCustomTexture {
 public:
  TPictureTexture(T3DScreen* screen, TImage* image) : TCustomTexture(screen), image_(image) {
    cv::AddRef(image_);
    int32_t w = image->Params.Size.cx, h = image->Params.Size.cy;
    int32_t maximum = screen->MaxTextureSide();
    if (maximum > 0 && (w > maximum || h > maximum)) {
      double scale = static_cast<double>(maximum) / std::max(w, h);
      w = std::max(1, static_cast<int32_t>(w * scale));
      h = std::max(1, static_cast<int32_t>(h * scale));
    }
    SetSize(w, h);
    SetMipmaps(true);
  }
  TImage* Image() const { return image_; }
  // Texel units of the picture's own pixels.
  double ScaleX() const { return static_cast<double>(width) / image_->Params.Size.cx; }
  double ScaleY() const { return static_cast<double>(height) / image_->Params.Size.cy; }

  void Fill(TBitmap* bitmap) override {
    auto* target = dynamic_cast<TSysBitmap*>(bitmap);
    auto* source =
        dynamic_cast<TSysBitmap*>(image_->Store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo));
    if (!target || !source) return;
    if (source->Width == width && source->Height == height) {
      target->CopyRect({0, 0, width, height}, source, {0, 0}, 0);
      return;
    }
    TSysBitmap* scaled = CreateSysBitmap(width, height, A8R8G8B8);
    ResizeBitmapRect32(scaled, source, {0, 0, width, height}, {0, 0, source->Width, source->Height}, 0);
    target->CopyRect({0, 0, width, height}, scaled, {0, 0}, 0);
    scaled->Free();
  }

 protected:
  void Dispose() override {
    cv::Free(std::exchange(image_, nullptr));
    TCustomTexture::Dispose();
  }

 private:
  TImage* image_;
};

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

TFormDrawerLink& Link() {
  // In front of the bitmap drawer, whatever the order the units start in.
  InstallWinFormDrawer();
  static TFormDrawerLink link(&Dev3DFormDrawerHook);
  return link;
}

[[maybe_unused]] TFormDrawerLink& startLink = Link();

}  // namespace

TDrawDevice2::TDrawDevice2(TDrawForm* form) : TDrawDevice(form->Controller()->GetHandle()), Form(form) {}

TDev3DDrawer::TDev3DDrawer(TDrawDevice2* device) {
  if (!device) AssertFailure(u"", kUnit, kNoDeviceLine);
  Device = device;
  Screen = New<T3DScreen>();
  Screen->AssignDevice(Device);
  Clip = EmptyClip();
  pictures_ = New<TList>();
}

void TDev3DDrawer::Dispose() {
  if (pictures_) pictures_->FreeItems();
  cv::Free(std::exchange(pictures_, nullptr));
  cv::Free(std::exchange(Screen, nullptr));
  cv::Free(std::exchange(Device, nullptr));
  TDevDrawer::Dispose();
}

TRect TDev3DDrawer::EmptyClip() { return {INT_MAX, INT_MAX, INT_MIN, INT_MIN}; }

void TDev3DDrawer::SetBounds(HWND target, const TRect& rect) {
  TDevDrawer::SetBounds(target, rect);
  Device->handle = target;
  TPoint origin = Device->Form->ClientToScreen({rect.Left, rect.Top});
  Device->SetBounds({rect.Left, rect.Top, rect.Right, rect.Bottom}, {origin.X, origin.Y}, false);
}

void TDev3DDrawer::BeginPaint() {
  TDevDrawer::BeginPaint();
  Screen->BeginScene();
  Clip = EmptyClip();
  ResetClip();
}

void TDev3DDrawer::ResetClip() { SetClip({0, 0, Width, Height}); }

void TDev3DDrawer::SetClip(const TRect& rect) {
  if (SameRect(rect, Clip) || (IsRectEmpty(rect) && IsRectEmpty(Clip))) return;
  TRect r{};
  if (!IntersectRect(r, rect, {0, 0, Width, Height})) {
    Clip = EmptyClip();
    return;
  }
  Clip = r;
  TView3D view{};
  view.viewport = {r.Left, r.Top, r.Right, r.Bottom};
  view.visible = {0, 0, static_cast<float>(r.Right - r.Left), static_cast<float>(r.Bottom - r.Top)};
  view.sizeW = static_cast<float>(r.Right - r.Left);
  view.sizeH = static_cast<float>(r.Bottom - r.Top);
  Screen->SetView(view);
}

void TDev3DDrawer::FillRect(const TRect& rect, uint32_t color) {
  uint32_t alpha = color >> 24;
  if (alpha == 0) return;
  bool inside = rect.Left >= Clip.Left && rect.Top >= Clip.Top && rect.Right <= Clip.Right &&
                rect.Bottom <= Clip.Bottom;
  if (!inside) ResetClip();
  if (alpha == kOpaque && rect.Left <= 0 && rect.Top <= 0 && rect.Right >= Width && rect.Bottom >= Height) {
    Screen->ClearRect(color, {rect.Left, rect.Top, rect.Right, rect.Bottom});
    return;
  }
  auto l = static_cast<float>(rect.Left), t = static_cast<float>(rect.Top);
  auto r = static_cast<float>(rect.Right), b = static_cast<float>(rect.Bottom);
  Screen->FillColorQuad({l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}, color, color, color, color);
}

TCustomTexture* TDev3DDrawer::PictureTexture(TImage* image) {
  for (int32_t i = pictures_->Count() - 1; i >= 0; --i) {
    auto* texture = static_cast<TPictureTexture*>(pictures_->GetItem(i));
    if (texture->Image() != image) continue;
    pictures_->Delete(i);
    pictures_->Add(texture);
    return texture;
  }
  // The oldest picture gives way, so a form that shows many pictures keeps
  // only the recent ones on the device.
  if (pictures_->Count() >= kMaxPictureTextures) {
    auto* oldest = static_cast<TPictureTexture*>(pictures_->GetItem(0));
    pictures_->Delete(0);
    oldest->Free();
  }
  auto* texture = New<TPictureTexture>(Screen, image);
  pictures_->Add(texture);
  return texture;
}

void TDev3DDrawer::DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) {
  if (!image || image->Params.Size.cx <= 0 || image->Params.Size.cy <= 0) return;
  if (!SameRect(clip, Clip) && !(IsRectEmpty(clip) && IsRectEmpty(Clip))) SetClip(clip);
  if (IsRectEmpty(Clip)) return;
  auto* texture = static_cast<TPictureTexture*>(PictureTexture(image));
  texture->opacity = static_cast<uint8_t>(std::clamp(std::lround(transform.Opacity * 255.0f), 0L, 255L));
  texture->nearest = transform.Flag;
  T3DPoint origin{transform.Tx, transform.Ty, 0};
  double sx = texture->ScaleX(), sy = texture->ScaleY();
  // The axes run over texels, which for a scaled-down picture are larger
  // than its pixels.
  T3DPoint u{static_cast<float>(transform.M11 / sx), static_cast<float>(transform.M12 / sx), 0};
  T3DPoint v{static_cast<float>(transform.M21 / sy), static_cast<float>(transform.M22 / sy), 0};
  // A picture lies in the last rows of its texture.
  auto top = static_cast<float>(texture->textureHeight - texture->height);
  Screen->DrawTextureQuad(texture, origin, {0, top}, u, v,
                          {0, top, static_cast<float>(texture->width), static_cast<float>(texture->textureHeight)});
}

TRect TDev3DDrawer::EndPaint() {
  Screen->EndScene(false);
  return TDevDrawer::EndPaint();
}

bool TDev3DDrawer::Present(TRefreshParams* params) {
  if (!params) return false;
  const TRect& r = params->Rect;
  return Screen->Present({r.Left, r.Top, r.Right, r.Bottom});
}

bool Dev3DFormDrawerHook(TDrawForm* form, int32_t kind) {
  bool handled = false;
  for (int32_t asked = kind;; asked = dk_Device3D) {
    if (form && asked == dk_Device3D && HardwareProbe()) {
      auto* drawer = New<TDev3DDrawer>(New<TDrawDevice2>(form));
      form->SetSurface(New<TDevDrawSurface>(drawer));
      handled = true;
    }
    if (!handled) handled = Link().HandOn(form, asked);
    // A form that the bitmap drawer cannot serve gets the 3D drawer.
    if (handled || asked != dk_Bitmap) break;
  }
  return handled;
}

}  // namespace cv

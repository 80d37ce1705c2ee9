/*
 * Composes fills and pictures in software into a 24-bit back buffer, which SetBounds obtains from
 * the virtual CreateBackBuffer. SetBounds has to come first, since FillRect and DrawImage return
 * at once while there is no buffer. DrawImage clips, then draws the picture's own level, draws a
 * scaled copy kept in the transform's Cache, or hands a general matrix to DrawGeneral. Pictures
 * are fetched in the buffer's channel order, so the pixel loops work the same way for both
 * layouts.
 */
#include "ui/toolkit/SysDevDrawer.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmapResize.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysDevDrawer";
constexpr const char16_t* kUnsupportedFormat = u"Usupported Pixel Format";
// Opacity 1.0 becomes 256, the divisor in BlendByte, so full weight yields the source value
// exactly.
constexpr int32_t kFullOpacity = 256;
// The cells of the affine drawer.
constexpr int32_t kAffineCell = 8;

int32_t RoundToInt(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

bool IsBackBufferFormat(const TPixelFormat* f) { return f == R8G8B8 || f == B8G8R8; }

// The 32-bit format with alpha that goes with a back buffer's layout.
TPixelFormat* AlphaFormatFor(const TPixelFormat* backBuffer) {
  if (backBuffer == R8G8B8) return A8R8G8B8;
  if (backBuffer == B8G8R8) return A8B8G8R8;
  // No return follows, so this relies on AssertFailure not coming back.
  AssertFailure(kUnsupportedFormat, kUnit, __LINE__);
}

bool ImageHasAlpha(TImage* image) {
  TBitmap* level = image->GetBitmap();
  return level && level->PixelFormat && level->PixelFormat->HasAlpha;
}

// Gives null when the store's bitmap is of another class, so callers test the result. They do not
// free it.
TSysBitmap* LevelInFormat(TImage* image, TPixelFormat* format) {
  return dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, format, &TSysBitmap::ClassInfo));
}

// Weight a runs from 0 to 256: p=100, s=200, a=128 gives 100 + 12800/256 = 150.
uint8_t BlendByte(int32_t p, int32_t s, int32_t a) { return static_cast<uint8_t>(p + (a * (s - p)) / 256); }
// Straight alpha from 0 to 255, with 127 added for rounding; a=255 gives exactly s and a=0 exactly
// p.
uint8_t OverByte(int32_t p, int32_t s, int32_t a) { return static_cast<uint8_t>((s * a + p * (255 - a) + 127) / 255); }

}  // namespace

void TSysImageTag::Dispose() {
  cv::Free(std::exchange(Bitmap, nullptr));
  // Gives back the reference that DrawImage took with AddRef.
  cv::Free(std::exchange(Image, nullptr));
  TRefObject::Dispose();
}

void TSysDevDrawer::Dispose() {
  cv::Free(std::exchange(BackBuffer, nullptr));
  TDevDrawer::Dispose();
}

void TSysDevDrawer::SetBounds(HWND target, const TRect& rect) {
  int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  // Compared before the base class receives the new bounds. A pure move counts as a change too and
  // replaces the buffer; equal bounds keep it with its pixels.
  bool unchanged = rect.Left == Left && rect.Top == Top && w == Width && h == Height;
  TDevDrawer::SetBounds(target, rect);
  if (unchanged) return;
  cv::Free(std::exchange(BackBuffer, nullptr));
  if (w < 1 || h < 1) return;
  BackBuffer = CreateBackBuffer(w, h);
  if (!BackBuffer || !IsBackBufferFormat(BackBuffer->PixelFormat)) AssertFailure(kUnsupportedFormat, kUnit, __LINE__);
}

void TSysDevDrawer::FillRect(const TRect& rect, uint32_t color) {
  if (!BackBuffer) return;
  int32_t alpha = static_cast<int32_t>(color >> 24);
  if (alpha == 0) return;
  if (alpha == 255) {
    BackBuffer->FillRect(rect, color);
    return;
  }
  TRect r{};
  // Clipping to the buffer keeps the row and pixel indexes below in range.
  if (!IntersectRect(r, rect, {0, 0, BackBuffer->Width, BackBuffer->Height})) return;
  int32_t red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
  // B8G8R8 keeps red where R8G8B8 keeps blue.
  if (BackBuffer->PixelFormat == B8G8R8) std::swap(red, blue);
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    TFColor* p = BackBuffer->Lines24(y);
    for (int32_t x = r.Left; x < r.Right; ++x) {
      p[x].B = BlendByte(p[x].B, blue, alpha);
      p[x].G = BlendByte(p[x].G, green, alpha);
      p[x].R = BlendByte(p[x].R, red, alpha);
    }
  }
}

void TSysDevDrawer::DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) {
  if (!BackBuffer || !image) return;
  TRect limit{};
  if (!IntersectRect(limit, clip, Invalid) ||
      !IntersectRect(limit, limit, {0, 0, BackBuffer->Width, BackBuffer->Height}))
    return;
  // The general path does its own sampling and leaves transform.Cache alone.
  if (transform.Kind == tk_General) {
    DrawGeneral(image, limit, transform);
    return;
  }
  int32_t w = image->Params.Size.cx, h = image->Params.Size.cy;
  int32_t x = RoundToInt(transform.Tx), y = RoundToInt(transform.Ty);
  int32_t tw = w, th = h;
  if (transform.Kind == tk_Scale) {
    tw = RoundToInt(static_cast<double>(w) * transform.M11);
    th = RoundToInt(static_cast<double>(h) * transform.M22);
  }
  if (tw == 0 || th == 0 || w <= 0 || h <= 0) return;
  // A negative factor makes tw or th negative, so the edges are put in order: x=50 with tw=-20
  // spans 30 to 50.
  TRect target{std::min(x, x + tw), std::min(y, y + th), std::max(x, x + tw), std::max(y, y + th)};
  TRect r{};
  if (!IntersectRect(r, target, limit)) return;
  int32_t dw = target.Right - target.Left, dh = target.Bottom - target.Top;

  bool alpha = ImageHasAlpha(image);
  TPixelFormat* format = alpha ? AlphaFormatFor(BackBuffer->PixelFormat) : BackBuffer->PixelFormat;
  TSysBitmap* source;
  if (dw != w || dh != h) {
    auto* tag = dynamic_cast<TSysImageTag*>(transform.Cache);
    // The tag holds a reference to its picture, so a matching address cannot belong to a newer
    // image. A cached object of another class casts to null and is replaced.
    if (!tag || tag->Image != image || tag->Width != dw || tag->Height != dh || tag->Format != format) {
      // Scaling runs in A8R8G8B8; the result is converted afterwards if the buffer needs another
      // layout.
      TSysBitmap* full = LevelInFormat(image, A8R8G8B8);
      if (!full) return;
      TSysBitmap* scaled = CreateSysBitmap(dw, dh, A8R8G8B8);
      ResizeBitmapRect32(scaled, full, {0, 0, dw, dh}, {0, 0, w, h}, 0);
      if (format != A8R8G8B8) {
        TSysBitmap* converted = CreateSysBitmap(dw, dh, format);
        converted->CopyRect({0, 0, dw, dh}, scaled, {0, 0}, 0);
        scaled->Free();
        scaled = converted;
      }
      // The old cache is released once the new copy is ready, so the early return above leaves it
      // in place.
      cv::Free(transform.Cache);
      tag = New<TSysImageTag>();
      tag->Image = image;
      image->AddRef();
      tag->Width = dw;
      tag->Height = dh;
      tag->Format = format;
      tag->Bitmap = scaled;
      transform.Cache = tag;
    }
    source = tag->Bitmap;
  } else {
    source = LevelInFormat(image, format);
  }
  if (!source) return;

  // An opacity that rounds to 0 draws nothing; 0.5 becomes 128.
  int32_t o = RoundToInt(static_cast<double>(transform.Opacity) * kFullOpacity);
  if (o <= 0) return;
  for (int32_t py = r.Top; py < r.Bottom; ++py) {
    TFColor* d = BackBuffer->Lines24(py);
    int32_t sy = py - target.Top;
    if (alpha) {
      const TFColorA* s = source->Lines32(sy);
      for (int32_t px = r.Left; px < r.Right; ++px) {
        const TFColorA& c = s[px - target.Left];
        // Opacity scales the pixel's alpha: 200 at o=128 gives 100. Values above 255 count as
        // full, which keeps a within 0 to 255.
        int32_t a = o <= 255 ? c.A * o / kFullOpacity : c.A;
        if (a == 0) continue;
        d[px].B = OverByte(d[px].B, c.B, a);
        d[px].G = OverByte(d[px].G, c.G, a);
        d[px].R = OverByte(d[px].R, c.R, a);
      }
    } else {
      const TFColor* s = source->Lines24(sy);
      for (int32_t px = r.Left; px < r.Right; ++px) {
        const TFColor& c = s[px - target.Left];
        if (o > 255) {
          d[px] = c;
        } else {
          d[px].B = BlendByte(d[px].B, c.B, o);
          d[px].G = BlendByte(d[px].G, c.G, o);
          d[px].R = BlendByte(d[px].R, c.R, o);
        }
      }
    }
  }
}

// Rotated and sheared pictures: the matrix is honoured whole, through the
// affine drawer with bilinear sampling.
void TSysDevDrawer::DrawGeneral(TImage* image, const TRect& limit, TDrawTransform& transform) {
  bool alpha = ImageHasAlpha(image);
  bool swapped = BackBuffer->PixelFormat == B8G8R8;
  TPixelFormat* format = alpha ? (swapped ? A8B8G8R8 : A8R8G8B8) : BackBuffer->PixelFormat;
  TSysBitmap* level = LevelInFormat(image, format);
  if (!level) return;
  // The drawer knows the R-first layouts only; with both sides swapped the
  // per-channel arithmetic is the same, so the level is seen as one.
  TPixelFormat* viewFormat = alpha ? A8R8G8B8 : R8G8B8;
  // Built on the level's own ScanLines and Pitch, under the format name the drawer accepts.
  auto* view = New<TSysBitmap>(TSize{level->Width, level->Height}, viewFormat, level->ScanLines, level->Pitch);
  auto* drawer = New<TBilinearDrawer>(kAffineCell, kAffineCell);
  // This drawer's range ends at 255, not at 256 as in DrawImage.
  drawer->Opacity = std::clamp(RoundToInt(static_cast<double>(transform.Opacity) * 255), 0, 255);
  drawer->SetImage(view, true);
  drawer->SetTransform(limit, {transform.Tx, transform.Ty}, {transform.M11, transform.M12},
                       {transform.M21, transform.M22});
  if (drawer->Opacity > 0 && drawer->Ready) drawer->Draw(BackBuffer);
  drawer->Free();
}

}  // namespace cv

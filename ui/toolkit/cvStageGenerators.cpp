/*
 * Makes pictures of a requested size and shares them between callers asking for the same size.
 * GetView finds or creates a view in a hash table; the picture is made by Generate at the first
 * GetImage, which Draw calls, as does HitTest for shapes that are not Solid. The table holds no
 * references: callers own the views, and a disposed view takes itself out. Boxes are drawn by
 * plain fills where possible, otherwise with one rasterizer shared by the module.
 */
#include "ui/toolkit/cvStageGenerators.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "imaging/cvRasterizer.h"
#include "imaging/cvRasterizerTypes.h"
#include "ui/toolkit/cvDrawFrameUtils.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvStageGenerators";
constexpr float kNoRadius = 1e-5f;
// Compared with the fraction of the unscaled width: a square box with a frame of 2 or 2.005 goes
// to plain fills, one of 2.5 to the rasterizer.
constexpr float kWholeFrame = 0.01f;
constexpr uint32_t kOpaque = 255;
// A pixel at least this opaque is inside the shape.
constexpr uint32_t kHitAlpha = 128;
constexpr uint32_t kChannelMax = 255;
constexpr uint32_t kHalfChannel = 127;

struct TSharedRaster {
  TRasterHelper* helper = nullptr;
  ~TSharedRaster() { cv::Free(std::exchange(helper, nullptr)); }
} sharedRaster;

uint32_t ChannelOf(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

// Source over, dividing by 255 with rounding so that a colour blended over
// itself stays that colour.
uint8_t BlendChannel(uint32_t inverse, uint32_t p, uint32_t c) {
  // With p 200, c 100 and inverse 127, (25400 + 127) / 255 gives 100, and adding c gives 200. c
  // must not exceed 255 - inverse, or the sum can leave the byte.
  return static_cast<uint8_t>((inverse * p + kHalfChannel) / kChannelMax + c);
}

// Styles text values: what is not a finite number counts as none.
float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

TImage* WrapBitmap(TDirectBitmap* bitmap) {
  if (!BitmapToImage) {
    bitmap->Free();
    return nullptr;
  }
  return BitmapToImage(bitmap, true, u"");
}

}  // namespace

int32_t TStageGenerator::BucketOf(int32_t width, int32_t height) {
  // 64 bits keep two large sizes from overflowing the sum. Sizes 10x20 and 20x10 share a bucket,
  // and a sum of -1 wraps to the last one.
  const int64_t sum = static_cast<int64_t>(width) + height;
  const int64_t bucket = sum % kBucketCount;
  return static_cast<int32_t>(bucket < 0 ? bucket + kBucketCount : bucket);
}

// The caller gets a reference either way: a found view has one added, a new view is handed over
// with its first.
TStageView* TStageGenerator::GetView(int32_t width, int32_t height) {
  TStageView*& head = buckets_[BucketOf(width, height)];
  for (TStageView* view = head; view; view = view->Next) {
    if (view->Width == width && view->Height == height) {
      view->AddRef();
      return view;
    }
  }
  TStageView* view = NewView(width, height);
  view->Generator = this;
  view->Next = head;
  head = view;
  return view;
}

TStageView* TStageGenerator::NewView(int32_t width, int32_t height) { return New<TStageView>(this, width, height); }

void TStageGenerator::Unlink(TStageView* view) {
  // Walking the links rather than the views removes a first and a later entry alike. Width and
  // Height pick the bucket, so they must not change while the view is linked.
  for (TStageView** link = &buckets_[BucketOf(view->Width, view->Height)]; *link; link = &(*link)->Next) {
    if (*link == view) {
      *link = view->Next;
      view->Next = nullptr;
      return;
    }
  }
  AssertFailure(u"No View in ImageGenerator", kUnit, __LINE__);
}

void TStageGenerator::Dispose() {
  // Views that callers still hold outlive the generator: they keep their
  // pictures and stop linking back.
  for (TStageView*& head : buckets_) {
    while (head) {
      TStageView* view = head;
      head = view->Next;
      view->Next = nullptr;
      view->Generator = nullptr;
    }
  }
  TRefObject::Dispose();
}

TBoxGenerator::TBoxGenerator(float scale, uint32_t fillColor, uint32_t frameColor, float frameWidth, float radius)
    : TStageGenerator(scale),
      FillColor(fillColor),
      FrameColor(frameColor),
      FrameWidth(FiniteOrZero(frameWidth)),
      Radius(FiniteOrZero(radius)) {}

TStageView* TBoxGenerator::NewView(int32_t width, int32_t height) {
  TStageView* view = TStageGenerator::NewView(width, height);
  // A square box fills its rectangle, so HitTest can answer without making the picture.
  view->Solid = Radius == 0.0f;
  return view;
}

TImage* TBoxGenerator::Generate(int32_t w, int32_t h) {
  if ((FillColor >> 24) == 0 && (FrameColor >> 24) == 0) return nullptr;
  if (w < 1 || h < 1) return nullptr;
  const float s = Scale;
  if (Radius < kNoRadius && FrameWidth - std::trunc(FrameWidth) < kWholeFrame) {
    // A frame thicker than the box covers it; the bands must not overflow.
    const int32_t b = std::clamp(RoundInt(FrameWidth * s), 0, std::max(w, h));
    // An opaque fill needs no alpha channel, since a frame blended over it stays opaque; a
    // translucent fill is stored premultiplied.
    const bool premultiplied = (FillColor >> 24) < kOpaque;
    TDirectBitmap* bitmap = NewStageBitmap(w, h, premultiplied);
    bitmap->FillRect({0, 0, w, h}, premultiplied ? PremultiplyColor32(FillColor) : FillColor);
    FrameRect(bitmap, {0, 0, w, h}, b, b, FrameColor);
    return WrapBitmap(bitmap);
  }
  TRasterHelper* raster = GetSharedRasterHelper();
  raster->BeginPaintOn(New<TDirectBitmap>(w, h, A8R8G8B8));
  try {
    const float pen = FrameWidth * s;
    // The outline runs along the middle of the frame: a pen of 4 insets it by 2, and the stroke
    // covers 0 to 4.
    const float e = pen * 0.5f;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    TPath path;
    if (Radius > 0.0f) {
      // The limit is half the outline's height: height 20 and pen 4 allow 8. A pen thicker than
      // the height would make it negative, hence the 0.
      const float radius = std::max(0.0f, std::min(Radius * s, (fh - pen) * 0.5f));
      path.AddRoundRect(e, e, fw - 2 * e, fh - 2 * e, radius);
      raster->Color = FillColor;
      raster->DrawPath(path, false);
      if (FrameWidth > 0.0f) {
        raster->Color = FrameColor;
        raster->StrokePath(path, pen, true);
      }
    } else {
      path.AddRect(e, e, fw - 2 * e, fh - 2 * e);
      raster->Color = FillColor;
      raster->DrawPath(path, false);
      if (FrameWidth > 0.0f) {
        TPath ring;
        ring.AddFrame(e, e, fw - 2 * e, fh - 2 * e, e);
        raster->Color = FrameColor;
        raster->DrawPath(ring, false);
      }
    }
  } catch (...) {
    // The helper is shared, so a failed painting must be ended too, or the next user would find it
    // still open.
    cv::Free(raster->EndPaint());
    throw;
  }
  return WrapBitmap(raster->EndPaint());
}

TStageView::TStageView(TStageGenerator* generator, int32_t width, int32_t height)
    : Generator(generator), Width(width), Height(height), Rect{0, 0, width, height} {}

void TStageView::Dispose() {
  if (Generator) Generator->Unlink(this);
  Generator = nullptr;
  cv::Free(std::exchange(image_, nullptr));
  TRefObject::Dispose();
}

TImage* TStageView::GetImage() {
  if (!generated_ && Generator) {
    // Set before the call, so a null picture or an exception is not tried again. The view keeps
    // the picture it returns; one that lost its generator before the first request returns null.
    generated_ = true;
    image_ = Generator->Generate(Width, Height);
  }
  return image_;
}

bool TStageView::HitTest(int32_t x, int32_t y) {
  if (x < Rect.Left || x >= Rect.Right || y < Rect.Top || y >= Rect.Bottom) return false;
  if (Solid) return true;
  TImage* image = GetImage();
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return false;
  const int32_t px = x - Rect.Left, py = y - Rect.Top;
  if (px < 0 || py < 0 || px >= bitmap->Width || py >= bitmap->Height) return false;
  if (!bitmap->PixelFormat->HasAlpha || bitmap->GetBytesPerPixel() != 4) return true;
  uint32_t pixel = 0;
  bitmap->GetPixels32(std::span<uint32_t>(&pixel, 1), 0, px, py, 1);
  return (pixel >> 24) >= kHitAlpha;
}

void TStageView::Draw(TDrawSurface* surface, int32_t x, int32_t y, const TRect& clip) {
  if (TImage* image = GetImage()) surface->DrawImageAt(image, clip, x - Rect.Left, y - Rect.Top);
}

TDirectBitmap* NewStageBitmap(int32_t width, int32_t height, bool premultiplied) {
  // These are the two formats into which BlendRect can mix a translucent colour.
  return New<TDirectBitmap>(width, height, premultiplied ? A8r8g8b8 : R8G8B8);
}

void BlendRect(TDirectBitmap* bitmap, const TRect& rect, uint32_t color) {
  const uint32_t a = color >> 24;
  if (a == 0) return;
  if (a == kOpaque) {
    bitmap->FillRect(rect, color);
    return;
  }
  TRect r = rect;
  // The rows are indexed directly below, so the part outside the bitmap has to be cut off first.
  if (!IntersectRectVar(r, {0, 0, bitmap->Width, bitmap->Height})) return;
  const uint32_t pre = PremultiplyColor32(color);
  // For 0x80FF0000 over white, inverse is 127: red becomes 127 + 128 = 255, green 127 + 0 = 127.
  const uint32_t inverse = kChannelMax - a;
  const uint32_t cr = ChannelOf(pre, 16), cg = ChannelOf(pre, 8), cb = ChannelOf(pre, 0);
  if (bitmap->PixelFormat == R8G8B8) {
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      TFColorLine& row = bitmap->Rows24[static_cast<size_t>(y)];
      for (int32_t x = r.Left; x < r.Right; ++x) {
        TFColor& p = row[static_cast<size_t>(x)];
        p.B = BlendChannel(inverse, p.B, cb);
        p.G = BlendChannel(inverse, p.G, cg);
        p.R = BlendChannel(inverse, p.R, cr);
      }
    }
  } else if (bitmap->PixelFormat == A8r8g8b8) {
    const TFColorA taken{static_cast<uint8_t>(cb), static_cast<uint8_t>(cg), static_cast<uint8_t>(cr),
                         static_cast<uint8_t>(a)};
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      TFColorALine& row = bitmap->Rows32[static_cast<size_t>(y)];
      for (int32_t x = r.Left; x < r.Right; ++x) {
        TFColorA& p = row[static_cast<size_t>(x)];
        // A fully transparent pixel takes the premultiplied colour as it is, whatever its colour
        // bytes held.
        if (p.A == 0) {
          p = taken;
          continue;
        }
        p.A = BlendChannel(inverse, p.A, a);
        p.B = BlendChannel(inverse, p.B, cb);
        p.G = BlendChannel(inverse, p.G, cg);
        p.R = BlendChannel(inverse, p.R, cr);
      }
    }
  } else {
    AssertFailure(u"Unsupported format", kUnit, __LINE__);
  }
}

void FrameRect(TDirectBitmap* bitmap, const TRect& rect, int32_t bx, int32_t by, uint32_t color) {
  BlendRect(bitmap, {rect.Left, rect.Top, rect.Right, rect.Top + by}, color);
  // The sides start below the top band and stop above the bottom one, so a translucent colour is
  // not blended twice at the corners: a 10 by 10 box with bands of 2 has sides in rows 2 to 7.
  BlendRect(bitmap, {rect.Left, rect.Top + by, rect.Left + bx, rect.Bottom - by}, color);
  BlendRect(bitmap, {rect.Right - bx, rect.Top + by, rect.Right, rect.Bottom - by}, color);
  BlendRect(bitmap, {rect.Left, rect.Bottom - by, rect.Right, rect.Bottom}, color);
}

// The helper stays owned by sharedRaster, so callers do not free it, and they end one painting
// before beginning another.
TRasterHelper* GetSharedRasterHelper() {
  if (!sharedRaster.helper) sharedRaster.helper = New<TRasterHelper>();
  return sharedRaster.helper;
}

}  // namespace cv

/*
 * Scales a picture to fit a box and returns it as a new device-independent bitmap. CreateFittedDib
 * picks a mip level, sizes the result from that level's bitmap with FitSizeKeepAspect, then either
 * draws it into 24 bits or resizes it into 32 bits with alpha.
 */
#include "imaging/winImageUtils.h"

#include <algorithm>

#include "core/cxExceptions.h"
#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmapResize.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winImageUtils";
constexpr int32_t kCellSize = 8;
constexpr int32_t kDib24 = 24;
constexpr int32_t kDib32 = 32;
constexpr uint32_t kOpaqueAlpha = 0xFF000000;

uint32_t ColorValue(TFColor c) { return uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; }

}  // namespace

// The side with the smaller ratio fills the box and the other follows: 400 × 200 in 100 × 100 has
// ratios 0.25 and 0.5, giving 100 × 50. The min keeps rounding from passing the box. Width and
// height must not be 0.
TSize FitSizeKeepAspect(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
  double rh = double(boxHeight) / height;
  double rw = double(boxWidth) / width;
  if (rh > rw) return {boxWidth, std::min(RoundInt(height * rw), boxHeight)};
  return {std::min(RoundInt(width * rh), boxWidth), boxHeight};
}

TFastDIB* CreateFittedDib(TImage* image, int32_t width, int32_t height, TFColor background, bool keepSmall,
                          bool force24) {
  if (!image) return nullptr;
  if (width < 1 || height < 1) AssertFailure(u"", kUnit, __LINE__);
  int32_t level = ChooseMipLevel(image->Params.Size, width, height);
  bool hasAlpha = image->Params.PixelFormat && image->Params.PixelFormat->HasAlpha;
  TPixelFormat* format = hasAlpha ? A8R8G8B8 : R8G8B8;
  auto* source = static_cast<TSysBitmap*>(image->Store->GetBitmap(level, format, &TSysBitmap::ClassInfo));
  if (!source) return nullptr;
  TSize fit = FitSizeKeepAspect(source->Width, source->Height, width, height);
  // Being smaller than the fit on both sides means the picture would be enlarged: 50 × 40 in 200 ×
  // 200 would become 200 × 160, but stays 50 × 40.
  if (keepSmall && source->Width < fit.cx && source->Height < fit.cy) fit = {source->Width, source->Height};
  // A very long picture would round to no rows or columns at all.
  fit = {std::max(fit.cx, 1), std::max(fit.cy, 1)};
  // The reference owns the DIB until Detach, so an exception on the way releases it.
  auto dib = TRef<TFastDIB>::Adopt(New<TFastDIB>());
  if (!hasAlpha || force24) {
    dib->SetSize(fit.cx, fit.cy, kDib24);
    auto target = TRef<TDibBitmap>::Adopt(WrapFastDIB(dib.Get(), false));
    if (hasAlpha) target->FillRect({0, 0, fit.cx, fit.cy}, kOpaqueAlpha | ColorValue(background));
    auto drawer = TRef<TBilinearDrawer>::Adopt(New<TBilinearDrawer>(kCellSize, kCellSize));
    drawer->SetImage(source, false);
    // The two vectors are the steps in the target for one source pixel right and down, so 400
    // columns fitted into 100 give 0.25. Each axis has its own ratio because the fitted sizes were
    // rounded separately.
    drawer->SetTransform({0, 0, fit.cx, fit.cy}, {0, 0}, {float(double(fit.cx) / source->Width), 0},
                         {0, float(double(fit.cy) / source->Height)});
    drawer->Draw(target.Get());
  } else {
    dib->SetSize(fit.cx, fit.cy, kDib32);
    auto target = TRef<TDibBitmap>::Adopt(WrapFastDIB(dib.Get(), false));
    ResizeBitmapRect32(target.Get(), source, {0, 0, fit.cx, fit.cy}, {0, 0, source->Width, source->Height},
                       ColorValue(background));
  }
  return dib.Detach();
}

}  // namespace cv

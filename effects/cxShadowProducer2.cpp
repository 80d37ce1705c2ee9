/*
 * Makes a coloured shadow image from a 32-bit picture. Produce passes the blur size to the drop
 * shadow, renders a mask of one byte per pixel, and paints a new bitmap of the mask's size in one
 * colour whose alpha follows the mask.
 */
#include "effects/cxShadowProducer2.h"

#include "core/cxExceptions.h"

namespace cv::effects {

namespace {

constexpr const char16_t* kUnit = u"cxShadowProducer2";
constexpr uint8_t kOpaque = 255;

}  // namespace

TShadowProducer::TShadowProducer(TAbortProgress progress) {
  Progress = progress;
  DropShadow = New<TDropShadow>(progress);
}

TCurvesData* TShadowProducer::GetCurves() { return DropShadow->Curves; }

TImage* TShadowProducer::Produce(TImage* image) {
  TBitmap* level = image ? image->GetBitmap() : nullptr;
  auto* picture = level && level->IsInstanceOf(&TSysBitmap::ClassInfo) ? static_cast<TSysBitmap*>(level) : nullptr;
  // A nil image also ends here, since it leaves picture nil.
  if (!picture || !picture->PixelFormat || picture->PixelFormat->BitsPerPixel != 32) AssertFailure(u"", kUnit, __LINE__);
  DropShadow->SetBlur(BlurSize);
  DropShadow->Render(picture);
  TSysBitmap* mask = DropShadow->Result;
  if (!mask || mask->GetBytesPerPixel() != 1) AssertFailure(u"", kUnit, __LINE__);

  TSysBitmap* shadow = CreateSysBitmap(mask->Width, mask->Height, A8R8G8B8);
  if (!shadow) AssertFailure(u"", kUnit, __LINE__);
  const TFColorA colour{static_cast<uint8_t>(Color), static_cast<uint8_t>(Color >> 8),
                        static_cast<uint8_t>(Color >> 16), static_cast<uint8_t>(Color >> 24)};
  for (int32_t y = 0; y < mask->Height; ++y) {
    const uint8_t* in = mask->ScanLines[static_cast<size_t>(y)];
    TFColorA* out = shadow->Lines32(y);
    for (int32_t x = 0; x < mask->Width; ++x) {
      const uint8_t m = in[x];
      out[x] = colour;
      // Only alpha is scaled, rounding down; the other channels stay as they are. A mask of 128
      // with colour alpha 200 gives 25600 / 255 = 100.
      if (m != kOpaque) out[x].A = static_cast<uint8_t>(m * colour.A / kOpaque);
    }
    bool abort = false;
    if (Progress.Assigned()) Progress(this, abort);
    // Stops the painting only: the bitmap is still wrapped and returned with the rows done so far.
    if (abort) break;
  }
  return BitmapToImage(shadow, true, image->Params.FileName);
}

void TShadowProducer::Dispose() {
  ReleaseAndNil(DropShadow);
  TRefObject::Dispose();
}

}  // namespace cv::effects

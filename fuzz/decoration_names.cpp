// Shadow and preset-mask names from arbitrary bytes (one character per
// byte): the readers take any text, a name written from what was read reads
// back the same, and the pictures of small names render without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/SysObj.h"
#include "effects/PresetMaskGenerator.h"
#include "effects/ShadowGenerator2.h"
#include "show/cvOrvFileAccessor2.h"

namespace {

using namespace cv::effects;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Renders stay small so that the fuzzer keeps its pace; the bounds on large
// requests have tests of their own.
constexpr double kRenderArea = 16384;
constexpr float kRenderBlur = 24;
constexpr float kModerate = 1e6f;

bool Finite(float v) { return std::isfinite(v); }

void CheckShadowName(const std::u16string& name) {
  TShadowParams read{};
  TShadowParams::FromKey(read, name);
  TShadowParams again{};
  TShadowParams::FromKey(again, TShadowParams::ToKey(read));
  // Values that are not finite are written in a form the reader does not
  // take, and the first writing rounds to two decimals.
  // Beyond seven digits the text reader's own rounding may move a value by
  // an ulp, so only moderate values must come back exactly.
  bool moderate = true;
  for (float v : {again.Rect.Left, again.Rect.Top, again.Rect.Right, again.Rect.Bottom, again.Margin.X,
                  again.Margin.Y, again.Size})
    moderate = moderate && std::fabs(v) < kModerate;
  TShadowParams third{};
  TShadowParams::FromKey(third, TShadowParams::ToKey(again));
  if (moderate) Check(TShadowParams::ToKey(third) == TShadowParams::ToKey(again));
  Check(again.Name == read.Name && again.BackAlpha == read.BackAlpha && again.Contour == read.Contour &&
        again.FillMode == read.FillMode && again.MipLevel == read.MipLevel);

  read.Name = kShapeShadowName;
  const double w = static_cast<double>(read.Rect.Right) - read.Rect.Left + 2.0 * read.Margin.X;
  const double h = static_cast<double>(read.Rect.Bottom) - read.Rect.Top + 2.0 * read.Margin.Y;
  if (!(w * h <= kRenderArea) || !(std::fabs(read.Size) <= kRenderBlur) || !(w <= kRenderArea) ||
      !(h <= kRenderArea))
    return;
  auto generator = cv::TRef<TShadowGenerator>::Adopt(cv::New<TShadowGenerator>(TAbortProgress{}));
  cv::TRef<cv::TImage> shadow = cv::TRef<cv::TImage>::Adopt(generator->RenderShadow(read, cv::DefaultFileAccessor()));
  if (read.Rect.Left == 0 && read.Rect.Top == 0) {
    TShadowParams normal = read;
    if (NormaliseShadowParams(normal)) Check(Finite(normal.Rect.Right) && Finite(normal.Margin.X));
  }
}

void CheckMaskName(const std::u16string& name) {
  TPresetMaskParams read{};
  ParseMaskName(name, read);
  Check(read.Kind == kSoftRectangleMask || read.Kind == kEllipseMask);
  TPresetMaskParams back{};
  ParseMaskName(MakeMaskName(read), back);
  Check(back.Width == read.Width && back.Height == read.Height && back.Kind == read.Kind);
  if (std::fabs(read.Softness) < kModerate) Check(back.Softness == read.Softness);
  if (std::fabs(read.CornerRadius) < kModerate) Check(back.CornerRadius == read.CornerRadius);
  if (static_cast<double>(read.Width) * read.Height > kRenderArea) return;
  auto generator = cv::TRef<TMaskGenerator>::Adopt(cv::New<TMaskGenerator>());
  cv::TRef<cv::TImage> mask = cv::TRef<cv::TImage>::Adopt(generator->Generate(read));
  Check(mask && mask->GetBitmap()->Width >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
  CheckShadowName(kShadowPrefix + text);
  CheckMaskName(kPresetMaskPrefix + text);
  return 0;
}

/*
 * Makes a blurred shadow mask from a picture's alpha. Render copies the alpha into a bordered
 * canvas, shrinks it by the radius into SmallMask and enlarges that into Result, applying the
 * contour on the way up. The radius and the curve must be set before Render.
 */
#include "effects/DropShadow2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/Resample.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"

namespace cv::effects {

namespace {

constexpr const char16_t* kUnit = u"DropShadow2";
constexpr int32_t kAlphaByte = 3;

// The resampler continues on true, whereas the callback sets abort to stop, so the answer is
// inverted.
bool ResampleProgress(void* shadow, float) {
  auto* s = static_cast<TDropShadow*>(shadow);
  bool abort = false;
  if (s->Progress.Assigned()) s->Progress(s, abort);
  return !abort;
}

}  // namespace

TDropShadow::TDropShadow(TAbortProgress progress) {
  Progress = progress;
  Curves = new TCurvesData();
  SetBlur(kDefaultBlur);
}

void TDropShadow::SetBlur(double x) { Radius = x + 1.0; }

// The negated test also turns NaN into 1; a radius between 0 and 1 passes unchanged.
double TDropShadow::EffectiveRadius(double radius) {
  if (!(radius > 0.0)) return 1.0;
  return std::min(radius, kMaxRadius);
}

// The default blur of 2 has radius 3, and 7.5 rounds up to a border of 8.
int32_t TDropShadow::BorderOf(double radius) { return CeilInt(kBorderRadii * EffectiveRadius(radius)); }

bool TDropShadow::AskToStop() {
  bool abort = false;
  if (Progress.Assigned()) Progress(this, abort);
  return abort;
}

// Entry i lies between curve points p and q. For i = 100, p is 6 and q is 7, and the weights come
// to about 0.77 for Table[6] and 0.23 for Table[7].
void TDropShadow::BuildValueTable(uint8_t* table) const {
  constexpr float kSpan = static_cast<float>(kValueTableLast) / 255.0f;
  constexpr float kBack = 255.0f / static_cast<float>(kValueTableLast);
  for (int32_t i = 0; i <= kValueTableLast; ++i) {
    const int32_t p = i * 255 / kValueTableLast;
    const int32_t q = std::min(p + 1, 255);
    // At the last entry both weights vanish; the curve's own last value is
    // what full opacity maps to.
    if (q == p) {
      table[i] = Curves->Table[p];
      continue;
    }
    const float value = ((static_cast<float>(i) - static_cast<float>(p) * kSpan) * Curves->Table[q] +
                         (static_cast<float>(q) * kSpan - static_cast<float>(i)) * Curves->Table[p]) *
                        kBack;
    table[i] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(std::nearbyint(value)), 0, 255));
  }
}

void TDropShadow::Render(TSysBitmap* source) {
  if (!source || !source->PixelFormat) AssertFailure(u"", kUnit, __LINE__);
  const int32_t bytes = source->GetBytesPerPixel();
  if (bytes != 1 && bytes != 4) AssertFailure(u"", kUnit, __LINE__);
  // Stored back, so the field shows the radius really used.
  Radius = EffectiveRadius(Radius);
  const double r = Radius;
  const int32_t border = BorderOf(r);
  const int32_t cw = source->Width + 2 * border, ch = source->Height + 2 * border;

  TRef<TSysBitmap> canvas = TRef<TSysBitmap>::Adopt(CreateSysBitmap(cw, ch, A8));
  if (!canvas) AssertFailure(u"", kUnit, __LINE__);
  // Just the middle is filled below; the border must read as transparent.
  for (int32_t y = 0; y < ch; ++y) std::memset(canvas->ScanLines[static_cast<size_t>(y)], 0, static_cast<size_t>(cw));
  for (int32_t y = 0; y < source->Height; ++y) {
    const uint8_t* in = source->ScanLines[static_cast<size_t>(y)];
    uint8_t* out = canvas->ScanLines[static_cast<size_t>(y + border)] + border;
    if (bytes == 1) {
      std::memcpy(out, in, static_cast<size_t>(source->Width));
    } else {
      for (int32_t x = 0; x < source->Width; ++x) out[x] = in[size_t(x) * 4 + kAlphaByte];
    }
    if (AskToStop()) break;
  }

  ReleaseAndNil(SmallMask);
  // A canvas 116 wide at radius 3 gives 39 + 1 = 40 columns.
  SmallMask = CreateSysBitmap(RoundInt(cw / r) + 1, RoundInt(ch / r) + 1, A8);
  ReleaseAndNil(Result);
  Result = CreateSysBitmap(cw, ch, A8);
  if (!SmallMask || !Result) AssertFailure(u"", kUnit, __LINE__);

  const TProgressHook progress{ResampleProgress, this};
  ResampleMask8(SmallMask, canvas.Get(), BSplineFilter, kBSplineSupport, 1.0 / r, nullptr, 0, progress);
  canvas.Reset();

  std::vector<uint8_t> table;
  // The decision rests on Index, not on the table's contents: Index 0 is taken as linear and skips
  // the mapping.
  if (Curves->Index != 0) {
    table.resize(static_cast<size_t>(kValueTableLast) + 1);
    BuildValueTable(table.data());
  }
  ResampleMask8(Result, SmallMask, BSplineFilter, kBSplineSupport, r, table.empty() ? nullptr : table.data(),
                kValueTableLast, progress);
}

void TDropShadow::Dispose() {
  delete Curves;
  Curves = nullptr;
  ReleaseAndNil(Result);
  ReleaseAndNil(SmallMask);
  TRefObject::Dispose();
}

}  // namespace cv::effects

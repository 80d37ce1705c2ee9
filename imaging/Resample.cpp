/*
 * Scales a mask by turning the filter into integer weights once per axis and then applying them in
 * two passes. The horizontal pass turns the source rows into rows of a 16-bit buffer as wide as
 * the destination and as high as the source; the vertical pass sums rows of that buffer and sends
 * the result through a lookup table into the destination. Both passes share the tap format and the
 * rounding of Weighed, and both stop as soon as the progress callback returns false.
 */
#include "imaging/Resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"Resample";
constexpr int32_t kWeightBits = 16;
constexpr int64_t kWeightOne = int64_t(1) << kWeightBits;
constexpr int32_t kEightBitToSixteen = 257;

// The taps of one output sample: first source index and integer weights
// that sum to kWeightOne (none when no tap falls inside the source).
struct TTaps {
  int32_t First;
  std::vector<int32_t> Weights;
};

// When shrinking, the reach grows so that source pixels between output positions still count. At
// scale 0.5 and support 2 the width is 4, so output 3 has its centre at 6 and takes sources 2 to
// 10, with distances halved before the filter sees them.
std::vector<TTaps> MakeTaps(int32_t outLength, int32_t inLength, TResampleFilter filter, double support,
                            double scale) {
  const double stretch = scale < 1.0 ? scale : 1.0;
  const double width = support / stretch;
  std::vector<TTaps> taps(static_cast<size_t>(outLength));
  std::vector<double> raw;
  for (int32_t i = 0; i < outLength; ++i) {
    const double centre = i / scale;
    const int32_t first = std::max(0, CeilInt(centre - width));
    const int32_t last = std::min(inLength - 1, static_cast<int32_t>(std::floor(centre + width)));
    TTaps& t = taps[static_cast<size_t>(i)];
    t.First = first;
    raw.clear();
    double sum = 0.0;
    for (int32_t j = first; j <= last; ++j) {
      raw.push_back(filter((j - centre) * stretch));
      sum += raw.back();
    }
    // No usable tap leaves Weights empty, which both passes turn into a sum of 0. At scale 1 with
    // a source of 4 and support 2, output 6 would start at 4 and end at 3. The negated test also
    // catches a NaN sum.
    if (!(sum > 0.0)) continue;
    t.Weights.resize(raw.size());
    int64_t given = 0;
    size_t largest = 0;
    for (size_t k = 0; k < raw.size(); ++k) {
      // Dividing by the sum makes up for taps cut off at the border. Inside the image at scale 1
      // the B-spline gives 1/6, 2/3, 1/6, rounded to 10923, 43691, 10923; that is 65537, so the
      // middle weight drops to 43690.
      t.Weights[k] = static_cast<int32_t>(std::nearbyint(raw[k] / sum * static_cast<double>(kWeightOne)));
      given += t.Weights[k];
      if (t.Weights[k] > t.Weights[largest]) largest = k;
    }
    // Rounding leftovers go to the largest weight, so that a flat area
    // stays exactly as it was.
    t.Weights[largest] += static_cast<int32_t>(kWeightOne - given);
  }
  return taps;
}

// Rounds to nearest and clamps, since a filter with negative lobes can overshoot. The clamp also
// keeps the result a valid index into finalValue.
int32_t Weighed(int64_t sum) {
  return static_cast<int32_t>(std::clamp<int64_t>((sum + kWeightOne / 2) >> kWeightBits, 0, kResampleFullScale));
}

bool GoOn(const TProgressHook& progress, float fraction) {
  return !progress.Callback || progress.Callback(progress.UserData, fraction);
}

// The caller passes its own line so that the assertion points at the check in ResampleMask8.
void CheckMask(TSysBitmap* bitmap, int line) {
  if (!bitmap || !bitmap->PixelFormat || bitmap->GetBytesPerPixel() != 1) AssertFailure(u"", kUnit, line);
}

}  // namespace

double BSplineFilter(double x) {
  x = std::fabs(x);
  if (x < 1.0) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
  if (x < 2.0) {
    const double t = 2.0 - x;
    return t * t * t / 6.0;
  }
  return 0.0;
}

bool ResampleMask8(TSysBitmap* dest, TSysBitmap* source, TResampleFilter filter, double support, double scale,
                   const uint8_t* table, int32_t lastIndex, TProgressHook progress) {
  CheckMask(dest, __LINE__);
  CheckMask(source, __LINE__);
  // The comparisons are negated so that NaN fails them too.
  if (!filter || !(scale > 0.0) || !std::isfinite(scale) || !(support > 0.0) || !std::isfinite(support))
    AssertFailure(u"", kUnit, __LINE__);
  if (table && lastIndex < 0) AssertFailure(u"", kUnit, __LINE__);
  const int32_t sw = source->Width, sh = source->Height, dw = dest->Width, dh = dest->Height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return true;

  // Precomputed for all 65536 intermediate values, so the pixel loop needs no floating point. A
  // caller's table must hold lastIndex + 1 entries, because full scale reads table[lastIndex].
  std::vector<uint8_t> finalValue(static_cast<size_t>(kResampleFullScale) + 1);
  for (int32_t v = 0; v <= kResampleFullScale; ++v) {
    finalValue[static_cast<size_t>(v)] =
        table ? table[RoundInt(static_cast<double>(v) * lastIndex / kResampleFullScale)]
              : static_cast<uint8_t>(RoundInt(static_cast<double>(v) * 255.0 / kResampleFullScale));
  }

  const std::vector<TTaps> across = MakeTaps(dw, sw, filter, support, scale);
  const std::vector<TTaps> down = MakeTaps(dh, sh, filter, support, scale);
  const float step = 1.0f / static_cast<float>(sh + dh);
  float fraction = 0.0f;

  std::vector<uint16_t> middle(static_cast<size_t>(dw) * static_cast<size_t>(sh));
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* in = source->ScanLines[static_cast<size_t>(y)];
    uint16_t* out = &middle[static_cast<size_t>(y) * static_cast<size_t>(dw)];
    for (int32_t x = 0; x < dw; ++x) {
      const TTaps& t = across[static_cast<size_t>(x)];
      int64_t sum = 0;
      // The factor 257 spreads 0..255 over the full 16 bits: 255 * 257 = 65535.
      for (size_t k = 0; k < t.Weights.size(); ++k)
        sum += int64_t(t.Weights[k]) * (in[t.First + static_cast<int32_t>(k)] * kEightBitToSixteen);
      out[x] = static_cast<uint16_t>(Weighed(sum));
    }
    fraction += step;
    // Stopping here leaves the destination untouched, as this pass writes to middle alone.
    if (!GoOn(progress, fraction)) return false;
  }

  std::vector<int64_t> sums(static_cast<size_t>(dw));
  for (int32_t y = 0; y < dh; ++y) {
    const TTaps& t = down[static_cast<size_t>(y)];
    uint8_t* out = dest->ScanLines[static_cast<size_t>(y)];
    // The column sums are built a whole buffer row at a time, so they must start from zero for
    // each output row.
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t k = 0; k < t.Weights.size(); ++k) {
      const int64_t w = t.Weights[k];
      const uint16_t* row = &middle[static_cast<size_t>(t.First + static_cast<int32_t>(k)) * static_cast<size_t>(dw)];
      for (int32_t x = 0; x < dw; ++x) sums[static_cast<size_t>(x)] += w * row[x];
    }
    for (int32_t x = 0; x < dw; ++x) out[x] = finalValue[static_cast<size_t>(Weighed(sums[static_cast<size_t>(x)]))];
    fraction += step;
    if (!GoOn(progress, fraction)) return false;
  }
  return true;
}

}  // namespace cv

/*
 * Scales in two stages: BuildAxis turns each axis into a table of sample positions, and
 * ResizeBitmapRect32 then blends four source pixels per destination pixel, first along two source
 * rows and then between them. The tables are cut to the destination and their indexes are clamped
 * to the source, which is what lets the pixel loop address scan lines without checks. Blending is
 * done in integers, with weights in 1/65536.
 */
#include "imaging/SysBitmapResize.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {

using SysBitmapResize::TMap;

namespace {

constexpr const char16_t* kUnit = u"SysBitmapResize";
constexpr double kWeightScale = 65536.0;
constexpr int64_t kWeightOne = 65536;
constexpr int32_t kChannels = 4;

// The sample positions of one axis: entry k is destination step k of the
// rectangle, for the steps from first to last.
struct TAxis {
  int64_t first, last;
  std::vector<TMap> map;
};

TAxis BuildAxis(int32_t destStart, int32_t destEnd, int32_t destSize, int32_t sourceStart, int32_t sourceEnd,
                int32_t sourceSize) {
  TAxis axis{0, -1, {}};
  int64_t steps = int64_t(destEnd) - destStart - 1;
  int32_t maxIndex = std::min(sourceEnd, sourceSize) - 1;
  if (maxIndex < 0) return axis;
  // The end pixels of both rectangles coincide, hence the counts less one: 3 source pixels on 5
  // destination pixels give step 0.25 and span 2, so k = 4 samples offset 2, the last one. A
  // single destination pixel has step 0 and takes the first sample.
  double step = steps >= 1 ? 1.0 / double(steps) : 0.0;
  double span = double(int64_t(sourceEnd) - sourceStart - 1);
  axis.first = std::max<int64_t>(-int64_t(destStart), 0);
  axis.last = std::min<int64_t>(steps, int64_t(destSize) - destStart - 1);
  for (int64_t k = axis.first; k <= axis.last; ++k) {
    double t = double(k) * step * span;
    int32_t index0 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(sourceStart) + TruncInt(t), 0, maxIndex));
    // At the last source pixel both indexes are equal, so the weight has no effect and nothing
    // past the edge is read.
    axis.map.push_back({index0, std::min(index0 + 1, maxIndex), RoundInt(Frac(t) * kWeightScale - 0.5)});
  }
  return axis;
}

inline int32_t LerpChannel(int32_t a, int32_t b, int32_t weight) {
  // Division truncates toward zero, where a shift would round down: at weight 32768, going from 10
  // to 13 gives 11 and from 13 to 10 gives 12.
  return a + static_cast<int32_t>(int64_t(b - a) * weight / kWeightOne);
}

void LerpPixel32(int32_t out[kChannels], const uint8_t* row, const TMap& m) {
  const uint8_t* p0 = row + size_t(m.Index0) * kChannels;
  const uint8_t* p1 = row + size_t(m.Index1) * kChannels;
  for (int c = 0; c < kChannels; ++c) out[c] = LerpChannel(p0[c], p1[c], m.Weight);
}

void CheckFormat(TSysBitmap* bitmap, int line) {
  if (!bitmap || bitmap->PixelFormat != A8R8G8B8) AssertFailure(u"", kUnit, line);
}

}  // namespace

void ResizeBitmapRect32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                        uint32_t transparentColor) {
  CheckFormat(dest, __LINE__);
  CheckFormat(source, __LINE__);
  TAxis columns = BuildAxis(destRect.Left, destRect.Right, dest->Width, sourceRect.Left, sourceRect.Right,
                            source->Width);
  TAxis rows = BuildAxis(destRect.Top, destRect.Bottom, dest->Height, sourceRect.Top, sourceRect.Bottom,
                         source->Height);
  // A table is empty when the rectangle misses the destination or the source has no pixel to
  // sample.
  if (columns.map.empty() || rows.map.empty()) return;
  for (int64_t r = rows.first; r <= rows.last; ++r) {
    const TMap& row = rows.map[static_cast<size_t>(r - rows.first)];
    const uint8_t* row0 = source->ScanLines[static_cast<size_t>(row.Index0)];
    const uint8_t* row1 = source->ScanLines[static_cast<size_t>(row.Index1)];
    uint8_t* out = dest->ScanLines[static_cast<size_t>(destRect.Top + r)];
    for (int64_t k = columns.first; k <= columns.last; ++k) {
      int32_t top[kChannels], bottom[kChannels];
      const TMap& column = columns.map[static_cast<size_t>(k - columns.first)];
      LerpPixel32(top, row0, column);
      LerpPixel32(bottom, row1, column);
      uint8_t pixel[kChannels];
      for (int c = 0; c < kChannels; ++c) pixel[c] = static_cast<uint8_t>(LerpChannel(top[c], bottom[c], row.Weight));
      uint8_t* target = out + size_t(destRect.Left + k) * kChannels;
      if (pixel[kChannels - 1] == 0)
        std::memcpy(target, &transparentColor, kChannels);
      else
        std::memcpy(target, pixel, kChannels);
    }
  }
}

}  // namespace cv

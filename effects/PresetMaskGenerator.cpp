/*
 * Draws greyscale masks row by row and converts between a mask's parameters and the name that
 * carries them. ParseMaskName reads five fields from a name and MakeMaskName writes them in the
 * same order, so the two have to change together. Generate clamps the sides, takes the greys of
 * the ramp from MaskShade, asks Progress after each row and passes the bitmap to BitmapToImage
 * under the name made from the parameters.
 */
#include "effects/PresetMaskGenerator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

#include "core/cvByteString.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysRounding.h"

namespace cv::effects {

namespace {

constexpr const char16_t* kUnit = u"PresetMaskGenerator";
constexpr int32_t kFieldCount = 5;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kBlack = 0;
constexpr double kPercent = 100.0;

// Text with a character outside ASCII counts as 0, because the parser takes bytes and a narrowed
// UTF-16 unit would turn into some other character.
double PercentField(std::u16string_view field) {
  std::string bytes;
  for (char16_t c : field) {
    if (c >= 0x80) return 0.0;
    bytes += static_cast<char>(c);
  }
  return TByteString(bytes).ToFloatDef(0.0);
}

// Converting a double beyond float's range is undefined in C++, so such values become infinities
// first. NaN fails both comparisons and stays NaN.
float ToSingle(double value) {
  if (value > FLT_MAX) return INFINITY;
  if (value < -FLT_MAX) return -INFINITY;
  return static_cast<float>(value);
}

}  // namespace

// The prefix is skipped by length and not compared, so the caller has to know that the name is a
// mask's. A name shorter than the prefix gives 512 by 512, a soft rectangle, both percentages 0.
void ParseMaskName(const std::u16string& name, TPresetMaskParams& params) {
  // The added colon closes the last field. The views point into this string, so it has to outlive
  // them.
  const std::u16string work = name + u":";
  std::u16string_view fields[kFieldCount];
  bool present[kFieldCount] = {};
  size_t pos = kPresetMaskFieldStart - 1;
  for (int32_t k = 0; k < kFieldCount && pos < work.size(); ++k) {
    while (pos < work.size() && work[pos] == u' ') ++pos;
    const size_t end = work.find(u':', pos);
    if (end == std::u16string::npos) break;
    fields[k] = std::u16string_view(work).substr(pos, end - pos);
    present[k] = true;
    pos = end + 1;
  }
  auto side = [&](int32_t k) { return present[k] ? UStrToIntDef(fields[k], kDefaultMaskSide) : kDefaultMaskSide; };
  params.Width = side(0);
  params.Height = side(1);
  const int32_t kind = present[2] ? UStrToIntDef(fields[2], kSoftRectangleMask) : kSoftRectangleMask;
  params.Kind = kind == kEllipseMask ? kEllipseMask : kSoftRectangleMask;
  params.Softness = present[3] ? ToSingle(PercentField(fields[3])) : 0.0f;
  params.CornerRadius = present[4] ? ToSingle(PercentField(fields[4])) : 0.0f;
}

std::u16string MakeMaskName(const TPresetMaskParams& params) {
  return std::u16string(kPresetMaskPrefix) + IntToDecStr(params.Width) + u":" + IntToDecStr(params.Height) + u":" +
         IntToDecStr(params.Kind) + u":" + FloatToStrTrimmed(params.Softness, kMaskPercentDecimals) + u":" +
         FloatToStrTrimmed(params.CornerRadius, kMaskPercentDecimals);
}

double EaseInOutQuad(double t) {
  if (t < 0.5) return 2.0 * t * t;
  return 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
}

// White deeper than w inside the edge, black beyond r, an eased ramp between. With r 10 and w 4, a
// distance of 7 gives t = 0.25, eased to 0.125, and 255 - 32 = 223.
uint8_t MaskShade(double d, double r, double w) {
  if (d < r - w) return kWhite;
  if (d > r) return kBlack;
  double t = (d - r + w) / w;
  // No ramp (w of 0, or infinite): the edge itself is inside.
  if (!(t >= 0.0)) t = 0.0;
  const int32_t v = std::clamp(RoundInt(EaseInOutQuad(std::min(t, 1.0)) * kWhite), 0, int32_t(kWhite));
  return static_cast<uint8_t>(kWhite - v);
}

bool TMaskGenerator::AskToStop() {
  bool abort = false;
  if (Progress.Assigned()) Progress(this, abort);
  return abort;
}

TImage* TMaskGenerator::Generate(const TPresetMaskParams& params) {
  if (params.Kind != kSoftRectangleMask && params.Kind != kEllipseMask) AssertFailure(u"", kUnit, __LINE__);
  const int32_t width = std::clamp(params.Width, 1, kMaxMaskSide);
  const int32_t height = std::clamp(params.Height, 1, kMaxMaskSide);
  TSysBitmap* bitmap = CreateSysBitmap(width, height, R8G8B8);
  if (!bitmap || !BitmapToImage) AssertFailure(u"", kUnit, __LINE__);
  const double cx = (width - 1) * 0.5, cy = (height - 1) * 0.5;
  const int32_t reach = std::min(width / 2, height / 2);

  auto put = [&](int32_t x, int32_t y, uint8_t g) { bitmap->Lines24(y)[x] = {g, g, g}; };
  // Rows first .. last - 1, asking after each; false when asked to stop.
  auto run = [&](int32_t first, int32_t last, auto&& fillRow) {
    for (int32_t y = first; y < last; ++y) {
      fillRow(y);
      if (AskToStop()) return;
    }
  };

  if (params.Kind == kEllipseMask) {
    const double w = reach * static_cast<double>(params.Softness) / kPercent;
    // Stretching y by the aspect turns the ellipse into a circle of radius cx: at 200 by 100 the
    // first row has dy = -99 against a radius of 99.5.
    const double aspect = static_cast<double>(width) / height;
    run(0, height, [&](int32_t y) {
      const double dy = (y - cy) * aspect;
      for (int32_t x = 0; x < width; ++x) put(x, y, MaskShade(std::sqrt(dy * dy + (x - cx) * (x - cx)), cx, w));
    });
  } else {
    double radius = params.CornerRadius;
    radius = radius > 0.0 ? std::min(radius, static_cast<double>(kMaxCornerRadius)) : 0.0;
    // At most half the smaller side, so the corner blocks never overlap. For 200 by 100, radius 20
    // and softness 50, b is 10 and w is 6. When b is 0 the first two runs are empty and the last
    // paints everything white.
    const int32_t b = TruncInt(reach * radius / kPercent);
    const double w = b * static_cast<double>(params.Softness) / kPercent + 1.0;
    auto corner = [&](int32_t x, int32_t y, int32_t ox, int32_t oy) {
      const double dx = x - ox, dy = y - oy;
      return MaskShade(std::sqrt(dx * dx + dy * dy), b, w);
    };
    // Corner and straight edge meet without a seam: in the top rows, at column b, both measure y
    // pixels inside the edge, as b - y against b and cy - y against cy.
    auto edgeRow = [&](int32_t y, int32_t centreY) {
      for (int32_t x = 0; x < b; ++x) put(x, y, corner(x, y, b, centreY));
      const uint8_t edge = MaskShade(std::fabs(y - cy), cy, w);
      for (int32_t x = b; x < width - b; ++x) put(x, y, edge);
      for (int32_t x = width - b; x < width; ++x) put(x, y, corner(x, y, width - b - 1, centreY));
    };
    run(0, b, [&](int32_t y) { edgeRow(y, b); });
    run(height - b, height, [&](int32_t y) { edgeRow(y, height - b - 1); });
    run(b, height - b, [&](int32_t y) {
      for (int32_t x = 0; x < b; ++x) put(x, y, MaskShade(std::fabs(x - cx), cx, w));
      for (int32_t x = b; x < width - b; ++x) put(x, y, kWhite);
      for (int32_t x = width - b; x < width; ++x) put(x, y, MaskShade(std::fabs(x - cx), cx, w));
    });
  }
  return BitmapToImage(bitmap, true, MakeMaskName(params));
}

}  // namespace cv::effects

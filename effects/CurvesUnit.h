// Contour curves of drop shadows: a curve read from its stored form becomes
// a 256-entry table that maps a blurred alpha to a new alpha, drawn through
// Catmull-Rom segments between the curve's points.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cvStream.h"

namespace cv::effects {

using TMatrix4 = std::array<std::array<double, 4>, 4>;

// The product a x b.
TMatrix4 MultiplyMatrix4(const TMatrix4& a, const TMatrix4& b);

struct TCurvePoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TCurvePoint&) const = default;
};

// Stored form: name length (32-bit little-endian, signed), the name's 8-bit
// characters, point count (16-bit big-endian), then each point as x and y
// (16-bit big-endian each), in order of x.
class TCurvesData {
 public:
  static constexpr int32_t kMaxNameLength = 999999;
  static constexpr int32_t kMinPointCount = 2;
  static constexpr int32_t kMaxPointCount = 255;
  static constexpr int32_t kMaxValue = 255;
  static constexpr int32_t kTableSize = 256;
  static constexpr int32_t kNoIndex = -1;

  std::string Name;
  // The preset the curve was loaded from; kNoIndex for none.
  int32_t Index = 0;
  // The output of every input value 0..255.
  std::array<uint8_t, kTableSize> Table{};
  TCurvePoint FirstPoint;
  TCurvePoint LastPoint;
  std::vector<TCurvePoint> MiddlePoints;

  // Linear, Index 0.
  TCurvesData();

  // Linear: (0, 0) to (255, 255) without middle points, Table[i] = i.
  void Reset();
  // False, with an empty name, for a length outside 0..kMaxNameLength; the
  // stream then stands just after the length.
  bool ReadCurveName(TStream* stream);
  // False, with the curve reset, for a count outside 2..255 or an invalid
  // first or last point. Raises EStreamReadError when the stream ends first.
  bool ReadCurve(TStream* stream);
  void BuildTable();

 private:
  // The segment from p1 to p2 with its neighbours p0 and p3.
  void DrawSegment(const TCurvePoint& p0, const TCurvePoint& p1, const TCurvePoint& p2, const TCurvePoint& p3);
};

}  // namespace cv::effects

// The page roll's sheet: strips across the roll direction, each vertex
// shaded by how far the sheet has curled there, and the mapping of every
// flat point onto a cylinder at the fold line (with depth when the roll has
// volume), for rolls along a side or a diagonal.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "effects/cvTriangler2.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// Receives a strip's triangle; backFacing for the part of the sheet that
// has turned over.
using TRollTriangleSink = void (*)(void* data, const TEffVertex tri[3], bool backFacing);
// Called for one cell of a separator's grid.
using TRollCellVisitor = void (*)(void* data, int32_t column, int32_t row);

class TRoller3 : public TRefObject {
 public:
  // Types 1 .. 4 roll along a side: right, left, up, down; 5 .. 8 along a
  // diagonal: down-right, up-right, down-left, up-left.
  static constexpr int32_t kTypeCount = 8;
  static constexpr float kMinRadius = 2.0f;
  static constexpr int32_t kCoarseStrip = 50;
  static constexpr float kMaxShade = 255.0f;
  static constexpr float kMinShade = 50.0f;

  // The bounds (x0, y0) .. (x1, y1); a type outside 1 .. 8 fails an
  // assertion.
  TRoller3(float x0, float y0, float x1, float y1, int32_t type, bool useVolume, float volume);

  float DX, DY;
  // The fold line's coordinate along the roll axis.
  float Position;
  float StartX, StartY, Width, Height, EndX, EndY;
  // Diagonal rolls: the fold in the strips' coordinate, the coordinate's
  // end, and the start corner's coordinate as the mapping measures it.
  float Fold, DiagonalEnd, DiagonalStart;
  // The direction component along the roll axis of a straight roll.
  float AxisSign;
  float Radius;
  bool UseVolume;
  float Volume;
  float MaxAngle;
  float MaxShade, MinShade;
  int32_t StripStep;
  TRollTriangleSink Sink;
  void* SinkData;
  T3DPoint (TRoller3::*Mapping)(const TEffVertex& point) const;
  int32_t Type;

  bool Diagonal() const { return Type > 4; }
  // Stores the fold line and emits the strips.
  void SetPosition(float position);
  // The fold positions at which the sheet is all wound up and all flat.
  void GetRange(float& start, float& end) const;
  // Cells farther along the roll come later.
  void ForEachCell(TRollCellVisitor visitor, void* data, int32_t columns, int32_t rows) const;
  T3DPoint Map(const TEffVertex& point) const { return (this->*Mapping)(point); }

  T3DPoint MapStraight(const TEffVertex& point) const;
  T3DPoint MapStraightVolume(const TEffVertex& point) const;
  T3DPoint MapDiagonal(const TEffVertex& point) const;
  T3DPoint MapDiagonalVolume(const TEffVertex& point) const;

 private:
  // d: the point's distance beyond the fold line along the roll; start:
  // the start side's. Gives the wound distance and the depth.
  void Wind(double d, double start, bool volume, double& wound, double& z) const;
  double CurlLimit() const;
  T3DPoint MapOnSide(const TEffVertex& point, bool volume) const;
  T3DPoint MapOnDiagonal(const TEffVertex& point, bool volume) const;
  void BuildStraight();
  void BuildDiagonal();
  void EmitQuad(const TEffVertex& p, const TEffVertex& q, const TEffVertex& r, const TEffVertex& s, bool back);
};

// The angle on the cylinder beyond which the sheet faces away from a
// viewer at distance b in front of it and m to the side.
double SilhouetteAngle(double r, double b, double m);

}  // namespace cv

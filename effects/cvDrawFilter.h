// The transition filters that reveal a captured slide through a mask or
// move it as a whole: the soft-edged shapes (circle, strips, diagonal
// bands, rhomb, square), the cross-fade, the mosaic of random cells, and
// the slide and push moves. Each draws its geometry for the current time
// into a tile controller; the factory makes them through the makers this
// unit registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/cvTriController.h"
#include "render3d/cvDrawFilter.h"

namespace cv {

// The soft edge's ease, sampled at 15 points from 0 to 255.
constexpr int32_t kEdgeSteps = 15;
extern const std::array<float, kEdgeSteps> EdgeX;
extern const std::array<float, kEdgeSteps> EdgeAlpha;
// x^2 / 128 below the middle, mirrored above it: 0 -> 0, 255 -> 255.
float EaseByte(float x);

class TCommonFilter : public TDrawFilter {
 public:
  TCommonFilter(float originX, float originY);

  // The shape's centre as fractions of the rectangle.
  float OriginX, OriginY;
  // In pixels, from Setup.
  TFloatPoint Origin;
  // The size at which the shape covers the rectangle, soft edge included.
  float Reach;
  // The multi tile while Draw runs.
  TEffTile* Tile;

  void Setup(const TRect& rect, float duration, float edgeWidth) override;
  void Draw(TEffController* controller) override;

  virtual void GetReach() = 0;
  // The ring of the shape between sizes inner and outer, with their
  // alphas; band -1 is the core.
  virtual void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) = 0;

  // The core and the soft edge of a shape whose outer size is b and whose
  // edge begins at a.
  void DrawBands(float a, float b);

 protected:
  // Maps the triangle from Rect into DrawRect and adds it to the tile.
  void EmitMapped(TEffVertex p, TEffVertex q, TEffVertex r);
  // The triangles (P, Q, S) and (Q, R, S).
  void EmitQuad(TEffVertex p, TEffVertex q, TEffVertex r, TEffVertex s);
  // Alphas at the top-left, top-right, bottom-right and bottom-left.
  void EmitBox(float x1, float y1, float x2, float y2, float topLeft, float topRight, float bottomRight,
               float bottomLeft);
};

class TCircleFilter : public TCommonFilter {
 public:
  static constexpr int32_t kSegments = 128;
  static constexpr int32_t kOutsideSegments = 256;

  TCircleFilter(float originX, float originY, bool reverse);

  float NearDistance;
  float FarDistance;
  int32_t SegmentCount;

  void GetReach() override;
  void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) override;
};

class THLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  void GetReach() override;
  void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) override;
};

class TVLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  void GetReach() override;
  void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) override;
};

class TDiagLines : public TCommonFilter {
 public:
  TDiagLines(int32_t kind, int32_t variant);

  // 0 one line from a corner, 1 two lines from the diagonal, 2 one line
  // from the opposite corner.
  uint8_t Mode;
  bool Swap;
  float TopShift, BottomShift;

  void GetReach() override;
  void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) override;
};

class TRhombFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  float Offset;
  void GetReach() override;
  void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) override;
};

class TSquareFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  // Height / width after GetReach.
  double InvAspect;
  float Offset;
  void GetReach() override;
  void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) override;
};

class TAlphaFilter : public TDrawFilter {
 public:
  void Draw(TEffController* controller) override;
};

class TRandomFilter : public TDrawFilter {
 public:
  // Columns and rows come from the show: kept inside 1 .. kMaxCells.
  static constexpr int32_t kMaxCells = 256;

  TRandomFilter(int32_t columns, int32_t rows, int32_t seed);

  int32_t Columns, Rows;
  // [column][row].
  std::vector<std::vector<int32_t>> Thresholds;
  int32_t Seed;
  float Appearance;

  // Below 0 is taken as 0 (all cells together).
  void SetAppearance(float value);
  void Setup(const TRect& rect, float duration, float edgeWidth) override;
  void Draw(TEffController* controller) override;
};

// Directions: 1 enters from the left moving right, 2 from the right, 3
// from the top moving down, 4 from the bottom.
class TSlideFilter : public TDrawFilter {
 public:
  explicit TSlideFilter(int32_t direction);
  int32_t Direction;
  void Draw(TEffController* controller) override;
};

class TPushFilter : public TDrawFilter {
 public:
  explicit TPushFilter(int32_t direction);
  int32_t Direction;
  void Draw(TEffController* controller) override;
  TDrawFilterKind Kind() const override { return TDrawFilterKind::Push; }
  void TurnRound() override { Invert(); }
  // Time mirrored, direction 1 <-> 2 and 3 <-> 4.
  void Invert();
};

// Both moves draw the picture of every tile inside the clip rectangle
// shifted by the progress.
void DrawMovedTiles(TEffController* controller, int32_t direction, double progress);

}  // namespace cv

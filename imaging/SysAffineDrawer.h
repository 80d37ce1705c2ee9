// The geometry of drawing a picture under a 2-D affine transform: the
// covered area cut into bands and cells, each with its 16.16 source position
// and a sampling state, handed to the fill procedures of a subclass.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// Cell states.
constexpr int32_t kCellEmpty = 0;
constexpr int32_t kCellEdge = 1;
constexpr int32_t kCellInner = 2;
constexpr int32_t kCellOpaque = 3;

// Edge codes of EdgeRange.
constexpr int32_t kEdgeOutside = 0;
constexpr int32_t kEdgeDown = 1;
constexpr int32_t kEdgeUp = 2;
constexpr int32_t kEdgeHorizontal = 3;

struct TSourcePosF {
  float U, V;
};
// 16.16 fixed point; the halves wrap on their own.
struct TFixedPos {
  int32_t U, V;
};

// One cell: destination pixels (right and bottom exclusive) and the source
// position of its top-left pixel, where an integer is a pixel centre.
struct TMarker {
  TRect Rect;
  TSourcePosF SourcePos;
  TFixedPos FixedPos;
  int32_t State;
};

// One band. First counts cells from destination x = 0; Markers only grows.
struct TMarkerLine {
  int32_t First;
  int32_t Count;
  std::vector<TMarker> Markers;
};

// First counts bands from destination y = 0; Lines only grows.
struct TMarkers {
  int32_t First;
  int32_t Count;
  std::vector<TMarkerLine> Lines;
};

// An x-range; empty when Low > High.
struct TEdgeRange {
  float Low, High;
};

// The part of the edge a → b inside the band top .. bottom; the code tells
// whether it counts and which way it runs on the destination.
int32_t EdgeRange(TFloatPoint a, TFloatPoint b, float top, float bottom, TEdgeRange& range);

class TAffineDrawer : public TRefObject {
 public:
  using TFillProc = void (TAffineDrawer::*)(const TMarker& cell, TSysBitmap* dest);

  TAffineDrawer(int32_t cellWidth, int32_t bandHeight);

  int32_t SourceWidth;
  int32_t SourceHeight;
  // 0 .. 255: how much the drawn pixels replace the destination.
  int32_t Opacity;
  // A source position (u, v) in pixel-edge units lands at Origin + AxisX·u
  // + AxisY·v in destination pixel-edge units.
  TBasis2F Basis;
  int32_t CellWidth;
  int32_t BandHeight;
  double InvCellWidth;
  // In source pixel indices, set by Prepare.
  TRect SourceRect;
  TRect InnerRect;
  TRect OpaqueRect;
  TRect Bounds;
  TMarkers Markers;
  bool Ready;
  TFixedPos StepX;
  TFixedPos StepY;
  TFillProc EdgeFill;
  TFillProc InnerFill;
  TFillProc OpaqueFill;

  // Sets the source rectangles and the fill procedures for the current
  // source and opacity; false when nothing can be drawn.
  virtual bool Prepare() = 0;
  virtual void Draw(TSysBitmap* dest);
  // Builds the band list; Ready tells afterwards whether Draw will draw.
  void SetTransform(const TRect& clip, TFloatPoint origin, TFlatVector axisX, TFlatVector axisY);

  // The centre of source pixel (x, y) on the destination.
  TFloatPoint TransformPoint(float x, float y) const;
  // The centres of the corner pixels' TransformPoint, clockwise from the
  // top-left.
  void TransformRectCorners(const TRect& r, TFloatPoint corners[4]) const;

 private:
  void InitMarkerLine(TMarkerLine& line, int32_t first, int32_t end, int32_t band);
  void MarkInnerCells(const TRect& rect, int32_t state);
};

class TImageDrawer : public TAffineDrawer {
 public:
  using TAffineDrawer::TAffineDrawer;

  TBitmap* Image;
  bool OwnsImage;

  // R8G8B8 or A8R8G8B8 only. Clears the band list until the next
  // SetTransform.
  virtual void SetImage(TBitmap* image, bool owns);

 protected:
  void Dispose() override;
};

}  // namespace cv

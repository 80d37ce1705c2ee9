// The toolkit's own antialiasing scanline rasterizer: outlines of edges in
// 1/16-pixel fixed point, their conversion into rows of per-pixel coverage,
// and the helper that fills and strokes vector paths into 32-bit bitmaps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvRasterizerTypes.h"

namespace cv {

// One coordinate of a quadratic Bezier curve at t.
float QuadBezierValue(float a, float b, float c, float t);
// One coordinate of a cubic Bezier curve at t.
double CubicBezierValueD(double a, double b, double c, double d, double t);
double CubicBezierValue(float a, float b, float c, float d, double t);

// Sub-pixel steps per pixel, on both axes.
constexpr int32_t kRasterSubSteps = 16;
// The coverage of a pixel that the shape covers wholly.
constexpr int32_t kFullCoverage = kRasterSubSteps * kRasterSubSteps;
// The largest coordinate magnitude the helper passes on, in pixels (2^26).
constexpr float kRasterCoordLimit = 67108864.0f;

// round(v × 16) in single precision, halves to even; beyond the signed
// 32-bit range ±2147483647, and NaN gives 0.
int32_t ToFixed16(float v);
// Each coordinate of larger magnitude than 2^26 becomes ±2^26.
TFloatPoint ClampPointF(TFloatPoint p);

// An edge of an outline, in 1/16 pixels. Height is the end y minus the start
// y of the segment as drawn, so an edge drawn upwards has a negative height.
struct TRasterEdge {
  int32_t TopX;
  int32_t TopY;
  int32_t Height;
  float Slope;  // dx/dy
};
static_assert(sizeof(TRasterEdge) == 16);

class TOutline;

// Receives one run of covered pixels of a pixel row: the cells firstX ..
// lastX (inclusive) of coverage hold 1..256; length is the cell count of the
// whole coverage row.
using TSpanCallback = void (*)(void* data, TOutline* outline, int32_t row, int32_t firstX, int32_t lastX,
                               const uint16_t* coverage, int32_t length);

// A polygon made of contours, held as the edges that the rasterizer scans.
class TOutline : public TRefObject {
 public:
  TOutline();

  // No edges and no open contour.
  void Reset();
  // Closes the open contour, if any, then starts a new one at p.
  void MoveTo(TFloatPoint p);
  // Adds the edge from the current point to p.
  void LineTo(TFloatPoint p);
  // Closes the open contour, if any, and sorts the edges by their top.
  void Finish();

  // The length of Edges is the capacity; EdgeCount edges are in use.
  std::vector<TRasterEdge> Edges;
  int32_t EdgeCount;
  // Set while no contour is open.
  bool Closed;
  TFloatPoint StartPoint;
  TPoint CurrentPoint;  // fixed point
  // Edge numbers by top y, ties in the order the edges were added.
  std::vector<int32_t> SortedIndex;
  // Even-odd fill rule when set, else nonzero winding.
  uint8_t EvenOdd;
  TSpanCallback SpanCallback;
  void* SpanData;

 private:
  void MakeEdge(TPoint p, TPoint q);
};

// Turns an outline into coverage rows with 16 sub-scanlines per pixel and
// 1/16 pixel horizontal resolution. Keeps only its grown arrays between
// renders.
class TRasterizer : public TRefObject {
 public:
  TRasterizer();

  // Scans the outline over pixels 0..width-1 × 0..height-1 and hands every
  // run of covered pixels, row by row from the top, to the outline's span
  // callback.
  void Render(TOutline* outline, int32_t width, int32_t height);

 private:
  // Fills crossings_ of the active edges at sub-scanline y, drops the edges
  // that have ended and returns how many crossings are out of order.
  int32_t UpdateCrossings(int32_t y);
  void SortActive(int32_t outOfOrder);
  // The x where edge crosses sub-scanline y; false when the edge has ended.
  bool EdgeCrossingX(const TRasterEdge& edge, int32_t y, int32_t& x) const;
  // Accumulates the inside sixteenths up to x; false once x reaches the
  // right limit.
  bool AddCrossing(int32_t x, int32_t direction);
  void FlushRow(int32_t row);
  void PrepareCoverage(int32_t width);
  void AppendActive(int32_t edge);

  std::vector<int32_t> active_;
  std::vector<int32_t> crossings_;
  int32_t activeCount_;
  TOutline* outline_;
  int32_t windingMask_;
  std::vector<uint16_t> coverage_;
  int32_t rightLimit_;
  int32_t spanStart_;
  int32_t winding_;
  int32_t firstSign_;
  int32_t dirtyFirst_;
  int32_t dirtyLast_;
};

// Maps a path point into bitmap pixels before it is drawn.
using TPointTransform = TFloatPoint (*)(void* data, TFloatPoint point);
TFloatPoint IdentityPointTransform(void* data, TFloatPoint point);

constexpr int32_t kPenFill = 0;
constexpr int32_t kPenClosedStroke = 1;
constexpr int32_t kPenOpenStroke = 2;

// Paints paths in one colour into a 32-bit bitmap, filled or stroked, with
// curves flattened on the way.
class TRasterHelper : public TRefObject {
 public:
  TRasterHelper();

  // A new "A8R8G8B8" bitmap in the current colour at alpha 0, so that
  // antialiased edges blend towards that colour.
  void BeginPaint(int32_t width, int32_t height);
  // A new "A8R8G8B8" bitmap filled with background (ARGB).
  void BeginPaintNew(int32_t width, int32_t height, uint32_t background);
  // Paints on the caller's bitmap: "A8R8G8B8", "A8B8G8R8" or "A8r8g8b8".
  void BeginPaintOn(TDirectBitmap* bitmap);
  // Renders the path in the current pen mode; false, with nothing drawn,
  // when the path does not begin with a move or a curve lacks its points.
  bool DrawPath(const TPath& path, bool evenOdd);
  // Strokes the path's polylines with the pen width and returns to filling.
  bool StrokePath(const TPath& path, float penWidth, bool closed);
  // The bitmap painted on, which the caller now owns; the helper detaches.
  TDirectBitmap* EndPaint();

  TDirectBitmap* Bitmap() const { return bitmap_; }
  int32_t PenMode() const { return penMode_; }
  float PenWidth() const { return penWidth_; }

  // ARGB with straight alpha.
  uint32_t Color;
  TPointTransform Transform;
  void* TransformData;
  // Right and bottom exclusive.
  TRect ClipRect;

 protected:
  void Dispose() override;

 private:
  struct TCurveArea;

  void CheckNotPainting() const;
  void StartBitmap(int32_t width, int32_t height, uint32_t fill);
  TFloatPoint MapPoint(const TPathItem& item) const;
  void MoveTo(TFloatPoint p);
  void LineTo(TFloatPoint p);
  void FlattenQuad(const TCurveArea& area, const TFloatPoint* c, float t0, float t1, TFloatPoint p0,
                   TFloatPoint p1, int32_t budget);
  void FlattenCubic(const TCurveArea& area, const TFloatPoint* c, float t0, float t1, TFloatPoint p0,
                    TFloatPoint p1, int32_t budget);
  void FlushStroke();
  static void PaintSpan(void* data, TOutline* outline, int32_t row, int32_t firstX, int32_t lastX,
                        const uint16_t* coverage, int32_t length);

  TRasterizer* rasterizer_;
  TOutline* outline_;
  TDirectBitmap* bitmap_;
  int32_t penMode_;
  std::vector<TFloatPoint> polyline_;
  int32_t polylineCount_;
  float penWidth_;
};

}  // namespace cv

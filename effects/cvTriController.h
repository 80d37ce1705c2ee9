// The tile grid every transition filter draws into: a controller of
// columns and rows of effect tiles, each of which hands its triangles to
// the device, and the multi tile over the whole grid that cuts every
// triangle along the grid lines into the tiles it touches.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "effects/cvTriangler2.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

class TEffTile;
class TMultiTile;

class TEffController : public TRefObject {
 public:
  // Made on first use, owned.
  TMultiTile* MultiTile;
  std::vector<float> XEdges;
  std::vector<float> YEdges;
  int32_t ColumnCount;
  int32_t RowCount;
  // [column][row], each nil until first asked for; owned.
  std::vector<std::vector<TEffTile*>> Tiles;

  // Frees every tile and the multi tile; each array holds count + 1
  // ascending entries.
  void SetEdges(const std::vector<float>& xEdges, const std::vector<float>& yEdges);
  TEffTile* GetTile(int32_t column, int32_t row);
  // All 0 when the grid has no cell.
  TRect GetBounds() const;
  TMultiTile* GetMultiTile();

  virtual TEffTile* CreateTile(const TRect& rect, TPoint cell) = 0;
  // Nothing needs drawing outside it.
  virtual TRect GetClipRect() = 0;

 protected:
  void Dispose() override;
  void FreeTiles();
};

class TEffTile : public TRefObject {
 public:
  TEffTile(TEffController* owner, const TRect& rect, TPoint cell);

  TEffController* Owner;
  TRect Rect;
  TPoint Cell;

  // Textured batches sample the captured picture; the flag goes to the
  // device batch.
  virtual void BeginTriangles(bool textured, bool flag) = 0;
  // The picture is sampled at each vertex's own position.
  virtual void AddAlphaTriangle(const TEffVertex tri[3]) = 0;
  virtual void AddColorTriangle(const TEffVertex tri[3], const uint32_t colors[3]) = 0;
  // The picture at the source points drawn at the destination points;
  // each source value is its vertex's shade.
  virtual void AddMappedTriangle(const TEffVertex source[3], const TEffVertex destination[3]) = 0;
  virtual void AddColorTriangle3D(const T3DPoint positions[3], const uint32_t colors[3]) = 0;
  virtual void AddMappedTriangle3D(const TEffVertex source[3], const T3DPoint positions[3]) = 0;
  virtual void EndTriangles() = 0;
};

// Spans the whole grid; only alpha triangles, which it cuts into the
// tiles, one batch per tile at the end.
class TMultiTile : public TEffTile {
 public:
  explicit TMultiTile(TEffController* controller);

  TEffController* Controller;
  // Owned.
  T2DSeparator* Separator;

  void BeginTriangles(bool textured, bool flag) override;
  void AddAlphaTriangle(const TEffVertex tri[3]) override;
  void AddColorTriangle(const TEffVertex tri[3], const uint32_t colors[3]) override;
  void AddMappedTriangle(const TEffVertex source[3], const TEffVertex destination[3]) override;
  void AddColorTriangle3D(const T3DPoint positions[3], const uint32_t colors[3]) override;
  void AddMappedTriangle3D(const TEffVertex source[3], const T3DPoint positions[3]) override;
  void EndTriangles() override;

 protected:
  void Dispose() override;
};

}  // namespace cv

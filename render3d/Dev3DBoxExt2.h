// Colour boxes with antialiased edges: the box is mapped onto a white
// texture and drawn as a soft-edged quad, so the edges fade out over one
// device pixel while the colours come from the corners.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/SysBitmap.h"
#include "render3d/Dev3DApp2.h"

namespace cv {

// Copies its bitmap into level 0.
class TBoxAntiTexture : public TCustomTexture {
 public:
  TBoxAntiTexture(T3DScreen* screen, TSysBitmap* bitmap);

  TSysBitmap* bitmap;

  void Fill(TBitmap* level) override;
};

class TBoxAntialiaser : public TRefObject {
 public:
  static constexpr int32_t kSide = 256;

  explicit TBoxAntialiaser(T3DScreen* screen);

  TSysBitmap* bitmap;
  TBoxAntiTexture* texture;

  // c0 at the corner, c1 at corner + U, c2 at corner + V, c3 opposite; the
  // edges are the soft-edge set (kEdgeLeft ...).
  void DrawBox(T3DPoint corner, T3DPoint camera, T3DPoint axisU, T3DPoint axisV, uint32_t c0, uint32_t c1,
               uint32_t c2, uint32_t c3, uint32_t edges);

 protected:
  void Dispose() override;
};

}  // namespace cv

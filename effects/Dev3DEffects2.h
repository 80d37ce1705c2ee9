// The transition filters on the 3-D screen: the effecter that captures a
// slide into a render target for the filters to sample (with the border
// copies done through a small scratch target), and the tile controller
// whose tiles turn the filters' triangles into the device's vertex batches.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/cvTriController.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/cvDrawFilter.h"

namespace cv {

class TD3DTriController;

namespace Dev3DEffects2 {

class TCustomD3DEffecter : public cv::TCustomD3DEffecter {
 public:
  static constexpr int32_t kScratchSide = 256;
  static constexpr int32_t kCopyBatchSize = 20;
  // Grey 128 with alpha 0.
  static constexpr uint32_t kCaptureClearColor = 0x00808080;

  // sharedPool: the drawer's full-size pool with alpha (not owned).
  TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool);

  T3DScreen* Screen;
  TRenderTargetManager* SharedPool;
  // Without alpha, sized to the effect rectangle; owned.
  TRenderTargetManager* OwnPool;
  TRect Rect;
  TRect ClipRect;
  TVertexBuffer* TexturedBatch;
  TVertexBuffer* PlainBatch;
  TD3DTriController* Controller;
  TRenderTargetTexture* FirstTarget;
  TRenderTargetTexture* SecondTarget;
  // 256 x 256 with alpha, made on the first border copy; owned.
  TRenderTargetTexture* Scratch;
  bool UseSecond;

  void SetRect(const TRect& rect) override;
  void SetClipRect(const TRect& rect) override;
  void AcquireTargets(bool two) override;
  TEffController* CaptureNode(TEffecterDraw draw, bool copyEdges) override;
  void RenderToTarget(TEffecterDraw draw) override;
  void ToggleTarget() override;
  TRenderTargetTexture* GetTarget(int32_t index) override;
  void ReleaseTargets() override;

  // Copies a rectangle of the target onto itself through the scratch, in
  // pieces of at most 256 x 256, 20 pieces per pair of device copies.
  void CopyWithinTarget(TRenderTargetTexture* target, int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t toX, int32_t toY);
  // Replicates the right column and the bottom row of the area (relative
  // to the target) by one pixel where they lie inside the target.
  void ExtendBorders(TRenderTargetTexture* target, const TRect& area);

 protected:
  void Dispose() override;

 private:
  // The part of a target of that size at the rectangle's corner that is
  // shown; empty when it misses the clip rect.
  TRect CaptureArea(const TRenderTargetTexture* target) const;
};

}  // namespace Dev3DEffects2

// The pieces of a copy through the scratch, planned as the effecter does
// and handed to a flush that copies them all in two device calls.
class TCopyBatch {
 public:
  struct TPiece {
    RECT Source;
    RECT Scratch;
    RECT Destination;
  };
  using TFlush = void (*)(void* data, const std::vector<TPiece>& pieces);

  TCopyBatch(TFlush flush, void* data);

  std::vector<TPiece> Pending;
  int32_t FreeWidth;
  int32_t FreeHeight;

  // Splits the rectangle into pieces row by row, left to right.
  void Copy(int32_t x, int32_t y, int32_t width, int32_t height, int32_t toX, int32_t toY);
  void Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t toX, int32_t toY);
  void Flush();

 private:
  TFlush flush;
  void* data;
};

class TD3DTriController : public TEffController {
 public:
  explicit TD3DTriController(Dev3DEffects2::TCustomD3DEffecter* effecter);

  Dev3DEffects2::TCustomD3DEffecter* Effecter;

  TEffTile* CreateTile(const TRect& rect, TPoint cell) override;
  TRect GetClipRect() override;
};

class TD3DTriTile : public TEffTile {
 public:
  TD3DTriTile(TEffController* owner, const TRect& rect, TPoint cell, Dev3DEffects2::TCustomD3DEffecter* effecter);

  Dev3DEffects2::TCustomD3DEffecter* Effecter;
  // Between BeginTriangles and EndTriangles.
  TVertexBuffer* Batch;
  bool Premultiplied;

  void BeginTriangles(bool textured, bool premultiplied) override;
  void AddAlphaTriangle(const TEffVertex tri[3]) override;
  void AddColorTriangle(const TEffVertex tri[3], const uint32_t colors[3]) override;
  void AddMappedTriangle(const TEffVertex source[3], const TEffVertex destination[3]) override;
  void AddColorTriangle3D(const T3DPoint positions[3], const uint32_t colors[3]) override;
  void AddMappedTriangle3D(const TEffVertex source[3], const T3DPoint positions[3]) override;
  void EndTriangles() override;

 private:
  void Add(const T3DPoint p[3], const TEffVertex* texturePoints, const uint32_t colors[3]);
};

}  // namespace cv

// Pools of off-screen render targets of one power-of-two size and format,
// so that the drawer's passes and the transition effecter reuse targets
// from pass to pass and frame to frame instead of making them anew.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "render3d/Dev3DApp2.h"

namespace cv {

class TRenderTargetManager;

// A render target of the pool's size; never filled.
class TRenderTargetTexture : public TCustomTexture {
 public:
  TRenderTargetTexture(T3DScreen* screen, TSize size, bool alpha, bool precision);

  // The pool it was taken from; nil while it lies in the pool.
  TRenderTargetManager* pool;

  void Fill(TBitmap*) override {}
};

class TRenderTargetManager : public TRefObject {
 public:
  TRenderTargetManager(bool alpha, bool precision);

  TList* freeTargets;
  // Targets handed out and not yet given back; not owned. A pool that goes
  // first leaves them without a pool, so that giving them back frees them.
  TList* usedTargets;
  int32_t width, height;
  uint8_t alpha, precision;

  // Rounds each side up to a power of two; a new size frees the pooled
  // targets.
  void SetSize(int32_t newWidth, int32_t newHeight);
  // The last pooled target or a new one, with its device texture made; the
  // caller holds one reference until it gives the target back.
  TRenderTargetTexture* Acquire(T3DScreen* screen);
  // Takes the caller's reference back into the pool (nil does nothing). A
  // target made before the pool changed size is freed instead.
  void Release(TRenderTargetTexture* target);
  void Clear();

 protected:
  void Dispose() override;
};

// Gives a target back to the pool it came from, or frees it when it has
// none; the variable becomes nil. Objects are not revived from their last
// release, so holders of a target return it through here.
void ReturnTarget(TRenderTargetTexture*& target);

}  // namespace cv

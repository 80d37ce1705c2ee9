// The pixel half of the affine drawer: samples an R8G8B8 or straight-alpha
// A8R8G8B8 source bilinearly in 16.16 fixed point and writes into a 24-bit
// destination, with opacity and, for sources with alpha, blending.
#pragma once

#include <cstdint>

#include "imaging/SysAffineDrawer.h"

namespace cv {

// Clamps a sample index into 0 .. size - 1 and gives the index of its
// right (or lower) neighbour, so that the border pixels repeat outward.
void ClampSampleIndex(int32_t index, int32_t size, int32_t& clamped, int32_t& next);

class TBilinearDrawer : public TImageDrawer {
 public:
  using TImageDrawer::TImageDrawer;

  bool Prepare() override;

  // False outside −0.5 <= u < SourceWidth − 0.5 (and likewise for v); the
  // 32-bit form also for a sample whose alpha comes out 0.
  bool SampleBilinear24(TFixedPos pos, uint8_t out[3]) const;
  bool SampleBilinear32(TFixedPos pos, uint8_t out[4]) const;

 protected:
  void FillEdge24(const TMarker& cell, TSysBitmap* dest);
  void FillInner24(const TMarker& cell, TSysBitmap* dest);
  void FillInnerBlend24(const TMarker& cell, TSysBitmap* dest);
  void FillEdge32(const TMarker& cell, TSysBitmap* dest);
  void FillInner32(const TMarker& cell, TSysBitmap* dest);

 private:
  template <int N>
  void SampleClamped(TFixedPos pos, uint8_t* out) const;
  template <class PixelOp>
  void WalkCell(const TMarker& cell, TSysBitmap* dest, PixelOp op) const;
  bool Inside(TFixedPos pos) const;
};

}  // namespace cv

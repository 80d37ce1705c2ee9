// The colour transform of this subsystem: Little CMS over the rows of 24-
// and 32-bit bitmaps, and its factory, installed into the transform hook.
#pragma once

#include "imaging/cvColorProfile.h"

namespace cv {

class TICCColorTransform : public TColorTransform {
 public:
  using TColorTransform::TColorTransform;
  void TransformBitmap(TSysBitmap* bitmap) override;
};

// Both profiles must be given.
TColorTransform* CreateIccTransform(TColorProfile* source, TColorProfile* dest);

}  // namespace cv

// The shadow producer: the alpha of a canvas picture goes through the drop
// shadow's blur and contour, and the mask that comes back becomes a picture
// of the shadow colour with that alpha.
#pragma once

#include <cstdint>

#include "effects/DropShadow2.h"
#include "imaging/cvImage.h"

namespace cv::effects {

class TShadowProducer : public TRefObject {
 public:
  explicit TShadowProducer(TAbortProgress progress);

  // Owned.
  TDropShadow* DropShadow;
  TAbortProgress Progress;
  // 0xAARRGGBB.
  uint32_t Color;
  double BlurSize;

  TCurvesData* GetCurves();
  // The shadow picture of a canvas image (level 0 must be a 32-bit
  // picture), under the canvas image's name; the caller owns it.
  TImage* Produce(TImage* image);

 protected:
  void Dispose() override;
};

}  // namespace cv::effects

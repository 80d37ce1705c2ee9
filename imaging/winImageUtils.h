// Pictures fitted into a box: the aspect-keeping fit of a size, and the
// rendering of a loaded picture into a new device-independent bitmap of the
// fitted size, for windows that paint a picture in their client area.
#pragma once

#include <cstdint>

#include "imaging/FastDIB.h"
#include "imaging/cvImage.h"

namespace cv {

TSize FitSizeKeepAspect(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);

// A new DIB (the caller's) of the picture fitted into width × height, or nil
// for a nil image or one whose store gives no bitmap. Pictures without alpha,
// or with force24, become 24-bit DIBs, drawn over background where the
// picture has alpha; others keep their alpha in a 32-bit DIB whose fully
// transparent pixels carry background at alpha 0. With keepSmall a picture
// smaller than the fit keeps its own size.
TFastDIB* CreateFittedDib(TImage* image, int32_t width, int32_t height, TFColor background, bool keepSmall,
                          bool force24);

}  // namespace cv

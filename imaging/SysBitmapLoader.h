// The plain BMP picture loader: the BMP reader's bitmap in a store of mip
// levels, registered for ".bmp" and ".dib" after the container loader.
#pragma once

#include <string>

#include "imaging/cvImage.h"

namespace cv {

// nil, with the stream where it was, when the data is no readable BMP.
TBitmapStore* LoadBmpBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook);

}  // namespace cv

// The GIF picture loaders: the first frame as a still picture (".gif",
// ".gif_first_frame") and all frames composed with their disposal into one
// atlas of equal tiles with a tiles tag of layout and timing.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvImage.h"

namespace cv {

// The atlas stops before it would hold more pixels than this.
constexpr int64_t kGifAtlasMaxPixels = 26214400;
constexpr int32_t kGifDelayUnitMs = 10;
constexpr int32_t kGifZeroDelayMs = 50;

TBitmapStore* LoadGifStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook);
TBitmapStore* LoadGifFirstFrameStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                     TLoadHook* hook);
TBitmapStore* LoadGifFramesAtlasStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                      TLoadHook* hook);

}  // namespace cv

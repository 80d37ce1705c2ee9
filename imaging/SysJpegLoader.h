// The JPEG side of the picture loaders: the embedded ICC profile (the
// ICC_PROFILE APP2 segments joined in order) and the decode of one mip
// level, 0 to 3 at libjpeg's reduced scales, as a 24-bit bitmap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/cvColorProfile.h"
#include "imaging/cvJpegPas.h"

namespace cv {

class TStream;

constexpr int32_t kJpegLevels = 4;
// Larger files are not scanned for a profile.
constexpr size_t kMaxJpegProfileScan = 104857600;

// The profile bytes of a JPEG file; empty when it has none. Problems are
// lines of the current log, never exceptions.
std::vector<uint8_t> ReadJpegIccProfile(std::span<const uint8_t> file);
// The same from the start of a stream, which is left where the scan ended.
std::vector<uint8_t> ReadJpegIccProfile(TStream* stream);
// The profile reader of JPEG files: nil when the file has no profile.
TColorProfile* ReadJpegColorProfile(const std::vector<uint8_t>& file);

// Level 0..3 of the loader's picture as a 24-bit bitmap, 8-bit output
// widened through the loader's colour table; progress gets the fraction
// done. A decode that fails gives a blank bitmap of the level's size; any
// other level gives nil.
TBitmap* DecodeJpegLevel(TJpegLoader* loader, int32_t level, TProgressHook progress);

// The size of a level: libjpeg's scaled size, rounded up.
TSize JpegLevelSize(int32_t width, int32_t height, int32_t level);

}  // namespace cv

namespace cv {

// A loader over the file's bytes with its header read, or nil when the
// bytes are no JPEG picture with a size; decoder exceptions stop here.
TJpegLoader* OpenJpegPicture(std::span<const uint8_t> file);

}  // namespace cv

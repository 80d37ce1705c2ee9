// The PNG side of the picture loaders: opening a file into a decoded
// picture, making its level 0 in the system's pixel formats (blank when the
// conversion fails), and the profile reader of PNG files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/SysPngUtils.h"
#include "imaging/cvColorProfile.h"

namespace cv {

// The decoded picture, or nil when the bytes are no PNG picture that the
// system can show; decoder exceptions stop here.
TPNGObject* OpenPngPicture(std::span<const uint8_t> file);

// Level 0 of a decoded picture in PngPixelFormat without forced alpha; a
// failed conversion gives a blank bitmap of that size and format.
TSysBitmap* MakePngLevel0(const TPNGObject* png);

// The profile reader of PNG files: nil when the file has no profile.
TColorProfile* ReadPngColorProfile(const std::vector<uint8_t>& file);

}  // namespace cv

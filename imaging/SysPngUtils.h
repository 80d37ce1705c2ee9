// Turns a decoded PNG picture into a bitmap of the system's pixel formats:
// the format a picture needs and the conversion of its rows, palette and
// alpha plane into R8G8B8 or A8R8G8B8 pixels.
#pragma once

#include "imaging/SysBitmap.h"
#include "imaging/SysPng.h"

namespace cv {

// A8R8G8B8 for palettes, alpha and transparent colours of RGB pictures (or
// when forceAlpha is set), else R8G8B8; nil for a picture without a header.
TPixelFormat* PngPixelFormat(const TPNGObject* png, bool forceAlpha);

// False unless bitmap has the picture's size and the format PngPixelFormat
// gives for its depth, or when the picture cannot be converted.
bool ConvertPngToBitmap(const TPNGObject* png, TSysBitmap* bitmap);

}  // namespace cv

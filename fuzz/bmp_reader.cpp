// Feeds bytes to the BMP file reader and to the icon DIB reader. Stream
// read errors and pictures over the pixel limit are reported refusals.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvBitmapLoader.h"
#include "fuzz/picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = fuzzing::PictureStream(std::vector<uint8_t>(data, data + size));
  for (bool icon : {false, true}) {
    stream->SetPosition(0);
    try {
      cv::TDirectBitmap* bitmap = icon ? cv::ReadIconDibBitmap(stream.Get()) : cv::ReadBmpBitmap(stream.Get(), true);
      if (bitmap) bitmap->Free();
    } catch (const cv::Exception&) {
    }
  }
  return 0;
}

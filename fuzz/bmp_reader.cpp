// Feeds bytes to the BMP file reader and to the icon DIB reader. Stream
// read errors and pictures over the pixel limit are reported refusals.
#include <cstddef>
#include <cstdint>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvBitmapLoader.h"
#include "imaging/cvPictureInput.h"

namespace {

// Small enough that a damaged header costs little time, large enough for
// every real layout to be reached.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::SetMaxPicturePixels(kFuzzMaxPixels);
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  stream->WriteData(data, static_cast<int32_t>(size));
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

// Feeds bytes to the EXIF reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/JpegExif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto exif = cv::TRef<cv::TExif>::Adopt(cv::New<cv::TExif>());
  exif->ReadFromBytes(std::span<const uint8_t>(data, size));
  return 0;
}

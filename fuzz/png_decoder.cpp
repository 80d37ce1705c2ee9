// Feeds bytes to the PNG decoder, its level-0 conversion and its profile
// reader, as the PNG loader would open a file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/SysPngLoader.h"

namespace {

// Keeps allocations small; the decoder is what is under test.
constexpr int64_t kFuzzMaxPixels = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::SetMaxPicturePixels(kFuzzMaxPixels);
  std::vector<uint8_t> file(data, data + size);
  if (auto png = cv::TRef<cv::TPNGObject>::Adopt(cv::OpenPngPicture(file))) {
    auto level = cv::TRef<cv::TSysBitmap>::Adopt(cv::MakePngLevel0(png.Get()));
  }
  cv::TByteReader reader{file};
  cv::ReadIccProfileFromPng(reader);
  return 0;
}

// Feeds bytes to the JPEG loader: the header read, every level the store
// decodes, and the scan for an embedded profile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/SysJpegLoader.h"

namespace {

// Keeps allocations small; the decoder is what is under test.
constexpr int64_t kFuzzMaxPixels = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::SetMaxPicturePixels(kFuzzMaxPixels);
  std::vector<uint8_t> file(data, data + size);
  if (auto loader = cv::TRef<cv::TJpegLoader>::Adopt(cv::OpenJpegPicture(file))) {
    for (int32_t level = 0; level < cv::kJpegLevels; ++level)
      auto bitmap = cv::TRef<cv::TBitmap>::Adopt(cv::DecodeJpegLevel(loader.Get(), level, {}));
  }
  cv::ReadJpegIccProfile(file);
  return 0;
}

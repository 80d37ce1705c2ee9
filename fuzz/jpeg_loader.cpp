// Feeds bytes to the JPEG loader as the registry hands it a file: the
// header read, every level the store decodes, and the profile scan.
#include "core/cxExceptions.h"
#include "imaging/SysJpegLoader.h"
#include "picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  auto stream = fuzzing::PictureStream(file);
  if (auto store = cv::TRef<cv::TBitmapStore>::Adopt(cv::LoadJpegBitmapStore(stream.Get(), u"f.jpg", false, nullptr))) {
    // Data that fails after a good header leaves the levels without bitmap,
    // which the store reports as its assertion.
    for (int32_t level = 0; level < cv::kJpegLevels; ++level) {
      try {
        store->GetBitmap(level, nullptr, nullptr);
      } catch (const cv::EAssertionFailed&) {
      }
    }
  }
  cv::Free(cv::ReadJpegColorProfile(file));
  return 0;
}

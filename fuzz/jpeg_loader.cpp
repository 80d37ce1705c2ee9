// Feeds bytes to the JPEG loader as the registry hands it a file: the
// header read, every level the store decodes, and the profile scan.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysJpegLoader.h"

namespace {

// Keeps allocations small; the decoder is what is under test.
constexpr int64_t kFuzzMaxPixels = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::SetMaxPicturePixels(kFuzzMaxPixels);
  std::vector<uint8_t> file(data, data + size);
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  stream->Write(file, 0, static_cast<int32_t>(file.size()));
  stream->SetPosition(0);
  if (auto store = cv::TRef<cv::TBitmapStore>::Adopt(cv::LoadJpegBitmapStore(stream.Get(), u"f.jpg", false, nullptr))) {
    for (int32_t level = 0; level < cv::kJpegLevels; ++level) store->GetBitmap(level, nullptr, nullptr);
  }
  cv::Free(cv::ReadJpegColorProfile(file));
  return 0;
}

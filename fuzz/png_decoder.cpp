// Feeds bytes to the PNG loader as the registry hands it a file: the
// decoder, level 0 and a halved level of the store, and the profile reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysPngLoader.h"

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
  if (auto store = cv::TRef<cv::TBitmapStore>::Adopt(cv::LoadPngBitmapStore(stream.Get(), u"f.png", false, nullptr))) {
    store->GetBitmap(0, nullptr, nullptr);
    store->GetBitmap(1, nullptr, nullptr);
  }
  cv::Free(cv::ReadPngColorProfile(file));
  return 0;
}

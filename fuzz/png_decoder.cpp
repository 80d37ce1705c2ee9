// Feeds bytes to the PNG loader as the registry hands it a file: the
// decoder, level 0 and a halved level of the store, and the profile reader.
#include "imaging/SysPngLoader.h"
#include "picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  auto stream = fuzzing::PictureStream(file);
  if (auto store = cv::TRef<cv::TBitmapStore>::Adopt(cv::LoadPngBitmapStore(stream.Get(), u"f.png", false, nullptr))) {
    store->GetBitmap(0, nullptr, nullptr);
    store->GetBitmap(1, nullptr, nullptr);
  }
  cv::Free(cv::ReadPngColorProfile(file));
  return 0;
}

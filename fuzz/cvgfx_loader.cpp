// Feeds bytes to the ".cvgfx" container loader and decodes level 0: the
// field table, the raw-deflate payload and the BMP inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/cvPictureInput.h"

namespace {

constexpr int64_t kFuzzMaxPixels = int64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::SetMaxPicturePixels(kFuzzMaxPixels);
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  // The magic is given, so every input reaches the field table.
  stream->WriteData(cv::kGfxMagic, sizeof(cv::kGfxMagic));
  stream->WriteData(data, static_cast<int32_t>(size));
  stream->SetPosition(0);
  cv::TBitmapStore* store = cv::LoadGfxBitmapStore(stream.Get(), u"fuzz.cvgfx", false, nullptr);
  if (store) {
    store->GetBitmap(0, cv::A8R8G8B8, &cv::TSysBitmap::ClassInfo);
    store->Free();
  }
  return 0;
}

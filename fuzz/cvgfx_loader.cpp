// Feeds bytes to the ".cvgfx" container loader and decodes level 0: the
// field table, the raw-deflate payload and the BMP inside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGfxLoader.h"
#include "fuzz/picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The magic is given, so every input reaches the field table.
  std::vector<uint8_t> file(cv::kGfxMagic, cv::kGfxMagic + sizeof(cv::kGfxMagic));
  file.insert(file.end(), data, data + size);
  auto stream = fuzzing::PictureStream(file);
  cv::TBitmapStore* store = cv::LoadGfxBitmapStore(stream.Get(), u"fuzz.cvgfx", false, nullptr);
  if (store) {
    store->GetBitmap(0, cv::A8R8G8B8, &cv::TSysBitmap::ClassInfo);
    store->Free();
  }
  return 0;
}

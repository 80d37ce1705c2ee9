// Feeds bytes to the GIF loaders: the first frame and the frames atlas with
// its disposal, each level 0 made as the show would ask for it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGifLoader.h"
#include "fuzz/picture_input.h"

// Every pixel of an atlas is composed and copied once more for level 0:
// a small limit keeps each run short, while tiles, frames and disposal are
// all still reached.
constexpr int64_t kGifFuzzMaxPixels = 1 << 14;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = fuzzing::PictureStream(std::vector<uint8_t>(data, data + size), kGifFuzzMaxPixels);
  for (auto loader : {cv::LoadGifStore, cv::LoadGifFramesAtlasStore}) {
    stream->SetPosition(0);
    cv::TBitmapStore* store = loader(stream.Get(), u"fuzz.gif", false, nullptr);
    if (!store) continue;
    store->GetBitmap(0, cv::A8R8G8B8, &cv::TSysBitmap::ClassInfo);
    store->Free();
  }
  return 0;
}

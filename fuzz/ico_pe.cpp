// Feeds bytes to the icon directory reader (choosing and decoding an entry)
// and to the PE resource walk. Stream read errors are reported refusals.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvIcoFile.h"
#include "imaging/cvImage.h"
#include "imaging/cvPEResources.h"
#include "fuzz/picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  try {
    auto* stream = fuzzing::PictureStream(file).Detach();
    auto ico = cv::TRef<cv::TIcoFile>::Adopt(cv::New<cv::TIcoFile>(stream, true, u"fuzz"));
    if (cv::TImage* image = ico->SelectImage(16, 16, true)) image->Free();
  } catch (const cv::Exception&) {
  }
  auto stream = fuzzing::PictureStream(file);
  auto list = cv::TRef<cv::TPEResourceList>::Adopt(cv::New<cv::TPEResourceList>());
  try {
    list->LoadFromStream(stream.Get());
  } catch (const cv::Exception&) {
  }
  return 0;
}

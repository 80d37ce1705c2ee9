// Feeds bytes to the icon directory reader (choosing and decoding an entry)
// and to the PE resource walk. Stream read errors are reported refusals.
#include <cstddef>
#include <cstdint>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvIcoFile.h"
#include "imaging/cvImage.h"
#include "imaging/cvPEResources.h"
#include "fuzz/picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto ico = cv::TRef<cv::TIcoFile>::Adopt(cv::New<cv::TIcoFile>(fuzzing::PictureStream(data, size), true, u"fuzz"));
    if (cv::TImage* image = ico->SelectImage(16, 16, true)) image->Free();
  } catch (const cv::Exception&) {
  }
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(fuzzing::PictureStream(data, size));
  auto list = cv::TRef<cv::TPEResourceList>::Adopt(cv::New<cv::TPEResourceList>());
  try {
    list->LoadFromStream(stream.Get());
  } catch (const cv::Exception&) {
  }
  return 0;
}

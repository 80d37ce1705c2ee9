// Feeds bytes to the icon directory reader (choosing and decoding an entry),
// to the PE resource walk, and to the conversion of each group icon found
// into an icon file. Stream read errors are reported refusals.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvIcoFile.h"
#include "imaging/cvIconUtils.h"
#include "imaging/cvImage.h"
#include "imaging/cvPEResources.h"
#include "fuzz/picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  auto stream = fuzzing::PictureStream(file);
  try {
    // The directory is read while the icon file is made; when that raises,
    // the stream stays the caller's.
    auto ico = cv::TRef<cv::TIcoFile>::Adopt(cv::New<cv::TIcoFile>(stream.Get(), false, u"fuzz"));
    if (cv::TImage* image = ico->SelectImage(16, 16, true)) image->Free();
  } catch (const cv::Exception&) {
  }
  stream->SetPosition(0);
  auto list = cv::TRef<cv::TPEResourceList>::Adopt(cv::New<cv::TPEResourceList>());
  try {
    list->LoadFromStream(stream.Get());
  } catch (const cv::Exception&) {
  }
  for (int32_t i = 0; i < list->Count(); ++i) {
    cv::TPEResourceItem* item = list->GetItem(i);
    if (item->ResType != cv::kGroupIconResType) continue;
    try {
      auto output = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
      if (!cv::BuildIcoFromGroup(stream.Get(), output.Get(), item)) continue;
      output->SetPosition(0);
      auto ico = cv::TRef<cv::TIcoFile>::Adopt(cv::New<cv::TIcoFile>(output.Get(), false, u"group"));
      if (cv::TImage* image = ico->SelectImage(32, 32, false)) image->Free();
    } catch (const cv::Exception&) {
    }
  }
  return 0;
}

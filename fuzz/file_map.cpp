// The FileMap and RotationState readers of a project: the data is the text
// of both sections; every line parses or is ignored, the tables fill, and
// every mapped name opens through the mapped source, chains and cycles
// included, without a hang or a read outside the lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "show/cvOrvLoader2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cv::TRef<cv::TIniFile> tree = cv::TRef<cv::TIniFile>::Adopt(cv::New<cv::TIniFile>());
  cv::TRef<cv::TStringStream> stream = cv::TRef<cv::TStringStream>::Adopt(cv::New<cv::TStringStream>(text));
  if (!tree->LoadFromStream(stream.Get())) return 0;
  cv::TRef<cv::TMappedFileSource> source = cv::TRef<cv::TMappedFileSource>::Adopt(cv::New<cv::TMappedFileSource>());
  for (const char16_t* name : {cv::kFileMapSection, cv::kRotationStateSection}) {
    cv::TIniSection* section = tree->FindSection(name);
    if (!section) continue;
    for (int32_t i = 0; i < section->Count(); ++i) {
      std::u16string line = cv::GetValue(section->Child(i));
      std::u16string from, to, picture;
      int32_t orientation;
      if (cv::ParseFileMapLine(line, from, to)) {
        cv::TRef<cv::TStream> opened = cv::TRef<cv::TStream>::Adopt(source->Open(from));
      }
      cv::ParseRotationLine(line, picture, orientation);
    }
  }
  source->LoadFileMap(tree->FindSection(cv::kFileMapSection));
  source->LoadRotationState(tree->FindSection(cv::kRotationStateSection));
  cv::TSectionList* sections = tree->Sections();
  for (int32_t k = 0; k < sections->GetCount(); ++k) {
    cv::TIniSection* section = sections->GetSection(k);
    for (int32_t i = 0; i < section->Count(); ++i) {
      std::u16string from, to;
      if (!cv::ParseFileMapLine(cv::GetValue(section->Child(i)), from, to)) continue;
      cv::TRef<cv::TStream> opened = cv::TRef<cv::TStream>::Adopt(source->Open(from));
      cv::TImageParams params{from, {400, 300}, nullptr};
      source->GetRotationHook(&params);
    }
  }
  return 0;
}

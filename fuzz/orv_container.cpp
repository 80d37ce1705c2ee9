// Damaged containers through the container reader: the file either opens or
// is refused with its error text, and every entry its directory names either
// reads or raises its stream error, never more.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cxZLib.h"
#include "show/cvOrvUnpack.h"

namespace {

constexpr int64_t kFuzzInflateLimit = 1 << 20;

const std::string& ContainerPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("orv_container_fuzz-" + std::to_string(::getpid()))).string();
  return path;
}

void ReadEntry(cv::TOrvUnpack* unpack, const std::u16string& name) {
  try {
    cv::TRef<cv::TStream> stream = cv::TRef<cv::TStream>::Adopt(unpack->OpenEntry(name));
    if (!stream) return;
    std::vector<uint8_t> buffer(4096);
    while (stream->Read(buffer, 0, 4096) > 0) {
    }
  } catch (const cv::EStreamError&) {
  } catch (const cv::EZLibError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::SetMaxInflatedEntrySize(kFuzzInflateLimit);
  {
    std::ofstream out(ContainerPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::u16string name(ContainerPath().begin(), ContainerPath().end());
  cv::TRef<cv::TOrvUnpack> unpack = cv::TRef<cv::TOrvUnpack>::Adopt(cv::New<cv::TOrvUnpack>(name));
  if (!unpack->IsOpen()) return 0;
  cv::TSectionList* sections = unpack->Directory()->Ini()->Sections();
  for (int32_t k = 0; k < sections->GetCount(); ++k) ReadEntry(unpack.Get(), sections->GetSection(k)->GetName());
  return 0;
}

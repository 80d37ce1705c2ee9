// Damaged executable images through the version-resource reader: it finds
// a version or none, and never reads outside what it was given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32_version.h"

namespace {

// The image is handed over as a file, since the reader reads files; it is
// removed when the fuzzer ends.
struct ScratchFile {
  std::string path = "/tmp/fuzz-peversion-" + std::to_string(::getpid()) + ".exe";
  ~ScratchFile() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  static const std::u16string name = winport::ToUtf16(scratch.path);
  const std::string& path = scratch.path;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  DWORD length = GetFileVersionInfoSizeW(name.c_str(), nullptr);
  if (length == 0) return 0;
  std::vector<uint8_t> block(length);
  void* value = nullptr;
  UINT valueLength = 0;
  if (GetFileVersionInfoW(name.c_str(), 0, length, block.data()))
    VerQueryValueW(block.data(), u"\\", &value, &valueLength);
  return 0;
}

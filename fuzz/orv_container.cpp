// Damaged containers through the container reader: the trailer is found or
// not, and the directory it points to either inflates or raises its stream
// error, never more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cxZLib.h"
#include "show/cvOrvUnpack.h"

namespace {

constexpr int64_t kFuzzInflateLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  cv::TRef<cv::TStringStream> file = cv::TRef<cv::TStringStream>::Adopt(cv::New<cv::TStringStream>(bytes));
  int64_t trailer, shift;
  if (!cv::FindPackedTrailer(file.Get(), trailer, shift) || trailer < cv::kPackedDirectoryFieldOffset) return 0;
  file->SetPosition(trailer - cv::kPackedDirectoryFieldOffset);
  int64_t position = file->ReadInt64();
  if (__builtin_add_overflow(position, shift, &position) || position < 0) return 0;
  try {
    cv::TRef<cv::TStream> directory = cv::TRef<cv::TStream>::Adopt(
        cv::OpenPackedEntryStream(file.Get(), position, trailer - cv::kPackedDirectoryFieldOffset - position,
                                  cv::pm_Deflated, false, cv::PackedScrambleKey(), kFuzzInflateLimit));
  } catch (const cv::EStreamError&) {
  } catch (const cv::EZLibError&) {
  }
  return 0;
}

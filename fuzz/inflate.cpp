// Damaged compressed data through the three inflaters: each either
// delivers bytes or raises its error, never more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cxZLib.h"
#include "core/cxZlibUnpack.h"

namespace {

// Reads until nothing more comes, overwriting one 4096-byte buffer, as only the reading matters. A
// decompression error ends it quietly; any other exception leaves the function.
void Drain(cv::TStream* s) {
  std::vector<uint8_t> buf(4096);
  try {
    while (s->Read(buf, 0, 4096) > 0) {
    }
  } catch (const cv::EZDecompressionError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  cv::TRef<cv::TStringStream> source = cv::TRef<cv::TStringStream>::Adopt(cv::New<cv::TStringStream>(bytes));
  {
    auto raw = cv::TRef<cv::TInflateStream>::Adopt(cv::New<cv::TInflateStream>(source.Get(), -1));
    Drain(raw.Get());
  }
  // All three inflaters share this source, so it is rewound before the next one; otherwise that
  // one would start where the last stopped reading.
  source->SetPosition(0);
  // Drain catches its own decompression errors, so this handler is there for one raised by the
  // constructor.
  try {
    auto wrapped = cv::TRef<cv::TZDecompressionStream>::Adopt(cv::New<cv::TZDecompressionStream>(source.Get()));
    Drain(wrapped.Get());
  } catch (const cv::EZDecompressionError&) {
  }
  source->SetPosition(0);
  auto out = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  try {
    // The temporary reference keeps the inflator alive until the full expression ends, so through
    // the whole Inflate call.
    cv::TRef<cv::TInflator>::Adopt(cv::New<cv::TInflator>())->Inflate(source.Get(), out.Get());
  } catch (const cv::EZDecompressionError&) {
  }
  return 0;
}

// Feeds a DIB header, a colour table and RLE data to the DIB layer: the
// size from the header, then the run-length decoder over the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/cxExceptions.h"
#include "imaging/FastDIB.h"

namespace {

constexpr int32_t kMaxSide = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::TDibInfo info{};
  size_t head = std::min(size, sizeof info);
  std::memcpy(&info, data, head);
  // Keep the pixel memory small; the decoder is what is under test.
  info.Header.biWidth %= kMaxSide;
  info.Header.biHeight %= kMaxSide;
  auto dib = cv::TRef<cv::TFastDIB>::Adopt(cv::New<cv::TFastDIB>());
  dib->UseSection = false;
  try {
    dib->SetSizeFromInfo(reinterpret_cast<const BITMAPINFO*>(&info));
    std::span<const uint8_t> rest(data + head, size - head);
    if (dib->Depth() == 8 && !dib->Rows.empty()) dib->DecodeRLE8(rest);
    if (dib->Depth() == 4 && !dib->Rows.empty()) dib->DecodeRLE4(rest);
  } catch (const cv::EAssertionFailed&) {
    // A header the DIB refuses is a reported error, not a fault.
  }
  return 0;
}

// Feeds bytes to the IPTC reader, as a file and as a stream, and asks it
// every dataset the text macros ask for.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/cvStream.h"
#include "imaging/JpegIptc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto iptc = cv::TRef<cv::TIPTCData>::Adopt(cv::New<cv::TIPTCData>());
  iptc->ReadFromBytes(std::span<const uint8_t>(data, size));
  for (uint8_t dataset : {5, 40, 80, 85, 90, 92, 95, 101, 103, 105, 110, 115, 116, 120, 122}) iptc->Text(dataset);
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  stream->Write(std::span<const uint8_t>(data, size), 0, static_cast<int32_t>(size));
  stream->SetPosition(0);
  iptc->ReadFromStream(stream.Get());
  return 0;
}

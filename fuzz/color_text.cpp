// Colour texts and pixel-format names from arbitrary bytes: the colour
// parser must answer a colour and the format registry a format or an
// assertion failure, never anything worse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cxExceptions.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/cvColorUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  cv::ParseColor(cv::TByteString(text), 0);
  std::u16string name;
  for (char c : text) name += static_cast<char16_t>(static_cast<unsigned char>(c));
  try {
    cv::TPixelFormat* format = cv::FindPixelFormat(name);
    uint8_t in[16] = {}, out[16] = {};
    // Formats with parts wider than any converter reads have none.
    cv::TPixelConverter* converter = cv::FindPixelConverter(cv::A8R8G8B8, format);
    if (converter && format->BytesPerPixel <= 8) converter->Convert8(out, in, 0, 0, 1);
  } catch (const cv::EAssertionFailed&) {
    // Names the grammar refuses.
  }
  return 0;
}

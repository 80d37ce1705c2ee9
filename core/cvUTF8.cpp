#include "core/cvUTF8.h"

namespace cv {

namespace {

void EncodeUnit(char16_t u, std::string& out) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 + (u >> 6));
    out += static_cast<char>(0x80 + (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 + (u >> 12));
    out += static_cast<char>(0x80 + ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 + (u & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) EncodeUnit(u, out);
  return out;
}

}  // namespace cv

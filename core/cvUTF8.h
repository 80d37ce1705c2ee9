// Conversions between the system's UTF-16 text and UTF-8 bytes. The encoder
// writes every UTF-16 unit on its own, so a surrogate pair becomes two
// 3-byte sequences; the decoders accept that form and the 4-byte form.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// The whole text as UTF-8 bytes, one sequence of 1 to 3 bytes per unit.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace cv

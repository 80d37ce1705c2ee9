// Inside the platform layer only: UTF-16 to UTF-8 and back for handing
// names and texts to POSIX calls. Unpaired surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace winport {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);
// Length of a zero-terminated UTF-16 string.
size_t WideLength(const char16_t* text);

}  // namespace winport

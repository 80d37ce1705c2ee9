// Inside the platform layer only: UTF-16 to UTF-8 and back for handing
// names and texts to POSIX calls. Unpaired surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace winport {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);
inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length of a zero-terminated UTF-16 string.
size_t WideLength(const char16_t* text);

}  // namespace winport

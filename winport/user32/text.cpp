#include <unicode/uchar.h>

#include "winport/user32/user32_text.h"

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Maps each character; a mapping that would change the number of units
// (none does in the simple mappings) leaves the character as it was.
template <class Map>
DWORD MapCase(LPWSTR text, DWORD count, Map map) {
  if (!text) return 0;
  for (DWORD i = 0; i < count; ++i) {
    char16_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
      UChar32 c = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      UChar32 m = map(c);
      if (m >= 0x10000) {
        text[i] = static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10));
        text[i + 1] = static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
      }
      ++i;
      continue;
    }
    UChar32 m = map(u);
    if (m < 0x10000) text[i] = static_cast<char16_t>(m);
  }
  return count;
}

}  // namespace

DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) { return MapCase(lpsz, cchLength, u_toupper); }

DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) { return MapCase(lpsz, cchLength, u_tolower); }

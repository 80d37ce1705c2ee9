// Inside the platform layer only: Windows names to native paths. "\"
// becomes "/", a long-path prefix is dropped, and a name that does not exist
// as written is looked up component by component without regard to ASCII
// case; the components that match nothing are kept as written, so the name
// of a file about to be made resolves too.
#pragma once

#include <string>
#include <string_view>

#include "winport/wintypes.h"

namespace winport {

std::string NativePath(std::u16string_view name);
std::string NativePath(LPCWSTR name);

// ASCII letters compare without regard to case; everything else exactly.
bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b);
char16_t AsciiUpper(char16_t c);

}  // namespace winport

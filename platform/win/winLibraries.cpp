/*
 * Replaces a null name with an empty string before the system sees it, and widens ANSI names so
 * that both ways of loading a library end in LoadLibraryW.
 */
#include "platform/win/winLibraries.h"

#include <string>

#include "core/cvUTF8.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

HMODULE LoadLibraryByNameW(LPCWSTR name) { return LoadLibraryW(name ? name : u""); }

HMODULE LoadLibraryByName(const char* name) {
  std::u16string wide = AnsiToUnicode(name ? name : "");
  return LoadLibraryW(wide.c_str());
}

FARPROC GetProcByName(HMODULE module, const char* name) { return GetProcAddress(module, name ? name : ""); }

}  // namespace cv

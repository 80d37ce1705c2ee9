#include <cstring>
#include <strings.h>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32.h"

namespace {

struct BuiltinExport {
  const char* name;
  FARPROC proc;
};

struct BuiltinModule {
  const char* name;
  const BuiltinExport* exports;
  size_t exportCount;
};

const BuiltinExport kUser32Exports[] = {
    {"SetProcessDPIAware", reinterpret_cast<FARPROC>(&SetProcessDPIAware)},
};

const BuiltinModule kModules[] = {
    {"user32.dll", kUser32Exports, sizeof(kUser32Exports) / sizeof(kUser32Exports[0])},
};

// The executable's own module handle: a distinct non-null value.
char exeModuleTag;

HMODULE FindModule(const char* name) {
  if (!name) return reinterpret_cast<HMODULE>(&exeModuleTag);
  size_t len = std::strlen(name);
  for (const auto& m : kModules) {
    size_t mlen = std::strlen(m.name);
    // "user32" finds "user32.dll" as on Windows, which appends the extension.
    if ((len == mlen && strcasecmp(name, m.name) == 0) ||
        (len + 4 == mlen && strncasecmp(name, m.name, len) == 0 && strcasecmp(m.name + len, ".dll") == 0))
      return reinterpret_cast<HMODULE>(const_cast<BuiltinModule*>(&m));
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) { return FindModule(moduleName); }

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return FindModule(nullptr);
  std::string name = winport::ToUtf8(std::u16string_view(moduleName, winport::WideLength(moduleName)));
  return FindModule(name.c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  for (const auto& m : kModules) {
    if (reinterpret_cast<HMODULE>(const_cast<BuiltinModule*>(&m)) != module) continue;
    for (size_t i = 0; i < m.exportCount; ++i)
      if (procName && std::strcmp(m.exports[i].name, procName) == 0) return m.exports[i].proc;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

/*
 * Finds modules and their procedures in two places: a fixed table of built-in modules and the
 * libraries opened with dlopen. A handle is the address of a table row, the address of a tag for
 * the executable, or the dlopen handle itself, so comparing addresses tells the kinds apart. Loads
 * from files are counted in one shared map under its lock, and freeing or looking up in such a
 * library needs an entry there. Built-in modules and the executable are not counted and stay for
 * the life of the process.
 */
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "winport/advapi32/advapi32.h"
#include "winport/dsound/dsound.h"
#include "winport/gdi32/gdi32_glyphs.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/shell/shell_folders.h"
#include "winport/user32/user32.h"
#include "winport/user32/user32_clipboard.h"
#include "winport/mscms/mscms.h"
#include "winport/user32/user32_monitors.h"

namespace {

// The function's real type is lost in FARPROC, so a caller must cast proc back to that type before
// calling it.
struct BuiltinExport {
  const char* name;
  FARPROC proc;
};

struct BuiltinModule {
  const char* name;
  const BuiltinExport* exports;
  size_t exportCount;
};

// GetProcAddress finds only what these tables list: a function that is linked in but has no row
// gives ERROR_PROC_NOT_FOUND.
const BuiltinExport kUser32Exports[] = {
    {"SetProcessDPIAware", reinterpret_cast<FARPROC>(&SetProcessDPIAware)},
    {"EnumDisplayMonitors", reinterpret_cast<FARPROC>(&EnumDisplayMonitors)},
    {"GetMonitorInfoA", reinterpret_cast<FARPROC>(&GetMonitorInfoA)},
    {"AddClipboardFormatListener", reinterpret_cast<FARPROC>(&AddClipboardFormatListener)},
    {"RemoveClipboardFormatListener", reinterpret_cast<FARPROC>(&RemoveClipboardFormatListener)},
};

const BuiltinExport kShell32Exports[] = {
    {"SHGetPathFromIDListW", reinterpret_cast<FARPROC>(&SHGetPathFromIDListW)},
};

const BuiltinExport kGdi32Exports[] = {
    {"GetFontUnicodeRanges", reinterpret_cast<FARPROC>(&GetFontUnicodeRanges)},
    {"GetCharABCWidthsI", reinterpret_cast<FARPROC>(&GetCharABCWidthsI)},
};

const BuiltinExport kDsoundExports[] = {
    {"DirectSoundCreate8", reinterpret_cast<FARPROC>(&DirectSoundCreate8)},
    {"DirectSoundCreate", reinterpret_cast<FARPROC>(&DirectSoundCreate)},
};

const BuiltinExport kMscmsExports[] = {
    {"GetColorDirectoryW", reinterpret_cast<FARPROC>(&GetColorDirectoryW)},
    {"GetStandardColorSpaceProfileW", reinterpret_cast<FARPROC>(&GetStandardColorSpaceProfileW)},
};

const BuiltinExport kAdvapi32Exports[] = {
    {"RegSaveKeyExW", reinterpret_cast<FARPROC>(&RegSaveKeyExW)},
};

// The address of each row serves as the module's handle, so lookups must refer to these rows and
// never to copies of them.
const BuiltinModule kModules[] = {
    {"advapi32.dll", kAdvapi32Exports, sizeof(kAdvapi32Exports) / sizeof(kAdvapi32Exports[0])},
    {"user32.dll", kUser32Exports, sizeof(kUser32Exports) / sizeof(kUser32Exports[0])},
    {"shell32.dll", kShell32Exports, sizeof(kShell32Exports) / sizeof(kShell32Exports[0])},
    {"gdi32.dll", kGdi32Exports, sizeof(kGdi32Exports) / sizeof(kGdi32Exports[0])},
    {"dsound.dll", kDsoundExports, sizeof(kDsoundExports) / sizeof(kDsoundExports[0])},
    {"mscms.dll", kMscmsExports, sizeof(kMscmsExports) / sizeof(kMscmsExports[0])},
};

// Names below this value are export ordinals on Windows; nothing here is
// exported by ordinal, and such a value must never reach dlsym as a name.
constexpr uintptr_t kOrdinalLimit = 0x10000;

// The executable's own module handle: a distinct non-null value.
char exeModuleTag;

HMODULE ExeModule() { return reinterpret_cast<HMODULE>(&exeModuleTag); }

// The const is dropped only to form the handle; the row is not written through it.
HMODULE HandleOf(const BuiltinModule& m) { return reinterpret_cast<HMODULE>(const_cast<BuiltinModule*>(&m)); }

// Ignores ASCII case. "USER32" has 6 characters and matches the 10 of "user32.dll" because the
// remaining 4 are ".dll".
const BuiltinModule* FindBuiltin(const char* name) {
  size_t len = std::strlen(name);
  for (const auto& m : kModules) {
    size_t mlen = std::strlen(m.name);
    // "user32" finds "user32.dll" as on Windows, which appends the extension.
    if ((len == mlen && strcasecmp(name, m.name) == 0) ||
        (len + 4 == mlen && strncasecmp(name, m.name, len) == 0 && strcasecmp(m.name + len, ".dll") == 0))
      return &m;
  }
  return nullptr;
}

// Compares addresses without reading through the handle, so it can be asked about a handle of any
// kind.
const BuiltinModule* AsBuiltin(HMODULE module) {
  for (const auto& m : kModules)
    if (HandleOf(m) == module) return &m;
  return nullptr;
}

// Knows the executable and the built-in modules; a library opened by LoadNamed is not found by its
// name here.
HMODULE FindModule(const char* name) {
  if (!name) return ExeModule();
  if (const BuiltinModule* m = FindBuiltin(name)) return HandleOf(*m);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// Libraries loaded from files, by their dlopen handle (which is the module
// handle), with the number of loads not yet freed.
struct LoadedLibraries {
  std::mutex lock;
  std::unordered_map<void*, unsigned> references;
};

// Never deleted, so the map and its lock still exist when destructors or library finalisers free
// libraries during exit.
LoadedLibraries& Loaded() {
  static LoadedLibraries* loaded = new LoadedLibraries;
  return *loaded;
}

// A bare name without an extension, or with ".dll", names a Windows system
// library, which Windows looks up as "name.dll"; here the only ones are the
// built-in modules.
bool IsWindowsLibraryName(const std::string& name) {
  // Only the last dot counts: "foo" and "foo.DLL" qualify, "libfoo.so" and "libfoo.so.6" do not
  // and go on to dlopen.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || strcasecmp(name.c_str() + dot, ".dll") == 0;
}

HMODULE LoadNamed(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  bool bare = name.find('/') == std::string::npos;
  if (bare) {
    if (const BuiltinModule* m = FindBuiltin(name.c_str())) return HandleOf(*m);
    // Not asked of the dynamic loader, which would search the library
    // folders for a file of that name, and first wait for any library that
    // another thread is loading.
    if (IsWindowsLibraryName(name)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call;
  // RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
  void* library = name.empty() ? nullptr : dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    struct stat st;
    // A path that exists but did not load is reported as a bad image. A bare name is not tested,
    // since dlopen searches the library folders for it while stat would look in the current one.
    SetLastError(!bare && stat(name.c_str(), &st) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto& loaded = Loaded();
  // Taken only after dlopen has returned, so a library's initialisers may themselves load
  // libraries without blocking on this lock.
  std::lock_guard<std::mutex> guard(loaded.lock);
  // dlopen gives the same handle when a library is opened again, so the count rises; a new entry
  // starts from 0.
  ++loaded.references[library];
  return reinterpret_cast<HMODULE>(library);
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) { return FindModule(moduleName); }

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  // NULL means the executable and has no text to measure or convert.
  if (!moduleName) return FindModule(nullptr);
  std::string name = winport::ToUtf8(std::u16string_view(moduleName, winport::WideLength(moduleName)));
  return FindModule(name.c_str());
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadNamed(fileName);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadNamed(winport::ToUtf8(std::u16string_view(fileName, winport::WideLength(fileName))));
}

BOOL FreeLibrary(HMODULE module) {
  // These were not opened with dlopen, so there is nothing to close and the call just succeeds.
  if (module == ExeModule() || AsBuiltin(module)) return TRUE;
  void* library = reinterpret_cast<void*>(module);
  {
    auto& loaded = Loaded();
    std::lock_guard<std::mutex> guard(loaded.lock);
    // An unknown or fully freed handle is stopped here and never reaches dlclose.
    auto it = loaded.references.find(library);
    if (it == loaded.references.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Each successful load is paired with one dlclose; after the last, the entry is gone and the
    // handle is refused.
    if (--it->second == 0) loaded.references.erase(it);
  }
  // Outside the lock: the library's finalisers may load or free libraries.
  dlclose(library);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Catches NULL as well as ordinals, before strcmp or dlsym would read the value as a text.
  if (reinterpret_cast<uintptr_t>(procName) < kOrdinalLimit) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const BuiltinModule* builtin = AsBuiltin(module);
  if (builtin || module == ExeModule()) {
    // For the executable builtin is null, so the loop does not run and every name ends as not
    // found. Names are compared with regard to case.
    for (size_t i = 0; builtin && i < builtin->exportCount; ++i)
      if (std::strcmp(builtin->exports[i].name, procName) == 0) return builtin->exports[i].proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto& loaded = Loaded();
  // Held through dlsym, so another thread's FreeLibrary cannot drop the last reference between the
  // check and the lookup.
  std::lock_guard<std::mutex> guard(loaded.lock);
  void* library = reinterpret_cast<void*>(module);
  if (!loaded.references.count(library)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(library, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

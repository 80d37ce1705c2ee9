/*
 * Finds a colour profile file by trying sources in turn and accepting the first that names an
 * existing file. GetDisplayProfileName drives the search, and each candidate passes through
 * FindProfileFile, which also tries it inside the system's colour folder. The library handle, the
 * folder and the standard-profile entry point are looked up on first use and kept in one unit,
 * failures included. Only the setting is guarded by the lock; the other cached fields rely on
 * calls from a single thread.
 */
#include "platform/win/winDisplayProfile.h"

#include <mutex>

#include "winport/gdi32/gdi32_icm.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/mscms/mscms.h"
#include "winport/user32/user32_dc.h"

namespace cv {

namespace {

constexpr const char16_t* kLibrary = u"Mscms.dll";
// Differs from the empty string, which means the folder was looked for and not found.
constexpr const char16_t* kNotDetermined = u"?";
constexpr DWORD kDirectoryBufferBytes = 524;
constexpr char16_t kSeparator = u'/';

using TColorDirectoryCall = BOOL (*)(PCWSTR machine, PWSTR buffer, PDWORD size);
using TStandardProfileCall = BOOL (*)(PCWSTR machine, DWORD colorSpace, PWSTR profile, PDWORD size);

// The library is tried once; called at start-up on the main thread, as the
// caches are.
struct ProfileUnit {
  // Guards setting only.
  std::mutex lock;
  bool libraryTried = false;
  HMODULE library = nullptr;
  std::u16string colorDirectory = kNotDetermined;
  bool standardTried = false;
  TStandardProfileCall standardProfile = nullptr;
  std::u16string setting;
  ~ProfileUnit() {
    if (library) FreeLibrary(library);
  }
};

ProfileUnit& Unit() {
  static ProfileUnit unit;
  return unit;
}

HMODULE Library() {
  auto& unit = Unit();
  if (!unit.libraryTried) {
    // Set before the attempt, so a library that fails to load is not tried again.
    unit.libraryTried = true;
    unit.library = LoadLibraryW(kLibrary);
  }
  return unit.library;
}

bool IsFile(const std::u16string& name) {
  DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string Variable(const char* name) {
  // Widens character by character, which is right for ASCII names only.
  std::u16string wide(name, name + std::char_traits<char>::length(name));
  DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return {};
  // The first call counts the terminator and the second does not: an 8-character value gives size
  // 9, then length 8, and resize drops the spare character.
  std::u16string value(size, u'\0');
  DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(length);
  return value;
}

// The profile GDI tells for the screen.
std::u16string ScreenProfile() {
  HDC dc = GetDC(nullptr);
  DWORD size = 0;
  // Called without a buffer just to learn the needed size.
  GetICMProfileW(dc, &size, nullptr);
  std::u16string name;
  if (size > 0) {
    name.assign(size, u'\0');
    if (GetICMProfileW(dc, &size, name.data()))
      name.resize(name.find(u'\0') == std::u16string::npos ? name.size() : name.find(u'\0'));
    else
      name.clear();
  }
  ReleaseDC(nullptr, dc);
  return name;
}

std::u16string StandardProfile(uint32_t colorSpace) {
  auto& unit = Unit();
  HMODULE library = Library();
  if (!library) return {};
  if (!unit.standardTried) {
    unit.standardTried = true;
    unit.standardProfile =
        reinterpret_cast<TStandardProfileCall>(GetProcAddress(library, "GetStandardColorSpaceProfileW"));
  }
  if (!unit.standardProfile) return {};
  DWORD size = 0;
  unit.standardProfile(nullptr, colorSpace, nullptr, &size);
  if (size == 0) return {};
  // The size is in bytes with the terminator: 20 bytes give (20 - 1) / 2 = 9 characters, and the
  // buffer below holds 10 units, again 20 bytes.
  std::u16string name((size - 1) / 2, u'\0');
  DWORD bytes = static_cast<DWORD>((name.size() + 1) * sizeof(char16_t));
  std::u16string buffer(name.size() + 1, u'\0');
  if (!unit.standardProfile(nullptr, colorSpace, buffer.data(), &bytes)) return {};
  name.assign(buffer.data(), name.size());
  return name;
}

std::u16string LookupSlot(uint32_t colorSpace) { return GetDisplayProfileName(colorSpace); }

}  // namespace

void SetDisplayProfileSetting(const std::u16string& fileName) {
  std::lock_guard<std::mutex> guard(Unit().lock);
  Unit().setting = fileName;
}

std::u16string GetColorDirectory() {
  auto& unit = Unit();
  if (unit.colorDirectory != kNotDetermined) return unit.colorDirectory;
  // Empty from here on, so a failure below is remembered and not tried again.
  unit.colorDirectory.clear();
  HMODULE library = Library();
  auto call = library ? reinterpret_cast<TColorDirectoryCall>(GetProcAddress(library, "GetColorDirectoryW")) : nullptr;
  if (call) {
    std::u16string buffer(kDirectoryBufferBytes / 2, u'\0');
    DWORD size = kDirectoryBufferBytes;
    if (call(nullptr, buffer.data(), &size)) {
      // The returned size is in bytes. A terminator counted in it is overwritten by the separator:
      // 18 bytes are 9 units, 8 of path and a null that becomes the slash.
      buffer.resize(size / 2);
      if (!buffer.empty() && buffer.back() == u'\0')
        buffer.back() = kSeparator;
      else if (buffer.empty() || buffer.back() != kSeparator)
        buffer += kSeparator;
      unit.colorDirectory = buffer;
    }
  }
  return unit.colorDirectory;
}

bool FindProfileFile(std::u16string& name) {
  if (name.empty()) return false;
  if (IsFile(name)) return true;
  std::u16string joined = GetColorDirectory() + name;
  // Without a colour folder the joined path would be the name already tested. The caller's name
  // changes only on success.
  if (GetColorDirectory().empty() || !IsFile(joined)) return false;
  name = joined;
  return true;
}

std::u16string GetDisplayProfileName(uint32_t colorSpace) {
  if (colorSpace == 0) {
    std::u16string chosen;
    {
      // The setting is copied so that the lock is not held during the file checks.
      std::lock_guard<std::mutex> guard(Unit().lock);
      chosen = Unit().setting;
    }
    if (chosen.empty()) chosen = Variable(kDisplayProfileVariable);
    // A chosen file that does not exist is no error; the search goes on with the screen's profile.
    if (FindProfileFile(chosen)) return chosen;
    std::u16string screen = ScreenProfile();
    if (FindProfileFile(screen)) return screen;
  }
  // Also the last resort for colour space 0, when neither the setting nor the screen gave a file.
  std::u16string standard = StandardProfile(colorSpace);
  if (FindProfileFile(standard)) return standard;
  return {};
}

TDisplayProfileLookup GetDisplayProfileLookup() { return &LookupSlot; }

}  // namespace cv

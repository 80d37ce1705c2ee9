/*
 * Carries out file-system work through Windows calls behind a mostly virtual class, so that an
 * installed object can replace the platform's. Path arguments pass through ToLongPath on the way
 * in, except in MoveFileEx, and the module and current directory names through StripLongPrefix on
 * the way out. FileAPI picks the installed object, or else a platform object built on first use.
 * Failed system calls come back as return values such as false, kFailed or an empty string.
 */
#include "core/winFileAPI.h"

#include <new>
#include <vector>

#include "core/cvUTF8.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_version.h"

namespace cv {

namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
constexpr std::u16string_view kLongUncPrefix = u"\\\\?\\UNC";
constexpr DWORD kModuleNameBuffer = 32767;
constexpr DWORD kCurrentDirectoryBuffer = 32768;
constexpr DWORD kShortPathBuffer = 260;
constexpr char16_t kLastAsciiChar = 0x7F;

bool AllAscii(const std::u16string& text) {
  for (char16_t c : text)
    if (c > kLastAsciiChar) return false;
  return true;
}

TFileAPI* installed = nullptr;

TFileAPI& PlatformFileAPI() {
  // Lives for the whole process, outside the live-object list, and is never
  // destroyed: worker threads still closing their files while the process
  // ends (decoders of video clips) reach it after static destructors ran.
  alignas(TFileAPI) static unsigned char storage[sizeof(TFileAPI)];
  // The initialiser of a local static runs once, even when several threads arrive first. Building
  // the object in raw storage means that no destructor is registered for it.
  static TFileAPI* api = ::new (storage) TFileAPI;
  return *api;
}

}  // namespace

std::u16string ToLongPath(const std::u16string& path) {
  if (path.size() <= kMaxClassicPathLength || path.starts_with(kLongPrefix)) return path;
  // A network path gives up one of its two leading backslashes, because the prefix ends without
  // one: \\server\share becomes \\?\UNC\server\share.
  if (path.starts_with(u"\\\\")) return std::u16string(kLongUncPrefix) + path.substr(1);
  return std::u16string(kLongPrefix) + path;
}

std::u16string StripLongPrefix(const std::u16string& path) {
  if (!path.starts_with(kLongPrefix)) return path;
  size_t after = kLongPrefix.size();
  // The size test keeps the four indexed characters inside the string. Setting bit 0x20 folds
  // ASCII case, so unc matches as well as UNC. For \\?\UNC\server\share the rest from index 7 is
  // \server\share, and one more backslash restores the network form.
  if (path.size() >= after + 4 && (path[after] | 0x20) == u'u' && (path[after + 1] | 0x20) == u'n' &&
      (path[after + 2] | 0x20) == u'c' && path[after + 3] == u'\\')
    return u"\\" + path.substr(after + 3);
  return path.substr(after);
}

std::u16string TFileAPI::GetModuleFileName(HMODULE module) {
  std::vector<char16_t> buffer(kModuleNameBuffer);
  DWORD n = GetModuleFileNameW(module, buffer.data(), kModuleNameBuffer);
  // A result equal to the buffer size means the name was cut off, and 0 means failure; both give
  // an empty string rather than a partial path.
  return StripLongPrefix(std::u16string(buffer.data(), n < kModuleNameBuffer ? n : 0));
}

std::u16string TFileAPI::GetCommandLine() { return GetCommandLineW(); }

std::u16string TFileAPI::GetCurrentDirectory() {
  std::vector<char16_t> buffer(kCurrentDirectoryBuffer);
  DWORD n = GetCurrentDirectoryW(kCurrentDirectoryBuffer - 1, buffer.data());
  // When the buffer is too small the call returns the size it needs instead of a length, so a
  // large value must not be used to read the buffer.
  return StripLongPrefix(std::u16string(buffer.data(), n < kCurrentDirectoryBuffer - 1 ? n : 0));
}

bool TFileAPI::SetCurrentDirectory(const std::u16string& path) {
  return SetCurrentDirectoryW(ToLongPath(path).c_str());
}

HANDLE TFileAPI::FindFirstFile(const std::u16string& pattern, WIN32_FIND_DATAW& data) {
  return FindFirstFileW(ToLongPath(pattern).c_str(), &data);
}

bool TFileAPI::FindNextFile(HANDLE search, WIN32_FIND_DATAW& data) { return FindNextFileW(search, &data); }

// The leading :: is needed here and in the similar wrappers: without it the name would find the
// method itself and recurse.
bool TFileAPI::FindClose(HANDLE search) { return ::FindClose(search); }

uint32_t TFileAPI::GetFileAttributes(const std::u16string& path) {
  return GetFileAttributesW(ToLongPath(path).c_str());
}

bool TFileAPI::SetFileAttributes(const std::u16string& path, uint32_t attributes) {
  return SetFileAttributesW(ToLongPath(path).c_str(), attributes);
}

bool TFileAPI::CreateDirectory(const std::u16string& path, SECURITY_ATTRIBUTES* security) {
  return CreateDirectoryW(ToLongPath(path).c_str(), security);
}

bool TFileAPI::RemoveDirectory(const std::u16string& path) { return RemoveDirectoryW(ToLongPath(path).c_str()); }

HANDLE TFileAPI::CreateFile(const std::u16string& path, uint32_t access, uint32_t shareMode,
                            SECURITY_ATTRIBUTES* security, uint32_t disposition, uint32_t flagsAndAttributes,
                            HANDLE templateFile) {
  return CreateFileW(ToLongPath(path).c_str(), access, shareMode, security, disposition, flagsAndAttributes,
                     templateFile);
}

int64_t TFileAPI::GetFileSize(HANDLE file) {
  // A low half of 0xFFFFFFFF is both the failure mark and a valid value, as in a file of
  // 4294967295 bytes. Only the last error tells them apart, so an old error must be cleared first.
  SetLastError(ERROR_SUCCESS);
  DWORD high = 0;
  DWORD low = ::GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return kFailed;
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

bool TFileAPI::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

bool TFileAPI::MoveFileEx(const std::u16string& oldPath, const std::u16string& newPath, uint8_t flags) {
  return MoveFileExW(oldPath.c_str(), newPath.c_str(), flags);
}

bool TFileAPI::DeleteFile(const std::u16string& path) { return DeleteFileW(ToLongPath(path).c_str()); }

uint32_t TFileAPI::GetFileVersion(const std::u16string& path) {
  std::u16string name = ToLongPath(path);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  if (size == 0) return kNoFileVersion;
  // The pointer from VerQueryValueW points into this block, so the version has to be read before
  // the block goes out of scope.
  std::vector<uint8_t> block(size);
  void* value = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(name.c_str(), handle, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return kNoFileVersion;
  return static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionMS;
}

bool TFileAPI::GetShortPathName(const std::u16string& path, std::string& shortPath) {
  char16_t buffer[kShortPathBuffer + 1];
  DWORD n = GetShortPathNameW(ToLongPath(path).c_str(), buffer, kShortPathBuffer + 1);
  // On success n leaves out the terminator and is at most 260; a larger n is the size the call
  // would need. The fallback converts the path as the caller gave it, without a long-path prefix.
  if (n == 0 || n > kShortPathBuffer) {
    shortPath = UnicodeToAnsi(path);
    return false;
  }
  std::u16string text(buffer, n);
  // ASCII characters can be copied one to one into bytes; other text needs the code page
  // conversion.
  if (AllAscii(text)) {
    shortPath.assign(text.begin(), text.end());
  } else {
    shortPath = UnicodeToAnsi(text);
  }
  return true;
}

int64_t TFileAPI::SetFilePointer(HANDLE file, int64_t distance, uint32_t origin) {
  SetLastError(ERROR_SUCCESS);
  // Splits the signed distance into two halves by its bit pattern: -1 gives a high half of -1 and
  // a low half of 0xFFFFFFFF. The call then overwrites high with the upper half of the new
  // position, so high 1 and low 0 return 4294967296.
  auto bits = static_cast<uint64_t>(distance);
  LONG high = static_cast<LONG>(bits >> 32);
  DWORD low = ::SetFilePointer(file, static_cast<LONG>(static_cast<uint32_t>(bits)), &high, origin);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return kFailed;
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

bool TFileAPI::SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file); }

bool TFileAPI::ReadFile(HANDLE file, void* buffer, uint32_t count, uint32_t& done) {
  DWORD n = 0;
  // A read at the end of a file succeeds with a count of 0, so callers must look at done as well
  // as the result.
  BOOL ok = ::ReadFile(file, buffer, count, &n, nullptr);
  done = n;
  return ok;
}

bool TFileAPI::WriteFile(HANDLE file, const void* buffer, uint32_t count, uint32_t& done) {
  DWORD n = 0;
  BOOL ok = ::WriteFile(file, buffer, count, &n, nullptr);
  done = n;
  return ok;
}

TFileAPI& FileAPI() { return installed ? *installed : PlatformFileAPI(); }

TFileAPI* SetFileAPI(TFileAPI* api) {
  // Taken through FileAPI, so the result is never null and can be handed back later to restore the
  // earlier service. Only the pointer is stored: the caller keeps ownership and must keep api
  // alive while it is installed.
  TFileAPI* previous = &FileAPI();
  installed = api;
  return previous;
}

}  // namespace cv

/*
 * Works on paths as plain text and runs file operations through the service that FileAPI()
 * returns. The handle operations turn a failed call into an exception carrying the thread's last
 * error, while the existence tests and folder functions answer with a bool. The path helpers look
 * only at characters, so their answer does not depend on what is on disk. Creating a folder
 * recurses upwards through missing parents; deleting one recurses downwards through its contents.
 * The shared state is the atomic slot of the path hook and the executable's path and folder, kept
 * after first use.
 */
#include "core/cxFileUtils.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/cvCaseFolding.h"
#include "core/cvUtils.h"
#include "core/cxStringUtils.h"
#include "winport/kernel32/kernel32_process.h"

namespace cv {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kSlash = u'/';
constexpr char16_t kDot = u'.';
constexpr char16_t kPercent = u'%';
constexpr std::u16string_view kAllFiles = u"*.*";
constexpr std::u16string_view kParentStep = u"..";
// A network root: two separators, a server name, a separator, a share.
constexpr size_t kMinNetworkPathLength = 5;

bool IsSeparator(char16_t c) { return c == kBackslash || c == kSlash; }

// The separator a path already uses, "\" when it has none.
char16_t SeparatorOf(const std::u16string& path) {
  // The first separator found decides, so "a/b\c" gives "/".
  for (char16_t c : path)
    if (IsSeparator(c)) return c;
  return kBackslash;
}

size_t LastSeparator(const std::u16string& path, size_t before) {
  // Tests only indexes below before. The counter runs one above the index it tests, so the
  // unsigned value can stop at 0.
  for (size_t i = std::min(before, path.size()); i > 0; --i)
    if (IsSeparator(path[i - 1])) return i - 1;
  return std::u16string::npos;
}

// ASCII letters only: full case folding of file names is the text unit's.
bool SameChar(char16_t a, char16_t b) { return a == b || (IsSeparator(a) && IsSeparator(b)); }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The start of the last component (after its last separator).
size_t LastComponentStart(const std::u16string& path) {
  size_t sep = LastSeparator(path, path.size());
  return sep == std::u16string::npos ? 0 : sep + 1;
}

size_t ExtensionDot(const std::u16string& path) {
  size_t start = LastComponentStart(path);
  // A dot in a folder name is no extension: in "C:\v1.2\tool" the last dot is at 5, before the
  // component's start at 8.
  size_t dot = path.rfind(kDot);
  return dot == std::u16string::npos || dot < start ? std::u16string::npos : dot;
}

std::atomic<TExpandPathHook> expandPathHook{nullptr};

// Switches off critical-error dialogs for the life of the object.
class ErrorModeScope {
 public:
  // SetErrorMode returns the mode it replaces; keeping it lets the destructor put it back, so
  // scopes can nest.
  ErrorModeScope() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~ErrorModeScope() { SetErrorMode(previous_); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT previous_;
};

uint32_t QueryAttributes(const std::u16string& path) {
  // Without the scope, asking about a drive that has no disk in it could bring up a system dialog
  // and hold the caller.
  ErrorModeScope scope;
  return FileAPI().GetFileAttributes(path);
}

template <class E>
[[noreturn]] void RaiseLastError() {
  // Call this straight after the failed operation, since a system call in between may change the
  // last error.
  throw EFileError::CreateLastError<E>();
}

bool DeleteTree(const std::u16string& path, uint32_t attributes) {
  // The path must come without a trailing separator, because one is added before the mask and
  // before each name.
  char16_t sep = SeparatorOf(path);
  WIN32_FIND_DATAW data;
  HANDLE search = FileAPI().FindFirstFile(path + sep + std::u16string(kAllFiles), data);
  bool ok = true;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::u16string name(data.cFileName);
      // In a do-while, continue goes to the loop condition, so the search still moves on. Without
      // this test "." and ".." would lead the recursion back into the folder itself and up to its
      // parent.
      if (name == u"." || name == kParentStep) continue;
      std::u16string full = path + sep + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = DeleteTree(full, data.dwFileAttributes);
      } else {
        // Windows refuses to delete a read-only file, so the attribute goes first. If that fails,
        // the delete is not tried and the loop ends.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          ok = FileAPI().SetFileAttributes(full, FILE_ATTRIBUTE_NORMAL);
        ok = ok && FileAPI().DeleteFile(full);
      }
    } while (ok && FileAPI().FindNextFile(search, data));
    // Closed before the folder is removed, since an open search handle can keep the folder from
    // going away.
    FileAPI().FindClose(search);
  }
  if (!ok) return false;
  // INVALID_FILE_ATTRIBUTES has every bit set and would pass the read-only test, so it is ruled
  // out first.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !FileAPI().SetFileAttributes(path, FILE_ATTRIBUTE_DIRECTORY))
    return false;
  return FileAPI().RemoveDirectory(path);
}

bool CreateFolderWithParents(const std::u16string& path) {
  // With only "C:\a" present, "C:\a\b\c" first makes its parent "C:\a\b" and then itself. A path
  // with no parent text ends the recursion with false.
  std::u16string parent = ExtractFolder(path, false);
  if (parent.empty()) return false;
  if (!IsFolderPresent(parent) && !CreateFolderWithParents(parent)) return false;
  return FileAPI().CreateDirectory(path, nullptr);
}

}  // namespace

EFileError::EFileError(uint32_t errorCode) : Exception(SysErrorText(errorCode)), errorCode_(errorCode) {}

EFileError::EFileError(uint32_t errorCode, std::u16string message)
    : Exception(std::move(message)), errorCode_(errorCode) {}

const std::u16string& ExeFileName() {
  // A null module means the executable. The static is filled once, even when threads race to it,
  // so the returned reference stays valid until the program's statics are destroyed.
  static const std::u16string name = FileAPI().GetModuleFileName(nullptr);
  return name;
}

const std::u16string& ExeFolder() {
  static const std::u16string folder = ExtractFolder(ExeFileName(), true);
  return folder;
}

HANDLE FileOpenChecked(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                       SECURITY_ATTRIBUTES* security, uint32_t flagsAndAttributes) {
  HANDLE handle;
  try {
    handle = FileAPI().CreateFile(name, access, shareMode, security, disposition, flagsAndAttributes, nullptr);
  } catch (...) {
    throw EFileOpenError(GetLastError(), name);
  }
  // Both null and INVALID_HANDLE_VALUE count as failure, so a caller receives neither.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) throw EFileOpenError(GetLastError(), name);
  return handle;
}

int64_t FileSeekChecked(HANDLE handle, int64_t offset, uint32_t origin) {
  int64_t position = FileAPI().SetFilePointer(handle, offset, origin);
  if (position == TFileAPI::kFailed) RaiseLastError<EFileSeekError>();
  return position;
}

int64_t FileSizeChecked(HANDLE handle) {
  int64_t size = FileAPI().GetFileSize(handle);
  if (size == TFileAPI::kFailed) RaiseLastError<EFileError>();
  return size;
}

void FileSetSizeChecked(HANDLE handle, int64_t size) {
  TFileAPI& api = FileAPI();
  // SetEndOfFile cuts or extends the file at the current position, so the pointer must move to
  // size and back again. The || chain stops at the first failing step, which leaves that step's
  // error as the last one.
  int64_t position = api.SetFilePointer(handle, 0, FILE_CURRENT);
  if (position == TFileAPI::kFailed || api.SetFilePointer(handle, size, FILE_BEGIN) == TFileAPI::kFailed ||
      !api.SetEndOfFile(handle) || api.SetFilePointer(handle, position, FILE_BEGIN) == TFileAPI::kFailed)
    RaiseLastError<EFileAccessError>();
}

void FileTruncateAt(HANDLE handle, int64_t size, int64_t newPosition) {
  TFileAPI& api = FileAPI();
  // Unlike FileSetSizeChecked, this does not keep the old position: the pointer ends at
  // newPosition.
  if (api.SetFilePointer(handle, size, FILE_BEGIN) == TFileAPI::kFailed || !api.SetEndOfFile(handle) ||
      api.SetFilePointer(handle, newPosition, FILE_BEGIN) == TFileAPI::kFailed)
    RaiseLastError<EFileAccessError>();
}

uint32_t FileReadChecked(HANDLE handle, void* buffer, uint32_t offset, uint32_t count) {
  uint32_t done = 0;
  // The offset is counted in bytes from the start of buffer. Reading fewer bytes than asked, as at
  // the end of a file, is no error, so callers must use the returned count.
  if (!FileAPI().ReadFile(handle, static_cast<uint8_t*>(buffer) + offset, count, done))
    RaiseLastError<EFileReadError>();
  return done;
}

uint32_t FileWriteChecked(HANDLE handle, const void* buffer, uint32_t offset, uint32_t count) {
  uint32_t done = 0;
  if (!FileAPI().WriteFile(handle, static_cast<const uint8_t*>(buffer) + offset, count, done))
    RaiseLastError<EFileWriteError>();
  return done;
}

void FileCloseChecked(HANDLE handle) {
  if (!FileAPI().CloseHandle(handle)) RaiseLastError<EFileAccessError>();
}

std::u16string AddTrailingBackslash(const std::u16string& path) {
  if (!path.empty() && IsSeparator(path.back())) return path;
  return path + SeparatorOf(path);
}

std::u16string RemoveTrailingBackslash(const std::u16string& path) {
  if (!path.empty() && IsSeparator(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

int32_t GetPathRootLength(const std::u16string& path) {
  // The root of "C:\x" is "C:", length 2, without the separator.
  if (path.size() >= 2 && path[1] == u':' && IsAsciiLetter(path[0])) return 2;
  if (path.size() >= kMinNetworkPathLength && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // In "\\srv\share\x" the server name ends at 5 and the share at 11, so the root is
    // "\\srv\share", length 11. A missing server or share name gives 0.
    size_t serverEnd = 2;
    while (serverEnd < path.size() && !IsSeparator(path[serverEnd])) ++serverEnd;
    if (serverEnd == 2 || serverEnd >= path.size()) return 0;
    size_t shareEnd = serverEnd + 1;
    while (shareEnd < path.size() && !IsSeparator(path[shareEnd])) ++shareEnd;
    return shareEnd == serverEnd + 1 ? 0 : static_cast<int32_t>(shareEnd);
  }
  // A native absolute path: its root is the file-system root.
  if (!path.empty() && path[0] == kSlash && (path.size() == 1 || !IsSeparator(path[1]))) return 1;
  return 0;
}

std::u16string ExtractPathRoot(const std::u16string& path) {
  return path.substr(0, static_cast<size_t>(GetPathRootLength(path)));
}

std::u16string ExtractFolder(const std::u16string& path, bool withBackslash) {
  if (path.empty()) return {};
  // The search skips the last character, so a trailing separator does not count: "C:\a\b\" gives
  // "C:\a\" or, without the separator, "C:\a".
  size_t sep = LastSeparator(path, path.size() - 1);
  if (sep == std::u16string::npos) return {};
  return path.substr(0, withBackslash ? sep + 1 : sep);
}

std::u16string GetLastPathComponent(const std::u16string& path) {
  // One trailing separator is dropped first; otherwise "C:\a\b\" would give empty text instead of
  // "b".
  std::u16string trimmed = RemoveTrailingBackslash(path);
  return trimmed.substr(LastComponentStart(trimmed));
}

std::u16string ExtractExtension(const std::u16string& path) {
  size_t dot = ExtensionDot(path);
  // A name that ends in a bare dot has no extension.
  if (dot == std::u16string::npos || dot + 1 == path.size()) return {};
  return path.substr(dot);
}

std::u16string ReplaceExtension(const std::u16string& path, const std::u16string& extension) {
  size_t dot = ExtensionDot(path);
  std::u16string result = dot == std::u16string::npos ? path : path.substr(0, dot);
  // The extension may come with or without its dot: "a.txt" with "log" or ".log" gives "a.log". An
  // empty extension just removes the old one.
  if (!extension.empty() && extension[0] != kDot) result += kDot;
  return result + extension;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  // Leaves one separator at the joint: "a\" with "\b" drops one, "a" with "b" gains one.
  bool folderEnds = IsSeparator(folder.back());
  bool nameBegins = IsSeparator(name.front());
  if (folderEnds && nameBegins) return folder + name.substr(1);
  if (!folderEnds && !nameBegins) return folder + SeparatorOf(folder) + name;
  return folder + name;
}

std::u16string MakeRelativePath(const std::u16string& base, const std::u16string& target) {
  // Upper case makes the comparison ignore case. The result is cut from target itself, so its own
  // case survives, which relies on UpperCaseW keeping every character at its index.
  std::u16string b = UpperCaseW(AddTrailingBackslash(base));
  std::u16string t = UpperCaseW(target);
  std::u16string root = ExtractPathRoot(b);
  if (root.empty() || root != ExtractPathRoot(t)) return target;
  size_t i = root.size();
  size_t commonInTarget = i;
  while (i < b.size() && i < t.size() && SameChar(b[i], t[i])) {
    // Only whole components count as common. With "C:\ab" and "C:\ac" the match runs through "a",
    // but the cut stays at 3, just after the separator.
    if (IsSeparator(b[i])) commonInTarget = i + 1;
    ++i;
  }
  size_t commonInBase = commonInTarget;
  if (i == t.size() && i < b.size() && IsSeparator(b[i])) {
    // Target is a folder that base lies in: the separator after it is
    // common too, so it adds no step up.
    commonInTarget = t.size();
    commonInBase = i + 1;
  }
  char16_t sep = SeparatorOf(base);
  std::u16string result;
  // One step up for each base component left over. Base "C:\a\b" and target "C:\a\c\d.txt" share 5
  // characters; "B\" remains, so the result is "..\c\d.txt".
  for (size_t k = commonInBase; k < b.size(); ++k)
    if (IsSeparator(b[k])) result += std::u16string(kParentStep) + sep;
  return result + target.substr(commonInTarget);
}

bool SameFileName(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && SameTextFolded(a, b);
}

std::u16string GetCurrentFolder(bool withBackslash) {
  std::u16string folder = FileAPI().GetCurrentDirectory();
  return withBackslash ? AddTrailingBackslash(folder) : RemoveTrailingBackslash(folder);
}

bool SetCurrentFolder(const std::u16string& path) { return FileAPI().SetCurrentDirectory(path); }

bool IsFolderPresent(const std::u16string& path) {
  uint32_t attributes = QueryAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFilePresent(const std::u16string& path) {
  uint32_t attributes = QueryAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceFolder(const std::u16string& path) {
  if (path.empty()) return false;
  if (IsFolderPresent(path)) return true;
  return CreateFolderWithParents(RemoveTrailingBackslash(path));
}

bool DeleteFolderTree(const std::u16string& path) {
  // Stops empty text from becoming a search for "\*.*", which would start at the root of the
  // current drive.
  if (path.empty()) return false;
  std::u16string folder = RemoveTrailingBackslash(path);
  return DeleteTree(folder, FileAPI().GetFileAttributes(folder));
}

void DeleteFileForced(const std::u16string& name) {
  TFileAPI& api = FileAPI();
  // Returns quietly when the file is gone, and also when the name is a folder's.
  if (api.DeleteFile(name) || !IsFilePresent(name)) return;
  uint32_t attributes = api.GetFileAttributes(name);
  api.SetFileAttributes(name, FILE_ATTRIBUTE_NORMAL);
  if (api.DeleteFile(name)) return;
  // Taken before the attributes are restored, as that call may overwrite the last error.
  uint32_t code = GetLastError();
  api.SetFileAttributes(name, attributes);
  throw EFileAccessError(code, IntToDecStr(static_cast<int32_t>(code)) + u" " + name);
}

std::u16string ExpandEnvironmentText(const std::u16string& text) {
  // The first call only asks for the size, which includes the closing null: a two-character value
  // needs 3.
  DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::vector<char16_t> buffer(needed);
  DWORD written = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
  // The environment may grow between the two calls; a count above the buffer's size means the text
  // did not fit.
  if (written == 0 || written > needed) return {};
  return std::u16string(buffer.data(), written - 1);
}

std::u16string ExpandEnvVariable(const std::u16string& name) {
  // A lone "%" would otherwise pass as both the opening and the closing sign.
  if (name.empty() || name == u"%") return {};
  bool opens = name.front() == kPercent;
  bool closes = name.back() == kPercent;
  if (opens != closes) return {};
  std::u16string reference = opens ? name : kPercent + name + kPercent;
  std::u16string value = ExpandEnvironmentText(reference);
  // Windows leaves a reference to an unknown variable as it stands, so getting the same text back
  // means it is not set.
  if (SameFileName(value, reference)) return {};
  return value;
}

TExpandPathHook SetExpandPathHook(TExpandPathHook hook) { return expandPathHook.exchange(hook); }

void ExpandPlatformPath(std::u16string& path) {
  // The slot is read once, so a hook removed by another thread between the test and the call
  // cannot leave a null pointer to call.
  if (TExpandPathHook hook = expandPathHook.load()) hook(path);
}

}  // namespace cv

/*
 * Resolves paths and reads folder contents: it replaces %NAME% macros, resolves relative paths
 * against the application folder, lists folders, fills file records, finds special folders and
 * reads link targets. ExpandPath joins the two path steps and is installed as the expansion hook
 * when the unit object is built. Folder listing and single-file lookup share FillFileParams for
 * the record and LinkTargetPath for the retry after access is denied. The unit object also owns
 * the COM initialization, shell allocator and shell32 handle behind the special-folder lookup.
 */
#include "platform/win/cxFileUtilsEx.h"

#include <algorithm>
#include <vector>

#include "core/cvCaseFolding.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/winFileAPI.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_tempfolders.h"
#include "winport/kernel32/kernel32_time.h"
#include "winport/ole32/ole32.h"
#include "winport/shell/shell_folders.h"

namespace cv {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kSlash = u'/';
constexpr char16_t kPercent = u'%';
constexpr char16_t kDot = u'.';
constexpr std::u16string_view kParentStep = u"..";
constexpr const char16_t* kTempSubfolder = u"TEMP";
constexpr const char16_t* kShellLibrary = u"shell32.dll";
constexpr const char* kPathFromIdListW = "SHGetPathFromIDListW";
// The conversion buffers hold a path of MAX_PATH characters and its zero.
constexpr size_t kShellPathBuffer = MAX_PATH + 1;
constexpr uint32_t kLow16Bits = 0xFFFF;

// Byte offsets in the reparse data.
constexpr size_t kSubstituteNameLength = 10;
constexpr size_t kPrintNameOffset = 12;
constexpr size_t kPrintNameLength = 14;
constexpr size_t kMountPointPathBuffer = 16;
// A symbolic link has four bytes of flags between the name fields and the names; a mount point has
// none, so its names start at 16.
constexpr size_t kSymlinkPathBuffer = 20;

enum TAppDataKind : int32_t { adk_Common = 0, adk_Local = 1, adk_Roaming = 2 };

bool IsSeparator(char16_t c) { return c == kBackslash || c == kSlash; }

bool IsDotName(const std::u16string& name) { return name == u"." || name == kParentStep; }

// The shell's allocator taken at start-up, COM on the start-up thread, and
// shell32 when this unit had to load it for the path conversion.
struct FileUtilsExUnit {
  IMalloc* malloc = nullptr;
  bool comInitialized = false;
  HMODULE loadedShell = nullptr;
  TExpandPathHook previousHook = nullptr;

  FileUtilsExUnit() {
    // CoInitialize also succeeds when COM is already set up on this thread, and each success needs
    // its own CoUninitialize. A failure must not be balanced, so the outcome is kept for the
    // destructor.
    comInitialized = SUCCEEDED(CoInitialize(nullptr));
    if (FAILED(SHGetMalloc(&malloc))) malloc = nullptr;
    previousHook = SetExpandPathHook(&ExpandPath);
  }
  ~FileUtilsExUnit() {
    // The hook goes back first, so that it no longer leads to ExpandPath while the resources are
    // released. The allocator is a COM object and must go before CoUninitialize.
    SetExpandPathHook(previousHook);
    if (malloc) malloc->Release();
    if (comInitialized) CoUninitialize();
    if (loadedShell) FreeLibrary(loadedShell);
  }
};

// After the window API, the hooks and the application unit.
__attribute__((init_priority(130))) FileUtilsExUnit fileUtilsExUnit;

using TPathFromIdListW = BOOL (*)(LPCITEMIDLIST pidl, LPWSTR path);

TPathFromIdListW PathFromIdListW() {
  static const TPathFromIdListW entry = [] {
    HMODULE shell = GetModuleHandleW(kShellLibrary);
    // GetModuleHandleW adds no reference, so a shell32 that was already present is not recorded
    // for freeing. The static runs this once; a failed lookup is not tried again.
    if (!shell) shell = fileUtilsExUnit.loadedShell = LoadLibraryW(kShellLibrary);
    return shell ? reinterpret_cast<TPathFromIdListW>(GetProcAddress(shell, kPathFromIdListW)) : nullptr;
  }();
  return entry;
}

std::u16string PathFromIdList(LPCITEMIDLIST pidl) {
  if (TPathFromIdListW convert = PathFromIdListW()) {
    WCHAR buffer[kShellPathBuffer] = {};
    return convert(pidl, buffer) ? std::u16string(buffer) : std::u16string();
  }
  char buffer[kShellPathBuffer] = {};
  return SHGetPathFromIDListA(pidl, buffer) ? AnsiToUnicode(buffer) : std::u16string();
}

// Switches off critical-error dialogs for the life of the object.
class ErrorModeScope {
 public:
  // SetErrorMode acts on the whole process and returns the mode it replaces, which the destructor
  // puts back.
  ErrorModeScope() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~ErrorModeScope() { SetErrorMode(previous_); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT previous_;
};

// Closes a folder search however the scope is left.
class SearchScope {
 public:
  explicit SearchScope(HANDLE search) : search_(search) {}
  ~SearchScope() {
    if (search_ != INVALID_HANDLE_VALUE) FileAPI().FindClose(search_);
  }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  HANDLE search_;
};

// The local calendar time of a file time; all zero when it has none.
SYSTEMTIME LocalSystemTime(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME result{};
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &result)) return SYSTEMTIME{};
  return result;
}

int64_t CompressedSize(const std::u16string& path, int64_t fallback) {
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(ToLongPath(path).c_str(), &high);
  // 0xFFFFFFFF is also a valid low half of a large size, so only the last error tells a failure
  // from a result.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return fallback;
  return static_cast<int64_t>((uint64_t(high) << 32) | low);
}

// The whole record from a found entry; entryPath names it for the
// compressed size.
void FillFileParams(const WIN32_FIND_DATAW& data, const std::u16string& entryPath, TFileParams& params) {
  // Callers reuse one record for many entries; clearing it keeps a folder from inheriting the size
  // of the file before it.
  params = TFileParams{};
  params.Name = data.cFileName;
  size_t dot = params.Name.rfind(kDot);
  // ExtPos is the 1-based position of the last dot, or one past the end without a dot: "a.txt"
  // gives 2 and "abc" gives 4.
  params.ExtPos = static_cast<int32_t>(dot == std::u16string::npos ? params.Name.size() : dot) + 1;
  params.ShortName = data.cAlternateFileName[0] ? std::u16string(data.cAlternateFileName) : params.Name;
  params.Attributes = static_cast<uint16_t>(data.dwFileAttributes & kLow16Bits);
  params.IsFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!params.IsFolder) {
    params.Size = static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    params.SizeOnDisk = data.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED ? CompressedSize(entryPath, params.Size)
                                                                          : params.Size;
  }
  params.CreationTime = LocalSystemTime(data.ftCreationTime);
  params.LastAccessTime = LocalSystemTime(data.ftLastAccessTime);
  params.LastWriteTime = LocalSystemTime(data.ftLastWriteTime);
}

// Where a link leads, as a path to search: a relative target is relative
// to the link's folder. Empty when the link gives no target.
std::u16string LinkTargetPath(const std::u16string& link) {
  std::u16string target;
  bool mountPoint;
  if (!GetReparseTarget(link, target, mountPoint) || target.empty()) return {};
  if (GetPathRootLength(target) > 0) return target;
  // The trailing separator goes first, so that the component taken off is the link itself and the
  // target is joined to the folder that contains it.
  return JoinPath(ExtractFolder(RemoveTrailingBackslash(link), true), target);
}

[[noreturn]] void RaiseFolderError(uint32_t code) {
  switch (code) {
    case ERROR_PATH_NOT_FOUND: throw EFolderNotFound(code);
    case ERROR_ACCESS_DENIED: throw EFolderAccessDenied(code);
    default: throw EFolderError(code);
  }
}

// A link is followed once: a link that denies access and leads to another
// such link ends there instead of going round.
int32_t ListFolder(void* data, const std::u16string& folder, const std::u16string& mask, TEnumFolderCallback callback,
                   bool followLink) {
  WIN32_FIND_DATAW found;
  HANDLE search = FileAPI().FindFirstFile(JoinPath(folder, mask), found);
  if (search == INVALID_HANDLE_VALUE) {
    uint32_t code = GetLastError();
    switch (code) {
      // Nothing matching the mask is an empty result, not an error.
      case ERROR_FILE_NOT_FOUND: return 0;
      case ERROR_PATH_NOT_FOUND: throw EFolderNotFound(code);
      case ERROR_ACCESS_DENIED: {
        // Denied access may come from a link that cannot be listed itself although its target can.
        // Without a target, or on the second round, the denial is reported.
        std::u16string target = followLink ? LinkTargetPath(folder) : std::u16string();
        if (target.empty()) throw EFolderAccessDenied(code);
        return ListFolder(data, target, mask, callback, false);
      }
      default: throw EFolderError(code, folder);
    }
  }
  // From here on the search is closed even when the callback or a folder error throws.
  SearchScope scope(search);
  int32_t counted = 0;
  bool stop = false;
  TFileParams params;
  do {
    std::u16string name(found.cFileName);
    // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
    if (IsDotName(name)) continue;
    FillFileParams(found, JoinPath(folder, name), params);
    // The callback receives the number of entries accepted so far and decides by its result
    // whether this one counts. Setting stop ends the loop, but an entry accepted in the same call
    // is still counted. Without a callback each entry counts.
    if (!callback || callback(data, counted, params, stop)) ++counted;
  } while (!stop && FileAPI().FindNextFile(search, found));
  // After a stop FindNextFile was not called, so the last error says nothing about the listing and
  // is not examined.
  if (!stop) {
    uint32_t code = GetLastError();
    if (code != ERROR_SUCCESS && code != ERROR_NO_MORE_FILES) RaiseFolderError(code);
  }
  return counted;
}

std::u16string AppName() { return ReplaceExtension(GetLastPathComponent(ExeFileName()), u""); }

// The value of a macro written with its "%" signs, before the trailing
// separator is set.
std::u16string MacroValue(const std::u16string& macro) {
  struct Entry {
    const char16_t* Macro;
    std::u16string (*Value)();
  };
  static const Entry kMacros[] = {
      {u"%TEMP%", [] { return GetTempFolder(true); }},
      {u"%TARGETOS%", [] { return std::u16string(kTargetOS); }},
      {u"%APPNAME%", [] { return AppName(); }},
      {u"%APPPATH%", [] { return ExeFolder(); }},
      {u"%EXENAME%", [] { return ExeFileName(); }},
      {u"%APPDATA%", [] { return GetAppDataFolder(adk_Roaming, false); }},
      {u"%LOCALAPPDATA%", [] { return GetAppDataFolder(adk_Local, false); }},
      {u"%PROGRAMDATA%", [] { return GetAppDataFolder(adk_Common, false); }},
      {u"%SYSTEMROOT%", [] { return GetWindowsFolder(false); }},
  };
  // The built-in macros come before the environment and ignore case, so %temp% yields the folder
  // GetTempFolder has checked rather than the raw variable.
  for (const Entry& e : kMacros)
    if (SameTextFolded(macro, e.Macro)) return e.Value();
  return ExpandEnvVariable(macro);
}

bool IsExistingFolder(const std::u16string& path) { return !path.empty() && IsFolderPresent(path); }

std::u16string SystemTempFolder() {
  DWORD needed = GetTempPathW(0, nullptr);
  // The first call returns the size needed including the zero. The second returns the length
  // without it, or the size needed if the buffer is too small, so a result that does not fit below
  // the buffer size is dropped. If the first call fails, the one-character buffer leads to the
  // same empty result.
  std::vector<WCHAR> buffer(needed + 1);
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  return length == 0 || length >= buffer.size() ? std::u16string() : std::u16string(buffer.data(), length);
}

}  // namespace

std::u16string GetPathMacroValue(const std::u16string& name, bool trailing) {
  if (name.empty() || name == u"%") return {};
  if (name.front() != kPercent && name.back() != kPercent) return MacroValue(kPercent + name + kPercent);
  std::u16string value = MacroValue(name);
  SetTrailingBackslash(value, trailing);
  return value;
}

bool FindPathMacro(const std::u16string& text, int32_t& position, std::u16string& macro, bool foldCase, bool search) {
  // Positions are 1-based on the way in and out; anything below 1 is taken as the start.
  if (position < 2) position = 1;
  size_t from = static_cast<size_t>(position - 1);
  size_t open;
  if (search) {
    open = from < text.size() ? text.find(kPercent, from) : std::u16string::npos;
  } else {
    // Without search only a macro that opens the text counts, and a miss here leaves the position
    // unchanged.
    open = from == 0 && !text.empty() && text[0] == kPercent ? 0 : std::u16string::npos;
    if (open == std::u16string::npos) return false;
  }
  size_t close = open == std::u16string::npos ? open : text.find(kPercent, open + 1);
  if (close == std::u16string::npos) {
    position = static_cast<int32_t>(text.size()) + 1;
    return false;
  }
  macro = text.substr(open, close - open + 1);
  if (foldCase) macro = FoldCaseRange(macro, 1, static_cast<int32_t>(macro.size()));
  // The 1-based position just after the closing sign: "%TEMP%\a" closes at index 5, so the next
  // scan starts at 7.
  position = static_cast<int32_t>(close) + 2;
  return true;
}

bool ExpandPathMacros(std::u16string& path, bool startOnly) {
  bool replaced = false;
  int32_t position = 1;
  std::u16string macro;
  while (FindPathMacro(path, position, macro, false, !startOnly)) {
    std::u16string value = GetPathMacroValue(macro, false);
    // An unknown macro stays in the text as written; the position is already past it, so the loop
    // moves on.
    if (value.empty()) continue;
    size_t start = static_cast<size_t>(position - 1) - macro.size();
    path.replace(start, macro.size(), value);
    // The scan resumes after the inserted value, so a "%" inside a value is not expanded again and
    // cannot make the loop endless. For "%TEMP%\a" the start is 7 - 1 - 6 = 0, and a value of 7
    // characters sets the position to 8.
    position = static_cast<int32_t>(start + value.size()) + 1;
    replaced = true;
  }
  return replaced;
}

std::u16string ResolveRelativePath(const std::u16string& base, const std::u16string& path, char16_t separator) {
  // Another separator is turned into a backslash in whichever text contains it, and the call
  // repeats with a backslash, so it recurses only once. ReplaceCharCopy leaves its copy unset when
  // it finds nothing, hence the choice between copy and original.
  if (separator != kBackslash) {
    std::u16string newBase, newPath;
    bool inBase = ReplaceCharCopy(base, kBackslash, separator, newBase);
    bool inPath = ReplaceCharCopy(path, kBackslash, separator, newPath);
    if (inBase || inPath)
      return ResolveRelativePath(inBase ? newBase : base, inPath ? newPath : path, kBackslash);
  }
  if (GetPathRootLength(path) > 0) return path;
  size_t position = 0;
  int32_t steps = 0;
  // Each leading "..\" is counted here and later takes one component off the base. With base
  // "C:\a\b\" and path "..\x.txt", one step cuts "C:\a\b" to "C:\a", and the result is
  // "C:\a\x.txt".
  while (position + 3 <= path.size() && path.compare(position, 2, kParentStep) == 0 &&
         IsSeparator(path[position + 2])) {
    position += 3;
    ++steps;
  }
  if (position < path.size() && IsSeparator(path[position])) ++position;

  // A native root ("/") is its own separator: it is never cut, and the
  // steps stop there.
  auto root = static_cast<size_t>(GetPathRootLength(base));
  auto withoutTrailing = [root](const std::u16string& text) {
    return text.size() > std::max<size_t>(root, 1) && IsSeparator(text.back()) ? text.substr(0, text.size() - 1)
                                                                                : text;
  };
  std::u16string cut = withoutTrailing(base);
  size_t end = cut.size();
  for (int32_t step = 0; step < steps && end > 0; ++step) {
    size_t at = end;
    while (at > 0 && !IsSeparator(cut[at - 1])) --at;
    if (at > 0 && at - 1 < root) {
      end = root;
      break;
    }
    end = at > 0 ? at - 1 : 0;
  }
  std::u16string basePart = cut.substr(0, end);
  std::u16string rest = path.substr(position);
  return rest.empty() ? withoutTrailing(basePart) : JoinPath(basePart, rest);
}

std::u16string ExpandPathFromAppFolder(const std::u16string& path, char16_t separator) {
  return ResolveRelativePath(ExeFolder(), path, separator);
}

void ExpandPath(std::u16string& path) {
  // Macros go first: a path such as "%TEMP%\x" has no root until its macro is replaced, and would
  // otherwise be placed under the application folder.
  ExpandPathMacros(path, false);
  path = ExpandPathFromAppFolder(path, kBackslash);
}

std::u16string ExpandPathCopy(const std::u16string& path) {
  std::u16string copy = path;
  ExpandPath(copy);
  return copy;
}

void SetTrailingBackslash(std::u16string& path, bool trailing) {
  // The native root "/" is a separator alone: removing it would leave no path.
  if (path.empty() || (path.size() == 1 && IsSeparator(path[0]))) return;
  path = trailing ? AddTrailingBackslash(path) : RemoveTrailingBackslash(path);
}

bool ReplaceCharCopy(const std::u16string& text, char16_t newChar, char16_t oldChar, std::u16string& copy) {
  if (text.find(oldChar) == std::u16string::npos) return false;
  copy = text;
  for (char16_t& c : copy)
    if (c == oldChar) c = newChar;
  return true;
}

bool IsRootPath(const std::u16string& path) {
  auto root = static_cast<size_t>(GetPathRootLength(path));
  return root > 0 && (path.size() == root || (path.size() == root + 1 && IsSeparator(path[root])));
}

bool GetFileAttributesSafe(const std::u16string& path, uint16_t& attributes) {
  uint32_t found;
  {
    ErrorModeScope scope;
    found = FileAPI().GetFileAttributes(path);
  }
  if (found != INVALID_FILE_ATTRIBUTES) {
    attributes = static_cast<uint16_t>(found & kLow16Bits);
    return true;
  }
  // The search reads the entry in the parent folder rather than the file itself, so it can answer
  // where the direct query fails. When both fail, attributes keeps its old value.
  WIN32_FIND_DATAW data;
  HANDLE search = FileAPI().FindFirstFile(path, data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FileAPI().FindClose(search);
  attributes = static_cast<uint16_t>(data.dwFileAttributes & kLow16Bits);
  return true;
}

bool GetFileParams(const std::u16string& path, TFileParams& params) {
  WIN32_FIND_DATAW data;
  std::u16string searched = path;
  HANDLE search = FileAPI().FindFirstFile(path, data);
  // The last error must be read straight after the failed search. The path searched is remembered,
  // because after a retry the record, its name and its compressed size belong to the link's
  // target.
  if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    searched = LinkTargetPath(path);
    if (!searched.empty()) search = FileAPI().FindFirstFile(searched, data);
  }
  if (search == INVALID_HANDLE_VALUE) return false;
  SearchScope scope(search);
  std::u16string name(data.cFileName);
  if (IsDotName(name)) return false;
  FillFileParams(data, JoinPath(ExtractFolder(searched, true), name), params);
  return true;
}

int32_t EnumFolder(void* data, const std::u16string& folder, const std::u16string& mask, TEnumFolderCallback callback) {
  return ListFolder(data, folder, mask, callback, true);
}

std::u16string GetSpecialFolderPath(int32_t csidl) {
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) || !pidl) return {};
  std::u16string path = PathFromIdList(pidl);
  // The shell allocated the list, so the shell's allocator must free it: the one taken at
  // start-up, or one obtained and released here if that failed.
  if (IMalloc* malloc = fileUtilsExUnit.malloc) {
    malloc->Free(pidl);
  } else if (SUCCEEDED(SHGetMalloc(&malloc))) {
    malloc->Free(pidl);
    malloc->Release();
  }
  return path;
}

std::u16string GetAppDataFolder(int32_t kind, bool trailing) {
  int32_t csidl = kind == adk_Common ? CSIDL_COMMON_APPDATA
                  : kind == adk_Local ? CSIDL_LOCAL_APPDATA
                  : kind == adk_Roaming ? CSIDL_APPDATA
                                        : -1;
  // Folder codes start at 0, so -1 marks an unknown kind, which skips the shell and takes the
  // environment variable.
  std::u16string path = csidl >= 0 ? GetSpecialFolderPath(csidl) : std::u16string();
  if (path.empty()) path = ExpandEnvVariable(kind == adk_Local ? u"LOCALAPPDATA" : u"APPDATA");
  SetTrailingBackslash(path, trailing);
  return path;
}

std::u16string GetWindowsFolder(bool trailing) {
  std::u16string path = GetSpecialFolderPath(CSIDL_WINDOWS);
  if (path.empty()) path = ExpandEnvVariable(u"SYSTEMROOT");
  // The constant is the last resort when neither the shell nor the environment names the folder.
  if (path.empty()) path = kDefaultWindowsFolder;
  SetTrailingBackslash(path, trailing);
  return path;
}

std::u16string GetTempFolder(bool trailing) {
  std::u16string windows = ExpandEnvVariable(u"WINDIR");
  // The order is the order of preference. An empty WINDIR stays empty and is rejected below,
  // instead of becoming a bare "TEMP" that depends on the current folder.
  std::u16string candidates[] = {ExpandEnvVariable(u"TEMP"), ExpandEnvVariable(u"TMP"),
                                 windows.empty() ? windows : JoinPath(windows, kTempSubfolder), SystemTempFolder()};
  std::u16string folder;
  for (const std::u16string& candidate : candidates)
    if (IsExistingFolder(candidate)) {
      folder = candidate;
      break;
    }
  if (folder.empty()) {
    folder = JoinPath(ExeFolder(), kTempSubfolder);
    // The folder is checked again after its creation; if it cannot be had, the application folder
    // itself serves, so the caller gets a folder either way.
    if (!ForceFolder(folder) || !IsFolderPresent(folder)) folder = ExeFolder();
  }
  SetTrailingBackslash(folder, trailing);
  return folder;
}

bool IsReparsePoint(const std::u16string& path) {
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool GetReparseTarget(const std::u16string& path, std::u16string& target, bool& mountPoint) {
  mountPoint = false;
  target.clear();
  if (!IsReparsePoint(path)) return false;
  // Access 0 asks for no right to read the contents, so a link that refuses listing can still be
  // opened for its target. Backup semantics are needed to open a folder, and the reparse flag
  // opens the link instead of following it.
  HANDLE handle = FileAPI().CreateFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  std::vector<uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &returned, nullptr);
  FileAPI().CloseHandle(handle);
  auto word = [&](size_t at) { return static_cast<size_t>(buffer[at] | (buffer[at + 1] << 8)); };
  if (!ok || returned < kMountPointPathBuffer || returned > buffer.size() ||
      returned < word(kSubstituteNameLength) + 2)
    return false;
  uint32_t tag = PeekUInt32(buffer.data(), 0);
  size_t pathBuffer;
  if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    pathBuffer = kMountPointPathBuffer;
    mountPoint = true;
  } else if (tag == IO_REPARSE_TAG_SYMLINK) {
    pathBuffer = kSymlinkPathBuffer;
  } else {
    // True means that a reparse point was read, not that its target is known: for other tags, and
    // for a name that runs past the data, target stays empty. Callers must test both.
    return true;
  }
  // The offset is made even, as the name consists of 16-bit characters. For a mount point with
  // print-name offset 28 and length 12, the name starts at 44 and has 6 characters, so at least 56
  // bytes must have been returned.
  size_t start = pathBuffer + (word(kPrintNameOffset) & ~size_t(1));
  size_t length = word(kPrintNameLength) / sizeof(char16_t);
  if (start + length * sizeof(char16_t) > returned) return true;
  target.resize(length);
  for (size_t i = 0; i < length; ++i) target[i] = static_cast<char16_t>(word(start + 2 * i));
  return true;
}

}  // namespace cv

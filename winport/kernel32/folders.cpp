/*
 * Implements folder searches, file attributes and operations on names with POSIX calls, after
 * turning each Windows path into a native one. FindFirstFileW reads and sorts all matches at once
 * and keeps them in a SearchObject; FindNextFileW walks through that list and FindClose drops the
 * handle. The attribute helpers derive Windows attributes from the mode bits and a leading dot in
 * the name. Most functions pass errno on as the last error, with exceptions where Windows callers
 * expect another code.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "winport/internal/handles.h"
#include "winport/internal/paths.h"
#include "winport/internal/posix_errors.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace winport {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
constexpr uint64_t kNanosecondsPerFileTimeTick = 100;

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// One second and 500 ns after the Unix epoch gives the epoch constant plus 10000000 + 5 ticks.
// Times before 1970 work as well, because the unsigned sum wraps round to the right value.
FILETIME ToFileTime(const timespec& t) {
  uint64_t ticks = kUnixEpochAsFileTime + static_cast<uint64_t>(t.tv_sec) * kFileTimeTicksPerSecond +
                   static_cast<uint64_t>(t.tv_nsec) / kNanosecondsPerFileTimeTick;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// name must be the last path component, since a leading dot marks a hidden file. A folder ".git"
// with mode 0755 is a directory and hidden. FILE_ATTRIBUTE_NORMAL is returned only when nothing
// else applies, and a link itself gets the reparse attribute alone.
DWORD AttributesOf(const struct stat& st, std::string_view name) {
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && !IsDotName(name)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b/" gives "b", and "/" gives an empty name. The result points into path, which must
  // outlive it.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Windows wildcards over UTF-16 units: "*" any run, "?" one unit.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
  // starP and starN remember the last "*" and where its run ends in the name, so a mismatch can be
  // retried without recursion.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // Lets the last "*" take one unit more and tries again behind it. For "*ab" on "aab" the "b"
      // fails against the second "a"; the star then takes the first "a" and the rest matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool MatchFindPattern(std::u16string_view pattern, std::u16string_view name) {
  // "Makefile" has no dot, so it fails "*.*" here and is then tried against "*", which matches.
  if (MatchWildcard(pattern, name)) return true;
  // "x.*" also names "x" itself, and "*.*" every name.
  return pattern.ends_with(u".*") && name.find(u'.') == std::u16string_view::npos &&
         MatchWildcard(pattern.substr(0, pattern.size() - 2), name);
}

struct FoundEntry {
  std::string name;
  struct stat st;
};

// A snapshot taken by FindFirstFileW: files created or deleted later do not change the result.
// next is the index of the entry FindNextFileW returns next.
class SearchObject : public KernelObject {
 public:
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

void FillFindData(const FoundEntry& e, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = AttributesOf(e.st, e.name);
  // struct stat has no creation time; the time of the last status change is used in its place.
  data->ftCreationTime = ToFileTime(e.st.st_ctim);
  data->ftLastAccessTime = ToFileTime(e.st.st_atim);
  data->ftLastWriteTime = ToFileTime(e.st.st_mtim);
  uint64_t size = !S_ISREG(e.st.st_mode) ? 0 : static_cast<uint64_t>(e.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::u16string name = ToUtf16(e.name);
  // A longer name is cut to MAX_PATH - 1 units; the zero after it comes from clearing the
  // structure.
  size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), n, data->cFileName);
}

BOOL FailWithErrno() {
  SetLastErrorFromErrno(errno);
  return FALSE;
}

// Copies the text and its zero when it fits; otherwise the size needed.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD bufferLength) {
  // The zero is counted only when the text does not fit: "abc" returns 3 with a buffer of 4 and 4
  // with a buffer of 3. A result below bufferLength therefore means the text was copied.
  if (!buffer || text.size() + 1 > bufferLength) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace

}  // namespace winport

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  std::u16string text(pattern ? pattern : u"");
  size_t sep = text.find_last_of(u"\\/");
  // The separator stays with the folder, so "/x" searches "/" and not an empty path. A pattern
  // that ends in a separator leaves no name to match and is refused below.
  std::u16string folderPart = sep == std::u16string::npos ? u"." : text.substr(0, sep + 1);
  std::u16string namePattern = sep == std::u16string::npos ? text : text.substr(sep + 1);
  if (!data || namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder = winport::NativePath(folderPart);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) {
    // A missing folder is ERROR_PATH_NOT_FOUND, while a folder without a match is
    // ERROR_FILE_NOT_FOUND.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : winport::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<winport::SearchObject>();
  std::string prefix = folder.ends_with('/') ? folder : folder + '/';
  while (dirent* e = ::readdir(dir.get())) {
    if (!winport::MatchFindPattern(namePattern, winport::ToUtf16(e->d_name))) continue;
    winport::FoundEntry found{e->d_name, {}};
    // An entry that vanished since readdir is left out. lstat makes a link appear as the link and
    // not as its target.
    if (::lstat((prefix + found.name).c_str(), &found.st) != 0) continue;
    search->entries.push_back(std::move(found));
  }
  // readdir promises no order; sorting by the bytes of the name makes the results repeatable.
  std::sort(search->entries.begin(), search->entries.end(),
            [](const winport::FoundEntry& a, const winport::FoundEntry& b) { return a.name < b.name; });
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  winport::FillFindData(search->entries[0], data);
  // Entry 0 has just been returned, so FindNextFileW goes on with the second.
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  return winport::RegisterHandle(search);
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
  auto obj = winport::LookupHandleAs<winport::SearchObject>(search);
  if (!obj || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (obj->next >= obj->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  winport::FillFindData(obj->entries[obj->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE search) {
  if (!winport::LookupHandleAs<winport::SearchObject>(search)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  winport::UnregisterHandle(search);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string path = winport::NativePath(fileName ? fileName : u"");
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    SetLastError(path.empty() || errno == ENOENT ? ERROR_FILE_NOT_FOUND : winport::Win32ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = winport::AttributesOf(st, winport::LastComponent(path));
  struct stat own;
  // stat above followed the link, so the attributes are those of the target and a dangling link
  // has already failed. The link adds the reparse attribute: a link to a folder shows both.
  // FILE_ATTRIBUTE_NORMAL is dropped because it may only stand alone.
  if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
    attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  std::string path = winport::NativePath(fileName ? fileName : u"");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return winport::FailWithErrno();
  mode_t mode = st.st_mode & 07777;
  // Setting read-only takes write permission from everyone, clearing it gives it back to the owner
  // only: 0664 becomes 0444, and then 0644. The other attribute bits have no effect.
  mode = attributes & FILE_ATTRIBUTE_READONLY ? mode & ~winport::kAllWriteBits : mode | S_IWUSR;
  if (::chmod(path.c_str(), mode) != 0) return winport::FailWithErrno();
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES*) {
  std::string path = winport::NativePath(pathName ? pathName : u"");
  if (::mkdir(path.c_str(), 0777) != 0) return winport::FailWithErrno();
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  std::string path = winport::NativePath(pathName ? pathName : u"");
  if (::rmdir(path.c_str()) != 0) return winport::FailWithErrno();
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
  std::string from = winport::NativePath(existingName ? existingName : u"");
  std::string to = winport::NativePath(newName ? newName : u"");
  // RENAME_NOREPLACE makes the check for an existing target part of the rename itself, so no file
  // created in between can be overwritten.
  unsigned int renameFlags = flags & MOVEFILE_REPLACE_EXISTING ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), renameFlags) == 0) return TRUE;
  if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED)) return winport::FailWithErrno();
  // Another file system: copy, then remove the original.
  std::error_code ec;
  auto options = flags & MOVEFILE_REPLACE_EXISTING ? std::filesystem::copy_options::overwrite_existing
                                                   : std::filesystem::copy_options::none;
  // The original is removed only after the copy succeeded. If the removal fails, the call fails
  // but the copy stays. ec is empty when remove found nothing to delete, hence the fallback code.
  if (!std::filesystem::copy_file(from, to, options, ec) || !std::filesystem::remove(from, ec)) {
    SetLastError(ec ? winport::Win32ErrorFromErrno(ec.value()) : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string path = winport::NativePath(fileName ? fileName : u"");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return winport::FailWithErrno();
  // unlink asks for write permission on the folder, not on the file, so a read-only file has to be
  // refused here. A link is exempt, because only the link itself is deleted.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) return winport::FailWithErrno();
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) {
    SetLastError(winport::Win32ErrorFromErrno(ec.value()));
    return 0;
  }
  return winport::CopyOut(winport::ToUtf16(current.string()), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
  std::string path = winport::NativePath(pathName ? pathName : u"");
  // The current directory belongs to the whole process, so this changes how relative paths resolve
  // in all threads.
  if (::chdir(path.c_str()) != 0) return winport::FailWithErrno();
  return TRUE;
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct stat st;
  if (::stat(winport::NativePath(longPath).c_str(), &st) != 0) {
    winport::SetLastErrorFromErrno(errno);
    return 0;
  }
  // There are no short names here: an existing path is returned as it was given.
  return winport::CopyOut(longPath, shortPath, bufferLength);
}

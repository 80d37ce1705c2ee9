/*
 * Turns a Windows path in UTF-16 into a UTF-8 path with forward slashes for the native file calls.
 * NativePath strips a long-path prefix and returns the converted path at once when it names
 * something that exists. Otherwise ResolveIgnoringCase walks it component by component and takes
 * the spelling found on disk. A path without a full match still comes back, so it can name a file
 * that is yet to be made. Only ASCII letters are folded; others must match exactly.
 */
#include "winport/internal/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "winport/internal/utf.h"

namespace winport {

namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
constexpr std::u16string_view kLongUncPrefix = u"\\\\?\\UNC\\";

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow a link, so a link whose target is missing still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The entry of folder whose name equals name without regard to ASCII case,
// or empty text. Of several such entries the first in byte order wins, so
// the choice does not depend on the order of the folder.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
  if (!dir) return {};
  std::string found;
  while (dirent* e = ::readdir(dir.get()))
    if (SameTextIgnoringAsciiCase(e->d_name, name) && (found.empty() || e->d_name < found)) found = e->d_name;
  return found;
}

std::string ResolveIgnoringCase(const std::string& path) {
  std::string resolved;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    resolved.assign(1, '/');
    pos = 1;
  }
  bool matching = true;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(pos, end - pos);
    if (!component.empty()) {
      std::string candidate = resolved + component;
      // After the first component without a match the rest is appended as written, with no more
      // folder reads: if only "/data" exists, "/Data/New/x" becomes "/data/New/x".
      if (matching && !Exists(candidate)) {
        std::string found = FindEntryIgnoringCase(resolved, component);
        if (found.empty())
          matching = false;
        else
          candidate = resolved + found;
      }
      resolved = candidate;
      if (end < path.size()) resolved += '/';
    }
    pos = end + 1;
  }
  return resolved;
}

}  // namespace

bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::string NativePath(std::u16string_view name) {
  std::u16string text(name);
  // The UNC prefix is tested first because it begins with the shorter one. It leaves two
  // backslashes before the server name.
  if (text.starts_with(kLongUncPrefix))
    text = u"\\\\" + text.substr(kLongUncPrefix.size());
  else if (text.starts_with(kLongPrefix))
    text = text.substr(kLongPrefix.size());
  std::string path = ToUtf8(text);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || Exists(path)) return path;
  return ResolveIgnoringCase(path);
}

std::string NativePath(LPCWSTR name) { return NativePath(std::u16string_view(name, WideLength(name))); }

}  // namespace winport

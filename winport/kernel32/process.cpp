/*
 * Answers Windows calls about the running process from what Linux offers: the command line from
 * /proc/self/cmdline, the program's path from /proc/self/exe and variables from the environment.
 * Native text is handled as UTF-8 and converted to UTF-16 for the caller. The calls that fill a
 * buffer differ in whether the returned length counts the final null and in what a short buffer
 * receives, so they cannot share one copying rule.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "winport/internal/paths.h"
#include "winport/internal/process.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_process.h"

extern char** environ;

namespace {

std::atomic<UINT> errorMode{0};

std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t pos = 0;
  // A null ends each argument, so an empty argument is kept and the last null adds none: "a",
  // null, null, "b", null gives "a", "" and "b".
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

// An empty argument needs quotes or it would vanish from the joined line; the comparison with a
// space also covers tabs and other control characters.
bool NeedsQuotes(std::u16string_view arg) {
  return arg.empty() || std::any_of(arg.begin(), arg.end(), [](char16_t c) { return c <= u' ' || c == u'"'; });
}

// The value of the variable, found by exact name first and then without
// regard to ASCII case; false when it is not set.
bool LookUpVariable(const std::string& name, std::string& value) {
  const char* exact = nullptr;
  const char* loose = nullptr;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, eq);
    if (key == name) {
      exact = *e + eq + 1;
      break;
    }
    // Only the first loose match is remembered, and the search goes on because an exact match may
    // still follow and takes precedence.
    if (!loose && winport::SameTextIgnoringAsciiCase(key, name)) loose = *e + eq + 1;
  }
  const char* found = exact ? exact : loose;
  if (!found) return false;
  value = found;
  return true;
}

// Replaces each %name% whose variable is set, in one pass; inserted values are not expanded again.
// With only HOME=/h set, "%NO%HOME%" first copies "%NO", then reads "%HOME%" from the second
// percent sign and gives "%NO/h".
std::u16string Expand(std::u16string_view text) {
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(u'%', pos);
    if (open == std::u16string_view::npos) break;
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    std::u16string_view name = text.substr(open + 1, close - open - 1);
    std::string value;
    if (!name.empty() && LookUpVariable(winport::ToUtf8(name), value)) {
      out += winport::ToUtf16(value);
      pos = close + 1;
    } else {
      // Kept as written; the closing "%" may open the next reference.
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

namespace winport {

std::u16string JoinCommandLine(const std::vector<std::string>& args) {
  std::u16string line;
  for (const std::string& arg : args) {
    std::u16string text = winport::ToUtf16(arg);
    if (!line.empty()) line += u' ';
    if (NeedsQuotes(text)) {
      text.erase(std::remove(text.begin(), text.end(), u'"'), text.end());
      line += u'"' + text + u'"';
    } else {
      line += text;
    }
  }
  return line;
}

}  // namespace winport

LPWSTR GetCommandLineW() {
  // Built on the first call and kept, so later calls return the same pointer and the caller must
  // not free it.
  static std::u16string line = winport::JoinCommandLine(ProcessArguments());
  return line.data();
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string result = Expand(std::u16string_view(source, winport::WideLength(source)));
  // The count includes the final null and is returned even when nothing is written, so a call
  // without a destination tells the size to allocate: "ab" needs 3.
  auto needed = static_cast<DWORD>(result.size() + 1);
  if (destination && needed <= size) {
    std::copy(result.begin(), result.end(), destination);
    destination[result.size()] = 0;
  }
  return needed;
}

UINT SetErrorMode(UINT mode) { return errorMode.exchange(mode); }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (module && module != GetModuleHandleW(nullptr)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string target(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  // readlink cuts a long target without an error and adds no null, so a completely filled buffer
  // is treated as a failure.
  if (n < 0 || static_cast<size_t>(n) >= target.size()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  target.resize(static_cast<size_t>(n));
  std::u16string path = winport::ToUtf16(target);
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The null needs a place too: "/bin/app" has 8 characters, so size 8 stores "/bin/ap" with its
  // null and returns 8, while size 9 holds it all and also returns 8. Only the last error tells
  // the two apart.
  if (path.size() >= size) {
    std::copy_n(path.begin(), size - 1, fileName);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

// Windows ends the process without the program's static destructors; _exit
// does the same here.
void ExitProcess(UINT exitCode) { _exit(static_cast<int>(exitCode)); }

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(winport::ToUtf8(std::u16string_view(name, winport::WideLength(name))).c_str())
                           : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string wide = winport::ToUtf16(value);
  // A short buffer is left untouched and the result counts the null, while success does not count
  // it: for "abc", size 3 returns 4 and size 4 returns 3.
  if (!buffer || size <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

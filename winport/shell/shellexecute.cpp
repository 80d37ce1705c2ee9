#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/shell/shell.h"

extern char** environ;

namespace {

std::u16string FromWide(LPCWSTR s) { return s ? std::u16string(s, winport::WideLength(s)) : std::u16string(); }

// Splits parameters as a Windows program splits its command line: blanks
// separate, double quotes group, 2n backslashes before a quote give n
// backslashes and 2n+1 give n and a literal quote.
std::vector<std::string> SplitParameters(const std::u16string& params) {
  std::vector<std::string> args;
  std::u16string cur;
  bool inToken = false;
  bool quoted = false;
  size_t i = 0;
  while (i < params.size()) {
    char16_t c = params[i];
    if (!quoted && (c == u' ' || c == u'\t')) {
      if (inToken) {
        args.push_back(winport::ToUtf8(cur));
        cur.clear();
        inToken = false;
      }
      ++i;
      continue;
    }
    inToken = true;
    if (c == u'\\') {
      size_t n = 0;
      while (i < params.size() && params[i] == u'\\') {
        ++n;
        ++i;
      }
      if (i < params.size() && params[i] == u'"') {
        cur.append(n / 2, u'\\');
        if (n % 2) {
          cur += u'"';
          ++i;
        }
      } else {
        cur.append(n, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    cur += c;
    ++i;
  }
  if (inToken) args.push_back(winport::ToUtf8(cur));
  return args;
}

uintptr_t ShellErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return SE_ERR_FNF;
    case ENOTDIR:
      return SE_ERR_PNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR dir, INT) {
  std::u16string verbText = FromWide(verb);
  if (!verbText.empty() && verbText != u"open") return reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
  std::string program = winport::ToUtf8(FromWide(file));
  if (program.empty()) return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);

  std::vector<std::string> args = SplitParameters(FromWide(parameters));
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string folder = winport::ToUtf8(FromWide(dir));
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  pid_t pid = 0;
  int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    SetLastError(err == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return reinterpret_cast<HINSTANCE>(ShellErrorFromErrno(err));
  }
  // The program runs on its own; reap it when it ends so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
}

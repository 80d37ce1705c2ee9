/*
 * Turns a command line into an argument list, starts it through posix_spawnp and follows the child
 * to its end. A pid from SpawnProgram goes to either RegisterProcessHandle or ReapInBackground,
 * not both: each starts a detached thread whose waitpid collects the child, and a child can be
 * collected only once. With a handle, that thread passes the exit code to a ProcessObject, which
 * wakes its waiters.
 */
#include "winport/internal/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "winport/internal/handles.h"
#include "winport/internal/paths.h"
#include "winport/internal/utf.h"
#include "winport/internal/waitable.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_threads.h"

extern char** environ;

namespace winport {

namespace {

class ProcessObject : public Waitable {
 public:
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> guard(lock_);
    return WaitFor(changed_, guard, milliseconds, [this] { return ended_; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  void Ended(DWORD code) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      exitCode_ = code;
      ended_ = true;
      changed_.notify_all();
    }
    // Sent after lock_ is released, so a woken waiter can call Wait without blocking on it.
    NotifyWaitStateChanged();
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> guard(lock_);
    // An exit status is at most 255, so it cannot be mistaken for STILL_ACTIVE (259).
    return ended_ ? exitCode_ : STILL_ACTIVE;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

// Blocks until the child ends and reaps it, retrying when a signal interrupts the wait. A normal
// exit gives its status; death by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::vector<std::string> SplitWindowsArguments(std::u16string_view text) {
  std::vector<std::string> args;
  std::u16string cur;
  bool inToken = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (!quoted && (c == u' ' || c == u'\t')) {
      if (inToken) {
        args.push_back(ToUtf8(cur));
        cur.clear();
        inToken = false;
      }
      ++i;
      continue;
    }
    // Set before quotes are examined, so that "" yields an empty argument.
    inToken = true;
    if (c == u'\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == u'\\') {
        ++n;
        ++i;
      }
      // Five backslashes and a quote give two and a literal quote; with four, the quote stays
      // unread and toggles quoting on the next pass.
      if (i < text.size() && text[i] == u'"') {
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
  if (inToken) args.push_back(ToUtf8(cur));
  return args;
}

std::string ProgramPath(std::u16string_view name) {
  if (name.find(u'\\') == std::u16string_view::npos && name.find(u'/') == std::u16string_view::npos)
    return ToUtf8(std::u16string(name));
  return NativePath(name);
}

int SpawnProgram(const std::vector<std::string>& argv, const std::string& folder, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  // posix_spawnp wants writable char pointers; copy must stay unchanged while pointers refers into
  // it.
  std::vector<std::string> copy = argv;
  std::vector<char*> pointers;
  for (auto& a : copy) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  int err = posix_spawnp(pid, copy[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

HANDLE RegisterProcessHandle(pid_t pid) {
  auto process = std::make_shared<ProcessObject>();
  HANDLE handle = RegisterHandle(process);
  // The reaper keeps the object alive until the process has ended, even
  // when its handle was closed at once.
  std::thread([process, pid] { process->Ended(static_cast<DWORD>(WaitForExit(pid))); }).detach();
  return handle;
}

void ReapInBackground(pid_t pid) {
  std::thread([pid] { WaitForExit(pid); }).detach();
}

}  // namespace winport

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  return winport::WithHandle<winport::ProcessObject>(process, FALSE, [&](winport::ProcessObject& object) {
    if (exitCode) *exitCode = object.ExitCode();
    return TRUE;
  });
}

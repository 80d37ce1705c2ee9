// Test helper: runs a program (usually the test program itself, in a child
// mode chosen by its environment) with pipes on its standard input and
// output. posix_spawn, not fork: a forked copy of a threaded test program
// may inherit locks that no thread will ever release.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testchild {

inline std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

class ChildProcess {
 public:
  // extraEnvironment holds "NAME=value" entries that replace or add to the
  // parent's environment.
  ChildProcess(const std::string& path, const std::vector<std::string>& extraEnvironment) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& extra : extraEnvironment)
        if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~ChildProcess() {
    CloseInput();
    Wait();
    if (output_ >= 0) ::close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // The next byte the child wrote; 0 once it closed its output.
  char Read() {
    char c = 0;
    ssize_t n;
    do {
      n = ::read(output_, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : 0;
  }
  void Write(char c) { (void)!::write(input_, &c, 1); }
  // The child sees the end of its input.
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The exit code, or -1 when the child did not exit normally.
  int Wait() {
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int exitCode_ = -1;
};

// In a child: writes one byte to the parent.
inline void Report(char c) { (void)!::write(STDOUT_FILENO, &c, 1); }

// In a child: waits for the parent's next byte (or the end of the input).
inline void AwaitByte() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

// In a child: waits until the parent closes the child's input.
inline void AwaitEndOfInput() {
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace testchild

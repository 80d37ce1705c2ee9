// A virtual X server of the test's own (Xvfb on a free display, which it
// tells through -displayfd), and the X tools the window tests drive it with:
// xdotool for input, ImageMagick's import to read the screen back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace xvfb {

inline bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program to its end and answers its standard output; empty when it
// could not be started or failed.
inline std::string Run(const std::vector<std::string>& argv, bool* ok = nullptr) {
  if (ok) *ok = false;
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Only the child's standard output may hold the pipe: a program that
  // leaves a process of its own behind (xclip serving a selection) would
  // otherwise keep the read below from ever ending.
  if (out[1] != STDOUT_FILENO) posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (failed == 0) {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(out[0]);
  return text;
}

class Server {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits and sets
  // DISPLAY to it; false when Xvfb is missing or did not start.
  bool Start(int width, int height) {
    if (!HaveProgram("Xvfb")) return false;
    int ready[2];
    if (::pipe(ready) != 0) return false;
    constexpr int kDisplayFd = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end may itself be fd 3, so it goes first; the server keeps
    // none of the test's output streams.
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kDisplayFd);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string number;
    char c;
    // Xvfb writes its display number once it accepts clients.
    while (failed == 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (failed != 0 || number.empty()) {
      Stop();
      return false;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }
  ~Server() { Stop(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// A rectangle of the root window as import reads it: RGB bytes, rows top-down.
inline std::vector<unsigned char> CaptureRoot(int x, int y, int width, int height) {
  std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                         std::to_string(y);
  bool ok;
  std::string raw = Run({"import", "-window", "root", "-crop", geometry, "+repage", "-depth", "8", "rgb:-"}, &ok);
  if (!ok || raw.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) return {};
  return std::vector<unsigned char>(raw.begin(), raw.end());
}

}  // namespace xvfb

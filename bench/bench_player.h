// The player program as the player benchmarks run it: started on a show
// with boxes answered and SDL's dummy sound driver, optionally with its log
// on standard error written to a file, and ended when the measure is done.
// The including benchmark defines CV_BINARY_DIR, the build folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The child's process id; -1 when it could not be made.
inline pid_t StartPlayer(const std::string& show, const std::string& logFile = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("CV_ANSWER_BOXES", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<std::string> words = {std::string(CV_BINARY_DIR) + "/slideshow"};
  if (!logFile.empty()) {
    // The log ("log" switch) goes to standard error.
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    words.push_back("-log");
  }
  words.push_back("-exename");
  words.push_back(show);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(97);
}

// Ends the player; whether it was still running.
inline bool EndPlayer(pid_t pid) {
  int status = 0;
  const bool alive = waitpid(pid, &status, WNOHANG) == 0;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return alive;
}

}  // namespace bench

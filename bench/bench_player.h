// The player program as the player benchmarks run it: started on a show
// with boxes answered and SDL's dummy sound driver, optionally with its log
// on standard error written to a file, its processor time (all its threads)
// read from /proc over a stretch of real time, and ended.
// The including benchmark defines CV_BINARY_DIR, the build folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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

// User and system time of a process, in seconds; -1 when it cannot be read.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The share of one core that a running player took over `measured`, after
// `settle` from now; negative when its time could not be read.
struct TCpuShare {
  double share = -1;
  double seconds = 0;
};
inline TCpuShare MeasureCpuShare(pid_t pid, std::chrono::seconds settle, std::chrono::seconds measured) {
  std::this_thread::sleep_for(settle);
  const double before = CpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(measured);
  const double after = CpuSeconds(pid);
  TCpuShare result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (before >= 0 && after >= 0) result.share = (after - before) / result.seconds;
  return result;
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

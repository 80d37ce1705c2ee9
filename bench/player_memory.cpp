// The player's peak memory while it plays the demo show: the player program
// plays the packed demo in a real window on a 1920 x 1080 virtual X server
// (SDL's dummy sound driver) through all its slides. The figure is the peak
// resident size in megabytes: the kernel's high-water mark (VmHWM) read from
// /proc while the player runs, and its maximum resident size when it is
// reaped, whichever is larger.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/winport/video/xvfb_server.h"
#include "bench/bench_player.h"

namespace {

// The demo's six slides end at 34 s; a few more seconds see it to its close.
constexpr auto kPlayTime = std::chrono::seconds(40);

// The high-water mark of a process's resident size in kilobytes, -1 when it
// cannot be read.
long HighWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void PlayerDemoPeak(benchmark::State& state) {
  static xvfb::Server server;
  static const bool started = server.Start(1920, 1080);
  if (!started) {
    state.SkipWithError("no Xvfb to show windows on");
    return;
  }
  const std::string show = std::string(CV_BINARY_DIR) + "/demo/demo.ovshow";
  if (!std::ifstream(show)) {
    state.SkipWithError("the demo show is not built");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = bench::StartPlayer(show);
    long peak_kb = -1;
    bool ended = false;
    int status = 0;
    rusage usage{};
    while (std::chrono::steady_clock::now() - t0 < kPlayTime) {
      peak_kb = std::max(peak_kb, HighWaterKb(pid));
      if (wait4(pid, &status, WNOHANG, &usage) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
      peak_kb = std::max(peak_kb, HighWaterKb(pid));
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the player failed while playing the demo");
      return;
    }
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
  }
}
BENCHMARK(PlayerDemoPeak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

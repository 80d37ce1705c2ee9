// The player's cost while a still slide shows in a real window: the player
// program plays a one-slide show on a virtual X server (SDL's dummy sound
// driver), and once the slide has settled its processor time is read from
// /proc over a stretch of real time. The figure is the share of one core.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/winport/video/xvfb_server.h"
#include "bench/bench_folder.h"
#include "bench/bench_player.h"
#include "tools/orvpack/OrvPacker.h"

// After the platform types: it reads JPEG through jpeglib, which declares
// TRUE and FALSE unless they are there.
#include "bench/bench_show.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder() { return bench::Folder("cv-bench-idle-"); }

// A quiet tone of the given length, 44.1 kHz stereo 16-bit.
std::vector<uint8_t> ToneWav(uint32_t seconds) {
  const uint32_t frames = seconds * 44100;
  std::vector<uint8_t> wav;
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto text = [&wav](const char* t) {
    for (; *t; ++t) wav.push_back(static_cast<uint8_t>(*t));
  };
  text("RIFF"), put(36 + frames * 4, 4), text("WAVEfmt "), put(16, 4), put(1, 2), put(2, 2), put(44100, 4);
  put(44100 * 4, 4), put(4, 2), put(16, 2), text("data"), put(frames * 4, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(2000.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
    put(uint16_t(s), 2), put(uint16_t(s), 2);
  }
  return wav;
}

// One slide of a minute, a background box and a smaller box on it; with
// music, a repeated ten-second tone.
std::string PackShow(bool music) {
  std::string project = "[Main]\nOrvVersion=5.6\nopt_scr_width=1280\nopt_scr_height=720\nopt_repeat=close\n";
  if (music)
    project +=
        "object Music:Music\nobject Options:TMusicOptions\nIsRepeat=1\nend\nobject Track:TMusicTrack\n"
        "object Tune:TMusicItem\nFileName=tone.wav\nDuration=10000\nend\nend\nend\n";
  project +=
      "[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n[Slide1]\nobject Container:Root\nGUID={R}\n"
      "object b:Box\nGUID={B}\nSize=1280,720\nFitMode=None\nColor1=#335577\nend\n"
      "object m:Box\nGUID={M}\nSize=300,200\nFitMode=None\nColor1=#DD8822\n"
      "object k:KeyPoint\nTime=0\nPosition=200,100\nend\nend\nend\n";
  std::vector<cv::orvpack::TPackEntry> entries{{u"Project.orv", bench::Bytes(project), 1}};
  if (music) entries.push_back({u"tone.wav", ToneWav(10), 1});
  cv::orvpack::TPackOptions options;
  options.version = u"5.6";
  const std::vector<uint8_t> container = cv::orvpack::PackContainer({}, entries, options);
  const std::string path = (Folder() / (music ? "music.ovshow" : "still.ovshow")).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
  return path;
}

void PlayerStillSlide(benchmark::State& state) {
  static xvfb::Server server;
  static const bool started = server.Start(1920, 1080);
  if (!started) {
    state.SkipWithError("no Xvfb to show windows on");
    return;
  }
  const std::string show = PackShow(state.range(0) != 0);
  for (auto _ : state) {
    const pid_t pid = bench::StartPlayer(show);
    // The start (window, first frames, first loads) is not the still slide.
    const bench::TCpuShare cpu = bench::MeasureCpuShare(pid, std::chrono::seconds(3), std::chrono::seconds(10));
    const bool alive = bench::EndPlayer(pid);
    if (!alive || cpu.share < 0) {
      state.SkipWithError("the player did not keep playing");
      return;
    }
    state.SetIterationTime(cpu.seconds);
    state.counters["core_percent"] = 100.0 * cpu.share;
  }
}
BENCHMARK(PlayerStillSlide)->ArgName("music")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

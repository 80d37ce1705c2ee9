// The player's cost while a show moves: the player program plays a 60 s show
// of 1920 x 1080 pictures that all pan and zoom, with a cross-fade between
// every two slides, full screen in a real window on a virtual X server at
// 60 frames a second (SDL's dummy sound driver). The figures are the share
// of one core that the whole process took from its second to its 58th
// second, and the frames the draw controller presented late (more than one
// and a half refresh intervals after the frame before), read from its log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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

fs::path Folder() { return bench::Folder("cv-bench-motion-"); }

// Ten slides of six seconds over 60 s, each a picture of its own that
// zooms from 100 % to 130 % while it moves by 200 x 100 pixels, and a
// cross-fade of 1.5 s into every slide after the first.
const std::string& MotionShow() {
  static const std::string path = [] {
    constexpr int kSlides = 10;
    std::string project = "[Main]\nOrvVersion=5.6\nopt_scr_width=1920\nopt_scr_height=1080\nopt_scr_full=1\n"
                          "opt_repeat=close\n[Times]\nopt_slidescount=" + std::to_string(kSlides) + "\n";
    for (int i = 0; i < kSlides; ++i)
      project += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * 6000) + "\n";
    std::vector<cv::orvpack::TPackEntry> entries;
    for (int i = 0; i < kSlides; ++i) {
      const std::string n = std::to_string(i);
      const std::string name = "m" + n + ".jpg";
      project += "[Slide" + std::to_string(i + 1) + "]\nobject Container:Root\nGUID={R" + n +
                 "}\nobject i:Image\nGUID={I" + n + "}\nImageName=" + name +
                 "\nobject k:KeyPoint\nTime=0\nScaleX=100\nScaleY=100\nPosition=0,0\nend\n"
                 "object k:KeyPoint\nTime=7500\nScaleX=130\nScaleY=130\nPosition=200,100\nend\nend\nend\n";
      if (i > 0) project += "object TheEffect:AnEffect\n  ref=Dissolve\n  time=1500\nend\n";
      entries.push_back({std::u16string(name.begin(), name.end()), bench::Jpeg(1920, 1080, i), 0});
    }
    entries.insert(entries.begin(), {u"Project.orv", bench::Bytes(project), 1});
    cv::orvpack::TPackOptions options;
    options.version = u"5.6";
    const std::vector<uint8_t> container = cv::orvpack::PackContainer({}, entries, options);
    const std::string file = (Folder() / "motion.ovshow").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
    return file;
  }();
  return path;
}

void PlayerMotion(benchmark::State& state) {
  static xvfb::Server server;
  static const bool started = server.Start(1920, 1080);
  if (!started) {
    state.SkipWithError("no Xvfb to show windows on");
    return;
  }
  const std::string show = MotionShow();
  const std::string log = (Folder() / "motion.log").string();
  for (auto _ : state) {
    const pid_t pid = bench::StartPlayer(show, log);
    const bench::TCpuShare cpu = bench::MeasureCpuShare(pid, std::chrono::seconds(2), std::chrono::seconds(56));
    const bool alive = bench::EndPlayer(pid);
    if (!alive || cpu.share < 0) {
      state.SkipWithError("the player did not keep playing");
      return;
    }
    // The last count of frames and late frames that the log holds.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex count("TOrvDrawController.Present: ([0-9]+) frames, ([0-9]+) late");
    double frames = 0, late = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), count); it != std::sregex_iterator(); ++it)
      frames = std::stod((*it)[1]), late = std::stod((*it)[2]);
    state.SetIterationTime(cpu.seconds);
    state.counters["core_share"] = cpu.share;
    state.counters["frames"] = frames;
    state.counters["late_frames"] = late;
  }
}
BENCHMARK(PlayerMotion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// The engine through the showframes machinery: one frame of two zooming
// pictures in a cross-fade with a text and a box at 1920 x 1080 and at
// 3840 x 2160 by raster thread count; the start of a packed show of 100
// JPEG slides to its first drawn frame; the frames a still slide costs once nothing changes; the
// memory after 1000 slides against the memory after 10.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cvOrvEngineUtils2.h"
#include "winport/d3d9/d3d9_testing.h"
#include "bench/bench_folder.h"
#include "tools/orvpack/OrvPacker.h"
#include "tools/showframes/ShowFrames.h"

// After the platform types: it reads JPEG through jpeglib, which declares
// TRUE and FALSE unless they are there.
#include "bench/bench_show.h"

namespace {

namespace fs = std::filesystem;
using cv::showframes::TShowPlayer;

// One folder serves the whole program: the prefix counts on the first call only, and the packed
// shows stay there until exit, so each show needs a file name of its own.
fs::path Folder() { return bench::Folder("cv-bench-engine-"); }

// Packs the project and the pictures (name, bytes) into a show file.
std::string PackShow(const std::string& name, const std::string& project,
                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& pictures) {
  std::vector<cv::orvpack::TPackEntry> entries;
  entries.push_back({u"Project.orv", bench::Bytes(project), 1});
  // The name is widened char by char, which holds for ASCII names only. It has to equal the
  // ImageName in the project text.
  for (const auto& [file, data] : pictures) entries.push_back({std::u16string(file.begin(), file.end()), data, 0});
  const std::vector<uint8_t> container = cv::orvpack::PackContainer({}, entries, {});
  const std::string path = (Folder() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
  return path;
}

// Writes the [Main] and [Times] sections, where opt_synchpos N is the end of slide N in
// milliseconds. With firstMs negative all slides are equally long: 100 slides of 5000 end at 5000,
// 10000 and so on up to 500000. Otherwise the first slide ends at firstMs and the later ones
// follow at slideMs: 2 slides, 100000 and 500 give 500 and 100500.
std::string Header(int width, int height, int slides, int slideMs, int firstMs = -1) {
  std::string text = "[Main]\nopt_scr_width=" + std::to_string(width) + "\nopt_scr_height=" + std::to_string(height) +
                     "\nopt_repeat=close\n[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int i = 0; i < slides; ++i) {
    // The product is taken in 64 bits, so a long show does not overflow int.
    const int64_t end = firstMs >= 0 ? firstMs + int64_t(i) * slideMs : int64_t(i + 1) * slideMs;
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(end) + "\n";
  }
  return text;
}

// An image that grows from 100 to 160 percent and turns by 10 between time 0 and endMs. The name
// is also the GUID, so two objects of one show must not share it.
std::string Zooming(const std::string& name, const std::string& picture, int endMs) {
  return "object " + name + ":Image\nGUID={" + name + "}\nImageName=" + picture +
         "\nobject k:KeyPoint\nTime=0\nScaleX=100\nScaleY=100\nend\nobject k:KeyPoint\nTime=" + std::to_string(endMs) +
         "\nScaleX=160\nScaleY=160\nAngle=10\nend\nend\n";
}

// Null when the show cannot be opened; the error text is dropped, so callers report a message of
// their own. The path is widened char by char like the entry names.
std::unique_ptr<TShowPlayer> Open(const std::string& show, cv::TSize size) {
  auto player = std::make_unique<TShowPlayer>(size);
  std::u16string error;
  if (!player->Open(std::u16string(show.begin(), show.end()), error)) return nullptr;
  return player;
}

// Sets the raster thread count from the benchmark's argument, 0 being every core, and puts it back
// to 0 at the end of the scope, also on an early return. Otherwise the count would carry over to
// the next benchmark.
class Threads {
 public:
  explicit Threads(const benchmark::State& state) { winport::d3d9::SetRasterThreadCount(unsigned(state.range(0))); }
  ~Threads() { winport::d3d9::SetRasterThreadCount(0); }
};

// The first slide ends at 500 ms; the second one fades in over 80 s, so
// every measured frame is inside the cross-fade with both pictures zooming.
// The pictures are of the screen's size; the box is 400 x 200 at 1920 x 1080
// and grows with the screen.
std::string PackCrossFadeShow(const std::string& name, int width, int height) {
  // The zooms run to 90000, past the 80000 of the fade, so neither picture comes to rest while it
  // lasts.
  std::string project = Header(width, height, 2, 100000, 500);
  project += "[Slide1]\nobject Container:Root\nGUID={R1}\n" + Zooming("a", "a.jpg", 90000) + "end\n";
  // The box takes 5/24 of the width and 5/27 of the height: at 3840 x 2160 that is 800 x 400.
  project += "[Slide2]\nobject Container:Root\nGUID={R2}\n" + Zooming("b", "b.jpg", 90000) +
             "object t:Text\nGUID={t}\nText=\"A title over the pictures\"\nobject k:KeyPoint\nTime=0\nScaleX=40\n"
             "ScaleY=10\nend\nend\n"
             "object x:Box\nGUID={x}\nSize=" + std::to_string(width * 5 / 24) + "," +
             std::to_string(height * 5 / 27) + "\nColor1=#3366CC\nend\n"
             "end\nobject TheEffect:AnEffect\n  ref=Dissolve\n  time=80000\nend\n";
  return PackShow(name, project, {{"a.jpg", bench::Jpeg(width, height, 1)}, {"b.jpg", bench::Jpeg(width, height, 2)}});
}

// Packed on the first call and kept, since the library calls a benchmark function several times
// and once more for each argument; encoding the pictures again each time would be slow.
const std::string& CrossFadeShow() {
  static const std::string show = PackCrossFadeShow("crossfade.ovshow", 1920, 1080);
  return show;
}

const std::string& CrossFadeShow4K() {
  static const std::string show = PackCrossFadeShow("crossfade4k.ovshow", 3840, 2160);
  return show;
}

// One frame inside the cross-fade of the show, both pictures zooming.
void CrossFadeFrames(benchmark::State& state, const std::string& show, cv::TSize size) {
  // Declared before the player, so the count is set before the show opens and reset only after the
  // player is gone.
  Threads threads(state);
  auto player = Open(show, size);
  if (!player) {
    state.SkipWithError("the show does not open");
    return;
  }
  // The coarse step gets quickly to 600, which is 100 ms past the end of the first slide and so
  // inside the fade. The step of 1 set afterwards uses up as little of the fade as possible per
  // measured round.
  player->SetStep(10);
  if (!player->RunTo(600)) {
    state.SkipWithError("the show does not start");
    return;
  }
  player->SetStep(1);
  // Taken after the start, so the frames drawn on the way to the fade are not counted.
  const int64_t before = player->Engine()->DrawController()->PresentCount();
  for (auto _ : state) player->Round();
  const int64_t drawn = player->Engine()->DrawController()->PresentCount() - before;
  // At 1 each round presented a frame; a lower value means that the time per round includes rounds
  // that drew nothing.
  state.counters["drawn_per_round"] = double(drawn) / double(state.iterations());
  // Read after the loop: 1 shows that the fade had not run out by the last measured round.
  state.counters["in_fade"] = player->Engine()->RootItem()->InTransition ? 1 : 0;
}

void EngineFrame(benchmark::State& state) { CrossFadeFrames(state, CrossFadeShow(), {1920, 1080}); }
// Real time, because the processor time of the calling thread would leave out the work of the
// raster threads.
BENCHMARK(EngineFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void EngineFrame4K(benchmark::State& state) { CrossFadeFrames(state, CrossFadeShow4K(), {3840, 2160}); }
BENCHMARK(EngineFrame4K)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void StartToFirstFrame(benchmark::State& state) {
  static const std::string show = [] {
    std::string project = Header(1920, 1080, 100, 5000);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
    for (int i = 0; i < 100; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      project += "[Slide" + std::to_string(i + 1) + "]\nobject Container:Root\nGUID={R" + std::to_string(i) +
                 "}\nobject i:Image\nGUID={I" + std::to_string(i) + "}\nImageName=" + name + "\nend\nend\n";
      // The tint is the slide's index, so the 100 pictures all differ.
      pictures.emplace_back(name, bench::Jpeg(1920, 1080, i));
    }
    return PackShow("hundred.ovshow", project, pictures);
  }();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto player = Open(show, {1920, 1080});
    // Counts the rounds up to the first frame; the limit keeps a show that never draws from
    // looping forever. A null player skips the loop and is reported below.
    int32_t rounds = 0;
    while (player && player->FirstFrames() == 0 && rounds++ < TShowPlayer::kStartRounds) player->Round();
    const auto first = std::chrono::steady_clock::now();
    // Covers opening and the rounds to the first frame; ending the player falls outside it.
    state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    if (!player || player->FirstFrames() == 0) {
      state.SkipWithError("no first frame");
      return;
    }
    state.counters["rounds"] = rounds;
  }
}
BENCHMARK(StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void StillSlide(benchmark::State& state) {
  // A single slide of 1000000 ms with one box and no key points, so nothing on the screen moves.
  static const std::string show = PackShow(
      "still.ovshow",
      Header(1920, 1080, 1, 1000000) +
          "[Slide1]\nobject Container:Root\nGUID={R}\nobject x:Box\nGUID={x}\nSize=1920,1080\nColor1=#884422\nend\nend\n",
      {});
  auto player = Open(show, {1920, 1080});
  if (!player || !player->RunTo(500)) {
    state.SkipWithError("the show does not start");
    return;
  }
  // The first frames are already drawn by now, so a result near 0 means that still rounds present
  // nothing.
  const int64_t before = player->Engine()->DrawController()->PresentCount();
  for (auto _ : state) player->Round();
  state.counters["drawn_per_round"] =
      double(player->Engine()->DrawController()->PresentCount() - before) / double(state.iterations());
}
BENCHMARK(StillSlide)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The second field of statm is the resident size in pages: 25600 pages of 4096 bytes are 100 MB.
// The result is 0 when the file cannot be read.
double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 1000 slides of 100 ms, each with a picture of its own and a box.
void ThousandSlidesMemory(benchmark::State& state) {
  static const std::string show = [] {
    std::string project = Header(640, 360, 1000, 100);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "m" + std::to_string(i) + ".jpg";
      project += "[Slide" + std::to_string(i + 1) + "]\nobject Container:Root\nGUID={R" + std::to_string(i) +
                 "}\nobject i:Image\nGUID={I" + std::to_string(i) + "}\nImageName=" + name +
                 "\nend\nobject x:Box\nGUID={x" + std::to_string(i) + "}\nSize=100,50\nColor1=#22AA44\nend\nend\n";
      pictures.emplace_back(name, bench::Jpeg(320, 180, i));
    }
    return PackShow("thousand.ovshow", project, pictures);
  }();
  for (auto _ : state) {
    auto player = Open(show, {640, 360});
    if (!player) {
      state.SkipWithError("the show does not open");
      return;
    }
    // Half of a slide's 100 ms, so that the time does not jump over a slide.
    player->SetStep(50);
    if (!player->RunTo(10 * 100)) {
      state.SkipWithError("the show does not start");
      return;
    }
    const double after10 = ResidentMb();
    // Stops 50 ms before the last slide ends at 100000, as opt_repeat=close is set and the memory
    // is to be read with the show still running.
    player->RunTo(1000 * 100 - 50);
    const double after1000 = ResidentMb();
    state.counters["rss_after_10_MB"] = after10;
    state.counters["rss_after_1000_MB"] = after1000;
    // Near 1 when memory does not grow with the number of slides shown.
    state.counters["ratio"] = after1000 / after10;
  }
}
// One iteration, as a second one would start from the memory that the first left in the process.
BENCHMARK(ThousandSlidesMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

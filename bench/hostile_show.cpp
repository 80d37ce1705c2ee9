// What hostile values in a show cost: one frame of a slide whose box has a
// blur or sharpen keyframe of 1e308, -1e308, NaN, inf or 2147483648 against
// the same frame without it and with an ordinary blur; the layout of a line
// of 100,000 characters; the first frame of a slide whose picture is missing
// under a name of 1 MiB against one of an ordinary name.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "core/cvStrings.h"
#include "engine/cvOrvEngineUtils2.h"
#include "text/cvTextProducer2.h"
#include "text/cvTextServices.h"
#include "imaging/cvColorUtils.h"
#include "tools/orvpack/OrvPacker.h"
#include "tools/showframes/ShowFrames.h"
#include "winport/d3d9/d3d9_testing.h"

namespace {

namespace fs = std::filesystem;
using cv::showframes::TShowPlayer;

constexpr int kWidth = 1280, kHeight = 720;

fs::path Folder() { return bench::Folder("cv-bench-hostile-"); }

std::string PackShow(const std::string& name, const std::string& project) {
  const std::vector<uint8_t> bytes(project.begin(), project.end());
  const std::vector<uint8_t> container = cv::orvpack::PackContainer({}, {{u"Project.orv", bytes, 1}}, {});
  const std::string path = (Folder() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
  return path;
}

// One slide of 100 s: a full-screen box zooming all the time (so every
// round draws a frame), a text, a box, and the box "h" with the keyframe
// keys given.
std::string OneSlide(const std::string& hostileKeys) {
  return "[Main]\nopt_scr_width=" + std::to_string(kWidth) + "\nopt_scr_height=" + std::to_string(kHeight) +
         "\nopt_repeat=close\n[Times]\nopt_slidescount=1\nopt_synchpos1=100000\n[Slide1]\nobject Container:Root\n"
         "GUID={R}\nobject z:Box\nGUID={z}\nSize=1280,720\nColor1=#336699\nobject k:KeyPoint\nTime=0\nScaleX=100\n"
         "ScaleY=100\nend\nobject k:KeyPoint\nTime=100000\nScaleX=200\nScaleY=200\nend\nend\n"
         "object t:Text\nGUID={t}\nText=\"A title over the boxes\"\nobject k:KeyPoint\nTime=0\nScaleX=40\nScaleY=10\n"
         "end\nend\nobject x:Box\nGUID={x}\nSize=400,200\nColor1=#CC6633\nend\n"
         "object h:Box\nGUID={h}\nSize=300,200\nColor1=#EEEEEE\nobject k:KeyPoint\nTime=0\n" +
         hostileKeys + "end\nend\nend\n";
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct TBlurCase {
  const char* name;
  const char* keys;
};
const TBlurCase kBlurCases[] = {
    {"none", ""},
    {"ordinary blur 500", "Blur=500\n"},
    {"ordinary sharpen -500", "Blur=-500\n"},
    {"1e308", "Blur=1e308\n"},
    {"-1e308", "Blur=-1e308\n"},
    {"NaN", "Blur=NaN\n"},
    {"inf", "Blur=inf\n"},
    {"2147483648", "Blur=2147483648\n"},
};

// The second argument is the count of raster threads, 0 for the device's
// own choice.
void HostileBlurFrame(benchmark::State& state) {
  const TBlurCase& c = kBlurCases[state.range(0)];
  state.SetLabel(c.name);
  winport::d3d9::SetRasterThreadCount(unsigned(state.range(1)));
  struct TDefaultThreads {
    ~TDefaultThreads() { winport::d3d9::SetRasterThreadCount(0); }
  } defaultThreads;
  const std::string show = PackShow("blur" + std::to_string(state.range(0)) + ".ovshow", OneSlide(c.keys));
  auto player = std::make_unique<TShowPlayer>(cv::TSize{kWidth, kHeight});
  std::u16string error;
  if (!player->Open(std::u16string(show.begin(), show.end()), error) || !player->RunTo(500)) {
    state.SkipWithError("the show does not start");
    return;
  }
  player->SetStep(1);
  const int64_t before = player->Engine()->DrawController()->PresentCount();
  const double cpuBefore = ProcessCpuMs();
  for (auto _ : state) player->Round();
  state.counters["drawn_per_round"] =
      double(player->Engine()->DrawController()->PresentCount() - before) / double(state.iterations());
  // The raster threads' time as well as this thread's.
  state.counters["process_cpu_ms_per_round"] = (ProcessCpuMs() - cpuBefore) / double(state.iterations());
}
BENCHMARK(HostileBlurFrame)->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A line of 100,000 characters: laid out, then measured glyph by glyph as
// the text producer measures its lines.
void LongLineLayout(benchmark::State& state) {
  std::u16string line;
  while (line.size() < 100000) line += u"Hello, Wave 42 ";
  line.resize(100000);
  cv::TFontParams font;
  cv::InitFontParams(font, u"Arial", 20.0f, 0, cv::MakeFColor(0, 0, 0), cv::MakeFColor(255, 255, 255), true);
  for (auto _ : state) {
    cv::TRef<cv::TStringList> lines = cv::TRef<cv::TStringList>::Adopt(cv::New<cv::TStringList>());
    lines->Add(line);
    cv::TRef<cv::TSimpleVectorText> text =
        cv::TRef<cv::TSimpleVectorText>::Adopt(cv::CreateSimpleVectorText(font, lines.Get()));
    cv::TVectorLineMetrics metrics{};
    text->GetLineMetrics(metrics, 0);
    benchmark::DoNotOptimize(metrics.Advance);
  }
}
BENCHMARK(LongLineLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// From the open to the first frame of a slide whose one picture is missing,
// under a short name and under a name of 1 MiB; placeholder_pixels counts
// the placeholder's background in that first frame.
void MissingPictureFirstFrame(benchmark::State& state) {
  const std::string name = state.range(0) ? std::string(1 << 20, 'n') + ".jpg" : std::string("missing.jpg");
  state.SetLabel(state.range(0) ? "1 MiB name" : "short name");
  const std::string project =
      "[Main]\nopt_scr_width=" + std::to_string(kWidth) + "\nopt_scr_height=" + std::to_string(kHeight) +
      "\nopt_repeat=close\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nobject Container:Root\n"
      "GUID={R}\nobject i:Image\nGUID={I}\nImageName=" +
      name + "\nFitMode=PlaceInto\nend\nend\n";
  const std::string show = PackShow("missing" + std::to_string(state.range(0)) + ".ovshow", project);
  int64_t placeholder = 0;
  for (auto _ : state) {
    auto player = std::make_unique<TShowPlayer>(cv::TSize{kWidth, kHeight});
    std::u16string error;
    if (!player->Open(std::u16string(show.begin(), show.end()), error)) {
      state.SkipWithError("the show does not open");
      return;
    }
    int32_t rounds = 0;
    while (player->FirstFrames() == 0 && rounds++ < TShowPlayer::kStartRounds) player->Round();
    if (player->FirstFrames() == 0) {
      state.SkipWithError("no first frame");
      return;
    }
    placeholder = 0;
    for (uint32_t c : player->Frame().Data) placeholder += (c & 0xFFFFFF) == 0x646464;
  }
  state.counters["placeholder_pixels"] = double(placeholder);
}
BENCHMARK(MissingPictureFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

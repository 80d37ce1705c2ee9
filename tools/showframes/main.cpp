// showframes [-size WxH] SHOW OUTDIR T...: the frames the engine draws at the
// play times T (ms, ascending), each written as OUTDIR/T.png.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "slides/cvOrvSource2.h"
#include "tools/showframes/ShowFrames.h"

namespace {

// Returns 2 so that main can pass it straight on as the exit code; failures after the arguments
// are accepted exit with 1.
int Usage() {
  std::fprintf(stderr, "usage: showframes [-size WxH] SHOW OUTDIR T...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  cv::TSize monitor{1920, 1080};
  if (a < argc && std::string(argv[a]) == "-size") {
    if (a + 1 >= argc) return Usage();
    int w = 0, h = 0;
    if (std::sscanf(argv[a + 1], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384) return Usage();
    monitor = {w, h};
    a += 2;
  }
  if (argc - a < 3) return Usage();
  const std::string show = argv[a], outDir = argv[a + 1];
  std::vector<std::string> names;
  std::vector<double> times;
  for (int i = a + 2; i < argc; ++i) {
    char* end = nullptr;
    const long long v = std::strtoll(argv[i], &end, 10);
    // The whole argument has to be a number, so "12x" is refused. Equal times pass but a smaller
    // one than the last does not, because the loop below plays the show once, forwards.
    if (!end || *end || v < 0 || (!times.empty() && double(v) < times.back())) return Usage();
    names.push_back(argv[i]);
    times.push_back(double(v));
  }
  cv::showframes::TShowPlayer player(monitor);
  std::u16string error;
  if (!player.Open(cv::Utf8ToUtf16(show), error)) {
    std::fprintf(stderr, "%s\n", cv::Utf16ToUtf8(error).c_str());
    return 1;
  }
  // The step is chosen from the slide times as well as the wanted ones, so the clock also lands
  // exactly on each start, end and transition. With the times 1000 and 1015 alone the step would
  // be 5.
  std::vector<double> grid = times;
  if (cv::TOrvSource* source = player.Engine()->Source()) {
    for (const cv::TSlideInfo& s : source->GetSlides()) {
      grid.push_back(s.Start);
      grid.push_back(s.End);
      grid.push_back(s.InTransition);
      grid.push_back(s.NextTransition);
    }
  }
  player.SetStep(cv::showframes::ChooseStep(grid));
  for (size_t i = 0; i < times.size(); ++i) {
    if (!player.RunTo(times[i])) {
      std::fprintf(stderr, "The show does not start\n");
      return 1;
    }
    // The name is the argument as typed, so 0500 gives 0500.png.
    if (!cv::showframes::WriteRgbPng(outDir + "/" + names[i] + ".png", player.Frame())) {
      std::fprintf(stderr, "Cannot write %s/%s.png\n", outDir.c_str(), names[i].c_str());
      return 1;
    }
  }
  return 0;
}

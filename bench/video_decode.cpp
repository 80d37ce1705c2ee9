// Decoding a 1920 x 1080 H.264 clip into YUV planes through the FFmpeg frame
// source on 2 threads, frame after frame as the extractor asks for them,
// against the ffmpeg program decoding the same file to null output on 2
// threads. The goal: at most 1.1 times the program's time. The clip is made
// by the ffmpeg program when the benchmark starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/cxFileStream.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "media/FFMpegVideoSource2.h"

namespace {

constexpr int kFrames = 120;

const std::string& Clip() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "cv_bench_video";
    fs::create_directories(dir);
    std::string clip = (dir / "hd.mp4").string();
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                          std::to_string(kFrames) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + clip + "'";
    if (std::system(command.c_str()) != 0) return std::string();
    return clip;
  }();
  return path;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Planes in memory, as the renderer's locked textures would be.
class TPlanes : public cv::TYUVImage {
 public:
  TPlanes(int32_t w, int32_t h) : TYUVImage(w, h) {
    planes_[0] = cv::New<cv::TDirectBitmap>(w, h, cv::Y8);
    planes_[1] = cv::New<cv::TDirectBitmap>((w + 1) / 2, (h + 1) / 2, cv::Y8);
    planes_[2] = cv::New<cv::TDirectBitmap>((w + 1) / 2, (h + 1) / 2, cv::Y8);
  }
  cv::TBitmap* LockPlane(int32_t index) override { return index >= 0 && index < 3 ? planes_[index] : nullptr; }
  void UnlockPlane(int32_t) override {}
  void UnlockAll() override {}

 protected:
  void Dispose() override {
    for (auto*& p : planes_) cv::Free(p);
    TYUVImage::Dispose();
  }

 private:
  cv::TDirectBitmap* planes_[3] = {};
};

void SourceToPlanes(benchmark::State& state) {
  if (Clip().empty()) {
    state.SkipWithError("no clip (ffmpeg missing)");
    return;
  }
  auto* planes = cv::New<TPlanes>(1920, 1080);
  for (auto _ : state) {
    auto* stream = cv::New<cv::TFileStream>(Wide(Clip()), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Two processors' worth of threads: the source asks for that many.
    cv::TFrameSource* source = cv::OpenVideoSource(stream, true, Wide(Clip()), true, false);
    if (!source) {
      state.SkipWithError("the clip did not open");
      break;
    }
    for (int f = 0; f < kFrames; ++f) {
      source->SeekToFrame(f);
      source->RenderToYuv(planes);
    }
    source->Free();
  }
  planes->Free();
  state.counters["ms_per_frame"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

void FfmpegProgram(benchmark::State& state) {
  if (Clip().empty()) {
    state.SkipWithError("no clip (ffmpeg missing)");
    return;
  }
  std::string command = "ffmpeg -v error -threads 2 -i '" + Clip() + "' -f null - ";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}

}  // namespace

// The source takes its thread count from the processors; the comparison
// runs pinned to two cores (taskset -c 0,1) so both sides use two.
BENCHMARK(SourceToPlanes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Throughput of the picture operations on a 1920 x 1080 picture, in
// megapixels per second of the source: halving to the next mip level,
// bilinear resizing, and the affine drawer at identity, scaled and rotated.
#include <benchmark/benchmark.h>

#include <cmath>

#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysPixelFormat.h"

namespace {

// Times halving, bilinear resizing and affine drawing on a 1920 x 1080 source filled with
// repeatable noise. Each case builds its source, target and any drawer before the loop, so only
// the picture operation is measured. Rate then turns the iteration count into megapixels per
// second.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

// Formats by name: the lookup also links the format registry, which sets
// the format globals.
cv::TPixelFormat* Format(const char16_t* name) { return cv::FindPixelFormat(name); }

// The seed is fixed, so each call with the same format yields the same bytes. Every byte of a
// pixel is noise, including the alpha of 32-bit formats.
cv::TRef<cv::TSysBitmap> Picture(cv::TPixelFormat* format) {
  auto bitmap = cv::TRef<cv::TSysBitmap>::Adopt(cv::CreateSysBitmap(kWidth, kHeight, format));
  uint32_t state = 1;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t i = 0; i < kWidth * format->BytesPerPixel; ++i) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of such a generator repeat after short periods.
      // The first byte written is 60.
      bitmap->ScanLines[size_t(y)][i] = static_cast<uint8_t>(state >> 24);
    }
  return bitmap;
}

// Counts 2.0736 megapixels of source per iteration whatever the target's size, and kIsRate divides
// by the elapsed time: 100 iterations in one second show as 207.36.
void Rate(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Halve24(benchmark::State& state) {
  auto source = Picture(Format(u"R8G8B8"));
  auto dest = cv::TRef<cv::TSysBitmap>::Adopt(cv::CreateSysBitmap(kWidth / 2, kHeight / 2, cv::R8G8B8));
  for (auto _ : state) benchmark::DoNotOptimize(cv::HalveBitmap24(source.Get(), dest.Get()));
  Rate(state);
}

void BM_Halve32(benchmark::State& state) {
  auto source = Picture(Format(u"A8r8g8b8"));
  auto dest = cv::TRef<cv::TSysBitmap>::Adopt(cv::CreateSysBitmap(kWidth / 2, kHeight / 2, cv::A8r8g8b8));
  for (auto _ : state) benchmark::DoNotOptimize(cv::HalveBitmap32(source.Get(), dest.Get()));
  Rate(state);
}

// Target size as a percentage of the source's.
void BM_ResizeBilinear32(benchmark::State& state) {
  auto source = Picture(Format(u"A8R8G8B8"));
  int32_t percent = static_cast<int32_t>(state.range(0));
  // Multiplying before dividing keeps the integer arithmetic exact here: 75 gives 1440 x 810 and
  // 150 gives 2880 x 1620.
  auto dest = cv::TRef<cv::TSysBitmap>::Adopt(
      cv::CreateSysBitmap(kWidth * percent / 100, kHeight * percent / 100, cv::A8R8G8B8));
  for (auto _ : state) benchmark::DoNotOptimize(cv::ResizeBitmapBilinear(dest.Get(), source.Get()));
  Rate(state);
}

// Scale 1 at angle 0, 0.75 at angle 0, and 0.75 turned by 10 degrees.
void BM_AffineDrawer(benchmark::State& state, bool alpha, float scale, float degrees) {
  // Only the source format depends on alpha; the target is R8G8B8 in every case.
  auto source = Picture(Format(alpha ? u"A8R8G8B8" : u"R8G8B8"));
  auto dest = cv::TRef<cv::TSysBitmap>::Adopt(cv::CreateSysBitmap(kWidth, kHeight, cv::R8G8B8));
  auto drawer = cv::TRef<cv::TBilinearDrawer>::Adopt(cv::New<cv::TBilinearDrawer>(8, 8));
  drawer->SetImage(source.Get(), false);
  // Both axis vectors have length scale and stay perpendicular. For 0.75 at 10 degrees c is about
  // 0.739 and s about 0.130.
  float c = std::cos(degrees * 3.14159265f / 180) * scale, s = std::sin(degrees * 3.14159265f / 180) * scale;
  // The origin depends on the scale but not on the angle: (0, 0) at scale 1 and (240, 135) at
  // 0.75. Image and transform are set once, so the loop times Draw alone.
  drawer->SetTransform({0, 0, kWidth, kHeight}, {kWidth * (1 - scale) / 2, kHeight * (1 - scale) / 2}, {c, s},
                       {-s, c});
  for (auto _ : state) drawer->Draw(dest.Get());
  Rate(state);
}

BENCHMARK(BM_Halve24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Halve32)->Unit(benchmark::kMillisecond);
// Each Arg arrives as state.range(0), the percentage, so the three runs cover two reductions and
// one enlargement.
BENCHMARK(BM_ResizeBilinear32)->Arg(50)->Arg(75)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AffineDrawer, Identity24, false, 1.0f, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AffineDrawer, Scaled24, false, 0.75f, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AffineDrawer, Rotated24, false, 0.75f, 10.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AffineDrawer, Rotated32, true, 0.75f, 10.0f)->Unit(benchmark::kMillisecond);

}  // namespace

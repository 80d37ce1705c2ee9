// Throughput of the row converters, the bitmap fill and the single-colour
// table lookup of a colour profile.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/SysPixelFormat.h"
#include "imaging/cvColorProfile.h"

namespace {

// Times conversions of one 1920-pixel row between pixel formats, a solid fill of a 64-row bitmap
// and single-colour profile transforms. The conversion cases differ only in the format pair they
// pass to ConvertRow, which finds the converter once and then runs it repeatedly over the same two
// buffers. Rows and fills report pixels per second, while the colour lookup reports only time per
// call.
constexpr int kRowPixels = 1920;

// The target format comes before the source, as in FindPixelConverter; swapping them would time
// the opposite conversion.
void ConvertRow(benchmark::State& state, cv::TPixelFormat* dest, cv::TPixelFormat* source) {
  std::vector<uint8_t> in(static_cast<size_t>(kRowPixels * source->BytesPerPixel), 0x5A);
  std::vector<uint8_t> out(static_cast<size_t>(kRowPixels * dest->BytesPerPixel));
  cv::TPixelConverter* converter = cv::FindPixelConverter(dest, source);
  for (auto _ : state) {
    converter->Convert8(out.data(), in.data(), 0, 0, kRowPixels);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRowPixels);
}

void BM_RgbToRgba(benchmark::State& state) { ConvertRow(state, cv::A8R8G8B8, cv::R8G8B8); }
void BM_Premultiply(benchmark::State& state) { ConvertRow(state, cv::A8r8g8b8, cv::A8R8G8B8); }
void BM_ByteConvertor(benchmark::State& state) { ConvertRow(state, cv::A8B8G8R8, cv::A8R8G8B8); }
void BM_BitConvertor(benchmark::State& state) { ConvertRow(state, cv::A8R8G8B8, cv::B5G6R5); }

void BM_FillRect(benchmark::State& state) {
  auto bitmap = cv::TRef<cv::TSysBitmap>::Adopt(cv::CreateSysBitmap(kRowPixels, 64, cv::A8R8G8B8));
  for (auto _ : state) bitmap->FillRect({0, 0, kRowPixels, 64}, 0xFF336699);
  state.SetItemsProcessed(state.iterations() * kRowPixels * 64);
}

void BM_ColorLookup(benchmark::State& state) {
  cv::TFColor out{};
  // One call ahead of the loop keeps any first-use cost of the profile out of the timing.
  cv::TColorProfile::TransformColor(cv::ProfileAdobeRGB, out, {1, 2, 3});
  uint8_t v = 0;
  for (auto _ : state) {
    // The colour changes on every call, and the casts wrap modulo 256: v = 100 gives 100, 44 and
    // 188.
    cv::TColorProfile::TransformColor(cv::ProfileAdobeRGB, out, {v, static_cast<uint8_t>(v * 3), static_cast<uint8_t>(v * 7)});
    benchmark::DoNotOptimize(out);
    ++v;
  }
}

BENCHMARK(BM_RgbToRgba);
BENCHMARK(BM_Premultiply);
BENCHMARK(BM_ByteConvertor);
BENCHMARK(BM_BitConvertor);
BENCHMARK(BM_FillRect);
BENCHMARK(BM_ColorLookup);

}  // namespace

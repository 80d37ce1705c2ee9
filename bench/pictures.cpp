// The picture decoders against their libraries: our PNG decoder against
// libpng on the same files (the goal: no slower), and the JPEG loader's
// level 0 against a direct libjpeg-turbo decode with the same settings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "imaging/SysJpegLoader.h"
#include "imaging/SysPng.h"
#include "tests/imaging/PngTestFiles.h"

// After the platform's headers, whose TRUE and FALSE are constants.
#include <jpeglib.h>

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 800;
constexpr int kJpegQuality = 90;

const std::vector<uint8_t>& PngFile(int colorType, bool interlaced) {
  static std::vector<uint8_t> files[8][2];
  auto& file = files[colorType][interlaced];
  if (file.empty()) {
    cv::pngtest::TPngSpec spec;
    spec.Width = kWidth;
    spec.Height = kHeight;
    spec.ColorType = colorType;
    spec.Interlaced = interlaced;
    file = cv::pngtest::WritePng(spec);
  }
  return file;
}

void BM_PngOurs(benchmark::State& state) {
  const auto& file = PngFile(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto png = cv::TRef<cv::TPNGObject>::Adopt(cv::New<cv::TPNGObject>());
    cv::TByteReader reader{file};
    png->LoadFromStream(reader);
    benchmark::DoNotOptimize(png->Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PngLibpng(benchmark::State& state) {
  const auto& file = PngFile(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(cv::pngtest::DecodeWithLibpng(file).Rgba.data());
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Colour types 2 (RGB), 3 (palette), 6 (RGB with alpha), plain and interlaced.
void PngArgs(benchmark::internal::Benchmark* b) {
  for (int type : {2, 3, 6})
    for (int interlaced : {0, 1}) b->Args({type, interlaced});
}
BENCHMARK(BM_PngOurs)->Apply(PngArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->Apply(PngArgs)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& JpegFile() {
  static std::vector<uint8_t> file;
  if (!file.empty()) return file;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kJpegQuality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(kWidth * 3);
  while (c.next_scanline < kHeight) {
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        row[x * 3 + size_t(ch)] = uint8_t(cv::pngtest::Sample(x / 4, c.next_scanline / 4, ch, 8) / 2 + x / 10);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  file.assign(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

void BM_JpegLoaderLevel(benchmark::State& state) {
  auto loader = cv::TRef<cv::TJpegLoader>::Adopt(cv::New<cv::TJpegLoader>());
  cv::TByteReader reader{JpegFile()};
  loader->ReadHeader(reader, INT32_MAX);
  for (auto _ : state) {
    auto bitmap = cv::TRef<cv::TBitmap>::Adopt(cv::DecodeJpegLevel(loader.Get(), int32_t(state.range(0)), {}));
    benchmark::DoNotOptimize(bitmap.Get());
  }
}

void BM_JpegDirect(benchmark::State& state) {
  const auto& file = JpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.scale_num = 1;
    d.scale_denom = 1u << state.range(0);
    d.dct_method = JDCT_IFAST;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> pixels(size_t(d.output_width) * 3 * d.output_height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = pixels.data() + size_t(d.output_scanline) * d.output_width * 3;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
}

BENCHMARK(BM_JpegLoaderLevel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDirect)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

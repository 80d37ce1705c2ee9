// The picture decoders against their libraries: our PNG decoder against
// libpng on the same files (the goal: no slower), and the JPEG loader's
// level 0 against a direct libjpeg-turbo decode with the same settings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

// Big pictures, whose memory is the greater part of a decode when it comes
// fresh: a photograph of 24 megapixels, baseline (argument 0) or
// progressive (1), and a PNG of 3840 x 2160. The references decode into a
// buffer they keep. The Fresh cases time the first decode of a process:
// run each alone, e.g. --benchmark_filter=BM_BigJpegOursFresh/1.
constexpr uint32_t kPhotoWidth = 6000;
constexpr uint32_t kPhotoHeight = 4000;
constexpr uint32_t kScreenWidth = 3840;
constexpr uint32_t kScreenHeight = 2160;

const std::vector<uint8_t>& BigJpegFile(bool progressive) {
  static std::vector<uint8_t> files[2];
  auto& file = files[progressive];
  if (!file.empty()) return file;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kPhotoWidth;
  c.image_height = kPhotoHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kJpegQuality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(kPhotoWidth * 3);
  while (c.next_scanline < kPhotoHeight) {
    for (uint32_t x = 0; x < kPhotoWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        row[x * 3 + size_t(ch)] = uint8_t(cv::pngtest::Sample(x / 8, c.next_scanline / 8, ch, 8) / 2 + x / 40);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  file.assign(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

void DecodeBigJpeg(bool progressive) {
  auto loader = cv::TRef<cv::TJpegLoader>::Adopt(cv::New<cv::TJpegLoader>());
  cv::TByteReader reader{BigJpegFile(progressive)};
  loader->ReadHeader(reader, INT32_MAX);
  auto bitmap = cv::TRef<cv::TBitmap>::Adopt(cv::DecodeJpegLevel(loader.Get(), 0, {}));
  benchmark::DoNotOptimize(bitmap.Get());
}

void BM_BigJpegOurs(benchmark::State& state) {
  BigJpegFile(state.range(0) != 0);
  for (auto _ : state) DecodeBigJpeg(state.range(0) != 0);
}

void BM_BigJpegOursFresh(benchmark::State& state) {
  BigJpegFile(state.range(0) != 0);
  for (auto _ : state) DecodeBigJpeg(state.range(0) != 0);
}

void BM_BigJpegDirect(benchmark::State& state) {
  const auto& file = BigJpegFile(state.range(0) != 0);
  std::vector<uint8_t> pixels(size_t(kPhotoWidth) * 3 * kPhotoHeight);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_IFAST;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = pixels.data() + size_t(d.output_scanline) * d.output_width * 3;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
}

BENCHMARK(BM_BigJpegOurs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigJpegOursFresh)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigJpegDirect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& BigPngFile(int colorType) {
  static std::vector<uint8_t> files[8];
  auto& file = files[colorType];
  if (file.empty()) {
    cv::pngtest::TPngSpec spec;
    spec.Width = kScreenWidth;
    spec.Height = kScreenHeight;
    spec.ColorType = colorType;
    file = cv::pngtest::WritePng(spec);
  }
  return file;
}

void DecodeBigPng(int colorType) {
  auto png = cv::TRef<cv::TPNGObject>::Adopt(cv::New<cv::TPNGObject>());
  cv::TByteReader reader{BigPngFile(colorType)};
  png->LoadFromStream(reader);
  benchmark::DoNotOptimize(png->Scanline(0));
}

void BM_BigPngOurs(benchmark::State& state) {
  BigPngFile(int(state.range(0)));
  for (auto _ : state) DecodeBigPng(int(state.range(0)));
}

void BM_BigPngOursFresh(benchmark::State& state) {
  BigPngFile(int(state.range(0)));
  for (auto _ : state) DecodeBigPng(int(state.range(0)));
}

// libpng's own rows, into a buffer kept from one decode to the next.
void BM_BigPngLibpng(benchmark::State& state) {
  const auto& file = BigPngFile(int(state.range(0)));
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = state.range(0) == PNG_COLOR_TYPE_RGB ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

BENCHMARK(BM_BigPngOurs)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigPngOursFresh)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_BigPngLibpng)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Unit(benchmark::kMillisecond);

}  // namespace

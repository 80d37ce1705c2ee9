// The picture decoders against their libraries: our PNG decoder against
// libpng on the same files (the goal: no slower), and the JPEG loader's
// level 0 against a direct libjpeg-turbo decode with the same settings.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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

// Makes each file at its first request and keeps it in a static slot, so the reference stays
// valid. The colour type is the index itself, hence 8 slots for PNG's types, which go up to 6.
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
  // Fetched before the loop, so that writing the file is not timed.
  const auto& file = PngFile(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto png = cv::TRef<cv::TPNGObject>::Adopt(cv::New<cv::TPNGObject>());
    cv::TByteReader reader{file};
    png->LoadFromStream(reader);
    benchmark::DoNotOptimize(png->Scanline(0));
  }
  // An item is a pixel: each round counts 1280 * 800 = 1,024,000.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PngLibpng(benchmark::State& state) {
  const auto& file = PngFile(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(cv::pngtest::DecodeWithLibpng(file).Rgba.data());
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Colour types 2 (RGB), 3 (palette), 6 (RGB with alpha), plain and interlaced.
void PngArgs(benchmark::internal::Benchmark* b) {
  // Six cases, named by their arguments: BM_PngOurs/2/1 is RGB, interlaced.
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
  // Starting from null and 0, libjpeg allocates the buffer itself and enlarges it as needed.
  // jpeg_destroy_compress does not release it, so it is copied and then freed by hand.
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
    // Blocks of 4 x 4 pixels over a slope from left to right. A sample of up to 255 gives at most
    // 127, and x / 10 at most 1279 / 10 = 127, so the sum stays in a byte.
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        row[x * 3 + size_t(ch)] = uint8_t(cv::pngtest::Sample(x / 4, c.next_scanline / 4, ch, 8) / 2 + x / 10);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // out and size are final after this call, so the copy has to follow it.
  jpeg_finish_compress(&c);
  file.assign(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// The header is read once, ahead of the loop, and the loader serves all rounds; BM_JpegDirect goes
// through the header in each round.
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
    // These settings belong between jpeg_read_header, which puts in the defaults, and
    // jpeg_start_decompress, which acts on them. The argument is a power of two: 3 gives 1/8, so
    // 1280 x 800 becomes 160 x 100.
    d.scale_num = 1;
    d.scale_denom = 1u << state.range(0);
    d.dct_method = JDCT_IFAST;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    // output_width and output_height hold the scaled size once decompression has started.
    std::vector<uint8_t> pixels(size_t(d.output_width) * 3 * d.output_height);
    while (d.output_scanline < d.output_height) {
      // The row's place follows from output_scanline, which jpeg_read_scanlines moves on.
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
// buffer they keep. The Fresh cases time the first decode of a process, the
// references' into a buffer new then: run each alone, e.g.
// --benchmark_filter=BM_BigJpegOursFresh/1, or all through BM_FreshProcess,
// which starts a process of its own for each round.
constexpr uint32_t kPhotoWidth = 6000;
constexpr uint32_t kPhotoHeight = 4000;
constexpr uint32_t kScreenWidth = 3840;
constexpr uint32_t kScreenHeight = 2160;

// Encodes once for each kind and keeps the result. The benchmarks call it ahead of their loops, so
// that this long encode stays out of the times.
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
  // Replaces the single baseline scan with a progressive script, so it must come after the
  // defaults and before the start.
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

// Where a Fresh case run by BM_FreshProcess sends the seconds it took.
constexpr int kFreshReportFd = 3;
// Its presence in the environment is what makes a Fresh case write to the descriptor; a case run
// by hand leaves descriptor 3 alone.
constexpr char kFreshReportVariable[] = "CV_BENCH_FRESH_REPORT";

// Takes its own time around decode alone, leaving out the loop and the report. What decode
// allocates and frees itself is included. The report is the raw double, which the parent can read
// as it is because both ends are the same program.
template <class F>
void TimeFreshRound(benchmark::State& state, F&& decode) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    decode();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (std::getenv(kFreshReportVariable) && write(kFreshReportFd, &seconds, sizeof seconds) != sizeof seconds)
      state.SkipWithError("the report did not reach the parent");
  }
}

// Loader, header and bitmap are all made anew and dropped on return, so each call covers the whole
// way from file to pixels.
void DecodeBigJpeg(bool progressive) {
  auto loader = cv::TRef<cv::TJpegLoader>::Adopt(cv::New<cv::TJpegLoader>());
  cv::TByteReader reader{BigJpegFile(progressive)};
  loader->ReadHeader(reader, INT32_MAX);
  auto bitmap = cv::TRef<cv::TBitmap>::Adopt(cv::DecodeJpegLevel(loader.Get(), 0, {}));
  benchmark::DoNotOptimize(bitmap.Get());
}

void BM_BigJpegOurs(benchmark::State& state) {
  // Called for its effect: it fills the cache, so the first round does not include the encode.
  BigJpegFile(state.range(0) != 0);
  for (auto _ : state) DecodeBigJpeg(state.range(0) != 0);
}

void BM_BigJpegOursFresh(benchmark::State& state) {
  BigJpegFile(state.range(0) != 0);
  TimeFreshRound(state, [&] { DecodeBigJpeg(state.range(0) != 0); });
}

// 6000 * 3 * 4000 = 72,000,000 bytes, rows without padding, as DecodeBigJpegDirect lays them out.
constexpr size_t kPhotoBytes = size_t(kPhotoWidth) * 3 * kPhotoHeight;

// pixels belongs to the caller and must hold kPhotoBytes; with no scale set, the picture comes out
// at full size.
void DecodeBigJpegDirect(const std::vector<uint8_t>& file, uint8_t* pixels) {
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
    JSAMPROW r = pixels + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  benchmark::DoNotOptimize(pixels);
}

void BM_BigJpegDirect(benchmark::State& state) {
  const auto& file = BigJpegFile(state.range(0) != 0);
  // The vector's zero fill touches all its memory before the loop, so the rounds do not pay for
  // fresh pages.
  std::vector<uint8_t> pixels(kPhotoBytes);
  for (auto _ : state) DecodeBigJpegDirect(file, pixels.data());
}

// Into memory that the decode asks for, left as malloc gives it.
void BM_BigJpegDirectFresh(benchmark::State& state) {
  const auto& file = BigJpegFile(state.range(0) != 0);
  TimeFreshRound(state, [&] {
    // A vector would write zeros first; here the decode is the first to touch the pages, and
    // allocating and freeing fall inside the timed call.
    auto pixels = std::make_unique_for_overwrite<uint8_t[]>(kPhotoBytes);
    DecodeBigJpegDirect(file, pixels.get());
  });
}

BENCHMARK(BM_BigJpegOurs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// A second round could reuse memory the first gave back, so there is just one. Iterations(1) also
// adds "/iterations:1" to the case's name, which the filter in BM_FreshProcess relies on.
BENCHMARK(BM_BigJpegOursFresh)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigJpegDirect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigJpegDirectFresh)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// As PngFile, indexed by colour type, so the type must be below 8.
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
  TimeFreshRound(state, [&] { DecodeBigPng(int(state.range(0))); });
}

// libpng's own rows; the buffer is made on the first call, kept after.
void DecodeBigPngLibpng(const std::vector<uint8_t>& file, int colorType, std::unique_ptr<uint8_t[]>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, file.data(), file.size());
  // Set between the two calls: the first fills in the file's own format, the second converts to
  // the one found here. PNG_IMAGE_SIZE depends on it too: 3840 * 2160 * 3 = 24,883,200 bytes for
  // BGR, 33,177,600 for BGRA.
  image.format = colorType == PNG_COLOR_TYPE_RGB ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
  // A kept buffer is not measured again, so one pointer must stay with one picture size and colour
  // type.
  if (!pixels) pixels = std::make_unique_for_overwrite<uint8_t[]>(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr);
  benchmark::DoNotOptimize(pixels.get());
}

void BM_BigPngLibpng(benchmark::State& state) {
  const auto& file = BigPngFile(int(state.range(0)));
  std::unique_ptr<uint8_t[]> pixels;
  // An untimed call, which allocates the buffer and touches its pages.
  DecodeBigPngLibpng(file, int(state.range(0)), pixels);
  for (auto _ : state) DecodeBigPngLibpng(file, int(state.range(0)), pixels);
}

void BM_BigPngLibpngFresh(benchmark::State& state) {
  const auto& file = BigPngFile(int(state.range(0)));
  TimeFreshRound(state, [&] {
    // Null in each round, so the allocation is part of the time.
    std::unique_ptr<uint8_t[]> pixels;
    DecodeBigPngLibpng(file, int(state.range(0)), pixels);
  });
}

// The constants are 2 and 6, which become the endings of the case names, as in
// BM_BigPngOursFresh/6.
BENCHMARK(BM_BigPngOurs)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigPngOursFresh)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_BigPngLibpng)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigPngLibpngFresh)->Arg(PNG_COLOR_TYPE_RGB)->Arg(PNG_COLOR_TYPE_RGB_ALPHA)->Iterations(1)->Unit(
    benchmark::kMillisecond);

// One Fresh case, each round in a new process: the program runs itself
// with a filter for that case alone and reads the seconds it reports.
void BM_FreshProcess(benchmark::State& state, const std::string& name) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kFreshReportVariable) + "=1");
  // The pointers are gathered once all strings are in, since a growing vector may move them.
  // environment must outlive each spawn.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The anchors and the iterations suffix pick exactly one case. They also keep the child from
  // matching BM_FreshProcess and starting processes in turn.
  std::string program = "/proc/self/exe", filter = "--benchmark_filter=^" + name + "/iterations:1$";
  char* argv[] = {program.data(), filter.data(), nullptr};
  for (auto _ : state) {
    int fds[2];
    // O_CLOEXEC closes both ends in the child at exec; the copy made by dup2 does not carry the
    // flag, so descriptor 3 stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kFreshReportFd);
    // The child's own table would mix with this program's output. Stdout is redirected first,
    // because stderr is then made a copy of it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read: while the parent held a write end, a child that ended without
    // reporting would leave the read waiting for ever. Now the read returns 0 and the round counts
    // as not reported.
    close(fds[1]);
    double seconds = 0;
    const bool reported = spawned == 0 && read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    close(fds[0]);
    int status = 0;
    // Reaps the child after its report; the time counts only if the exit status is zero as well.
    if (spawned == 0) waitpid(child, &status, 0);
    if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("no time from " + name).c_str());
      break;
    }
    // This replaces the measured time, so starting the process and encoding its test file do not
    // count. It takes effect through UseManualTime in FreshRounds.
    state.SetIterationTime(seconds);
  }
}

void FreshRounds(benchmark::internal::Benchmark* b) {
  // One iteration in each of 5 repetitions makes five processes for a case, and the aggregates,
  // such as mean and median, are what is shown.
  b->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}
// The strings must match the registered names: 0 is baseline and 1 progressive here, 2 and 6 below
// are PNG colour types. If a case is renamed without its string, the child runs nothing and the
// round ends with "no time from".
BENCHMARK_CAPTURE(BM_FreshProcess, JpegOurs0, std::string("BM_BigJpegOursFresh/0"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, JpegDirect0, std::string("BM_BigJpegDirectFresh/0"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, JpegOurs1, std::string("BM_BigJpegOursFresh/1"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, JpegDirect1, std::string("BM_BigJpegDirectFresh/1"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, PngOurs2, std::string("BM_BigPngOursFresh/2"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, PngLibpng2, std::string("BM_BigPngLibpngFresh/2"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, PngOurs6, std::string("BM_BigPngOursFresh/6"))->Apply(FreshRounds);
BENCHMARK_CAPTURE(BM_FreshProcess, PngLibpng6, std::string("BM_BigPngLibpngFresh/6"))->Apply(FreshRounds);

}  // namespace

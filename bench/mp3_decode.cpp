// MP3 decoding through the converter, as a channel reads it (detection,
// open with its scan, then reads of 4096 bytes), against libmpg123 decoding
// the same file from memory with the same open and scan and nothing else.
// The converter's goal: within 5 % of the library alone. The file is made
// by sox and lame when the program starts.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/ConfigMusic.h"
#include "media/MediaInfo.h"
#include "media/MusicTypes.h"

namespace {

// The read loop asks for, consumes and counts this same amount, so a change here keeps the three
// in step.
constexpr uint32_t kReadBytes = 4096;

// Returns an empty vector when a tool fails, which both benchmarks turn into a skip.
std::vector<uint8_t> MakeMp3() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "cv_bench_mp3";
  fs::create_directories(dir);
  const std::string wav = (dir / "src.wav").string();
  const std::string mp3 = (dir / "a.mp3").string();
  // With && the status is zero just when both tools succeeded. sox's -R repeats the same noise in
  // every run. 20 s of 16-bit stereo at 44100 Hz come to 20 * 44100 * 4 = 3,528,000 bytes of
  // samples.
  const std::string command = "sox -V1 -R -n -r 44100 -c 2 -b 16 '" + wav +
                              "' synth 20 sine 100-8000 pinknoise vol 0.5 && lame --quiet -V 2 '" + wav + "' '" +
                              mp3 + "'";
  std::vector<uint8_t> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(mp3, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  return bytes;
}

// The tools run at the first call; the result is kept, even an empty one, so a failure is not
// tried again.
const std::vector<uint8_t>& Mp3() {
  static const std::vector<uint8_t> bytes = MakeMp3();
  return bytes;
}

void BM_ConverterDecode(benchmark::State& state) {
  using namespace cv;
  const auto& file = Mp3();
  if (file.empty()) {
    state.SkipWithError("sox or lame failed");
    return;
  }
  // The file is in memory once, as the library's is below; each round
  // reads it from its start.
  auto stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  stream->SetSize(static_cast<int64_t>(file.size()));
  std::memcpy(stream->Memory(), file.data(), file.size());
  int64_t bytes = 0;
  for (auto _ : state) {
    stream->SetPosition(0);
    TMediaInfo info;
    // Detection fills info, which CreateConverter and Open then take, so it has to come first.
    TRef<TMediaInfoExtractor>::Adopt(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), u"a.mp3", info);
    auto converter = TRef<TWavConverter>::Adopt(CreateConverter(stream.Get(), u"a.mp3", info));
    converter->SetStream(stream.Get());
    converter->Open(info);
    while (converter->Read(kReadBytes)) {
      benchmark::DoNotOptimize(converter->OutBuffer()->Data()[0]);
      converter->OutBuffer()->Consume(kReadBytes);
      bytes += kReadBytes;
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ConverterDecode)->Unit(benchmark::kMillisecond);

// Borrows the bytes. position stays between 0 and their size, so the subtraction in ReadMemory
// cannot wrap.
struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  size_t position;
};

// Clamps to what is left: at position 8192 of 10000 bytes, a request for 4096 gets 1808. At the
// end it returns 0, which libmpg123 takes as end of file.
mpg123_ssize_t ReadMemory(void* handle, void* buffer, size_t count) {
  auto* f = static_cast<MemoryFile*>(handle);
  size_t n = std::min(count, f->bytes->size() - f->position);
  std::memcpy(buffer, f->bytes->data() + f->position, n);
  f->position += n;
  return static_cast<mpg123_ssize_t>(n);
}

// Works like lseek, but stops at the end of the data: in 10000 bytes, -128 from the end gives
// 9872, and 12000 from the start gives 10000. A target before the start returns -1 and leaves the
// position alone.
off_t SeekMemory(void* handle, off_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(f->position)
                                                         : static_cast<off_t>(f->bytes->size());
  if (base + offset < 0) return -1;
  f->position = std::min(static_cast<size_t>(base + offset), f->bytes->size());
  return static_cast<off_t>(f->position);
}

void BM_Mpg123Decode(benchmark::State& state) {
  const auto& file = Mp3();
  if (file.empty() || mpg123_init() != MPG123_OK) {
    state.SkipWithError("no file or no libmpg123");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    // The handle keeps a pointer to this, so it must live until mpg123_close; being new each
    // round, it starts at 0.
    MemoryFile memory{&file, 0};
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_replace_reader_handle(h, ReadMemory, SeekMemory, nullptr);
    mpg123_open_handle(h, &memory);
    mpg123_scan(h);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // The stream's own rate and channels are read first, then made the single format allowed, with
    // 16-bit samples.
    mpg123_getformat(h, &rate, &channels, &encoding);
    mpg123_format_none(h);
    mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> out(mpg123_outblock(h));
    size_t done = 0;
    int result;
    // The last call can deliver bytes along with its end result, so done is counted before the
    // test.
    do {
      result = mpg123_read(h, out.data(), out.size(), &done);
      benchmark::DoNotOptimize(out[0]);
      bytes += static_cast<int64_t>(done);
    } while (result == MPG123_OK);
    mpg123_close(h);
    mpg123_delete(h);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Mpg123Decode)->Unit(benchmark::kMillisecond);

}  // namespace

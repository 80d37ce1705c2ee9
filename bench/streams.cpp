// Throughput of the streams the show reads through: many small writes into
// a memory stream (amortised by its growth rule), and raw deflate data
// inflated through a window stream, as packed entries are.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/cvStreamUtils.h"
#include "core/cxZLib.h"
#include "core/cxZlibUnpack.h"

namespace {

// Compresses the text in one call. Window bits of -15 select raw deflate: a 32 KB window, without
// the zlib header and checksum.
std::string RawDeflate(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is an upper limit for a single Z_FINISH call, so the one deflate below can end
  // the stream; the string is then cut to the bytes written.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string SampleText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "object " + std::to_string(i % 997) + ": keyframe\r\n";
  // The loop may overshoot by part of a line; cutting makes the length exact, as the byte rates
  // assume.
  text.resize(size);
  return text;
}

void BM_MemoryStreamByteWrites(benchmark::State& state) {
  for (auto _ : state) {
    auto m = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
    for (int64_t i = 0; i < state.range(0); ++i) m->WriteByte(static_cast<uint8_t>(i));
    benchmark::DoNotOptimize(m->Memory());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemoryStreamByteWrites)->Arg(1 << 10)->Arg(1 << 20);

void BM_InflateStreamThroughWindow(benchmark::State& state) {
  std::string text = SampleText(static_cast<size_t>(state.range(0)));
  std::string packed = "header" + RawDeflate(text) + "trailer";
  auto file = cv::TRef<cv::TStringStream>::Adopt(cv::New<cv::TStringStream>(packed));
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    // Skips the 6 bytes of "header" and leaves out the 7 of "trailer", 13 in all: with 1000
    // deflated bytes packed is 1013 long and the window covers bytes 6 to 1005.
    auto window = cv::TRef<cv::TPartialStream>::Adopt(
        cv::New<cv::TPartialStream>(file.Get(), 6, static_cast<int64_t>(packed.size()) - 13, false));
    auto inflate = cv::TRef<cv::TInflateStream>::Adopt(cv::New<cv::TInflateStream>(window.Get(), -1));
    while (inflate->Read(buffer, 0, 65536) > 0) {
    }
  }
  // The rate counts inflated bytes, not the packed ones.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InflateStreamThroughWindow)->Arg(1 << 20);

void BM_InflatorIntoMemory(benchmark::State& state) {
  std::string packed = RawDeflate(SampleText(static_cast<size_t>(state.range(0))));
  auto source = cv::TRef<cv::TStringStream>::Adopt(cv::New<cv::TStringStream>(packed));
  for (auto _ : state) {
    // All iterations share the source, so it must go back to the start before each pass.
    source->SetPosition(0);
    auto out = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
    cv::TRef<cv::TInflator>::Adopt(cv::New<cv::TInflator>())->Inflate(source.Get(), out.Get());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InflatorIntoMemory)->Arg(1 << 20);

}  // namespace

// The GIF decoder against giflib on the same file: a picture of soft
// gradients and noise, 640 x 480 (argument 0) or 1920 x 1080 (1), LZW-coded
// by giflib, decoded to palette colours by both (giflib's indices looked up
// in the same way as ours); and the whole way through the picture store.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/SysGifLoader.h"
#include "imaging/cvFPReadGIF.h"

namespace {

// Times three routes from one GIF file in memory to pixels: the cv reader, giflib, and the load
// into a bitmap store. SampleGif writes each test picture with giflib on first use and keeps it,
// so all three benchmarks read the same bytes for a given size index. TBuffer stands in for a disk
// file behind giflib's callbacks. Each benchmark counts pixels as items, which makes the rates
// comparable across both sizes.
struct TGifSize {
  int Width, Height;
};
constexpr TGifSize kSizes[] = {{640, 480}, {1920, 1080}};
constexpr int kColors = 256;

struct TBuffer {
  std::string Bytes;
  size_t Position = 0;
};

int WriteToBuffer(GifFileType* gif, const GifByteType* data, int count) {
  static_cast<TBuffer*>(gif->UserData)->Bytes.append(reinterpret_cast<const char*>(data), size_t(count));
  return count;
}

// Hands out at most what is left after Position. At the end of the bytes it returns 0, and giflib
// takes a count below the requested one as a failed read.
int ReadFromBuffer(GifFileType* gif, GifByteType* data, int count) {
  auto* buffer = static_cast<TBuffer*>(gif->UserData);
  size_t n = std::min(size_t(count), buffer->Bytes.size() - buffer->Position);
  std::memcpy(data, buffer->Bytes.data() + buffer->Position, n);
  buffer->Position += n;
  return int(n);
}

// The reference stays valid for the whole run, since the strings are static. An empty string marks
// a size not yet encoded, so the encoding runs once per size, before the caller's timed loop.
const std::string& SampleGif(int64_t size) {
  static std::string files[std::size(kSizes)];
  std::string& bytes = files[size];
  if (!bytes.empty()) return bytes;
  const int width = kSizes[size].Width, height = kSizes[size].Height;
  bytes = [&] {
    TBuffer buffer;
    int error = 0;
    GifFileType* gif = EGifOpen(&buffer, WriteToBuffer, &error);
    std::vector<GifColorType> colors(kColors);
    // Entry 200, for example, is red 200, green 55 and blue 1400 & 255 = 120.
    for (int i = 0; i < kColors; ++i)
      colors[size_t(i)] = {GifByteType(i), GifByteType(255 - i), GifByteType((i * 7) & 255)};
    ColorMapObject* map = GifMakeMapObject(kColors, colors.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> row(width);
    uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        // Diagonal bands six pixels wide, plus 0 to 3 from two high bits of the noise. The largest
        // sum is 186 + 3 = 189 at 640 x 480, but 499 + 3 = 502 at 1920 x 1080, where the mask
        // wraps it to 246.
        row[size_t(x)] = GifPixelType(((x + y) / 6 + ((noise >> 29) & 3)) & 255);
      }
      EGifPutLine(gif, row.data(), width);
    }
    // Closing writes the GIF trailer through WriteToBuffer, so the bytes are complete only after
    // this call and buffer must still be alive here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return buffer.Bytes;
  }();
  return bytes;
}

void BM_GifDecoder(benchmark::State& state) {
  // Named here so that the program takes the pixel-format unit, which fills
  // the format the frames are made in.
  benchmark::DoNotOptimize(cv::FindPixelFormat(u"A8R8G8B8"));
  const std::string& bytes = SampleGif(state.range(0));
  const int width = kSizes[state.range(0)].Width, height = kSizes[state.range(0)].Height;
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  stream->WriteData(bytes.data(), int32_t(bytes.size()));
  for (auto _ : state) {
    auto reader = cv::TRef<cv::TFPReaderGif>::Adopt(cv::New<cv::TFPReaderGif>());
    cv::TDirectBitmap* frame = nullptr;
    reader->ReadImageData(stream.Get(), frame);
    benchmark::DoNotOptimize(frame->RowAddress(height - 1));
    frame->Free();
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_GifDecoder)->DenseRange(0, 1);

void BM_Giflib(benchmark::State& state) {
  const std::string& bytes = SampleGif(state.range(0));
  const int width = kSizes[state.range(0)].Width, height = kSizes[state.range(0)].Height;
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (auto _ : state) {
    // Copies the whole file in each iteration, inside the timed loop, and starts reading at 0
    // again.
    TBuffer buffer{bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&buffer, ReadFromBuffer, &error);
    DGifSlurp(gif);
    const SavedImage& image = gif->SavedImages[0];
    // The global colour map applies because SampleGif gives the image no local one.
    const GifColorType* colors = gif->SColorMap->Colors;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const GifColorType& c = colors[image.RasterBits[i]];
      // Opaque 0xAARRGGBB: index 200 becomes 0xFFC83778.
      pixels[i] = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
    }
    benchmark::DoNotOptimize(pixels.data());
    DGifCloseFile(gif, &error);
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_Giflib)->DenseRange(0, 1);

void BM_GifStore(benchmark::State& state) {
  const std::string& bytes = SampleGif(state.range(0));
  const int width = kSizes[state.range(0)].Width, height = kSizes[state.range(0)].Height;
  auto stream = cv::TRef<cv::TMemoryStream>::Adopt(cv::New<cv::TMemoryStream>());
  stream->WriteData(bytes.data(), int32_t(bytes.size()));
  for (auto _ : state) {
    // All iterations share one stream, so each load has to start from the first byte again.
    stream->SetPosition(0);
    auto store = cv::TRef<cv::TBitmapStore>::Adopt(cv::LoadGifStore(stream.Get(), u"sample.gif", false, nullptr));
    benchmark::DoNotOptimize(store.Get());
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_GifStore)->DenseRange(0, 1);

}  // namespace

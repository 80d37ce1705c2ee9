/*
 * Feeds small hand-made PCM blocks to the resampler and compares the output sample by sample, then
 * runs a second of sine through it and measures length, pitch and level. Each block takes a Setup
 * and then a Process. The resampler keeps state between blocks and runs one frame late, which
 * shapes most of the expected values.
 */
#include "media/PcmResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "media/MusicTypes.h"
#include "tests/core/TestFolder.h"

namespace cv {
namespace {

using testing::Hold;

// The block size is in whole bytes: one channel of 4 bits gives 4 / 8 = 0.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
  auto align = static_cast<WORD>(channels * bits / 8);
  return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

// Setup must come first, as it returns the output size in bytes that the buffer for Process needs.
// The bytes are then read as 16-bit samples, so the target has to be 16-bit.
std::vector<int16_t> Resample(TPcmResampler* r, const WAVEFORMATEX& from, const WAVEFORMATEX& to,
                              const std::vector<uint8_t>& input) {
  uint32_t n = r->Setup(from, to, static_cast<uint32_t>(input.size()));
  std::vector<uint8_t> out(n);
  r->Process(input.data(), out.data());
  std::vector<int16_t> samples(n / 2);
  std::memcpy(samples.data(), out.data(), samples.size() * 2);
  return samples;
}

std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST(PcmResampler, SameRateReturnsEachFrameOneFrameLater) {
  auto r = Hold(New<TPcmResampler>());
  const WAVEFORMATEX f = Pcm(44100, 2, 16);
  const std::vector<int16_t> first = {100, -100, 2000, -2000, 32767, -32768};
  const std::vector<int16_t> second = {7, 8, 9, 10};
  // Three frames in give three out: silence, then the first two. The third waits to open the next
  // block.
  EXPECT_EQ(Resample(r.Get(), f, f, Bytes16(first)), (std::vector<int16_t>{0, 0, 100, -100, 2000, -2000}));
  // The history carries over into the next block.
  EXPECT_EQ(Resample(r.Get(), f, f, Bytes16(second)), (std::vector<int16_t>{32767, -32768, 7, 8}));
}

TEST(PcmResampler, ConvertsSampleFormatsToSixteenBits) {
  // 8-bit samples are unsigned: (0x90 - 0x80) * 256 = 0x1000. From 24 and 32 bits the top 16 are
  // kept. The six channels hold powers of two, so each sum shows which of them were mixed in.
  struct Case {
    const char* name;
    WAVEFORMATEX source;
    std::vector<uint8_t> frame;
    int16_t left;
    int16_t right;
  } cases[] = {
      {"8-bit mono", Pcm(44100, 1, 8), {0x90}, 0x1000, 0x1000},
      {"24-bit stereo", Pcm(44100, 2, 24), {0x11, 0x34, 0x12, 0x22, 0xCC, 0xED}, 0x1234, -0x1234},
      {"32-bit integers", Pcm(44100, 2, 32), {0, 0, 0x34, 0x12, 0, 0, 0xCC, 0xED}, 0x1234, -0x1234},
      {"six channels mixed to two", Pcm(44100, 6, 16), {1, 0, 2, 0, 4, 0, 8, 0, 16, 0, 32, 0}, 1 + 2 + 8 + 32,
       2 + 4 + 16 + 32},
  };
  WAVEFORMATEX floats = {kWaveTagIeeeFloat, 1, 44100, 176400, 4, 32, 0};
  float half = 0.5f;
  std::vector<uint8_t> floatFrame(4);
  std::memcpy(floatFrame.data(), &half, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Hold(New<TPcmResampler>());
    // The frame goes in twice because output is a frame late: out[0] and out[1] are the silent
    // start.
    std::vector<uint8_t> two = c.frame;
    two.insert(two.end(), c.frame.begin(), c.frame.end());
    auto out = Resample(r.Get(), c.source, StandardWaveFormat, two);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2], c.left);
    EXPECT_EQ(out[3], c.right);
  }
  auto r = Hold(New<TPcmResampler>());
  floatFrame.insert(floatFrame.end(), floatFrame.begin(), floatFrame.end());
  auto out = Resample(r.Get(), floats, StandardWaveFormat, floatFrame);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], 16384);
}

TEST(PcmResampler, EightBitMonoTargetsAverageAndBias) {
  auto r = Hold(New<TPcmResampler>());
  auto n = r->Setup(Pcm(44100, 2, 16), Pcm(44100, 1, 8), 8);
  ASSERT_EQ(n, 2u);
  const std::vector<int16_t> in = {0x1000, 0x3000, 0x1000, 0x3000};
  std::vector<uint8_t> out(n);
  r->Process(Bytes16(in).data(), out.data());
  EXPECT_EQ(out[0], 128);
  // The sides average to 0x2000, which is 32 in 8 bits; the bias makes it 160.
  EXPECT_EQ(out[1], 0x2000 / 256 + 128);
}

TEST(PcmResampler, FortyEightToFortyFourKeepsASinesFrequency) {
  constexpr double kFrequency = 1000.0;
  constexpr int kFrames = 48000;
  std::vector<int16_t> sine(kFrames * 2);
  for (int i = 0; i < kFrames; ++i) {
    sine[2 * i] = sine[2 * i + 1] =
        static_cast<int16_t>(std::lround(20000 * std::sin(2 * std::numbers::pi * kFrequency * i / 48000)));
  }
  const std::vector<uint8_t> input = Bytes16(sine);
  auto r = Hold(New<TPcmResampler>());
  std::vector<int16_t> out;
  // In blocks, as a converter feeds it.
  for (size_t at = 0; at < input.size(); at += 4096) {
    std::vector<uint8_t> block(input.begin() + at, input.begin() + std::min(input.size(), at + 4096));
    auto part = Resample(r.Get(), Pcm(48000, 2, 16), StandardWaveFormat, block);
    out.insert(out.end(), part.begin(), part.end());
  }
  // A block of 1024 frames makes 940.8 output frames. Dropping that fraction at every block would
  // lose about 37 frames in all, so it has to carry over between Setup calls.
  EXPECT_NEAR(out.size() / 2.0, 44100, 2);
  // Upward zero crossings of the left side per second of output.
  int crossings = 0;
  for (size_t i = 2; i + 2 < out.size(); i += 2) crossings += out[i] < 0 && out[i + 2] >= 0;
  EXPECT_NEAR(crossings * 44100.0 / (out.size() / 2), kFrequency, 2);
  int peak = 0;
  for (int16_t s : out) peak = std::max(peak, std::abs(int{s}));
  EXPECT_NEAR(peak, 20000, 200);
}

TEST(PcmResampler, UnreadableFormatsAndAbsurdRatesGiveNothing) {
  auto r = Hold(New<TPcmResampler>());
  EXPECT_EQ(r->Setup(Pcm(0, 2, 16), StandardWaveFormat, 400), 0u);
  EXPECT_EQ(r->Setup(Pcm(44100, 2, 16), Pcm(0, 2, 16), 400), 0u);
  EXPECT_EQ(r->Setup(Pcm(44100, 1, 4), StandardWaveFormat, 400), 0u);
  // 44100 / 64 is 689 in integers: 688 needs more than 64 output frames per input frame and is
  // refused, 690 just fits.
  EXPECT_EQ(r->Setup(Pcm(44100 / 64 - 1, 2, 16), StandardWaveFormat, 400), 0u);
  EXPECT_GT(r->Setup(Pcm(44100 / 64 + 1, 2, 16), StandardWaveFormat, 400), 0u);
}

}  // namespace
}  // namespace cv

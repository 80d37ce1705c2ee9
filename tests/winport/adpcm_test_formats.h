// ADPCM formats and blocks for the compression manager's tests: the format
// headers as a WAVE file stores them, the matching 16-bit PCM format, and
// blocks of random data behind valid block headers.
#pragma once

#include <random>
#include <vector>

#include "winport/msacm32/msacm32.h"

namespace adpcm_test {

#pragma pack(push, 1)
struct AdpcmFormat {
  WAVEFORMATEX wfx;
  BYTE extra[32];
};
#pragma pack(pop)

constexpr WORD kMsHeaderBytesPerChannel = 7;
constexpr WORD kImaHeaderBytesPerChannel = 4;
constexpr int kImaMaxStepIndex = 88;
constexpr int16_t kStandardCoefficients[7][2] = {{256, 0},  {512, -256}, {0, 0},     {192, 64},
                                                 {240, 0},  {460, -208}, {392, -232}};
constexpr BYTE kCoefficientCount = 7;

inline void PutWord(BYTE* p, int value) {
  p[0] = static_cast<BYTE>(value & 0xFF);
  p[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

inline WORD MsSamplesPerBlock(WORD channels, WORD blockAlign) {
  return static_cast<WORD>(2 + (blockAlign - kMsHeaderBytesPerChannel * channels) * 2 / channels);
}

inline WORD ImaSamplesPerBlock(WORD channels, WORD blockAlign) {
  return static_cast<WORD>(1 + (blockAlign - kImaHeaderBytesPerChannel * channels) / (4 * channels) * 8);
}

// Microsoft ADPCM with the seven standard coefficient pairs.
inline AdpcmFormat MsAdpcm(WORD channels, DWORD rate, WORD blockAlign) {
  AdpcmFormat f{};
  WORD samples = MsSamplesPerBlock(channels, blockAlign);
  f.wfx = {WAVE_FORMAT_ADPCM, channels, rate, static_cast<DWORD>(uint64_t{rate} * blockAlign / samples), blockAlign,
           4, sizeof(f.extra)};
  PutWord(f.extra, samples);
  PutWord(f.extra + 2, kCoefficientCount);
  for (int i = 0; i < kCoefficientCount; ++i) {
    PutWord(f.extra + 4 + 4 * i, kStandardCoefficients[i][0]);
    PutWord(f.extra + 6 + 4 * i, kStandardCoefficients[i][1]);
  }
  return f;
}

inline AdpcmFormat ImaAdpcm(WORD channels, DWORD rate, WORD blockAlign) {
  AdpcmFormat f{};
  WORD samples = ImaSamplesPerBlock(channels, blockAlign);
  f.wfx = {WAVE_FORMAT_IMA_ADPCM, channels, rate, static_cast<DWORD>(uint64_t{rate} * blockAlign / samples),
           blockAlign, 4, 2};
  PutWord(f.extra, samples);
  return f;
}

inline WAVEFORMATEX PcmOf(const WAVEFORMATEX& source) {
  auto blockAlign = static_cast<WORD>(source.nChannels * 2);
  return {WAVE_FORMAT_PCM, source.nChannels, source.nSamplesPerSec, source.nSamplesPerSec * blockAlign, blockAlign,
          16, 0};
}

// Whole blocks of random residuals. The headers are valid but extreme:
// any first samples and, for Microsoft ADPCM, any delta, even a negative
// one, so that clamping and the delta limits are exercised.
inline std::vector<BYTE> RandomBlocks(const WAVEFORMATEX& format, int count, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<BYTE> data(size_t{format.nBlockAlign} * count);
  for (auto& b : data) b = static_cast<BYTE>(byte(rng));
  const WORD channels = format.nChannels;
  for (int i = 0; i < count; ++i) {
    BYTE* block = data.data() + size_t{format.nBlockAlign} * i;
    for (WORD c = 0; c < channels; ++c) {
      if (format.wFormatTag == WAVE_FORMAT_ADPCM) {
        block[c] = static_cast<BYTE>(byte(rng) % kCoefficientCount);
      } else {
        BYTE* header = block + kImaHeaderBytesPerChannel * c;
        header[2] = static_cast<BYTE>(byte(rng) % (kImaMaxStepIndex + 1));
        header[3] = 0;
      }
    }
  }
  return data;
}

}  // namespace adpcm_test

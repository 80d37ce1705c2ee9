#include "winport/msacm32/adpcm_codecs.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace winport::acm {

namespace {

constexpr WORD kMaxChannels = 2;
constexpr WORD kAdpcmBitsPerSample = 4;
constexpr WORD kPcmBitsPerSample = 16;
constexpr DWORD kPcmBytesPerSample = 2;

uint16_t ReadWord(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t ReadSample(const BYTE* p) { return static_cast<int16_t>(ReadWord(p)); }

void WriteSample(BYTE* p, int value) {
  auto bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  p[0] = static_cast<BYTE>(bits & 0xFF);
  p[1] = static_cast<BYTE>(bits >> 8);
}

int ClampToSample(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX)); }

// Microsoft ADPCM: per channel a header of predictor index, delta and the
// first two samples (the older one first), then 4-bit residuals, high
// nibble first, alternating between the channels of a stereo block. The
// prediction coefficients come from the format, in units of 1/256.
class MsAdpcmCodec final : public AdpcmCodec {
 public:
  struct Coefficients {
    int first;
    int second;
  };

  MsAdpcmCodec(WORD channels, WORD blockBytes, std::vector<Coefficients> coefficients)
      : AdpcmCodec(channels, blockBytes), coefficients_(std::move(coefficients)) {}

  static constexpr DWORD kHeaderBytesPerChannel = 7;
  // Extra bytes before the coefficient pairs: samples per block and the count.
  static constexpr DWORD kExtraHeaderBytes = 4;
  static constexpr DWORD kCoefficientPairBytes = 4;

  DWORD FramesIn(DWORD bytes) const override {
    DWORD header = kHeaderBytesPerChannel * Channels();
    if (bytes < header) return 0;
    return kHeaderFrames + (bytes - header) * 2 / Channels();
  }

  bool DecodeBlock(const BYTE* block, DWORD bytes, BYTE* out) const override {
    const WORD channels = Channels();
    ChannelState state[kMaxChannels];
    const BYTE* p = block;
    for (WORD c = 0; c < channels; ++c) {
      BYTE index = *p++;
      if (index >= coefficients_.size()) return false;
      state[c].coefficients = coefficients_[index];
    }
    for (WORD c = 0; c < channels; ++c, p += 2) state[c].delta = ReadSample(p);
    for (WORD c = 0; c < channels; ++c, p += 2) state[c].sample1 = ReadSample(p);
    for (WORD c = 0; c < channels; ++c, p += 2) state[c].sample2 = ReadSample(p);

    BYTE* o = out;
    for (WORD c = 0; c < channels; ++c, o += kPcmBytesPerSample) WriteSample(o, state[c].sample2);
    for (WORD c = 0; c < channels; ++c, o += kPcmBytesPerSample) WriteSample(o, state[c].sample1);
    // Each byte holds two residuals: both of one mono frame pair, or the
    // left and the right sample of a stereo frame.
    DWORD residualBytes = (FramesIn(bytes) - kHeaderFrames) * channels / 2;
    ChannelState& second = state[channels - 1];
    for (DWORD i = 0; i < residualBytes; ++i, ++p) {
      WriteSample(o, Expand(state[0], *p >> 4));
      o += kPcmBytesPerSample;
      WriteSample(o, Expand(second, *p & 0x0F));
      o += kPcmBytesPerSample;
    }
    return true;
  }

 private:
  static constexpr DWORD kHeaderFrames = 2;
  static constexpr int kMinDelta = 16;
  // Keeps residual * delta and the adaptation product far from overflow.
  static constexpr int kMaxDelta = INT_MAX / 768;
  static constexpr int kCoefficientScale = 256;
  static constexpr int kAdaptationScaleShift = 8;
  static constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                          768, 614, 512, 409, 307, 230, 230, 230};

  struct ChannelState {
    Coefficients coefficients;
    int delta;
    int sample1;
    int sample2;
  };

  static int Expand(ChannelState& s, int nibble) {
    int residual = nibble >= 8 ? nibble - 16 : nibble;
    int64_t prediction =
        (int64_t{s.sample1} * s.coefficients.first + int64_t{s.sample2} * s.coefficients.second) / kCoefficientScale;
    int sample = ClampToSample(prediction + int64_t{residual} * s.delta);
    s.sample2 = s.sample1;
    s.sample1 = sample;
    s.delta = std::clamp((kAdaptation[nibble] * s.delta) >> kAdaptationScaleShift, kMinDelta, kMaxDelta);
    return sample;
  }

  std::vector<Coefficients> coefficients_;
};

// IMA ADPCM: per channel a header of the first sample and the step index
// (and a reserved byte), then groups of four bytes per channel, eight
// 4-bit codes each, low nibble first.
class ImaAdpcmCodec final : public AdpcmCodec {
 public:
  ImaAdpcmCodec(WORD channels, WORD blockBytes) : AdpcmCodec(channels, blockBytes) {}

  static constexpr DWORD kHeaderBytesPerChannel = 4;

  DWORD FramesIn(DWORD bytes) const override {
    DWORD header = kHeaderBytesPerChannel * Channels();
    if (bytes < header) return 0;
    return kHeaderFrames + (bytes - header) / GroupBytes() * kFramesPerGroup;
  }

  bool DecodeBlock(const BYTE* block, DWORD bytes, BYTE* out) const override {
    const WORD channels = Channels();
    ChannelState state[kMaxChannels];
    for (WORD c = 0; c < channels; ++c) {
      const BYTE* header = block + c * kHeaderBytesPerChannel;
      state[c].predictor = ReadSample(header);
      state[c].stepIndex = header[2];
      if (state[c].stepIndex > kMaxStepIndex) return false;
    }
    const DWORD frameBytes = channels * kPcmBytesPerSample;
    for (WORD c = 0; c < channels; ++c) WriteSample(out + c * kPcmBytesPerSample, state[c].predictor);

    const BYTE* p = block + kHeaderBytesPerChannel * channels;
    DWORD groups = (bytes - kHeaderBytesPerChannel * channels) / GroupBytes();
    for (DWORD g = 0; g < groups; ++g) {
      for (WORD c = 0; c < channels; ++c) {
        BYTE* o = out + (kHeaderFrames + g * kFramesPerGroup) * frameBytes + c * kPcmBytesPerSample;
        for (DWORD k = 0; k < kGroupBytesPerChannel; ++k, ++p) {
          WriteSample(o, Expand(state[c], *p & 0x0F));
          o += frameBytes;
          WriteSample(o, Expand(state[c], *p >> 4));
          o += frameBytes;
        }
      }
    }
    return true;
  }

 private:
  static constexpr DWORD kHeaderFrames = 1;
  static constexpr DWORD kGroupBytesPerChannel = 4;
  static constexpr DWORD kFramesPerGroup = kGroupBytesPerChannel * 2;
  static constexpr int kMaxStepIndex = 88;
  static constexpr int kSteps[kMaxStepIndex + 1] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
      31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
      130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
      544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
      2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
      9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  static constexpr int kDifferenceShift = 3;

  struct ChannelState {
    int predictor;
    int stepIndex;
  };

  DWORD GroupBytes() const { return kGroupBytesPerChannel * Channels(); }

  // The difference is (magnitude + 1/2) quarter steps, rounded down once as
  // a whole: the form in wide use, which files are made to sound right
  // through. A sum of separately shifted steps comes out up to 3 lower.
  static int Expand(ChannelState& s, int code) {
    int magnitude = code & 7;
    int difference = ((2 * magnitude + 1) * kSteps[s.stepIndex]) >> kDifferenceShift;
    s.predictor = ClampToSample(int64_t{s.predictor} + (code & 8 ? -difference : difference));
    s.stepIndex = std::clamp(s.stepIndex + kIndexAdjust[code & 7], 0, kMaxStepIndex);
    return s.predictor;
  }
};

bool IsPcmTargetOf(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
  uint64_t frameBytes = uint64_t{source.nChannels} * kPcmBytesPerSample;
  return destination.wFormatTag == WAVE_FORMAT_PCM && destination.nChannels == source.nChannels &&
         destination.nSamplesPerSec == source.nSamplesPerSec && destination.wBitsPerSample == kPcmBitsPerSample &&
         destination.nBlockAlign == frameBytes && destination.nAvgBytesPerSec == frameBytes * source.nSamplesPerSec;
}

std::unique_ptr<AdpcmCodec> MakeMsAdpcm(const WAVEFORMATEX& source) {
  if (source.nBlockAlign < MsAdpcmCodec::kHeaderBytesPerChannel * source.nChannels) return nullptr;
  if (source.cbSize < MsAdpcmCodec::kExtraHeaderBytes) return nullptr;
  // The extra bytes follow the header: samples per block (unused, the block
  // align decides), the coefficient count, then the pairs.
  const BYTE* extra = reinterpret_cast<const BYTE*>(&source) + sizeof(WAVEFORMATEX);
  DWORD count = ReadWord(extra + 2);
  if (count == 0 ||
      source.cbSize < MsAdpcmCodec::kExtraHeaderBytes + count * MsAdpcmCodec::kCoefficientPairBytes)
    return nullptr;
  std::vector<MsAdpcmCodec::Coefficients> coefficients(count);
  const BYTE* pair = extra + MsAdpcmCodec::kExtraHeaderBytes;
  for (auto& c : coefficients) {
    c = {ReadSample(pair), ReadSample(pair + 2)};
    pair += MsAdpcmCodec::kCoefficientPairBytes;
  }
  return std::make_unique<MsAdpcmCodec>(source.nChannels, source.nBlockAlign, std::move(coefficients));
}

std::unique_ptr<AdpcmCodec> MakeImaAdpcm(const WAVEFORMATEX& source) {
  if (source.nBlockAlign < ImaAdpcmCodec::kHeaderBytesPerChannel * source.nChannels) return nullptr;
  return std::make_unique<ImaAdpcmCodec>(source.nChannels, source.nBlockAlign);
}

}  // namespace

std::unique_ptr<AdpcmCodec> MakeAdpcmCodec(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
  if (source.nChannels == 0 || source.nChannels > kMaxChannels || source.nSamplesPerSec == 0 ||
      source.wBitsPerSample != kAdpcmBitsPerSample || !IsPcmTargetOf(source, destination))
    return nullptr;
  switch (source.wFormatTag) {
    case WAVE_FORMAT_ADPCM:
      return MakeMsAdpcm(source);
    case WAVE_FORMAT_IMA_ADPCM:
      return MakeImaAdpcm(source);
    default:
      return nullptr;
  }
}

}  // namespace winport::acm

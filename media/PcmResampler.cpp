/*
 * Converts PCM blocks to another rate, channel count and sample size by walking a fractional
 * source position p in steps of source rate / target rate. Setup must come before Process for each
 * block: it stores the formats and counts the output bytes, so that the caller can provide the
 * room, and Process then repeats the same walk to produce samples. Both start at phase_, which
 * only Process moves on, together with the two previous frames kept for interpolation.
 */
#include "media/PcmResampler.h"

#include <algorithm>
#include <cstring>

#include "media/MusicTypes.h"

namespace cv {

namespace {

constexpr uint32_t kSixChannels = 6;
constexpr double kFloatScale = 32767.0;
constexpr int64_t kSampleMin = -32768;
constexpr int64_t kSampleMax = 32767;
constexpr int kEightBitBias = 128;
constexpr int kEightBitScale = 256;
// A source of a few hertz would make each input frame thousands of output
// frames: such rates are not resampled.
constexpr uint64_t kMaxUpsampling = 64;

// Samples that one frame holds as Setup counts them.
uint32_t SamplesPerFrame(uint32_t channels) {
  if (channels == 2) return 2;
  if (channels == kSixChannels) return kSixChannels;
  return 1;
}

// One source sample scaled to 16 bits.
double ReadSample(const uint8_t* p, uint32_t bytesPerSample, bool isFloat) {
  switch (bytesPerSample) {
    // Unsigned 8-bit sound is centred on 128: 0 gives -32768, 128 gives 0 and 255 gives 32512.
    case 1: return (p[0] - kEightBitBias) * kEightBitScale;
    case 2: return static_cast<int16_t>(p[0] | p[1] << 8);
    // The lowest of the three little-endian bytes is dropped; the upper two form the 16-bit value.
    case 3: return static_cast<int16_t>(p[1] | p[2] << 8);
    default:
      if (isFloat) {
        float f;
        std::memcpy(&f, p, sizeof(f));
        // A float of 1.0 becomes 32767. Louder values stay beyond 16 bits until Interpolate clips
        // them, and NaN becomes 0.
        return static_cast<double>(RoundToInt64(f * kFloatScale));
      }
      return static_cast<int16_t>(p[bytesPerSample - 2] | p[bytesPerSample - 1] << 8);
  }
}

// Quadratic interpolation through before (at 0), previous (at 1) and
// current (at 2), at t; halved toward zero and clipped to 16 bits.
int64_t Interpolate(double current, double previous, double before, double t) {
  // The weights add up to 2, hence the halving below. At t = 1 the sum is twice previous; at t =
  // 1.5 they are 0.75, 1.5 and -0.25, so 0, 1000, 2000 gives 3000 / 2 = 1500.
  int64_t y = RoundToInt64(current * t * (t - 1) + 2 * (2 - t) * t * previous + (t - 2) * (t - 1) * before);
  // The curve can overshoot its points, as with -32768, 32767, 32767 at t = 1.5, which gives 40959
  // and is clipped to 32767.
  return std::clamp<int64_t>(y / 2, kSampleMin, kSampleMax);
}

void WriteSample(uint8_t*& out, int64_t value, uint32_t targetBits) {
  if (targetBits == 16) {
    auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
    *out++ = static_cast<uint8_t>(v & 0xFF);
    *out++ = static_cast<uint8_t>(v >> 8);
  } else {
    *out++ = static_cast<uint8_t>(value / kEightBitScale + kEightBitBias);
  }
}

}  // namespace

uint32_t TPcmResampler::FrameBytes(const WAVEFORMATEX& source) {
  return SamplesPerFrame(source.nChannels) * (source.wBitsPerSample / 8u);
}

uint32_t TPcmResampler::Setup(const WAVEFORMATEX& source, const WAVEFORMATEX& target, uint32_t inputBytes) {
  sourceRate_ = source.nSamplesPerSec;
  sourceChannels_ = source.nChannels;
  sourceBits_ = source.wBitsPerSample;
  inputBytes_ = inputBytes;
  targetRate_ = target.nSamplesPerSec;
  targetChannels_ = target.nChannels;
  targetBits_ = target.wBitsPerSample;
  // Cleared before the checks, so that Process does nothing after a refused format.
  outputBytes_ = 0;
  sourceIsFloat_ = source.wFormatTag == kWaveTagIeeeFloat;
  const uint32_t bytesPerSample = sourceBits_ / 8;
  if (bytesPerSample == 0 || sourceRate_ == 0 || targetRate_ == 0 ||
      targetRate_ > uint64_t{sourceRate_} * kMaxUpsampling)
    return 0;
  const uint32_t samples = inputBytes / bytesPerSample;
  const uint32_t perFrame = SamplesPerFrame(sourceChannels_);
  // Rounds up, so a cut last frame still counts: 3 stereo samples make 2 frames.
  const uint64_t frames = (uint64_t{samples} + perFrame - 1) / perFrame;
  const double step = static_cast<double>(sourceRate_) / targetRate_;
  const uint64_t perOutput = (targetChannels_ == 2 ? 2 : 1) * (targetBits_ == 16 ? 2 : 1);
  uint64_t out = 0;
  double p = phase_;
  for (uint64_t f = 1; f <= frames; ++f) {
    // Adds step by step as Process does, since a division could round differently and announce
    // another size. From 22050 to 44100 Hz the step is 0.5 and a source frame gives 2 output
    // frames, or 8 bytes in 16-bit stereo.
    for (; p < static_cast<double>(f); p += step) out += perOutput;
  }
  outputBytes_ = static_cast<uint32_t>(std::min<uint64_t>(out, UINT32_MAX));
  return outputBytes_;
}

void TPcmResampler::Process(const uint8_t* input, uint8_t* output) {
  const uint32_t bytesPerSample = sourceBits_ / 8;
  if (outputBytes_ == 0) return;
  const uint32_t perFrame = SamplesPerFrame(sourceChannels_);
  const uint32_t frameBytes = perFrame * bytesPerSample;
  const uint64_t samples = inputBytes_ / bytesPerSample;
  const uint64_t frames = (samples + perFrame - 1) / perFrame;
  const double step = static_cast<double>(sourceRate_) / targetRate_;
  const uint32_t perOutput = (targetChannels_ == 2 ? 2 : 1) * (targetBits_ == 16 ? 2 : 1);
  uint8_t* out = output;
  uint8_t* const end = output + outputBytes_;
  double p = phase_;
  // A last frame cut short reads its missing samples as 0.
  auto sample = [&](uint64_t frame, uint32_t index) {
    uint64_t offset = frame * frameBytes + uint64_t{index} * bytesPerSample;
    if (offset + bytesPerSample > inputBytes_) return 0.0;
    return ReadSample(input + offset, bytesPerSample, sourceIsFloat_);
  };
  for (uint64_t f = 0; f < frames; ++f) {
    double left;
    double right;
    if (perFrame == kSixChannels) {
      double c[kSixChannels];
      for (uint32_t i = 0; i < kSixChannels; ++i) c[i] = sample(f, i);
      // Centre (1) and LFE (5) go to both sides at full level. The sum may exceed 16 bits;
      // clipping waits until after interpolation.
      left = c[0] + c[1] + c[3] + c[5];
      right = c[1] + c[2] + c[4] + c[5];
    } else {
      left = sample(f, 0);
      right = perFrame == 2 ? sample(f, 1) : left;
    }
    const auto frameCount = static_cast<double>(f + 1);
    for (; p < frameCount; p += step) {
      if (end - out < perOutput) break;
      // Here p lies from frameCount - 1 up to, but not including, frameCount, so t runs from 1 to
      // below 2, between the previous and the current frame. The output therefore lags the input
      // by one source frame.
      double t = 2 + p - frameCount;
      int64_t yl = Interpolate(left, previousLeft_, leftBefore_, t);
      int64_t yr = Interpolate(right, previousRight_, rightBefore_, t);
      if (targetChannels_ == 2) {
        WriteSample(out, yl, targetBits_);
        WriteSample(out, yr, targetBits_);
      } else {
        WriteSample(out, (yl + yr) / 2, targetBits_);
      }
    }
    // The older value must be shifted out before previous is overwritten. This happens for every
    // source frame, even one that gave no output.
    leftBefore_ = previousLeft_;
    previousLeft_ = left;
    rightBefore_ = previousRight_;
    previousRight_ = right;
  }
  // Makes the position relative to the next block. With a step of 2 and 3 frames from phase 0, p
  // ends at 4 and phase 1 remains, so the next block's first frame gives no output.
  phase_ = p - static_cast<double>(frames);
}

}  // namespace cv

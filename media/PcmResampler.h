// Sample-rate, channel and bit-depth conversion of PCM blocks by quadratic
// interpolation; its history and phase carry over from block to block, so
// one resampler serves one continuous stream.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "winport/mmreg.h"

namespace cv {

// Sources: mono and stereo of 8, 16, 24 and 32-bit samples, and six
// channels (left, centre, right, left surround, right surround, LFE) mixed
// down to two. Other layouts are read as one sample per frame. 32-bit
// samples are IEEE floats in the float format (tag 3) and integers in any
// other. Targets: mono or stereo, 8 or 16 bits.
class TPcmResampler : public TRefObject {
 public:
  // Stores the formats and the input size and returns the output size;
  // the stored phase stays as it is. 0 for a format it cannot read (no
  // rate, samples of fewer than 8 bits, or a target rate more than 64 times
  // the source's, whose output would grow without bound).
  uint32_t Setup(const WAVEFORMATEX& source, const WAVEFORMATEX& target, uint32_t inputBytes);
  // Converts the input bytes of the last Setup into exactly the output
  // bytes it announced.
  void Process(const uint8_t* input, uint8_t* output);

  // The bytes of one source frame as Setup counts them; 0 for samples of
  // fewer than 8 bits.
  static uint32_t FrameBytes(const WAVEFORMATEX& source);

 private:
  uint32_t sourceRate_;
  uint32_t sourceChannels_;
  uint32_t sourceBits_;
  uint32_t inputBytes_;
  uint32_t targetRate_;
  uint32_t targetChannels_;
  uint32_t targetBits_;
  uint32_t outputBytes_;
  bool sourceIsFloat_;
  double previousLeft_;
  double leftBefore_;
  double previousRight_;
  double rightBefore_;
  double phase_;
};

}  // namespace cv

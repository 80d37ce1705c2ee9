// ADPCM WAVE data decoded into 16-bit PCM of the same rate and channels
// through the Audio Compression Manager, one conversion stream per step.
#pragma once

#include "media/LocalBuffer.h"
#include "media/WavConverter.h"

namespace cv {

class TAdpcmConverter : public TWavConverter {
 public:
  static constexpr uint32_t kAdpcmBlockSize = 2048;

  TAdpcmConverter();

  // Decodes InBuffer's whole blocks (and, at the end of the data, a short
  // last block) and moves the PCM on.
  bool ConvertStep(TLocalBuffer* input) override;
  bool Open(const TMediaInfo& info) override;

  TLocalBuffer* DecodedBuffer() const { return decoded_; }

 protected:
  void Dispose() override;

 private:
  bool Decode();

  TLocalBuffer* decoded_;
};

}  // namespace cv

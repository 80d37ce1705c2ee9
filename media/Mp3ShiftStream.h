// A view of a stream from a given byte on, so that a decoder sees MPEG audio
// wrapped in a RIFF file as if the file began at its first frame.
#pragma once

#include <cstdint>

#include "core/cvStream.h"

namespace cv {

// The inner stream stays with the creator; the decoder-stream wrapper's
// CloseStream closes both.
class TMp3ShiftStream : public TStream {
 public:
  // Moves the inner stream to shift.
  TMp3ShiftStream(TStream* inner, uint32_t shift);

  TStream* Inner() const { return inner_; }
  uint32_t Shift() const { return shift_; }

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // A view cannot be resized: fails an assertion.
  void SetSize(int64_t size) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 private:
  TStream* inner_;
  uint32_t shift_;
};

}  // namespace cv

// The byte queue of PCM and source data that every converter fills at its
// end and drains at its front, tagged with the wave format of its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "winport/mmreg.h"

namespace cv {

// Bytes 0..Count()-1 are valid; the free space lies after them.
class TLocalBuffer : public TRefObject {
 public:
  // The first growth allocates exactly n bytes, later ones add n, keeping
  // the content.
  void Grow(uint32_t n);
  // Grows just enough to have n bytes free.
  void EnsureFree(uint32_t n);
  uint32_t FreeSpace() const { return capacity_ - count_; }
  // Reads as much as fits, but not beyond the stream position limit,
  // through the decoder-stream wrapper. False when nothing came (also when
  // the position is already beyond the limit).
  bool ReadFromStream(TStream* stream, int64_t limit);
  // Moves all of other's bytes behind these; without room for them this
  // fails the assertion "Buffer overrun" and moves nothing. True when any
  // byte moved.
  bool AppendFrom(TLocalBuffer* other);
  // Drops up to n bytes from the front.
  void Consume(uint32_t n);
  // Marks n more bytes of the free space valid (written at WritePointer).
  void Commit(uint32_t n);
  // Sets the count, growing the capacity when needed; new bytes are not set.
  void SetCount(uint32_t count);
  void Clear() { count_ = 0; }

  uint8_t* Data() { return bytes_.data(); }
  uint8_t* WritePointer() { return bytes_.data() + count_; }
  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  const WAVEFORMATEX& Format() const { return format_; }
  void SetFormat(const WAVEFORMATEX& format) { format_ = format; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t capacity_;
  uint32_t count_;
  WAVEFORMATEX format_;
};

}  // namespace cv

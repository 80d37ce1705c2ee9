// Bit helpers: 256-bit sets of 8-bit characters for scanning text and byte
// strings, bit counting, rounding up to a power of two, and TBitSet, a
// growable array of bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/SysObj.h"
#include "core/cvUTF8.h"

namespace cv {

// Bit b of word b div 32 stands for the byte value b.
struct TCharSet {
  uint32_t words[8] = {};

  constexpr TCharSet() = default;
  // The set of the bytes of chars.
  constexpr explicit TCharSet(std::string_view chars) {
    for (char c : chars) Include(static_cast<uint8_t>(c));
  }
  constexpr void Include(uint8_t b) { words[b >> 5] |= uint32_t(1) << (b & 31); }
  constexpr bool Contains(uint8_t b) const { return (words[b >> 5] >> (b & 31)) & 1; }
};

int32_t PopCount32(uint32_t value);
// The same through the per-byte table.
int32_t CountBits(uint32_t value);
// The smallest power of two at least value, for 1 .. 2^30; 0 gives 0.
uint32_t RoundUpPowerOfTwo(uint32_t value);

class TBitSet : public TRefObject {
 public:
  explicit TBitSet(int32_t count = 0);

  int32_t Count() const { return count_; }
  void Clear();
  // Shrinking clears the bits it drops; growing adds clear bits.
  void SetCount(int32_t n);
  // Outside 0 .. count - 1: False, and a set changes nothing.
  bool GetBit(int32_t index) const;
  void SetBit(int32_t index, bool value);
  // The first index in start .. start + length - 1 (cut to 0 .. count)
  // whose bit equals value, else the end of that range.
  int32_t Find(bool value, int32_t start, int32_t length) const;
  // The highest index whose bit equals value, else count.
  int32_t FindLast(bool value) const;

 private:
  int32_t count_;
  TBytes bits_;
};

}  // namespace cv

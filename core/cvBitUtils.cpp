/*
 * Counts bits, rounds up to a power of two and implements the bit array, which keeps bit i in byte
 * i div 8 at position i mod 8. Bits beyond the count but still inside the buffer must stay zero,
 * since a later growth takes them in without clearing them.
 */
#include "core/cvBitUtils.h"

#include <algorithm>
#include <array>

namespace cv {

namespace {

constexpr std::array<uint8_t, 256> kPopCounts = [] {
  std::array<uint8_t, 256> t{};
  // i / 2 is below i for every i above 0, so its count is already there: 6 gives 0 + t[3] = 2.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((i & 1) + t[i / 2]);
  return t;
}();

// Needs at least 1 bit: 8 gives 1 and 9 gives 2, but 0 would also give 1.
constexpr int32_t BytesFor(int32_t bits) { return (bits - 1) / 8 + 1; }

}  // namespace

int32_t PopCount32(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int32_t>((v * 0x01010101u) >> 24);
}

int32_t CountBits(uint32_t value) {
  return kPopCounts[value & 0xFF] + kPopCounts[(value >> 8) & 0xFF] + kPopCounts[(value >> 16) & 0xFF] +
         kPopCounts[value >> 24];
}

uint32_t RoundUpPowerOfTwo(uint32_t value) {
  if (value == 0) return 0;
  uint32_t v = value;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  // v now has every bit below its highest one set. 5 gives 7, top = 7 - 3 = 4, below 5, so the
  // result is 8; 8 gives 15 and top = 8, returned as it is.
  uint32_t top = v - (v >> 1);
  return top < value ? top * 2 : top;
}

TBitSet::TBitSet(int32_t count) {
  if (count > 0) SetCount(count);
}

void TBitSet::Clear() {
  count_ = 0;
  bits_ = TBytes();
}

void TBitSet::SetCount(int32_t n) {
  if (n == count_) return;
  if (n <= 0) {
    Clear();
    return;
  }
  if (n < count_) {
    int32_t i = n;
    // From 20 bits to 10, bits 10 to 15 are cleared singly and byte 2 by the fill. count_ must
    // still be the old one, as SetBit ignores indexes beyond it.
    for (; i < count_ && (i & 7) != 0; ++i) SetBit(i, false);
    if (i < count_) std::fill(bits_.begin() + i / 8, bits_.begin() + BytesFor(count_), 0);
    count_ = n;
    return;
  }
  bits_.resize(static_cast<size_t>(BytesFor(n)), 0);
  count_ = n;
}

bool TBitSet::GetBit(int32_t index) const {
  if (index < 0 || index >= count_) return false;
  return (bits_[index >> 3] >> (index & 7)) & 1;
}

void TBitSet::SetBit(int32_t index, bool value) {
  if (index < 0 || index >= count_) return;
  uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
  if (value)
    bits_[index >> 3] |= mask;
  else
    bits_[index >> 3] &= static_cast<uint8_t>(~mask);
}

int32_t TBitSet::Find(bool value, int32_t start, int32_t length) const {
  int64_t first = start, n = length;
  if (first < 0) {
    // A negative start uses up length: start -3 with length 5 searches indexes 0 and 1.
    n += first;
    first = 0;
  }
  int64_t end = std::min<int64_t>(first + std::max<int64_t>(n, 0), count_);
  if (first >= end) return static_cast<int32_t>(std::max<int64_t>(first, end));
  const uint8_t skip = value ? 0x00 : 0xFF;
  int64_t i = first;
  while (i < end) {
    if ((i & 7) == 0 && i + 8 <= end && bits_[i >> 3] == skip) {
      i += 8;
      continue;
    }
    if (GetBit(static_cast<int32_t>(i)) == value) return static_cast<int32_t>(i);
    ++i;
  }
  return static_cast<int32_t>(end);
}

int32_t TBitSet::FindLast(bool value) const {
  for (int32_t i = count_ - 1; i >= 0; --i)
    if (GetBit(i) == value) return i;
  return count_;
}

}  // namespace cv

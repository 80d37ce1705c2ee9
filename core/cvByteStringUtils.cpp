/*
 * Decodes UTF-8 tolerantly, mixes bytes and code points into a running 32-bit hash, and writes
 * decimal integers into bounded byte buffers. The decoder takes a length and payload mask from the
 * lead byte, assembles the value, then tries to pair a high surrogate with the sequence after it.
 * The text hash folds UTF-16 code points and feeds them to the byte mixer that raw bytes go
 * through. Position and hash live with the caller.
 */
#include "core/cvByteStringUtils.h"

#include <algorithm>
#include <charconv>

#include "core/cvCaseFolding.h"
#include "core/cvUTF8.h"

namespace cv {

namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length and payload mask a lead byte announces; 0 for a byte that
// cannot lead a sequence.
int32_t LeadLength(uint8_t lead, uint8_t& mask) {
  if (lead < 0x80) return mask = 0x7F, 1;
  if (lead < 0xC0) return mask = 0, 0;
  if (lead < 0xE0) return mask = 0x1F, 2;
  if (lead < 0xF0) return mask = 0x0F, 3;
  if (lead < 0xF8) return mask = 0x07, 4;
  if (lead < 0xFC) return mask = 0x03, 5;
  // Lengths 5 and 6 are decoded too: one payload bit plus five groups of six makes 31 bits, so the
  // signed result stays non-negative and cannot collide with -1.
  if (lead < 0xFE) return mask = 0x01, 6;
  return mask = 0, 0;
}

// Decodes a complete multi-byte sequence of length bytes at pos; false when a
// byte inside it is not a continuation byte (at index bad).
bool DecodeSequence(const uint8_t* bytes, int32_t pos, int32_t length, uint8_t mask, uint32_t& value, int32_t& bad) {
  value = bytes[pos] & mask;
  for (int32_t i = 1; i < length; ++i) {
    uint8_t b = bytes[pos + i];
    if (!IsContinuation(b)) {
      bad = pos + i;
      return false;
    }
    value = value * 64 + (b & 0x3F);
  }
  return true;
}

void MixThreeBytes(uint32_t& hash, uint32_t u) {
  hash = HashMixByte(hash, static_cast<uint8_t>(0xE0 | (u >> 12)));
  hash = HashMixByte(hash, static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)));
  hash = HashMixByte(hash, static_cast<uint8_t>(0x80 | (u & 0x3F)));
}

}  // namespace

int32_t Utf8NextCodePoint(const uint8_t* bytes, int32_t high, int32_t& pos) {
  if (pos < 0) pos = 0;
  if (pos > high) return -1;
  uint8_t lead = bytes[pos];
  uint8_t mask;
  int32_t length = LeadLength(lead, mask);
  if (length == 1) {
    ++pos;
    return lead;
  }
  if (length == 0) {
    ++pos;
    while (pos <= high && IsContinuation(bytes[pos])) ++pos;
    return -1;
  }
  // A sequence cut off by high moves pos past the end: lead 0xE2 at pos 5 with high 6 needs byte 7
  // as well, so pos becomes 8.
  if (int64_t(pos) + length > int64_t(high) + 1) {
    pos += length;
    return -1;
  }
  uint32_t value;
  int32_t bad;
  if (!DecodeSequence(bytes, pos, length, mask, value, bad)) {
    // pos stops on the offending byte, which the next call reads as a lead: E2 41 yields -1, then
    // 0x41.
    pos = bad;
    return -1;
  }
  pos += length;
  if (IsHighSurrogate(value) && pos <= high) {
    uint8_t nextMask;
    int32_t nextLength = LeadLength(bytes[pos], nextMask);
    uint32_t low;
    // ED A0 BD ED B8 80 decodes to 0xD83D and 0xDE00 and joins to U+1F600. If the second half
    // fails, pos still stands before it and the lone surrogate is returned.
    if (bytes[pos] >= 0xE0 && nextLength > 0 && int64_t(pos) + nextLength <= int64_t(high) + 1 &&
        DecodeSequence(bytes, pos, nextLength, nextMask, low, bad) && IsLowSurrogate(low)) {
      pos += nextLength;
      return static_cast<int32_t>(JoinSurrogates(value, low));
    }
  }
  return static_cast<int32_t>(value);
}

uint32_t HashMixCodePoint(uint32_t hash, int32_t codePoint) {
  if (codePoint < 0 || static_cast<uint32_t>(codePoint) > kMaxCodePoint) return hash;
  auto cp = static_cast<uint32_t>(codePoint);
  if (cp < 0x80) return HashMixByte(hash, static_cast<uint8_t>(cp));
  if (cp < 0x800) {
    hash = HashMixByte(hash, static_cast<uint8_t>(0xC0 | (cp >> 6)));
    return HashMixByte(hash, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
  if (cp <= 0xFFFF) {
    MixThreeBytes(hash, cp);
    return hash;
  }
  // U+1F600 splits into 0xD83D and 0xDE00; the low half needs no subtraction, as 0x10000 has none
  // of the bits in 0x3FF.
  MixThreeBytes(hash, 0xD800 + ((cp - 0x10000) >> 10));
  MixThreeBytes(hash, 0xDC00 + (cp & 0x3FF));
  return hash;
}

uint32_t HashBytes(uint32_t seed, const uint8_t* buffer, int32_t bufferHigh, int32_t start, int32_t endPos) {
  if (start < 0) start = 0;
  int32_t end = std::min<int64_t>(endPos, int64_t(bufferHigh) + 1);
  for (int32_t i = start; i < end; ++i) seed = HashMixByte(seed, buffer[i]);
  return seed;
}

uint32_t HashTextUnicode(std::u16string_view text, int32_t start, int32_t count) {
  TTextRange range = ClampTextRange(text.size(), start, count);
  size_t end = range.index + range.count;
  uint32_t hash = 0;
  for (size_t i = range.index; i < end;) {
    uint32_t u = NextTextCodePoint(text, i, end);
    if (u < 0x80) {
      if (u >= 'A' && u <= 'Z') u += 32;
      hash = HashMixByte(hash, static_cast<uint8_t>(u));
      continue;
    }
    hash = HashMixCodePoint(hash, static_cast<int32_t>(FoldCodePoint(u)));
  }
  return hash;
}

int32_t IntToBuf(int32_t value, uint8_t* buffer, int32_t bufferHigh, int32_t pos, int32_t limit) {
  // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of room.
  char digits[12];
  auto res = std::to_chars(digits, digits + sizeof(digits), value);
  auto length = static_cast<int32_t>(res.ptr - digits);
  if (pos < 0) pos = 0;
  if (int64_t(pos) + length > std::min<int64_t>(limit, int64_t(bufferHigh) + 1)) return -length;
  std::copy(digits, res.ptr, buffer + pos);
  return length;
}

}  // namespace cv

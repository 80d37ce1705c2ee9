// The low-level pieces byte strings are built from: the tolerant UTF-8
// code-point reader, the hash mixing step (which gives a supplementary
// character the same hash in its 4-byte form and in its two 3-byte
// surrogate form), the case-insensitive hash of UTF-16 text that agrees with
// the byte-string hash, and a decimal writer into byte buffers.
#pragma once

#include <cstdint>
#include <string_view>

namespace cv {

// Reads one code point at pos (bytes 0 .. high) and advances pos; -1 for an
// invalid or cut-off sequence. A high surrogate encoded on its own is joined
// with an encoded low surrogate that follows it.
int32_t Utf8NextCodePoint(const uint8_t* bytes, int32_t high, int32_t& pos);

inline uint32_t HashMixByte(uint32_t hash, uint8_t b) {
  hash += b;
  return hash - ((hash << 13) | (hash >> 19));
}
// Mixes the UTF-8 bytes of a code point; a supplementary one as its two
// surrogates of three bytes each; anything outside 0 .. 0x10FFFF adds nothing.
uint32_t HashMixCodePoint(uint32_t hash, int32_t codePoint);
// Continues seed over the raw bytes start .. min(endPos, bufferHigh + 1) - 1.
uint32_t HashBytes(uint32_t seed, const uint8_t* buffer, int32_t bufferHigh, int32_t start, int32_t endPos);
// The case-insensitive hash of a 1-based range of UTF-16 text; equal to the
// byte string's HashText of the same text in UTF-8.
uint32_t HashTextUnicode(std::u16string_view text, int32_t start, int32_t count);

// Writes value in decimal at pos when it fits below min(limit, bufferHigh +
// 1) and returns its length; otherwise writes nothing and returns the
// negated length.
int32_t IntToBuf(int32_t value, uint8_t* buffer, int32_t bufferHigh, int32_t pos, int32_t limit);

}  // namespace cv

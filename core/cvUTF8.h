// Conversions between the system's UTF-16 text and UTF-8 bytes, and between
// UTF-16 and the Windows code pages. The encoder writes every UTF-16 unit on
// its own, so a surrogate pair becomes two 3-byte sequences; the decoders
// accept that form and the standard 4-byte form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// A growable array of bytes.
using TBytes = std::vector<uint8_t>;

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// A count that reaches to the end of any text or byte string; ranges are
// cut to what the text holds.
constexpr int32_t kWholeString = 0x7FFFFFFF;

constexpr bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr uint32_t JoinSurrogates(uint32_t high, uint32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// The character at text[i] (i < end), advancing i past it: a high surrogate
// followed before end by a low surrogate is joined with it into one code
// point; an unpaired surrogate stands for itself.
inline uint32_t NextTextCodePoint(std::u16string_view text, size_t& i, size_t end) {
  uint32_t u = text[i++];
  if (IsHighSurrogate(u) && i < end && IsLowSurrogate(text[i])) return JoinSurrogates(u, text[i++]);
  return u;
}

// The classes Utf8Scan answers.
enum TUtf8Class : int32_t {
  kUtf8Empty = 0,
  kUtf8Ascii = 1,
  kUtf8MultiByte = 2,
  kUtf8Invalid = 3,
  kUtf8Truncated = 4,
};

// A 1-based (start, count) range of a text of length units, clamped: a start
// below 1 counts as 1 and the count is cut to the units after start. Gives
// the 0-based index of the first unit and the clamped count (never below 0).
struct TTextRange {
  size_t index;
  size_t count;
};
TTextRange ClampTextRange(size_t length, int32_t start, int32_t count);

// Below 0x10000 writes one unit and returns 0; otherwise the surrogate pair
// and returns 1. Above 0x10FFFF the assertion "Invalud Unicode Range" fails.
int32_t CodePointToUtf16(uint32_t codePoint, char16_t& first, char16_t& second);

// The bytes the encoder makes of a range: 1, 2 or 3 per unit.
int32_t Utf8LengthOfUtf16(std::u16string_view text, int32_t start, int32_t count);

// The whole text as UTF-8 bytes, one sequence of 1 to 3 bytes per unit.
std::string Utf16ToUtf8(std::u16string_view text);
std::string Utf16RangeToUtf8(std::u16string_view text, int32_t start, int32_t count);
TBytes Utf16ToUtf8Bytes(std::u16string_view text, int32_t start, int32_t count);

// Encodes into buffer from bufferPos, never writing at or past
// min(limit, bufferHigh + 1), stopping before the first unit whose sequence
// would not fit. Advances bufferPos and returns the units encoded; a start
// below 1 or a negative bufferPos encodes nothing.
int32_t Utf16ToUtf8Buf(std::u16string_view text, int32_t start, int32_t count, uint8_t* buffer, int32_t bufferHigh,
                       int32_t& bufferPos, int32_t limit);

// Classifies bytes pos .. min(endPos, high + 1) - 1; units receives the
// UTF-16 units they decode to and pos is left after the last complete
// sequence.
int32_t Utf8Scan(const uint8_t* bytes, int32_t high, int32_t& pos, int32_t& units, int32_t endPos);

// Invalid UTF-8 fails the assertion "Invalid UTF8 Char", truncated UTF-8
// "Not Enought UTF8 Data", a code point above 0x10FFFF "Invalud Unicode
// Range". Ranges are 1-based.
std::u16string Utf8ToUtf16(std::string_view text);
std::u16string Utf8RangeToUtf16(std::string_view text, int32_t start, int32_t count);
// The same for a 0-based byte range, answering False (and the empty text)
// instead of raising.
bool Utf8BufToUtf16(const uint8_t* bytes, int32_t high, int32_t start, int32_t count, std::u16string& text);

// Code-page conversions through the platform; a failure gives an empty
// result. Code page 0 is the system ANSI code page.
void CodePageToUnicode(std::u16string& text, const uint8_t* bytes, int32_t high, int32_t start, int32_t count,
                       uint32_t codePage);
void UnicodeRangeToCodePage(TBytes& bytes, const char16_t* characters, int32_t count, uint32_t codePage);
void UnicodeToCodePageBytes(TBytes& bytes, std::u16string_view text, int32_t start, int32_t count, uint32_t codePage);
std::string UnicodeToAnsi(std::u16string_view text);
std::string UnicodeRangeToAnsi(std::u16string_view text, int32_t start, int32_t count);
std::u16string AnsiToUnicode(std::string_view text);
std::u16string AnsiRangeToUnicode(std::string_view text, int32_t start, int32_t count);

}  // namespace cv

/*
 * Converts between UTF-16 and UTF-8, and between UTF-16 and Windows code pages. Encoding first
 * measures a range and then writes it unit by unit into storage of that exact size. Decoding runs
 * Utf8Scan over the bytes to classify them and count the resulting units; DecodeScanned then
 * writes the text if the scan found valid multi-byte data. String functions take 1-based ranges
 * cut to the text by ClampTextRange, while functions on raw byte buffers take 0-based positions
 * and the index of the last byte, -1 for none.
 */
#include "core/cvUTF8.h"

#include <algorithm>
#include <limits>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_codepages.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvUTF8";
// Fixed values handed to AssertFailure as its line argument, so editing the code doesn't shift
// what is reported.
constexpr int kLineUnicodeRange = 82;
constexpr int kLineBytesLength = 227;
constexpr int kLineDecodeOverrun = 316;
constexpr int kLineBadLead = 330;
constexpr int kLineBadContinuation = 339;
constexpr int kLineInvalid = 378;
constexpr int kLineTruncated = 379;

constexpr const char16_t* kInvalidUnicodeRange = u"Invalud Unicode Range";
constexpr const char16_t* kInvalidChar = u"Invalid UTF8 Char";
constexpr const char16_t* kNotEnoughData = u"Not Enought UTF8 Data";

// Code-page conversions below these sizes go through a local buffer.
constexpr int32_t kLocalAnsiBytes = 4095;
constexpr int32_t kLocalUnicodeBytes = 2048;
constexpr int32_t kLocalUnicodeUnits = 2047;

// Must agree with EncodeUnit, because EncodeRange sizes its result by it. A surrogate half counts
// as a unit of its own with three bytes, so a pair takes six.
int32_t EncodedLength(char16_t u) { return u < 0x80 ? 1 : (u < 0x800 ? 2 : 3); }

// Writes the sequence of one unit at out and returns its end.
template <class Byte>
Byte* EncodeUnit(char16_t u, Byte* out) {
  // U+20AC takes the last branch: 0xE0 + 2, 0x80 + 2 and 0x80 + 0x2C give E2 82 AC.
  if (u < 0x80) {
    *out++ = static_cast<Byte>(u);
  } else if (u < 0x800) {
    *out++ = static_cast<Byte>(0xC0 + (u >> 6));
    *out++ = static_cast<Byte>(0x80 + (u & 0x3F));
  } else {
    *out++ = static_cast<Byte>(0xE0 + (u >> 12));
    *out++ = static_cast<Byte>(0x80 + ((u >> 6) & 0x3F));
    *out++ = static_cast<Byte>(0x80 + (u & 0x3F));
  }
  return out;
}

template <class Out>
Out EncodeRange(std::u16string_view text, int32_t start, int32_t count) {
  TTextRange range = ClampTextRange(text.size(), start, count);
  Out out(static_cast<size_t>(Utf8LengthOfUtf16(text, start, count)), 0);
  auto* begin = reinterpret_cast<typename Out::value_type*>(out.data());
  auto* p = begin;
  for (size_t i = range.index; i < range.index + range.count; ++i) p = EncodeUnit(text[i], p);
  // EncodeUnit has no bounds check, so the measured length must match what it writes.
  if (static_cast<size_t>(p - begin) != out.size()) AssertFailure(u"", kUnit, kLineBytesLength);
  return out;
}

// The sequence length a lead byte announces (1 for ASCII), 0 for a byte
// that cannot lead.
int32_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  // Leads 0xF5 to 0xF7 pass here although they exceed Unicode: F5 80 80 80 yields 0x140000, which
  // DecodeScanned reports as out of range.
  if (lead < 0xF8) return 4;
  return 0;
}

constexpr uint8_t kLeadPayloadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

enum class DecodeResult { kOk, kOutOfRange };

// Decodes bytes [pos, end) that Utf8Scan classed as valid into units of
// UTF-16. The scan counts every 4-byte sequence as two units, but an
// overlong one decodes to a single unit, so the text is cut to what was
// written.
DecodeResult DecodeScanned(const uint8_t* bytes, int32_t pos, int32_t end, int32_t units, std::u16string& text) {
  text.assign(static_cast<size_t>(units), u'\0');
  size_t written = 0;
  auto put = [&](char16_t u) {
    if (written >= text.size()) AssertFailure(u"", kUnit, kLineDecodeOverrun);
    text[written++] = u;
  };
  while (pos < end) {
    uint8_t lead = bytes[pos];
    int32_t length = SequenceLength(lead);
    if (length == 0) AssertFailure(kInvalidChar, kUnit, kLineBadLead);
    if (length == 1) {
      put(lead);
      ++pos;
      continue;
    }
    // The lead gives the top bits and each further byte adds six: E2 82 AC runs 2, then 2 * 64 + 2
    // = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
    uint32_t value = lead & kLeadPayloadMask[length];
    for (int32_t i = 1; i < length; ++i) {
      uint8_t b = bytes[pos + i];
      if (!IsContinuation(b)) AssertFailure(kInvalidChar, kUnit, kLineBadContinuation);
      value = value * 64 + (b & 0x3F);
    }
    pos += length;
    if (value <= 0xFFFF) {
      put(static_cast<char16_t>(value));
      continue;
    }
    if (value > kMaxCodePoint) return DecodeResult::kOutOfRange;
    char16_t first, second;
    CodePointToUtf16(value, first, second);
    put(first);
    put(second);
  }
  // F0 80 81 81 was counted as two units but decodes to the single value 65, so the second unit is
  // cut off.
  text.resize(written);
  return DecodeResult::kOk;
}

// Decodes a clamped 0-based byte range; answers the scan class, with the
// text set when the range was valid, and reports a code point beyond the
// Unicode range through outOfRange.
int32_t DecodeRange(const uint8_t* bytes, int32_t high, int32_t start, int32_t count, std::u16string& text,
                    bool& outOfRange) {
  text.clear();
  outOfRange = false;
  if (start < 0) start = 0;
  // Added in 64 bits, since start plus a count near the 32-bit maximum would overflow.
  int64_t end = std::min<int64_t>(int64_t(start) + std::max(count, 0), int64_t(high) + 1);
  int32_t pos = start;
  int32_t units = 0;
  int32_t cls = Utf8Scan(bytes, high, pos, units, static_cast<int32_t>(std::max<int64_t>(end, 0)));
  if (cls == kUtf8Ascii) {
    text.assign(bytes + start, bytes + start + units);
  } else if (cls == kUtf8MultiByte) {
    outOfRange = DecodeScanned(bytes, start, pos, units, text) == DecodeResult::kOutOfRange;
    if (outOfRange) text.clear();
  }
  return cls;
}

const uint8_t* BytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// A 1-based range of an 8-bit string as a 0-based start and count.
void ByteRangeOf(std::string_view text, int32_t start, int32_t count, int32_t& index, int32_t& clamped) {
  TTextRange range = ClampTextRange(text.size(), start, count);
  index = static_cast<int32_t>(range.index);
  clamped = static_cast<int32_t>(range.count);
}

}  // namespace

// A start below 1 counts as 1 without shortening count, and a start past the end gives an empty
// range there. With length 5, start 4 and count 10, the index is 3 and the two units left are
// taken.
TTextRange ClampTextRange(size_t length, int32_t start, int32_t count) {
  size_t index = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (index > length) index = length;
  size_t left = length - index;
  size_t n = count <= 0 ? 0 : std::min(static_cast<size_t>(count), left);
  return {index, n};
}

// Returns the index of the last unit written, so second is left untouched when the answer is 0.
// U+1F600 gives D83D and DE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200.
int32_t CodePointToUtf16(uint32_t codePoint, char16_t& first, char16_t& second) {
  if (codePoint < 0x10000) {
    first = static_cast<char16_t>(codePoint);
    return 0;
  }
  if (codePoint > kMaxCodePoint) AssertFailure(kInvalidUnicodeRange, kUnit, kLineUnicodeRange);
  first = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
  second = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return 1;
}

int32_t Utf8LengthOfUtf16(std::u16string_view text, int32_t start, int32_t count) {
  TTextRange range = ClampTextRange(text.size(), start, count);
  int64_t n = 0;
  for (size_t i = range.index; i < range.index + range.count; ++i) n += EncodedLength(text[i]);
  return static_cast<int32_t>(n);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  return EncodeRange<std::string>(text, 1, kWholeString);
}

std::string Utf16RangeToUtf8(std::u16string_view text, int32_t start, int32_t count) {
  return EncodeRange<std::string>(text, start, count);
}

TBytes Utf16ToUtf8Bytes(std::u16string_view text, int32_t start, int32_t count) {
  return EncodeRange<TBytes>(text, start, count);
}

// Writes whole sequences only and returns the units consumed, so a caller can go on with the next
// unit in another buffer. limit is an end position, not a byte count: with bufferPos 2 and limit
// 4, a two-byte unit fits and a following three-byte one doesn't, so the result is 1 and bufferPos
// 4. A start below 1 writes nothing instead of being clamped.
int32_t Utf16ToUtf8Buf(std::u16string_view text, int32_t start, int32_t count, uint8_t* buffer, int32_t bufferHigh,
                       int32_t& bufferPos, int32_t limit) {
  if (start < 1 || bufferPos < 0 || !buffer) return 0;
  TTextRange range = ClampTextRange(text.size(), start, count);
  int64_t stop = std::min<int64_t>(limit, int64_t(bufferHigh) + 1);
  int32_t done = 0;
  for (size_t i = range.index; i < range.index + range.count; ++i) {
    int32_t length = EncodedLength(text[i]);
    if (bufferPos + int64_t(length) > stop) break;
    EncodeUnit(text[i], buffer + bufferPos);
    bufferPos += length;
    ++done;
  }
  return done;
}

// Classifies the bytes from pos up to endPos, exclusive, and counts their UTF-16 units. On an
// invalid or truncated sequence pos stays at its first byte and units covers what came before; on
// success pos is the end of the range.
int32_t Utf8Scan(const uint8_t* bytes, int32_t high, int32_t& pos, int32_t& units, int32_t endPos) {
  units = 0;
  if (pos < 0) pos = 0;
  int64_t end = std::min<int64_t>(endPos, int64_t(high) + 1);
  if (pos >= end) return kUtf8Empty;
  bool multiByte = false;
  while (pos < end) {
    int32_t length = SequenceLength(bytes[pos]);
    if (length == 0) return kUtf8Invalid;
    if (length == 1) {
      ++units;
      ++pos;
      continue;
    }
    // Tested before the continuation bytes, so nothing past end is read. E2 41 at the end is
    // therefore truncated, not invalid.
    if (pos + int64_t(length) > end) return kUtf8Truncated;
    for (int32_t i = 1; i < length; ++i)
      if (!IsContinuation(bytes[pos + i])) return kUtf8Invalid;
    units += length == 4 ? 2 : 1;
    multiByte = true;
    pos += length;
  }
  return multiByte ? kUtf8MultiByte : kUtf8Ascii;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return Utf8RangeToUtf16(text, 1, kWholeString);
}

std::u16string Utf8RangeToUtf16(std::string_view text, int32_t start, int32_t count) {
  int32_t index, n;
  ByteRangeOf(text, start, count, index, n);
  std::u16string out;
  bool outOfRange;
  // For an empty text high is -1 and the class is kUtf8Empty, which gives an empty result without
  // a failure.
  int32_t cls = DecodeRange(BytesOf(text), static_cast<int32_t>(text.size()) - 1, index, n, out, outOfRange);
  if (cls == kUtf8Invalid) AssertFailure(kInvalidChar, kUnit, kLineInvalid);
  if (cls == kUtf8Truncated) AssertFailure(kNotEnoughData, kUnit, kLineTruncated);
  if (outOfRange) AssertFailure(kInvalidUnicodeRange, kUnit, kLineUnicodeRange);
  return out;
}

bool Utf8BufToUtf16(const uint8_t* bytes, int32_t high, int32_t start, int32_t count, std::u16string& text) {
  bool outOfRange;
  int32_t cls = DecodeRange(bytes, high, start, count, text, outOfRange);
  // Malformed input answers false with text left empty, where Utf8RangeToUtf16 reports a failure.
  return (cls == kUtf8Empty || cls == kUtf8Ascii || cls == kUtf8MultiByte) && !outOfRange;
}

void CodePageToUnicode(std::u16string& text, const uint8_t* bytes, int32_t high, int32_t start, int32_t count,
                       uint32_t codePage) {
  text.clear();
  if (start < 0) start = 0;
  int64_t n = std::min<int64_t>(std::max(count, 0), int64_t(high) + 1 - start);
  if (n <= 0) return;
  const auto* source = reinterpret_cast<LPCSTR>(bytes + start);
  if (n < kLocalUnicodeBytes) {
    char16_t local[kLocalUnicodeUnits];
    int done = MultiByteToWideChar(codePage, 0, source, static_cast<int>(n), local, kLocalUnicodeUnits);
    text.assign(local, static_cast<size_t>(std::max(done, 0)));
    return;
  }
  // One unit per byte is reserved and then cut to the number converted; a failed call returns 0
  // and leaves the text empty.
  text.resize(static_cast<size_t>(n));
  int done = MultiByteToWideChar(codePage, 0, source, static_cast<int>(n), text.data(), static_cast<int>(n));
  text.resize(static_cast<size_t>(std::max(done, 0)));
}

void UnicodeRangeToCodePage(TBytes& bytes, const char16_t* characters, int32_t count, uint32_t codePage) {
  bytes.clear();
  if (count <= 0 || !characters) return;
  // Two bytes per unit plus two are tried first: 2046 units give 4094 and use the local buffer,
  // 2047 give 4096 and go to the heap.
  int64_t guess = 2 * int64_t(count) + 2;
  int done;
  if (guess < kLocalAnsiBytes) {
    char local[kLocalAnsiBytes];
    done = WideCharToMultiByte(codePage, 0, characters, count, local, kLocalAnsiBytes, nullptr, nullptr);
    if (done > 0) {
      bytes.assign(local, local + done);
      return;
    }
  } else if (guess <= std::numeric_limits<int>::max()) {
    bytes.resize(static_cast<size_t>(guess));
    done = WideCharToMultiByte(codePage, 0, characters, count, reinterpret_cast<LPSTR>(bytes.data()),
                               static_cast<int>(guess), nullptr, nullptr);
    if (done > 0) {
      bytes.resize(static_cast<size_t>(done));
      return;
    }
  }
  // Reached when the first attempt gave nothing or the guess exceeded int: 2000 units of three
  // bytes each need 6000, more than the 4095 local ones. A call without a buffer returns the size
  // needed.
  int needed = WideCharToMultiByte(codePage, 0, characters, count, nullptr, 0, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(std::max(needed, 0)));
  if (needed <= 0) return;
  done = WideCharToMultiByte(codePage, 0, characters, count, reinterpret_cast<LPSTR>(bytes.data()), needed, nullptr,
                             nullptr);
  if (done != needed) bytes.resize(static_cast<size_t>(std::max(done, 0)));
}

void UnicodeToCodePageBytes(TBytes& bytes, std::u16string_view text, int32_t start, int32_t count, uint32_t codePage) {
  TTextRange range = ClampTextRange(text.size(), start, count);
  UnicodeRangeToCodePage(bytes, text.data() + range.index, static_cast<int32_t>(range.count), codePage);
}

std::string UnicodeToAnsi(std::u16string_view text) {
  return UnicodeRangeToAnsi(text, 1, kWholeString);
}

std::string UnicodeRangeToAnsi(std::u16string_view text, int32_t start, int32_t count) {
  TBytes bytes;
  // CP_ACP is the system's ANSI code page, so the same text can give other bytes on another
  // machine.
  UnicodeToCodePageBytes(bytes, text, start, count, CP_ACP);
  return std::string(bytes.begin(), bytes.end());
}

std::u16string AnsiToUnicode(std::string_view text) {
  return AnsiRangeToUnicode(text, 1, kWholeString);
}

std::u16string AnsiRangeToUnicode(std::string_view text, int32_t start, int32_t count) {
  int32_t index, n;
  ByteRangeOf(text, start, count, index, n);
  std::u16string out;
  CodePageToUnicode(out, BytesOf(text), static_cast<int32_t>(text.size()) - 1, index, n, CP_ACP);
  return out;
}

}  // namespace cv

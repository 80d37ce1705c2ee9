/*
 * Turns numbers and GUIDs into UTF-16 text, does small integer and byte helpers, and moves
 * fixed-width values to and from raw buffers. Decimal and floating-point text is formed by
 * std::to_chars in a narrow buffer and then widened, so the locale has no influence; hexadecimal
 * and GUID text both go through AppendHex. The peek and poke routines take byte offsets without
 * checking them, so the caller must guarantee the bytes exist. The one shared state is the atomic
 * pixels-per-inch source.
 */
#include "core/cvUtils.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32.h"

namespace cv {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

std::atomic<TPixelsPerInchSource> pixelsPerInchSource{nullptr};

// The step through unsigned char keeps bytes above 0x7F from being sign-extended into units like
// 0xFFE9.
std::u16string Widen(const char* begin, const char* end) {
  std::u16string out;
  out.reserve(static_cast<size_t>(end - begin));
  for (const char* p = begin; p < end; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

template <class T>
std::u16string DecimalText(T value) {
  // The longest 64-bit value, "-9223372036854775808", takes 20 characters, so to_chars cannot run
  // out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return Widen(buf, res.ptr);
}

// Writes exactly the low digits nibbles, highest first, and drops what lies above: 0x1AB with 2
// digits gives "AB".
void AppendHex(std::u16string& out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(value >> (4 * i)) & 0xF];
}

}  // namespace

std::u16string IntToDecStr(int32_t value) { return DecimalText(value); }

std::u16string Int64ToDecStr(int64_t value) { return DecimalText(value); }

std::u16string IntToDecStrPadded(int32_t value, int32_t width, char16_t pad) {
  std::u16string text = DecimalText(value);
  // Padding goes before the whole text, sign included; a text already longer than width is not
  // cut.
  if (static_cast<int32_t>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), pad);
  return text;
}

std::u16string IntToHexDigits(uint64_t value, int32_t digits) {
  if (digits < 0) digits = 0;
  // Counts the significant nibbles, at least one so that zero gives "0". The bound of 16 keeps the
  // shift below 64 bits. For 0x1F needed is 2, so digits = 4 gives "001F".
  int needed = 1;
  while (needed < 16 && (value >> (4 * needed)) != 0) ++needed;
  std::u16string out;
  if (digits > needed) out.append(static_cast<size_t>(digits - needed), u'0');
  AppendHex(out, value, needed);
  return out;
}

std::u16string FloatToStrTrimmed(double value, int32_t decimals) {
  int precision = decimals < 0 ? 0 : decimals;
  // Large enough for any fixed-point double with the precision asked for.
  std::string buf(static_cast<size_t>(precision) + 400, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
  std::u16string text = Widen(buf.data(), res.ptr);
  // Without a fraction the trailing zeros are significant: 100 must not become 1.
  if (decimals <= 0) return text;
  // With 3 decimals, "2.500" ends its non-zero part at the 5 and gives "2.5"; "3.000" ends it at
  // the point, which is dropped too, giving "3".
  size_t lastNonZero = text.find_last_not_of(u'0');
  if (lastNonZero == std::u16string::npos || lastNonZero == text.size() - 1) return text;
  if (text[lastNonZero] == u'.') return text.substr(0, lastNonZero);
  for (size_t i = lastNonZero; i-- > 0;) {
    if (text[i] == u'.') return text.substr(0, lastNonZero + 1);
    if (text[i] == u'E' || text[i] == u'e') return text;
  }
  return text;
}

// Here start is a 0-based offset, unlike the 1-based text ranges elsewhere, and the caller must
// keep the range inside the characters.
std::u16string CopyCharsToString(const char16_t* chars, int32_t start, int32_t count) {
  if (!chars || count <= 0) return std::u16string();
  return std::u16string(chars + start, static_cast<size_t>(count));
}

void NewGuid(GUID& guid) {
  HRESULT hr = CoCreateGuid(&guid);
  if (hr != S_OK) RaiseLastSystemError();
}

std::u16string GuidToText(const GUID& guid) {
  std::u16string out;
  out.reserve(38);
  out += u'{';
  AppendHex(out, guid.Data1, 8);
  out += u'-';
  AppendHex(out, guid.Data2, 4);
  out += u'-';
  AppendHex(out, guid.Data3, 4);
  out += u'-';
  AppendHex(out, guid.Data4[0], 2);
  AppendHex(out, guid.Data4[1], 2);
  out += u'-';
  // Data4 is written byte by byte in memory order, while Data1 to Data3 are written as numbers.
  for (int i = 2; i < 8; ++i) AppendHex(out, guid.Data4[i], 2);
  out += u'}';
  return out;
}

bool SameBytes(const void* a, const void* b, size_t count) { return std::memcmp(a, b, count) == 0; }

bool SameGuid(const void* a, const void* b) { return SameBytes(a, b, 16); }

int32_t ClampInt(int32_t value, int32_t min, int32_t max) {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

int32_t MulDivInt(int32_t a, int32_t b, int32_t divisor) {
  // The divisor must not be zero, and a quotient beyond 32 bits is narrowed by the cast.
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / divisor);
}

uint32_t PeekUInt32(const void* buffer, size_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer) + offset;
  // Building the value from single bytes works at any alignment and on any host byte order: 78 56
  // 34 12 gives 0x12345678.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t PeekUInt32BE(const void* buffer, size_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer) + offset;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int64_t PeekInt64(const void* buffer, size_t offset) {
  return static_cast<int64_t>(uint64_t(PeekUInt32(buffer, offset)) | uint64_t(PeekUInt32(buffer, offset + 4)) << 32);
}

float PeekSingle(const void* buffer, size_t offset) {
  uint32_t bits = PeekUInt32(buffer, offset);
  float f;
  // Copying the bits avoids reading an integer through a float pointer, which the language leaves
  // undefined.
  std::memcpy(&f, &bits, 4);
  return f;
}

void PokeInt32(int32_t value, void* buffer, size_t offset) {
  auto* p = static_cast<uint8_t*>(buffer) + offset;
  auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PokeSingle(float value, void* buffer, size_t offset) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  PokeInt32(static_cast<int32_t>(bits), buffer, offset);
}

TPixelsPerInchSource SetPixelsPerInchSource(TPixelsPerInchSource source) {
  return pixelsPerInchSource.exchange(source);
}

int32_t GetScreenPixelsPerInch() {
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // the source in between.
  TPixelsPerInchSource source = pixelsPerInchSource.load();
  return source ? source() : kDefaultPixelsPerInch;
}

}  // namespace cv

/*
 * Exercises conversions between UTF-16, UTF-8 and code pages. The encoder treats each UTF-16 unit
 * separately, so a surrogate pair becomes two three-byte sequences, while the decoders accept both
 * that form and the standard four-byte one. Bad input either raises an assertion or yields an
 * empty result with a flag, depending on the function. Small tables cover the edge cases, and
 * iconv serves as the reference for the full range of code points.
 */
#include "core/cvUTF8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cxExceptions.h"

namespace {

using namespace cv;

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned, since a negative char would give a negative index into the
  // digits.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Converts with iconv, the independent reference.
std::string Iconv(const char* to, const char* from, const void* data, size_t size) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The conversions used here go from UTF-32 to UTF-8 or UTF-16, which never need more bytes than
  // the input, so one call has room enough.
  std::string out(size * 4 + 16, '\0');
  char* in = static_cast<char*>(const_cast<void*>(data));
  char* dst = out.data();
  size_t inLeft = size, outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::u16string Utf16Of(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  // Copies the bytes as they are, so UTF-16LE data gives correct units on a little-endian machine.
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

std::u16string DecodeBuf(std::string_view bytes, bool& ok) {
  // Starts with old text, so that a failed or empty decode is seen to clear it.
  std::u16string out = u"stale";
  // The second argument is the highest valid index, not the size, so an empty input passes -1.
  ok = Utf8BufToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()) - 1, 0,
                      static_cast<int32_t>(bytes.size()), out);
  return out;
}

std::u16string AssertionOf(std::string_view bytes) {
  try {
    Utf8ToUtf16(bytes);
  } catch (const EAssertionFailed& e) {
    return e.Text();
  }
  return u"<none>";
}

TEST(Utf8, EncodesEveryUnitOnItsOwn) {
  struct Case {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"A", "A"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {u"\xDC00", "\xED\xB0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Utf16ToUtf8(c.text)), Hex(c.bytes));
    // Positions count from 1, and a count of 100 is cut to the text's length.
    EXPECT_EQ(Utf8LengthOfUtf16(c.text, 1, 100), static_cast<int32_t>(c.bytes.size()));
    TBytes bytes = Utf16ToUtf8Bytes(c.text, 1, 100);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
  // A start of 0 is taken as 1 and the count stays whole, giving "ab". A start behind the end
  // gives an empty result.
  EXPECT_EQ(Utf16RangeToUtf8(u"abcd", 0, 2), "ab");
  EXPECT_EQ(Utf16RangeToUtf8(u"abcd", 3, 10), "cd");
  EXPECT_TRUE(Utf16ToUtf8Bytes(u"abc", 4, 1).empty());
}

TEST(Utf8, BufferEncodingStopsBeforeAUnitThatDoesNotFit) {
  uint8_t buffer[8] = {};
  int32_t pos = 0;
  // The buffer's highest index is 2, so after 'A' two bytes are left and the three-byte euro sign
  // does not fit. It is left out whole: one unit is reported and no part of it is written.
  EXPECT_EQ(Utf16ToUtf8Buf(u"A\u20AC", 1, 2, buffer, 2, pos, 100), 1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(buffer[1], 0);
  pos = 1;
  // The last argument limits the end position, not the number of bytes written: after 'A' at index
  // 1, the euro sign would end at 5, beyond 4.
  EXPECT_EQ(Utf16ToUtf8Buf(u"A\u20AC", 1, 2, buffer, 7, pos, 4), 1);
  EXPECT_EQ(pos, 2);
  pos = -1;
  // This function refuses a negative position and, below, a text start of 0, where the range
  // functions would correct the start.
  EXPECT_EQ(Utf16ToUtf8Buf(u"A", 1, 1, buffer, 7, pos, 8), 0);
  pos = 0;
  EXPECT_EQ(Utf16ToUtf8Buf(u"A", 0, 1, buffer, 7, pos, 8), 0);
}

TEST(Utf8, ScanClassifiesRanges) {
  // On an error, units and endPos describe the part before the bad sequence: "A" plus a lone lead
  // byte stops at 1 with one unit. A four-byte sequence counts as two units.
  struct Case {
    std::string bytes;
    int32_t cls, units, endPos;
  } cases[] = {
      {"", kUtf8Empty, 0, 0},
      {"AB", kUtf8Ascii, 2, 2},
      {"\xC3\xA9", kUtf8MultiByte, 1, 2},
      {"\xF0\x9F\x98\x80", kUtf8MultiByte, 2, 4},
      {"\xED\xA0\xBD\xED\xB8\x80", kUtf8MultiByte, 2, 6},
      {"\x80", kUtf8Invalid, 0, 0},
      {"\xF8\x80\x80\x80\x80", kUtf8Invalid, 0, 0},
      {"A\xC3", kUtf8Truncated, 1, 1},
      {"\xC3\x41", kUtf8Invalid, 0, 0},
      {"\xC0\x81", kUtf8MultiByte, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    // Both start with wrong values: the scan must take a negative position as 0 and overwrite the
    // unit count.
    int32_t pos = -3, units = -1;
    auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    int32_t high = static_cast<int32_t>(c.bytes.size()) - 1;
    EXPECT_EQ(Utf8Scan(p, high, pos, units, 100), c.cls);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(pos, c.endPos);
  }
}

TEST(Utf8, DecodesBothSurrogateFormsAndReportsBadInput) {
  bool ok;
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");
  // A lone surrogate is decoded as it stands, which lets text with unpaired units survive a round
  // trip.
  EXPECT_EQ(Utf8ToUtf16("a\xED\xA0\xBDz"), u"a\xD83Dz");
  // Start and count are in bytes: three bytes from the third on are 'z' and the two bytes of the
  // accented letter.
  EXPECT_EQ(Utf8RangeToUtf16("xyz\xC3\xA9", 3, 3), u"z\u00E9");
  EXPECT_EQ(Utf8ToUtf16(""), u"");

  // The last entry is well formed but decodes to 0x1FFFFF, above the highest code point 0x10FFFF,
  // so it gets its own message. The texts are compared letter for letter, spelling included.
  struct Case {
    std::string bytes;
    std::u16string assertion;
  } bad[] = {
      {"\xC3", u"Not Enought UTF8 Data"},
      {"\x80", u"Invalid UTF8 Char"},
      {"\xC3\x41", u"Invalid UTF8 Char"},
      {"\xF7\xBF\xBF\xBF", u"Invalud Unicode Range"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(AssertionOf(c.bytes), c.assertion);
    EXPECT_EQ(DecodeBuf(c.bytes, ok), u"");
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(DecodeBuf("", ok), u"");
  EXPECT_TRUE(ok);
  EXPECT_EQ(DecodeBuf("ok", ok), u"ok");
  EXPECT_TRUE(ok);
}

// The scan counts a 4-byte sequence as two units; an overlong one holds a
// single unit, and the decoded text must not carry a stray unit for it.
TEST(Utf8, OverlongFourByteSequenceDecodesToOneUnit) {
  // The sequence carries 1 * 64 + 1 = 0x41, the letter 'A'.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x80\x81\x81z"), u"Az");
}

TEST(Utf8, DecodersAgreeWithIconvForEveryScalarValue) {
  std::u32string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all += c;
  std::string utf8 = Iconv("UTF-8", "UTF-32LE", all.data(), all.size() * 4);
  std::u16string utf16 = Utf16Of(Iconv("UTF-16LE", "UTF-32LE", all.data(), all.size() * 4));

  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, of more than a million
  // characters each, on a failure.
  EXPECT_TRUE(Utf8ToUtf16(utf8) == utf16);
  std::string paired = Utf16ToUtf8(utf16);
  EXPECT_TRUE(Utf8ToUtf16(paired) == utf16);
  bool ok;
  EXPECT_TRUE(DecodeBuf(utf8, ok) == utf16);
  EXPECT_TRUE(ok);
  // Below U+10000 the encoder's bytes are the standard ones.
  size_t bmp = utf16.find(u'\xD800');
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(utf16).substr(0, bmp)), utf8.substr(0, paired.find("\xED\xA0\x80")));
}

TEST(CodePage, ConversionsThroughThePlatform) {
  TBytes bytes;
  UnicodeToCodePageBytes(bytes, std::u16string(3000, u'\u20AC'), 1, 3000, 65001);
  // Page 65001 is UTF-8, where the euro sign takes three bytes, so 3000 of them make 9000 and the
  // last byte is 0xAC.
  EXPECT_EQ(bytes.size(), 9000u);
  EXPECT_EQ(bytes[8999], 0xAC);
  UnicodeToCodePageBytes(bytes, u"x\u20ACy", 2, 5, 1252);
  EXPECT_EQ(bytes, (TBytes{0x80, 'y'}));
  UnicodeToCodePageBytes(bytes, u"abc", 4, 1, 1252);
  EXPECT_TRUE(bytes.empty());
  // An unknown code page gives an empty result and raises nothing.
  UnicodeRangeToCodePage(bytes, u"ab", 2, 4242);
  EXPECT_TRUE(bytes.empty());

  std::string big(5000, '\xC0');
  std::u16string text;
  CodePageToUnicode(text, reinterpret_cast<const uint8_t*>(big.data()), 4999, 0, 5000, 1251);
  EXPECT_EQ(text, std::u16string(5000, u'\u0410'));
  // Starting at 4998 with a highest index of 4999, two bytes are left of the ten asked for.
  CodePageToUnicode(text, reinterpret_cast<const uint8_t*>(big.data()), 4999, 4998, 10, 1252);
  EXPECT_EQ(text, u"\u00C0\u00C0");
  CodePageToUnicode(text, reinterpret_cast<const uint8_t*>(big.data()), 4999, 0, 0, 1252);
  EXPECT_EQ(text, u"");

  // The variable can choose the ANSI code page, so it is removed to get the default. There the
  // accented letter is the byte 0xE9, and the Cyrillic one has no place and becomes '?'.
  unsetenv("CV_ANSI_CODEPAGE");
  EXPECT_EQ(UnicodeToAnsi(u"caf\u00E9 \u0416"), "caf\xE9 ?");
  EXPECT_EQ(AnsiToUnicode("caf\xE9"), u"caf\u00E9");
  EXPECT_EQ(UnicodeRangeToAnsi(u"abc", 2, 1), "b");
  EXPECT_EQ(AnsiRangeToUnicode("abc", 2, 5), u"bc");
}

TEST(CodePointToUtf16, SplitsSupplementaryCodePoints) {
  char16_t a = 0, b = 0;
  EXPECT_EQ(CodePointToUtf16(0xFFFF, a, b), 0);
  EXPECT_EQ(a, 0xFFFF);
  // The result is 1 when the second unit is used. 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
  // give 0xD800 + 0x3D and lower ten 0xDC00 + 0x200.
  EXPECT_EQ(CodePointToUtf16(0x1F600, a, b), 1);
  EXPECT_EQ(a, 0xD83D);
  EXPECT_EQ(b, 0xDE00);
  EXPECT_THROW(CodePointToUtf16(0x110000, a, b), EAssertionFailed);
}

}  // namespace

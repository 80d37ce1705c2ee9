/*
 * Tests UTF-8 byte strings against fixed tables and against their UTF-16 counterparts: parsing,
 * copying, conversion, hashing, comparing and building. Supplementary characters may be held as
 * one four-byte sequence or as two three-byte surrogates, and both forms must hash and compare
 * alike. Byte ranges start at 0 while UTF-16 ranges start at 1, which the paired arguments
 * reflect. The property test at the end generates random texts in both encodings and uses the
 * UTF-16 functions as the reference.
 */
#include "core/cvByteString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/cvByteStringUtils.h"
#include "core/cvCaseFolding.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace {

using namespace cv;

TByteString B(std::string_view bytes) { return TByteString(bytes); }

// Reduces a comparison to -1, 0 or 1, so results of different functions can be matched whatever
// their size.
int Sign(int64_t v) { return (v > 0) - (v < 0); }

TEST(ByteStringParse, ToIntDef) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {" -12", -12},        {"12 ", 7},         {"+", 7},           {"", 7},
      {"2147483647", 2147483647}, {"2147483648", 7}, {"-2147483648", -2147483647 - 1},
      {"\t5", 7},           {"\x08 5", 5},      {"0007", 7},        {"1a", 7},
      {"--1", 7},           {"99999999999999999999", 7},
  };
  // The whole text has to be a number: leading spaces pass, but "12 " and "1a" give the default.
  // 2147483648 is one too many for 32 bits, while -2147483648 still fits.
  for (const auto& c : cases) EXPECT_EQ(B(c.text).ToIntDef(7), c.value) << c.text;
  EXPECT_EQ(B("x123y").ToIntDef(7, 1, 3), 123);
  // A negative start becomes 0 and the count stays 2, so "12" is read.
  EXPECT_EQ(B("123").ToInt(-5, 2), 12);
  EXPECT_EQ(B("12").ToInt(), 12);
}

TEST(ByteStringParse, ToInt64Def) {
  struct Case {
    std::string text;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775807", -9223372036854775807LL},
      {"9223372036854775808", 7},
      {"-9223372036854775808", 7},
      {"23000000000000000000", 7},
      {" +42", 42},
  };
  // The lowest 64-bit value gives the default, unlike the lowest 32-bit value in ToIntDef.
  // 23000000000000000000 would wrap past 2^64 to a positive number, so a check of the sign alone
  // would miss it.
  for (const auto& c : cases) EXPECT_EQ(B(c.text).ToInt64Def(7), c.value) << c.text;
}

TEST(ByteStringParse, ToFloatDef) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"-2.50e+1", -25},  {"1e", 1.5},      {"1.2.3", 1.5},   {".", 0},       {"e5", 0},
      {"1.", 1},          {".5", 0.5},      {"1,5", 1.5},     {"", 1.5},      {"-", 1.5},
      {"2E3", 2000},      {"25e-1", 2.5},   {"1e 2", 100},    {"1ex", 1.5},   {"1e2147483647", 1.5},
      {"0e400", 0},       {"-0e400", 0},    {"0.000e999", 0}, {"1e-400", 0},  {" 3.25", 3.25},
      {"1.5e-2147483648", 0},
  };
  for (const auto& c : cases) {
    double v = B(c.text).ToFloatDef(1.5);
    // Zero with a huge exponent, as in "0e400", must stay 0; multiplying zero by an infinite power
    // of ten would give NaN.
    EXPECT_FALSE(std::isnan(v)) << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  // A well-formed number that is too large becomes infinity and not the default.
  EXPECT_TRUE(std::isinf(B("1e400").ToFloatDef(1.5)));
  // Digits that overflow the accumulation, scaled down by a power of ten that
  // underflows, still give their value.
  std::string many = "1" + std::string(400, '0');
  struct Big {
    std::string text;
    double value;
  } bigs[] = {
      {many + "e-400", 1.0},
      {many + "." + std::string(400, '0') + "e-398", 100.0},
      {"-" + many + "e-1000", 0.0},
      {many + many + many + "e-400", HUGE_VAL},
  };
  // Exact comparison, in which -0.0 equals 0.0. The first text is 1e400, beyond a double, yet
  // e-400 brings it back to 1. The last is about 1e802 even after scaling, so it stays infinite.
  for (const auto& c : bigs) EXPECT_EQ(B(c.text).ToFloatDef(1.5), c.value) << c.text.size();
}

TEST(ByteStringParse, HexAndBool) {
  EXPECT_EQ(B("ff").HexToIntDef(5), 255);
  EXPECT_EQ(B("0x10").HexToIntDef(5), 5);
  // Empty text gives 0 here and not the default, unlike the decimal parsers.
  EXPECT_EQ(B("").HexToIntDef(5), 0);
  // Digits beyond 32 bits are shifted out: 1FFFFFFFF keeps FFFFFFFF, which is -1 when signed.
  EXPECT_EQ(B("1FFFFFFFF").HexToIntDef(5), -1);
  EXPECT_EQ(B("aB").HexToIntDef(5, 0, 1), 10);
  struct Case {
    std::string text;
    bool value;
  } cases[] = {{"1", true}, {"11", false}, {"", false}, {"true", false}, {" 1", false}, {"01", false}};
  for (const auto& c : cases) EXPECT_EQ(B(c.text).ToBool(), c.value) << c.text;
  EXPECT_TRUE(B("01").ToBool(1, 1));
  // A negative start is not moved to 0 here; reading from 0 would have found "1".
  EXPECT_FALSE(B("1").ToBool(-1, 2));
}

TEST(ByteString, CopiesShareTheWholeArray) {
  TByteString s = B("hello");
  TByteString whole = s.Copy(0, 100);
  // Equal data pointers show that a copy of the whole range shares the array. The third argument
  // below forces a separate one.
  EXPECT_EQ(whole.Data(), s.Data());
  EXPECT_TRUE(whole.EqualsRange(s));
  EXPECT_FALSE(whole.EqualsRange(s, 1, 4));
  TByteString forced = s.Copy(0, 5, true);
  EXPECT_NE(forced.Data(), s.Data());
  EXPECT_TRUE(forced.EqualsRange(s));
  EXPECT_TRUE(B("ell").EqualsRange(s, 1, 3));
  EXPECT_TRUE(s.Copy(2, 0).IsEmpty());
  EXPECT_EQ(s.Copy(-3, 2).View(), "he");
  EXPECT_EQ(s.ClampCount(3, 100), 2);
  EXPECT_EQ(s.ClampCount(9, 1), 0);

  uint8_t buffer[4] = {};
  // The 3 is the last index of the buffer, not its size. Writing from index 1 leaves room for 3
  // bytes, so the requested 10 are cut to "ell".
  EXPECT_EQ(s.CopyTo(1, 10, buffer, 3, 1), 3);
  EXPECT_EQ(std::string(buffer + 1, buffer + 4), "ell");
  EXPECT_EQ(s.CopyTo(0, 10, buffer, 3, 4), 0);
}

TEST(ByteString, UnicodeAndSets) {
  TByteString s;
  // Position 2 and count 2 are UTF-16 units and select the surrogate pair. Each half is stored as
  // its own three bytes, and ToUnicode joins them again.
  s.SetUnicode(u"x\U0001F600y", 2, 2);
  EXPECT_EQ(s.View(), "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(s.ToUnicode(), u"\U0001F600");
  EXPECT_EQ(B("abc").ToUnicode(1, 1), u"b");
  // Conversion asserts on a cut-off sequence, while hashing and comparing accept invalid bytes.
  EXPECT_THROW(B("\xC3").ToUnicode(), EAssertionFailed);
  GUID guid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  s.FromGUID(guid);
  EXPECT_EQ(s.View(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");

  TCharSet blanks(" \t");
  TByteString t = B("  \tab c");
  EXPECT_EQ(t.SkipInSet(0, blanks), 3);
  EXPECT_EQ(t.FindInSet(3, blanks), 5);
  // A search without a match returns the length, 7.
  EXPECT_EQ(t.FindInSet(6, blanks), 7);
  EXPECT_EQ(t.SkipInSet(-2, TCharSet(" \tabc")), 7);
}

TEST(ByteStringHash, AgreesWithUtf16AndBothSurrogateForms) {
  EXPECT_EQ(B("ABC").HashText(), B("abc").HashText());
  EXPECT_EQ(B("ABC").HashText(), HashTextUnicode(u"aBc", 1, 3));
  EXPECT_NE(B("ABC").Hash(), B("abc").Hash());
  EXPECT_EQ(B("\xF0\x9F\x98\x80").Hash(), B("\xED\xA0\xBD\xED\xB8\x80").Hash());
  EXPECT_EQ(B("").Hash(), 0u);
  // Bytes that do not decode to a character leave the hash unchanged.
  EXPECT_EQ(B("\xFF\x80 ").Hash(), B(" ").Hash());
  // A numbered key hashes as its name followed by the digits.
  uint32_t seed = HashTextUnicode(u"Item", 1, 4);
  const uint8_t digits[] = {'1', '2'};
  // The first hash serves as the seed for the digits, so "item12" need not be built as a string.
  // The 1 is the last valid index, followed by start and count.
  EXPECT_EQ(HashBytes(seed, digits, 1, 0, 2), B("item12").HashText());
  EXPECT_EQ(HashBytes(seed, digits, 1, -1, 1), B("item1").HashText());
}

TEST(ByteStringCompare, ByCodePoint) {
  EXPECT_LT(B("abc").CompareText(u"ABCD"), 0);
  EXPECT_GT(B("abc").CompareText(u"AB"), 0);
  EXPECT_EQ(B("abc").CompareText(u"ABC"), 0);
  EXPECT_NE(B("abc").CompareStr(u"ABC"), 0);
  EXPECT_EQ(B("abc").CompareStr(u"xabc", 2, 3), 0);
  EXPECT_EQ(B("\xF0\x9F\x98\x80").CompareText(u"\U0001F600"), 0);
  EXPECT_EQ(B("\xED\xA0\xBD\xED\xB8\x80").CompareText(u"\U0001F600"), 0);
  // Compared by UTF-16 units, the surrogate 0xD83D would order before 0xFFFF; by code point,
  // U+1F600 comes after it.
  EXPECT_GT(B("\xF0\x9F\x98\x80").CompareStr(u"\uFFFF"), 0);
  EXPECT_EQ(B("xABy").CompareTextRange(1, 2, u"ab", 1, 2), 0);
  EXPECT_EQ(B("xABy").CompareStrRange(1, 2, u"AB", 1, 2), 0);
  // The Kelvin sign folds to k, so texts of one and three bytes are equal, and a length check must
  // not decide early.
  EXPECT_EQ(CompareByteStrings(B("K"), B("\xE2\x84\xAA")), 0);
  EXPECT_EQ(CompareByteStrings(B("ab"), B("xABy"), 1, 2), 0);
  // A negative count leaves the second range empty, and a longer text orders after it.
  EXPECT_EQ(CompareByteStrings(B("ab"), B("xABy"), 1, -4), 1);
  EXPECT_EQ(CompareByteStrings(B(""), B("a")), -1);
  // An invalid byte reads as -1 and orders before every character.
  EXPECT_LT(B("\x80").CompareStr(u"a"), 0);
}

TEST(ByteStringUtils, Utf8NextCodePointIsTolerant) {
  struct Case {
    std::string bytes;
    int32_t cp, pos;
  } cases[] = {
      {"A", 'A', 1},
      {"\x80\x80\x80x", -1, 3},
      {"\xC3\xA9", 0xE9, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xED\xA0\xBD\xED\xB8\x80", 0x1F600, 6},
      {"\xED\xA0\xBDx", 0xD83D, 3},
      {"\xED\xA0\xBD\xED\xA0\xBD", 0xD83D, 3},
      {"\xFB\xBF\xBF\xBF\xBF", 0x3FFFFFF, 5},
      {"\xFE\x80x", -1, 2},
      {"\xE2\x82", -1, 3},
      {"\xE2x\x80", -1, 1},
      {"\xE2x", -1, 3},
      {"", -1, 0},
  };
  for (const auto& c : cases) {
    int32_t pos = 0;
    auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    // The second argument is the last valid index, so -1 stands for no bytes. A sequence cut off
    // at the end can move pos beyond the data: the two bytes E2 82 leave it at 3, so callers have
    // to test for past the end, not for equality.
    EXPECT_EQ(Utf8NextCodePoint(p, static_cast<int32_t>(c.bytes.size()) - 1, pos), c.cp) << c.bytes;
    EXPECT_EQ(pos, c.pos) << c.bytes;
  }
}

TEST(ByteStringUtils, IntToBuf) {
  uint8_t buffer[16] = {};
  // A negative result is the room needed, here 3, and nothing is written.
  EXPECT_EQ(IntToBuf(-45, buffer, 1, 0, 100), -3);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(IntToBuf(-45, buffer, 2, 0, 100), 3);
  EXPECT_EQ(std::string(buffer, buffer + 3), "-45");
  // The last argument is an end and not a count: from 5 to 5 there is no room for the one digit.
  EXPECT_EQ(IntToBuf(7, buffer, 15, 5, 5), -1);
  EXPECT_EQ(IntToBuf(-2147483647 - 1, buffer, 15, -4, 16), 11);
  EXPECT_EQ(std::string(buffer, buffer + 11), "-2147483648");
}

TEST(ByteStringBuilder, InsertsAndAppends) {
  TByteStringBuilder b;
  EXPECT_EQ(b.AddInt(-1, -2147483647 - 1), 0);
  EXPECT_EQ(b.Capacity(), 16);
  // The first argument is the insert position and the result is where the text went. -1 appends,
  // and 0 puts x before the number.
  EXPECT_EQ(b.AddBytes(0, B("x"), 0, 1), 0);
  TByteString s;
  b.Finish(s);
  EXPECT_EQ(s.View(), "x-2147483648");
  EXPECT_EQ(b.Length(), 0);

  EXPECT_EQ(b.AddUnicode(-1, u"\u00E9t\u00E9"), 0);
  EXPECT_EQ(b.AddBuffer(2, reinterpret_cast<const uint8_t*>("[]"), 1, 0, 5), 2);
  // A position past the end appends as well: 5 bytes of text plus the inserted "[]" make 7.
  EXPECT_EQ(b.AddInt64(99, -9223372036854775807LL - 1), 7);
  EXPECT_EQ(b.AddUnicode(0, u"abc", 2, 1), 0);
  b.Finish(s);
  EXPECT_EQ(s.View(), "b\xC3\xA9[]t\xC3\xA9-9223372036854775808");

  std::string long_(40, 'z');
  b.AddBuffer(-1, reinterpret_cast<const uint8_t*>(long_.data()), 39, 0, 40);
  EXPECT_EQ(b.Capacity(), 40);
  // The 41st byte no longer fits into 40, and the capacity doubles to 80.
  b.AddBuffer(-1, reinterpret_cast<const uint8_t*>("!"), 0, 0, 1);
  EXPECT_EQ(b.Capacity(), 80);
  b.Finish(s);
  EXPECT_EQ(s.Length(), 41);

  // Finish empties the builder, so a second call overwrites s with an empty string.
  b.Finish(s);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(b.Reserve(5, 0), 0);
  b.Finish(s);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(ByteStringBuilder, AddFloatTrimsZeros) {
  struct Case {
    double value;
    int32_t decimals;
    std::string text;
  } cases[] = {
      {2.5, 4, "2.5"}, {3.0, 2, "3"},    {10.0, 0, "10"},       {1.25, 4, "1.25"}, {-0.5, 3, "-0.5"},
      {100.0, 3, "100"}, {0.001, 2, "0"}, {1e20, 1, "100000000000000000000"},        {7.0, -2, "7"},
  };
  // Zeros are trimmed only behind the decimal point, so 10.0 stays "10". A negative number of
  // decimals acts like 0, and 1e20 shows that the whole part may exceed 64 bits.
  for (const auto& c : cases) {
    TByteStringBuilder b;
    b.AddFloat(-1, c.value, c.decimals);
    TByteString s;
    b.Finish(s);
    EXPECT_EQ(s.View(), c.text) << c.value << " " << c.decimals;
  }
}

// Random text of characters whose folding is interesting, held in UTF-16 and
// in UTF-8 with each supplementary character written in either form.
class RandomText {
 public:
  explicit RandomText(uint32_t seed) : rng_(seed) {}

  std::u32string Chars() {
    // Mixes letters with unusual case partners, such as the sigmas, the Kelvin sign and the long
    // s, with 0xE000 to 0xFFFF, which order differently by UTF-16 unit than by code point.
    static const char32_t pool[] = {U'a',     U'B',     U'z',     U'Z',     U'0',     U' ',     0xE9,    0xC9,
                                    0xDF,     0x1E9E,   0x3A3,    0x3C3,    0x3C2,    0x416,    0x436,   0x212A,
                                    0x17F,    0xE000,   0xFFFD,   0xFFFF,   0x10400,  0x10428,  0x10427, 0x1F600,
                                    0x10FFFF, 0x1C4,    0x1C5,    0x1C6};
    std::u32string out;
    size_t n = rng_() % 9;
    for (size_t i = 0; i < n; ++i) out += pool[rng_() % std::size(pool)];
    return out;
  }
  // A relative of a: letters re-cased, maybe cut, maybe one character changed.
  std::u32string Relative(std::u32string a) {
    for (char32_t& c : a)
      if (rng_() % 2) c = FoldCodePoint(c);
    // The remainder is below the old size, so a cut removes at least one character.
    if (!a.empty() && rng_() % 3 == 0) a.resize(rng_() % a.size());
    if (!a.empty() && rng_() % 3 == 0) a[rng_() % a.size()] = Chars().empty() ? U'q' : Chars()[0];
    return a;
  }
  static std::u16string Utf16(const std::u32string& chars) {
    std::u16string out;
    for (char32_t c : chars) {
      char16_t first, second;
      if (CodePointToUtf16(c, first, second)) {
        out += first;
        out += second;
      } else {
        out += first;
      }
    }
    return out;
  }
  std::string Utf8(const std::u32string& chars) {
    std::string out;
    for (char32_t c : chars) {
      // Random form for supplementary characters: half go through UTF-16 as two surrogates, the
      // others get four bytes below. Two calls on one text can thus return different bytes for the
      // same characters.
      if (c < 0x10000 || rng_() % 2) {
        out += Utf16ToUtf8(Utf16(std::u32string(1, c)));
        continue;
      }
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

TEST(ByteStringProperty, HashesAndComparesAgreeWithUtf16) {
  // The fixed seed makes a failing round repeatable. Adding or reordering draws changes the texts
  // of later rounds.
  RandomText random(20240307);
  for (int round = 0; round < 3000; ++round) {
    std::u32string a = random.Chars();
    std::u32string b = random.Relative(a);
    // Relatives are often equal or nearly so; every fourth round compares unrelated texts instead.
    if (round % 4 == 0) b = random.Chars();
    std::u16string ua = RandomText::Utf16(a), ub = RandomText::Utf16(b);
    TByteString ba = B(random.Utf8(a)), ba2 = B(random.Utf8(a)), bb = B(random.Utf8(b));
    SCOPED_TRACE(round);

    EXPECT_EQ(ba.HashText(), HashTextUnicode(ua, 1, kWholeString));
    EXPECT_EQ(ba.Hash(), ba2.Hash());
    EXPECT_EQ(ba.CompareStr(ua), 0);
    EXPECT_EQ(ba.ToUnicode(), ua);

    int folded = Sign(CompareTextRange(ua, ub, 1, 1, kWholeString, kWholeString));
    EXPECT_EQ(Sign(CompareByteStrings(ba, bb)), folded);
    EXPECT_EQ(Sign(ba.CompareText(ub)), folded);
    EXPECT_EQ(Sign(CompareByteStrings(ba, ba2)), 0);
    // Texts that compare equal must share a hash. The reverse is not checked, since different
    // texts may collide.
    if (folded == 0) {
      EXPECT_EQ(ba.HashText(), bb.HashText());
    }
  }
}

}  // namespace

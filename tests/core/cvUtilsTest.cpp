/*
 * Checks the number, GUID, arithmetic and byte-buffer helpers against fixed expected values.
 * Tables pair inputs with expected text, and most UTF-16 results pass through U8 so that they can
 * be compared with plain literals. The buffer checks use odd offsets as well as zero, so the
 * helpers must cope with unaligned positions.
 */
#include "core/cvUtils.h"

#include <gtest/gtest.h>

#include <set>

#include "core/cvUTF8.h"

namespace cv {
namespace {

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(NumberText, Decimal) {
  EXPECT_EQ(U8(IntToDecStr(0)), "0");
  // Written as a subtraction because 2147483648 does not fit an int; negating this value inside
  // the conversion would overflow.
  EXPECT_EQ(U8(IntToDecStr(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(U8(Int64ToDecStr(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(U8(IntToDecStrPadded(42, 5, u'0')), "00042");
  // The width counts the sign: "-42" has three characters, so two blanks go in front.
  EXPECT_EQ(U8(IntToDecStrPadded(-42, 5, u' ')), "  -42");
  EXPECT_EQ(U8(IntToDecStrPadded(123456, 3, u'0')), "123456");
}

TEST(NumberText, Hex) {
  struct Case {
    uint64_t value;
    int32_t digits;
    const char* expected;
  } cases[] = {
      {0x1F, 4, "001F"}, {0x12345, 4, "12345"}, {0, 0, "0"}, {0, -3, "0"}, {0xABCDEF, 0, "ABCDEF"},
      {~uint64_t(0), 4, "FFFFFFFFFFFFFFFF"}, {1, 10, "0000000001"},
  };
  // The digit count is a minimum, so 0x12345 keeps its five digits, and zero still gives one digit
  // for counts of 0 or -3.
  for (const auto& c : cases) EXPECT_EQ(U8(IntToHexDigits(c.value, c.digits)), c.expected) << c.value;
}

TEST(NumberText, FloatTrimmed) {
  struct Case {
    double value;
    int32_t decimals;
    const char* expected;
  } cases[] = {
      {1.5, 16, "1.5"},  {2, 16, "2"},       {10, 16, "10"},   {-0.25, 16, "-0.25"}, {100, 2, "100"},
      {100, 0, "100"},   {1.05, 1, "1.1"},   {0, 3, "0"},
      {-3.0, 4, "-3"},   {1e20, 2, "100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(FloatToStrTrimmed(c.value, c.decimals)), c.expected) << c.value;
}

TEST(NumberText, CopyChars) {
  const char16_t chars[] = u"abcdef";
  EXPECT_EQ(CopyCharsToString(chars, 2, 3), u"cde");
  EXPECT_EQ(CopyCharsToString(chars, 0, 0), u"");
}

TEST(Guids, TextAndNewGuids) {
  GUID zero{};
  EXPECT_EQ(U8(GuidToText(zero)), "{00000000-0000-0000-0000-000000000000}");
  GUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(U8(GuidToText(g)), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID n;
    NewGuid(n);
    // 32 hex digits, four hyphens and two braces make 38 characters.
    EXPECT_EQ(GuidToText(n).size(), 38u);
    seen.insert(GuidToText(n));
  }
  EXPECT_EQ(seen.size(), 100u);
  GUID a = g, b = g;
  EXPECT_TRUE(SameGuid(&a, &b));
  // Only the last of the 16 bytes changes, so a comparison of the first 15 still succeeds.
  b.Data4[7] ^= 1;
  EXPECT_FALSE(SameGuid(&a, &b));
  EXPECT_TRUE(SameBytes(&a, &b, 15));
}

TEST(Arithmetic, ClampAndMulDiv) {
  // With reversed bounds the lower one wins: 5 is raised to 10 and not cut to 0.
  EXPECT_EQ(ClampInt(5, 10, 0), 10);
  EXPECT_EQ(ClampInt(-5, 0, 10), 0);
  EXPECT_EQ(ClampInt(15, 0, 10), 10);
  EXPECT_EQ(ClampInt(7, 0, 10), 7);
  // The product is 2^40, so the intermediate needs more than 32 bits; dividing by 2^12 leaves
  // 2^28.
  EXPECT_EQ(MulDivInt(1 << 20, 1 << 20, 1 << 12), 1 << 28);
  // -21 / 2 is -10.5, which is cut towards zero.
  EXPECT_EQ(MulDivInt(-7, 3, 2), -10);
  EXPECT_EQ(MulDivInt(7, 3, -2), -10);
}

TEST(BufferAccess, PeeksAndPokes) {
  const uint8_t be1[] = {0x00, 0x00, 0x01, 0x00};
  const uint8_t be2[] = {0xFF, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(PeekUInt32BE(be1, 0), 256u);
  EXPECT_EQ(PeekUInt32BE(be2, 1), 0x12345678u);
  EXPECT_EQ(PeekUInt32(be2, 1), 0x78563412u);
  uint8_t buf[16] = {};
  PokeInt32(-2, buf, 3);
  EXPECT_EQ(buf[3], 0xFE);
  EXPECT_EQ(buf[6], 0xFF);
  EXPECT_EQ(static_cast<int32_t>(PeekUInt32(buf, 3)), -2);
  PokeSingle(1.5f, buf, 9);
  EXPECT_EQ(PeekSingle(buf, 9), 1.5f);
  const uint8_t le64[] = {1, 2, 3, 4, 5, 6, 7, 0x88, 0};
  EXPECT_EQ(PeekInt64(le64, 0), static_cast<int64_t>(0x8807060504030201ull));
}

}  // namespace
}  // namespace cv

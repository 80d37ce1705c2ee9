/*
 * Checks string helpers against literal inputs and results: case conversion, scans by character
 * set, trimming, placeholder substitution, and the parsing of integers, hex digits and GUID text.
 * Positions given to the helpers and returned by them count from 1. The tests share no data, but
 * the scans depend on an environment variable that is cleared first.
 */
#include "core/cxStringUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cvUtils.h"

namespace {

using namespace cv;

TEST(ChangeCase, AsciiByTableTheRestByThePlatform) {
  struct Case {
    // U+10428 and U+10400 each take two char16_t units, so that row passes only if case is mapped
    // by code point and not unit by unit.
    std::u16string text, upper, lower;
  } cases[] = {
      {u"abc123", u"ABC123", u"abc123"},
      {u"B\u00C0", u"B\u00C0", u"b\u00E0"},
      {u"\u00C0B", u"\u00C0B", u"\u00E0b"},
      {u"x\u0434\U00010428", u"X\u0414\U00010400", u"x\u0434\U00010428"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseW(c.text), c.upper);
    EXPECT_EQ(LowerCaseW(c.text), c.lower);
  }
  // Ranges are cut to the text: a start of 10 in five characters gives nothing, and nine
  // characters from position 4 give just "lo".
  EXPECT_EQ(UpperCaseRange(u"hello", 10, 2), u"");
  EXPECT_EQ(UpperCaseRange(u"hello", 2, 3), u"ELL");
  EXPECT_EQ(LowerCaseRange(u"HELLO", 4, 9), u"lo");
  EXPECT_EQ(UpperCaseHead(u"hello", 2), u"HE");
  EXPECT_THROW(ChangeCaseRange(u"a", 1, 1, 2), EAssertionFailed);
}

TEST(CharScans, TestCharactersByTheirAnsiByte) {
  // The bytes expected below are those of code page 1252, so a code page set in the environment
  // must not reach the test.
  unsetenv("CV_ANSI_CODEPAGE");
  TCharSet blank(" ");
  TCharSet z("z");
  EXPECT_EQ(SkipCharsInSet(u"   x", blank, 1), 4);
  // A start below 1 works like 1, and a scan that finds nothing returns the length plus 1, here 4.
  EXPECT_EQ(SkipCharsInSet(u"   ", blank, -5), 4);
  EXPECT_EQ(ScanCharsInSet(u"abc", z, 1), 4);
  EXPECT_EQ(ScanCharsInSet(u"abzc", z, 4), 5);
  // With true the search runs from the end of the range: the last non-blank is at 2, and 0 means
  // there is none.
  EXPECT_EQ(SkipCharsInSetEx(u"ab  ", blank, 1, 4, true), 2);
  EXPECT_EQ(SkipCharsInSetEx(u"    ", blank, 1, 4, true), 0);
  EXPECT_EQ(ScanCharsInSetEx(u"a b c", blank, 1, 99, true), 4);
  EXPECT_EQ(ScanCharsInSetEx(u"abc", blank, 1, 2, false), 3);

  TCharSet all;
  // Even a set holding all 256 byte values stops at U+4E2D, so the skip ends at 3.
  for (int b = 0; b < 256; ++b) all.Include(static_cast<uint8_t>(b));
  EXPECT_EQ(SkipCharsInSet(u"ab\u4E2Dc", all, 1), 3);
  EXPECT_EQ(ScanCharsInSet(u"\u4E2Dab", TCharSet("a"), 1), 2);
  // U+00C0 is byte 0xC0 in code page 1252 and U+0080 has no byte there, so
  // it is tested as "?"; U+20AC is byte 0x80 there but, being above U+00FF,
  // is in no set.
  TCharSet high("\x80\xC0?");
  EXPECT_EQ(SkipCharsInSet(u"\u00C0\u0080x", high, 1), 3);
  EXPECT_EQ(ScanCharsInSet(u"ab\u20AC", high, 1), 4);
  EXPECT_EQ(ScanCharsInSet(u"\u00C1\u00C0", high, 1), 2);
}

TEST(Trim, BlanksOnlyOrEverythingUpToBlank) {
  EXPECT_EQ(TrimSpaces(u"\tx "), u"\tx");
  EXPECT_EQ(TrimSpaces(u"  a b  "), u"a b");
  EXPECT_EQ(TrimSpaces(u"   "), u"");
  EXPECT_EQ(TrimRightBlanks(u"\tx "), u"\tx");
  EXPECT_EQ(TrimRightBlanks(u"x \t\r\n"), u"x");
}

TEST(FormatPercentArgs, ReplacesNumberedPlaceholders) {
  const std::u16string args[] = {u"5", u"%1", u"c"};
  struct Case {
    std::u16string templateText;
    int32_t high;
    std::u16string result;
  } cases[] = {
      {u"x=%1, y=%2", 0, u"x=5, y="}, {u"100%", -1, u"100"},       {u"%2%1", 1, u"%15"},
      {u"%3%", 2, u"c"},              {u"%0%4x", 2, u"x"},          {u"%99999999999999", 2, u""},
  };
  // The high field is the last usable index of args, and -1 means none. Inserted text is not
  // scanned again: "%2%1" becomes "%1" followed by "5". A lone percent sign and a number out of
  // range both vanish.
  for (const auto& c : cases) EXPECT_EQ(FormatPercentArgs(c.templateText, args, c.high), c.result);
}

TEST(UStrToInt, RaisesOrDefaults) {
  EXPECT_EQ(UStrToInt(u"-42"), -42);
  EXPECT_EQ(UStrToInt(u" +7"), 7);
  EXPECT_EQ(UStrToInt(u"2147483647"), 2147483647);
  EXPECT_EQ(UStrToInt(u"-2147483648"), -2147483647 - 1);
  try {
    UStrToInt(u"12a");
    // Without this a call that returned normally would pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"\"12a\" is not a valid integer value");
  }
  for (const char16_t* bad : {u"12a", u"", u"-", u"2147483648", u"1 ", u"0x10"}) EXPECT_EQ(UStrToIntDef(bad, -1), -1);
}

TEST(HexAndGuid, ParsesDigitsAndGuidText) {
  uint32_t v = 0;
  EXPECT_TRUE(ParseHexDigits(u"x1aF", 2, 3, v));
  EXPECT_EQ(v, 0x1AFu);
  EXPECT_FALSE(ParseHexDigits(u"12g4", 1, 4, v));
  // The digits read before the bad one stay in the result.
  EXPECT_EQ(v, 0x12u);
  EXPECT_FALSE(ParseHexDigits(u"12", 1, 4, v));
  uint16_t v16;
  // Digits beyond the width push out the high ones: 0x12345 leaves 0x2345.
  EXPECT_TRUE(ParseHexDigits16(u"12345", 1, 5, v16));
  EXPECT_EQ(v16, 0x2345);
  uint8_t v8;
  EXPECT_TRUE(ParseHexDigits8(u"abc", 1, 3, v8));
  EXPECT_EQ(v8, 0xBC);

  GUID guid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  std::u16string text = GuidToText(guid);
  GUID parsed{};
  ASSERT_TRUE(TryStrToGUID(text, parsed));
  EXPECT_TRUE(IsEqualGUID(parsed, guid));
  std::u16string lower = u"{01234567-89ab-cdef-0123-456789abcdef}";
  EXPECT_TRUE(TryStrToGUID(lower, parsed));
  EXPECT_TRUE(IsEqualGUID(parsed, guid));
  std::u16string withG = text;
  withG[5] = u'g';
  std::u16string badDash = text;
  // Index 14 holds the second dash, after the brace, eight digits, a dash and four digits.
  badDash[14] = u'0';
  for (const std::u16string& bad : {text.substr(1, 36), text + u"x", withG, badDash})
    EXPECT_FALSE(TryStrToGUID(bad, parsed)) << std::string(bad.begin(), bad.end());
}

}  // namespace

/*
 * Converts text between code pages and UTF-16 in both directions and checks the code page queries.
 * ToWide and ToBytes wrap the usual two calls, one to learn the size and one to convert, and
 * expect both to report the same count. Tests of the ANSI code page set CV_ANSI_CODEPAGE, which
 * the calls follow while the process runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "tests/winport/env_guard.h"

namespace {

// The byte count is passed explicitly, so the result holds no terminator and zero bytes inside the
// text would be kept.
std::u16string ToWide(UINT cp, const std::string& bytes) {
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

// usedDefault goes to both calls, so the caller sees what the converting call left there.
std::string ToBytes(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, usedDefault),
            n);
  return out;
}

TEST(CodePages, SingleByteCodePagesRoundTripEveryDefinedByte) {
  struct Case {
    UINT codePage;
    std::string undefined;  // bytes the code page leaves out
  } cases[] = {{1252, "\x81\x8D\x8F\x90\x9D"}, {1251, "\x98"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    std::string all;
    for (int b = 1; b < 256; ++b)
      if (c.undefined.find(static_cast<char>(b)) == std::string::npos) all += static_cast<char>(b);
    // 250 bytes for 1252 and 254 for 1251. Equal lengths below mean one UTF-16 unit for each byte.
    std::u16string wide = ToWide(c.codePage, all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide.find(u'\xFFFD'), std::u16string::npos);
    EXPECT_EQ(ToBytes(c.codePage, wide), all);
    // A byte without a meaning becomes U+FFFD; it is neither dropped nor an error.
    for (char u : c.undefined) EXPECT_EQ(ToWide(c.codePage, std::string(1, u)), u"\xFFFD");
  }
}

TEST(CodePages, KnownCharactersAndReplacements) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, "\x80\xE9", u"\u20AC\u00E9"},
      {1251, "\xC0\xFF", u"\u0410\u044F"},
      {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {CP_UTF8, "A\xC3", u"A\xFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text) << c.codePage;

  BOOL used = FALSE;
  // Replacement goes by UTF-16 unit: U+0416 gives one question mark and U+1F600, a surrogate pair,
  // gives two.
  EXPECT_EQ(ToBytes(1252, u"a\u0416\U0001F600", &used), "a???");
  EXPECT_TRUE(used);
  // Set to TRUE first, so FALSE afterwards shows that the call clears the flag itself.
  used = TRUE;
  EXPECT_EQ(ToBytes(1252, u"abc", &used), "abc");
  EXPECT_FALSE(used);
  // A lone surrogate has no UTF-8 form and is written as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(ToBytes(CP_UTF8, u"x\xD800y"), "x\xEF\xBF\xBDy");
  char dflt = '#';
  char out[4];
  EXPECT_EQ(WideCharToMultiByte(1251, 0, u"\u00E9", 1, out, 4, &dflt, nullptr), 1);
  EXPECT_EQ(out[0], '#');
}

TEST(CodePages, SizesTerminatorsAndErrors) {
  char16_t wide[8];
  // A count of -1 means zero-terminated input, and the terminator is converted and counted: 3 + 1.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(wide[3], u'\0');
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  struct Case {
    UINT codePage;
    DWORD flags;
    int count;
    DWORD error;
  } cases[] = {
      {1252, 0, 0, ERROR_INVALID_PARAMETER},
      {1252, 0, -2, ERROR_INVALID_PARAMETER},
      {1252, 1, 3, ERROR_INVALID_FLAGS},
      {1200, 0, 3, ERROR_INVALID_PARAMETER},
      {4242, 0, 3, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Cleared before each direction, so the error read afterwards comes from that call and not
    // from the one before.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, "abc", c.count, wide, 8), 0);
    EXPECT_EQ(GetLastError(), c.error);
    SetLastError(ERROR_SUCCESS);
    char bytes[8];
    EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, u"abc", c.count, bytes, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  BOOL used;
  // UTF-8 can express every character, so asking whether a default was used is an invalid
  // parameter, even for a size query.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, AnsiCodePageFollowsTheSetting) {
  const char* name = "CV_ANSI_CODEPAGE";
  unsetenv(name);
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(ToWide(CP_ACP, "\xC0"), u"\u00C0");
  setenv(name, "1251", 1);
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(ToWide(CP_ACP, "\xC0"), u"\u0410");
  // A value that is not wholly a number counts as no setting and gives 1252 again.
  setenv(name, "12x", 1);
  EXPECT_EQ(GetACP(), 1252u);
  unsetenv(name);
}

}  // namespace

namespace {

TEST(CodePages, InfoGivesLeadBytesOfDoubleByteCodePages) {
  struct Case {
    UINT codePage;
    UINT maxCharSize;
    std::vector<BYTE> leadBytes;
  } cases[] = {
      {1252, 1, {}},
      {1251, 1, {}},
      {932, 2, {0x81, 0x9F, 0xE0, 0xFC}},
      {936, 2, {0x81, 0xFE}},
      {949, 2, {0x81, 0xFE}},
      {950, 2, {0x81, 0xFE}},
      {CP_UTF8, 4, {}},
  };
  for (const Case& c : cases) {
    CPINFO info;
    // The filler makes a field the call leaves unwritten fail the comparisons.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_TRUE(GetCPInfo(c.codePage, &info)) << c.codePage;
    EXPECT_EQ(info.MaxCharSize, c.maxCharSize) << c.codePage;
    EXPECT_EQ(info.DefaultChar[0], '?');
    EXPECT_EQ(info.DefaultChar[1], 0);
    std::vector<BYTE> lead(info.LeadByte, info.LeadByte + MAX_LEADBYTES);
    std::vector<BYTE> expected = c.leadBytes;
    // The unused tail of the array must be zero too, as a zero pair ends the list.
    expected.resize(MAX_LEADBYTES, 0);
    EXPECT_EQ(lead, expected) << c.codePage;
  }
  CPINFO info;
  EXPECT_FALSE(GetCPInfo(1200, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetCPInfo(1252, nullptr));
  testenv::EnvGuard env;
  env.Set("CV_ANSI_CODEPAGE", "936");
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.LeadByte[0], 0x81);
}

}  // namespace

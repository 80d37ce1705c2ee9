/*
 * Asks for month and day names and for the thread's locale number, both of which depend on
 * environment variables. The LocaleNames fixture fixes LC_ALL to C, so that the names are known,
 * and restores it afterwards. The locale test instead runs a table of LC_ALL and LANG pairs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "tests/winport/env_guard.h"
#include "winport/kernel32/kernel32_locale.h"

namespace {

std::u16string Name(LCTYPE type) {
  char16_t buffer[64];
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 64);
  // The returned count includes the terminator: January gives 8, and 7 units are kept.
  return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : std::u16string(u"<failed>");
}

// The C locale stands for any user locale here: its names are the English ones.
class LocaleNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv can invalidate it, and the flag tells an unset variable
    // from an empty one.
    const char* old = std::getenv("LC_ALL");
    saved_ = old ? old : "";
    hadValue_ = old != nullptr;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (hadValue_)
      setenv("LC_ALL", saved_.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  std::string saved_;
  bool hadValue_ = false;
};

TEST_F(LocaleNames, GivesMonthAndDayNamesWithWindowsNumbering) {
  struct Case {
    LCTYPE type;
    std::u16string name;
  } cases[] = {
      {LOCALE_SMONTHNAME1, u"January"},       {LOCALE_SMONTHNAME1 + 11, u"December"},
      {LOCALE_SABBREVMONTHNAME1, u"Jan"},     {LOCALE_SABBREVMONTHNAME1 + 8, u"Sep"},
      {LOCALE_SDAYNAME1, u"Monday"},          {LOCALE_SDAYNAME1 + 6, u"Sunday"},
      {LOCALE_SABBREVDAYNAME1, u"Mon"},       {LOCALE_SABBREVDAYNAME1 + 6, u"Sun"},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(c.type), c.name) << c.type;
}

TEST_F(LocaleNames, SizesAndErrors) {
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1, nullptr, 0), 8);
  char16_t small[4];
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1, small, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1 + 12 + 12, small, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // January does not fit in 4 units either, so this error shows that the locale is checked before
  // the buffer size.
  EXPECT_EQ(GetLocaleInfoW(0x0419, LOCALE_SMONTHNAME1, small, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

// An LCID here is a sublanguage shifted left by 10 plus a language: 0x0C07 is 3 and 0x07, German
// as used in Austria. Encoding and modifier are ignored. An unlisted country falls back to its
// language, as de_LU does to 0x0407, an unknown language to 1033, and an empty LC_ALL lets LANG
// decide.
TEST(ThreadLocale, FollowsLcAllThenLang) {
  struct Case {
    const char* lcAll;
    const char* lang;
    LCID expected;
  } cases[] = {
      {nullptr, nullptr, 1033},
      {nullptr, "C", 1033},
      {nullptr, "POSIX", 1033},
      {nullptr, "C.UTF-8", 1033},
      {nullptr, "de_DE.UTF-8", 0x0407},
      {nullptr, "de_AT.UTF-8", 0x0C07},
      {nullptr, "de_LU.UTF-8", 0x0407},
      {nullptr, "de", 0x0407},
      {nullptr, "en_GB.UTF-8@euro", 0x0809},
      {nullptr, "fr_CA", 0x0C0C},
      {nullptr, "ja_JP.eucJP", 0x0411},
      {nullptr, "zh_TW.UTF-8", 0x0404},
      {nullptr, "zh_CN.GB18030", 0x0804},
      {nullptr, "pt_PT.UTF-8", 0x0816},
      {nullptr, "pt_BR.UTF-8", 0x0416},
      {nullptr, "he_IL.UTF-8", 0x040D},
      {nullptr, "xx_YY.UTF-8", 1033},
      {nullptr, "", 1033},
      {"ru_RU.UTF-8", "de_DE.UTF-8", 0x0419},
      {"", "es_MX.UTF-8", 0x080A},
  };
  for (const Case& c : cases) {
    testenv::EnvGuard env;
    env.Set("LC_ALL", c.lcAll);
    env.Set("LANG", c.lang);
    EXPECT_EQ(GetThreadLocale(), c.expected) << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace

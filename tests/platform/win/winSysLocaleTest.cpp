/*
 * Runs one table of language and code page settings through GetSysLocaleInfo, setting the
 * environment anew for each row, and compares the locale id, its parts, the script flags and the
 * set of lead bytes.
 */
#include "platform/win/winSysLocale.h"

#include <gtest/gtest.h>

#include "tests/winport/env_guard.h"

namespace {

TEST(SysLocale, LanguagesAndLeadBytesFromTheEnvironment) {
  struct Case {
    const char* lang;
    const char* codePage;
    // A locale id is the sublanguage shifted left by 10 bits plus the primary language: for ar_EG,
    // 3 * 1024 + 1 = 0x0C01.
    uint32_t localeId, primary, sub;
    bool farEast;
    std::vector<std::pair<unsigned, unsigned>> leadRanges;
  } cases[] = {
      {nullptr, nullptr, 1033, 9, 1, false, {}},
      {"C", "1252", 1033, 9, 1, false, {}},
      {"de_CH.UTF-8", nullptr, 0x0807, 7, 2, false, {}},
      {"zh_TW.UTF-8", "950", 0x0404, 4, 1, true, {{0x81, 0xFE}}},
      {"zh_CN.UTF-8", "936", 0x0804, 4, 2, true, {{0x81, 0xFE}}},
      {"ja_JP.UTF-8", "932", 0x0411, 0x11, 1, true, {{0x81, 0x9F}, {0xE0, 0xFC}}},
      {"ko_KR.UTF-8", "949", 0x0412, 0x12, 1, true, {{0x81, 0xFE}}},
      {"ar_EG.UTF-8", "1256", 0x0C01, 1, 3, false, {}},
  };
  for (const Case& c : cases) {
    testenv::EnvGuard env;
    env.Set("LC_ALL", nullptr);
    env.Set("LANG", c.lang);
    env.Set("CV_ANSI_CODEPAGE", c.codePage);
    cv::TSysLocaleInfo info;
    info.localeId = 0;
    // A stale bit is planted that no row expects, so the call must replace the set and not just
    // add to it.
    info.leadBytes.set(0x20);
    cv::GetSysLocaleInfo(info);
    std::string label = std::string(c.lang ? c.lang : "-") + " " + (c.codePage ? c.codePage : "-");
    EXPECT_EQ(info.localeId, c.localeId) << label;
    EXPECT_EQ(info.primaryLanguage, c.primary) << label;
    EXPECT_EQ(info.subLanguage, c.sub) << label;
    EXPECT_EQ(info.farEast, c.farEast) << label;
    EXPECT_TRUE(info.middleEast) << "Windows NT 5 or later writes right to left everywhere";
    std::bitset<256> expected;
    for (auto [first, last] : c.leadRanges)
      for (unsigned b = first; b <= last; ++b) expected.set(b);
    EXPECT_EQ(info.leadBytes, expected) << label;
  }
}

}  // namespace

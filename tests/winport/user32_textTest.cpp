/*
 * Checks in-place case conversion of UTF-16 buffers, where the length must stay the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "winport/user32/user32_text.h"

namespace {

// Sharp s has no single capital and stays; the titlecase U+01C5 changes in both directions. A
// surrogate pair is mapped as one character, and a lone surrogate is kept without stopping the
// letters after it.
TEST(CharCaseBuff, MapsEachCharacterSimply) {
  struct Case {
    std::u16string text, upper, lower;
  } cases[] = {
      {u"aZ\u00E0\u00C9", u"AZ\u00C0\u00C9", u"az\u00E0\u00E9"},
      {u"\u00DF\u01C5", u"\u00DF\u01C4", u"\u00DF\u01C6"},
      {u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},
      {u"\xD801x\u044F", u"\xD801X\u042F", u"\xD801x\u044F"},
  };
  for (const auto& c : cases) {
    std::u16string up = c.text, low = c.text;
    EXPECT_EQ(CharUpperBuffW(up.data(), static_cast<DWORD>(up.size())), up.size());
    EXPECT_EQ(CharLowerBuffW(low.data(), static_cast<DWORD>(low.size())), low.size());
    EXPECT_EQ(up, c.upper);
    EXPECT_EQ(low, c.lower);
  }
}

// With length 2 the final c stays small.
TEST(CharCaseBuff, ConvertsOnlyTheGivenLength) {
  std::u16string text = u"abc";
  EXPECT_EQ(CharUpperBuffW(text.data(), 2), 2u);
  EXPECT_EQ(text, u"ABc");
  EXPECT_EQ(CharLowerBuffW(nullptr, 5), 0u);
}

}  // namespace

/*
 * Tests the set of code points a font covers, which is held in pages of 256. It checks the exact
 * ends of a range, the sharing of one full page between sets, and the growth of the page table,
 * which adding causes and looking up does not.
 */
#include "text/winDWTextUtils.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TRef<TFontUnicodeChars> NewSet() { return TRef<TFontUnicodeChars>::Adopt(New<TFontUnicodeChars>()); }

TEST(winDWTextUtils, RangesSetExactlyTheirCodePoints) {
  TRef<TFontUnicodeChars> set = NewSet();
  // Both ends belong to the range, which makes 26 code points. 0x141 below has the same low byte
  // as 0x41 but lies in page 1.
  set->AddRange(0x41, 0x5A);
  struct Case {
    uint32_t codePoint;
    bool inside;
  } cases[] = {{0x40, false}, {0x41, true}, {0x5A, true}, {0x5B, false}, {0x141, false}, {0x10FFFF, false}};
  for (const Case& c : cases) EXPECT_EQ(set->Contains(c.codePoint), c.inside) << std::hex << c.codePoint;
  EXPECT_EQ(set->Capacity, 4);
  EXPECT_EQ(set->Pages[1], nullptr);
  int bits = 0;
  for (uint32_t cp = 0; cp < 0x100; ++cp) bits += set->Contains(cp);
  EXPECT_EQ(bits, 26);
}

TEST(winDWTextUtils, FullPagesShareOnePage) {
  TRef<TFontUnicodeChars> set = NewSet();
  // The full page is shared beyond this set, so the test compares with the count found here, not
  // with a fixed number.
  const int32_t before = SharedFullPage()->RefCount();
  set->AddRange(0x0000, 0x02FF);
  for (size_t page = 0; page < 3; ++page) EXPECT_EQ(set->Pages[page], SharedFullPage()) << page;
  EXPECT_EQ(SharedFullPage()->RefCount(), before + 3);
  // A range inside a full page leaves it full and shared.
  set->AddRange(0x110, 0x120);
  EXPECT_EQ(set->Pages[1], SharedFullPage());
  EXPECT_TRUE(set->Contains(0x1FF));
  set.Reset();
  EXPECT_EQ(SharedFullPage()->RefCount(), before);
}

TEST(winDWTextUtils, LookupsPastTheLastPageDoNotGrowTheSet) {
  TRef<TFontUnicodeChars> set = NewSet();
  set->AddRange(0x20, 0x20 + 95 - 1);
  EXPECT_TRUE(set->Contains(0x7E));
  EXPECT_FALSE(set->Contains(0x7F));
  EXPECT_FALSE(set->Contains(0x1F600));
  EXPECT_EQ(set->Capacity, 4);
  set->AddRange(0x1F600, 0x1F64F);
  EXPECT_TRUE(set->Contains(0x1F64F));
  // 0x1F64F lies in page 0x1F6, which is 502, so a table of 512 entries holds it.
  EXPECT_EQ(set->Capacity, 512);
  // Ranges past the last code point stop at it.
  set->AddRange(0x10FFF0, 0xFFFFFFFF);
  EXPECT_TRUE(set->Contains(0x10FFFF));
  EXPECT_FALSE(set->Contains(0x110000));
}

}  // namespace
}  // namespace cv

/*
 * Checks the font coverage builder and the width call by glyph index against a really installed
 * font. Arial() fills the parameters both fixture tests start from; the fixture skips them without
 * Liberation Sans and fails them if either function pointer is unset. Expected results are fixed
 * code points, or the widths that the call by character gives for the same DC.
 */
#include "text/GdiFontCoverage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "text/winFontUtils.h"
#include "tests/text/TextTestUtils.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/user32/user32_dc.h"

namespace {

using winport::testing::InstalledFace;

using namespace cv;

TFontParams Arial(float size, TFontStyles style = 0) {
  TFontParams params;
  InitFontParams(params, u"Arial", size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  return params;
}

class GdiCoverage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InstalledFace("Liberation Sans")) GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";
    ASSERT_NE(BuildCoverageGdi, nullptr);
    ASSERT_NE(GetCharAbcWidthsI, nullptr);
  }
};

TEST_F(GdiCoverage, TheBuilderFillsTheSetFromTheFontsRanges) {
  for (TFontStyles style : {TFontStyles{0}, TFontStyles(fsBold | fsItalic)}) {
    TRef<TFontUnicodeChars> set = TRef<TFontUnicodeChars>::Adopt(New<TFontUnicodeChars>());
    ASSERT_TRUE(BuildCoverageGdi(Arial(12, style), set.Get()));
    for (uint32_t c = 0x41; c <= 0x5A; ++c) EXPECT_TRUE(set->Contains(c)) << std::hex << c;
    struct Case {
      uint32_t codePoint;
      bool covered;
    } cases[] = {{0x20, true}, {0xE9, true}, {0x20AC, true}, {0x1F, false}, {0x4E00, false}, {0x1F600, false}};
    for (const Case& c : cases) EXPECT_EQ(set->Contains(c.codePoint), c.covered) << std::hex << c.codePoint;
  }
}

TEST_F(GdiCoverage, AbcWidthsByGlyphAgreeWithWidthsByCharacter) {
  cv::testing::SelectedScreenFont selected(Arial(40, fsItalic));
  HDC dc = selected.dc;
  const std::u16string text = u"fjAW";
  std::vector<uint16_t> glyphs(text.size());
  ASSERT_EQ(GetGlyphIndicesW(dc, text.data(), int(text.size()), glyphs.data(), 0), text.size());
  std::vector<ABC> widths(2);
  // Offset 1 and count 2 pick j and A out of fjAW, so a call that ignored the offset would return
  // the width of f first.
  ASSERT_TRUE(GetCharAbcWidthsI(dc, glyphs.data(), int32_t(glyphs.size()), 1, 2, widths.data()));
  for (size_t i = 0; i < 2; ++i) {
    const ABC byChar = GetCharAbc(dc, text[i + 1]);
    EXPECT_EQ(widths[i].abcA, byChar.abcA) << i;
    EXPECT_EQ(widths[i].abcB, byChar.abcB) << i;
    EXPECT_EQ(widths[i].abcC, byChar.abcC) << i;
  }
  // An empty range right at the end is valid, since 4 + 0 does not pass the 4 glyphs.
  EXPECT_TRUE(GetCharAbcWidthsI(dc, glyphs.data(), 4, 4, 0, widths.data()));
  struct Case {
    int32_t offset, count;
  } outside[] = {{3, 2}, {-1, 1}, {0, 5}, {5, 0}, {1, -1}};
  // {3, 2} would end at 5 of 4 glyphs, and {5, 0} starts past the end although it is empty.
  // Negative offsets and counts must throw as well.
  for (const Case& c : outside)
    EXPECT_THROW(GetCharAbcWidthsI(dc, glyphs.data(), 4, c.offset, c.count, widths.data()), std::out_of_range)
        << c.offset << " " << c.count;
}

TEST(GdiFontCoverage, DirectWriteIsNotAvailable) {
  EXPECT_FALSE(IsDirectWrite11Available());
  // The second call must answer as the first did.
  EXPECT_FALSE(IsDirectWrite11Available());
}

}  // namespace

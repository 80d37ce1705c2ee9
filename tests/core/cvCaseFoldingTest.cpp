/*
 * Checks simple case folding, and the comparisons built on it, against Unicode data files read
 * from disk. The first tests tie the built-in page table to those files code point by code point
 * and to the text the generator writes. The later ones climb from single characters to ranges,
 * ordering and equality. Start positions in the range functions count UTF-16 units from 1.
 */
#include "core/cvCaseFolding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/cvUTF8.h"
#include "tools/UnicodeCaseData.h"

namespace {

using namespace cv;

const std::string kDataDir = CV_UNICODE_DATA_DIR;

std::vector<tools::TFolding> Foldings(char status) {
  return tools::ReadFoldings(kDataDir + "/CaseFolding.txt", kDataDir + "/DerivedAge.txt", status);
}

TEST(CaseFoldingData, TableMatchesTheUnicodeDataForEveryCodePoint) {
  std::vector<tools::TFolding> common = Foldings('C');
  std::vector<tools::TFolding> simple = Foldings('S');
  EXPECT_EQ(common.size() + simple.size(), 1055u);
  EXPECT_EQ(simple.size(), 28u);
  EXPECT_EQ(tools::PackRuns(common).size(), 218u);
  EXPECT_EQ(tools::PackRuns(simple).size(), 10u);

  // The C and S entries together make up simple folding. A code point found in neither must fold
  // to itself, so the lookup below falls back to cp.
  std::map<uint32_t, uint32_t> expected;
  for (const auto& f : common) expected[f.codePoint] = f.folded;
  for (const auto& f : simple) expected[f.codePoint] = f.folded;
  int mismatches = 0;
  for (uint32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    auto it = expected.find(cp);
    uint32_t want = it == expected.end() ? cp : it->second;
    // Mismatches are all counted, but only the first five are printed, so a broken table does not
    // flood the log.
    if (FoldCodePoint(cp) != want && ++mismatches <= 5) ADD_FAILURE() << std::hex << "U+" << cp;
  }
  EXPECT_EQ(mismatches, 0);

  int pages = 0;
  for (uint32_t block = 0; block < kCharPageCount; ++block)
    if (const TCharPage* page = CharPageOf(block * kCharPageSize)) {
      ++pages;
      // A page must carry the number of the block it was reached through; otherwise the index and
      // the pages are out of step.
      EXPECT_EQ(page->pageNumber, static_cast<int32_t>(block));
    }
  EXPECT_EQ(pages, 16);
}

TEST(CaseFoldingData, CommittedTableIsWhatTheGeneratorWrites) {
  std::ifstream in(std::string(CV_SOURCE_DIR) + "/core/cvCaseFoldingTables.inc", std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  // Compared byte for byte, so a hand edit of the .inc file fails here. Binary mode above keeps
  // line ends from being translated.
  EXPECT_EQ(committed.str(), tools::TableSource(tools::PackRuns(Foldings('C')), tools::PackRuns(Foldings('S'))));
}

TEST(FoldCodePoint, SimpleFoldingOfUnicode61) {
  struct Case {
    uint32_t cp, folded;
  } cases[] = {
      {'A', 'a'},         {0xC9, 0xE9},       {0xB5, 0x3BC},      {0x1E9E, 0xDF},   {0xDF, 0xDF},
      {0x130, 0x130},     {0x10400, 0x10428}, {0x37F, 0x37F},     {0x1F88, 0x1F80}, {0x212A, 'k'},
      {0x13A0, 0x13A0},   {0x110000, 0x110000},
  };
  // U+0130 has no simple folding and stays itself, and 0x110000, one past the last code point,
  // comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(FoldCodePoint(c.cp), c.folded) << std::hex << c.cp;
}

TEST(FoldCaseRange, FoldsRangesAndPairsInChunks) {
  EXPECT_EQ(FoldCaseRange(u"HeLLo", 2, 3), u"ell");
  EXPECT_EQ(FoldCaseRange(u"X\U00010400\xD801", 0, 10), u"x\U00010428\xD801");
  std::u16string big;
  for (int i = 0; i < 1500; ++i) big += u"A\U00010400";
  // Each "A" plus pair takes 3 units, so 3000 units hold exactly 1000 groups and the cut does not
  // split a pair. A chunk border inside the function must not split one either.
  big.resize(3000);
  std::u16string folded = FoldCaseRange(big, 1, 3000);
  ASSERT_EQ(folded.size(), 3000u);
  std::u16string want;
  for (int i = 0; i < 1000; ++i) want += u"a\U00010428";
  EXPECT_EQ(folded, want);
}

TEST(FoldedCompare, OrdersByFoldedCodePoint) {
  struct Case {
    std::u16string a, b;
    int sign;
  } cases[] = {
      {u"abc", u"ABCD", -1},       {u"abd", u"ABC", 1},          {u"a", u"A", 0},
      {u"B", u"a", 1},             {u"\U00010400", u"\uFFFF", 1}, {u"x\U00010400", u"X\U00010428", 0},
      {u"x\U00010400", u"x\U00010401", -1},                      {u"\xD801", u"\xD802", -1},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    int32_t la = static_cast<int32_t>(c.a.size()), lb = static_cast<int32_t>(c.b.size());
    // U+10400 against U+FFFF shows the order is by code point: 0x10428 is greater than 0xFFFF,
    // although the first unit 0xD801 is smaller.
    EXPECT_EQ(sign(CompareTextRange(c.a, c.b, 1, 1, la, lb)), c.sign);
    EXPECT_EQ(sign(CompareUnicode(c.a, c.b, true)), c.sign);
  }
  EXPECT_EQ(CompareTextRange(u"abc", u"ABCD", 1, 1, 3, 4), -1);
  EXPECT_EQ(CompareTextRange(u"abd", u"ABC", 1, 1, 3, 3), 1);
  EXPECT_EQ(CompareUnicode(u"a", u"B", false), 0x61 - 0x42);
  EXPECT_EQ(CompareUnicode(u"a", u"B", true), 0x61 - 0x62);
  EXPECT_EQ(CompareUnicode(u"ab", u"abc", false), -1);
  // A high surrogate that ends the range is compared on its own.
  EXPECT_EQ(CompareFoldedRanges(u"\U00010400", u"\U00010428", 1, 1, 1), 0);
  EXPECT_LT(CompareFoldedRange(u"\U00010400", u"\U00010429", 1, 2), 0);
  EXPECT_EQ(CompareFoldedRanges(u"xxAB", u"ab", 3, 1, 2), 0);
  EXPECT_EQ(CompareUnicodeRange(u"xAB", u"AC", 2, 1, 2), 'B' - 'C');
  // The length 9 reaches past both texts and is cut at their ends, leaving "AB" against "AB".
  EXPECT_EQ(CompareUnicodeRange(u"xAB", u"AB", 2, 1, 9), 0);
}

TEST(SameTextFolded, NeedsEqualLengthAndSimpleFolding) {
  // Simple folding maps one character to one, so U+00DF never becomes "ss": 7 units cannot match
  // 6.
  EXPECT_FALSE(SameTextFolded(u"STRASSE", u"stra\u00DFe"));
  EXPECT_TRUE(SameTextFolded(u"\u01C4", u"\u01C6"));
  EXPECT_TRUE(SameTextFolded(u"File.JPG", u"file.jpg"));
  EXPECT_FALSE(SameTextFolded(u"ab", u"abc"));
}

}  // namespace

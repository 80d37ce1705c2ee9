/*
 * Checks how a zero-based slide index leads to its ini section and how value and key pairs are
 * shuffled. The index goes through a slide order sized from opt_slidescount, which has to cope
 * with indexes and counts that the sections do not back up. The shuffle draws a key for each pair
 * and sorts by it, and a separate search returns the index of the largest key.
 */
#include "show/cvOrvSlideRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/cvIni.h"
#include "core/cxExceptions.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

// Three slides counted, a fourth section beyond the count.
constexpr const char* kProject =
    "[Main]\nProjectFilePath=C:\\Shows\\holiday.pte\n[Times]\nopt_slidescount=3\n"
    "[Slide1]\nn=1\n[Slide2]\nn=2\n[Slide3]\nn=3\n[Slide4]\nn=4\n";

// Turns a null section into a readable text, so that a missing slide can stand in the tables like
// a name.
std::u16string SectionOf(TIniFile* project, int32_t index) {
  TIniSection* section = GetSlideNode(project, index);
  return section ? section->GetName() : u"(none)";
}

TEST(SlideOrder, SlideIndexesNameTheirSections) {
  TRef<TIniFile> withPath = LoadIni(kProject);
  std::string withoutPathText = kProject;
  // The 15 characters replaced are the key's name, so the project keeps its other data but has no
  // ProjectFilePath. Both projects have to give the same sections.
  withoutPathText.replace(withoutPathText.find("ProjectFilePath"), 15, "Other");
  TRef<TIniFile> withoutPath = LoadIni(withoutPathText);
  struct Case {
    int32_t index;
    const char16_t* section;
  } cases[] = {
      {0, u"Slide1"}, {2, u"Slide3"},
      // Beyond the count: the order grows, and the section is found when it
      // exists.
      {3, u"Slide4"}, {4, u"(none)"}, {-1, u"(none)"}, {0x7FFFFFFF, u"(none)"},
  };
  // The index 0x7FFFFFFF is the largest int32, so adding one for the section's number would
  // overflow; the answer has to be no section.
  for (TIniFile* project : {withPath.Get(), withoutPath.Get()})
    for (const Case& c : cases) EXPECT_EQ(SectionOf(project, c.index), c.section) << c.index;
  EXPECT_THROW(GetSlideNode(nullptr, 0), EAssertionFailed);
}

TEST(SlideOrder, ADamagedSlideCountDoesNotGrowTheOrderWithoutBound) {
  TRef<TIniFile> project = LoadIni(
      "[Main]\nProjectFilePath=damaged.pte\n[Times]\nopt_slidescount=2000000000\n[Slide1]\nn=1\n");
  EXPECT_EQ(SectionOf(project.Get(), 0), u"Slide1");
  // This index lies within the claimed count, yet no section exists for it. At four bytes a slide,
  // an order of that length would take 8 GB.
  EXPECT_EQ(SectionOf(project.Get(), 1999999999), u"(none)");
}

TEST(PairShuffle, KeysAreDrawnAndThePairsSortedByThem) {
  for (int32_t n : {0, 1, 2, 17}) {
    std::vector<TPair> pairs;
    // The value comes first and the key second. A key of -1 lies outside the drawn range, so a
    // pair left without a new key fails the check below.
    for (int32_t i = 0; i < n; ++i) pairs.push_back({i * 10, -1});
    ShuffleSlideOrder(pairs.data(), n);
    std::vector<int32_t> values;
    for (const TPair& p : pairs) {
      EXPECT_GE(p.Key, 0);
      EXPECT_LT(p.Key, 1000000);
      values.push_back(p.Value);
    }
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(), [](const TPair& a, const TPair& b) { return a.Key < b.Key; }))
        << n;
    // Sorting the values undoes the shuffle and shows that none was lost or doubled.
    std::sort(values.begin(), values.end());
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i * 10);
  }
}

TEST(PairShuffle, TheLargestKeyAndItsTies) {
  struct Case {
    std::vector<int32_t> keys;
    int32_t largest;
  } cases[] = {
      {{5}, 0},
      {{1, 9, 3}, 1},
      // The first pair wins a tie it takes part in ...
      {{9, 9, 2, 9}, 0},
      // ... otherwise the highest tied index.
      {{1, 9, 2, 9, 3}, 3},
  };
  for (const Case& c : cases) {
    std::vector<TPair> pairs;
    for (int32_t k : c.keys) pairs.push_back({0, k});
    // The result is an index into the pairs, not a key: keys 1, 9, 3 give 1.
    EXPECT_EQ(FindMaxPairKey(pairs.data(), static_cast<int32_t>(pairs.size())), c.largest);
  }
}

}  // namespace
}  // namespace cv

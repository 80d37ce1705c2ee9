/*
 * Pins down the edge cases of the rectangle helpers and of the name map. Rectangles are changed in
 * place and compared by value; the map is a plain array passed to free functions that add, find,
 * count and free.
 */
#include "ui/toolkit/cvDrawFrameUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace cv {
namespace {

bool Same(const TRect& a, const TRect& b) { return SameRect(a, b); }

TEST(RectHelpers, IntersectionUnionAndClipEquality) {
  TRect a{0, 0, 10, 10};
  EXPECT_TRUE(IntersectRectVar(a, {5, -5, 20, 5}));
  EXPECT_TRUE(Same(a, {5, 0, 10, 5}));
  // The two share just the edge x = 10. Right edges are exclusive, so this is no overlap and the
  // result is the inverted empty rectangle.
  TRect disjoint{0, 0, 10, 10};
  EXPECT_FALSE(IntersectRectVar(disjoint, {10, 0, 20, 10}));
  EXPECT_TRUE(Same(disjoint, kInvertedEmptyRect));
  EXPECT_EQ(kInvertedEmptyRect.Left, 2147483647);
  EXPECT_EQ(kInvertedEmptyRect.Right, -2147483647 - 1);

  TRect u = kZeroRect;
  RectUnion(u, {3, 3, 3, 9});  // empty: neutral
  EXPECT_TRUE(Same(u, kZeroRect));
  RectUnion(u, {3, 4, 5, 6});
  EXPECT_TRUE(Same(u, {3, 4, 5, 6}));
  RectUnion(u, {-1, 5, 4, 8});
  EXPECT_TRUE(Same(u, {-1, 4, 5, 8}));
  EXPECT_TRUE(Same(OffsetRectBy({1, 2, 3, 4}, {10, 20}), {11, 22, 13, 24}));

  auto clip = Own(New<TClipRef>(TRect{0, 0, 5, 5}));
  EXPECT_TRUE(SameClipRect(clip.Get(), {0, 0, 5, 5}));
  EXPECT_FALSE(SameClipRect(clip.Get(), {0, 0, 5, 6}));
  EXPECT_FALSE(SameClipRect(nullptr, {0, 0, 5, 5}));
  // Two empty rectangles count as the same clip even when their coordinates differ.
  clip->Rect = kInvertedEmptyRect;
  EXPECT_TRUE(SameClipRect(clip.Get(), kZeroRect));
  EXPECT_EQ(PCharLength(nullptr), 0);
  EXPECT_EQ(PCharLength("abc"), 3);
}

class TNamed : public TRefObject {
 public:
  explicit TNamed(int32_t n) : Number(n) {}
  int32_t Number;
};

// A missing name becomes -1, so a failed lookup shows as a mismatch and not as a null access.
int32_t NumberOf(TRefObject* object) { return object ? static_cast<TNamed*>(object)->Number : -1; }

TEST(ObjectMap, GrowsByDoublingTheBucketsAndFindsEveryName) {
  TObjMapItemArray map;
  EXPECT_EQ(ObjMapFind(map, u"none", true), nullptr);
  // The last characters run from 'A' to '`', just short of 'a', so the 32 names stay distinct when
  // case is ignored.
  for (int32_t i = 0; i < 32; ++i) ObjMapAdd(map, u"Name" + std::u16string(1, static_cast<char16_t>(u'A' + i)), New<TNamed>(i));
  EXPECT_EQ(map.size(), 33u);
  EXPECT_EQ(ObjMapCount(map), 32);
  ObjMapAdd(map, u"Last", New<TNamed>(32));
  // The array is one longer than the bucket count: 32 + 1 before, and 64 + 1 once the 33rd entry
  // doubles it.
  EXPECT_EQ(map.size(), 65u);
  EXPECT_EQ(ObjMapCount(map), 33);
  for (int32_t i = 0; i < 32; ++i)
    EXPECT_EQ(NumberOf(ObjMapFind(map, u"NAME" + std::u16string(1, static_cast<char16_t>(u'A' + i)), true)), i);
  EXPECT_EQ(NumberOf(ObjMapFind(map, u"last", true)), 32);
  EXPECT_EQ(ObjMapFind(map, u"last", false), nullptr);
  EXPECT_EQ(NumberOf(ObjMapFind(map, u"Last", false)), 32);
  // Duplicates are not refused: the later one is found first.
  ObjMapAdd(map, u"last", New<TNamed>(99));
  EXPECT_EQ(NumberOf(ObjMapFind(map, u"LAST", true)), 99);
  EXPECT_EQ(NumberOf(ObjMapFind(map, u"Last", false)), 32);
  FreeObjMap(map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(ObjMapCount(map), 0);
}

}  // namespace
}  // namespace cv

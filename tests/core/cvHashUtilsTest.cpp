/*
 * Checks the ELF text hash and the string-to-integer map that uses it. The wide hash must agree
 * with the narrow one over the low byte of each unit. The map stores entries in the order they
 * were added and links them into buckets by index, so growing means linking them all again.
 */
#include "core/cvHashUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"

namespace cv {
namespace {

TEST(ElfHash, KnownValues) {
  struct Case {
    std::string text;
    uint32_t hash;
  } cases[] = {{"", 0}, {"A", 0x41}, {"AB", 0x452}};
  // For "AB", 0x41 is shifted left by 4 to 0x410, and adding 0x42 gives 0x452.
  for (const auto& c : cases) EXPECT_EQ(HashTextElf(c.text), c.hash) << c.text;
  // The top four bits are folded back and cleared, so even a long text stays below 2^28.
  EXPECT_LT(HashTextElf("abcdefghijklmnopqrst"), 1u << 28);
}

TEST(ElfHash, WideUsesLowBytes) {
  std::u16string wide = u"\u0141b\u2063";
  std::string low = {'\x41', 'b', '\x63'};
  EXPECT_EQ(HashTextElfW(wide), HashTextElf(low));
  EXPECT_EQ(HashTextElfW(u"Ac"), HashTextElfW(u"\u0141\u0163"));
}

TEST(IntHashList, GrowsAndFindsAll) {
  TIntHashList map;
  StrIntMapInit(map);
  EXPECT_EQ(StrIntMapGet(map, "x", -5), -5);
  EXPECT_EQ(StrIntMapIndexOf(map, "x"), -1);
  for (int32_t k = 0; k < 16; ++k) StrIntMapSet(map, "key" + std::to_string(k), k);
  EXPECT_EQ(map.capacity, 16);
  // The map grows only when a 17th key meets 16 full places; the capacity doubles and the old keys
  // must still be found.
  StrIntMapSet(map, "key16", 16);
  EXPECT_EQ(map.capacity, 32);
  EXPECT_EQ(map.used, 17);
  for (int32_t k = 0; k <= 16; ++k) EXPECT_EQ(StrIntMapGet(map, "key" + std::to_string(k), -1), k);
  StrIntMapSet(map, "key3", 300);
  EXPECT_EQ(StrIntMapGet(map, "key3", -1), 300);
  // Setting an existing key replaces its value and uses no new place.
  EXPECT_EQ(map.used, 17);
  EXPECT_EQ(StrIntMapGet(map, "KEY3", -1), -1);
  StrIntMapReset(map);
  EXPECT_EQ(map.capacity, 0);
  EXPECT_EQ(StrIntMapGet(map, "key3", -1), -1);
}

TEST(IntHashList, RehashChainsListHighestIndexFirst) {
  TIntHashList map;
  // Hashes 0x41 and 0x51 share bucket 1 of 16.
  StrIntMapSet(map, "A", 1);
  StrIntMapSet(map, "Q", 2);
  StrIntMapRehash(map, 16);
  // Heads are stored one higher than the index, so 0 can mean an empty bucket. Bucket 1 starts at
  // "Q", index 1, and leads on to "A", index 0.
  int32_t head = map.entries[1].head - 1;
  ASSERT_EQ(head, 1);
  EXPECT_EQ(map.entries[1].next, 0);
  // The bucket count must be a power of two, which 24 is not.
  EXPECT_THROW(StrIntMapRehash(map, 24), EAssertionFailed);
}

}  // namespace
}  // namespace cv

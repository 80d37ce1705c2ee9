/*
 * Checks bit counting, rounding to powers of two, byte sets and the growable TBitSet, mostly at
 * the edges of words, bytes and ranges. The fixture starts each test with 20 bits of which 3 and
 * 17 are set. Tests then resize that set, since bits cut off by a smaller count must not reappear
 * when it grows.
 */
#include "core/cvBitUtils.h"

#include <gtest/gtest.h>

namespace {

using namespace cv;

TEST(BitCounting, PopCountAndPowersOfTwo) {
  struct Case {
    uint32_t value;
    int32_t bits;
  } counts[] = {{0, 0}, {1, 1}, {0xFFFFFFFF, 32}, {0x80000001, 2}, {0x12345678, 13}};
  for (const auto& c : counts) {
    EXPECT_EQ(PopCount32(c.value), c.bits);
    EXPECT_EQ(CountBits(c.value), c.bits);
  }
  EXPECT_EQ(CountBits(static_cast<uint32_t>(-1)), 32);
  struct Round {
    uint32_t value, result;
  } rounds[] = {{0, 0}, {1, 1}, {5, 8}, {8, 8}, {1000, 1024}, {(1u << 30) - 1, 1u << 30}, {1u << 30, 1u << 30}};
  for (const auto& r : rounds) EXPECT_EQ(RoundUpPowerOfTwo(r.value), r.result) << r.value;
}

TEST(CharSet, HoldsBytes) {
  TCharSet set("a\xFF");
  EXPECT_TRUE(set.Contains('a'));
  EXPECT_TRUE(set.Contains(0xFF));
  EXPECT_FALSE(set.Contains('b'));
  // 255 = 7 * 32 + 31, so byte 0xFF is the top bit of the last word.
  EXPECT_EQ(set.words[7], 0x80000000u);
}

class BitSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bits_ = New<TBitSet>(20);
    bits_->SetBit(3, true);
    bits_->SetBit(17, true);
  }
  void TearDown() override { bits_->Free(); }
  TBitSet* bits_ = nullptr;
};

TEST_F(BitSetTest, FindsAndClearsBits) {
  EXPECT_EQ(bits_->Find(true, 0, 20), 3);
  EXPECT_EQ(bits_->Find(true, 4, 100), 17);
  EXPECT_EQ(bits_->Find(false, 0, 20), 0);
  EXPECT_EQ(bits_->Find(true, 18, 2), 20);
  // The range is clipped, not shifted: start -2 with 6 bits covers 0 to 3. A miss returns the
  // clipped end, such as 18 + 2 = 20.
  EXPECT_EQ(bits_->Find(true, -2, 6), 3);
  EXPECT_EQ(bits_->Find(true, -10, 5), 0);
  EXPECT_EQ(bits_->Find(true, 25, 3), 25);
  // Start plus count exceeds 32 bits here and must not wrap.
  EXPECT_EQ(bits_->Find(true, 4, 2147483647), 17);
  EXPECT_EQ(bits_->FindLast(true), 17);
  EXPECT_EQ(bits_->FindLast(false), 19);
  EXPECT_FALSE(bits_->GetBit(25));
  EXPECT_FALSE(bits_->GetBit(-1));
  bits_->SetBit(25, true);
  bits_->SetCount(10);
  bits_->SetCount(20);
  EXPECT_FALSE(bits_->GetBit(17));
  EXPECT_TRUE(bits_->GetBit(3));
  bits_->SetCount(0);
  EXPECT_EQ(bits_->Count(), 0);
  EXPECT_EQ(bits_->FindLast(true), 0);
}

TEST_F(BitSetTest, ShrinkingWithinAByteKeepsTheLowerBits) {
  bits_->SetCount(5);
  for (int i = 0; i < 5; ++i) bits_->SetBit(i, true);
  // Bits 3 and 4 share a byte with the kept ones and have to be cleared, or growing to 8 would
  // show them again.
  bits_->SetCount(3);
  bits_->SetCount(8);
  EXPECT_EQ(bits_->Find(false, 0, 8), 3);
  EXPECT_EQ(bits_->FindLast(true), 2);
}

TEST_F(BitSetTest, SkipsWholeBytes) {
  bits_->SetCount(200);
  for (int i = 0; i < 200; ++i) bits_->SetBit(i, i != 150);
  EXPECT_EQ(bits_->Find(false, 0, 200), 150);
  EXPECT_EQ(bits_->Find(false, 151, 49), 200);
  bits_->SetCount(151);
  EXPECT_EQ(bits_->FindLast(false), 150);
  bits_->SetCount(199);
  EXPECT_EQ(bits_->FindLast(true), 149);
  // 199 is the end of the set, as 150 + 100 is cut to the count.
  EXPECT_EQ(bits_->Find(true, 150, 100), 199);
}

}  // namespace

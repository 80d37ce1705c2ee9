#include "effects/cvRandom.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace cv::effects {
namespace {

TEST(TransitionRandom, TheGlobalGeneratorRepeatsFromItsSeed) {
  SetGlobalSeed(0);
  EXPECT_EQ(NextGlobalRandom(), 1013904223u);
  EXPECT_EQ(NextGlobalRandom(), static_cast<uint32_t>(1013904223ull * 1664525ull + 1013904223ull));
  std::vector<uint32_t> first, second;
  SetGlobalSeed(77);
  for (int i = 0; i < 8; ++i) first.push_back(NextGlobalRandom());
  SetGlobalSeed(77);
  for (int i = 0; i < 8; ++i) second.push_back(NextGlobalRandom());
  EXPECT_EQ(first, second);
}

TEST(TransitionRandom, FractionsStayBelowOne) {
  // A state whose next value has its low 23 bits all set: the largest
  // fraction, 1 - 2^-23. Seed s gives s x 1664525 + 1013904223; choose s so
  // that this is 0x007FFFFF (1664525 is odd, so it has an inverse mod 2^32).
  uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2 - 1664525u * inverse;
  SetGlobalSeed((0x007FFFFFu - 1013904223u) * inverse);
  EXPECT_EQ(NextGlobalFloat(), 1.0f - std::bit_cast<float>(0x34000000u));
  SetGlobalSeed(3);
  for (int i = 0; i < 10000; ++i) {
    const float f = NextGlobalFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
}

// A generator that only defines fractions: its integers are derived.
class TFractions : public TRandomGenerator {
 public:
  std::vector<float> values;
  size_t next = 0;
  float NextFloat() override { return values[next++ % values.size()]; }
  void SetSeed(uint32_t) override {}
};

TEST(TransitionRandom, GeneratorsDeriveWhatTheyDoNotDefine) {
  TRef<TRandomGenerator> lcg = TRef<TRandomGenerator>::Adopt(CreateDefaultRandom(false));
  auto* khnut = dynamic_cast<TKhnutLewisRandom*>(lcg.Get());
  ASSERT_NE(khnut, nullptr);
  EXPECT_EQ(khnut->Seed, 0u);
  EXPECT_EQ(lcg->NextUInt(), 1013904223u);
  // Ranges: the next value modulo n; none drawn for n <= 0.
  lcg->SetSeed(0);
  EXPECT_EQ(lcg->RandomRange(0), 0u);
  EXPECT_EQ(lcg->RandomRange(-3), 0u);
  EXPECT_EQ(khnut->Seed, 0u);
  EXPECT_EQ(lcg->RandomRange(1000), 1013904223u % 1000);
  // Fractions from the integers as the global generator makes them.
  lcg->SetSeed(0);
  SetGlobalSeed(0);
  EXPECT_EQ(lcg->NextFloat(), NextGlobalFloat());

  TRef<TFractions> fractions = TRef<TFractions>::Adopt(New<TFractions>());
  fractions->values = {0.5f, 0.25f, 0.0f};
  EXPECT_EQ(fractions->NextUInt(), 0x80000000u);
  EXPECT_EQ(fractions->NextUInt(), 0x40000000u);
  EXPECT_EQ(fractions->NextUInt(), 0u);
  EXPECT_EQ(fractions->RandomRange(3), 0x80000000u % 3);

  // Randomized generators start elsewhere; the factory hook makes them.
  TRef<TRandomGenerator> a = TRef<TRandomGenerator>::Adopt(DefaultRandomFactory(true));
  TRef<TRandomGenerator> b = TRef<TRandomGenerator>::Adopt(DefaultRandomFactory(true));
  EXPECT_NE(std::vector<uint32_t>({a->NextUInt(), a->NextUInt()}), std::vector<uint32_t>({b->NextUInt(), b->NextUInt()}));
}

}  // namespace
}  // namespace cv::effects

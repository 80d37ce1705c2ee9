#include "effects/cvRandom.h"

#include <bit>
#include <cmath>
#include <mutex>

#include "core/cvSharedRandom.h"
#include "winport/kernel32/kernel32_ticks.h"

namespace cv::effects {

namespace {

constexpr uint32_t kMultiplier = 1664525;
constexpr uint32_t kIncrement = 1013904223;
constexpr uint32_t kMantissaBits = 0x007FFFFF;
constexpr uint32_t kExponentOfOne = 0x3F800000;
constexpr double kTwoPow32 = 4294967296.0;
// Draws of the runtime's source are 0 .. 0x7FFFFFFE.
constexpr int32_t kRuntimeRandomRange = 0x7FFFFFFF;

uint32_t globalSeed = 0;

// A fraction in [0, 1) from the low 23 bits of a value: the bits of 1.0
// with that mantissa, less 1.
float FractionOf(uint32_t value) { return std::bit_cast<float>((value & kMantissaBits) | kExponentOfOne) - 1.0f; }

// The runtime's random source is seeded from the tick count by the first
// Randomize of the process.
std::once_flag runtimeSeeded;

}  // namespace

TRandomFactory DefaultRandomFactory = &CreateDefaultRandom;

void SetGlobalSeed(uint32_t seed) { globalSeed = seed; }

uint32_t NextGlobalRandom() {
  globalSeed = globalSeed * kMultiplier + kIncrement;
  return globalSeed;
}

float NextGlobalFloat() { return FractionOf(NextGlobalRandom()); }

uint32_t TRandomGenerator::RandomRange(int32_t n) {
  if (n <= 0) return 0;
  return NextUInt() % static_cast<uint32_t>(n);
}

uint32_t TRandomGenerator::NextUInt() {
  // Rounded to the nearest, ties to even, then cut to 32 bits.
  const double scaled = std::nearbyint(static_cast<double>(NextFloat()) * kTwoPow32);
  return static_cast<uint32_t>(static_cast<uint64_t>(scaled));
}

float TRandomGenerator::NextFloat() { return FractionOf(NextUInt()); }

void TRandomGenerator::Randomize() {
  std::call_once(runtimeSeeded, [] { RandomSeed(GetTickCount()); });
  const auto r1 = static_cast<uint32_t>(RandomInt(kRuntimeRandomRange));
  const auto r2 = static_cast<uint32_t>(RandomInt(kRuntimeRandomRange));
  SetSeed((r1 << 1) ^ r2);
}

uint32_t TKhnutLewisRandom::NextUInt() {
  Seed = Seed * kMultiplier + kIncrement;
  return Seed;
}

TRandomGenerator* CreateDefaultRandom(bool randomize) {
  auto* generator = New<TKhnutLewisRandom>();
  if (randomize) generator->Randomize();
  return generator;
}

}  // namespace cv::effects

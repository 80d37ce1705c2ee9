#include "core/cvSharedRandom.h"

#include <mutex>
#include <random>

#include "winport/kernel32/kernel32_ticks.h"

namespace cv {

namespace {

// Seeded from the tick count when first used; every draw under the lock.
struct SharedRandom {
  std::mutex lock;
  std::mt19937 engine{GetTickCount()};
};

SharedRandom& Shared() {
  static SharedRandom random;
  return random;
}

}  // namespace

void RandomSeed(uint32_t seed) {
  SharedRandom& random = Shared();
  std::lock_guard<std::mutex> guard(random.lock);
  random.engine.seed(seed);
}

int32_t RandomInt(int32_t range) {
  if (range < 1) return 0;
  SharedRandom& random = Shared();
  std::lock_guard<std::mutex> guard(random.lock);
  return std::uniform_int_distribution<int32_t>(0, range - 1)(random.engine);
}

}  // namespace cv

// Reproducible pseudo-random sequences for transitions: a global linear
// congruential generator whose seed a transition sets, so that one seed
// always gives one pattern, and a small generator class with a
// replaceable default factory.
#pragma once

#include <cstdint>

#include "core/SysObj.h"

namespace cv::effects {

void SetGlobalSeed(uint32_t seed);
// Seed := Seed x 1664525 + 1013904223, the new seed.
uint32_t NextGlobalRandom();
// The low 23 bits of the next value as a fraction in [0, 1).
float NextGlobalFloat();

// A generator defines NextUInt or NextFloat; the base derives the other.
class TRandomGenerator : public TRefObject {
 public:
  // 0 to n - 1 (the next value modulo n); 0 without drawing for n <= 0.
  virtual uint32_t RandomRange(int32_t n);
  virtual uint32_t NextUInt();
  virtual float NextFloat();
  // Seeds from the runtime's own random source, itself seeded from the
  // tick count on the first call in the process.
  virtual void Randomize();
  virtual void SetSeed(uint32_t value) = 0;
};

// Seed := Seed x 1664525 + 1013904223.
class TKhnutLewisRandom : public TRandomGenerator {
 public:
  uint32_t Seed = 0;

  uint32_t NextUInt() override;
  void SetSeed(uint32_t value) override { Seed = value; }
};

// A new generator from seed 0, randomized when asked; the caller owns it.
TRandomGenerator* CreateDefaultRandom(bool randomize);

using TRandomFactory = TRandomGenerator* (*)(bool randomize);
// CreateDefaultRandom from the unit's start.
extern TRandomFactory DefaultRandomFactory;

}  // namespace cv::effects

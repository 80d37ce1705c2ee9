// The process's shared pseudo-random generator: the random choices of a
// show (shuffled play lists and slide pairs, transition picks, mosaic
// seeds, the formulas' "Rnd") draw from it, and whoever needs a fresh
// sequence reseeds it, usually from the tick count.
#pragma once

#include <cstdint>

namespace cv {

void RandomSeed(uint32_t seed);
// 0 to range - 1; 0 for a range below 1.
int32_t RandomInt(int32_t range);

}  // namespace cv

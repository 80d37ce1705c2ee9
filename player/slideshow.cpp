// The player's executable: a show packed behind it, a ".ovshow" beside it,
// or what "-exename" and "-filename" name.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include "engine/cvOrvPlayer.h"
#include "winport/kernel32/kernel32_process.h"

// Hybrid-graphics drivers pick the discrete GPU for a program that exports
// these words as 1.
extern "C" {
__attribute__((visibility("default"))) uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

int main() {
  // Two heap arenas, unless the environment sets the bound itself: the C
  // library would give every thread that meets another in the heap an
  // arena of its own, each keeping the pages its thread freed (a loader's
  // decoded pictures, a decoder's frames), and a show's threads then hold
  // tens of megabytes of freed memory apart.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
  // Objects are not freed at the end: the process ends at once, as the
  // system's start-up ends it.
  ExitProcess(static_cast<UINT>(cv::RunPlayer()));
}

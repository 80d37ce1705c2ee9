// The player's executable: a show packed behind it, a ".ovshow" beside it,
// or what "-exename" and "-filename" name.
#include <cstdint>

#include "engine/cvOrvPlayer.h"
#include "winport/kernel32/kernel32_process.h"

// Hybrid-graphics drivers pick the discrete GPU for a program that exports
// these words as 1.
extern "C" {
__attribute__((visibility("default"))) uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

int main() {
  // Objects are not freed at the end: the process ends at once, as the
  // system's start-up ends it.
  ExitProcess(static_cast<UINT>(cv::RunPlayer()));
}

/*
 * Supplies a millisecond clock and counts resolution requests per period under one lock.
 */
#include <ctime>
#include <map>
#include <mutex>

#include "winport/winmm/winmm.h"

namespace {

std::mutex periodLock;
std::map<UINT, unsigned>& PeriodRequests() {
  static auto* requests = new std::map<UINT, unsigned>;
  return *requests;
}

}  // namespace

DWORD timeGetTime() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened to 64 bits before multiplying; 2 s and 345678901 ns give 2000 + 345 = 2345.
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

MMRESULT timeBeginPeriod(UINT period) {
  if (period == 0) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> guard(periodLock);
  ++PeriodRequests()[period];
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  std::lock_guard<std::mutex> guard(periodLock);
  auto& requests = PeriodRequests();
  auto it = requests.find(period);
  if (it == requests.end()) return TIMERR_NOCANDO;
  // Two begins of period 5 need two ends; the entry goes at zero, so a third end is refused.
  if (--it->second == 0) requests.erase(it);
  return TIMERR_NOERROR;
}

/*
 * Keeps the saver setting and a count of requiring threads in two independent atomics; both
 * setters store first and then notify the video back end, so it finds the new state.
 */
#include "winport/internal/keep_awake.h"

#include <atomic>

#include "winport/internal/video.h"

namespace winport {

namespace {

std::atomic<bool> screenSaverActive{true};
// The threads that now keep the display required.
std::atomic<int> displayRequirements{0};

}  // namespace

void SetScreenSaverActive(bool active) {
  if (screenSaverActive.exchange(active) != active) video::ScreenAwakeChanged();
}

bool ScreenSaverActive() { return screenSaverActive.load(); }

void CountDisplayRequirement(bool required) {
  // Calls must pair up: an unmatched false would cancel another thread's requirement.
  displayRequirements.fetch_add(required ? 1 : -1);
  video::ScreenAwakeChanged();
}

bool ScreenKeptAwake() { return !screenSaverActive.load() || displayRequirements.load() > 0; }

}  // namespace winport

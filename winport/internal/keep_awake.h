// Inside the platform layer only: whether the desktop's screen saver and
// display sleep are held off. Two settings hold them off: the session's
// screen saver switched off (SPI_SETSCREENSAVEACTIVE 0), or a thread that
// keeps the display required (SetThreadExecutionState with ES_CONTINUOUS
// and ES_DISPLAY_REQUIRED). The video back end follows the answer while it
// runs; any thread may change the settings.
#pragma once

namespace winport {

// The session's screen-saver setting; active at start.
void SetScreenSaverActive(bool active);
bool ScreenSaverActive();
// A thread's continuous display requirement began (true) or ended (false).
void CountDisplayRequirement(bool required);
// True while the screen saver is off or some thread requires the display.
bool ScreenKeptAwake();

}  // namespace winport

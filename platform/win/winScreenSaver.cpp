/*
 * Switches the system's screen saver off and on for the program and marks the program as a running
 * saver. Two flags drive it: SuspendSaver and ResumeSaver toggle one, while EnterSaverMode sets
 * the other for the rest of the run and makes the first two do nothing.
 */
#include "platform/win/winScreenSaver.h"

#include "platform/win/winInstanceMutex.h"
#include "winport/kernel32/kernel32_power.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

// The two states of the unit.
bool saverMode = false;
bool suspended = false;

void SetScreenSaveActive(bool active) { SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, active ? 1 : 0, nullptr, 0); }

void SetScreenSaverRunning(bool running) {
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, running ? 1 : 0, nullptr, 0);
}

TScreenSaverUtils* NewWinScreenSaverUtils() { return New<TWinScreenSaverUtils>(); }

struct ScreenSaverUnit {
  ScreenSaverUnit() { SetScreenSaverUtils(NewWinScreenSaverUtils()); }
  // Undoes only what is still in force; the flags are never both set, since EnterSaverMode clears
  // suspended.
  ~ScreenSaverUnit() {
    if (saverMode)
      SetScreenSaverRunning(false);
    else if (suspended)
      SetScreenSaveActive(true);
    SetScreenSaverUtils(nullptr);
  }
};
// After the instance mutex it asks.
__attribute__((init_priority(140))) ScreenSaverUnit screenSaverUnit;

}  // namespace

bool TWinScreenSaverUtils::EnterSaverMode() {
  if (saverMode) return true;
  SetScreenSaveActive(true);
  SetScreenSaverRunning(true);
  suspended = false;
  saverMode = true;
  return true;
}

bool TWinScreenSaverUtils::SuspendSaver() {
  if (saverMode || suspended) return suspended;
  SetScreenSaveActive(false);
  // ES_CONTINUOUS makes the request last, and it belongs to the calling thread, so ResumeSaver
  // must run on the same thread.
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  suspended = true;
  return true;
}

bool TWinScreenSaverUtils::ResumeSaver() {
  if (saverMode || !suspended) return false;
  SetScreenSaveActive(true);
  SetThreadExecutionState(ES_CONTINUOUS);
  suspended = false;
  return true;
}

bool TWinScreenSaverUtils::IsAlreadyRunning() { return saverMode || IsInstanceRunningElsewhere(); }

}  // namespace cv

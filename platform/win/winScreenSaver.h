// The screen-saver service on Windows: the system's screen-saver settings
// and the thread's execution state, and the instance mutex for a second
// copy. Installed when the unit starts; its finalization gives the system
// its settings back.
#pragma once

#include "platform/win/cvScreenSaver.h"

namespace cv {

class TWinScreenSaverUtils : public TScreenSaverUtils {
 public:
  // Tells the system a screen saver runs; true, also when already in
  // saver mode.
  bool EnterSaverMode() override;
  // Turns the system's screen saver off and keeps the display on. In saver
  // mode, or when already suspended, does nothing and answers whether it
  // is suspended.
  bool SuspendSaver() override;
  // Undoes SuspendSaver outside saver mode; whether it acted.
  bool ResumeSaver() override;
  // In saver mode, or when another copy of the program holds the instance
  // mutex.
  bool IsAlreadyRunning() override;
};

}  // namespace cv

// The screen-saver service: as a screen saver the player tells the system
// that one runs and refuses to start twice; as an ordinary show it keeps
// the display on and the system's screen saver off while it plays. The
// neutral service answers false to everything; the platform installs its
// own when it starts.
#pragma once

#include "core/SysObj.h"

namespace cv {

class TScreenSaverUtils : public TRefObject {
 public:
  virtual bool EnterSaverMode() { return false; }
  virtual bool SuspendSaver() { return false; }
  virtual bool ResumeSaver() { return false; }
  virtual bool IsAlreadyRunning() { return false; }
};

// The installed service; a neutral one is made when none is installed.
TScreenSaverUtils* GetScreenSaverUtils();
// Frees the current service and takes over the caller's reference to the
// new one (nil allowed).
void SetScreenSaverUtils(TScreenSaverUtils* service);

}  // namespace cv

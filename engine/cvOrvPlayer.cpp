/*
 * Runs the player from process setup to exit code, with the main form opened before the message
 * loop starts and every exception from that stretch turned into an error box and a failure code.
 */
#include "engine/cvOrvPlayer.h"

#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "engine/MainUnit.h"
#include "engine/cvOrvStartup.h"
#include "platform/win/cvApplication.h"
#include "platform/win/winApplication.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/user32/user32_testing.h"

namespace cv {

int32_t RunPlayer() {
  SetErrorMode(kStartupErrorMode);
  // Missing video is only logged and the run goes on, whereas a failed colour depth check ends it.
  if (!winport::StartVideo()) GetCurrentLog()->WriteText(u"No video: the show plays without a window");
  if (!CheckDisplayColorDepth()) return kExitFailure;
  SetUpLogAndColour();
  TFormServices* services = nullptr;
  try {
    ApplicationFactory();
    TMainForm* form = CreateMainForm();
    services = form->Services;
    // The form is not shown yet here, so a show that fails to open never enters the message loop.
    if (!form->OpenFromCommandLine()) {
      services->Free();
      return kExitFailure;
    }
    services->Show();
    GetApplication()->Run();
  } catch (const Exception& e) {
    // The show cannot go on: say why, as for a show that cannot be opened.
    if (TApplication* application = GetApplication()) application->Terminate();
    ShowErrorBox(nullptr, e.Message());
    return kExitFailure;
  }
  return PlayerExitCode();
}

}  // namespace cv

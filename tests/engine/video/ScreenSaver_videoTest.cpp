// The main form on a virtual X server: the desktop's screen saver is held
// off while a show plays and allowed again once the show has closed.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/cvUTF8.h"
#include "engine/MainUnit.h"
#include "engine/cvOrvShowViewer.h"
#include "engine/cvOrvStartup.h"
#include "platform/win/cvApplication.h"
#include "platform/win/winApplication.h"
#include "show/cvOrvLoader2.h"
#include "tests/winport/video/xvfb_suite.h"
#include "tools/orvpack/OrvPacker.h"
#include "ui/toolkit/cvFormServices.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;

using ScreenSaverTest = xvfb::ScreenSuite<640, 480>;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A windowed show of two empty slides.
constexpr const char* kProject =
    "[Main]\nOrvVersion=5.6\nopt_scr_full=0\nopt_scr_width=320\nopt_scr_height=180\n[Times]\nopt_slidescount=2\n"
    "opt_synchpos1=2000\nopt_synchpos2=4000\n[Slide1]\n[Slide2]\n";

TEST_F(ScreenSaverTest, APlayingShowHoldsTheScreenSaverOffUntilItCloses) {
  setenv("CV_ANSWER_BOXES", "1", 1);
  const fs::path dir = fs::temp_directory_path() / ("screensaver-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  orvpack::TPackOptions options;
  options.version = u"5.6";
  std::vector<uint8_t> bytes = orvpack::PackContainer({}, {{u"Project.orv", Bytes(kProject), 1, true}}, options);
  std::ofstream(dir / "show.ovshow", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  ApplicationFactory();
  auto* app = static_cast<TWinApplication*>(GetApplication());
  TMainForm* form = CreateMainForm();
  xvfb::Turn();
  EXPECT_EQ(SDL_IsScreenSaverEnabled(), SDL_TRUE) << "before a show";
  ASSERT_TRUE(form->OpenShow(Utf8ToUtf16((dir / "show.ovshow").string()), true, 0, false));
  // Playing: the play loop would now run the messages until the show
  // stops, so the state is read before the loop takes over.
  form->Viewer->SetPause(false);
  EXPECT_EQ(SDL_IsScreenSaverEnabled(), SDL_FALSE) << "while the show plays";

  // The close ends the application's loop; its quit is left for Run.
  form->ExecuteAction(TOrvActionInfo{ak_Exit, 0, u""});
  EXPECT_EQ(SDL_IsScreenSaverEnabled(), SDL_TRUE) << "after the show closed";

  // The closed main form has freed itself.
  SetCurrentShowLocator(nullptr);
  if (!app->Finalized()) {
    app->Terminate();
    app->Run();
  }
  app->Free();
  fs::remove_all(dir);
}

}  // namespace

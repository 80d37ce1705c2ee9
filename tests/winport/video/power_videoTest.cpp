// The desktop's screen saver on a virtual X server through the SDL back
// end: switching the session's screen saver off, or a thread that keeps the
// display required, holds it off; undoing either, or the thread ending,
// allows it again.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/winport/video/xvfb_suite.h"
#include "winport/kernel32/kernel32_power.h"
#include "winport/user32/user32_sysparams.h"

namespace {

using KeepAwakeTest = xvfb::ScreenSuite<320, 240>;

// Whether the desktop may blank the screen, after the loop had its turn.
bool SaverAllowed() {
  xvfb::Turn();
  return SDL_IsScreenSaverEnabled() == SDL_TRUE;
}

TEST_F(KeepAwakeTest, TheScreenSaverSettingAndTheDisplayRequirementHoldTheSaverOff) {
  EXPECT_TRUE(SaverAllowed()) << "nothing holds it off at start";

  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);
  EXPECT_FALSE(SaverAllowed()) << "the session's screen saver off";
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0);
  EXPECT_TRUE(SaverAllowed()) << "the session's screen saver on again";

  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  EXPECT_FALSE(SaverAllowed()) << "the display required";
  // Both at once: ending one of them keeps it held off.
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);
  SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_FALSE(SaverAllowed()) << "the screen saver is still off";
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0);
  EXPECT_TRUE(SaverAllowed()) << "neither holds it";

  // A requirement without ES_CONTINUOUS counts once and does not stay.
  SetThreadExecutionState(ES_DISPLAY_REQUIRED);
  EXPECT_TRUE(SaverAllowed()) << "a one-time requirement";
}

TEST_F(KeepAwakeTest, AnotherThreadHoldsTheSaverOffUntilItEnds) {
  std::promise<void> required, done;
  std::thread holder([&] {
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    required.set_value();
    // Ends without undoing its requirement.
    done.get_future().wait();
  });
  required.get_future().wait();
  EXPECT_FALSE(SaverAllowed()) << "while the thread runs";
  done.set_value();
  holder.join();
  EXPECT_TRUE(SaverAllowed()) << "once it ended";
}

}  // namespace

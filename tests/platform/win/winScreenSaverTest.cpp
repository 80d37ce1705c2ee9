#include "platform/win/winScreenSaver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/winport/child_process.h"
#include "winport/kernel32/kernel32_power.h"
#include "winport/user32/user32_sysparams.h"

namespace {

constexpr const char* kChildMode = "CV_TEST_SAVER_CHILD";

// The child: a second copy of the program from the same file, which tells
// whether it finds the screen saver already running ('1') or not ('0').
const bool childRan = [] {
  if (!std::getenv(kChildMode)) return false;
  testchild::Report(cv::GetScreenSaverUtils()->IsAlreadyRunning() ? '1' : '0');
  ::_exit(0);
}();

bool ScreenSaveActive() {
  BOOL active = FALSE;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  return active != FALSE;
}

bool ScreenSaverRunning() {
  BOOL running = FALSE;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  return running != FALSE;
}

// The execution state the thread keeps, read by asking for it unchanged.
EXECUTION_STATE KeptState() {
  const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
  SetThreadExecutionState(state);
  return state;
}

cv::TScreenSaverUtils* Saver() { return cv::GetScreenSaverUtils(); }

TEST(ScreenSaver, ThePlatformInstallsItsService) {
  EXPECT_NE(dynamic_cast<cv::TWinScreenSaverUtils*>(Saver()), nullptr);
  // The neutral service answers false to everything.
  cv::TScreenSaverUtils neutral;
  EXPECT_FALSE(neutral.EnterSaverMode());
  EXPECT_FALSE(neutral.SuspendSaver());
  EXPECT_FALSE(neutral.ResumeSaver());
  EXPECT_FALSE(neutral.IsAlreadyRunning());
}

TEST(ScreenSaver, AShowKeepsTheDisplayOnWhileItPlays) {
  ASSERT_TRUE(ScreenSaveActive());
  EXPECT_FALSE(Saver()->ResumeSaver()) << "nothing to resume";
  EXPECT_TRUE(ScreenSaveActive());

  EXPECT_TRUE(Saver()->SuspendSaver());
  EXPECT_FALSE(ScreenSaveActive());
  EXPECT_EQ(KeptState(), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  // A second suspension changes nothing: the system's state, turned back on
  // here, stays as it is.
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0);
  EXPECT_TRUE(Saver()->SuspendSaver());
  EXPECT_TRUE(ScreenSaveActive());
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);

  EXPECT_TRUE(Saver()->ResumeSaver());
  EXPECT_TRUE(ScreenSaveActive());
  EXPECT_EQ(KeptState(), ES_CONTINUOUS);
  EXPECT_FALSE(Saver()->ResumeSaver());
}

TEST(ScreenSaver, InSaverModeTheDisplayStateIsLeftAlone) {
  EXPECT_FALSE(ScreenSaverRunning());
  EXPECT_TRUE(Saver()->EnterSaverMode());
  EXPECT_TRUE(ScreenSaverRunning());
  EXPECT_TRUE(ScreenSaveActive());
  EXPECT_TRUE(Saver()->EnterSaverMode()) << "entering twice";

  const EXECUTION_STATE before = KeptState();
  EXPECT_FALSE(Saver()->SuspendSaver());
  EXPECT_TRUE(ScreenSaveActive());
  EXPECT_EQ(KeptState(), before);
  EXPECT_FALSE(Saver()->ResumeSaver());
  EXPECT_TRUE(Saver()->IsAlreadyRunning());
}

TEST(ScreenSaver, ASecondCopyFromTheSameFileFindsTheFirstRunning) {
  // This process made the instance mutex of its file when it started (or
  // another test process of the same file did, when tests run in parallel).
  testchild::ChildProcess second(testchild::SelfPath(), {std::string(kChildMode) + "=1"});
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.Read(), '1');
  EXPECT_EQ(second.Wait(), 0);
}

}  // namespace

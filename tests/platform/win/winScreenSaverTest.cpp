#include "platform/win/winScreenSaver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/winport/child_process.h"
#include "winport/kernel32/kernel32_power.h"
#include "winport/user32/user32_sysparams.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildMode = "CV_TEST_SAVER_CHILD";

// The child: a copy of the program from the same file, which tells whether
// it finds the screen saver already running ('1') or not ('0'); "hold"
// then stays until the parent closes its input.
const bool childRan = [] {
  const char* mode = std::getenv(kChildMode);
  if (!mode) return false;
  testchild::Report(cv::GetScreenSaverUtils()->IsAlreadyRunning() ? '1' : '0');
  if (std::string(mode) == "hold") testchild::AwaitEndOfInput();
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
  // The copies share a runtime folder of their own, so that other test
  // programs of this file, which may run at the same time, do not count.
  const fs::path runtime = fs::temp_directory_path() / ("cv-saver-" + std::to_string(::getpid()));
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  const std::string runtimeDir = "XDG_RUNTIME_DIR=" + runtime.string();
  {
    testchild::ChildProcess first(testchild::SelfPath(), {std::string(kChildMode) + "=hold", runtimeDir});
    ASSERT_TRUE(first.Started());
    EXPECT_EQ(first.Read(), '0') << "the first copy runs alone";
    testchild::ChildProcess second(testchild::SelfPath(), {std::string(kChildMode) + "=report", runtimeDir});
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Read(), '1');
    EXPECT_EQ(second.Wait(), 0);
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
  }
  fs::remove_all(runtime);
}

}  // namespace

// The suite fixture of the window tests: a virtual X server of the suite's
// own with the SDL video back end started on it, and the turn of the
// message loop those tests wait with. Tests skip where no Xvfb runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/winport/video/xvfb_server.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_testing.h"

namespace xvfb {

template <int Width, int Height>
class ScreenSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Server;
    if (!server_->Start(Width, Height)) return;
    videoStarted_ = winport::StartVideo();
  }
  static void TearDownTestSuite() {
    if (videoStarted_) winport::StopVideo();
    videoStarted_ = false;
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!videoStarted_) GTEST_SKIP() << "no Xvfb to show windows on";
  }

 private:
  inline static Server* server_ = nullptr;
  inline static bool videoStarted_ = false;
};

// Runs the loop until nothing is left, then once more after the X tools
// had a moment to act.
inline void Turn() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace xvfb

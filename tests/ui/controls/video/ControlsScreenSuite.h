// The window tests of the controls: a virtual X server driven by xdotool,
// with the pointer parked in the corner (the controls' look follows it) and
// the caret not blinking, so that screen captures hold still.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/winport/video/xvfb_suite.h"
#include "ui/controls/cvStdFrameEdit.h"

namespace cv::controlstest {

template <int Width, int Height>
class StillScreenSuite : public xvfb::ScreenSuite<Width, Height> {
 protected:
  void SetUp() override {
    xvfb::ScreenSuite<Width, Height>::SetUp();
    if (this->IsSkipped()) return;
    if (!xvfb::HaveProgram("xdotool")) GTEST_SKIP() << "no xdotool";
    xvfb::Run({"xdotool", "mousemove", "0", "0"});
    savedBlink = CaretBlinkInterval;
    CaretBlinkInterval = 0;
  }
  void TearDown() override { CaretBlinkInterval = savedBlink; }
  int32_t savedBlink = 500;
};

}  // namespace cv::controlstest

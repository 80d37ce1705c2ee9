// A drawn form of drawer kind 0 shown on a virtual X server: what reaches
// the screen is the golden picture that the headless test reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/ui/toolkit/DrawerTestUtils.h"
#include "tests/winport/video/xvfb_suite.h"
#include "ui/toolkit/winDevDrawer.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_testing.h"

namespace cv {
namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kMaxTurns = 100;
constexpr int kFormX = 100;
constexpr int kFormY = 120;

using DrawFormVideoTest = xvfb::ScreenSuite<kScreenWidth, kScreenHeight>;
using xvfb::Turn;

TEST_F(DrawFormVideoTest, TheBitmapFormOnScreenEqualsTheGoldenPicture) {
  int32_t w = 0, h = 0;
  std::vector<drawertest::Rgb> golden = drawertest::LoadGolden(drawertest::GoldenPath(), w, h);
  ASSERT_EQ(static_cast<int32_t>(golden.size()), drawertest::kSceneWidth * drawertest::kSceneHeight);
  auto* form = New<drawertest::TSceneForm>(dk_Bitmap);
  form->ShowAt(kFormX, kFormY);
  std::vector<unsigned char> shot;
  int differing = -1;
  // The negative start value keeps the loop going until a capture has been compared, and a count
  // of 0 ends it at the first capture that equals the picture; kMaxTurns bounds the wait when none
  // does.
  for (int turn = 0; turn < kMaxTurns && differing != 0; ++turn) {
    Turn();
    shot = xvfb::CaptureRoot(kFormX, kFormY, w, h);
    // Three bytes make one pixel, so a capture of another length, an empty one included, would be
    // read out of step or past its end. It is skipped, and the count of an earlier turn stays.
    if (shot.size() != golden.size() * 3) continue;
    differing = 0;
    for (size_t i = 0; i < golden.size(); ++i) {
      drawertest::Rgb p{shot[i * 3], shot[i * 3 + 1], shot[i * 3 + 2]};
      if (!(p == golden[i])) ++differing;
    }
  }
  ASSERT_FALSE(shot.empty()) << "import could not read the screen";
  // Still -1 here if no capture had the right length.
  EXPECT_EQ(differing, 0) << "pixels unlike the golden picture";
  form->Free();
}

}  // namespace
}  // namespace cv

#include "platform/win/cxScreen.h"

#include <gtest/gtest.h>

#include "core/cvUtils.h"

namespace cv {
namespace {

// Without a display that tells its density the screen counts as 96 dpi,
// and the platform answers for the screen's pixels per inch from then on.
TEST(Screen, PixelsPerInchOfTheScreen) {
  TScreen* screen = GetScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetScreen(), screen);
  POINT ppi = screen->GetPixelsPerInch();
  EXPECT_EQ(ppi.x, 96);
  EXPECT_EQ(ppi.y, 96);
  EXPECT_EQ(GetScreenPixelsPerInch(), 96);

  TPixelsPerInchSource platform = SetPixelsPerInchSource([] { return 144; });
  EXPECT_EQ(GetScreenPixelsPerInch(), 144);
  SetPixelsPerInchSource(nullptr);
  EXPECT_EQ(GetScreenPixelsPerInch(), kDefaultPixelsPerInch);
  SetPixelsPerInchSource(platform);
  EXPECT_EQ(GetScreenPixelsPerInch(), 96);
}

}  // namespace
}  // namespace cv

/*
 * Checks what the screen object reports about monitors, work areas, density, refresh rate and
 * colour depth, mostly against a monitor model set through winport. The fixture sets the model
 * first and creates the screen afterwards, because the screen holds a monitor list of its own.
 * Rate and depth follow a later change of the model, the list waits for a new enumeration, and the
 * density stays as first read. The model and the pixels-per-inch source live outside the screen,
 * so tests put them back.
 */
#include "platform/win/cxScreen.h"

#include <gtest/gtest.h>

#include "core/cvUtils.h"
#include "winport/user32/user32_testing.h"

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

  // The setter hands back the source it replaces, which is kept so that the platform's answer of
  // 96 can return at the end. With no source at all the fixed default applies.
  TPixelsPerInchSource platform = SetPixelsPerInchSource([] { return 144; });
  EXPECT_EQ(GetScreenPixelsPerInch(), 144);
  SetPixelsPerInchSource(nullptr);
  EXPECT_EQ(GetScreenPixelsPerInch(), kDefaultPixelsPerInch);
  SetPixelsPerInchSource(platform);
  EXPECT_EQ(GetScreenPixelsPerInch(), 96);
}

}  // namespace
}  // namespace cv

namespace cv {
namespace {

// Two side-by-side monitors of the monitor model; the second has a taskbar
// along its bottom, a higher refresh rate and a denser screen.
class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    // An entry holds the bounds, work area, refresh rate, bits per pixel, then horizontal and
    // vertical density. The work areas end at 1040 and 1030, so a test can tell whose was
    // returned.
    winport::SetMonitorModel({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 60, 24, 96, 96},
                              {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1030}, 144, 24, 120, 120}});
    screen = New<TScreen>();
  }
  void TearDown() override {
    screen->Free();
    winport::SetMonitorModel({});
  }
  TScreen* screen = nullptr;
};

TEST_F(TwoMonitors, TheMonitorOfTheLargestOverlapTiesKeepingTheFirst) {
  ASSERT_EQ(screen->GetMonitorCount(), 2);
  struct Case {
    RECT rect;
    int32_t index;
  };
  // Right and bottom edges are exclusive: the first rectangle ends at 1920, where the second
  // monitor starts, and shares nothing with it. In the third, 20 by 10 pixels lie on each side,
  // 200 against 200.
  const Case cases[] = {
      {{1910, 0, 1920, 30}, 0},       // 300 square pixels on the first only
      {{1910, 0, 1940, 25}, 1},       // 250 on the first, 500 on the second
      {{1900, 0, 1940, 10}, 0},       // equal overlaps keep the first
      {{2000, 500, 2100, 600}, 1},
      {{100, 100, 100, 200}, -1},     // empty
      {{5000, 0, 5100, 100}, -1},     // off every monitor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen->MonitorIndexFromRect(c.rect), c.index)
        << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
    cxScreen::TMonitor* monitor = screen->MonitorFromRect(c.rect);
    EXPECT_EQ(monitor ? monitor->index : -1, c.index);
  }
}

TEST_F(TwoMonitors, RectanglesWorkAreasAndThePrimaryFlag) {
  cxScreen::TMonitor* second = screen->GetMonitor(1);
  RECT r = second->GetMonitorRect();
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{1920, 0, 3840, 1080}));
  r = second->GetWorkAreaRect();
  EXPECT_EQ(r.bottom, 1030);
  EXPECT_TRUE(screen->GetMonitor(0)->IsPrimaryMonitor());
  EXPECT_FALSE(second->IsPrimaryMonitor());
  r = GetMonitorRect(nullptr);
  EXPECT_GT(r.left, r.right) << "a nil monitor has the inverted empty rectangle";
  RECT desktop{};
  // The desktop spans both monitors, 0 to 3840, while the work area and screen size below are
  // those of the primary monitor alone.
  screen->GetDesktopRect(desktop);
  EXPECT_EQ((std::vector<LONG>{desktop.left, desktop.top, desktop.right, desktop.bottom}),
            (std::vector<LONG>{0, 0, 3840, 1080}));
  RECT work;
  ASSERT_TRUE(screen->GetWorkArea(work));
  EXPECT_EQ(work.bottom, 1040) << "the primary monitor's";
  POINT size = screen->GetScreenSize();
  EXPECT_EQ(size.x, 1920);
  EXPECT_EQ(size.y, 1080);
  RECT bounds = screen->GetMonitorBounds(second->handle);
  EXPECT_EQ(bounds.left, 1920);
  bounds = screen->GetMonitorBounds(nullptr);
  EXPECT_EQ(bounds.right, 0) << "a failed query gives the zero rectangle";
}

TEST_F(TwoMonitors, RefreshRateColourDepthAndTheDensityAskedOnce) {
  EXPECT_EQ(screen->GetRefreshRate(), 60) << "the primary monitor's";
  EXPECT_EQ(screen->GetDisplayBitsPerPixel(), 24);
  winport::SetMonitorModel({{{0, 0, 1280, 720}, {0, 0, 1280, 720}, 75, 16, 96, 96}});
  EXPECT_EQ(screen->GetRefreshRate(), 75) << "asked of the system every time";
  EXPECT_EQ(screen->GetDisplayBitsPerPixel(), 16);
  EXPECT_EQ(screen->GetMonitorCount(), 2) << "the list changes only when enumerated again";
  screen->EnumMonitors();
  EXPECT_EQ(screen->GetMonitorCount(), 1);
  // Different densities for the two axes show that neither answer is taken from the other.
  winport::SetMonitorModel({{{0, 0, 1280, 720}, {0, 0, 1280, 720}, 60, 24, 120, 144}});
  TScreen* fresh = New<TScreen>();
  POINT first = fresh->GetPixelsPerInch();
  EXPECT_EQ(first.x, 120);
  EXPECT_EQ(first.y, 144);
  winport::SetMonitorModel({});
  EXPECT_EQ(fresh->GetPixelsPerInch().y, 144) << "read once, then kept";
  fresh->Free();
}

}  // namespace
}  // namespace cv

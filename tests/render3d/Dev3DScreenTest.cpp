// The 3D screen headless on the software device: clearing and presenting,
// nested scenes, paced presents with the injected clock and sleep, device
// loss and re-creation, the render-target stack and views.
#include <gtest/gtest.h>

#include <cmath>

#include "core/SysLock.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "winport/d3d9/d3d9_testing.h"

using namespace r3dtest;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;

// The one time value behind both FakeClock and FakeSleep. SetUp does not reset it, so a test that
// depends on exact times sets it first.
uint32_t fakeNow = 1000;
uint32_t FakeClock() { return fakeNow; }
std::vector<uint32_t> sleeps;
// Sleeping moves the clock on by the same amount, so code that reads the time after a wait sees
// that the wait has passed, and no test really waits.
void FakeSleep(uint32_t ms) {
  sleeps.push_back(ms);
  fakeNow += ms;
}

// Puts the fake clock and sleep in place for each test and takes them out afterwards. The faults
// are cleared in TearDown because they are process-wide: an ASSERT that leaves a test early would
// otherwise hand its fault to the next one.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::SetMsClockSource(FakeClock);
    cv::SetScreenSleep(FakeSleep);
    sleeps.clear();
  }
  void TearDown() override {
    cv::SetScreenSleep(nullptr);
    cv::SetMsClockSource(nullptr);
    winport::d3d9::ClearProcessFaults();
  }
};

TEST_F(ScreenTest, A640By480DeviceClearedRedIsPresentedRed) {
  TestWindow w(640, 480);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w.device);
  ASSERT_TRUE(screen->IsDeviceReady());
  ASSERT_TRUE(screen->BeginScene());
  screen->Clear(kRed, false);
  EXPECT_TRUE(screen->EndScene(true));
  winport::d3d9::PresentedPicture picture = Presented(screen);
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 480u);
  EXPECT_EQ(picture.presentCount, 1u);
  size_t red = 0;
  // The mask drops the top byte, so only red, green and blue are compared.
  for (uint32_t p : picture.pixels) red += (p & 0xFFFFFFu) == 0xFF0000u;
  EXPECT_EQ(red, picture.pixels.size());
  screen->Free();
}

// Scenes are counted, and only the EndScene that brings the count to zero presents. An inner
// EndScene(true) still returns true, so its result does not say that a picture was shown.
TEST_F(ScreenTest, NestedScenesPresentOnceAtTheOutermostEnd) {
  TestWindow w(64, 48);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w.device);
  ASSERT_TRUE(screen->BeginScene());
  ASSERT_TRUE(screen->BeginScene());
  screen->Clear(kRed, false);
  EXPECT_TRUE(screen->EndScene(true)) << "still nested";
  EXPECT_EQ(Presented(screen).presentCount, 0u);
  EXPECT_TRUE(screen->EndScene(true));
  EXPECT_EQ(Presented(screen).presentCount, 1u);
  // Both scenes are closed by now, so one more EndScene has no BeginScene to match and must assert
  // rather than take the count below zero.
  EXPECT_THROW(screen->EndScene(true), cv::EAssertionFailed);
  screen->Free();
}

// A rate of zero or less gives the 60 Hz interval. The other expected values equal 1000 / rate
// rounded down, less one: 144 gives 6 - 1 = 5, 300 gives 3 - 1 = 2, and 500 gives 2 - 1 = 1.
TEST_F(ScreenTest, PresentIntervalFollowsTheRefreshRate) {
  struct Case {
    int32_t rate, interval;
  } cases[] = {{0, 15}, {-5, 15}, {60, 15}, {61, 15}, {144, 5}, {300, 2}, {400, 1}, {500, 1}};
  for (const Case& c : cases) EXPECT_EQ(cv::PresentIntervalForRate(c.rate), c.interval) << c.rate;
}

// With an interval of 15 and 3 ms gone, 12 ms remain, and the wait is one less, 11. The presents
// fall at 5000, 5014 and 5029 on the fake clock.
TEST_F(ScreenTest, APresentThreeMillisecondsAfterTheLastSleepsEleven) {
  TestWindow w(32, 32);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w.device);
  // The numbers below hold only for this interval, so the test stops here if the display reports
  // another rate.
  ASSERT_EQ(screen->presentInterval, 15) << "the default display runs at 60 Hz";
  RECT r{0, 0, 32, 32};
  fakeNow = 5000;
  EXPECT_TRUE(screen->Present(r));
  EXPECT_TRUE(sleeps.empty()) << "long after start";
  fakeNow += 3;
  EXPECT_TRUE(screen->Present(r));
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0], 11u);
  // The stored time is read after the sleep, 5000 + 3 + 11 = 5014. Storing the time from before
  // the wait would make the next interval start too early.
  EXPECT_EQ(screen->lastPresentTime, fakeNow);
  fakeNow += 15;
  EXPECT_TRUE(screen->Present(r));
  EXPECT_EQ(sleeps.size(), 1u) << "a whole interval later there is no wait";
  screen->Free();
}

// No device was ever assigned, so nothing can be shown, yet the time of the attempt is recorded. A
// caller that keeps presenting without a renderer is therefore still held to the interval.
TEST_F(ScreenTest, PresentWithoutRendererIsFalseAndStillPaces) {
  auto* screen = cv::New<cv::T3DScreen>();
  fakeNow = 9000;
  EXPECT_FALSE(screen->Present({0, 0, 10, 10}));
  EXPECT_EQ(screen->lastPresentTime, 9000u);
  screen->Free();
}

// Records the order in which the device-lost callbacks run. The callback is static, so its data
// pointer carries a pair: the shared listener and the number of the event that was called.
struct Listener {
  std::vector<int> order;
  static void Call(void* data, cv::T3DScreen*, int32_t kind, int32_t value) {
    auto* l = static_cast<std::pair<Listener*, int>*>(data);
    EXPECT_EQ(kind, cv::kScreenEventDeviceLost);
    EXPECT_EQ(value, 0);
    l->first->order.push_back(l->second);
  }
};

// A frame: a textured quad over a grey background.
void DrawFrame(cv::T3DScreen* screen, TPixelTexture* texture) {
  // An ASSERT in a helper leaves only the helper, not the test that called it, so the caller's own
  // checks must still notice a frame that was not drawn.
  ASSERT_TRUE(screen->BeginScene());
  screen->Clear(0xFF404040u, false);
  // The quad is drawn one texel to a pixel from {8, 8} to {40, 40}, which fits in the 48 x 48
  // window and leaves a grey border.
  screen->DrawTextureQuad(texture, {8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 32, 32});
  screen->EndScene(true);
}

// Draws a frame, loses the device, draws the same frame again and compares all pixels. In between
// it checks what the loss must release: the renderer and the texture's device part, while the
// texture object and its pixels stay.
TEST_F(ScreenTest, ALostDeviceIsMadeAgainAndDrawsTheSamePicture) {
  TestWindow w(48, 48);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w.device);
  // Squares of 4 texels alternate. Texel (0, 0) has (0 + 0) & 1 = 0 and is yellow, texel (4, 0)
  // has 1 and is blue; with the quad at {8, 8} they appear at (8, 8) and (12, 8).
  std::vector<uint32_t> checker(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) checker[size_t(y * 32 + x)] = ((x / 4 + y / 4) & 1) ? 0xFF2080FFu : 0xFFFFE000u;
  auto* texture = cv::New<TPixelTexture>(screen, 32, 32, checker);
  // The exact colours checked below need texels that are not blended with their neighbours.
  texture->nearest = 1;
  Listener listener;
  // The events keep the addresses of these pairs, so the pairs must stay in place until both
  // events are freed at the end.
  std::pair<Listener*, int> first{&listener, 1}, second{&listener, 2};
  auto* older = cv::New<cv::TScreenEvent>(screen, &Listener::Call, &first);
  auto* newer = cv::New<cv::TScreenEvent>(screen, &Listener::Call, &second);

  DrawFrame(screen, texture);
  Pixels before = ReadBack(screen);
  ASSERT_EQ(before.width, 48u);
  EXPECT_EQ(before.At(8, 8), 0xFFFFE000u);
  EXPECT_EQ(before.At(12, 8), 0xFF2080FFu);
  EXPECT_EQ(texture->fills, 1);

  LogCapture log;
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::AllDevicesLost, true);
  // The fault is lifted at once. The device that exists stays lost, as the failed present below
  // shows, but a new one can be created by the next frame.
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::AllDevicesLost, false);
  // BeginScene still succeeds on the lost device, since the loss is noticed only by the present in
  // EndScene.
  ASSERT_TRUE(screen->BeginScene());
  screen->Clear(0xFF404040u, false);
  EXPECT_FALSE(screen->EndScene(true)) << "the present finds the device lost";
  EXPECT_TRUE(log.Has(u"T3DRenderer9: DEVICE LOST!"));
  // The same 32-bit code, D3DERR_DEVICELOST or 0x88760868, is logged as a signed number and as
  // hexadecimal digits; the leading F digits come from extending the sign to 64 bits.
  EXPECT_TRUE(log.Has(u"Dx Error = -2005530520  $FFFFFFFF88760868"));
  EXPECT_EQ(screen->renderer, nullptr) << "the release callback freed the renderer";
  EXPECT_EQ(listener.order, (std::vector<int>{2, 1})) << "newest listener first";
  EXPECT_EQ(texture->deviceTexture, nullptr);

  // Nothing is assigned again here: BeginScene alone has to bring back the device, and drawing the
  // texture has to refill it.
  DrawFrame(screen, texture);
  EXPECT_NE(screen->renderer, nullptr) << "the next frame made the device again";
  EXPECT_EQ(texture->fills, 2) << "the texture was filled again";
  Pixels after = ReadBack(screen);
  EXPECT_EQ(after.data, before.data);
  older->Free();
  newer->Free();
  texture->Free();
  screen->Free();
}

// The window is made on the heap so that it can be destroyed while the screen is still alive. The
// screen must then drop its pointers to the device, or its next use would reach freed memory.
TEST_F(ScreenTest, ARemovedDrawDeviceUnbindsTheScreen) {
  auto* w = new TestWindow(16, 16);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w->device);
  EXPECT_EQ(screen->drawDevice, w->device);
  delete w;
  EXPECT_EQ(screen->drawDevice, nullptr);
  EXPECT_EQ(screen->removalNotifier, nullptr);
  EXPECT_EQ(screen->renderer, nullptr) << "the device's store went with it";
  EXPECT_FALSE(screen->BeginScene());
  // A failed BeginScene still has to be matched by an EndScene, which must neither throw nor need
  // a renderer.
  screen->EndScene(false);
  screen->Free();
}

TEST_F(ScreenTest, WithoutDisplayOnlyTheFirstFrameLogs) {
  TestWindow w(16, 16);
  auto* screen = cv::New<cv::T3DScreen>();
  // Capture starts before the device is assigned, so that the first failure is counted as well.
  LogCapture log;
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::DisplayUnavailable, true);
  screen->AssignDevice(w.device);
  EXPECT_FALSE(screen->IsDeviceReady());
  // With the check above, this makes six tries in all against a single logged failure. Without
  // that limit an application drawing many frames a second would flood its log.
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_FALSE(screen->BeginScene());
    screen->EndScene(true);
  }
  EXPECT_EQ(log.Count(u"Can't init"), 1u);
  EXPECT_EQ(log.Count(u"T3DScreen.BeginScene, R= "), 0u);
  winport::d3d9::SetProcessFault(winport::d3d9::ProcessFault::DisplayUnavailable, false);
  EXPECT_TRUE(screen->BeginScene()) << "drawing resumes once the display is back";
  screen->EndScene(true);
  screen->Free();
}

// The scales are worked out from the scene size, so a size of zero must not leave an infinity or a
// NaN in them, as every later coordinate would take it over.
TEST_F(ScreenTest, AViewWithoutSceneSizeStaysFinite) {
  TestWindow w(32, 32);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w.device);
  ASSERT_TRUE(screen->BeginScene());
  cv::TView3D v;
  screen->GetView(v);
  v.sizeW = 0;
  v.sizeH = 0;
  screen->SetView(v);
  EXPECT_TRUE(std::isfinite(screen->scaleX));
  EXPECT_TRUE(std::isfinite(screen->invScaleY));
  screen->EndScene(false);
  screen->Free();
}

// A target pushes an entry on the stack and a null target pops one. The bottom entry stands for
// the window and must survive surplus pops, or drawing would have nowhere to go.
TEST_F(ScreenTest, TheRenderTargetStackKeepsItsBottom) {
  TestWindow w(32, 32);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(w.device);
  ASSERT_TRUE(screen->BeginScene());
  EXPECT_EQ(screen->targetStack->Count(), 1);
  auto* target = cv::New<TPixelTexture>(screen, 64, 64, std::vector<uint32_t>(64 * 64));
  target->SetFormat(cv::tf_A8R8G8B8Target);
  screen->SetRenderTarget(target, 5, 7);
  EXPECT_EQ(screen->targetStack->Count(), 2);
  // The target's rectangle includes the offset, 5 + 64 = 69, while the viewport counts from the
  // target's own corner and so ends at 64.
  RECT r = screen->GetTargetRect();
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right, 69);
  EXPECT_EQ(screen->view.viewport.right, 64);
  screen->SetRenderTarget(nullptr, 0, 0);
  // This second pop finds only the bottom entry, so it must change nothing.
  screen->SetRenderTarget(nullptr, 0, 0);
  EXPECT_EQ(screen->targetStack->Count(), 1) << "the bottom entry stays";
  EXPECT_EQ(screen->view.viewport.right, 32);
  screen->EndScene(false);
  target->Free();
  screen->Free();
}

}  // namespace

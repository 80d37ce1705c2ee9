// A frame source writing a video's planes on its own thread while the
// user-interface thread draws them, loses the device and finally releases
// the drawer's images.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/render3d/VideoPlanesTestUtils.h"

using namespace r3dtest;

namespace {

// The 32 by 32 size serves both as the window and as the video's source rectangle.
constexpr int32_t kSide = 32;
constexpr int kFrames = 24;
// The loss comes before frame 8, so frames 0 to 7 use the first device objects and frames 8 to 23
// follow the loss.
constexpr int kLossAt = 8;

TEST(VideoPlanesThreads, ASourceWritesWhileTheDrawerDrawsLosesTheDeviceAndLetsGo) {
  TestWindow window(kSide, kSide);
  cv::T3DScreen* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(window.device);
  ASSERT_TRUE(screen->IsDeviceReady());
  auto* host = new TestHost(screen);
  auto* images = cv::New<cv::T3DVideoImages>(host);
  auto* table1 = cv::New<TYuvVolume>(screen);
  auto* table2 = cv::New<TYuvVolume>(screen);
  cv::T3DYUV* image = images->CreateYUVImage(kSide, kSide, false);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread source([&] {
    uint8_t value = 0;
    while (!stop.load()) {
      // Cleared every round, so a plane that could not be locked stays null and is skipped below.
      cv::TBitmap* planes[3] = {};
      for (int32_t i = 0; i < 3; ++i) planes[i] = image->LockPlane(i);
      ++value;
      for (int32_t i = 0; i < 3; ++i)
        if (planes[i])
          for (int32_t y = 0; y < planes[i]->Height; ++y) RowOf(planes[i], y)[0] = value;
      // Runs every round, even if no plane was written; the final check that lockCount is 0
      // depends on it.
      image->UnlockAll();
      written++;
      std::this_thread::yield();
    }
  });
  cv::TVideoParams3D params{};
  params.opacity = 100;
  params.sourceRect = {0, 0, float(kSide), float(kSide)};
  params.gradingTable1 = table1;
  params.gradingTable2 = table2;
  for (int frame = 0; frame < kFrames; ++frame) {
    // The loss falls between two scenes, while the source thread keeps locking and writing.
    if (frame == kLossAt) screen->ReleaseDeviceObjects();
    ASSERT_TRUE(screen->BeginScene());
    images->DrawVideo(image, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    screen->EndScene(false);
  }
  // The source is still running, so planeY must also stay null through its further LockPlane
  // calls.
  images->ReleaseAll();
  EXPECT_EQ(image->planeY, nullptr);
  // The thread uses image by reference, so it has to be joined before lockCount is read and the
  // image freed.
  stop.store(true);
  source.join();
  EXPECT_GT(written.load(), 0);
  EXPECT_EQ(image->lockCount, 0);
  image->Free();
  table1->Free();
  table2->Free();
  images->Free();
  delete host;
  screen->Free();
}

}  // namespace

// Device work asked for on other threads: renderer creation posted to the
// main loop, a pending renderer freed before its turn, the release of a
// device that another holder keeps, and a frame source writing a texture
// while the user-interface thread uploads it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/winApplication.h"
#include "winport/user32/user32_placement.h"
#include "tests/render3d/Render3DTestUtils.h"

using namespace r3dtest;

namespace {

// The test's own thread plays the main loop: posted work waits until the test calls
// ProcessMessages, which lets a test look at the state before and after.
class DeviceThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::ApplicationFactory();
    app = static_cast<cv::TWinApplication*>(cv::GetApplication());
    ASSERT_NE(app, nullptr);
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_TRUE(SUCCEEDED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)));
    engine = cv::New<cv::T3DEngine9>(d3d);
    d3d->Release();
    ASSERT_TRUE(engine->GetDisplayMode(params.mode, 0));
  }
  // The engine goes while the application still exists. Terminate comes before Run so that the
  // loop finds the request to end and returns.
  void TearDown() override {
    engine->Free();
    app->Terminate();
    app->Run();
    app->Free();
  }
  cv::TWinApplication* app = nullptr;
  cv::T3DEngine9* engine = nullptr;
  cv::TRendererParams params{};
};

// The callback is a plain function, so the counter travels as its data pointer. It must outlive
// the device's use of the callback.
struct Painted {
  std::atomic<int> calls{0};
  static void Paint(void* data, cv::TRefObject*) { static_cast<Painted*>(data)->calls++; }
};

TEST_F(DeviceThreadsTest, ARendererAskedForOnAWorkerIsMadeOnTheMainLoop) {
  TestWindow w(32, 24);
  Painted painted;
  w.device->paintCallback = {&Painted::Paint, &painted};
  cv::T3DRenderer* renderer = nullptr;
  // Joining the worker before renderer is read makes the plain pointer safe to share between the
  // two threads.
  std::thread worker([&] { renderer = engine->CreateRenderer(w.device, params); });
  worker.join();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->state, cv::rs_Pending) << "the worker does not wait";
  EXPECT_EQ(w.device->FindAttachment<cv::TDevStore>(), nullptr);
  // The queued request runs here, on the test's thread: the device store gets attached to the
  // window, the renderer turns ready and the window is painted once.
  app->ProcessMessages();
  EXPECT_EQ(renderer->state, cv::rs_Ready);
  EXPECT_EQ(painted.calls.load(), 1) << "the window is drawn once the device is there";
  RECT r{0, 0, 32, 24};
  // A whole small scene shows that the renderer really works, beyond what its state says.
  EXPECT_TRUE(renderer->BeginScene());
  EXPECT_TRUE(renderer->Clear(&r, 1, 0xFFFF0000u, 0, cv::cf_Target));
  EXPECT_TRUE(renderer->EndScene());
  renderer->Free();
}

TEST_F(DeviceThreadsTest, APendingRendererFreedBeforeItsTurnLeavesNothingBehind) {
  TestWindow w(16, 16);
  // Counted after the window is made, so the difference covers only the renderer and its queued
  // request.
  size_t before = cv::LiveObjectCount();
  cv::T3DRenderer* renderer = nullptr;
  std::thread worker([&] { renderer = engine->CreateRenderer(w.device, params); });
  worker.join();
  // The request is still in the queue at this point. ProcessMessages must then skip it, attach no
  // store and leave the object count where it began.
  renderer->Free();
  app->ProcessMessages();
  EXPECT_EQ(w.device->FindAttachment<cv::TDevStore>(), nullptr) << "the request was skipped";
  EXPECT_EQ(cv::LiveObjectCount(), before);
}

TEST_F(DeviceThreadsTest, AReleaseRequestDoesNotWaitForOtherHolders) {
  TestWindow w(16, 16);
  auto* renderer = static_cast<cv::T3DRenderer9*>(engine->CreateRenderer(w.device, params));
  ASSERT_NE(renderer, nullptr);
  IDirect3DDevice9Ex* device = renderer->Device();
  device->AddRef();  // a holder that never lets go during the test
  auto* request = cv::New<cv::TReleaseData>();
  // This second reference belongs to the request, which gives it up when it runs. The one above
  // stays with the test until its Release at the end.
  device->AddRef();
  request->interface_ = device;
  request->window = w.window;
  // A 16 by 16 rectangle away from the window's first place at 0, 0, so finding the window there
  // proves that the request ran.
  request->rect = {10, 20, 26, 36};
  std::thread worker([&] { app->Post(cv::DeviceRequestEventId(), request); });
  worker.join();
  app->ProcessMessages();
  RECT placed{};
  GetWindowRect(w.window, &placed);
  EXPECT_EQ(placed.left, 10) << "the window was put back once the request ran";
  EXPECT_EQ(placed.bottom, 36);
  // With the renderer's hold gone, the test's Release must leave exactly one reference, the
  // store's.
  renderer->Free();
  EXPECT_EQ(device->Release(), 1u) << "only the store, which goes with the window, holds it now";
}

TEST_F(DeviceThreadsTest, AFrameSourceWritesWhileTheUserInterfaceUploads) {
  TestWindow w(16, 16);
  auto* renderer = static_cast<cv::T3DRenderer9*>(engine->CreateRenderer(w.device, params));
  auto* texture = static_cast<cv::T3DTexture9*>(renderer->CreateTexture(cv::tf_L8, 64, 64, false));
  ASSERT_NE(texture, nullptr);
  cv::T3DSurface* surface = texture->GetSurface(0);
  // Set after the last frame, so the uploading loop below runs alongside all of the writes.
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread source([&] {
    for (int i = 0; i < 300; ++i) {
      cv::TBitmap* b = surface->LockRect({0, 0, 64, 64}, false);
      // A failed lock skips the count as well, so 300 frames at the end also means that every lock
      // succeeded.
      if (!b) continue;
      auto* sys = static_cast<cv::TSysBitmap*>(b);
      for (int y = 0; y < 64; ++y) std::fill_n(sys->ScanLines[size_t(y)], 64, uint8_t(i));
      surface->Unlock(b);
      frames++;
    }
    stop = true;
  });
  while (!stop.load()) {
    // The device lock is taken anew for each upload and let go at the end of the pass, not held
    // across the loop.
    cv::TDeviceLockScope lock;
    texture->Update();
  }
  source.join();
  // The source may have written after the loop's last upload. With the thread joined, this call
  // takes in what is left, and changed must then be false.
  texture->Update();
  EXPECT_EQ(frames.load(), 300);
  EXPECT_FALSE(texture->changed);
  texture->Free();
  renderer->Free();
}

}  // namespace

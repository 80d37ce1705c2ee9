// Pictures preloaded into their tiles on worker threads while the
// user-interface thread makes, draws and frees other tiled textures of the
// same screen: the texture manager's lists, the tiles' free lists, the
// texture stores and the screen's device objects are shared between them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imaging/SysImage.h"
#include "render3d/Dev3DTexStore.h"
#include "tests/render3d/Render3DTestUtils.h"

using namespace r3dtest;

namespace {

cv::TImage* Picture(int32_t w, int32_t h, uint32_t colour) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(w, h, cv::A8R8G8B8);
  bitmap->FillRect({0, 0, w, h}, colour);
  return cv::WrapBitmapAsImage(bitmap, true, u"preload");
}

TEST(TexturePreloadThreads, WorkersPreloadWhileTheUserInterfaceThreadDraws) {
  // Replaces the screen's sleep with one that returns at once, so the test spends no time waiting
  // there; the null at the end takes it out again.
  cv::SetScreenSleep([](uint32_t) {});
  TestWindow window(64, 64);
  auto* screen = cv::New<cv::T3DScreen>();
  screen->AssignDevice(window.device);
  ASSERT_TRUE(screen->IsDeviceReady());
  auto* source = cv::New<cv::TTextureSource>(screen);
  constexpr int kWorkers = 2, kRounds = 3;
  std::vector<cv::TImage*> pictures;
  // Each picture has its own width, 300 to 350, and its own colour, so no two of the six are
  // alike.
  for (int i = 0; i < kWorkers * kRounds; ++i) pictures.push_back(Picture(300 + i * 10, 200, 0xFF204060u + uint32_t(i)));
  cv::TImage* shared = Picture(200, 100, 0xFF808080u);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        // The workers' ranges don't overlap: worker 0 takes pictures 0 to 2 and worker 1 takes 3
        // to 5. Only the shared picture is asked for by both, in every round.
        cv::TImage* p = pictures[size_t(w * kRounds + r)];
        if (cv::TMultiTexture6* m = source->GetMultiTexture(p, {0, 0, 0, 0, 0})) m->Refresh();
        if (cv::TMultiTexture6* m = source->GetMultiTexture(shared, {0, 0, 0, 0, 0})) m->Refresh();
      }
    });
  cv::TSysBitmap* own = cv::CreateSysBitmap(600, 100, cv::A8R8G8B8);
  // Meanwhile this thread makes, draws and frees a tiled texture of its own six times, on the same
  // texture manager the workers use.
  for (int r = 0; r < kRounds * 2; ++r) {
    auto* m = cv::New<cv::TMultiTexture6>(source->textureManager);
    m->SetBitmap(own, false, {0, 0, 600, 100}, 1, 1, false, false);
    ASSERT_TRUE(screen->BeginScene());
    cv::TBasis3F basis;
    // At a scale of 0.1 the 600 by 100 bitmap covers 60 by 10, which fits the 64 by 64 window.
    basis.Init({0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.01f});
    m->Draw(basis, {0, 0}, {32, 32, -64}, {0, 0, 600, 100});
    screen->EndScene(false);
    m->Free();
  }
  // All workers must be done before the checks, which read the stores and tiles they filled.
  for (auto& t : workers) t.join();
  // Six requests for the shared picture with equal parameters must have led to a single stored
  // texture.
  EXPECT_EQ(cv::GetTexStore(shared, false)->ItemCount(), 1) << "both workers found the same texture";
  // These pictures are never drawn here, so an uploaded first tile comes from the worker's
  // Refresh.
  for (cv::TImage* p : pictures) EXPECT_TRUE(source->GetMultiTexture(p, {0, 0, 0, 0, 0})->Tile(0)->uploaded);
  own->Free();
  // The texture source goes before the pictures and the screen it was made on; the window, a local
  // object, outlives them all.
  source->Free();
  for (cv::TImage* p : pictures) p->Free();
  shared->Free();
  screen->Free();
  cv::SetScreenSleep(nullptr);
}

}  // namespace

// Render-target pools (sizes by powers of two, reuse, emptying, formats, a
// target that outlived a resize) and the box antialiaser without edges.
#include <gtest/gtest.h>

#include "render3d/Dev3DBoxExt2.h"
#include "render3d/Dev3DRTPool.h"
#include "tests/render3d/Render3DTestUtils.h"

using namespace r3dtest;

namespace {

// Each test gets a 64 by 48 window and a screen bound to its device. TearDown frees the screen
// first, because the device it is bound to belongs to the window.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new TestWindow(64, 48);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
  }
  void TearDown() override {
    screen->Free();
    delete window;
  }
  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
};

// Sides are rounded up to powers of two, and a change of request matters only when a rounded side
// changes.
TEST_F(PoolTest, SizesAreKeptWithinOnePowerOfTwoAndReuseTheirTargets) {
  auto* pool = cv::New<cv::TRenderTargetManager>(true, false);
  // Both 1000 and 600 round up to 1024, so the pool is square although the request is not.
  pool->SetSize(1000, 600);
  EXPECT_EQ(pool->width, 1024);
  EXPECT_EQ(pool->height, 1024);
  // 40 x 20 rounds to 64 x 32, the size that the checks further down start from.
  pool->SetSize(40, 20);
  cv::TRenderTargetTexture* t = pool->Acquire(screen);
  EXPECT_EQ(t->pool, pool);
  EXPECT_EQ(t->format, cv::tf_A8R8G8B8Target);
  EXPECT_TRUE(t->premultiplied);
  EXPECT_NE(t->deviceTexture, nullptr) << "made at once";
  // ReturnTarget sets the caller's pointer to null, so a second pointer keeps the address for the
  // later comparison. The target itself lives on in the pool's free list.
  cv::TRenderTargetTexture* held = t;
  cv::ReturnTarget(t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(held->pool, nullptr);
  EXPECT_EQ(pool->freeTargets->Count(), 1);
  cv::TRenderTargetTexture* again = pool->Acquire(screen);
  EXPECT_EQ(again, held) << "acquire, release, acquire gives the same target";
  cv::ReturnTarget(again);
  pool->SetSize(60, 30);
  EXPECT_EQ(pool->freeTargets->Count(), 1) << "64 x 32 still";
  pool->SetSize(70, 30);
  EXPECT_EQ(pool->freeTargets->Count(), 0) << "128 x 32 empties the pool";
  pool->Free();
}

// A target remembers its own size, so one acquired at 64 x 32 must not enter the free list of a
// pool that now serves 128 x 64.
TEST_F(PoolTest, ATargetHeldAcrossAResizeIsFreedWhenGivenBack) {
  auto* pool = cv::New<cv::TRenderTargetManager>(true, false);
  pool->SetSize(64, 32);
  cv::TRenderTargetTexture* old = pool->Acquire(screen);
  pool->SetSize(128, 64);
  // The count is taken after the resize, so that a drop can come only from giving the old target
  // back.
  size_t before = cv::LiveObjectCount();
  cv::ReturnTarget(old);
  EXPECT_EQ(pool->freeTargets->Count(), 0) << "the old size never comes back from the pool";
  EXPECT_LT(cv::LiveObjectCount(), before);
  cv::TRenderTargetTexture* fresh = pool->Acquire(screen);
  EXPECT_EQ(fresh->width, 128);
  cv::ReturnTarget(fresh);
  // A target that outlives its pool is freed when given back.
  cv::TRenderTargetTexture* orphan = pool->Acquire(screen);
  // Freeing the pool while a target is out clears that target's pool pointer; otherwise
  // ReturnTarget would follow a pointer to a freed pool.
  pool->Free();
  EXPECT_EQ(orphan->pool, nullptr);
  cv::ReturnTarget(orphan);
}

// The first flag asks for alpha and decides whether the target is premultiplied; the second asks
// for 16 bits a channel. Each case gets its own pool, since the flags are fixed at construction.
TEST_F(PoolTest, FormatsByFlags) {
  struct Case {
    bool alpha, precision;
    cv::TTextureKind kind;
  } cases[] = {{true, true, cv::tf_A16B16G16R16Target},
               {true, false, cv::tf_A8R8G8B8Target},
               {false, false, cv::tf_X8R8G8B8Target}};
  for (const Case& c : cases) {
    auto* pool = cv::New<cv::TRenderTargetManager>(c.alpha, c.precision);
    pool->SetSize(32, 32);
    cv::TRenderTargetTexture* t = pool->Acquire(screen);
    EXPECT_EQ(t->format, c.kind);
    EXPECT_EQ(t->premultiplied != 0, c.alpha);
    EXPECT_NE(t->GetTexture(), nullptr);
    cv::ReturnTarget(t);
    pool->Free();
  }
}

TEST_F(PoolTest, ABoxWithoutEdgesLooksLikeAPlainQuadOfItsFourColours) {
  // Colours that vary linearly over the box, so that both ways of cutting
  // the quad into triangles give the same picture.
  const uint32_t c0 = 0xFF282828u, c1 = 0xFFC82828u, c2 = 0xFF28C828u, c3 = 0xFFC8C828u;
  // In each channel c0 + c3 equals c1 + c2, for example red 0x28 + 0xC8 on both sides, which is
  // what makes the colours linear over the box.
  auto* antialiaser = cv::New<cv::TBoxAntialiaser>(screen);
  ASSERT_TRUE(screen->BeginScene());
  screen->Clear(0xFF000000u, false);
  cv::T3DPoint camera{32, 24, -48};
  // The box is given as a corner and two edge vectors: {4, 4} plus {40, 0} and {0, 30} reaches
  // {44, 34}, the same corners that FillColorQuad gets below.
  antialiaser->DrawBox({4, 4, 0}, camera, {40, 0, 0}, {0, 30, 0}, c0, c1, c2, c3, 0);
  screen->EndScene(false);
  Pixels boxed = ReadBack(screen);
  ASSERT_TRUE(screen->BeginScene());
  screen->Clear(0xFF000000u, false);
  screen->FillColorQuad({4, 4, 0}, {44, 4, 0}, {4, 34, 0}, {44, 34, 0}, c0, c1, c2, c3);
  screen->EndScene(false);
  Pixels plain = ReadBack(screen);
  ASSERT_EQ(boxed.data.size(), plain.data.size());
  // Holds the largest difference in any of the four bytes of any pixel, so a single bad pixel
  // fails the test where an average would hide it.
  int worst = 0;
  for (size_t i = 0; i < plain.data.size(); ++i)
    for (int s = 0; s < 32; s += 8)
      worst = std::max(worst, std::abs(int((boxed.data[i] >> s) & 0xFF) - int((plain.data[i] >> s) & 0xFF)));
  EXPECT_LE(worst, 2);
  EXPECT_EQ(boxed.At(20, 20) & 0xFFFFFF, plain.At(20, 20) & 0xFFFFFF);
  antialiaser->Free();
}

}  // namespace

// Custom textures and the vertex buffer on the 3D screen: texture sides,
// size and mip-map changes, the memory-pressure retry of render targets,
// batches that fill up, premultiplied fills and mip levels.
#include <gtest/gtest.h>

#include "render3d/Dev3DShaders.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "winport/d3d9/d3d9_testing.h"

using namespace r3dtest;

namespace {

// Rounds up to a power of two, at least 32, with zero for sizes of zero or less. A maximum of 0
// means no limit. 5000 would become 8192 but is held to 4096. The largest int is there because the
// next power of two does not fit in 32 signed bits, so doubling without a check would overflow.
TEST(TextureSide, PowersOfTwoFrom32WithTheDeviceMaximum) {
  struct Case {
    int32_t n, maximum, side;
  } cases[] = {{-3, 0, 0},       {0, 0, 0},      {1, 0, 32},         {32, 0, 32},          {33, 0, 64},
               {10, 0, 32},      {1000, 0, 1024}, {5000, 4096, 4096}, {2147483647, 8192, 8192}};
  for (const Case& c : cases) EXPECT_EQ(cv::TextureSide(c.n, c.maximum), c.side) << c.n;
}

// Textures made through the Texture helper are collected and freed in TearDown, before the screen
// they belong to, so tests must not free them. Faults are cleared last, so that none reaches the
// next test.
class TexturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new TestWindow(64, 64);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
  }
  void TearDown() override {
    for (auto* t : textures) t->Free();
    screen->Free();
    delete window;
    winport::d3d9::ClearProcessFaults();
  }
  // The device texture is not made here but by the first GetTexture, which is also when the pixels
  // are filled in.
  TPixelTexture* Texture(int32_t w, int32_t h) {
    auto* t = cv::New<TPixelTexture>(screen, w, h, std::vector<uint32_t>(size_t(w) * size_t(h), 0xFF336699u));
    textures.push_back(t);
    return t;
  }
  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
  std::vector<TPixelTexture*> textures;
};

// The device texture is kept as long as it still fits and dropped when a change needs another one;
// the next GetTexture then makes it again. Keeping it matters because each new one costs a fill.
TEST_F(TexturesTest, SidesInversesAndWhatReleasesTheDeviceTexture) {
  // 33 is just past 32 and goes to 64, while 10 is raised to the smallest side, 32.
  TPixelTexture* t = Texture(33, 10);
  EXPECT_EQ(t->textureWidth, 64);
  EXPECT_EQ(t->textureHeight, 32);
  EXPECT_DOUBLE_EQ(t->invTextureWidth, 1.0 / 64);
  EXPECT_DOUBLE_EQ(t->invTextureHeight, 1.0 / 32);
  cv::T3DTexture* d = t->GetTexture();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(t->fills, 1);
  t->SetSize(33, 10);
  EXPECT_EQ(t->deviceTexture, d) << "the same size keeps the texture";
  t->SetMipmaps(true);
  EXPECT_EQ(t->deviceTexture, nullptr) << "mip-maps asked for the first time";
  // The texture has to be made again here, now with mip levels, so that the next check can show
  // that switching them off keeps it.
  t->GetTexture();
  t->SetMipmaps(false);
  EXPECT_NE(t->deviceTexture, nullptr) << "the mip levels were made once already";
  // The width side stays 64, but the height side goes from 32 to 64, which is enough to need a new
  // texture.
  t->SetSize(64, 64);
  EXPECT_EQ(t->deviceTexture, nullptr);
  TPixelTexture* huge = Texture(100000, 8);
  EXPECT_EQ(huge->textureWidth, screen->MaxTextureSide()) << "no side beyond the device's largest";
}

// When a render target cannot be made, ordinary pictures are released in halves and the creation
// is tried again after each half. This is possible because a picture can be filled again from its
// pixels.
TEST_F(TexturesTest, ARenderTargetWithoutVideoMemoryReleasesPicturesNewestHalfFirst) {
  std::vector<TPixelTexture*> pictures;
  for (int i = 0; i < 10; ++i) {
    pictures.push_back(Texture(32, 32));
    ASSERT_NE(pictures.back()->GetTexture(), nullptr);
  }
  TPixelTexture* target = Texture(64, 64);
  target->SetFormat(cv::tf_A8R8G8B8Target);
  LogCapture log;
  // Four failures use up the first attempt and three retries, so that the fourth retry succeeds.
  winport::d3d9::InjectFault(DeviceOf(screen), winport::d3d9::Fault::OutOfVideoMemory, 4);
  ASSERT_NE(target->GetTexture(), nullptr);
  // The numbers are places in the list of ten, from the newest down: 9 to 5 releases five, 4 to 2
  // three, 1 to 1 one and 0 to 0 the last. The lines are compared whole and in order, so a change
  // in the logged wording has to be made here too.
  const std::u16string expected[] = {
      u"Rt Create First Attempt Ok= False",
      u"tmpTexListcount= 10",
      u"Released Managed Texs from 9 to 5; Rt Create 1nd Attempt Ok= False",
      u"Released Managed Texs from 4 to 2; Rt Create 2nd Attempt Ok= False",
      u"Released Managed Texs from 1 to 1; Rt Create 3nd Attempt Ok= False",
      u"Released Managed Texs from 0 to 0; Rt Create 4nd Attempt Ok= True",
  };
  std::vector<std::u16string> ours;
  // The failing creations log lines of their own; these are left out so that only the steps of the
  // retry are compared.
  for (const auto& l : log.lines)
    if (l.rfind(u"Dx Error", 0) != 0 && l != u"create tex fail") ours.push_back(l);
  EXPECT_EQ(ours, std::vector<std::u16string>(std::begin(expected), std::end(expected)));
  for (auto* p : pictures) EXPECT_EQ(p->deviceTexture, nullptr);
  EXPECT_NE(pictures[0]->GetTexture(), nullptr) << "a released picture is made and filled again";
  EXPECT_EQ(pictures[0]->fills, 2);
}

// Of five pictures one is locked and one belongs to the open batch, which leaves three that may
// go. Releasing a locked plane would pull memory from under its user, and releasing a batch
// texture would break the draw that is still to come.
TEST_F(TexturesTest, TheRetryLeavesLockedPlanesAndTheBatchUnderWayAlone) {
  TPixelTexture* free0 = Texture(32, 32);
  TPixelTexture* locked = Texture(32, 32);
  TPixelTexture* free1 = Texture(32, 32);
  TPixelTexture* inBatch = Texture(32, 32);
  TPixelTexture* free2 = Texture(32, 32);
  for (auto* t : {free0, locked, free1, inBatch, free2}) ASSERT_NE(t->GetTexture(), nullptr);
  // The lock is only counted, not really taken, and must be counted down again before the fixture
  // frees the texture.
  locked->externalLocks++;
  TPixelTexture* target = Texture(64, 64);
  target->SetFormat(cv::tf_A8R8G8B8Target);
  screen->BeginScene();
  // The batch is opened before the target has a device texture, so the failing creation happens
  // with a batch under way.
  screen->vertexBuffer->BeginBatch({inBatch, target}, 2);
  // One failure means one round of releasing: places 2 to 1 of the three go, which are free2 and
  // free1, and free0 stays.
  winport::d3d9::InjectFault(DeviceOf(screen), winport::d3d9::Fault::OutOfVideoMemory, 1);
  LogCapture log;
  ASSERT_NE(target->GetTexture(), nullptr);
  EXPECT_TRUE(log.Has(u"tmpTexListcount= 3"));
  EXPECT_NE(locked->deviceTexture, nullptr);
  EXPECT_NE(inBatch->deviceTexture, nullptr);
  EXPECT_NE(free0->deviceTexture, nullptr);
  EXPECT_EQ(free1->deviceTexture, nullptr);
  EXPECT_EQ(free2->deviceTexture, nullptr);
  screen->vertexBuffer->Flush();
  screen->EndScene(false);
  locked->externalLocks--;
}

// The buffer holds 32 triangles. A batch with one texture is drawn when full and goes on by
// itself, while one with two textures must be kept within the capacity by its caller.
TEST_F(TexturesTest, AFullSingleTextureBatchGoesOnAndAFullMultiTextureOneAsserts) {
  TPixelTexture* a = Texture(32, 32);
  TPixelTexture* b = Texture(32, 32);
  ASSERT_TRUE(screen->BeginScene());
  cv::TVertexBuffer* vb = screen->vertexBuffer;
  EXPECT_EQ(vb->capacity, 32);
  vb->BeginBatch({a}, 1);
  // One coordinate pair for each texture of the batch, given for each corner of the triangle.
  std::vector<cv::TFloatPoint> c{{0, 0}};
  // The first 32 of the 40 triangles fill the buffer and are drawn, which leaves 40 - 32 = 8
  // waiting.
  for (int i = 0; i < 40; ++i) vb->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c, c, c, ~0u, ~0u, ~0u);
  EXPECT_EQ(vb->count, 8) << "flushed at 32 and continued";
  vb->Flush();
  vb->BeginBatch({a, b}, 2);
  std::vector<cv::TFloatPoint> c2{{0, 0}, {0, 0}};
  // Fills the buffer exactly, which is still allowed; only the 33rd triangle asserts.
  for (int i = 0; i < 32; ++i) vb->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c2, c2, c2, ~0u, ~0u, ~0u);
  EXPECT_THROW(vb->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c2, c2, c2, ~0u, ~0u, ~0u), cv::EAssertionFailed);
  EXPECT_THROW(vb->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c, c, c, ~0u, ~0u, ~0u), cv::EAssertionFailed)
      << "one coordinate pair for two textures";
  vb->Flush();
  screen->EndScene(false);
}

// Premultiplied filling is refused for this 16-bit format when the texture is made, not when the
// flag is set. The failure leaves the object usable: with the flag cleared the same texture can be
// made.
TEST_F(TexturesTest, APremultipliedTextureOverA16BitLevelAsserts) {
  TPixelTexture* t = Texture(32, 32);
  t->SetFormat(cv::tf_R5G6B5);
  t->SetPremultiplied(true);
  EXPECT_THROW(t->GetTexture(), cv::EAssertionFailed);
  t->SetPremultiplied(false);
  EXPECT_NE(t->GetTexture(), nullptr);
}

// In a checker of single pixels each 2 x 2 block has two white and two black ones, so a colour
// channel averages 510 / 4 = 127.5, cut to 0x7F. Alpha is 0xFF throughout and must stay so.
TEST_F(TexturesTest, MipLevelsAreTheMeansOfTheirBlocks) {
  auto* t = cv::New<TPixelTexture>(screen, 32, 32, std::vector<uint32_t>(32 * 32));
  textures.push_back(t);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) t->pixels[size_t(y * 32 + x)] = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
  t->SetMipmaps(true);
  cv::T3DTexture* d = t->GetTexture();
  ASSERT_NE(d, nullptr);
  // The sides 32, 16, 8, 4, 2 and 1 make six levels.
  ASSERT_EQ(d->GetLevelCount(), 6);
  // The computed levels are read from the staging copy, so the test needs no drawing, which would
  // bring filtering into the result.
  auto* staging = static_cast<cv::T3DTexture9*>(d)->staging;
  ASSERT_NE(staging, nullptr) << "the levels wait for their upload";
  cv::T3DSurface* level1 = staging->GetSurface(1);
  cv::TBitmap* b = level1->LockRect({0, 0, 16, 16}, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<cv::TSysBitmap*>(b)->Lines32(3)[5].R, 0x7F);
  EXPECT_EQ(static_cast<cv::TSysBitmap*>(b)->Lines32(3)[5].A, 0xFF);
  level1->Unlock(b);
}

// Goes through the loss of the device store rather than a lost device: the shader object stays and
// keeps what it needs to build its device part again.
TEST_F(TexturesTest, ShadersAreMadeAgainWhenTheDeviceComesBack) {
  auto* shader = cv::New<cv::TShader>(screen, cv::EmbeddedShaderBytes("premul4"), false);
  ASSERT_NE(shader->deviceShader, nullptr) << "made at once on a ready device";
  ASSERT_TRUE(screen->BeginScene());
  screen->EndScene(false);
  EXPECT_NE(shader->deviceShader, nullptr);
  cv::TDevStore* store = window->device->FindAttachment<cv::TDevStore>();
  // The store is detached before it is freed, so that the device does not keep a pointer to it.
  window->device->DetachAttachment(store);
  store->Free();
  EXPECT_EQ(shader->deviceShader, nullptr) << "the device went, and the shader's part with it";
  EXPECT_EQ(screen->renderer, nullptr);
  // BeginScene makes the new renderer, and the shader is rebuilt along with it, before anything
  // asks for it.
  ASSERT_TRUE(screen->BeginScene());
  EXPECT_NE(shader->deviceShader, nullptr);
  screen->EndScene(false);
  shader->Free();
}

}  // namespace

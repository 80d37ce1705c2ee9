// The texture store: one multi-texture per picture, screen and key, the
// buckets by mip level, and items that go with their texture manager so
// that neither stale items pile up nor a later manager matches them.
#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "render3d/Dev3DTexStore.h"
#include "tests/render3d/Render3DTestUtils.h"

using namespace r3dtest;

namespace {

// Each test gets a screen and a picture of 512 x 256. The picture is freed first, then the screen,
// then the window that holds the device.
class TexStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new TestWindow(32, 32);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
    cv::TSysBitmap* bitmap = cv::CreateSysBitmap(512, 256, cv::A8R8G8B8);
    // The alpha of 0x80 is needed: it makes this a picture with transparency, on which the check
    // of the premultiplied mip level depends.
    bitmap->FillRect({0, 0, 512, 256}, 0x80336699u);
    picture = cv::WrapBitmapAsImage(bitmap, true, u"store");
  }
  void TearDown() override {
    cv::Free(picture);
    cv::Free(screen);
    delete window;
  }
  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
  cv::TImage* picture = nullptr;
};

// Asks twice for each pair of keys and compares the pointers. The first number is the mip level.
// The second and third numbers tell keys apart only when the fourth is set: 2, 1 and 5, 3 match
// without it, but 2, 2 and 2, 4 differ with it. The last number always separates.
TEST_F(TexStoreTest, KeysFindTheirTexturesAgain) {
  auto* source = cv::New<cv::TTextureSource>(screen);
  struct Case {
    cv::TTexKey first, second;
    bool same;
  } cases[] = {
      {{0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, true},
      {{0, 2, 1, 0, 0}, {0, 5, 3, 0, 0}, true},
      {{1, 0, 0, 0, 0}, {9, 0, 0, 0, 0}, false},
      {{0, 2, 2, 1, 0}, {0, 2, 4, 1, 0}, false},
      {{0, 2, 2, 1, 0}, {0, 2, 2, 1, 0}, true},
      {{1, 0, 0, 0, 1}, {1, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    cv::TMultiTexture6* a = source->GetMultiTexture(picture, c.first);
    cv::TMultiTexture6* b = source->GetMultiTexture(picture, c.second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a == b, c.same) << c.first.mipLevel << "/" << c.second.mipLevel;
  }
  cv::TTexStore* store = cv::GetTexStore(picture, false);
  ASSERT_NE(store, nullptr);
  // Levels 1 and 9 share a bucket, which is why the table has that pair: a lookup must compare the
  // whole key and not trust the bucket alone.
  EXPECT_EQ(cv::TTexStore::BucketOf(1), cv::TTexStore::BucketOf(9));
  cv::TMultiTexture6* level1 = source->GetMultiTexture(picture, {1, 0, 0, 0, 0});
  // Level 1 halves the picture once, 512 / 2 = 256.
  EXPECT_EQ(level1->source->Width, 256) << "the mip level's bitmap";
  cv::TMultiTexture6* prem = source->GetMultiTexture(picture, {1, 0, 0, 0, 1});
  EXPECT_EQ(static_cast<cv::TCropBitmap*>(prem->source)->PixelFormat, cv::A8r8g8b8)
      << "levels of pictures with alpha are averaged premultiplied";
  source->Free();
}

// Two sources on the same screen get separate items for the same key, because each has its own
// texture manager. Freeing a source must take its items out of the picture's store, which outlives
// it.
TEST_F(TexStoreTest, ScreensGetTheirOwnTexturesAndTheirItemsGoWithThem) {
  auto* first = cv::New<cv::TTextureSource>(screen);
  auto* second = cv::New<cv::TTextureSource>(screen);
  cv::TTexKey key{0, 0, 0, 0, 0};
  cv::TMultiTexture6* a = first->GetMultiTexture(picture, key);
  cv::TMultiTexture6* b = second->GetMultiTexture(picture, key);
  EXPECT_NE(a, b);
  cv::TTexStore* store = cv::GetTexStore(picture, false);
  EXPECT_EQ(store->ItemCount(), 2);
  first->Free();
  EXPECT_EQ(store->ItemCount(), 1) << "the item left with its manager";
  // However the allocator places the next manager, it never finds the
  // items of one that went.
  for (int i = 0; i < 4; ++i) {
    // A new manager may land at the address of the one just freed. An item left behind would then
    // match by address and hand out a texture that is gone, so the result's manager is checked in
    // each round.
    auto* later = cv::New<cv::TTextureSource>(screen);
    cv::TMultiTexture6* c = later->GetMultiTexture(picture, key);
    EXPECT_EQ(c->textureManager, later->textureManager);
    // One item belongs to the second source and one to the source of this round; a growing count
    // would show items being left behind.
    EXPECT_EQ(store->ItemCount(), 2);
    later->Free();
  }
  EXPECT_EQ(store->ItemCount(), 1);
  second->Free();
  EXPECT_EQ(store->ItemCount(), 0);
}

// The refused keys have a negative level or, with the fourth number set, a third number of 3 or -4
// or a second number of 100000. The answer is null rather than an exception, so callers have to
// test for it.
TEST_F(TexStoreTest, UnusableKeysGiveNoTexture) {
  auto* source = cv::New<cv::TTextureSource>(screen);
  struct Case {
    cv::TTexKey key;
  } cases[] = {{{-1, 0, 0, 0, 0}}, {{0, 0, 3, 1, 0}}, {{0, 100000, 1, 1, 0}}, {{0, 1, -4, 1, 0}}};
  for (const Case& c : cases) EXPECT_EQ(source->GetMultiTexture(picture, c.key), nullptr);
  source->Free();
}

}  // namespace

// Tiled textures: the layout of pictures over the tile sizes, a PNG drawn
// one to one through its tiles and magnified twice against a bilinear
// reference, soft edges only on the picture's own edges, tiles recycled
// through the free lists, and what a fill or an upload does when it is
// stopped or runs on the user-interface thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "imaging/cvImage.h"
#include "render3d/Dev3DExt2.h"
#include "render3d/cvDev3DImageUtils.h"
#include "tests/render3d/Render3DTestUtils.h"

using namespace r3dtest;

namespace {

// A picture with smooth gradients and a fine pattern, so that both exact
// copies and filtering show.
Pixels MakePicture(uint32_t w, uint32_t h) {
  Pixels p;
  p.width = w;
  p.height = h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Red runs from 0 to 255 across and green downwards, so both sides must be at least 2 or the
      // division is by zero. Blue is a fine pattern: at (100, 0) it is 700 % 97 * 2 = 42, plus 50
      // because 100 / 3 = 33 is odd, so 92. Its peak of 96 * 2 + 50 = 242 still fits the byte.
      uint32_t r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = ((x * 7 + y * 13) % 97) * 2 + ((x / 3 + y / 3) & 1) * 50;
      p.data.push_back(0xFF000000u | (r << 16) | (g << 8) | (b & 0xFF));
    }
  return p;
}

cv::TImage* LoadPng(const Pixels& pixels, const std::string& name) {
  // The process id keeps test runs side by side from sharing a file.
  std::string path = "/tmp/cv-tiles-" + std::to_string(getpid()) + "-" + name + ".png";
  EXPECT_TRUE(WritePng(path, pixels));
  cv::TImage* image = cv::LoadImageFromFile(std::u16string(path.begin(), path.end()));
  unlink(path.c_str());
  return image;
}

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

class TilesTest : public ::testing::Test {
 protected:
  void Open(int32_t w, int32_t h) {
    window = new TestWindow(w, h);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
    manager = cv::New<cv::TTextureManager6>(screen);
  }
  void TearDown() override {
    // Reverse order of creation: the manager was built on the screen, and the screen draws on the
    // window's device. A test may have freed the manager already and left null here.
    cv::Free(manager);
    cv::Free(screen);
    delete window;
    // The hook outlives the fixture, so it is taken out for the tests that follow.
    cv::SetScreenSleep(nullptr);
  }
  cv::TMultiTexture6* Over(cv::TSysBitmap* bitmap) {
    auto* m = cv::New<cv::TMultiTexture6>(manager);
    // Uses the whole bitmap as source but does not take it over: the tests free it, or the image
    // it came from, after the multi-texture.
    m->SetBitmap(bitmap, false, {0, 0, bitmap->Width, bitmap->Height}, 1, 1, false, false);
    return m;
  }
  Pixels Draw(cv::TMultiTexture6* m, float zoom, cv::TFloatPoint at, cv::TFloatRect rect) {
    EXPECT_TRUE(screen->BeginScene());
    screen->Clear(0xFF000000u, false);
    // The axis lengths set the scale: with zoom 2 one picture pixel covers two screen pixels each
    // way.
    cv::T3DPoint u{zoom, 0, 0}, v{0, zoom, 0};
    cv::TBasis3F basis;
    basis.Init({at.X, at.Y, 0}, u, v, cv::CrossVector3F(u, v));
    float w = float(screen->bounds.right), h = float(screen->bounds.bottom);
    // The top left corner of rect lands on the point at. The camera stands over the middle of the
    // screen, and points with Z 0 keep their place in projection, so basis units are screen
    // pixels.
    m->Draw(basis, {rect.Left, rect.Top}, {w / 2, h / 2, -h}, rect);
    screen->EndScene(false);
    return ReadBack(screen);
  }
  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
  cv::TTextureManager6* manager = nullptr;
};

TEST_F(TilesTest, LayoutsOverTheTileSizes) {
  Open(32, 32);
  struct Tile {
    int32_t w, h, sx, sy, uw, uh;
  };
  struct Case {
    int32_t w, h;
    // The expected tiles add a border of one pixel around the picture, and neighbours overlap by
    // two. For a width of 1000 the first tile covers -1 to 510; the second starts at 509 and uses
    // 492 columns, up to 1000. For a height of 700 the lower tiles use 192 rows, 509 to 700. A
    // side of 62 + 2 just fills a tile of 64.
    std::vector<Tile> tiles;
  } cases[] = {
      {1000,
       700,
       {{512, 512, -1, -1, 512, 512}, {512, 512, 509, -1, 492, 512}, {512, 256, -1, 509, 512, 192},
        {512, 256, 509, 509, 492, 192}}},
      {62, 62, {{64, 64, -1, -1, 64, 64}}},
      {100, 20, {{256, 64, -1, -1, 102, 22}}},
  };
  for (const Case& c : cases) {
    cv::TSysBitmap* bitmap = cv::CreateSysBitmap(c.w, c.h, cv::A8R8G8B8);
    cv::TMultiTexture6* m = Over(bitmap);
    m->Prepare();
    ASSERT_EQ(m->TileCount(), int32_t(c.tiles.size())) << c.w << "x" << c.h;
    for (int32_t i = 0; i < m->TileCount(); ++i) {
      cv::TTextureTile* t = m->Tile(i);
      const Tile& e = c.tiles[size_t(i)];
      EXPECT_EQ(t->width, e.w) << c.w << " tile " << i;
      EXPECT_EQ(t->height, e.h) << c.w << " tile " << i;
      EXPECT_EQ(t->sourceX, e.sx) << c.w << " tile " << i;
      EXPECT_EQ(t->sourceY, e.sy) << c.w << " tile " << i;
      EXPECT_EQ(t->usedWidth, e.uw) << c.w << " tile " << i;
      EXPECT_EQ(t->usedHeight, e.uh) << c.w << " tile " << i;
    }
    m->Free();
    bitmap->Free();
  }
}

TEST_F(TilesTest, APngDrawnOneToOneAndTwiceAsLargeThroughItsTiles) {
  Open(1000, 700);
  Pixels source = MakePicture(1000, 700);
  cv::TImage* image = LoadPng(source, "big");
  ASSERT_NE(image, nullptr);
  // The drawing is compared with this bitmap and not with the source, so PNG decoding plays no
  // part. It belongs to the image and is not freed by itself.
  cv::TSysBitmap* decoded = image->GetTextureBitmap(false, false, false);
  ASSERT_NE(decoded, nullptr);
  cv::TMultiTexture6* m = Over(decoded);
  Pixels drawn = Draw(m, 1, {0, 0}, {0, 0, 1000, 700});
  ASSERT_EQ(m->TileCount(), 4);
  ASSERT_EQ(drawn.width, 1000u);
  int different = 0;
  for (uint32_t y = 0; y < 700; ++y)
    for (uint32_t x = 0; x < 1000; ++x) {
      const cv::TFColor& p = decoded->Lines24(int32_t(y))[x];
      uint32_t want = (uint32_t(p.R) << 16) | (uint32_t(p.G) << 8) | p.B;
      // The count rises only on a mismatch, and just the first five are printed.
      if ((drawn.At(x, y) & 0xFFFFFF) != want && different++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << drawn.At(x, y) << " instead of " << want;
    }
  EXPECT_EQ(different, 0);
  // Twice as large, across the seams at 510 in both directions.
  cv::TFloatRect part{400, 400, 900, 700};
  Pixels zoomed = Draw(m, 2, {0, 0}, part);
  auto texel = [&](int32_t x, int32_t y, int shift) {
    // Needed at the lower edge: screen row 599 maps to 699.25, whose lower neighbour 700 is read
    // as 699.
    x = std::clamp(x, 0, 999);
    y = std::clamp(y, 0, 699);
    const cv::TFColor& p = decoded->Lines24(y)[x];
    return double(shift == 16 ? p.R : shift == 8 ? p.G : p.B);
  };
  int worst = 0;
  // The part is 500 by 300, so at zoom 2 it covers 1000 by 600 pixels; the rows below are not
  // compared.
  for (uint32_t y = 0; y < 600; ++y)
    for (uint32_t x = 0; x < 1000; ++x) {
      // Works from pixel centres: column 0 gives 400 + 0.25 - 0.5 = 399.75, a quarter of column
      // 399 and three quarters of 400.
      double sx = part.Left + (x + 0.5) / 2 - 0.5, sy = part.Top + (y + 0.5) / 2 - 0.5;
      int32_t x0 = int32_t(std::floor(sx)), y0 = int32_t(std::floor(sy));
      double fx = sx - x0, fy = sy - y0;
      for (int shift : {0, 8, 16}) {
        double top = texel(x0, y0, shift) * (1 - fx) + texel(x0 + 1, y0, shift) * fx;
        double bottom = texel(x0, y0 + 1, shift) * (1 - fx) + texel(x0 + 1, y0 + 1, shift) * fx;
        double want = top * (1 - fy) + bottom * fy;
        // Adding 0.5 rounds to the nearest whole step, so the limit of 2 admits errors below 2.5.
        worst = std::max(worst, int(std::fabs(Channel(zoomed.At(x, y), shift) - want) + 0.5));
      }
    }
  EXPECT_LE(worst, 2) << "bilinear reference";
  m->Free();
  image->Free();
}

TEST_F(TilesTest, SoftEdgesOnlyOnThePicturesOwnEdgesAndNeverWithNearestFiltering) {
  Open(1010, 710);
  Pixels source = MakePicture(1000, 700);
  cv::TImage* image = LoadPng(source, "soft");
  ASSERT_NE(image, nullptr);
  cv::TSysBitmap* decoded = image->GetTextureBitmap(false, false, false);
  cv::TMultiTexture6* m = Over(decoded);
  m->softEdges = 1;
  // Drawn at (5, 5) on a screen 10 larger each way, which leaves a ring of 5 pixels for the soft
  // edge. Screen column 4 is picture column -1, and screen row 705 is picture row 700.
  Pixels soft = Draw(m, 1, {5, 5}, {0, 0, 1000, 700});
  auto picture = [&](int32_t x, int32_t y) {
    const cv::TFColor& p = decoded->Lines24(y)[x];
    return (uint32_t(p.R) << 16) | (uint32_t(p.G) << 8) | p.B;
  };
  // The ring outside the picture fades; the seams at 510 stay exact.
  EXPECT_NE(soft.At(4, 300) & 0xFFFFFF, 0u);
  EXPECT_NE(soft.At(4, 300) & 0xFFFFFF, picture(0, 295));
  EXPECT_NE(soft.At(600, 705) & 0xFFFFFF, 0u);
  // Columns 509 and 510 lie in both tiles; 508 and 511 are the neighbours on either side.
  for (int32_t y = 0; y < 700; y += 7)
    for (int32_t x : {508, 509, 510, 511}) EXPECT_EQ(soft.At(uint32_t(x + 5), uint32_t(y + 5)) & 0xFFFFFF, picture(x, y));
  for (int32_t x = 0; x < 1000; x += 7)
    for (int32_t y : {509, 510}) EXPECT_EQ(soft.At(uint32_t(x + 5), uint32_t(y + 5)) & 0xFFFFFF, picture(x, y));
  // softEdges stays set, so the empty ring checked below shows that nearest filtering overrules
  // it.
  m->nearest = 1;
  Pixels hard = Draw(m, 1, {5, 5}, {0, 0, 1000, 700});
  EXPECT_EQ(hard.At(4, 300) & 0xFFFFFF, 0u) << "nearest filtering has no soft edges";
  EXPECT_EQ(hard.At(600, 705) & 0xFFFFFF, 0u);
  m->Free();
  image->Free();
}

TEST_F(TilesTest, TilesGoBackToTheFreeListsAndServeTheNextPicture) {
  Open(32, 32);
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(600, 300, cv::A8R8G8B8);
  cv::TMultiTexture6* first = Over(bitmap);
  first->Prepare();
  std::vector<cv::TTextureTile*> used;
  // The tiles belong to the manager, so these pointers stay valid after the multi-texture is
  // freed.
  for (int32_t i = 0; i < first->TileCount(); ++i) used.push_back(first->Tile(i));
  first->Free();
  int32_t all = 0, free = 0;
  for (int32_t i = 0; i < manager->tileManagerCount; ++i) {
    all += manager->tileManagers[i]->allTiles->Count();
    free += manager->tileManagers[i]->freeTiles->Count();
  }
  EXPECT_EQ(free, int32_t(used.size()));
  for (cv::TTextureTile* t : used) {
    EXPECT_TRUE(t->needsFill);
    EXPECT_FALSE(t->uploaded);
    EXPECT_EQ(t->multiTexture, nullptr);
    EXPECT_EQ(t->deviceTexture, nullptr) << "a free tile holds no texture memory";
  }
  cv::TMultiTexture6* second = Over(bitmap);
  second->Prepare();
  for (int32_t i = 0; i < second->TileCount(); ++i) {
    EXPECT_NE(second->Tile(i)->deviceTexture, nullptr);
    EXPECT_FALSE(second->Tile(i)->needsFill) << "filled from the picture again";
  }
  int32_t allAfter = 0;
  for (int32_t i = 0; i < manager->tileManagerCount; ++i) allAfter += manager->tileManagers[i]->allTiles->Count();
  EXPECT_EQ(allAfter, all) << "no new tile was made";
  EXPECT_EQ(second->TileCount(), int32_t(used.size()));
  // A manager that goes first leaves its multi-textures drawing nothing.
  cv::Free(std::exchange(manager, nullptr));
  // The exchange left the fixture's manager null, so TearDown does not free it a second time.
  EXPECT_EQ(second->textureManager, nullptr);
  second->Free();
  bitmap->Free();
}

// Atomic because the hook can be called from the preloading thread.
std::atomic<int> sleeps{0};
void CountSleep(uint32_t) { ++sleeps; }

TEST_F(TilesTest, UploadsPauseOnlyOffTheUserInterfaceThread) {
  Open(32, 32);
  cv::SetScreenSleep(CountSleep);
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(600, 300, cv::A8R8G8B8);
  cv::TMultiTexture6* onMain = Over(bitmap);
  sleeps = 0;
  onMain->Refresh();
  EXPECT_EQ(sleeps.load(), 0);
  for (int32_t i = 0; i < onMain->TileCount(); ++i) EXPECT_TRUE(onMain->Tile(i)->uploaded);
  cv::TMultiTexture6* offMain = Over(bitmap);
  std::thread preload([&] { offMain->Refresh(); });
  // The worker must be done before its pauses are counted and its tiles are read.
  preload.join();
  EXPECT_EQ(sleeps.load(), offMain->TileCount());
  onMain->Free();
  offMain->Free();
  bitmap->Free();
}

// The result tells the fill whether to go on; false stops it.
bool Refuse(void*, float) { return false; }
bool Accept(void*, float) { return true; }

TEST_F(TilesTest, AStoppedFillKeepsTheTileMarked) {
  Open(32, 32);
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(40, 40, cv::A8R8G8B8);
  cv::TMultiTexture6* m = Over(bitmap);
  m->Prepare();
  ASSERT_EQ(m->TileCount(), 1);
  cv::TTextureTile* tile = m->Tile(0);
  struct Case {
    bool (*progress)(void*, float);
    bool needsFill;
  } cases[] = {{Refuse, true}, {Accept, false}};
  for (const Case& c : cases) {
    // Prepare has already filled the tile, so each case marks it anew.
    tile->needsFill = 1;
    cv::TSysBitmap* level = cv::CreateSysBitmap(tile->width, tile->height, cv::A8R8G8B8);
    level->Progress = {c.progress, nullptr};
    tile->Fill(level);
    EXPECT_EQ(tile->needsFill != 0, c.needsFill);
    level->Free();
  }
  m->Free();
  bitmap->Free();
}

TEST_F(TilesTest, ImageTexturesOnePerPictureAndManager) {
  Open(32, 32);
  cv::TImage* image = LoadPng(MakePicture(80, 60), "imagetex");
  ASSERT_NE(image, nullptr);
  // With false the store is only looked up; with true it is made when the image has none yet.
  EXPECT_EQ(cv::GetImageTexStore(image, false), nullptr);
  cv::TImageTexStore* store = cv::GetImageTexStore(image, true);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(cv::GetImageTexStore(image, false), store);
  cv::TImageTex* a = cv::GetImageTex(store, manager, image);
  EXPECT_EQ(cv::GetImageTex(store, manager, image), a);
  auto* other = cv::New<cv::TTextureManager6>(screen);
  cv::TImageTex* b = cv::GetImageTex(store, other, image);
  EXPECT_NE(a, b);
  EXPECT_EQ(store->Count(), 2);
  other->Free();
  // The entry of the manager that went is freed on the next look-up.
  EXPECT_EQ(cv::GetImageTex(store, manager, image), a);
  // Holds only after the look-up above, which is what removes the stale entry.
  EXPECT_EQ(store->Count(), 1);
  EXPECT_EQ(a->sourceRect.Right, 80);
  image->Free();
}

}  // namespace

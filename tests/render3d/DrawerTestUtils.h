// The drawer's test fixture: a screen with its drawer and shaders, items
// whose drawing a test gives as a function, pictures made from pixels, and
// frames drawn for read-back.
#pragma once

#include <functional>

#include "imaging/SysImage.h"
#include "render3d/DrawManager3D3.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace r3dtest {

// The test supplies draw, and an unset one draws nothing. GetBlur hands back the blur field as it
// stands, and afterDraws counts the AfterDraw calls so that a test can check them.
class TestItem : public cv::TDrawItem {
 public:
  std::function<void(cv::T3DDrawer*)> draw;
  float blur = 0;
  int afterDraws = 0;
  float GetBlur() override { return blur; }
  void AfterDraw() override { ++afterDraws; }
  void Draw(cv::T3DDrawer* drawer) override {
    if (draw) draw(drawer);
  }
};

// Asks pixel for every position, row by row from the top, and stores the answer as one 32-bit
// word, so the function has to return 0xAARRGGBB.
inline cv::TImage* PictureOf(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(w, h, cv::A8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(bitmap->ScanLines[size_t(y)])[x] = pixel(x, y);
  return cv::WrapBitmapAsImage(bitmap, true, u"test");
}

inline cv::TPictureParams OpaqueParams() {
  cv::TPictureParams p{};
  p.opacity = 100;
  p.smooth = 1;
  return p;
}

class DrawerTest : public ::testing::Test {
 protected:
  // A test calls this before Frame or Box, because the constructor leaves window, screen and
  // drawer null. The screen needs its device before the drawer is made on it and creates its
  // shaders.
  void Open(int32_t w, int32_t h) {
    window = new TestWindow(w, h);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
    drawer = cv::New<cv::T3DDrawer>(screen);
    drawer->CreateShaders();
    drawer->captureFlag = 1;
  }
  // Goes from user to used: the items, then the drawer, then the screen it was made on, and last
  // the window whose device the screen was given.
  void TearDown() override {
    for (auto* i : items) i->Free();
    cv::Free(drawer);
    cv::Free(screen);
    delete window;
  }
  // The fixture keeps the item and frees it in TearDown, so a test must not free it itself.
  TestItem* Item(std::function<void(cv::T3DDrawer*)> draw, float blur = 0) {
    auto* i = cv::New<TestItem>();
    i->draw = std::move(draw);
    i->blur = blur;
    items.push_back(i);
    return i;
  }
  cv::TView3D ScreenView() {
    cv::TView3D v;
    screen->GetView(v);
    return v;
  }
  // One frame with the items drawn in order over a cleared screen.
  Pixels Frame(std::vector<cv::TDrawItem*> drawn, uint32_t background = 0xFF000000u) {
    drawer->BeginScene();
    screen->Clear(background, true);
    for (cv::TDrawItem* i : drawn) drawer->DrawItem(i, ScreenView());
    drawer->EndScene();
    return ReadBack(screen);
  }
  // The box is given by a corner and two edge vectors: x 4, y 2, w 8, h 6 spans (4, 2) to (12, 8).
  void Box(cv::T3DDrawer* d, float x, float y, float w, float h, uint32_t color) {
    cv::TBoxParams box = cv::DefaultBoxParams();
    box.color1 = color;
    d->DrawBox({x, y, 0}, {0, 0}, {w, 0, 0}, {0, h, 0}, box);
  }
  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
  cv::T3DDrawer* drawer = nullptr;
  std::vector<TestItem*> items;
};

// With shift 16, the colour 0xFF204060 gives its red, 0x20.
inline int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

}  // namespace r3dtest

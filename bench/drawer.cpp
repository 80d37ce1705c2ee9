// Speed of the scene drawing manager at 1920 x 1080 on 1, 2, 8 and all
// cores: a frame of a show (one photograph zoomed by 1 / 0.9 and turned by
// 5 degrees through its tiles, a second one over it at half opacity, a
// box and a 64-pixel-high line of text), and the Gaussian blur of a
// full-screen item of radius 10. Beside bench_d3d9_draw's CrossFadeOverlay
// and Blur7 on the same threads. Frames are drawn under the capture flag,
// so the present's pacing is not measured.
#include <benchmark/benchmark.h>

#include <cmath>

#include "imaging/SysImage.h"
#include "render3d/DXWindows.h"
#include "render3d/DrawManager3D3.h"
#include "text/cvTextServices.h"
#include "winport/d3d9/d3d9_testing.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr float kZoom = 1.0f / 0.9f;
constexpr float kTurnDegrees = 5.0f;
// 48 points at 96 pixels per inch: a line 64 pixels high.
constexpr float kTextPoints = 48;
// Radius = zoom x blur / 1000.
constexpr float kBlurRadius10 = 10000;

cv::TImage* Photograph(uint32_t seed) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(kWidth, kHeight, cv::A8R8G8B8);
  for (int32_t y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLines[size_t(y)]);
    for (int32_t x = 0; x < kWidth; ++x) {
      uint32_t r = uint32_t(x * 255 / kWidth), g = uint32_t(y * 255 / kHeight);
      uint32_t b = (uint32_t(x * 7 + y * 13) * seed) >> 4 & 0xFF;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return cv::WrapBitmapAsImage(bitmap, true, u"photograph");
}

class Item : public cv::TDrawItem {
 public:
  std::function<void(cv::T3DDrawer*)> draw;
  float blur = 0;
  float GetBlur() override { return blur; }
  void Draw(cv::T3DDrawer* d) override { draw(d); }
};

class Scene {
 public:
  Scene() {
    hidden = cv::New<cv::TDumbWindow>();
    hidden->SetBoundsHidden({0, 0, kWidth, kHeight});
    window = hidden->Handle();
    device = cv::New<cv::TDrawDevice>(window);
    device->SetBounds({0, 0, kWidth, kHeight}, {0, 0}, false);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(device);
    drawer = cv::New<cv::T3DDrawer>(screen);
    drawer->CreateShaders();
    drawer->captureFlag = 1;
  }
  ~Scene() {
    cv::Free(drawer);
    cv::Free(screen);
    cv::Free(device);
    cv::Free(hidden);
  }
  void Frame(cv::TDrawItem* item) {
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    cv::TView3D view;
    screen->GetView(view);
    drawer->DrawItem(item, view);
    drawer->EndScene();
  }
  cv::TDumbWindow* hidden;
  HWND window;
  cv::TDrawDevice* device;
  cv::T3DScreen* screen;
  cv::T3DDrawer* drawer;
};

class Threads {
 public:
  explicit Threads(const benchmark::State& state) { winport::d3d9::SetRasterThreadCount(unsigned(state.range(0))); }
  ~Threads() { winport::d3d9::SetRasterThreadCount(0); }
};

void DrawerFrame(benchmark::State& state) {
  Threads threads(state);
  Scene scene;
  cv::TImage* first = Photograph(3);
  cv::TImage* second = Photograph(5);
  cv::TImage* text = nullptr;
  cv::TPoint textOffset{};
  if (cv::TFontUtils* fonts = cv::GetFontUtils()) {
    cv::TFontParams font;
    fonts->GetDefaultFont(font);
    font.Size = kTextPoints;
    font.Color = {255, 255, 255};
    font.Transparent = true;
    std::u16string line = u"The quick brown fox jumps over the lazy dog";
    text = fonts->RenderText(font, line, 1, int32_t(line.size()), textOffset);
  }
  if (!text) state.SkipWithError("no text service");
  float a = kTurnDegrees * 3.14159265f / 180, c = std::cos(a) * kZoom, s = std::sin(a) * kZoom;
  Item item;
  item.draw = [&](cv::T3DDrawer* d) {
    cv::TPictureParams p{};
    p.opacity = 100;
    p.smooth = 1;
    // Turned about the centre of the screen.
    float cx = kWidth / 2.0f, cy = kHeight / 2.0f;
    d->DrawPicture(first, {cx - c * cx + s * cy, cy - s * cx - c * cy, 0}, {0, 0}, {c, s, 0}, {-s, c, 0}, p);
    p.opacity = 50;
    d->DrawPicture(second, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    cv::TBoxParams box = cv::DefaultBoxParams();
    box.color1 = 0xC0204080u;
    box.sizeX = 600;
    box.sizeY = 200;
    d->DrawBox({100, 800, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, box);
    if (text) {
      p.opacity = 100;
      d->DrawPicture(text, {120, 840, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    }
  };
  scene.Frame(&item);
  for (auto _ : state) scene.Frame(&item);
  cv::Free(text);
  first->Free();
  second->Free();
}

void DrawerBlur10(benchmark::State& state) {
  Threads threads(state);
  Scene scene;
  cv::TImage* picture = Photograph(7);
  Item item;
  item.blur = kBlurRadius10;
  item.draw = [&](cv::T3DDrawer* d) {
    cv::TPictureParams p{};
    p.opacity = 100;
    p.smooth = 1;
    d->DrawPicture(picture, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
  };
  scene.Frame(&item);
  for (auto _ : state) scene.Frame(&item);
  picture->Free();
}

BENCHMARK(DrawerFrame)->Arg(1)->Arg(2)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DrawerBlur10)->Arg(1)->Arg(2)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

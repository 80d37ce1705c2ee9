// What the control tests share: a frame device that makes real text
// elements, a root control with a chosen font, a text service of known
// figures for exact layouts, and painting a control tree into a bitmap
// that is compared with a golden picture (rewritten when
// CV_WRITE_GOLDENS=1).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "imaging/SysImage.h"
#include "text/cvImageTextElement.h"
#include "text/cvTextServices.h"
#include "tests/ui/toolkit/DrawerTestUtils.h"
#include "tests/ui/toolkit/FrameTreeTestUtils.h"
#include "ui/toolkit/SysDevDrawer.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv::controltest {

class TTextDevice : public frametest::TRecordingDevice {
 public:
  TTextElement* CreateTextElement(const std::u16string& text, int32_t start, int32_t length, const TFontParams& font,
                                  int32_t flags) override {
    return GetFontUtils() ? CreateImageTextElement(text, start, length, font, flags) : nullptr;
  }
  void GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) override {
    GetTextFontMetrics(font, metrics);
  }
};

// Its styles' font when it has styles, else Font.
class TRootControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void GetFont(TFontParams& font) override { font = Styles ? Styles->DefFont : Font; }
  TControlStyles* GetStyles() override { return Styles.Get(); }
  void SetStyles(int32_t theme, double scale) {
    Styles = Own(New<TControlStyles>(GetStylesStore(theme), static_cast<float>(96 * scale),
                                     static_cast<float>(96 * scale)));
  }
  TFontParams Font{u"Arial", 9.0f, 0, {0, 0, 0}, {255, 255, 255}, true};
  TRef<TControlStyles> Styles;
};

// Every character 7 pixels wide; ascent 11, descent 4; a character's
// picture is a 5 x 11 block in the text colour.
class TFixedFontUtils : public TFontUtils {
 public:
  static constexpr int32_t kCharWidth = 7;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams&) override { metrics = {11, 4, 15}; }
  void GetUnderlineMetrics(const TFontParams&, int32_t& position, int32_t& size) override {
    position = -2;
    size = 1;
  }
  int32_t MeasureTextEx(const TFontParams&, const std::u16string& text, int32_t start, int32_t count,
                        int32_t& leftOverhang, int32_t& rightOverhang) override {
    leftOverhang = rightOverhang = 0;
    const int32_t size = static_cast<int32_t>(text.size());
    if (start < 1 || count < 1 || start > size) return 0;
    return kCharWidth * std::min(count, size - start + 1);
  }
  TImage* RenderText(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                     TPoint& offset) override {
    int32_t l, r;
    const int32_t w = MeasureTextEx(params, text, start, count, l, r);
    if (w <= 0) return nullptr;
    TSysBitmap* bitmap = CreateSysBitmap(w, 15, A8R8G8B8);
    bitmap->FillRect({0, 0, w, 15}, 0);
    const uint32_t argb = 0xFF000000u | (uint32_t(params.Color.R) << 16) | (uint32_t(params.Color.G) << 8) |
                          params.Color.B;
    for (int32_t i = 0; i < w / kCharWidth; ++i) bitmap->FillRect({i * kCharWidth + 1, 0, i * kCharWidth + 6, 11}, argb);
    offset = {0, 0};
    return WrapBitmapAsImage(bitmap, true, u"text");
  }
};

// Installs a text service for the scope and puts the one before back.
class TFontUtilsScope {
 public:
  explicit TFontUtilsScope(TFontUtils* service) : saved_(GetFontUtils()) {
    if (saved_) saved_->AddRef();
    SetFontUtils(service);
  }
  ~TFontUtilsScope() { SetFontUtils(saved_); }

 private:
  TFontUtils* saved_;
};

// A root control on its own device, w x h.
struct ControlTree {
  TRef<TTextDevice> device = Own(New<TTextDevice>());
  TRef<TDrawFrame> rootFrame = Own(TDrawFrame::CreateRoot(device.Get()));
  TRef<TRootControl> root = Own(New<TRootControl>(rootFrame.Get()));
  ControlTree(int32_t w, int32_t h) { root->SetSize(w, h); }
  TDrawFrame* NewFrame() { return root->CreateChildFrame(); }
};

class TWhiteDrawer : public TSysDevDrawer {
 public:
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override {
    return CreateSysBitmap(width, height, R8G8B8);
  }
};

// The tree painted over a white ground.
inline std::vector<drawertest::Rgb> Render(ControlTree& tree) {
  const int32_t w = tree.root->Width, h = tree.root->Height;
  auto* drawer = New<TWhiteDrawer>();
  drawer->SetBounds(nullptr, {0, 0, w, h});
  drawer->BackBuffer->FillRect({0, 0, w, h}, 0xFFFFFFFFu);
  TRef<TDevDrawSurface> surface = Own(New<TDevDrawSurface>(drawer));
  const TRect all{0, 0, w, h};
  tree.device->Layout(tree.rootFrame.Get(), {0, 0}, all);
  drawer->InvalidateRect(all);
  surface->Origin = {0, 0};
  surface->Clip = all;
  drawer->BeginPaint();
  tree.device->Paint(surface.Get(), tree.rootFrame.Get(), {0, 0}, all);
  drawer->EndPaint();
  std::vector<drawertest::Rgb> pixels;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) pixels.push_back(drawertest::PixelOf(drawer->BackBuffer, x, y));
  return pixels;
}

inline std::string GoldenFile(const std::string& name) {
  return std::string(CV_SOURCE_DIR) + "/tests/ui/toolkit/golden/" + name + ".ppm";
}

// Compares with the binary PPM golden; CV_WRITE_GOLDENS=1 writes it.
inline void ExpectGolden(const std::string& name, int32_t w, int32_t h, const std::vector<drawertest::Rgb>& pixels) {
  const std::string path = GoldenFile(name);
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::string body;
  for (const drawertest::Rgb& p : pixels) body += {char(p.r), char(p.g), char(p.b)};
  const char* write = std::getenv("CV_WRITE_GOLDENS");
  if (write && std::string(write) == "1") {
    std::ofstream(path, std::ios::binary) << header << body;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden " << path;
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(stored.size(), header.size() + body.size()) << name;
  EXPECT_TRUE(stored == header + body) << name << " differs from its golden";
}

}  // namespace cv::controltest

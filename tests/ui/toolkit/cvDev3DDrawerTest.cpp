/*
 * Checks how drawn forms choose between the bitmap drawer and the 3D device drawer, and what the
 * device drawer puts on the screen. Forms are built with a requested drawer kind, shown or painted
 * by hand, and then read back pixel by pixel through their window's device context. The choice
 * also depends on two pieces of global state, the HardwareProbe function and the registered
 * controller factory, so the tests that replace either one put a working value back before they
 * end.
 */
#include "ui/toolkit/cvDev3DDrawer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/ui/toolkit/DrawerTestUtils.h"
#include "ui/toolkit/winDevDrawer.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_messages.h"

namespace cv {
namespace {

using drawertest::Rgb;
using drawertest::TSceneForm;

// Empties the thread's message queue without waiting, so paints caused by showing a form have run
// before its pixels are read.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Gives the pixels row by row, so (x, y) is found at index y * w + x. The coordinates are those of
// the window's client area.
std::vector<Rgb> ReadForm(TCvForm* form, int32_t w, int32_t h) {
  std::vector<Rgb> pixels;
  HWND window = form->Controller()->GetHandle();
  HDC dc = GetDC(window);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      pixels.push_back({GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  ReleaseDC(window, dc);
  return pixels;
}

// Null covers both a form without a surface and a surface whose drawer is of another type, so
// callers assert on it before drawing.
TDev3DDrawer* DrawerOf(TDrawForm* form) {
  return form->Surface() ? dynamic_cast<TDev3DDrawer*>(form->Surface()->Drawer) : nullptr;
}

class Dev3DDrawerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a null
  // device drawer.
  void SetUp() override { ASSERT_TRUE(HardwareProbe()) << "the software device draws as hardware would"; }
};

TEST_F(Dev3DDrawerTest, TheSameFormThroughBothDrawersGivesPixelsWithinOne) {
  using drawertest::kSceneHeight;
  using drawertest::kSceneWidth;
  auto* bitmapForm = New<TSceneForm>(dk_Bitmap);
  auto* deviceForm = New<TSceneForm>(dk_Device3D);
  ASSERT_EQ(bitmapForm->GetDrawerKind(), dk_Bitmap);
  ASSERT_EQ(deviceForm->GetDrawerKind(), dk_Device3D);
  ASSERT_NE(DrawerOf(deviceForm), nullptr);
  bitmapForm->ShowAt(10, 10);
  deviceForm->ShowAt(300, 10);
  Pump();
  EXPECT_GT(deviceForm->paints, 0);
  std::vector<Rgb> bitmap = ReadForm(bitmapForm, kSceneWidth, kSceneHeight);
  std::vector<Rgb> device = ReadForm(deviceForm, kSceneWidth, kSceneHeight);
  int worst = 0, worstAt = 0;
  // Both vectors come from the same width and height, so one index serves both. The largest
  // difference in a single channel is kept with its index, from which the message recovers the
  // position: with a width of 100, index 203 would be (3, 2).
  for (size_t i = 0; i < bitmap.size(); ++i) {
    int d = std::max({std::abs(bitmap[i].r - device[i].r), std::abs(bitmap[i].g - device[i].g),
                      std::abs(bitmap[i].b - device[i].b)});
    if (d > worst) worst = d, worstAt = static_cast<int>(i);
  }
  EXPECT_LE(worst, 1) << "at (" << worstAt % kSceneWidth << ", " << worstAt / kSceneWidth << "): bitmap "
                      << int(bitmap[worstAt].r) << "," << int(bitmap[worstAt].g) << "," << int(bitmap[worstAt].b)
                      << " device " << int(device[worstAt].r) << "," << int(device[worstAt].g) << ","
                      << int(device[worstAt].b);
  deviceForm->Free();
  bitmapForm->Free();
}

bool NoHardware() { return false; }

TEST_F(Dev3DDrawerTest, WithoutHardwareAFormAskingForTheDeviceGetsTheBitmapDrawer) {
  THardwareProbe probe = HardwareProbe;
  // The replaced probe is in force just while the form is constructed. It is restored before the
  // expectations, so later tests are unaffected, and the result holds only if the drawer was
  // settled by then.
  HardwareProbe = &NoHardware;
  auto* form = New<TSceneForm>(dk_Device3D);
  HardwareProbe = probe;
  EXPECT_EQ(form->GetDrawerKind(), dk_Bitmap);
  EXPECT_NE(dynamic_cast<TWinDrawSurface*>(form->Surface()), nullptr);
  form->Free();
}

// A controller without a window, which the bitmap drawer does not serve.
class TBareController : public TFormController {
 public:
  using TFormController::TFormController;
  TRect GetDefaultBounds() override { return {0, 0, 10, 10}; }
  bool HasCapture() override { return false; }
  bool SetBounds(const TRect&) override { return false; }
  bool SetCaption(const std::u16string&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetStayOnTop(bool) override { return false; }
  bool SetWindowState(int32_t) override { return false; }
  bool SetBorderStyle(int32_t) override { return false; }
  bool SetBorderIcons(int32_t) override { return false; }
  HWND GetHandle() override { return nullptr; }
};
TFormController* MakeBare(TCvForm* form) { return New<TBareController>(form); }

TEST_F(Dev3DDrawerTest, ABitmapRequestThatTheBitmapDrawerDeclinesGetsTheDevice) {
  // The factories are global. The bare one must be the sole candidate while the form is built, and
  // the window factory is registered again at the end because the other tests need real handles.
  ResetFormControllerFactory();
  RegisterFormControllerFactory(&MakeBare);
  auto* form = New<TSceneForm>(dk_Bitmap);
  EXPECT_EQ(form->GetDrawerKind(), dk_Device3D);
  form->Free();
  ResetFormControllerFactory();
  RegisterFormControllerFactory(&WinFormControllerFactory);
}

// A 3D form of 40 x 20 whose paints the test makes itself.
class TBlankForm : public TDrawForm {
 public:
  TBlankForm() : TDrawForm(dk_Device3D) {
    SetBorderStyle(0);
    SetBounds({0, 0, 40, 20});
  }
  // Draws nothing and just counts, so a paint coming from the form itself adds no pixels to those
  // a test has drawn.
  void PaintSurface(TDevDrawSurface*) override { ++paints; }
  int paints = 0;
};

TEST_F(Dev3DDrawerTest, FillsClearQuadsOrNothingByAlphaAndCoverage) {
  auto* form = New<TBlankForm>();
  form->SetVisible(true);
  TDev3DDrawer* drawer = DrawerOf(form);
  ASSERT_NE(drawer, nullptr);
  // Colors carry alpha in the top byte. Alpha 0 leaves the red ground alone, the oversized opaque
  // blue covers everything, and black at alpha 0x80 leaves 255 * (255 - 128) / 255 = 127 of the
  // red. The last rectangle covers the first sample point but not the second.
  struct Case {
    uint32_t color;
    TRect rect;
    Rgb at;
    Rgb outside;
  } cases[] = {
      {0x00FFFFFFu, {0, 0, 40, 20}, {255, 0, 0}, {255, 0, 0}},
      {0xFF0000FFu, {-5, -5, 50, 50}, {0, 0, 255}, {0, 0, 255}},
      {0x80000000u, {0, 0, 40, 20}, {127, 0, 0}, {127, 0, 0}},
      {0xFF00FF00u, {10, 5, 20, 10}, {0, 255, 0}, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    drawer->BeginPaint();
    // A full red fill starts each round, so no case depends on what the one before it left.
    drawer->FillRect({0, 0, 40, 20}, 0xFFFF0000u);
    drawer->FillRect(c.rect, c.color);
    drawer->InvalidateRect({0, 0, 40, 20});
    // The surface is refreshed with the result of EndPaint before the read, since ReadForm looks
    // at the window and not at the drawer's own target.
    form->Surface()->Refresh(drawer->EndPaint());
    std::vector<Rgb> shown = ReadForm(form, 40, 20);
    // The samples are (15, 7) and (30, 15). The first may be off by one in total for blend
    // rounding, while the second must match exactly.
    Rgb at = shown[7 * 40 + 15], outside = shown[15 * 40 + 30];
    EXPECT_LE(std::abs(at.r - c.at.r) + std::abs(at.g - c.at.g) + std::abs(at.b - c.at.b), 1) << std::hex << c.color;
    EXPECT_EQ(outside, c.outside) << std::hex << c.color;
  }
  form->Free();
}

TEST_F(Dev3DDrawerTest, AClipWhollyOutsideTheDrawerLeavesTheClipEmptyAndTheView) {
  auto* form = New<TBlankForm>();
  form->SetVisible(true);
  TDev3DDrawer* drawer = DrawerOf(form);
  ASSERT_NE(drawer, nullptr);
  drawer->BeginPaint();
  drawer->SetClip({5, 5, 15, 15});
  RECT before = drawer->Screen->view.viewport;
  EXPECT_EQ(before.left, 5);
  // This clip misses the 40 by 20 form entirely. Clip becomes the empty marker, but the viewport
  // keeps the left and right of the previous clip.
  drawer->SetClip({100, 100, 110, 110});
  EXPECT_EQ(drawer->Clip.Left, TDev3DDrawer::EmptyClip().Left);
  EXPECT_EQ(drawer->Clip.Right, TDev3DDrawer::EmptyClip().Right);
  RECT after = drawer->Screen->view.viewport;
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
  drawer->EndPaint();
  form->Free();
}

TEST_F(Dev3DDrawerTest, SwitchingAVisibleFormToTheDeviceRepaintsItOnce) {
  auto* form = New<TSceneForm>(dk_Bitmap);
  form->ShowAt(0, 0);
  Pump();
  int paints = form->paints;
  TDevDrawSurface* old = form->Surface();
  // No messages are pumped after this call, so the extra paint counted below has to happen inside
  // it. The old surface pointer is compared by address and not followed.
  form->SetDrawerKind(dk_Device3D);
  EXPECT_NE(form->Surface(), old);
  EXPECT_EQ(form->GetDrawerKind(), dk_Device3D);
  EXPECT_EQ(form->paints, paints + 1);
  form->SetDrawerKind(dk_Device3D);
  EXPECT_EQ(form->paints, paints + 1) << "the same kind changes nothing";
  form->Free();
}

}  // namespace
}  // namespace cv

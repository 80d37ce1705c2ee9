/*
 * Checks how a drawn form and its Windows surface answer paint requests, using windows whose
 * pixels and update rectangles are read back. The scene form counts its paints, so a test can tell
 * a copy of the back buffer from a new drawing. A recording window shows which area a refresh asks
 * for. Small subclasses supply a back buffer that cannot be presented and a controller that has no
 * window.
 */
#include "ui/toolkit/winDevDrawer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/toolkit/DrawerTestUtils.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"

namespace cv {
namespace {

using drawertest::Rgb;

// Empties the thread's queue without waiting; messages that the handlers post on the way are
// handled too.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Reads row by row from the top, so pixel (x, y) ends up at index y * w + x, the order in which it
// is compared with the golden picture.
std::vector<Rgb> ReadWindow(HWND window, int32_t w, int32_t h) {
  std::vector<Rgb> pixels;
  HDC dc = GetDC(window);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      pixels.push_back({GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  ReleaseDC(window, dc);
  return pixels;
}

TEST(WinDrawForm, TheBitmapFormAfterItsPaintEqualsTheGoldenPicture) {
  int32_t w = 0, h = 0;
  std::vector<Rgb> golden = drawertest::LoadGolden(drawertest::GoldenPath(), w, h);
  ASSERT_EQ(w, drawertest::kSceneWidth);
  ASSERT_EQ(h, drawertest::kSceneHeight);
  auto* form = New<drawertest::TSceneForm>(dk_Bitmap);
  ASSERT_NE(dynamic_cast<TWinDrawSurface*>(form->Surface()), nullptr);
  EXPECT_NE(dynamic_cast<TWinDevDrawer*>(form->Surface()->Drawer), nullptr);
  form->ShowAt(40, 30);
  Pump();
  HWND window = form->Controller()->GetHandle();
  // A paint request with nothing new to draw only copies the back buffer.
  int paints = form->paints;
  // UpdateWindow sends WM_PAINT straight to the window procedure, so no Pump is needed before the
  // count is compared.
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  EXPECT_EQ(form->paints, paints);
  std::vector<Rgb> shown = ReadWindow(window, w, h);
  int differing = 0;
  for (size_t i = 0; i < golden.size(); ++i)
    if (!(shown[i] == golden[i])) ++differing;
  // Index 35 * 200 + 85 = 7085 is column 85 of row 35 in rows of 200 pixels.
  EXPECT_EQ(differing, 0) << "pixel (85, 35) " << int(shown[35 * 200 + 85].r) << ","
                          << int(shown[35 * 200 + 85].g) << "," << int(shown[35 * 200 + 85].b);
  form->Free();
}

// A window that records the rectangles it is asked to paint.
std::vector<RECT> paintedRects;
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  // BeginPaint validates the update region; without it WM_PAINT would come again and again.
  BeginPaint(window, &paint);
  paintedRects.push_back(paint.rcPaint);
  EndPaint(window, &paint);
  return 0;
}

TEST(WinDrawSurface, ARefreshInvalidatesWithTheMarginAtTheDrawersOrigin) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = u"RefreshRecorder";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"RefreshRecorder", u"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                                nullptr);
  ShowWindow(window, SW_SHOW);
  Pump();
  paintedRects.clear();
  auto* drawer = New<TWinDevDrawer>();
  auto* surface = New<TWinDrawSurface>(drawer, nullptr);
  surface->SetBounds(window, {5, 5, 105, 105});
  // The request moves by the surface's origin to 5..15, and the expected right and bottom edges
  // lie 32 further: 5 + 10 + 32 = 47. Left and top stay at 5, so the margin does not reach outside
  // the surface's bounds.
  surface->Refresh({0, 0, 10, 10});
  ASSERT_EQ(paintedRects.size(), 1u) << "painted at once";
  EXPECT_EQ(paintedRects[0].left, 5);
  EXPECT_EQ(paintedRects[0].top, 5);
  EXPECT_EQ(paintedRects[0].right, 47);
  EXPECT_EQ(paintedRects[0].bottom, 47);
  surface->Refresh({0, 0, 0, 0});
  EXPECT_EQ(paintedRects.size(), 1u) << "an empty refresh asks nothing";
  surface->Free();
  DestroyWindow(window);
  UnregisterClassW(u"RefreshRecorder", nullptr);
}

// Back buffers of plain memory, which cannot be copied to a window.
class TMemoryDrawer : public TSysDevDrawer {
 public:
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override {
    return CreateSysBitmap(width, height, R8G8B8);
  }
};

TEST(WinDrawSurface, ADrawerThatCannotPresentPaintsOnceAPaintAndNeverRecurses) {
  auto* form = New<drawertest::TSceneForm>(dk_Bitmap);
  auto* controller = static_cast<TWinFormController*>(form->Controller());
  auto* surface = New<TWinDrawSurface>(New<TMemoryDrawer>(), controller);
  // The form's surface and the controller's paint handler are two separate links, so both are set
  // to the new surface before the form is shown.
  form->SetSurface(surface);
  controller->SetPaintHandler(TFormPaintHandler::Of<&TWinDrawSurface::HandlePaint>(surface));
  form->ShowAt(0, 0);
  Pump();
  HWND window = form->Controller()->GetHandle();
  int paints = form->paints;
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  // One request draws the form once, where the bitmap form above draws nothing; a paint that set
  // off another would raise the count further.
  EXPECT_EQ(form->paints, paints + 1);
  form->Free();
}

// A controller without a window.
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

TEST(WinFormDrawerHook, AFormWithoutAWindowsControllerKeepsWhatItHas) {
  // The factory has to be in place before the form is made, so that the form gets the bare
  // controller.
  ResetFormControllerFactory();
  RegisterFormControllerFactory(&MakeBare);
  auto* form = New<drawertest::TSceneForm>(dk_Bitmap);
  auto* own = New<TDevDrawSurface>(New<TMemoryDrawer>());
  form->SetSurface(own);
  EXPECT_FALSE(WinFormDrawerHook(form, dk_Bitmap));
  EXPECT_EQ(form->Surface(), own);
  form->Free();
  // The factory is shared by the tests of this process, so the Windows one is put back. The checks
  // above are EXPECTs, which do not leave the test early, so this is reached even when they fail.
  ResetFormControllerFactory();
  RegisterFormControllerFactory(&WinFormControllerFactory);
}

}  // namespace
}  // namespace cv

// Painting through the headless window model: update regions, WM_PAINT
// made only when the queue holds nothing else, SetWindowPos and its
// messages, and window DCs over the top-level window's pixel buffer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "user32_support.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"

namespace {

// Returns as soon as PeekMessageW finds nothing, so unlike a GetMessageW loop it does not block.
// WM_PAINT comes out of the same loop while a window has an update region, so a procedure that did
// not validate would keep it turning for ever.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);

// The child paints itself red with a green pair of pixels copied from a
// memory DC; the corner window paints itself yellow.
LRESULT PaintProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // DefWindowProcW keeps the rest, including the erasing that fills the parent with its class
  // brush.
  if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  // BeginPaint also validates the update region; without it WM_PAINT would come again after this
  // one.
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  // For a child window the menu argument of CreateWindowExW is its ID, so 1 and 2 tell the two
  // windows of this class apart.
  bool corner = GetWindowLongPtrW(window, GWLP_ID) == 2;
  HBRUSH brush = CreateSolidBrush(corner ? kYellow : kRed);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  if (!corner) {
    HDC memory = CreateCompatibleDC(dc);
    // Made from the window's DC because a new memory DC holds a monochrome bitmap, and one
    // compatible with that could not keep the green.
    HBITMAP pair = CreateCompatibleBitmap(dc, 2, 1);
    SelectObject(memory, pair);
    SetPixel(memory, 0, 0, kGreen);
    SetPixel(memory, 1, 0, kGreen);
    // The pair lands on client pixels (1,1) and (2,1). With the child at (2,1) in its parent,
    // these are (3,2) and (4,2) of the picture.
    BitBlt(dc, 1, 1, 2, 1, memory, 0, 0, SRCCOPY);
    // The DC goes first: a bitmap still selected into a DC cannot be deleted.
    DeleteDC(memory);
    DeleteObject(pair);
  }
  EndPaint(window, &paint);
  return 0;
}

// Builds a blue parent with two children, paints them through the message loop and reads the
// parent's DC back pixel by pixel as rows of letters.
TEST(PaintTest, AWindowDcReadBackAfterPaintingMatchesTheGoldenPicture) {
  // The class refers to this brush as its background, so it has to live as long as the parent may
  // still be erased.
  HBRUSH blue = CreateSolidBrush(kBlue);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hbrBackground = blue;
  wc.lpszClassName = u"GoldenTop";
  ASSERT_NE(RegisterClassW(&wc), 0);
  wc.lpfnWndProc = PaintProc;
  // Without a background brush, the children's pixels come from PaintProc alone.
  wc.hbrBackground = nullptr;
  wc.lpszClassName = u"GoldenChild";
  ASSERT_NE(RegisterClassW(&wc), 0);
  // A plain popup has no border, so its client area is the full 8 by 6. Its screen position
  // (30,40) must not show up in the client coordinates read below.
  HWND top = CreateWindowExW(0, u"GoldenTop", nullptr, WS_POPUP, 30, 40, 8, 6, nullptr, nullptr, nullptr, nullptr);
  CreateWindowExW(0, u"GoldenChild", nullptr, WS_CHILD | WS_VISIBLE, 2, 1, 4, 3, top, reinterpret_cast<HMENU>(1),
                  nullptr, nullptr);
  // Partly outside its parent: clipped to the parent's client area.
  CreateWindowExW(0, u"GoldenChild", nullptr, WS_CHILD | WS_VISIBLE, 6, 4, 4, 4, top, reinterpret_cast<HMENU>(2),
                  nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  Pump();
  const std::map<COLORREF, char> letters = {{kRed, 'R'}, {kGreen, 'G'}, {kBlue, 'B'}, {kYellow, 'Y'}};
  std::vector<std::string> picture;
  HDC dc = GetDC(top);
  for (int y = 0; y < 6; ++y) {
    std::string row;
    for (int x = 0; x < 8; ++x) {
      auto it = letters.find(GetPixel(dc, x, y));
      // A colour outside the map becomes '?', so a wrong pixel shows in the failure text at its
      // place.
      row += it == letters.end() ? '?' : it->second;
    }
    picture.push_back(row);
  }
  // Valid columns are 0 to 7, so 8 is the first one outside.
  EXPECT_EQ(GetPixel(dc, 8, 0), CLR_INVALID) << "outside the client area";
  ReleaseDC(top, dc);
  // The first child covers columns 2 to 5 of rows 1 to 3, with the green pair in the middle row.
  // The second asks for columns 6 to 9 and rows 4 to 7, of which the parent leaves columns 6 and 7
  // of rows 4 and 5.
  const std::vector<std::string> golden = {
      "BBBBBBBB", "BBRRRRBB", "BBRGGRBB", "BBRRRRBB", "BBBBBBYY", "BBBBBBYY",
  };
  EXPECT_EQ(picture, golden);
  // The children go with their parent, so neither class has a window left when it is unregistered.
  DestroyWindow(top);
  UnregisterClassW(u"GoldenChild", nullptr);
  UnregisterClassW(u"GoldenTop", nullptr);
  DeleteObject(blue);
}

// Invalidates first and posts afterwards, then checks that the posted messages still overtake
// WM_PAINT.
TEST(PaintTest, PaintComesOnlyOnceTheQueueIsEmptyAndOnlyUntilValidated) {
  user32test::ScopedClass windowClass(u"PaintLast");
  user32test::Journal journal;
  HWND window = windowClass.Create(&journal, nullptr, WS_POPUP | WS_VISIBLE);
  Pump();
  // Create makes a window of size zero, which has no client area to invalidate; this gives it 20
  // by 20. The Pump that follows clears what the resize caused.
  SetWindowPos(window, nullptr, 0, 0, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  InvalidateRect(window, nullptr, FALSE);
  for (UINT m = 1; m <= 3; ++m) PostMessageW(window, WM_USER + m, 0, 0);
  std::vector<UINT> order;
  MSG msg;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    order.push_back(msg.message);
    // WM_PAINT is kept back undispatched, so the region is still invalid when the next peek looks
    // for it.
    if (msg.message != WM_PAINT) DispatchMessageW(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_PAINT}));
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "WM_PAINT stays until the region is validated";
  DispatchMessageW(&msg);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "DefWindowProcW validated it";
  RECT update;
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  DestroyWindow(window);
}

// Follows one update region through growing, validation and an immediate repaint.
TEST(PaintTest, UpdateRegionsGrowAndAreValidatedWhole) {
  user32test::ScopedClass windowClass(u"UpdateRegion");
  HWND window = CreateWindowExW(0, windowClass.Name(), nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  // Drops what creating a visible window may have invalidated, so the union below starts from
  // nothing.
  ValidateRect(window, nullptr);
  RECT a{10, 10, 20, 20}, b{50, 60, 200, 70}, r;
  InvalidateRect(window, &a, FALSE);
  InvalidateRect(window, &b, FALSE);
  ASSERT_TRUE(GetUpdateRect(window, &r, FALSE));
  // GetUpdateRect gives the bounding box: left and top are the smaller values 10 and 10, bottom is
  // 70, and the right edge 200 is cut to the client width of 100.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{10, 10, 100, 70}))
      << "the union, clipped to the client area";
  RedrawWindow(window, nullptr, nullptr, RDW_VALIDATE);
  EXPECT_FALSE(GetUpdateRect(window, &r, FALSE));
  user32test::Journal journal;
  // JournalProc looks the journal up on each message, so attaching it now records from here on and
  // leaves out creation.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&journal));
  RedrawWindow(window, &a, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // No message loop runs in between, so a WM_PAINT found here was sent by RedrawWindow itself.
  auto messages = journal.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), WM_PAINT), 1) << "painted at once";
  EXPECT_FALSE(GetUpdateRect(window, &r, FALSE));
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

// The procedure widens every move to at least 50 pixels, as a form's
// bounds adjustment does.
LRESULT WideningProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WINDOWPOSCHANGING) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    // Changing the record in place changes the move about to be made. With SWP_NOSIZE the width
    // has no meaning and is left alone.
    if (!(pos->flags & SWP_NOSIZE) && pos->cx < 50) pos->cx = 50;
  }
  return user32test::JournalProc(window, message, wParam, lParam);
}

// Moves a child once and checks the order of messages, the adjusted size, and the coordinates and
// hit tests that follow from it.
TEST(PaintTest, SetWindowPosSendsItsMessagesAndTakesTheChangedRecord) {
  user32test::ScopedClass windowClass(u"WindowPos", WideningProc);
  user32test::Journal journal;
  HWND parent = CreateWindowExW(0, windowClass.Name(), nullptr, WS_POPUP | WS_VISIBLE, 100, 200, 300, 300, nullptr,
                                nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, windowClass.Name(), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr,
                               nullptr, &journal);
  // Throws away the creation messages.
  journal.Take();
  ASSERT_TRUE(SetWindowPos(child, nullptr, 5, 6, 20, 30, SWP_NOZORDER));
  // The two WINDOWPOS messages carry a pointer in lParam, so it is recorded as 0 to be comparable;
  // WM_MOVE and WM_SIZE keep their packed values.
  std::vector<std::pair<UINT, LPARAM>> got;
  for (const auto& e : journal.Take())
    if (e.message == WM_MOVE || e.message == WM_SIZE) got.push_back({e.message, e.lParam});
    else if (e.message == WM_WINDOWPOSCHANGING || e.message == WM_WINDOWPOSCHANGED) got.push_back({e.message, 0});
  // The low word holds x or width, the high word y or height: position (5,6), then 50 by 30,
  // because WideningProc raised the requested 20. DefWindowProcW makes the last two messages out
  // of WM_WINDOWPOSCHANGED, hence their place after it.
  EXPECT_EQ(got, (std::vector<std::pair<UINT, LPARAM>>{
                     {WM_WINDOWPOSCHANGING, 0}, {WM_WINDOWPOSCHANGED, 0}, {WM_MOVE, (6 << 16) | 5},
                     {WM_SIZE, (30 << 16) | 50}}));
  RECT r;
  GetWindowRect(child, &r);
  // Parent origin (100,200) plus (5,6) gives (105,206); adding 50 and 30 gives (155,236).
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{105, 206, 155, 236}));
  POINT p{1, 2};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 106);
  EXPECT_EQ(p.y, 208);
  EXPECT_EQ(WindowFromPoint({110, 210}), child);
  // This point is inside the parent, which spans 100 to 400 and 200 to 500, but outside the child.
  EXPECT_EQ(WindowFromPoint({300, 300}), parent);
  ShowWindow(child, SW_HIDE);
  EXPECT_EQ(WindowFromPoint({110, 210}), parent) << "hidden windows are not found";
  SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The journal was last emptied before ShowWindow, so hiding the child is covered by this check
  // too.
  for (const auto& e : journal.Take())
    EXPECT_TRUE(e.message != WM_MOVE && e.message != WM_SIZE) << "nothing moved, nothing sized";
  DestroyWindow(parent);
}

// Puts two windows on the same rectangle, so WindowFromPoint tells which one is on top.
TEST(PaintTest, TopmostWindowsStayAboveTheOthers) {
  user32test::ScopedClass windowClass(u"ZOrder");
  auto make = [&](DWORD exStyle) {
    return CreateWindowExW(exStyle, windowClass.Name(), nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                           nullptr, nullptr, nullptr);
  };
  HWND topmost = make(WS_EX_TOPMOST);
  HWND plain = make(0);
  EXPECT_EQ(WindowFromPoint({1, 1}), topmost) << "a newer plain window stays below a topmost one";
  SetWindowPos(topmost, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // A window that leaves the topmost group lands above the ordinary ones, so the plain window has
  // to be raised explicitly.
  SetWindowPos(plain, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint({1, 1}), plain);
  SetWindowPos(topmost, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint({1, 1}), topmost);
  // The extended style follows the z-order change, though no call here sets it directly.
  EXPECT_NE(GetWindowLongPtrW(topmost, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  DestroyWindow(plain);
  DestroyWindow(topmost);
}

}  // namespace

// The hidden device window, native child controls and the session manager.
#include "platform/win/winDumbWindow.h"

#include <gtest/gtest.h>

#include "platform/win/winSessionManager.h"
#include "platform/win/winWinControl.h"
#include "winport/user32/user32_placement.h"

namespace cv {
namespace {

// Each object subclasses its own window, so freeing one must not disturb the other.
TEST(DumbWindow, TwoHiddenWindowsEachWithItsOwnSubclass) {
  TDumbWindow* first = New<TDumbWindow>();
  TDumbWindow* second = New<TDumbWindow>();
  first->CreateHandle();
  // CreateHandle is not called for the second object: setting its bounds is enough to create the
  // window.
  second->SetBoundsHidden({10, 20, 110, 220});
  HWND a = first->Handle(), b = second->Handle();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  RECT r;
  GetWindowRect(b, &r);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{10, 20, 110, 220}));
  EXPECT_FALSE(IsWindowVisible(b)) << "placed, never shown";
  EXPECT_EQ(GetWindowLongPtrW(a, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
  EXPECT_EQ(SendMessageW(a, WM_GETTEXTLENGTH, 0, 0), 0) << "messages reach the default procedure";
  first->Free();
  EXPECT_FALSE(IsWindow(a));
  EXPECT_TRUE(IsWindow(b)) << "the other window keeps its own subclass";
  // The window is destroyed behind the object's back. The object must notice, or its later Free
  // would work on a dead handle.
  DestroyWindow(b);
  EXPECT_EQ(second->Handle(), nullptr) << "WM_DESTROY makes it forget the window";
  second->Free();
}

// A minimal control that supplies only the default procedure. Its window class is registered under
// the C++ class name, TTestPanel, which the test below uses to look it up.
class TTestPanel : public TWinControl {
 public:
  explicit TTestPanel(HWND parent) : TWinControl(parent) {}
  void FillWindowClass(WNDCLASSW& windowClass) override { windowClass.lpfnWndProc = DefWindowProcW; }
};

// Not a real font handle. It is only passed along and compared, never drawn with.
constexpr LRESULT kParentFont = 0x4321;

// Answers WM_GETFONT with the marker value, so that the test can tell whether the child asked its
// parent.
LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETFONT) return kParentFont;
  return DefWindowProcW(window, message, wParam, lParam);
}

// A procedure with an address of its own, which lets the test see whether the class registered
// first was replaced.
LRESULT OtherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WinControl, ChildWindowsTakeTheParentsFontAndTheSharedProcedure) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = u"PanelParent";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND parent = CreateWindowExW(0, u"PanelParent", nullptr, WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                                nullptr);
  // A class of the control's name registered earlier with another procedure.
  wc.lpfnWndProc = OtherProc;
  wc.lpszClassName = u"TTestPanel";
  ASSERT_NE(RegisterClassW(&wc), 0);
  // Creating the panel meets a class name already taken by OtherProc, and must not settle for that
  // class.
  TTestPanel* panel = New<TTestPanel>(parent);
  ASSERT_NE(panel->Handle(), nullptr);
  WNDCLASSW info{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"TTestPanel", &info));
  EXPECT_NE(info.lpfnWndProc, &OtherProc) << "registered again with the shared procedure";
  EXPECT_EQ(GetParent(panel->Handle()), parent);
  EXPECT_EQ(reinterpret_cast<LRESULT>(panel->Font()), kParentFont);
  EXPECT_EQ(SendMessageW(panel->Handle(), WM_GETFONT, 0, 0), kParentFont);
  panel->SetBounds({5, 6, 55, 46});
  RECT r = panel->GetBoundsRect();
  // The bounds are in the parent's coordinates and come back unchanged, as left, top, right and
  // bottom.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 6, 55, 46}));
  panel->SetText(u"label");
  WCHAR text[16];
  GetWindowTextW(panel->Handle(), text, 16);
  EXPECT_EQ(std::u16string(text), u"label");
  panel->SetVisible(true);
  EXPECT_NE(GetWindowLongPtrW(panel->Handle(), GWL_STYLE) & WS_VISIBLE, 0);
  // The handle is copied because the panel can't be asked for it once it is freed.
  HWND child = panel->Handle();
  panel->Free();
  EXPECT_FALSE(IsWindow(child));
  DestroyWindow(parent);
  // This also removes the class the control registered. Windows go first, since a class still in
  // use can't be unregistered.
  UnregisterClassW(u"TTestPanel", nullptr);
  UnregisterClassW(u"PanelParent", nullptr);
}

TEST(SessionManager, WithoutTheSessionServiceTheSessionIsNeverLocked) {
  EXPECT_FALSE(IsSessionLocked());
  // Starting the manager must not change the answer when there is no service to report a lock.
  StartSessionManager();
  EXPECT_FALSE(IsSessionLocked());
}

}  // namespace
}  // namespace cv

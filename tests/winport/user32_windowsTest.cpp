/*
 * Checks the life of windows on one thread: class registration, creation, the values stored with a
 * window, subclassing, text and destruction. Most tests register a class through ScopedClass,
 * whose usual procedure writes messages to a Journal passed at creation, and compare the recorded
 * order with a fixed list. Creation messages are taken out of a journal before the part under
 * test. Expected failures are checked by return value and, in most places, by last error, which is
 * cleared first where an older code could hide a fault.
 */
#include "winport/user32/user32_windows.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/winport/user32_support.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"

namespace {

using user32test::Journal;
using user32test::JournalProc;
using user32test::ScopedClass;

// Walks one class through its rules: names ignore case, a class is found by name or atom, and it
// cannot be removed while it has a window.
TEST(User32Classes, RegistrationRules) {
  ScopedClass cls(u"TestClassRules");
  // String atoms begin at 0xC000; lower values are integer atoms.
  EXPECT_GE(cls.Atom(), 0xC000);

  WNDCLASSW again{};
  again.lpfnWndProc = JournalProc;
  // Differs from the registered name only in case, which still counts as the same class.
  again.lpszClassName = u"testclassRULES";
  EXPECT_EQ(RegisterClassW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // Class names and registered messages share one atom table.
  EXPECT_EQ(RegisterWindowMessageW(u"TESTCLASSRULES"), cls.Atom());

  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(cls.Atom()), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  EXPECT_FALSE(UnregisterClassW(cls.Name(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(byAtom));
  // With its last window gone the class can be removed. A second removal fails, and so does
  // creating a window from it.
  EXPECT_TRUE(UnregisterClassW(cls.Name(), nullptr));
  EXPECT_FALSE(UnregisterClassW(cls.Name(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(cls.Create(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// Each record has one bad field, and registration must refuse it before a class exists.
TEST(User32Classes, InvalidRecordsAreRefused) {
  struct Case {
    const char* what;
    WNDPROC proc;
    LPCWSTR name;
    int windowExtra;
  };
  const Case cases[] = {
      {"no procedure", nullptr, u"TestClassNoProc", 0},
      {"no name", JournalProc, nullptr, 0},
      {"name as atom", JournalProc, MAKEINTATOM(0xC001), 0},
      {"negative extra bytes", JournalProc, u"TestClassNegative", -8},
  };
  for (const auto& c : cases) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = c.proc;
    wc.lpszClassName = c.name;
    wc.cbWndExtra = c.windowExtra;
    // Clears the code left by the previous case, which is the same one expected here.
    SetLastError(0);
    EXPECT_EQ(RegisterClassW(&wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(RegisterClassW(nullptr), 0);
}

TEST(User32Create, SendsNcCreateThenCreateWithTheParameters) {
  // The procedure must be a plain function pointer, so its lambda cannot capture and records into
  // statics instead.
  static std::vector<UINT> seen;
  static CREATESTRUCTW created;
  auto proc = +[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    seen.push_back(message);
    // The record is valid only while the message is handled, so it is copied; its pointers are
    // copied as they are.
    if (message == WM_CREATE) created = *reinterpret_cast<CREATESTRUCTW*>(lParam);
    return DefWindowProcW(window, message, wParam, lParam);
  };
  seen.clear();
  ScopedClass cls(u"TestCreate", proc);
  int param = 0;
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, cls.Name(), u"Caption", WS_POPUP, 1, 2, 3, 4, nullptr, nullptr,
                                nullptr, &param);
  ASSERT_NE(window, nullptr);
  // The window is not visible, so no showing or activation messages mix in.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(created.lpCreateParams, &param);
  EXPECT_EQ(created.style, static_cast<LONG>(WS_POPUP));
  EXPECT_EQ(created.dwExStyle, WS_EX_TOOLWINDOW);
  EXPECT_EQ((std::vector<int>{created.x, created.y, created.cx, created.cy}), (std::vector<int>{1, 2, 3, 4}));
  // Compares pointers: the procedure sees the very class name pointer given to CreateWindowExW.
  EXPECT_EQ(created.lpszClass, cls.Name());
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE), static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(proc));
  // DefWindowProcW took the text from WM_NCCREATE.
  EXPECT_EQ(GetWindowTextLengthW(window), 7);
  EXPECT_TRUE(DestroyWindow(window));
}

// Refuses creation at either message and checks how much is undone. A window refused at
// WM_NCCREATE gets no WM_DESTROY, since WM_CREATE never reached it.
TEST(User32Create, RefusedCreationTearsTheWindowDown) {
  struct Case {
    UINT refuseAt;
    std::vector<UINT> expected;
  };
  const Case cases[] = {
      {WM_NCCREATE, {WM_NCCREATE, WM_NCDESTROY}},
      {WM_CREATE, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const auto& c : cases) {
    static Journal journal;
    static UINT refuseAt;
    // A static is initialized once, so the value has to be assigned in each round.
    refuseAt = c.refuseAt;
    auto proc = +[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      journal.Add({window, message, wParam, lParam, 0});
      // The two messages refuse differently: WM_NCCREATE with FALSE, WM_CREATE with -1.
      if (message == refuseAt) return message == WM_CREATE ? -1 : FALSE;
      return DefWindowProcW(window, message, wParam, lParam);
    };
    ScopedClass cls(u"TestRefused", proc);
    EXPECT_EQ(cls.Create(), nullptr);
    auto entries = journal.Take();
    std::vector<UINT> seen;
    for (const auto& e : entries) seen.push_back(e.message);
    EXPECT_EQ(seen, c.expected);
    ASSERT_FALSE(entries.empty());
    // CreateWindowExW returned null, so the handle is taken from the first recorded message.
    EXPECT_FALSE(IsWindow(entries[0].window));
    // No window of the class is left behind.
    EXPECT_TRUE(UnregisterClassW(cls.Name(), nullptr));
  }
}

// The same parent argument makes a child, an owned window or a message-only window, depending on
// the style and the value.
TEST(User32Create, ParentsOwnersAndMessageOnlyWindows) {
  ScopedClass cls(u"TestParents");
  HWND top = cls.Create();
  ASSERT_NE(top, nullptr);

  // With WS_CHILD the menu argument is stored as the window's ID.
  HWND child = cls.Create(nullptr, top, WS_CHILD, nullptr, reinterpret_cast<HMENU>(42));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(top));
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 42);

  // Without WS_CHILD, top becomes the owner instead of the parent, yet GWLP_HWNDPARENT reports it
  // the same way.
  HWND owned = cls.Create(nullptr, top);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(top));
  EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_ID), 0);

  HWND messageOnly = cls.Create(nullptr, HWND_MESSAGE);
  ASSERT_NE(messageOnly, nullptr);
  // HWND_MESSAGE is a marker and is not reported as a parent.
  EXPECT_EQ(GetWindowLongPtrW(messageOnly, GWLP_HWNDPARENT), 0);
  EXPECT_TRUE(PostMessageW(messageOnly, WM_USER, 5, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, messageOnly, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);

  // A child needs a parent; the next case names a handle that no window has.
  EXPECT_EQ(cls.Create(nullptr, nullptr, WS_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
  EXPECT_EQ(cls.Create(nullptr, reinterpret_cast<HWND>(0x1234)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  EXPECT_TRUE(DestroyWindow(messageOnly));
  // Destroying top takes both its child and the window it owns.
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(owned));
}

// Builds a small tree with one owned window and compares the complete record of its destruction.
TEST(User32Destroy, OwnedFirstThenDestroyDownAndNcDestroyUp) {
  ScopedClass cls(u"TestDestroyOrder");
  Journal journal;
  HWND top = cls.Create(&journal);
  HWND owned = cls.Create(&journal, top);
  HWND child = cls.Create(&journal, top, WS_CHILD);
  HWND grandchild = cls.Create(&journal, child, WS_CHILD);
  journal.Take();

  EXPECT_TRUE(DestroyWindow(top));
  struct Step {
    HWND window;
    UINT message;
  };
  // The owned window is finished first, with both messages. Then WM_DESTROY runs from top to
  // grandchild, while children still exist, and WM_NCDESTROY runs back from grandchild to top.
  const Step expected[] = {
      {owned, WM_DESTROY},      {owned, WM_NCDESTROY},      {top, WM_DESTROY},     {child, WM_DESTROY},
      {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY},
  };
  auto entries = journal.Take();
  // Must stop the test on a mismatch, because the loop indexes both lists by the same counter.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].window, expected[i].window) << i;
    EXPECT_EQ(entries[i].message, expected[i].message) << i;
  }
  for (HWND w : {top, owned, child, grandchild}) EXPECT_FALSE(IsWindow(w));
}

// Checks what a destroyed window leaves behind: its posted messages are dropped, and calls with
// its handle fail.
TEST(User32Destroy, DestroyedHandlesFailEverywhere) {
  ScopedClass cls(u"TestDestroyed");
  HWND window = cls.Create();
  ASSERT_TRUE(PostMessageW(window, WM_USER, 1, 0));
  // A null window makes this a thread message, which does not depend on the window.
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 2, 0));
  ASSERT_TRUE(DestroyWindow(window));

  // The message posted to the window went with it; the thread message stays.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  struct Case {
    const char* call;
    std::function<LONG_PTR()> run;
    // Cases without a third value expect this error. IsWindow names ERROR_SUCCESS, because for it
    // a dead handle is an ordinary answer.
    DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  };
  const Case cases[] = {
      {"IsWindow", [&] { return LONG_PTR(IsWindow(window)); }, ERROR_SUCCESS},
      {"DestroyWindow", [&] { return LONG_PTR(DestroyWindow(window)); }},
      {"PostMessageW", [&] { return LONG_PTR(PostMessageW(window, WM_USER, 0, 0)); }},
      {"SendMessageW", [&] { return LONG_PTR(SendMessageW(window, WM_USER, 0, 0)); }},
      {"SendNotifyMessageW", [&] { return LONG_PTR(SendNotifyMessageW(window, WM_USER, 0, 0)); }},
      {"GetWindowLongPtrW", [&] { return GetWindowLongPtrW(window, GWLP_USERDATA); }},
      {"SetWindowLongPtrW", [&] { return SetWindowLongPtrW(window, GWLP_USERDATA, 1); }},
      {"GetWindowThreadProcessId", [&] { return LONG_PTR(GetWindowThreadProcessId(window, nullptr)); }},
      {"SetWindowTextW", [&] { return LONG_PTR(SetWindowTextW(window, u"x")); }},
      {"GetWindowTextLengthW", [&] { return LONG_PTR(GetWindowTextLengthW(window)); }},
  };
  for (const auto& c : cases) {
    // Nearly all cases expect the same code, so an old one would hide a call that forgot to set
    // it.
    SetLastError(0);
    EXPECT_EQ(c.run(), 0) << c.call;
    EXPECT_EQ(GetLastError(), c.error) << c.call;
  }
}

// The class asks for 16 extra bytes, which hold two 8-byte values at offsets 0 and 8, next to the
// named negative indexes.
TEST(User32Longs, ValuesAndExtraBytes) {
  ScopedClass cls(u"TestLongs", DefWindowProcW, 16);
  HWND window = cls.Create();
  ASSERT_NE(window, nullptr);
  struct Case {
    int index;
    LONG_PTR value;
  };
  const Case cases[] = {
      {GWLP_USERDATA, 0x1122334455667788},
      {GWLP_ID, 7},
      {GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_CAPTION)},
      {GWL_EXSTYLE, static_cast<LONG_PTR>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST)},
      {GWLP_HINSTANCE, 0x4000},
      {0, -5},
      {8, 0x7FFFFFFFFFFFFFFF},
  };
  for (const auto& c : cases) {
    // Setting returns the old value: 0 on the first call, because the window was made with nothing
    // set, and the value itself on the second.
    EXPECT_EQ(SetWindowLongPtrW(window, c.index, c.value), 0) << c.index;
    EXPECT_EQ(SetWindowLongPtrW(window, c.index, c.value), c.value) << c.index;
    EXPECT_EQ(GetWindowLongPtrW(window, c.index), c.value) << c.index;
  }
  // A value at offset 9 would end at byte 17, past the 16 available; 16 starts at the end, and
  // -100 is no known index.
  for (int bad : {1 + 8, 16, -100}) {
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(window, bad), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtrW(window, bad, 1), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
  }
  EXPECT_TRUE(DestroyWindow(window));
}

// Two subclass procedures stacked on the class procedure; each answers its
// own message and passes the rest down.
WNDPROC belowOuter = nullptr;
WNDPROC belowInner = nullptr;

// Adds 10 to the lower answer for WM_USER + 2, which shows that the result passes back up through
// it.
LRESULT InnerSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) return 100;
  return CallWindowProcW(belowInner, window, message, wParam, lParam) + (message == WM_USER + 2 ? 10 : 0);
}

LRESULT OuterSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 3) return 300;
  return CallWindowProcW(belowOuter, window, message, wParam, lParam);
}

// The class procedure at the bottom of the chain.
LRESULT AnsweringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 2) return 2;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Each SetWindowLongPtrW returns the procedure it replaced, and the subclass must call that one to
// keep the chain whole.
TEST(User32Subclass, ChainsThroughCallWindowProc) {
  ScopedClass cls(u"TestSubclass", AnsweringProc);
  HWND window = cls.Create();
  belowInner =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(InnerSubclass)));
  EXPECT_EQ(belowInner, AnsweringProc);
  belowOuter =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OuterSubclass)));
  EXPECT_EQ(belowOuter, InnerSubclass);

  struct Case {
    UINT message;
    LRESULT result;
  };
  // WM_USER + 1 passes the outer procedure and stops at the inner with 100. WM_USER + 2 goes to
  // the bottom, 2 + 10 = 12. The outer answers WM_USER + 3 itself, and WM_USER + 4 falls through
  // to the default 0.
  const Case stacked[] = {{WM_USER + 1, 100}, {WM_USER + 2, 12}, {WM_USER + 3, 300}, {WM_USER + 4, 0}};
  for (const auto& c : stacked) EXPECT_EQ(SendMessageW(window, c.message, 0, 0), c.result) << c.message;
  // Posted messages reach the same chain through DispatchMessageW.
  ASSERT_TRUE(PostMessageW(window, WM_USER + 2, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessageW(&msg), 12);

  // Unwound in reverse order, outer first, so the window never points at a procedure whose lower
  // one has been taken out.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(belowOuter));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(belowInner));
  EXPECT_EQ(SendMessageW(window, WM_USER + 2, 0, 0), 2);
  EXPECT_EQ(SendMessageW(window, WM_USER + 3, 0, 0), 0);
  // A null procedure is answered with 0 and not called.
  EXPECT_EQ(CallWindowProcW(nullptr, window, WM_USER + 2, 0, 0), 0);
  EXPECT_TRUE(DestroyWindow(window));
}

LRESULT OwnTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  static const char16_t kOwn[] = u"Own";
  if (message == WM_GETTEXTLENGTH) return 3;
  // Needs room for three letters and the terminator; a smaller buffer is left to DefWindowProcW.
  if (message == WM_GETTEXT && wParam >= 4) {
    std::copy(kOwn, kOwn + 4, reinterpret_cast<LPWSTR>(lParam));
    return 3;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Reads and writes window text with several buffer sizes, then swaps the procedure to show that
// the calls use its answers and not the stored text.
TEST(User32Text, GoesThroughTheTextMessages) {
  ScopedClass cls(u"TestText");
  HWND window = cls.Create(nullptr, nullptr, 0, u"Start");
  char16_t buffer[16];
  EXPECT_EQ(GetWindowTextW(window, buffer, 16), 5);
  EXPECT_EQ(std::u16string(buffer), u"Start");

  EXPECT_TRUE(SetWindowTextW(window, u"Hello"));
  struct Case {
    int size;
    int copied;
    std::u16string text;
  };
  // The size includes the terminator but the result does not: size 4 copies "Hel" and returns 3,
  // size 1 leaves room for the terminator alone.
  const Case cases[] = {{16, 5, u"Hello"}, {6, 5, u"Hello"}, {4, 3, u"Hel"}, {1, 0, u""}};
  for (const auto& c : cases) {
    // The filler would show up in the string if the call left the terminator out.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(GetWindowTextW(window, buffer, c.size), c.copied) << c.size;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.size;
  }
  EXPECT_EQ(GetWindowTextW(window, buffer, 0), 0);
  EXPECT_EQ(GetWindowTextLengthW(window), 5);
  // Null text empties the caption and still succeeds.
  EXPECT_TRUE(SetWindowTextW(window, nullptr));
  EXPECT_EQ(GetWindowTextLengthW(window), 0);

  // A procedure that answers the text messages itself is what the calls see.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OwnTextProc));
  // The stored text is empty by now, so 3 can come only from OwnTextProc.
  EXPECT_EQ(GetWindowTextLengthW(window), 3);
  EXPECT_EQ(GetWindowTextW(window, buffer, 16), 3);
  EXPECT_EQ(std::u16string(buffer), u"Own");
  EXPECT_TRUE(DestroyWindow(window));
}

// DefWindowProcW turns WM_CLOSE into DestroyWindow, so the destroy messages arrive inside the one
// SendMessageW call.
TEST(User32DefWindowProc, CloseDestroysTheWindow) {
  ScopedClass cls(u"TestClose");
  Journal journal;
  HWND window = cls.Create(&journal);
  journal.Take();
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(journal.Messages(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  // Called with the handle of the destroyed window, it must still return 0.
  EXPECT_EQ(DefWindowProcW(window, WM_USER, 0, 0), 0);
}

}  // namespace

// Input through the headless window model: a scene of a top-level window
// and a child, driven by injected mouse, wheel and key input, gives a
// stored trace of the messages the windows see.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "user32_support.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_testing.h"

namespace {

// Doubles as the filter of the trace: a message that is not listed here is dropped, so painting or
// sizing does not disturb the expected lines. A new entry also changes what the stored trace must
// hold.
const std::map<UINT, const char*> kNames = {
    {WM_NCHITTEST, "NCHITTEST"},     {WM_SETCURSOR, "SETCURSOR"},     {WM_MOUSEACTIVATE, "MOUSEACTIVATE"},
    {WM_ACTIVATE, "ACTIVATE"},       {WM_SETFOCUS, "SETFOCUS"},       {WM_KILLFOCUS, "KILLFOCUS"},
    {WM_MOUSEMOVE, "MOUSEMOVE"},     {WM_LBUTTONDOWN, "LBUTTONDOWN"}, {WM_LBUTTONUP, "LBUTTONUP"},
    {WM_LBUTTONDBLCLK, "LBUTTONDBLCLK"}, {WM_RBUTTONDOWN, "RBUTTONDOWN"}, {WM_RBUTTONUP, "RBUTTONUP"},
    {WM_MOUSEWHEEL, "MOUSEWHEEL"},   {WM_KEYDOWN, "KEYDOWN"},         {WM_KEYUP, "KEYUP"},
    {WM_CHAR, "CHAR"},               {WM_SYSKEYDOWN, "SYSKEYDOWN"},   {WM_SYSKEYUP, "SYSKEYUP"},
    {WM_SYSCHAR, "SYSCHAR"},         {WM_CAPTURECHANGED, "CAPTURECHANGED"},
};

// The windows write to the journal through the pointer given at their creation, so the scene must
// outlive them. The names have to be filled in before a trace is checked, since an unknown window
// gets an empty name.
struct Scene {
  user32test::Journal journal;
  HWND top = nullptr;
  HWND child = nullptr;
  std::map<HWND, std::string> names;

  // One line per input message: window, message, and what it carries.
  std::vector<std::string> Trace() {
    std::vector<std::string> lines;
    // Taking the entries also empties the journal, so each trace starts where the last one ended.
    for (const auto& e : journal.Take()) {
      auto name = kNames.find(e.message);
      if (name == kNames.end()) continue;
      std::string line = names[e.window] + " " + name->second;
      // Coordinates are signed 16-bit halves of lParam. The casts keep a point left of or above
      // the origin negative instead of turning -1 into 65535.
      auto lo = static_cast<int16_t>(e.lParam & 0xFFFF), hi = static_cast<int16_t>((e.lParam >> 16) & 0xFFFF);
      switch (e.message) {
        case WM_NCHITTEST:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
          line += " " + std::to_string(e.wParam) + " " + std::to_string(lo) + "," + std::to_string(hi);
          break;
        case WM_MOUSEWHEEL:
          // The wheel distance is the signed high half of wParam, so one notch towards the user
          // reads -120 and not 65416.
          line += " " + std::to_string(static_cast<int16_t>(e.wParam >> 16)) + " " + std::to_string(lo) + "," +
                  std::to_string(hi);
          break;
        case WM_SETCURSOR:
        case WM_MOUSEACTIVATE:
          // The low half is the hit-test code and the high half the mouse message that caused this
          // one: "1 512" is the client area and WM_MOUSEMOVE.
          line += " " + std::to_string(lo) + " " + std::to_string(static_cast<uint16_t>(hi));
          break;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
          line += " " + std::to_string(e.wParam);
          break;
        case WM_ACTIVATE:
          // Only the low half tells how the window was activated or deactivated; the high half is
          // the minimized state.
          line += " " + std::to_string(e.wParam & 0xFFFF);
          break;
        default:
          break;
      }
      lines.push_back(line);
    }
    return lines;
  }
};

// Runs until the queue is empty. A WM_CHAR that TranslateMessage posts is therefore taken by the
// same loop, after the key message it came from.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The child takes the capture on a button down and lets it go on the up,
// as a drag does.
LRESULT DragProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The message is journalled before the capture changes, which puts LBUTTONUP ahead of the
  // CAPTURECHANGED that ReleaseCapture causes.
  LRESULT result = user32test::JournalProc(window, message, wParam, lParam);
  if (message == WM_LBUTTONDOWN) SetCapture(window);
  if (message == WM_LBUTTONUP) ReleaseCapture();
  return result;
}

void ReleaseAllKeys() {
  BYTE keys[256] = {};
  SetKeyboardState(keys);
}

// Key state and capture belong to the thread and not to a window, so they would carry over into
// the next test. Keys are cleared on both sides in case an earlier test outside this fixture left
// one down.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseAllKeys(); }
  void TearDown() override {
    ReleaseAllKeys();
    ReleaseCapture();
  }
};

TEST_F(InputTest, ScriptedSceneGivesTheStoredTrace) {
  WNDCLASSW wc{};
  // Without this style a window gets a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = user32test::JournalProc;
  wc.lpszClassName = u"SceneTop";
  ASSERT_NE(RegisterClassW(&wc), 0);
  wc.lpfnWndProc = DragProc;
  wc.lpszClassName = u"SceneChild";
  ASSERT_NE(RegisterClassW(&wc), 0);
  Scene scene;
  scene.top = CreateWindowExW(0, u"SceneTop", u"top", WS_POPUP, 100, 100, 400, 300, nullptr, nullptr, nullptr,
                              &scene.journal);
  // The child sits at 50,50 in a frameless window at 100,100, so its screen origin is 150,150 and
  // it reaches up to 250,230. Screen point 160,160 is thus 10,10 in the child.
  scene.child = CreateWindowExW(0, u"SceneChild", u"child", WS_CHILD | WS_VISIBLE, 50, 50, 100, 80, scene.top,
                                nullptr, nullptr, &scene.journal);
  scene.names = {{scene.top, "top"}, {scene.child, "child"}};
  ShowWindow(scene.top, SW_SHOW);
  Pump();
  EXPECT_EQ(GetActiveWindow(), scene.top);
  EXPECT_EQ(GetFocus(), scene.top);
  // Throws away what creation, showing and activation produced, so the stored trace begins with
  // the first injected move.
  scene.Trace();

  // Pumping after each action keeps the steps apart: the messages of one are handled before the
  // next is injected, and capture or focus changes made by a handler are in force by then.
  auto step = [&](auto action) {
    action();
    Pump();
  };
  step([] { winport::InjectMouseMove({160, 160}); });
  step([] { winport::InjectMouseButton(VK_LBUTTON, true, {160, 160}); });
  // This point is outside both windows, yet the capture sends it to the child as 700-150, 650-150,
  // or 550,500. No hit test or cursor message goes with it.
  step([] { winport::InjectMouseMove({700, 650}); });
  step([] { winport::InjectMouseButton(VK_LBUTTON, false, {700, 650}); });
  // The last argument marks a double click. The point is in the top window but not in the child,
  // and 120,130 on screen becomes 20,30 in the client area.
  step([] { winport::InjectMouseButton(VK_LBUTTON, true, {120, 130}, true); });
  step([] { winport::InjectMouseButton(VK_LBUTTON, false, {120, 130}); });
  step([] { winport::InjectMouseButton(VK_RBUTTON, true, {900, 900}); });
  // The wheel message keeps screen coordinates, so the trace shows 120,130 where the button
  // messages for the same point show 20,30.
  step([] { winport::InjectWheel(-120, {120, 130}); });
  step([] { winport::InjectKey(VK_TAB, true); });
  step([] { winport::InjectKey(VK_TAB, false); });
  step([] { winport::InjectKey(VK_RETURN, true); });
  // The third argument marks an auto-repeat: it gives another KEYDOWN and CHAR with no KEYUP
  // between.
  step([] { winport::InjectKey(VK_RETURN, true, true); });
  step([] { winport::InjectKey(VK_CONTROL, true); });
  // Control is still down from the step before, so the key gives the control character 1 and not a
  // letter.
  step([] { winport::InjectKey('A', true); });
  step([] { winport::InjectKey('A', false); });
  step([] { winport::InjectKey(VK_CONTROL, false); });
  // With Alt held, both Alt and X go down as system keys. Alt let go after X comes as a plain
  // KEYUP, not as SYSKEYUP.
  step([] { winport::InjectKey(VK_MENU, true); });
  step([] { winport::InjectKey('X', true); });
  step([] { winport::InjectKey('X', false); });
  step([] { winport::InjectKey(VK_MENU, false); });
  // Injected text arrives as a character alone, without key messages around it; U+00E9 is 233.
  step([] { winport::InjectText(u"\u00e9"); });

  const std::vector<std::string> expected = {
      "child NCHITTEST 0 160,160",
      "child SETCURSOR 1 512",
      "top SETCURSOR 1 512",
      "child MOUSEMOVE 0 10,10",
      "child NCHITTEST 0 160,160",
      "child SETCURSOR 1 513",
      "top SETCURSOR 1 513",
      "child LBUTTONDOWN 1 10,10",
      // Captured: the child gets the move and the up wherever the pointer is.
      "child MOUSEMOVE 1 550,500",
      "child LBUTTONUP 0 550,500",
      "child CAPTURECHANGED",
      "top NCHITTEST 0 120,130",
      "top SETCURSOR 1 515",
      "top LBUTTONDBLCLK 1 20,30",
      "top NCHITTEST 0 120,130",
      "top SETCURSOR 1 514",
      "top LBUTTONUP 0 20,30",
      // Outside every window the click goes nowhere.
      "top MOUSEWHEEL -120 120,130",
      "top KEYDOWN 9",
      "top CHAR 9",
      "top KEYUP 9",
      "top KEYDOWN 13",
      "top CHAR 13",
      "top KEYDOWN 13",
      "top CHAR 13",
      "top KEYDOWN 17",
      "top KEYDOWN 65",
      "top CHAR 1",
      "top KEYUP 65",
      "top KEYUP 17",
      "top SYSKEYDOWN 18",
      "top SYSKEYDOWN 88",
      "top SYSKEYUP 88",
      "top KEYUP 18",
      "top CHAR 233",
  };
  EXPECT_EQ(scene.Trace(), expected);
  // The child goes with its parent. Both windows must be gone before their classes can be
  // unregistered.
  DestroyWindow(scene.top);
  UnregisterClassW(u"SceneChild", nullptr);
  UnregisterClassW(u"SceneTop", nullptr);
}

TEST_F(InputTest, KeyMessagesCarryTheRepeatAndTransitionBits) {
  user32test::ScopedClass windowClass(u"KeyBits");
  user32test::Journal journal;
  HWND window = windowClass.Create(&journal, nullptr, WS_POPUP | WS_VISIBLE);
  SetFocus(window);
  Pump();
  journal.Take();
  winport::InjectKey(VK_ESCAPE, true);
  winport::InjectKey(VK_ESCAPE, true, true);
  winport::InjectKey(VK_ESCAPE, false);
  Pump();
  std::vector<LPARAM> bits;
  for (const auto& e : journal.Take())
    if (e.message == WM_KEYDOWN || e.message == WM_KEYUP) bits.push_back(e.lParam);
  // Bits 16 to 23 hold the scan code, which is 1 for Escape, and the low half a repeat count of 1.
  // Bit 30 says the key was already down and bit 31 that it is going up. The three values are
  // 0x00010001, 0x40010001 and 0xC0010001.
  const LPARAM scan = LPARAM(0x01) << 16;
  EXPECT_EQ(bits, (std::vector<LPARAM>{1 | scan, 1 | scan | (LPARAM(1) << 30),
                                       1 | scan | (LPARAM(1) << 30) | (LPARAM(1) << 31)}));
  DestroyWindow(window);
}

// What the key handler reads of the modifiers: the state at its own event.
std::vector<std::string> gKeyDownModifiers;

// Records one line for each key press: the key code, "sys" for a system key, and the modifiers
// that read as down at that moment. GetKeyState is negative while a key is down, and bit 29 of
// lParam is the context bit set with Alt.
LRESULT ModifierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    std::string held;
    if (GetKeyState(VK_SHIFT) < 0) held += "shift ";
    if (GetKeyState(VK_CONTROL) < 0) held += "ctrl ";
    if (GetKeyState(VK_MENU) < 0) held += "alt ";
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) held += "win ";
    if (lParam & (LPARAM(1) << 29)) held += "context ";
    gKeyDownModifiers.push_back(std::to_string(wParam) + (message == WM_SYSKEYDOWN ? " sys: " : ": ") + held);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A quick chord reaches the queue whole before its first message is read:
// each key message still carries the modifiers held at its own event, and
// the key state follows them as the messages are taken.
TEST_F(InputTest, AKeyMessageCarriesTheModifiersOfItsOwnEvent) {
  user32test::ScopedClass windowClass(u"HeldModifiers", ModifierProc);
  HWND window = windowClass.Create(nullptr, nullptr, WS_POPUP | WS_VISIBLE);
  SetFocus(window);
  Pump();
  gKeyDownModifiers.clear();
  using winport::kHeldAlt, winport::kHeldControl, winport::kHeldLeftWin, winport::kHeldShift;
  winport::InjectKey(VK_SHIFT, true, false, kHeldShift);
  winport::InjectKey(VK_RIGHT, true, false, kHeldShift);
  winport::InjectKey(VK_RIGHT, false, false, kHeldShift);
  // The last argument is the set of modifiers held after the event, so letting go of Shift already
  // passes none.
  winport::InjectKey(VK_SHIFT, false, false, 0);
  winport::InjectKey(VK_CONTROL, true, false, kHeldControl);
  winport::InjectKey('P', true, false, kHeldControl);
  winport::InjectKey('P', false, false, kHeldControl);
  winport::InjectKey(VK_CONTROL, false, false, 0);
  // No press of the Windows key itself is injected: the held set alone must make it read as down
  // for this message, and the release with 0 must clear it before X.
  winport::InjectKey(VK_RIGHT, true, false, kHeldLeftWin);
  winport::InjectKey(VK_RIGHT, false, false, 0);
  // Held Alt alone turns X into a system key with the context bit, giving "88 sys: alt context ".
  winport::InjectKey('X', true, false, kHeldAlt);
  winport::InjectKey('X', false, false, 0);
  // The modifiers from the key state when the device tells none.
  winport::InjectKey(VK_SHIFT, true);
  winport::InjectKey(VK_LEFT, true);
  winport::InjectKey(VK_LEFT, false);
  winport::InjectKey(VK_SHIFT, false);
  Pump();
  // Eight presses give eight lines; releases are not recorded.
  const std::vector<std::string> expected = {
      "16: shift ", "39: shift ", "17: ctrl ", "80: ctrl ", "39: win ", "88 sys: alt context ", "16: shift ", "37: shift ",
  };
  EXPECT_EQ(gKeyDownModifiers, expected);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0) << "all let go in the end";
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
  // A key message that a program posts carries no modifiers and leaves the key state alone.
  gKeyDownModifiers.clear();
  BYTE keys[256] = {};
  keys[VK_SHIFT] = 0x80;
  // Shift is set by hand so that a posted message which wrongly applied an empty set of modifiers
  // would show as "39: " without it.
  SetKeyboardState(keys);
  PostMessageW(window, WM_KEYDOWN, VK_RIGHT, 1);
  Pump();
  EXPECT_EQ(gKeyDownModifiers, std::vector<std::string>{"39: shift "});
  DestroyWindow(window);
}

TEST_F(InputTest, TranslateMessageGivesTheCharactersOfControlKeys) {
  struct Case {
    int key;
    bool ctrl;
    WPARAM character;  // 0: none
  };
  // Control with a letter gives its place in the alphabet: 'A' is 65-64, or 1, and 'Z' is 90-64,
  // or 26. Control also changes Backspace from 8 to 127 and Enter from 13 to 10. A plain 'A' posts
  // no character here; injected text brings those.
  const Case cases[] = {
      {VK_TAB, false, 9},   {VK_RETURN, false, 13}, {VK_ESCAPE, false, 27}, {VK_BACK, false, 8},
      {'A', true, 1},       {'Z', true, 26},        {VK_BACK, true, 127},   {VK_RETURN, true, 10},
      {'A', false, 0},      {VK_LEFT, false, 0},    {VK_TAB, true, 0},
  };
  user32test::ScopedClass windowClass(u"Translate");
  HWND window = windowClass.Create();
  for (const auto& c : cases) {
    BYTE keys[256] = {};
    if (c.ctrl) keys[VK_CONTROL] = 0x80;
    // The whole key state is written anew for each row, so Control from one row does not reach the
    // next.
    SetKeyboardState(keys);
    MSG key{window, WM_KEYDOWN, static_cast<WPARAM>(c.key), 1, 0, {}};
    // True means that this was a key message, not that a character was posted, so it holds for the
    // rows without one too.
    EXPECT_TRUE(TranslateMessage(&key));
    MSG msg;
    bool posted = PeekMessageW(&msg, window, WM_CHAR, WM_CHAR, PM_REMOVE);
    EXPECT_EQ(posted ? msg.wParam : 0, c.character) << "key " << c.key << " ctrl " << c.ctrl;
  }
  DestroyWindow(window);
}

TEST_F(InputTest, AltAndNumpadDigitsGiveOneCharacterWhenAltIsLetGo) {
  user32test::ScopedClass windowClass(u"AltCode");
  HWND window = windowClass.Create();
  BYTE keys[256] = {};
  keys[VK_MENU] = 0x80;
  SetKeyboardState(keys);
  MSG alt{window, WM_SYSKEYDOWN, static_cast<WPARAM>(VK_MENU), 1, 0, {}};
  TranslateMessage(&alt);
  // The decimal digits add up as 0, 2, 23, 233. The leading zero is what selects the Windows code
  // page on Windows, where 233 is the e with an acute accent.
  for (int digit : {0, 2, 3, 3}) {
    MSG key{window, WM_SYSKEYDOWN, static_cast<WPARAM>(VK_NUMPAD0 + digit), 1, 0, {}};
    TranslateMessage(&key);
  }
  MSG msg;
  // The range runs from WM_CHAR to WM_SYSCHAR, so a system character posted too early for one of
  // the digits would be caught as well.
  EXPECT_FALSE(PeekMessageW(&msg, window, WM_CHAR, WM_SYSCHAR, PM_NOREMOVE)) << "nothing before Alt is let go";
  keys[VK_MENU] = 0;
  SetKeyboardState(keys);
  MSG up{window, WM_KEYUP, static_cast<WPARAM>(VK_MENU), 1, 0, {}};
  TranslateMessage(&up);
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_CHAR, WM_CHAR, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 233u);
  // The character carries the scan code of Alt and the key-up bit. The message built above had
  // only 1 in lParam, so the translation must supply both.
  EXPECT_EQ((msg.lParam >> 16) & 0xFF, 0x38);
  EXPECT_NE(msg.lParam & (LPARAM(1) << 31), 0);
  DestroyWindow(window);
}

TEST_F(InputTest, CaptureEndsWhenItsWindowIsDestroyed) {
  user32test::ScopedClass windowClass(u"CaptureGone");
  user32test::Journal journal;
  HWND top = windowClass.Create(&journal, nullptr, WS_POPUP | WS_VISIBLE);
  HWND child = windowClass.Create(&journal, top, WS_CHILD | WS_VISIBLE);
  SetCapture(child);
  journal.Take();
  // Only the parent is destroyed by name; the child that holds the capture goes with it.
  DestroyWindow(top);
  EXPECT_EQ(GetCapture(), nullptr);
  auto messages = journal.Take();
  // Gives the index of the first such message, or -1 if there is none.
  auto at = [&](HWND w, UINT m) {
    for (size_t i = 0; i < messages.size(); ++i)
      if (messages[i].window == w && messages[i].message == m) return static_cast<int>(i);
    return -1;
  };
  // Must come before the comparison: a missing WM_CAPTURECHANGED gives -1, which would pass as
  // earlier than WM_DESTROY.
  ASSERT_GE(at(child, WM_CAPTURECHANGED), 0);
  EXPECT_LT(at(child, WM_CAPTURECHANGED), at(child, WM_DESTROY));
}

// The owner covers 0,0 to 300,300 and the modal window starts at 400,0, so each injected point
// falls in just one of them.
TEST_F(InputTest, ADisabledOwnerGetsNoInputWhileItsModalBoxDoes) {
  user32test::ScopedClass windowClass(u"ModalOwner");
  user32test::Journal journal;
  HWND owner = CreateWindowExW(0, windowClass.Name(), nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr,
                               nullptr, nullptr, &journal);
  HWND modal = CreateWindowExW(0, windowClass.Name(), nullptr, WS_POPUP | WS_VISIBLE, 400, 0, 100, 100, owner,
                               nullptr, nullptr, &journal);
  EnableWindow(owner, FALSE);
  EXPECT_EQ(GetActiveWindow(), modal);
  Pump();
  journal.Take();
  winport::InjectMouseMove({10, 10});
  winport::InjectMouseButton(VK_LBUTTON, true, {10, 10});
  winport::InjectMouseButton(VK_LBUTTON, false, {10, 10});
  EXPECT_EQ(SetFocus(owner), nullptr) << "a disabled window cannot take the focus";
  // The refused SetFocus leaves the focus where it was, so this key goes to the modal window.
  winport::InjectKey('K', true);
  winport::InjectMouseButton(VK_LBUTTON, true, {410, 10});
  Pump();
  std::vector<std::pair<HWND, UINT>> got;
  for (const auto& e : journal.Take())
    if (e.message == WM_LBUTTONDOWN || e.message == WM_LBUTTONUP || e.message == WM_KEYDOWN ||
        e.message == WM_MOUSEMOVE || e.message == WM_SETCURSOR)
      got.push_back({e.window, e.message});
  // WM_SETCURSOR is sent as the click happens; the key and the click wait in the queue.
  EXPECT_EQ(got, (std::vector<std::pair<HWND, UINT>>{{modal, WM_SETCURSOR}, {modal, WM_KEYDOWN},
                                                    {modal, WM_LBUTTONDOWN}}));
  // The modal window is owned by this one and is destroyed with it.
  DestroyWindow(owner);
}

TEST_F(InputTest, AClickActivatesAnInactiveWindowUnlessItRefuses) {
  struct Case {
    LRESULT answer;  // what the window answers to WM_MOUSEACTIVATE; 0 leaves it to DefWindowProc
    bool activated;
    bool clickArrives;
  };
  // Activation and delivery of the click are separate choices. The "eat" answers drop the click,
  // the "no activate" ones leave the other window active, and the four rows cover each pairing.
  const Case cases[] = {{0, true, true},
                        {MA_ACTIVATEANDEAT, true, false},
                        {MA_NOACTIVATE, false, true},
                        {MA_NOACTIVATEANDEAT, false, false}};
  // Static because the window procedure must be a lambda without captures to convert to a function
  // pointer.
  static LRESULT answer;
  auto proc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    LRESULT r = user32test::JournalProc(w, m, wp, lp);
    return m == WM_MOUSEACTIVATE && answer ? answer : r;
  };
  user32test::ScopedClass windowClass(u"MouseActivate", proc);
  for (const auto& c : cases) {
    answer = c.answer;
    user32test::Journal journal;
    HWND other = windowClass.Create(nullptr, nullptr, WS_POPUP | WS_VISIBLE);
    HWND window = CreateWindowExW(0, windowClass.Name(), nullptr, WS_POPUP, 1000, 0, 50, 50, nullptr, nullptr,
                                  nullptr, &journal);
    // Shown without being activated, so that only the click can make it the active window.
    ShowWindow(window, SW_SHOWNA);
    SetActiveWindow(other);
    winport::InjectMouseButton(VK_LBUTTON, true, {1010, 10});
    winport::InjectMouseButton(VK_LBUTTON, false, {1010, 10});
    Pump();
    bool down = false;
    // The click on the other window is not journalled, as that window was created without a
    // journal.
    for (const auto& e : journal.Take()) down |= e.message == WM_LBUTTONDOWN;
    EXPECT_EQ(GetActiveWindow() == window, c.activated) << c.answer;
    EXPECT_EQ(down, c.clickArrives) << c.answer;
    DestroyWindow(window);
    DestroyWindow(other);
  }
}

}  // namespace

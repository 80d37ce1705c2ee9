/*
 * Checks form windows at two levels. The style and progress functions are called on plain numbers
 * and compared with tables. The fixture tests then make a real form with a window controller, act
 * on its window with system calls or sent messages, and read the result back from the form, the
 * window or a recorder subscribed to the form's events. Sent messages take effect before the call
 * returns, while painting and the freeing of a closed form wait in the queue until Pump runs.
 */
#include "platform/win/winForms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/cvEvents.h"
#include "core/cxExceptions.h"
#include "platform/win/cxScreen.h"
#include "tests/platform/win/AppTestUtils.h"
#include "winport/imm32/imm32.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"

namespace cv {
namespace {

// Each row gives the exact bits, so a flag that is added or lost fails. Border 1 shown is
// 0x16CF0000, which is 0x06CF0000 plus WS_VISIBLE (0x10000000). Minimized adds 0x20000000,
// maximized adds 0x01000000 and topmost adds 8 to the extended style. The rows with icons 15 are
// the ones that carry WS_EX_CONTEXTHELP (0x400).
TEST(WinFormStyles, TheBorderStyleTableWithWhatTheFormAdds) {
  struct Case {
    int32_t border, icons, state;
    bool visible, topmost;
    DWORD style, exStyle;
  } cases[] = {
      {0, 7, 0, false, false, 0x80000000u, 0x10000u},
      {1, 7, 0, true, false, 0x16CF0000u, 0x10100u},
      {2, 15, 0, false, false, 0x06CF0000u, 0x10580u},
      {3, 1, ws_Minimized, false, true, 0x26CC0000u, 0x10188u},
      {4, 7, ws_Maximized, false, false, 0x81800000u, 0x10100u},
      {5, 7, 0, false, false, 0x00CA0000u, 0x10100u},
      {6, 15, 0, false, false, 0x00C80000u, 0x10500u},
  };
  for (const Case& c : cases) {
    DWORD style = 0, exStyle = 0;
    FormWindowStyles(c.border, c.icons, c.state, c.visible, c.topmost, style, exStyle);
    EXPECT_EQ(style, c.style) << "border style " << c.border;
    EXPECT_EQ(exStyle, c.exStyle) << "border style " << c.border;
  }
  DWORD style, exStyle;
  // Border styles run from 0 to 6, and the values just outside on both sides must be refused, not
  // mapped to some default.
  EXPECT_THROW(FormWindowStyles(7, 7, 0, false, false, style, exStyle), EAssertionFailed);
  EXPECT_THROW(FormWindowStyles(-1, 7, 0, false, false, style, exStyle), EAssertionFailed);
}

// The full range is 0x7FFFFFFF units. 0.5 gives 1073741823.5, which rounds up to 1073741824 where
// truncation would give one less. Values above 1 and infinity stop at the top; negative values and
// NaN give 0.
TEST(WinFormProgress, TheTaskbarValueIsRoundedAndKeptWithinItsRange) {
  struct Case {
    double value;
    uint64_t units;
  } cases[] = {
      {0.5, 1073741824u}, {1.0, 0x7FFFFFFFu}, {3.0, 0x7FFFFFFFu}, {0.0, 0}, {-1.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0x7FFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(TWinFormController::ProgressUnits(c.value), c.units) << c.value;
}

// Records the events and inputs a form reports.
class TRecorder : public TEventHandler {
 public:
  // The tag tells the events apart, so a test has to subscribe this object with the event id as
  // its tag as well.
  void HandleEvent(TRefObject*, int32_t tag, void* data) override {
    ids.push_back(tag);
    if (tag == fe_Key) {
      auto* key = static_cast<TKeybordData*>(data);
      // Key events of other kinds are counted in ids but leave chars alone, so chars holds only
      // finished characters.
      if (key->Kind == kk_Char) chars.push_back(key->Key);
    }
    if (tag == fe_Mouse) actions.push_back(static_cast<cvForms::TMouseData*>(data)->Action);
    if (tag == fe_Wheel) ++wheels;
    if (tag == fu_Visible + 1 && onVisible) onVisible();
  }
  std::vector<int32_t> ids;
  std::vector<uint16_t> chars;
  std::vector<int32_t> actions;
  int wheels = 0;
  // Runs inside the event, after its id was recorded. While it is unset, the event is only
  // recorded.
  std::function<void()> onVisible;
};

// Makes three things visible that a form otherwise keeps to itself: the rectangles it was asked to
// paint, the action it answers when closed, and the moment it is disposed.
class TPaintedForm : public TCvForm {
 public:
  using TCvForm::TCvForm;
  void Paint(const TRect& rect) override { painted.push_back(rect); }
  int32_t DoClose() override { return closeAction; }
  std::vector<TRect> painted;
  int32_t closeAction = ca_Hide;
  // Points to a flag outside the form, since the form's own members cannot be read once it is
  // gone. Null when a test does not ask.
  bool* disposed = nullptr;

 protected:
  void Dispose() override {
    if (disposed) *disposed = true;
    TCvForm::Dispose();
  }
};

class WinFormTest : public apptest::ApplicationTest {
 protected:
  void SetUp() override {
    // The screen object lives for the rest of the program once made.
    GetScreen();
    apptest::ApplicationTest::SetUp();
  }
  // The bounds are edges, not a size: 100 to 300 across and 100 to 200 down give a form of 200 by
  // 100. The caller frees the form.
  TPaintedForm* MakeForm() {
    auto* form = New<TPaintedForm>(&WinFormControllerFactory);
    form->SetBounds({100, 100, 300, 200});
    return form;
  }
  static void Pump() {
    MSG msg;
    // PeekMessageW does not wait, so the loop ends as soon as the queue is empty. The null window
    // takes the messages of every window of this thread.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The cast holds for forms from MakeForm, which hands them the matching controller factory.
  static TWinFormController* Controller(TCvForm* form) {
    return static_cast<TWinFormController*>(form->Controller());
  }
};

TEST_F(WinFormTest, ShowingMakesTheWindowAndItsMessagesUpdateTheForm) {
  TPaintedForm* form = MakeForm();
  EXPECT_FALSE(Controller(form)->HasWindow()) << "no window before it is needed";
  EXPECT_EQ(form->GetWidth(), 200);
  form->SetVisible(true);
  HWND window = form->Controller()->GetHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(form->Visible);
  EXPECT_TRUE(IsWindowVisible(window));
  // The size and position messages are sent during this call, so the form's bounds are already new
  // on the next line without a Pump.
  SetWindowPos(window, nullptr, 50, 60, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(form->Bounds.Left, 50);
  EXPECT_EQ(form->Bounds.Top, 60);
  EXPECT_EQ(form->GetWidth(), 320);
  EXPECT_EQ(form->GetHeight(), 240);
  form->SetCaption(u"Caption");
  EXPECT_EQ(form->Caption, u"Caption");
  // Someone else's style change keeps what the form owns.
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, static_cast<LONG_PTR>(WS_CAPTION));
  // The same bit does go when the form itself changes: border style 0 has no caption, as in the
  // first row of the style table.
  form->SetBorderStyle(0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);
  Pump();
  ASSERT_FALSE(form->painted.empty()) << "WM_PAINT reaches Paint";
  // Without a border the client area is as wide as the window, so the painted rectangle ends at
  // the 320 set above.
  EXPECT_EQ(form->painted.back().Right, 320);
  EXPECT_FALSE(Controller(form)->SetProgress(1, 0.5)) << "no taskbar button here";
  EXPECT_FALSE(Controller(form)->SetProgress(4, 0.5));
  form->Free();
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(WinFormTest, InputMessagesOfTheWindowReachTheForm) {
  TPaintedForm* form = MakeForm();
  auto* rec = New<TRecorder>();
  for (int32_t id : {fe_Key, fe_Mouse, fe_Wheel}) form->Events()->SubscribeTagged(id, id, rec);
  form->SetVisible(true);
  HWND window = form->Controller()->GetHandle();
  // One double-click message is reported as two actions, a press and then the double click, so the
  // single button-up makes the third entry.
  SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  SendMessageW(window, WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(rec->actions, (std::vector<int32_t>{ma_Down, ma_DoubleClick, ma_Up}));
  EXPECT_FALSE(form->HasMouseCapture()) << "the last button up lets the capture go";
  // The accumulator lives outside the form. It is cleared before, so that no earlier remainder
  // counts, and after, so that none is left for other tests.
  ResetWheelAccumulator();
  // The delta sits in the high word. One step is 120, so 40 and 80 report nothing and the third
  // message reaches it.
  for (int i = 0; i < 3; ++i) SendMessageW(window, WM_MOUSEWHEEL, static_cast<WPARAM>(40) << 16, 0);
  EXPECT_EQ(rec->wheels, 1) << "three deltas of 40 make one step";
  ResetWheelAccumulator();
  // Alt down, numpad 0 2 3 3, Alt released: the character 233.
  const LPARAM alt = static_cast<LPARAM>(1) << 29;
  SendMessageW(window, WM_SYSKEYDOWN, VK_MENU, alt);
  for (int digit : {0, 2, 3, 3}) SendMessageW(window, WM_SYSKEYDOWN, VK_NUMPAD0 + digit, alt);
  // The character message carries 0x38, the scan code of Alt, in bits 16 to 23 and the release in
  // bit 31. The digits themselves must not show up as characters, so 0xE9 is the only entry.
  SendMessageW(window, WM_CHAR, 233, static_cast<LPARAM>((0x38u << 16) | 0x80000000u));
  EXPECT_EQ(rec->chars, (std::vector<uint16_t>{0xE9}));
  rec->Free();
  form->Free();
}

TEST_F(WinFormTest, TheInputMethodComposesWhereTheFormSaysOrOutOfSight) {
  TPaintedForm* form = MakeForm();
  // Asking for the handle makes the window, though the form is never shown here.
  HWND window = form->Controller()->GetHandle();
  TImeInfo info{};
  info.Valid = true;
  info.Position = {12, 34};
  info.Font = {u"Arial", 12, 1, {}, {}, true};
  form->Controller()->SetImeInfo(info);
  HIMC context = ImmGetContext(window);
  COMPOSITIONFORM composition{};
  ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
  EXPECT_EQ(composition.dwStyle, CFS_POINT);
  EXPECT_EQ(composition.ptCurrentPos.x, 12);
  EXPECT_EQ(composition.ptCurrentPos.y, 34);
  LOGFONTW font{};
  ASSERT_TRUE(ImmGetCompositionFontW(context, &font));
  // A negative height means character height without leading: 12 * 96 / 72 = 16.
  EXPECT_EQ(font.lfHeight, -16) << "12 points at 96 pixels per inch";
  EXPECT_EQ(font.lfWeight, 700);
  EXPECT_EQ(std::u16string(font.lfFaceName), u"Arial");
  info.Valid = false;
  form->Controller()->SetImeInfo(info);
  ImmGetCompositionWindow(context, &composition);
  // With invalid info the composition window goes far to the left of any screen, so nothing shows
  // at the old place.
  EXPECT_EQ(composition.ptCurrentPos.x, -2147483647);
  ImmReleaseContext(window, context);
  form->Free();
}

TEST_F(WinFormTest, AModalRunDisablesItsOwnerAndEnablesItAgain) {
  TPaintedForm* owner = MakeForm();
  owner->SetVisible(true);
  HWND ownerWindow = owner->Controller()->GetHandle();
  TPaintedForm* dialog = MakeForm();
  auto* rec = New<TRecorder>();
  dialog->Events()->SubscribeTagged(fu_Visible + 1, fu_Visible + 1, rec);
  bool ownerDisabledWhileShown = false;
  HWND ownerOfDialog = nullptr;
  // ShowModal does not return until the dialog is closed, so the state during the run has to be
  // sampled from inside it. The lambda writes to locals of this test by reference.
  rec->onVisible = [&] {
    // Leaves the samples alone when the event comes while the dialog is not visible.
    if (!dialog->Visible) return;
    HWND window = dialog->Controller()->GetHandle();
    ownerDisabledWhileShown = !IsWindowEnabled(ownerWindow);
    ownerOfDialog = GetParent(window);
    // Posted, not sent, so that the close is handled by the modal loop after this event has
    // returned. Without it ShowModal would not end.
    PostMessageW(window, WM_CLOSE, 0, 0);
  };
  dialog->ShowModal(owner);
  EXPECT_TRUE(ownerDisabledWhileShown);
  EXPECT_EQ(ownerOfDialog, ownerWindow) << "the dialog's window is owned by the owner's";
  EXPECT_FALSE(dialog->Visible);
  EXPECT_TRUE(IsWindowEnabled(ownerWindow));
  EXPECT_EQ(owner->Controller()->ModalChild(), nullptr);
  rec->Free();
  dialog->Free();
  owner->Free();
}

TEST_F(WinFormTest, CloseActionTwoFreesTheFormOnlyThroughThePostedMessage) {
  TPaintedForm* form = MakeForm();
  bool disposed = false;
  form->disposed = &disposed;
  form->closeAction = ca_Free;
  form->SetVisible(true);
  HWND window = form->Controller()->GetHandle();
  // Taken while the form is alive, so the later checks show that hiding keeps it in the count and
  // freeing takes out exactly one.
  int32_t count = GetFormCount();
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(disposed) << "closing only hides";
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetFormCount(), count);
  // The form, its controller, window and bound procedure go from inside the
  // window's own procedure.
  Pump();
  // From here on the form pointer is dangling; only the local flag, the window handle and the
  // count may be used.
  EXPECT_TRUE(disposed);
  EXPECT_EQ(GetFormCount(), count - 1);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace cv

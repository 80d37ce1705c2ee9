/*
 * Checks the text edit: typing, selection, word steps, clipboard, undo, scrolling and the context
 * menu. Many tests drive it as a user would, with Run turning a short script into key and mouse
 * events that pass through the control tree to the edit, after which text, Caret and Anchor are
 * compared. Caret is the moving end of the selection and Anchor the fixed one; equal values mean
 * no selection. Context menus are answered by a recorder that notes the items and may click one,
 * or by the platform's own menu with posted keys.
 */
#include "ui/controls/cvStdFrameEdit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "platform/win/winApplication.h"
#include "platform/win/winClipbrd.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "platform/win/winMenu2.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvFormServices.h"
#include "ui/toolkit/cvMenuServices.h"
#include "ui/toolkit/winMenuServices.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace cv {
namespace {

using controltest::ControlTree;
using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;

constexpr int32_t kChar = TFixedFontUtils::kCharWidth;

// Shows each popup by writing down its items ('+' enabled, '-' disabled)
// and then clicks the chosen one.
class TRecordingMenus : public TMenuServices {
 public:
  TMainMenuItem* CreateMainMenuItem(const std::u16string&, TRefObject*) override { return nullptr; }
  // The click is made inside Popup, before it returns. Dividers add no sign to Shown, yet they
  // count in Click: of nine entries seven leave a sign, and 4 is Copy.
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) override {
    Shown.clear();
    for (const TMenuItemDesc& item : menu->Items)
      if (item.Caption != u"-") Shown += item.Disabled ? '-' : '+';
    At = {x, y};
    if (Click >= 0) menu->ItemClicked(Click);
  }
  std::string Shown;
  TPoint At{};
  int32_t Click = -1;
};

// The services of a window that only pops menus up.
class TMenuOnlyServices : public TFormServices {
 public:
  TMenuOnlyServices() : TFormServices(0) { Menus = New<TRecordingMenus>(); }
  std::u16string GetCaption() override { return u""; }
  void SetCaption(const std::u16string&) override {}
  bool GetFormOption(int32_t) override { return false; }
  void SetFormOption(int32_t, bool) override {}
  void GetFormBounds(TRect& rect) override { rect = {0, 0, 200, 40}; }
  void SetFormBounds(const TRect&) override {}
  bool IsForeground() override { return true; }
  TMenuServices* GetMenuServices() override { return Menus; }
  uint8_t ShowModal(TFormServices*) override { return 0; }
  void Update() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void EndModal(uint8_t) override {}
  void GetRestoredBounds(TRect& rect) override { rect = {0, 0, 200, 40}; }
  bool IsKeyDown(int32_t) override { return false; }
  TRecordingMenus* Menus;

 protected:
  // The root control belongs to the test's tree, so it is detached before the base class disposes.
  // Menus is owned here; the exchange empties the pointer before the object is freed.
  void Dispose() override {
    SetRootControl(nullptr);
    cv::Free(std::exchange(Menus, nullptr));
    TFormServices::Dispose();
  }
};

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// One edit on a tree of its own, with the clipboard of the platform.
class EditTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    if (!GetClipboard()) InstallClipboard();
    edit = NewFrameEditText(tree.NewFrame(), u"");
    edit->SetSize(150, 15);
    // The edit needs the focus, since Key hands its events to the root, which passes them on to
    // the focused control.
    edit->SetFocus();
  }
  void TearDown() override {
    if (app && !app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    if (app) app->Free();
  }
  std::string Clipboard() {
    std::u16string text;
    GetClipbrd()->GetText(text);
    return Narrow(text);
  }
  void Key(int32_t kind, uint16_t code, uint32_t shift) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kind;
    key->Code = code;
    key->Shift = shift;
    tree.root->DispatchKey(key.Get());
  }
  void Mouse(int32_t kind, int32_t x, uint32_t shift = 0) {
    const uint32_t held = kind == kMouseDown || kind == kMouseDoubleClick ? kShiftLeftButton : 0;
    tree.device->RouteMouse(tree.rootFrame.Get(), {x, 5}, {x, 5}, shift | held, kind,
                            kind == kMouseMove ? 0 : kButtonLeft, true);
  }
  // Runs a script of blank-separated steps: t:abc types, k:NAME presses a
  // key with optional C+ (Ctrl), S+ (Shift) or A+ (Alt) in front, a:c
  // types a character with only Alt, c:N clicks at character N and d:N
  // double-clicks there.
  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string step;
    while (in >> step) {
      const std::string what = step.substr(0, 2), rest = step.substr(2);
      if (what == "t:") {
        // A blank would end the step, so the script writes it as an underscore.
        for (char16_t c : Utf8ToUtf16(rest)) Key(kKeyChar, c == u'_' ? u' ' : c, 0);
      } else if (what == "k:") {
        uint32_t shift = 0;
        std::string name = rest;
        // Takes one modifier off per round: C+S+Right gives Ctrl, then Shift, and stops at Right,
        // whose second character is no plus. A letter other than C or S counts as Alt.
        while (name.size() > 2 && name[1] == '+') {
          shift |= name[0] == 'C' ? kShiftCtrl : name[0] == 'S' ? kShiftShift : kShiftAlt;
          name = name.substr(2);
        }
        Key(kKeyDown, KeyCode(name), shift);
      } else if (what == "a:") {
        Key(kKeyChar, rest == "BS" ? 8 : rest[0], kShiftAlt);
      } else if (what == "c:" || what == "d:") {
        // One pixel past the left edge of character N, which is nearest to caret position N: with
        // 7-pixel characters c:2 clicks at x 15, and position 2 lies at 14.
        const int32_t x = std::stoi(rest) * kChar + 1;
        Mouse(kMouseDown, x);
        Mouse(kMouseUp, x);
        // Windows reports a double click as press, release, double click, release, so the plain
        // click above is its first half.
        if (what == "d:") {
          Mouse(kMouseDoubleClick, x);
          Mouse(kMouseUp, x);
        }
      } else {
        // FAIL leaves Run only; the test goes on to its comparisons.
        FAIL() << "bad step " << step;
      }
    }
  }
  // Gives Windows virtual-key codes. A name not listed becomes its first character, which suits A,
  // C or V because capital letters are their own codes; a new named key has to be listed, or Up
  // would be sent as U.
  static uint16_t KeyCode(const std::string& name) {
    if (name == "BS") return 8;
    if (name == "Del") return 46;
    if (name == "Left") return 37;
    if (name == "Right") return 39;
    if (name == "Home") return 36;
    if (name == "End") return 35;
    if (name == "Ins") return 45;
    return static_cast<uint16_t>(name[0]);
  }
  TFontUtilsScope fonts{New<TFixedFontUtils>()};
  TWinApplication* app = nullptr;
  ControlTree tree{200, 40};
  TFrameEditText* edit = nullptr;
};

TEST_F(EditTextTest, KeyScriptsGiveTextSelectionClipboardAndUndo) {
  // Where caret and anchor differ, their order tells the direction: after abcd, Left and
  // Shift+Home the caret is at 0 and the anchor stays at 3.
  struct Case {
    const char* name;
    const char* script;
    const char* text;
    int32_t caret;
    int32_t anchor;
    const char* clipboard;  // nullptr: untouched
  } cases[] = {
      {"typing", "t:abc", "abc", 3, 3, nullptr},
      {"left and insert", "t:ac k:Left t:b", "abc", 2, 2, nullptr},
      {"home and end", "t:bc k:Home t:a k:End t:d", "abcd", 4, 4, nullptr},
      {"shift home selects to the start", "t:abcd k:Left k:S+Home", "abcd", 0, 3, nullptr},
      {"shift end selects to the end", "t:abcd k:Home k:Right k:S+End", "abcd", 4, 1, nullptr},
      {"select all and copy", "t:abc k:C+A k:C+C", "abc", 3, 0, "abc"},
      {"ctrl insert copies", "t:abc k:S+Left k:C+Ins", "abc", 2, 3, "c"},
      {"ctrl x is no cut key", "t:abc k:S+Home k:C+X", "abc", 0, 3, nullptr},
      {"copy then paste twice", "t:ab k:C+A k:C+C k:End k:C+V k:S+Ins", "ababab", 6, 6, "ab"},
      {"typing replaces the selection", "t:abc k:C+A t:x", "x", 1, 1, nullptr},
      {"ctrl right over a word and its blank", "t:abc_def k:Home k:C+Right", "abc def", 4, 4, nullptr},
      {"ctrl left from the end", "t:abc_def k:C+Left", "abc def", 4, 4, nullptr},
      {"ctrl shift right selects a word", "t:abc_def k:Home k:C+S+Right", "abc def", 4, 0, nullptr},
      {"ctrl backspace removes a word", "t:abc_def k:C+BS", "abc ", 4, 4, nullptr},
      {"ctrl delete removes a word and its blank", "t:abc_def k:Home k:C+Del", "def", 0, 0, nullptr},
      {"backspace and delete", "t:abcd k:BS k:Home k:Del", "bc", 0, 0, nullptr},
      {"shift delete removes backwards", "t:abcd k:S+Del", "abc", 3, 3, nullptr},
      {"double click selects the word and its blank", "t:abc_def d:1", "abc def", 4, 0, nullptr},
      {"click in the focused edit places the caret", "t:abcdef c:2", "abcdef", 2, 2, nullptr},
      {"undo a typed run", "t:abc k:Left k:Left t:x k:C+Z", "abc", 1, 1, nullptr},
      {"undo with alt backspace", "t:ab a:BS", "", 0, 0, nullptr},
      {"redo with ctrl shift z", "t:ab k:C+Z k:C+S+Z", "ab", 0, 2, nullptr},
      {"each delete is a step", "t:abc k:Home k:Del k:Del k:C+Z", "bc", 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit->SetText(u"");
    // The history is dropped after the text is cleared, so that Ctrl+Z in a script cannot reach
    // back into the case before it.
    cv::Free(std::exchange(edit->UndoObject, nullptr));
    GetClipbrd()->SetText(u"<untouched>");
    Run(c.script);
    EXPECT_EQ(Narrow(edit->GetText()), c.text);
    EXPECT_EQ(edit->Caret, c.caret);
    EXPECT_EQ(edit->Anchor, c.anchor);
    EXPECT_EQ(Clipboard(), c.clipboard ? c.clipboard : "<untouched>");
  }
}

TEST_F(EditTextTest, TwoBackspacesAreOneUndoStepAndRedoGoesForwardAgain) {
  // Typing and deleting are separate steps: the first undo brings back bc, the second takes away
  // the whole typed run, and two redos replay both.
  Run("t:abc k:BS k:BS");
  EXPECT_EQ(Narrow(edit->GetText()), "a");
  Run("k:C+Z");
  EXPECT_EQ(Narrow(edit->GetText()), "abc") << "both deleted characters come back";
  EXPECT_EQ(edit->Anchor, 1);
  EXPECT_EQ(edit->Caret, 3) << "selected, caret at their end";
  Run("k:C+Z");
  EXPECT_EQ(Narrow(edit->GetText()), "");
  Run("k:C+Y k:C+Y");
  EXPECT_EQ(Narrow(edit->GetText()), "a");
  Run("k:C+Y");
  EXPECT_EQ(Narrow(edit->GetText()), "a") << "nothing more to redo";
}

TEST_F(EditTextTest, UndoSurvivesAMouseMoveButRedoIsGoneAfterASelectionChange) {
  Run("t:abc c:1 k:C+Z");
  EXPECT_EQ(Narrow(edit->GetText()), "");
  Run("k:C+Y");
  EXPECT_EQ(Narrow(edit->GetText()), "abc");
  // Typing x and undoing it leaves one step to redo, which the End key then discards.
  Run("k:Left t:x k:C+Z");
  EXPECT_EQ(Narrow(edit->GetText()), "abc");
  Run("k:End k:C+Y");
  EXPECT_EQ(Narrow(edit->GetText()), "abc") << "the caret move forgot the redo";
}

TEST_F(EditTextTest, DeletingASelectionLeavesTheClipboardAlone) {
  GetClipbrd()->SetText(u"kept");
  Run("t:abcd k:S+Left k:BS k:S+Left k:Del k:S+Left k:C+Del");
  EXPECT_EQ(Narrow(edit->GetText()), "a");
  EXPECT_EQ(Clipboard(), "kept");
}

TEST_F(EditTextTest, APasswordNeverReachesTheClipboard) {
  edit->SetPasswordChar(kPasswordBoxChar);
  Run("t:secret");
  ASSERT_NE(edit->Store->GetElement(), nullptr);
  EXPECT_EQ(edit->Store->GetTextWidth(), 6 * kChar) << "six dots";
  GetClipbrd()->SetText(u"kept");
  Run("k:C+A k:BS");
  EXPECT_EQ(Clipboard(), "kept") << "deleting the selection copies nothing";
  Run("t:secret k:C+A k:C+C");
  EXPECT_EQ(Clipboard(), "") << "copying gives an empty text";
  EXPECT_EQ(edit->GetCopyText(), u"");
  edit->SetPasswordChar(u'\x1F');
  EXPECT_EQ(edit->PasswordChar, 0) << "codes below 32 mean none";
}

TEST_F(EditTextTest, ClickingIntoAnUnfocusedEditSelectsAllAndASecondClickPlacesTheCaret) {
  edit->SetText(u"abcdef");
  TFrameEditText* other = NewFrameEditText(tree.NewFrame(), u"");
  // Placed below the edit, whose height is 15, so that clicks at y 5 still land on the edit.
  other->SetPosition(0, 20);
  other->SetSize(100, 15);
  other->SetFocus();
  ASSERT_FALSE(edit->Focused);
  // This click also brings the focus, and selecting all overrides the position clicked.
  Run("c:2");
  EXPECT_TRUE(edit->Focused);
  EXPECT_EQ(edit->Caret, 6);
  EXPECT_EQ(edit->Anchor, 0);
  Run("c:2");
  EXPECT_EQ(edit->Caret, 2);
  EXPECT_EQ(edit->Anchor, 2);
}

TEST_F(EditTextTest, ReadOnlyRefusesEditingButMovesTheCaret) {
  edit->SetText(u"abc");
  edit->SetReadOnly(true);
  GetClipbrd()->SetText(u"x");
  Run("k:End t:d k:BS k:C+V k:Home");
  EXPECT_EQ(Narrow(edit->GetText()), "abc");
  EXPECT_EQ(edit->Caret, 0);
}

TEST_F(EditTextTest, WordBoundariesFollowTheDelimiterSet) {
  // WordEnd counts characters from one and passes the word and the delimiters after it: from 1 in
  // abc def it gives 5, the d, and from 5 it gives 8, one past the end. WordStart takes a caret
  // counted from zero and goes back over delimiters and then the word: 7 gives 4, and 4 gives 0.
  struct Case {
    const char* text;
    int32_t index;
    int32_t end;
    int32_t caret;
    int32_t start;
  } cases[] = {
      {"abc def", 1, 5, 7, 4}, {"abc def", 5, 8, 4, 0}, {"a,b", 1, 3, 3, 2},
      {"", 1, 1, 0, 0},        {"  ab", 1, 5, 1, 0},    {"x@y", 2, 4, 2, 0},
  };
  for (const Case& c : cases) {
    const std::u16string text = Utf8ToUtf16(c.text);
    EXPECT_EQ(WordEnd(text, c.index), c.end) << c.text;
    EXPECT_EQ(WordStart(text, c.caret), c.start) << c.text;
  }
  // The two lists meet at the edges of 0-9, A-Z and a-z: 47 is a delimiter and 48 is not, 57 is
  // not and 58 is. The last delimiter tried is 127; 128 and the Cyrillic letter 0x416 count as
  // part of a word.
  for (int c : {0, 47, 58, 64, 91, 96, 123, 127}) EXPECT_TRUE(IsWordDelimiter(static_cast<char16_t>(c))) << c;
  for (int c : {48, 57, 65, 90, 97, 122, 128, 0x416}) EXPECT_FALSE(IsWordDelimiter(static_cast<char16_t>(c))) << c;
}

TEST_F(EditTextTest, AWideTextScrollsInStepsToKeepTheCaretVisible) {
  edit->SetSize(100, 15);
  // 40 characters are 280 pixels; the visible width is 99.
  edit->SetText(std::u16string(40, u'x'));
  Run("k:End");
  // Three whole steps of 64 would reach 192, so the offset stops at 280 - 99.
  EXPECT_EQ(edit->ScrollOffset, 181) << "clamped to the overflow";
  EXPECT_EQ(edit->CaretXPos, 280 - 181);
  Run("k:Home");
  EXPECT_EQ(edit->ScrollOffset, 0);
  edit->MoveCaret(0, 15);  // x 105
  // Only 6 pixels are hidden, but the text moves by a whole step of 64.
  EXPECT_EQ(edit->ScrollOffset, 64);
  edit->SetSize(40, 15);
  edit->MoveCaret(0, 0);
  edit->MoveCaret(0, 10);  // x 70, step = visible width 39
  EXPECT_EQ(edit->ScrollOffset, 39);
}

TEST_F(EditTextTest, PositionsFromPointsGoToTheNearestCaretTiesLeft) {
  edit->SetText(u"abcd");
  // Positions lie 7 pixels apart: 3 is nearer to 0 than to 7, 4 is nearer to 7, and 11 is nearer
  // to 14. Points outside the text give the first or the last position.
  struct Case {
    int32_t x;
    int32_t position;
  } cases[] = {{-5, 0}, {0, 0}, {3, 0}, {4, 1}, {7, 1}, {10, 1}, {11, 2}, {28, 4}, {300, 4}};
  for (const Case& c : cases) EXPECT_EQ(edit->PositionFromPoint(c.x), c.position) << c.x;
}

TEST_F(EditTextTest, TheHistoryIsBounded) {
  for (int32_t i = 0; i < kMaxUndoItems + 50; ++i) {
    // Moving the caret around each letter keeps the letters from joining into one typed run, so
    // each is a step of its own.
    edit->SetSelection(0, 0);
    Key(kKeyChar, u'a', 0);
    edit->SetSelection(1, 1);
  }
  auto* undo = static_cast<TStdUndo*>(edit->UndoObject);
  EXPECT_EQ(undo->Used, kMaxUndoItems);
  // The loop ends when Undo reports false; kMaxUndoItems letters go and the 50 typed first remain.
  int32_t steps = 0;
  while (undo->Undo(false)) ++steps;
  EXPECT_EQ(steps, kMaxUndoItems);
  EXPECT_EQ(edit->GetText().size(), 50u) << "the oldest steps were let go";
}

TEST_F(EditTextTest, TheContextMenuOffersWhatIsAvailable) {
  TMenuDesc* menu = GetEditContextMenu();
  ASSERT_EQ(menu->Name, u"EditContextMenu");
  std::vector<std::string> captions;
  for (const TMenuItemDesc& item : menu->Items) captions.push_back(Narrow(item.Caption) + std::to_string(item.Id));
  EXPECT_EQ(captions, (std::vector<std::string>{"Undo1", "Redo2", "-0", "Cut3", "Copy4", "Paste5", "Delete6", "-0",
                                                "Select All7"}));
  edit->SetText(u"abc");
  // A click of a menu copy arrives as event 100.
  TRef<TMenuDesc> copy = Own(New<TMenuDesc>(menu->Name));
  copy->Assign(menu);
  copy->SubscribeClick(edit, false, kEditMenuTag);
  edit->SelectAll();
  // ItemClicked takes the position in the menu, not the Id: Undo is at 0 with Id 1, Select All at
  // 8 with Id 7, since dividers count as positions.
  copy->ItemClicked(3);  // Cut
  EXPECT_EQ(Narrow(edit->GetText()), "");
  EXPECT_EQ(Clipboard(), "abc");
  copy->ItemClicked(0);  // Undo
  EXPECT_EQ(Narrow(edit->GetText()), "abc");
  copy->ItemClicked(5);  // Paste over the restored selection
  EXPECT_EQ(Narrow(edit->GetText()), "abc");
  copy->ItemClicked(8);  // Select All
  copy->ItemClicked(6);  // Delete
  EXPECT_EQ(Narrow(edit->GetText()), "");
}

TEST_F(EditTextTest, ARightClickPopsUpTheMenuWithWhatIsAvailable) {
  TRef<TMenuOnlyServices> services = Own(New<TMenuOnlyServices>());
  services->SetRootControl(tree.root.Get());
  auto rightClick = [&](int32_t click) {
    services->Menus->Click = click;
    // Cleared so that a click that opens no menu cannot pass with the signs of the last one.
    services->Menus->Shown.clear();
    tree.device->RouteMouse(tree.rootFrame.Get(), {10, 5}, {110, 205}, kShiftRightButton, kMouseDown, kButtonRight,
                            true);
    tree.device->RouteMouse(tree.rootFrame.Get(), {10, 5}, {110, 205}, 0, kMouseUp, kButtonRight, true);
    app->ProcessMessages();
  };
  // For example +-++++- with all of abc selected: Undo, Cut, Copy, Paste and Delete are offered,
  // Redo is not because nothing was undone, and Select All is not because nothing more can be
  // selected.
  struct Case {
    const char* script;
    bool clipboardText;
    // Undo, Redo, Cut, Copy, Paste, Delete, Select All.
    const char* shown;
  } cases[] = {
      {"", false, "-------"},
      {"t:abc", false, "+-----+"},
      {"t:abc k:C+A", true, "+-++++-"},
      // An empty text is already all selected.
      {"t:abc k:C+Z", true, "-+--+--"},
  };
  for (const Case& c : cases) {
    edit->SetText(u"");
    cv::Free(std::exchange(edit->UndoObject, nullptr));
    GetClipbrd()->SetText(c.clipboardText ? u"x" : u"");
    Run(c.script);
    rightClick(-1);
    EXPECT_EQ(services->Menus->Shown, c.shown) << c.script;
  }
  EXPECT_EQ(services->Menus->At.X, 110) << "at the pointer on the screen";
  Run("t:abc k:C+A");
  rightClick(4);  // Copy
  EXPECT_EQ(Clipboard(), "abc");
  EXPECT_EQ(Narrow(edit->GetText()), "abc");
}

// The edit on a window of the platform: its menu is the platform's popup
// menu, which the keys below answer.
TEST_F(EditTextTest, ARightClickOnAWindowShowsThePlatformsMenu) {
  auto form = Own(AllocForm(0, false));
  form->SetFormBounds({100, 100, 500, 300});
  form->Show();
  TFrameEditText* text = NewFrameEditText(form->RootControl->CreateChildFrame(), u"");
  text->SetBoundsRect({10, 10, 160, 25});
  text->SetText(u"hello");
  text->SetFocus();
  auto* menus = dynamic_cast<TWinMenuServices*>(form->GetMenuServices());
  ASSERT_NE(menus, nullptr) << "the platform's menu services are installed";
  HWND window = static_cast<TDrawFormServices*>(form.Get())->Form->Controller()->GetHandle();
  ASSERT_NE(window, nullptr);
  MSG none;
  // PostThreadMessageW fails for a thread without a message queue. This call makes sure that there
  // is one, and PM_NOREMOVE leaves any waiting message in it.
  PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
  struct Case {
    std::vector<int> keys;
    bool selectsAll;
  } cases[] = {
      {{VK_ESCAPE}, false},
      // Select All is the last entry.
      {{VK_UP, VK_RETURN}, true},
      {{VK_UP, VK_ESCAPE}, false},
  };
  for (const Case& c : cases) {
    text->SetSelection(1, 1);
    // Dropped so that the check below sees a menu of this round, not one kept from the last.
    cv::Free(std::exchange(menus->LastPopup, nullptr));
    // The window reads the pointer where it is on the screen.
    POINT pointer{20, 15};
    ClientToScreen(window, &pointer);
    SetCursorPos(pointer.x, pointer.y);
    // The message carries client coordinates, x in the low word and y in the high word; they name
    // the same point as the cursor set above.
    const LPARAM at = 20 | (15 << 16);
    SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, at);
    SendMessageW(window, WM_RBUTTONUP, 0, at);
    // The menu opens once the click has been handled; the keys wait behind it.
    for (int key : c.keys) {
      // The menu is answered by these keys alone, so each case must end with one that closes it,
      // Escape or Return.
      ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, static_cast<WPARAM>(key), 0));
      ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYUP, static_cast<WPARAM>(key), 0));
    }
    app->ProcessMessages();
    TCvMenu* shown = menus->LastPopup;
    ASSERT_NE(shown, nullptr) << "the right click showed a menu";
    ASSERT_EQ(shown->Count(), 9);
    EXPECT_EQ(shown->Item(8)->Caption, u"Select All");
    EXPECT_EQ(shown->Item(8)->Flags & kNativeItemDisabled, 0);
    EXPECT_NE(shown->Item(4)->Flags & kNativeItemDisabled, 0) << "Copy without a selection";
    EXPECT_EQ(std::min(text->Caret, text->Anchor) == 0 && std::max(text->Caret, text->Anchor) == 5, c.selectsAll);
    if (!c.selectsAll) EXPECT_EQ(text->Caret, 1) << "a closed menu changes nothing";
  }
  form->SetFormOption(kFormVisible, false);
}

}  // namespace
}  // namespace cv

/*
 * Runs the input box as a text prompt, a password prompt and a choice list, and checks the result,
 * the returned value, the layout and the painted picture. A modal run blocks its caller, so the
 * typing is posted as an application event before Execute and carried out from inside the box's
 * own loop. The other tests send keys to a box that is not running or just paint it. The clock is
 * a counter that the tests advance.
 */
#include "ui/controls/cvFrameInputBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/cvEventList.h"
#include "core/cvTranslate.h"
#include "core/cxExceptions.h"
#include "platform/win/winApplication.h"
#include "platform/win/winClipbrd.h"
#include "tests/ui/controls/PasswordPromptFixture.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/controls/cvComboHelper.h"
#include "ui/controls/cvFrameEdit.h"
#include "ui/controls/cvFrameOptionsList.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/SysDevDrawer.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {
namespace {

uint32_t fakeNow = 1000;
uint32_t FakeClock() { return fakeNow; }

// Holds for boxes without choices, whose value is edited in a frame edit. With choices ValueProp
// is a TComboProp, and the cast would be wrong.
TFrameEditText* EditTextOf(TInputBoxFrame* box) {
  return static_cast<TFrameEdit*>(box->ValueProp->Editor)->GetEditText();
}

// Dispatches at the box's root control, so the key goes where the focus is, as typed input would.
void Key(TInputBoxFrame* box, int32_t kind, uint16_t code, uint32_t shift = 0) {
  TRef<TKeyboardData> key = Own(New<TKeyboardData>());
  key->Kind = kind;
  key->Code = code;
  key->Shift = shift;
  box->Owner->DispatchKey(key.Get());
}

void Type(TInputBoxFrame* box, const std::u16string& text) {
  for (char16_t c : text) Key(box, kKeyChar, c);
}

// For an open list, which is a form of its own with its own root and cannot be reached through the
// box's.
void KeyTo(TFrameControl* root, int32_t kind, uint16_t code) {
  TRef<TKeyboardData> key = Own(New<TKeyboardData>());
  key->Kind = kind;
  key->Code = code;
  root->DispatchKey(key.Get());
}

// Runs its steps from inside a box's modal run.
class TScript : public TRefObject {
 public:
  // The event's arguments are ignored: the signature is there to fit TEventMethod, and the work is
  // in Run.
  void Handle(TRefObject*, uint32_t, TRefObject*) { Run(); }
  std::function<void()> Run;
};

// Types into the box from inside its modal run, then presses a key.
class TPerson : public TRefObject {
 public:
  void Handle(TRefObject*, uint32_t, TRefObject*) {
    Type(Box, Text);
    if (Final == kCloseWindow)
      static_cast<TDrawFormServices*>(Box->Services)->Form->Close();
    else
      Key(Box, kKeyDown, Final);
  }
  // Closes the window instead of pressing a key.
  static constexpr uint16_t kCloseWindow = 0;
  TInputBoxFrame* Box = nullptr;
  // Sent one character at a time before the final key. An empty text sends the final key alone.
  std::u16string Text;
  uint16_t Final = kEnterCode;
};

class InputBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    if (!GetClipboard()) InstallClipboard();
    SetMsClockSource(FakeClock);
    // The blink interval is a global, so its value is kept here and written back in TearDown.
    savedBlink = CaretBlinkInterval;
    CaretBlinkInterval = 0;
  }
  void TearDown() override {
    // Done here and not in the test that sets it, so that the variable is gone even after a failed
    // assertion. Left set, it would make later boxes answer themselves.
    unsetenv("CV_ANSWER_BOXES");
    CaretBlinkInterval = savedBlink;
    SetMsClockSource(nullptr);
    // Releases the forms, and with them the boxes, before the application ends.
    services.clear();
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  // The fixture keeps the box's form until TearDown, so the returned pointer stays usable after a
  // run has ended and the caller must not free it.
  TInputBoxFrame* Create(const std::u16string& choices = u"", bool password = true,
                         const std::u16string& ok = u"", const std::u16string& cancel = u"") {
    TInputBoxFrame* box = CreateInputBox(prompt::kCaption, prompt::kPrompt, choices, ok, cancel, password);
    services.push_back(Own(box->Services));
    return box;
  }
  // Runs the box modally while a person types text and presses the key.
  bool RunTyped(TInputBoxFrame* box, std::u16string& value, const std::u16string& text, uint16_t final) {
    auto person = Own(New<TPerson>());
    person->Box = box;
    person->Text = text;
    person->Final = final;
    const TEventMethod method = TEventMethod::Of<&TPerson::Handle>(person.Get());
    const uint32_t id = GetApplicationEvents()->AddEvent(method);
    // Posted before Execute, which does not return until the box is closed. The event waits in the
    // queue and is delivered by the modal loop, when the box is up.
    GetApplicationEvents()->Post(id, nullptr);
    const bool result = box->Execute(nullptr, value);
    // The method points at the local person, so it has to be unregistered before that goes out of
    // scope.
    GetApplicationEvents()->Unregister(id, method);
    return result;
  }
  // The same order as in RunTyped, but the caller owns the script and must keep it alive until
  // this returns.
  bool RunScript(TInputBoxFrame* box, std::u16string& value, TScript* script) {
    const TEventMethod method = TEventMethod::Of<&TScript::Handle>(script);
    const uint32_t id = GetApplicationEvents()->AddEvent(method);
    GetApplicationEvents()->Post(id, nullptr);
    const bool result = box->Execute(nullptr, value);
    GetApplicationEvents()->Unregister(id, method);
    return result;
  }
  // Returns the pixels row by row, so that x, y is found at y * w + x. If the form does not paint
  // through a bitmap drawer with a back buffer, the result is empty and w and h are left as they
  // were.
  std::vector<drawertest::Rgb> Screen(TInputBoxFrame* box, int32_t& w, int32_t& h) {
    auto* form = static_cast<TDrawFormServices*>(box->Services);
    form->Show();
    // The focus fade has ended; the window's animation ticks would repaint
    // the box, here the whole window is painted again.
    fakeNow += 1000;
    form->RootControl->Invalidate();
    // Paints at once, so that the back buffer is complete before it is read.
    form->Update();
    auto* drawer = dynamic_cast<TSysDevDrawer*>(form->Form->Surface()->Drawer);
    std::vector<drawertest::Rgb> pixels;
    if (!drawer || !drawer->BackBuffer) return pixels;
    w = drawer->BackBuffer->Width;
    h = drawer->BackBuffer->Height;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels.push_back(drawertest::PixelOf(drawer->BackBuffer, x, y));
    return pixels;
  }
  TWinApplication* app = nullptr;
  int32_t savedBlink = 500;
  std::vector<TRef<TFormServices>> services;
};

TEST_F(InputBoxTest, OkReturnsTheTypedPasswordAndEscapeKeepsTheValue) {
  struct Case {
    const char16_t* initial;
    const char16_t* typed;
    uint16_t key;
    bool result;
    const char16_t* value;
  } cases[] = {
      {u"", u"secret", kEnterCode, true, u"secret"},
      {u"", u"secret", kEscapeCode, false, u""},
      // The initial value is selected: typing replaces it.
      {u"old", u"new", kEnterCode, true, u"new"},
      {u"old", u"new", kEscapeCode, false, u"old"},
      {u"keep", u"", kEnterCode, true, u"keep"},
      {u"old", u"new", TPerson::kCloseWindow, false, u"old"},
  };
  // Each case runs a new box. The value is written on Enter alone: Escape and closing the window
  // return false and leave "old" in place, although "new" was typed. Enter with nothing typed
  // gives "keep" back.
  for (const Case& c : cases) {
    TInputBoxFrame* box = Create();
    std::u16string value = c.initial;
    EXPECT_EQ(RunTyped(box, value, c.typed, c.key), c.result) << "key " << c.key;
    EXPECT_EQ(value, c.value);
    EXPECT_FALSE(box->Services->GetVisible()) << "the run ended";
  }
}

TEST_F(InputBoxTest, APasswordShowsOneDotPerCharacterAndStaysOffTheClipboard) {
  TInputBoxFrame* box = Create();
  TFrameEditText* text = EditTextOf(box);
  ASSERT_TRUE(text->Focused) << "the edit takes the focus";
  EXPECT_EQ(text->PasswordChar, kPasswordBoxChar);
  Type(box, u"secret");
  EXPECT_EQ(text->GetText(), u"secret");
  ASSERT_NE(text->Store->GetElement(), nullptr);
  // One character is drawn for each one typed, while GetText still returns the real text.
  EXPECT_EQ(text->Store->GetElement()->Count, 6);
  // A known text goes in first, so that the empty one read back must come from the copy. Ctrl+A
  // selects the password before Ctrl+C, so there is something to copy.
  GetClipbrd()->SetText(u"kept");
  Key(box, kKeyDown, 'A', kShiftCtrl);
  Key(box, kKeyDown, 'C', kShiftCtrl);
  std::u16string clip;
  GetClipbrd()->GetText(clip);
  EXPECT_EQ(clip, u"") << "copying from a password box puts an empty text";
}

TEST_F(InputBoxTest, DefaultCaptionsWidthsAndTranslations) {
  TInputBoxFrame* box = Create(u"", false);
  EXPECT_EQ(box->OkButton->GetCaption()->Text, u"Ok");
  EXPECT_EQ(box->CancelButton->GetCaption()->Text, u"Cancel");
  EXPECT_TRUE(box->OkButton->IsDefault());
  EXPECT_EQ(box->OkButton->ButtonHelper->CancelButton, box->CancelButton);
  EXPECT_EQ(EditTextOf(box)->PasswordChar, 0) << "not a password box";
  EXPECT_EQ(box->Owner->Width, 350) << "a text box is 350 wide at 96 dpi";
  EXPECT_EQ(box->Services->GetCaption(), prompt::kCaption);
  // The prompt line and the edit line, then the buttons.
  ASSERT_EQ(box->OptionsList->LineCount(), 2);
  EXPECT_EQ(box->OptionsList->Line(0)->Prop(0)->GetCaptionText(), prompt::kPrompt);
  // The window has no spare height: it is the content of the options list plus the button row.
  EXPECT_EQ(box->Owner->Height, box->OptionsList->ContentHeight + box->ButtonsPanel->Height);
  const TRect list = box->OptionsList->GetBoundsRect(), client = box->ClientPanel->GetBoundsRect();
  EXPECT_EQ(list.Right - list.Left, client.Right - client.Left) << "anchored on all edges";
  EXPECT_EQ(list.Bottom - list.Top, client.Bottom - client.Top);

  // The "&" marks the access key and is taken out of the caption's text.
  TInputBoxFrame* named = Create(u"", false, u"&Go", u"Stop");
  EXPECT_EQ(named->OkButton->GetCaption()->Text, u"Go");
  EXPECT_EQ(named->CancelButton->GetCaption()->Text, u"Stop");

  // The hook is global and the captions are looked up while the box is created, so it can be
  // removed straight afterwards and the box keeps its translated text. For other keys it returns
  // the fallback, which is why the OK button still says "Ok".
  SetTranslateHook([](const std::u16string& section, const std::u16string& key, const std::u16string& fallback) {
    return section == u"Common" && key == u"BtnCancel" ? std::u16string(u"Abbrechen") : fallback;
  });
  TInputBoxFrame* translated = Create();
  SetTranslateHook(nullptr);
  EXPECT_EQ(translated->CancelButton->GetCaption()->Text, u"Abbrechen");
  EXPECT_EQ(translated->OkButton->GetCaption()->Text, u"Ok");
}

TEST_F(InputBoxTest, AChoiceBoxChoosesAnItemByKeyboardAndReturnsIt) {
  // Keys: 'o' opens the list by a click on the choice button, Down and Up
  // move in the open list, Enter chooses there and Escape closes it; the
  // final key goes to the box.
  struct Case {
    const char16_t* initial;
    const char* keys;
    uint16_t final;
    bool result;
    const char16_t* shown;
    const char16_t* value;
  } cases[] = {
      {u"Low", "oD\n", kEnterCode, true, u"Medium", u"Medium"},
      {u"Low", "oDDDU\n", kEnterCode, true, u"Medium", u"Medium"},
      {u"High", "oU\n", kEnterCode, true, u"Medium", u"Medium"},
      // A value that is none of the choices is shown and given back.
      {u"None", "", kEnterCode, true, u"None", u"None"},
      {u"None", "oD\n", kEnterCode, true, u"Low", u"Low"},
      {u"Low", "oDE", kEnterCode, true, u"Low", u"Low"},
      {u"Low", "oD\n", kEscapeCode, false, u"Medium", u"Low"},
  };
  // In "oDDDU" the selection goes from Low to Medium and High, stays on High at the end of the
  // list, and Up returns to Medium. "None" is not in the list, so the first Down selects Low.
  // Escape in the list drops the move. Escape in the box keeps the old value even though the
  // button already shows Medium.
  for (const Case& c : cases) {
    TInputBoxFrame* box = Create(u"Low|Medium|High");
    auto* choice = dynamic_cast<TComboProp*>(box->ValueProp);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(box->Owner->Width, 300) << "a choice box is 300 wide at 96 dpi";
    auto script = Own(New<TScript>());
    std::u16string shown;
    // Captures by reference, which holds because the script runs inside RunScript, while the
    // locals of this pass are alive.
    script->Run = [&] {
      EXPECT_EQ(choice->Button->GetCaption()->Text, c.initial) << "the value is shown as it is";
      for (const char* k = c.keys; *k; ++k) {
        TComboHelper* helper = choice->Helper;
        if (*k == 'o') {
          choice->Button->Click();
          ASSERT_TRUE(helper->Popup && helper->Popup->IsShown());
          continue;
        }
        ASSERT_TRUE(helper->Popup && helper->Popup->IsShown()) << c.keys;
        // The popup's root is fetched anew for each key, after the check that the list is shown.
        TFrameControl* popup = helper->Popup->Services->RootControl;
        if (*k == '\n')
          KeyTo(popup, kKeyChar, kEnterCode);
        else
          KeyTo(popup, kKeyDown, *k == 'D' ? kVkDown : *k == 'U' ? kVkUp : kEscapeCode);
      }
      EXPECT_FALSE(choice->Helper->Popup && choice->Helper->Popup->IsShown());
      // Read before the final key, because a cancelled box returns its old value while the button
      // may show another.
      shown = choice->Button->GetCaption()->Text;
      fakeNow += 1000;
      Key(box, kKeyDown, c.final);
    };
    std::u16string value = c.initial;
    EXPECT_EQ(RunScript(box, value, script.Get()), c.result) << c.keys;
    EXPECT_EQ(shown, c.shown) << c.keys;
    EXPECT_EQ(value, c.value) << c.keys;
  }
}

TEST_F(InputBoxTest, AnsweredBoxesSayOkWithTheInitialValue) {
  // With the variable set, FrameInputBox answers without anyone pressing a key: it returns true,
  // leaves the value alone and writes the caption and the prompt to stderr.
  setenv("CV_ANSWER_BOXES", "1", 1);
  std::u16string value = u"start";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(FrameInputBox(nullptr, value, u"", prompt::kPrompt, prompt::kCaption, u"", u"", true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value, u"start");
  EXPECT_EQ(err, "box: Password required: Enter password:\n");
}

TEST_F(InputBoxTest, ThePasswordPromptMatchesItsGoldens) {
  for (bool typed : {false, true}) {
    TInputBoxFrame* box = Create();
    // Works before the window is shown, since the edit has the focus from creation on and the keys
    // are dispatched directly.
    if (typed) Type(box, u"secret");
    int32_t w = 0, h = 0;
    const std::vector<drawertest::Rgb> pixels = Screen(box, w, h);
    ASSERT_FALSE(pixels.empty()) << "the prompt paints through the bitmap drawer";
    EXPECT_EQ(w, 350);
    controltest::ExpectGolden(prompt::GoldenName(typed), w, h, pixels);
    // The fixture holds the form until TearDown, so it is hidden here and does not stay up during
    // the next pass.
    box->Services->SetFormOption(kFormVisible, false);
  }
}

}  // namespace
}  // namespace cv

/*
 * Checks the form object and the translation of raw input messages without a real window. The
 * controller refuses the changes it is offered, so the form applies them itself, and a recorder
 * subscribed to the form's events shows what was raised and in which order. The input tests build
 * messages by hand, pass them to a translate function with a sink as the handler, and compare what
 * the sink collected. The wheel remainder and the registered controller factory live outside the
 * objects of a test, so the tests that depend on them reset them first.
 */
#include "platform/win/cvForms.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cvEvents.h"
#include "core/cxExceptions.h"
#include "winport/user32/user32_input.h"

namespace cv {
namespace {

// A controller without a window: every setter leaves the change to the form.
class TNoWindowController : public TFormController {
 public:
  using TFormController::TFormController;
  // The size of 100 by 50 is what the first form test reads back as the starting width and height.
  TRect GetDefaultBounds() override { return {10, 20, 110, 70}; }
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
  // There is no window to report the activation later, so the update is applied here and the form
  // is active by the time this returns.
  void Activate() override {
    ++activations;
    TFormUpdate u{};
    u.Type = fu_Activated;
    ApplyFormUpdates(&u, 1);
  }
  void Flash() override { ++flashes; }
  int activations = 0;
  int flashes = 0;
};

// Has the signature of a controller factory, so it can be passed to a form's constructor or
// registered for all forms. Bounds is written directly, since SetBounds would raise the
// adjust-bounds event.
TFormController* MakeNoWindow(TCvForm* form) {
  auto* c = New<TNoWindowController>(form);
  form->Bounds = c->GetDefaultBounds();
  return c;
}

// Records the ids of the events it hears.
class TRecorder : public TEventHandler {
 public:
  // The event data is changed in place and the form goes on with the changed values: moving the
  // right edge here alters the bounds that the form then applies.
  void HandleEvent(TRefObject*, int32_t tag, void* data) override {
    ids.push_back(tag);
    if (tag == fe_Key && swallow) static_cast<TKeybordData*>(data)->Key = 0;
    if (tag == fe_AdjustBounds) static_cast<TAdjustBoundsData*>(data)->Rect.Right += adjustWidth;
  }
  std::vector<int32_t> ids;
  bool swallow = false;
  int32_t adjustWidth = 0;
};

// Subscribes the recorder to ids 0 to 23 with each id as its own tag, so the recorded tags can be
// compared with event ids. The members are initialized before the constructor body runs, so form
// and recorder both exist by then.
struct Form {
  TCvForm* form = New<TCvForm>(&MakeNoWindow);
  TRecorder* rec = New<TRecorder>();
  Form() {
    for (int32_t id = 0; id < 24; ++id) form->Events()->SubscribeTagged(id, id, rec);
  }
  // The recorder is freed first, while the form it listens to still exists.
  ~Form() {
    rec->Free();
    form->Free();
  }
};

TEST(CvForm, StartsHiddenWithItsDefaultsAndCountsItself) {
  // The count covers the forms of the whole process, so the test compares it with the value from
  // before instead of with 1.
  int32_t before = GetFormCount();
  Form f;
  EXPECT_EQ(GetFormCount(), before + 1);
  EXPECT_EQ(FirstForm(), f.form);
  EXPECT_FALSE(f.form->Visible);
  EXPECT_EQ(f.form->BorderStyle, 1);
  EXPECT_EQ(f.form->BorderIcons, 7);
  EXPECT_EQ(f.form->Color, 0xFFFFFFFFu);
  EXPECT_EQ(f.form->GetWidth(), 100);
  EXPECT_EQ(f.form->GetHeight(), 50);
}

TEST(CvForm, SetBoundsWithoutAWindowResizesThenMovesAndEqualValuesRaiseNothing) {
  Form f;
  f.rec->adjustWidth = 5;
  // Asks for 200 by 100. The subscriber moves the right edge from 230 to 235, which makes the
  // width 205.
  f.form->SetBounds({30, 40, 230, 140});
  // An update is reported under its type plus one, hence the + 1 here and in the tests below.
  EXPECT_EQ(f.rec->ids, (std::vector<int32_t>{fe_AdjustBounds, fu_Resize + 1, fu_Move + 1}));
  EXPECT_EQ(f.form->GetWidth(), 205) << "the adjust-bounds subscriber widened it";
  EXPECT_EQ(f.form->GetHeight(), 100);
  EXPECT_EQ(f.form->Bounds.Left, 30);
  f.rec->ids.clear();
  f.rec->adjustWidth = 0;
  // The form already reaches to 235 after the widening, so these bounds equal the current ones.
  // The subscriber is still asked, because its answer is needed before the bounds can be compared.
  f.form->SetBounds({30, 40, 235, 140});
  f.form->SetCaption(u"");
  f.form->SetVisible(false);
  EXPECT_EQ(f.rec->ids, (std::vector<int32_t>{fe_AdjustBounds})) << "nothing changed";
  // The list is not cleared here, so the adjust-bounds event from above stays at its head.
  f.form->SetCaption(u"Show");
  f.form->SetVisible(true);
  EXPECT_EQ(f.rec->ids, (std::vector<int32_t>{fe_AdjustBounds, fu_Caption + 1, fu_Visible + 1}));
}

TEST(CvForm, UpdatesApplyLastToFirstAndReportFirstToLast) {
  Form f;
  TFormUpdate u[3] = {};
  u[0].Type = fu_Caption;
  u[0].Caption = u"a";
  u[1].Type = fu_Caption;
  u[1].Caption = u"b";
  u[2].Type = fu_StayOnTop;
  u[2].StayOnTop = true;
  // Applied in the order stay-on-top, "b", "a", so the first record has the last word when two set
  // the same property. The events come in array order.
  f.form->ApplyUpdates(u, 3);
  EXPECT_EQ(f.form->Caption, u"a") << "the first record is applied last";
  EXPECT_EQ(f.rec->ids, (std::vector<int32_t>{fu_Caption + 1, fu_Caption + 1, fu_StayOnTop + 1}));
  // The array must hold at least one record, and each record a real update type. The marker value
  // and 13 are both refused.
  EXPECT_THROW(f.form->ApplyUpdates(u, 0), EAssertionFailed);
  TFormUpdate bad{};
  bad.Type = fu_NotAnUpdate;
  EXPECT_THROW(f.form->ApplyUpdates(&bad, 1), EAssertionFailed);
  bad.Type = 13;
  EXPECT_THROW(f.form->ApplyUpdates(&bad, 1), EAssertionFailed);
}

TEST(CvForm, ActivatingAFormWithAModalChildActivatesAndFlashesTheChild) {
  Form owner;
  Form child;
  auto* oc = static_cast<TNoWindowController*>(owner.form->Controller());
  auto* cc = static_cast<TNoWindowController*>(child.form->Controller());
  oc->SetModalChild(cc);
  TFormUpdate u{};
  u.Type = fu_Activated;
  // The owner hands the activation to its modal child. The child's controller applies fu_Activated
  // to its own form, which is why the child ends up active and the owner does not.
  owner.form->ApplyUpdates(&u, 1);
  EXPECT_FALSE(owner.form->Active);
  EXPECT_TRUE(child.form->Active);
  EXPECT_EQ(cc->flashes, 1);
  EXPECT_EQ(oc->AskCloseAction(), ca_None) << "no close while the modal child is open";
  // A modal run over an owner that already has a modal child returns at once.
  Form third;
  third.form->ShowModal(owner.form);
  EXPECT_FALSE(third.form->Visible);
  // Locals are destroyed in reverse order, the child before the owner, so the link is cleared
  // while both still exist.
  oc->SetModalChild(nullptr);
}

TEST(CvFormInput, WheelDeltasAccumulateToWholeSteps) {
  // The remainder carries over from call to call, so anything left by earlier messages would shift
  // the steps counted here.
  ResetWheelAccumulator();
  std::vector<int32_t> steps;
  struct Sink {
    std::vector<int32_t>* steps;
    void Wheel(TShiftState, int32_t, int32_t, int32_t s) { steps->push_back(s); }
  } sink{&steps};
  auto handler = TFormWheelHandler::Of<&Sink::Wheel>(&sink);
  // The delta is a signed value in the high word of wParam. Going through uint16_t keeps the sign
  // bits of a negative delta out of the bits above that word. The message counts as handled even
  // when it does not complete a step.
  auto wheel = [&](int16_t delta) {
    MSG m{};
    m.message = 0x20A;
    m.wParam = static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16;
    EXPECT_TRUE(TranslateWheelMessage(nullptr, m, handler));
  };
  wheel(40);
  wheel(40);
  EXPECT_TRUE(steps.empty());
  // A step is 120, so the third 40 completes the first one.
  wheel(40);
  EXPECT_EQ(steps, (std::vector<int32_t>{1}));
  // -250 makes two steps back and leaves -10. The next -110 brings that to -120, one more step.
  wheel(-250);
  EXPECT_EQ(steps, (std::vector<int32_t>{1, -2}));
  wheel(-110);
  EXPECT_EQ(steps, (std::vector<int32_t>{1, -2, -1})) << "-10 was kept";
  MSG other{};
  other.message = 0x200;
  EXPECT_FALSE(TranslateWheelMessage(nullptr, other, handler));
}

TEST(CvFormInput, MouseMessagesGiveButtonsActionsAndSignedPoints) {
  struct Call {
    int32_t x, y, button, action;
  };
  std::vector<Call> calls;
  struct Sink {
    std::vector<Call>* calls;
    void Mouse(TShiftState, int32_t x, int32_t y, int32_t b, int32_t a) { calls->push_back({x, y, b, a}); }
  } sink{&calls};
  auto handler = TFormMouseHandler::Of<&Sink::Mouse>(&sink);
  // Both coordinates are packed as 16-bit halves of lParam. The cast to uint16_t turns -5 into
  // 0xFFFB; without it the sign bits would spill into the half that holds y.
  auto send = [&](UINT msg, int16_t x, int16_t y) {
    MSG m{};
    m.message = msg;
    m.lParam = static_cast<LPARAM>(static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
    EXPECT_TRUE(TranslateMouseMessage(m, handler));
  };
  send(0x200, -5, 7);
  // The double click produces two calls, a down and a double click, so four messages give five
  // calls.
  send(0x203, 1, 2);
  send(0x205, 3, 4);
  send(0x207, 5, 6);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].x, -5);
  EXPECT_EQ(calls[0].action, ma_Move);
  EXPECT_EQ(calls[1].action, ma_Down) << "a double click comes as down first";
  EXPECT_EQ(calls[2].action, ma_DoubleClick);
  EXPECT_EQ(calls[2].button, mb_Left);
  EXPECT_EQ(calls[3].button, mb_Right);
  EXPECT_EQ(calls[3].action, ma_Up);
  EXPECT_EQ(calls[4].button, mb_Middle);
}

class AltNumpad : public ::testing::Test {
 protected:
  // Key returns the key to let it pass or 0 to swallow it. Only key downs are swallowed, so a
  // character that goes missing was held back by the translation, not by this sink.
  struct Sink {
    std::vector<std::pair<uint16_t, int32_t>> got;
    bool swallowDown = false;
    uint16_t Key(TShiftState, uint16_t key, int32_t kind) {
      got.push_back({key, kind});
      return swallowDown && kind == kk_Down ? 0 : key;
    }
  } sink;
  // Keeps what the translation must remember between messages, such as the digits typed so far.
  // The fixture is made anew for each test, so nothing carries over from one test to another.
  TAltNumpadState state{};
  bool Send(UINT msg, WPARAM w, LPARAM l) {
    MSG m{};
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    return TranslateKeyMessage(m, TFormKeyHandler::Of<&Sink::Key>(&sink), state, true);
  }
  // Bit 29 of a key message's lParam is set while Alt is held.
  static constexpr LPARAM kAltContext = 1 << 29;
  // The character Windows makes when Alt is released after a numpad code.
  static constexpr LPARAM kAltRelease = static_cast<LPARAM>(0x80000000u | (0x38u << 16));
  std::vector<uint16_t> Chars() const {
    std::vector<uint16_t> out;
    for (const auto& g : sink.got)
      if (g.second == kk_Char) out.push_back(g.first);
    return out;
  }
};

TEST_F(AltNumpad, DigitsTypedWithAltGiveTheirCharacter) {
  Send(0x104, VK_MENU, kAltContext);
  // The leading 0 selects code page 1252, where 233 is é. Without it, as in the two runs below,
  // the code is read in code page 437.
  for (int d : {0, 2, 3, 3}) Send(0x104, VK_NUMPAD0 + d, kAltContext);
  Send(0x105, VK_MENU, 0);
  Send(0x106, 233, kAltRelease);
  EXPECT_EQ(Chars(), (std::vector<uint16_t>{0xE9})) << "0233 is é in code page 1252";

  sink.got.clear();
  Send(0x104, VK_MENU, kAltContext);
  Send(0x104, VK_NUMPAD0 + 1, kAltContext);
  // The message carries 1, yet 0x263A arrives, so the character comes from the collected digits
  // and not from wParam. No Alt key-up was sent here; the character message alone finishes the
  // code.
  Send(0x106, 1, kAltRelease);
  EXPECT_EQ(Chars(), (std::vector<uint16_t>{0x263A}));

  sink.got.clear();
  Send(0x104, VK_MENU, kAltContext);
  Send(0x104, VK_NUMPAD0 + 1, kAltContext);
  Send(0x104, VK_NUMPAD0 + 3, kAltContext);
  Send(0x104, VK_NUMPAD0 + 0, kAltContext);
  Send(0x106, 130, kAltRelease);
  EXPECT_EQ(Chars(), (std::vector<uint16_t>{0xE9})) << "130 without a leading 0 is é in code page 437";
}

TEST_F(AltNumpad, ALongRunOfDigitsGivesNothingInsteadOfWrapping) {
  Send(0x104, VK_MENU, kAltContext);
  // 4294967529 would wrap a 32-bit code to 233.
  for (char c : std::string("4294967529")) Send(0x104, VK_NUMPAD0 + (c - '0'), kAltContext);
  Send(0x106, 0, kAltRelease);
  EXPECT_TRUE(Chars().empty());
  // Codes run from 1 to 255. 0 and 256 lie just outside and give 0, meaning no character.
  EXPECT_EQ(AltCodeCharacter(256, true), 0);
  EXPECT_EQ(AltCodeCharacter(0, true), 0);
  EXPECT_EQ(AltCodeCharacter(32, true), u' ');
}

TEST_F(AltNumpad, ASwallowedKeyDownSwallowsItsCharacter) {
  sink.swallowDown = true;
  Send(0x100, 'A', 0);
  // The character arrives in a message of its own after the key down, so the state has to remember
  // that the down was swallowed. The B below shows that this does not carry on to the next key.
  Send(0x102, 'a', 0);
  EXPECT_TRUE(Chars().empty());
  sink.swallowDown = false;
  Send(0x100, 'B', 0);
  Send(0x102, 'b', 0);
  EXPECT_EQ(Chars(), (std::vector<uint16_t>{'b'}));
  EXPECT_FALSE(Send(0x0F, 0, 0));
}

TEST(CvFormFactory, ASecondFactoryOrNoneAtAllIsAnAssertion) {
  // The registration is shared by the whole process. With none registered, a form made without a
  // factory of its own has nothing to build its controller with and asserts.
  ResetFormControllerFactory();
  EXPECT_THROW(New<TCvForm>(nullptr), EAssertionFailed);
  RegisterFormControllerFactory(&MakeNoWindow);
  EXPECT_THROW(RegisterFormControllerFactory(&MakeNoWindow), EAssertionFailed);
  TCvForm* f = New<TCvForm>(nullptr);
  EXPECT_NE(f->Controller(), nullptr);
  f->Free();
  // Leaves no factory behind, since registering over an existing one asserts.
  ResetFormControllerFactory();
}

}  // namespace
}  // namespace cv

/*
 * Checks the control tree: how controls map onto draw frames, and how size, enabled state, focus,
 * keys, styles and font changes move through it. Tree builds a root control on a recording device
 * and adds named children of 10 by 10. A recorder writes "name:id" for the events it hears, so a
 * test compares both which events fire and their order. Take returns the log and empties it, and
 * is called after setup so that only the step under test is compared.
 */
#include "ui/toolkit/cvFrameControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvByteString.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/ui/toolkit/FrameTreeTestUtils.h"
#include "ui/toolkit/cvControlStyles.h"

namespace cv {
namespace {

using frametest::TRecordingDevice;

// Writes "name:id" for every event of the controls it listens to.
class TEventRecorder : public TEventHandler {
 public:
  // The owner must be a control, as the cast is unchecked. A "k" after the id tells that a key
  // event brought its data along.
  void HandleEvent(TRefObject* owner, int32_t id, void* data) override {
    auto* control = static_cast<TFrameControl*>(owner);
    const std::string name(control->Name.View());
    Log += name.empty() ? "?" : name;
    Log += ":" + std::to_string(id);
    if (data && (id == kCtrlKey || id == kCtrlChildKey)) Log += "k";
    Log += " ";
  }
  void Listen(TFrameControl* control) {
    std::vector<int32_t> ids;
    for (int32_t id = 0; id <= kCtrlVisibleChanged; ++id) ids.push_back(id);
    control->GetEvents()->SubscribeMany(ids, this);
  }
  std::string Take() { return std::exchange(Log, std::string()); }
  std::string Log;
};

class TStyledRoot : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles = nullptr;
};

struct Tree {
  TRef<TRecordingDevice> device = Own(New<TRecordingDevice>());
  TRef<TDrawFrame> rootFrame = Own(TDrawFrame::CreateRoot(device.Get()));
  TRef<TStyledRoot> root = Own(New<TStyledRoot>(rootFrame.Get()));
  TRef<TEventRecorder> events = Own(New<TEventRecorder>());

  TFrameControl* Add(TFrameControl* parent, const char* name, bool tabStop = false) {
    auto* control = New<TFrameControl>(parent->CreateChildFrame());
    // Name, tab stop and size are set before listening starts, so the control logs nothing of its
    // own setup; a parent that is already listened to still logs the new child.
    control->SetName(TByteString(name).ToUnicode());
    control->TabStop = tabStop;
    control->SetSize(10, 10);
    events->Listen(control);
    return control;
  }
  // Controls fire events while they are released, so the root goes first, while the recorder, the
  // root frame and the device still exist. The default order would destroy the recorder before the
  // root.
  ~Tree() {
    events->Take();
    root.Reset();
  }
};

TEST(FrameControls, ChildrenFollowTheirFramesOrder) {
  Tree t;
  t.root->SetName(u"root");
  t.events->Listen(t.root.Get());
  TFrameControl* a = t.Add(t.root.Get(), "a");
  TFrameControl* c = t.Add(t.root.Get(), "c");
  // A frame inserted before c's frame makes a control that goes before c.
  auto* b = New<TFrameControl>(t.root->Frame->InsertFrameBefore(c->Frame));
  b->SetName(u"b");
  ASSERT_EQ(t.root->ChildCount(), 3);
  EXPECT_EQ(t.root->Children[1], b);
  EXPECT_EQ(c->Index, 2);
  EXPECT_EQ(a->GetNextSibling(), b);
  EXPECT_EQ(c->GetNextSibling(), nullptr);
  EXPECT_EQ(t.root->GetFirstChild(), a);
  EXPECT_EQ(b->GetRootControl(), t.root.Get());
  // 16 tells the root of a new child; 17, further down, of one taken out.
  EXPECT_EQ(t.events->Take(), "root:16 root:16 root:16 ");

  // A frame below a plain frame below the root still belongs to the root.
  TDrawFrame* plain = t.root->Frame->InsertFrame(0);
  auto* deep = New<TFrameControl>(plain->InsertFrame(0));
  EXPECT_EQ(deep->Parent, t.root.Get());
  EXPECT_EQ(deep->Index, 3);

  auto loneRoot = Own(TDrawFrame::CreateRoot(t.device.Get()));
  TDrawFrame* orphan = loneRoot->InsertFrame(0);
  // loneRoot carries no control, so a control on a frame below it finds none to belong to.
  EXPECT_EQ(AssertText([&] { New<TFrameControl>(orphan); }), u"No root control");
  EXPECT_EQ(AssertText([&] { New<TFrameControl>(a->Frame); }),
            u"TFrameControl.Create: no frame, or a frame with a handler");

  // Releasing a child takes it and its frame out.
  const int32_t frames = t.root->Frame->ChildCount();
  b->Free();
  EXPECT_EQ(t.root->ChildCount(), 3);
  EXPECT_EQ(c->Index, 1);
  EXPECT_EQ(t.root->Frame->ChildCount(), frames - 1);
  EXPECT_EQ(t.events->Take(), "root:16 root:17 ");
}

TEST(FrameControls, SizesAndPositions) {
  Tree t;
  TFrameControl* a = t.Add(t.root.Get(), "a");
  t.events->Take();
  a->SetSize(-5, -1);
  EXPECT_EQ(a->Width, 0);
  EXPECT_EQ(a->Height, 0);
  EXPECT_EQ(t.events->Take(), "a:7 a:8 ");
  a->SetSize(0, 0);
  EXPECT_EQ(t.events->Take(), "");
  a->SetBoundsRect({5, 6, 25, 16});
  EXPECT_EQ(t.events->Take(), "a:9 a:10 a:7 a:8 ");
  EXPECT_EQ(a->GetBoundsRect().Right, 25);
  // Screen coordinates add the control's position and the device's origin, here 100 and 200: 1 + 5
  // + 100 = 106, and back 207 - 200 - 6 = 1.
  EXPECT_EQ(a->ClientToScreen(1, 1).X, 106);
  EXPECT_EQ(a->ScreenToClient(106, 207).Y, 1);
  // HitTest takes coordinates relative to the control; with a width of 20 the last column is 19.
  EXPECT_TRUE(a->HitTest(19, 9));
  EXPECT_FALSE(a->HitTest(20, 9));
}

TEST(FrameControls, DisablingAContainerReachesTheInheritingDescendants) {
  Tree t;
  TFrameControl* box = t.Add(t.root.Get(), "box");
  TFrameControl* inherit = t.Add(box, "inherit");
  TFrameControl* on = t.Add(box, "on");
  TFrameControl* off = t.Add(box, "off");
  TFrameControl* grand = t.Add(inherit, "grand");
  on->SetEnabledState(kEnabledOn);
  off->SetEnabledState(kEnabledOff);
  t.events->Take();
  box->SetEnabled(false);
  // Only controls whose effective state changes report 6, a parent before its children. on and off
  // have a state of their own, so the change does not touch them.
  EXPECT_EQ(t.events->Take(), "box:6 inherit:6 grand:6 ");
  EXPECT_FALSE(grand->GetEnabled());
  EXPECT_TRUE(on->GetEnabled());
  EXPECT_FALSE(off->GetEnabled());
  box->SetEnabled(false);
  EXPECT_EQ(t.events->Take(), "");
  box->SetEnabled(true);
  EXPECT_EQ(t.events->Take(), "box:6 inherit:6 grand:6 ");
}

TEST(FrameControls, FocusFollowsTheActiveChain) {
  Tree t;
  t.root->SetName(u"root");
  TFrameControl* box = t.Add(t.root.Get(), "box");
  TFrameControl* x = t.Add(box, "x");
  TFrameControl* y = t.Add(box, "y");
  t.events->Listen(t.root.Get());
  t.events->Take();
  y->SetFocus();
  EXPECT_TRUE(t.root->Focused && box->Focused && y->Focused);
  EXPECT_FALSE(x->Focused);
  // Activation climbs from y to the root, and each parent reports 19 before and 18 after its
  // child's 3. Only then do the focus events, 5, run from the root down to y.
  EXPECT_EQ(t.events->Take(), "box:19 y:3 box:18 root:19 box:3 root:18 root:5 box:5 y:5 ");
  // Releasing the active child clears it: 19, 4 and 18.
  y->Free();
  EXPECT_EQ(box->ActiveChild, nullptr);
  // The 0 comes from y itself. The parent then drops y as its active child before it reports the
  // removal, so a handler of 17 already finds ActiveChild cleared.
  EXPECT_EQ(t.events->Take(), "y:0 box:19 y:4 y:5 box:18 box:17 ");
  box->SetActiveChild(t.root.Get());  // not its child: nothing
  EXPECT_EQ(t.events->Take(), "");
}

TEST(FrameControls, KeysGoDownTheFocusPathAndBackUp) {
  Tree t;
  t.root->SetName(u"root");
  TFrameControl* box = t.Add(t.root.Get(), "box");
  TFrameControl* x = t.Add(box, "x");
  t.events->Listen(t.root.Get());
  x->SetFocus();
  t.events->Take();
  auto key = Own(New<TKeyboardData>());
  key->Kind = kKeyChar;
  key->Code = u'q';
  t.root->DispatchKey(key.Get());
  // 14 goes to the focused control alone, then 15 climbs from it to the root; the climb reaches
  // the top with the key still not marked as handled.
  EXPECT_EQ(t.events->Take(), "x:14k x:15k box:15k root:15k ");
  EXPECT_FALSE(key->Handled);
}

TEST(FrameControls, TabAndArrowNavigation) {
  Tree t;
  TFrameControl* a = t.Add(t.root.Get(), "a", true);
  TFrameControl* box = t.Add(t.root.Get(), "box");
  TFrameControl* b = t.Add(box, "b", true);
  TFrameControl* c = t.Add(box, "c", true);
  TFrameControl* hidden = t.Add(t.root.Get(), "hidden");
  TFrameControl* h = t.Add(hidden, "h", true);
  TFrameControl* off = t.Add(t.root.Get(), "off", true);
  TFrameControl* d = t.Add(t.root.Get(), "d", true);
  // c is disabled, h sits in a hidden parent and off is hidden itself, which leaves a, b and d as
  // the stops, in tree order.
  c->SetEnabled(false);
  hidden->SetVisible(false);
  off->SetVisible(false);
  (void)h;
  a->SetFocus();
  auto focusedName = [&] {
    TFrameControl* at = t.root.Get();
    while (at->ActiveChild) at = at->ActiveChild;
    return std::string(at->Name.View());
  };
  struct Step {
    int32_t kind;
    uint16_t code;
    uint32_t shift;
    bool handled;
    const char* focused;
  } steps[] = {
      {kKeyChar, 9, 0, true, "b"},
      {kKeyChar, 9, 0, true, "d"},
      {kKeyChar, 9, 0, true, "a"},                        // wraps to the first
      {kKeyChar, 9, kShiftShift, true, "d"},              // and back to the last
      {kKeyChar, 9, kShiftCtrl, false, "d"},              // Ctrl+Tab is not navigation
      {kKeyChar, 9, kShiftCtrl | kShiftShift, false, "d"},
      {kKeyDown, 38, kShiftCtrl | kShiftAlt, true, "b"},  // arrows, whatever is held
      {kKeyDown, 40, 0, true, "d"},
      {kKeyDown, 9, 0, false, "d"},                       // Tab as a key down is not a character
      {kKeyChar, u'x', 0, false, "d"},
  };
  // The steps build on each other: each starts from the focus that the one before left. A new key
  // per step keeps an earlier Handled from carrying over.
  for (const Step& step : steps) {
    auto key = Own(New<TKeyboardData>());
    key->Kind = step.kind;
    key->Code = step.code;
    key->Shift = step.shift;
    t.root->DispatchKey(key.Get());
    EXPECT_EQ(key->Handled != 0, step.handled) << step.code << " " << step.shift;
    EXPECT_EQ(focusedName(), step.focused) << step.code << " " << step.shift;
  }
  EXPECT_TRUE(d->Focused);
  EXPECT_FALSE(a->Focused || b->Focused);
}

TEST(FrameControls, MouseWheelAndStylesFromTheRoot) {
  Tree t;
  TFrameControl* plain = t.Add(t.root.Get(), "plain");
  TFrameControl* inner;
  {
    // The scope acts on controls created inside it: inner goes on refusing the wheel after the
    // scope has ended.
    TNoWheelScope noWheel;
    inner = t.Add(t.root.Get(), "inner");
  }
  TFrameControl* after = t.Add(t.root.Get(), "after");
  EXPECT_TRUE(plain->AcceptsWheel);
  EXPECT_FALSE(inner->AcceptsWheel);
  EXPECT_TRUE(after->AcceptsWheel);
  auto mouse = Own(New<TMouseEx>());
  mouse->Kind = kMouseWheel;
  mouse->Pos = {1, 1};
  EXPECT_EQ(plain->AcceptsMouse(mouse.Get()), 1);
  EXPECT_EQ(inner->AcceptsMouse(mouse.Get()), 0);
  mouse->Kind = kMouseMove;
  EXPECT_EQ(inner->AcceptsMouse(mouse.Get()), 1);

  EXPECT_EQ(plain->ScaleX(7.5), 8);  // without styles: rounded as it is
  auto store = Own(New<TStylesStore>(nullptr, u"lightcolors"));
  // 120 and 144 against the usual 96 dots per inch give factors of 1.25 across and 1.5 down.
  auto styles = Own(New<TControlStyles>(store.Get(), 120.0f, 144.0f));
  t.root->Styles = styles.Get();
  EXPECT_EQ(plain->GetStyles(), styles.Get());
  EXPECT_EQ(plain->ScaleX(10), 12);  // 12.5 rounds to even
  EXPECT_EQ(plain->ScaleY(3), 4);    // 4.5
  EXPECT_EQ(plain->ScaleY(5), 8);    // 7.5
  TFontParams font{};
  plain->GetFont(font);
  EXPECT_EQ(font.Color.R, 0);
  // styles and store are destroyed before t, so the root must not keep the pointer into its own
  // teardown.
  t.root->Styles = nullptr;
}

class TFontCounter : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  // descend decides whether the controls below are told as well; this control has been counted
  // either way.
  void FontChanged(bool& descend) override {
    ++Count;
    descend = Descend;
  }
  int32_t Count = 0;
  bool Descend = true;
};

TEST(FrameControls, FontChangesDescendWhereAsked) {
  Tree t;
  auto* stop = New<TFontCounter>(t.root->CreateChildFrame());
  stop->Descend = false;
  auto* below = New<TFontCounter>(stop->CreateChildFrame());
  auto* open = New<TFontCounter>(t.root->CreateChildFrame());
  auto* under = New<TFontCounter>(open->CreateChildFrame());
  t.root->NotifyFontChanged();
  EXPECT_EQ(stop->Count, 1);
  EXPECT_EQ(below->Count, 0);
  EXPECT_EQ(open->Count, 1);
  EXPECT_EQ(under->Count, 1);
}

// Empty, as only its type matters: FindTag looks a tag up by class.
class TTag : public TRefObject {};

TEST(FrameControls, TagsAreFoundByClassAndOwned) {
  Tree t;
  TFrameControl* a = t.Add(t.root.Get(), "a");
  EXPECT_EQ(a->FindTag<TTag>(), nullptr);
  auto* tag = New<TTag>();
  a->GetTags()->Add(tag);
  EXPECT_EQ(a->FindTag<TTag>(), tag);
}

}  // namespace
}  // namespace cv

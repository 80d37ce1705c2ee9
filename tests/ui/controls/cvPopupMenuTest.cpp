/*
 * Checks a popup menu that belongs to an owner window: where it opens beside a control, how it
 * closes and how its size is limited. The fixture starts an application, shows the owner and
 * directs the menu's CloseNotify to a log. A test fills the menu before opening it, and keys go
 * straight to the menu's root control. Closing calls the log, which copies the outcome for the
 * test to compare.
 */
#include "ui/controls/cvPopupMenu.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/cxScreen.h"
#include "platform/win/winApplication.h"
#include "tests/ui/controls/ListTestUtils.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "winport/user32/user32_monitors.h"

namespace cv {
namespace {


// Copies the menu's state while the notification runs, since a later showing may change it. The
// index starts at -2 so that an untouched log differs from -1, no selection.
class TCloseLog : public TRefObject {
 public:
  void Closed(TPopupForm* popup) {
    auto* menu = static_cast<TPopupMenu*>(popup);
    closes++;
    cancelled = menu->Cancelled;
    index = menu->SelectedIndex();
  }
  int closes = 0;
  bool cancelled = false;
  int32_t index = -2;
};

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    owner = Own(AllocForm(0, false));
    owner->SetFormBounds({100, 100, 600, 1080});
    owner->Show();
    anchor = New<TFrameControl>(owner->RootControl->CreateChildFrame());
    anchor->SetSize(120, 20);
    menu = TPopupMenu::Create(owner.Get());
    menu->CloseNotify = TMethod<void(TPopupForm*)>::Of<&TCloseLog::Closed>(log.Get());
  }
  // The menu goes before its owner, and the owner before the application. Terminate precedes Run
  // so that the loop ends instead of waiting for messages.
  void TearDown() override {
    menu->ReleaseForm();
    owner->SetFormOption(kFormVisible, false);
    owner.Reset();
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  // Entry 2 is a divider, which still takes an index: five entries are items 0, 1, 3 and 4.
  void Fill(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      if (i == 2)
        menu->AddDivider();
      else
        menu->AddItem(u"item " + std::u16string(1, char16_t(u'a' + i % 26)));
    }
    menu->SetWidth(120);
  }
  TRect Bounds() {
    TRect r{};
    menu->Services->GetFormBounds(r);
    return r;
  }
  bool Key(uint16_t code) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kKeyDown;
    key->Code = code;
    menu->Services->RootControl->DispatchKey(key.Get());
    return key->Handled != 0;
  }
  TWinApplication* app = nullptr;
  TRef<TFormServices> owner;
  TFrameControl* anchor = nullptr;
  TPopupMenu* menu = nullptr;
  TRef<TCloseLog> log = Own(New<TCloseLog>());
};

TEST_F(PopupMenuTest, OpensBelowOrAboveTheControlAndStaysOnTheMonitor) {
  Fill(4);
  EXPECT_EQ(menu->GetList()->GetName(), u"MenuList");
  EXPECT_EQ(menu->ListBox->GetName(), u"MenuListBox");
  EXPECT_EQ(menu->Width, 120) << "the smallest outer width";
  EXPECT_EQ(menu->ListBox->Width, 118);
  EXPECT_EQ(menu->Height, menu->GetList()->GetHeightForWidth(118) + 2) << "a one-pixel border";
  const int32_t h = Bounds().Bottom - Bounds().Top;
  // controlY is a row of the screen. For x, -1 means left edges aligned and -3 right edges; for y,
  // -1 means just below the control and -2 just above it, while other values are the expected top.
  // A control at 1030 ends at 1050, so a menu taller than 30 is pushed up to end at 1080.
  struct Case {
    const char* name;
    int32_t controlY;
    bool dropUp, alignRight;
    int32_t x, y;
  } cases[] = {
      {"below", 100, false, false, -1, -1},
      {"pushed up at the bottom edge", 1030, false, false, -1, 1080 - h},
      {"wholly below the monitor", 1075, false, false, -1, 1080 - h},
      {"above", 500, true, false, -1, -2},
      {"right-aligned", 100, false, true, -3, -1},
  };
  for (const Case& c : cases) {
    anchor->SetPosition(10, c.controlY - 100);
    const TPoint top = anchor->ClientToScreen(0, 0);
    ASSERT_TRUE(menu->PopupAt(anchor, c.dropUp, c.alignRight)) << c.name;
    EXPECT_FALSE(menu->ShowAt(owner.Get(), {0, 0})) << "already shown";
    // Read after the refused ShowAt, so this also shows that the refusal moved nothing.
    const TRect r = Bounds();
    const int32_t w = r.Right - r.Left;
    EXPECT_EQ(r.Left, c.x == -1 ? top.X : top.X + anchor->Width - w) << c.name;
    EXPECT_EQ(r.Top, c.y == -1 ? top.Y + anchor->Height : c.y == -2 ? top.Y - h : c.y) << c.name;
    menu->Close();
    EXPECT_FALSE(menu->IsShown()) << c.name;
  }
  EXPECT_EQ(log->closes, 5);
}

TEST_F(PopupMenuTest, EscapeCancelsAndAClickChooses) {
  Fill(5);
  ASSERT_TRUE(menu->PopupAt(anchor, false, false));
  menu->GetList()->FocusItem(menu->GetList()->GetItem(1));
  EXPECT_TRUE(Key(kVkEscape));
  EXPECT_EQ(log->closes, 1);
  EXPECT_TRUE(log->cancelled);
  EXPECT_EQ(log->index, -1) << "the list focus is cleared";
  EXPECT_FALSE(menu->Services->GetVisible());

  ASSERT_TRUE(menu->PopupAt(anchor, false, false));
  // From no focus the three presses reach 0, 1 and then 3.
  Key(kVkDown);
  Key(kVkDown);
  Key(kVkDown);
  EXPECT_EQ(menu->SelectedIndex(), 3) << "the divider is skipped";
  menu->GetList()->FocusedItem()->Click();
  EXPECT_EQ(log->closes, 2);
  EXPECT_FALSE(log->cancelled);
  EXPECT_EQ(log->index, 3) << "the clicked item is focused when the notification runs";

  ASSERT_TRUE(menu->PopupAt(anchor, false, false));
  EXPECT_TRUE(Key(kVkEscape));
  EXPECT_TRUE(log->cancelled) << "an earlier choice does not answer a later showing";
}

TEST_F(PopupMenuTest, MovingTheOwnerClosesThePopup) {
  Fill(3);
  ASSERT_TRUE(menu->PopupAt(anchor, false, false));
  owner->MoveTo(150, 120);
  EXPECT_EQ(log->closes, 1);
  EXPECT_TRUE(log->cancelled);
  EXPECT_FALSE(menu->IsShown());
}

TEST_F(PopupMenuTest, ALongListIsLimitedToTheWorkAreaAndGetsABar) {
  Fill(80);
  // The menu is not shown in this test; filling it settles the sizes. The limit is 1080 less the
  // two border pixels.
  EXPECT_EQ(menu->MaxHeight, 1080 - 2);
  EXPECT_EQ(menu->ListBox->Height, menu->MaxHeight);
  ASSERT_NE(menu->ListBox->VertBar, nullptr);
  const int32_t bar = menu->ListBox->VertBar->Width;
  // The bar's width is added to the list's, not taken from it, so the items keep their full width.
  EXPECT_EQ(menu->ListBox->Width, std::max(118, menu->ListBox->List->GetAutoWidth()) + bar);
  EXPECT_EQ(menu->ListBox->View->Width, menu->ListBox->Width - bar);
}

}  // namespace
}  // namespace cv

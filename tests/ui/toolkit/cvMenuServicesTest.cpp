/*
 * Checks menu descriptions, the queue of delayed popups, the numbering of the main menu bar and
 * two clipped drawing helpers. Nothing appears on screen: the test classes turn clicks, popups and
 * bar updates into log strings, so both the events and their order can be compared. Delayed popups
 * travel through an application event list that the tests run by hand, which separates the moment
 * of posting from the moment of showing. Reference counts show who still holds a menu.
 */
#include "ui/toolkit/cvMenuServices.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvEventList.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace cv {
namespace {

// Runs what is posted only when the test says so, like the application
// between two inputs.
class TManualEvents : public TPostEventListEx {
 public:
  TManualEvents() : TPostEventListEx(16, 1000) {}
  // Reports success without waking anyone, so posted events stay queued until a test calls
  // ProcessAll.
  bool SignalOwner(int32_t) override { return true; }
};

// Installs the list for one test. The destructor body runs before the list member is released, so
// leftovers are processed while the list is still the application's.
struct AppEvents {
  TRef<TManualEvents> list = Own(New<TManualEvents>());
  AppEvents() { SetApplicationEvents(list.Get()); }
  ~AppEvents() {
    list->ProcessAll();
    SetApplicationEvents(nullptr);
  }
};

// Writes "menu:index:id" for every click it hears, and may click again.
class TClickRecorder : public TEventHandler {
 public:
  // The data argument is the menu that was clicked, and its index and id are read during the event
  // because they are reset afterwards. The name is narrowed character by character, which suits
  // ASCII names only.
  void HandleEvent(TRefObject*, int32_t tag, void* data) override {
    auto* menu = static_cast<TMenuDesc*>(data);
    Log += std::string(menu->Name.begin(), menu->Name.end()) + ":" + std::to_string(menu->ClickedIndex) + ":" +
           std::to_string(menu->GetClickedId()) + ":t" + std::to_string(tag) + " ";
    if (ClickAgain >= 0) {
      // Cleared before the nested click; otherwise the inner event would click again without end.
      const int32_t index = std::exchange(ClickAgain, -1);
      menu->ItemClicked(index);
      Log += "after:" + std::to_string(menu->ClickedIndex) + " ";
    }
  }
  std::string Log;
  // Index to click from inside the next event; a negative value means none.
  int32_t ClickAgain = -1;
};

TEST(MenuDesc, ClicksSetTheIndexOnlyWhileTheyAreHandled) {
  auto menu = Own(New<TMenuDesc>(u"m"));
  menu->AddItemId(u"One", 11, true);
  menu->AddSeparator();
  menu->AddItem(u"Three", u"cmd3", false).Flags = kMenuItemRadio | kMenuItemChecked;
  auto* sub = New<TMenuDesc>(u"s");
  sub->AddItemId(u"Deep", 42, true);
  menu->Items[1].Submenu = sub;
  // A separator is an ordinary item with the caption "-", so it takes up an index and can even
  // carry a submenu.
  EXPECT_EQ(menu->Items[1].Caption, u"-");
  EXPECT_TRUE(menu->Items[2].GetChecked() && menu->Items[2].GetRadioItem());
  EXPECT_TRUE(menu->Items[2].Disabled);
  EXPECT_EQ(menu->GetClickedId(), -1);

  auto recorder = Own(New<TClickRecorder>());
  menu->SubscribeClick(recorder.Get(), true, 7);
  menu->ItemClicked(0);
  // The recorder subscribed on the top menu only, yet it hears the submenu's click, with the
  // submenu itself as data and the same tag 7.
  sub->ItemClicked(0);
  EXPECT_EQ(recorder->Log, "m:0:11:t7 s:0:42:t7 ");
  EXPECT_EQ(menu->ClickedIndex, -1);
  recorder->Log.clear();
  // Clicked again from inside its own event: the index comes back.
  recorder->ClickAgain = 2;
  menu->ItemClicked(0);
  // The inner click reports item 2, which has no numeric id and so gives 0. When it returns, the
  // outer event sees its own index 0 again and not -1.
  EXPECT_EQ(recorder->Log, "m:0:11:t7 m:2:0:t7 after:0 ");
  EXPECT_EQ(menu->GetClickedId(), -1);
  // There are only three items; after a click out of range there is still no clicked id.
  menu->ItemClicked(9);
  EXPECT_EQ(menu->GetClickedId(), -1);
}

TEST(MenuDesc, AssignCopiesSubmenusAsNewMenus) {
  auto source = Own(New<TMenuDesc>(u"src"));
  source->AddItem(u"A", u"a", true);
  auto* sub = New<TMenuDesc>(u"sub");
  sub->AddItemId(u"B", 2, true);
  source->Items[0].Submenu = sub;
  auto copy = Own(New<TMenuDesc>(u"copy"));
  // An item that Assign has to discard: the count of 1 below shows that the items are replaced,
  // not appended to.
  copy->AddItem(u"old", u"", true);
  copy->Assign(source.Get());
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_EQ(copy->Name, u"copy");
  EXPECT_EQ(std::string(copy->Items[0].Command.View()), "a");
  ASSERT_NE(copy->Items[0].Submenu, nullptr);
  EXPECT_NE(copy->Items[0].Submenu, sub);
  // The top menu keeps its own name, while a copied submenu takes over the name of its source.
  EXPECT_EQ(copy->Items[0].Submenu->Name, u"sub");
  // Changing the copy and then reading the source shows that the nested items are not shared
  // either.
  copy->Items[0].Submenu->Items[0].Caption = u"changed";
  EXPECT_EQ(sub->Items[0].Caption, u"B");
}

class TTestMenuItem : public TMainMenuItem {
 public:
  using TMainMenuItem::TMainMenuItem;
  // Counts change notices in place of the inherited reaction, so a test can tell a real caption
  // change from a repeated one.
  void Changed() override { ++Changes; }
  void MenuChanged() override {}
  int32_t Changes = 0;
};

class TTestMenuServices : public TMenuServices {
 public:
  // Creating an item also registers it, which is what triggers the bar update in the log.
  TMainMenuItem* CreateMainMenuItem(const std::u16string& caption, TRefObject*) override {
    auto* item = New<TTestMenuItem>(caption);
    AddMainMenuItem(item);
    return item;
  }
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) override {
    Log += std::string(menu->Name.begin(), menu->Name.end()) + "@" + std::to_string(x) + "," + std::to_string(y) +
           " ";
  }
  void UpdateMenuBar(int32_t start) override { Log += "bar" + std::to_string(start) + " "; }
  std::string Log;
};

TEST(MenuServices, PopupsWaitForTheCurrentInputAndComeInOrder) {
  AppEvents app;
  auto services = Own(New<TTestMenuServices>());
  auto first = Own(New<TMenuDesc>(u"first"));
  first->AddItemId(u"x", 1, true);
  auto* second = New<TMenuDesc>(u"second");
  second->AddItemId(u"y", 2, true);
  auto empty = Own(New<TMenuDesc>(u"empty"));
  EXPECT_TRUE(services->PopupLater(10, 20, first.Get(), false));
  // With true the queue takes over the reference from New, so the test never frees second; with
  // false, as for first, it adds a reference of its own.
  EXPECT_TRUE(services->PopupLater(30, 40, second, true));
  // A menu without items, like a null one, is refused and adds nothing to the queue.
  EXPECT_FALSE(services->PopupLater(0, 0, empty.Get(), false));
  EXPECT_FALSE(services->PopupLater(0, 0, nullptr, false));
  EXPECT_EQ(services->Log, "");
  EXPECT_EQ(first->RefCount(), 2);
  app.list->ProcessAll();
  EXPECT_EQ(services->Log, "first@10,20 second@30,40 ");
  EXPECT_EQ(first->RefCount(), 1);
  // A popup still queued when the services go is dropped with its menu.
  services->PopupLater(1, 1, first.Get(), false);
  // The log goes away with the services, so the menu's count, back at 1, is the evidence that the
  // queued entry let go of it.
  services.Reset();
  app.list->ProcessAll();
  EXPECT_EQ(first->RefCount(), 1);
}

TEST(MenuServices, TheBarRenumbersAndWaitsForItsLock) {
  auto services = Own(New<TTestMenuServices>());
  TMainMenuItem* file = services->CreateMainMenuItem(u"File", nullptr);
  services->BeginUpdate();
  TMainMenuItem* edit = services->CreateMainMenuItem(u"Edit", nullptr);
  TMainMenuItem* view = services->CreateMainMenuItem(u"View", nullptr);
  // Only File, added before the lock, has updated the bar. Edit and View are held back and come
  // out as a single update at EndUpdate.
  EXPECT_EQ(services->Log, "bar0 ");
  services->EndUpdate();
  EXPECT_EQ(services->Log, "bar0 bar0 ");
  services->Log.clear();
  edit->Free();
  // Edit had index 1, so the update starts there, and View moves from 2 to 1.
  EXPECT_EQ(services->Log, "bar1 ");
  EXPECT_EQ(view->Index, 1);
  EXPECT_EQ(services->MainItemCount(), 2);
  auto* item = static_cast<TTestMenuItem*>(file);
  // The same caption again is no change; only the switch to "Files" counts.
  item->SetCaption(u"File");
  item->SetCaption(u"Files");
  EXPECT_EQ(item->Changes, 1);
  // Gives View the index of File on purpose, so that removal finds a mismatch and asserts. The
  // true index is put back afterwards, so a later removal finds View in its own place.
  view->Index = 0;
  EXPECT_EQ(AssertText([&] { services->RemoveMainMenuItem(view); }), u"Invalid TMainMenuItem.Index");
  view->Index = 1;
}

TEST(MenuDrawing, ClippedFillsAndThe3DFrame) {
  auto bitmap = Own(New<TDirectBitmap>(5, 4, R8G8B8));
  bitmap->FillRect({0, 0, 5, 4}, 0xFF000000);
  // The first colour draws the top and left edges, the second the bottom and right. The lower left
  // corner belongs to the second, as the last row of the result shows.
  DrawFrame3D(bitmap.Get(), {0, 0, 5, 4}, 0xFF111111, 0xFF222222, {0, 0, 4, 4});
  std::string rows;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      const uint8_t r = bitmap->Rows24[static_cast<size_t>(y)][static_cast<size_t>(x)].R;
      rows += r == 0x11 ? '1' : r == 0x22 ? '2' : '.';
    }
    rows += '/';
  }
  // The right edge lies outside the clip.
  EXPECT_EQ(rows, "1111./1..../1..../2222./");
  // This clip does not meet the rectangle at all, so nothing may be written and the pixel stays
  // black.
  FillClippedRect(bitmap.Get(), 0, 0, 5, 4, 0xFFFFFFFF, {9, 9, 12, 12});
  EXPECT_EQ(bitmap->Rows24[1][1].R, 0);
}

}  // namespace
}  // namespace cv

/*
 * Checks the application's menu objects against the native menus made from them. One test works on
 * the pool of command ids alone; the popup tests post key messages to their own thread first and
 * then open the menu, whose loop takes the waiting keys and returns the chosen item. The bar test
 * attaches a menu to a real window and reads the native menu back after changes to the list.
 * Clicks are gathered in a Clicks record that the items point to. The last test looks at the
 * pixels of an item's picture.
 */
#include "platform/win/winMenu2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/FastDIB.h"
#include "imaging/cvImage.h"
#include "platform/win/winWndAPI.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_menus.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_windows.h"

namespace cv {
namespace {

// The items hold a bare pointer to this record as ClickData, so it has to outlive the menus that
// use it. The tests declare it before the menu reference for that reason.
struct Clicks {
  std::vector<std::u16string> seen;
  static void Record(void* data, TCvMenuItem* item) { static_cast<Clicks*>(data)->seen.push_back(item->Caption); }
};

// The result is a new object that the caller has to take over, by TRef::Adopt for a top menu or by
// SetSubmenu for a nested one. Items share one Clicks record, so the order of captions in it is
// the order of the clicks.
TCvMenu* MenuOf(const std::vector<std::u16string>& captions, Clicks* clicks) {
  auto* menu = New<TCvMenu>();
  for (const auto& caption : captions) {
    TCvMenuItem* item = menu->AddItem(caption);
    item->OnClick = &Clicks::Record;
    item->ClickData = clicks;
  }
  return menu;
}

void PostKeys(std::initializer_list<int> keys) {
  // The thread's queue is made by its first look at it.
  MSG none;
  PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
  for (int key : keys) {
    // The messages go to the thread and not to a window, so they wait in the queue until some
    // message loop of this thread fetches them. The ASSERT leaves just this helper on failure; the
    // calling test goes on.
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, static_cast<WPARAM>(key), 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYUP, static_cast<WPARAM>(key), 0));
  }
}

// The TRUE argument makes the index a position in the native menu and not a command id. Positions
// count native entries, so they differ from list indexes when an item is hidden.
std::u16string NativeText(HMENU menu, UINT position) {
  char16_t buffer[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING | MIIM_FTYPE;
  info.dwTypeData = buffer;
  info.cch = 64;
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
  return buffer;
}

UINT NativeType(HMENU menu, UINT position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
  return info.fType;
}

// Everything goes to the default procedure, so a click recorded after WM_COMMAND cannot come from
// this code.
LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND PlainWindow() {
  // A class name can be registered once per process, so the static keeps the result for later
  // calls.
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"MenuTestWindow";
    return GetWndAPI()->RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  TWndCreateParams params{};
  params.className = u"MenuTestWindow";
  params.style = WS_CAPTION;
  params.width = 300;
  params.height = 200;
  return GetWndAPI()->CreateWindowEx(params, nullptr);
}

TEST(MenuCommandIds, NeverZeroAndThePoolDoubles) {
  // The loop takes ids until 255 is in use, whatever was allocated before this test. It stops at
  // once if the pool has already grown, and the assertion on 256 below then ends the test.
  std::vector<uint16_t> taken;
  while (MenuCommandPoolSize() == 256 && HighestMenuCommandId() < 255) taken.push_back(AllocMenuCommandId());
  for (uint16_t id : taken) EXPECT_NE(id, 0);
  ASSERT_EQ(MenuCommandPoolSize(), 256);
  // With 255 as the highest id in a pool of 256, the next one is 256, which lies just past the end
  // and makes the pool grow to 512.
  uint16_t next = AllocMenuCommandId();
  EXPECT_EQ(next, 256);
  EXPECT_EQ(MenuCommandPoolSize(), 512);
  ReleaseMenuCommandId(next);
  for (uint16_t id : taken) ReleaseMenuCommandId(id);
  // Ten ids from 1000 end at 1000 + 10 - 1 = 1009. That does not fit in 512, and one more doubling
  // to 1024 is enough.
  ReserveMenuCommandIds(1000, 10);
  EXPECT_EQ(HighestMenuCommandId(), 1009);
  EXPECT_EQ(MenuCommandPoolSize(), 1024);
  ReleaseMenuCommandIds(1000, 10);
  // The comparison is loose because ids taken elsewhere in the process may still be held.
  EXPECT_LT(HighestMenuCommandId(), 1000);
}

TEST(NativeMenus, PopupsChooseByKeyboardAndDismissWithoutAClick) {
  Clicks clicks;
  auto menu = TRef<TCvMenu>::Adopt(MenuOf({u"&Copy", u"-", u"Paste", u"Select &All"}, &clicks));
  menu->Item(2)->SetFlags(kNativeItemDisabled);
  // In the second case the first Down lands on Copy, the next steps over the separator to Paste,
  // and Return there chooses nothing and leaves the menu open. The third Down reaches Select All,
  // which the last Return chooses. The single letter A works through the & mark in the caption.
  struct Case {
    std::vector<int> keys;
    const char16_t* chosen;
  } cases[] = {
      {{VK_DOWN, VK_RETURN}, u"&Copy"},
      // The separator is passed over, the disabled item is not chosen.
      {{VK_DOWN, VK_DOWN, VK_RETURN, VK_DOWN, VK_RETURN}, u"Select &All"},
      {{'A'}, u"Select &All"},
      {{VK_DOWN, VK_ESCAPE}, nullptr},
  };
  for (const Case& c : cases) {
    clicks.seen.clear();
    // PostKeys takes an initializer_list, which cannot be made from a vector, so the keys are
    // posted one by one. They must be in the queue before PopupMenuAt, which returns after the
    // menu has closed.
    for (int key : c.keys) PostKeys({key});
    TCvMenuItem* chosen = PopupMenuAt(menu.Get(), 10, 10, false);
    if (!c.chosen) {
      EXPECT_EQ(chosen, nullptr);
      EXPECT_TRUE(clicks.seen.empty());
      continue;
    }
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Caption, c.chosen);
    EXPECT_EQ(clicks.seen, std::vector<std::u16string>{c.chosen});
  }
  EXPECT_EQ(menu->Handle, nullptr) << "native handles exist only while shown";
  EXPECT_TRUE(PopupHelperClassRegistered());
}

TEST(NativeMenus, SubmenusAreFilledWhenTheyOpen) {
  Clicks clicks;
  auto menu = TRef<TCvMenu>::Adopt(MenuOf({u"File", u"Edit"}, &clicks));
  menu->Item(1)->SetSubmenu(MenuOf({u"Undo", u"Redo"}, &clicks));
  int opened = 0;
  menu->Item(1)->Submenu->OnPopup = [](void* data, TCvMenu*) { ++*static_cast<int*>(data); };
  menu->Item(1)->Submenu->PopupData = &opened;
  // Two Downs reach Edit, Right opens its submenu, and the remaining keys choose Redo there.
  // OnPopup counts through PopupData, and the count of 1 shows that it ran once for this opening.
  PostKeys({VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN});
  TCvMenuItem* chosen = PopupMenuAt(menu.Get(), 0, 0, false);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Caption, u"Redo");
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(menu->Item(1)->Submenu->Handle, nullptr);
}

TEST(NativeMenus, TheBarMirrorsItemsAndTheirChanges) {
  HWND window = PlainWindow();
  ASSERT_TRUE(window);
  Clicks clicks;
  auto bar = TRef<TCvMenu>::Adopt(MenuOf({u"File", u"Hidden", u"View"}, &clicks));
  bar->Item(1)->Flags = kNativeItemHidden;
  bar->Item(2)->Shortcut = TShortCut{'V', ssCtrl};
  AttachMainMenu(window, bar.Get());
  HMENU native = GetMenu(window);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native, bar->Handle);
  // The hidden item keeps its place in the list but is not shown.
  EXPECT_EQ(bar->Count(), 3);
  EXPECT_EQ(GetMenuItemCount(native), 2);
  // View is item 2 in the list but stands at native position 1, because the hidden item has no
  // native entry. The shortcut is joined to the caption after a tab.
  EXPECT_EQ(NativeText(native, 1), u"View\tCtrl+V");

  TCvMenuItem* added = bar->AddItem(u"-");
  added->Flags = kNativeItemChecked;
  EXPECT_EQ(GetMenuItemCount(native), 3);
  EXPECT_TRUE(NativeType(native, 2) & MFT_SEPARATOR);
  bar->Item(0)->Caption = u"Datei";
  // The caption is assigned first and Changed follows, so the native text is read back after the
  // item has announced its new state.
  bar->Item(0)->Changed();
  EXPECT_EQ(NativeText(native, 0), u"Datei");
  // The index is that of the list, where the separator is fourth behind the hidden item, though it
  // was at native position 2.
  bar->RemoveItem(3);
  EXPECT_EQ(GetMenuItemCount(native), 2);
  // A command that reaches the window clicks its item.
  SendMessageW(window, WM_COMMAND, bar->Item(2)->CommandId, 0);
  EXPECT_EQ(clicks.seen, std::vector<std::u16string>{u"View"});

  // The value 7 is no change that ItemChanged accepts. The ADD_FAILURE after the call is reached
  // if nothing is thrown; otherwise the handler checks which assertion it was.
  try {
    bar->Helper->ItemChanged(bar.Get(), bar->Item(0), 7);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), u"winMenu2");
    EXPECT_EQ(e.Line(), 883);
  }
  try {
    // After the removal the list holds indexes 0 to 2, so 3 is the first one out of range.
    bar->Item(3);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Line(), 385);
  }
  // The window goes first, so DetachMainMenu runs on a menu whose window no longer exists.
  GetWndAPI()->DestroyWindow(window);
  EXPECT_EQ(GetMenu(window), nullptr);
  DetachMainMenu(bar.Get());
}

// Each colour is multiplied by alpha / 255. For 0x80C86432 alpha is 128, so 200 becomes 100
// (0x64), 100 becomes 50 (0x32) and 50 becomes 25 (0x19). Alpha 0 clears even white to 0, and
// alpha 255 leaves the pixel as it was.
TEST(NativeMenus, ItemPicturesArePremultipliedKeepingOpaqueColours) {
  TDibBitmap* bitmap = CreateDibBitmap(3, 1, 32);
  auto* row = reinterpret_cast<uint32_t*>(bitmap->DIB->ImageRow(0));
  row[0] = 0x00FFFFFFu;
  row[1] = 0x80C86432u;
  row[2] = 0xFFFF80FFu;
  auto item = TRef<TCvMenuItem>::Adopt(New<TCvMenuItem>());
  item->SetPicture(BitmapToImage(bitmap, true, u""));
  TFastDIB* dib = item->PictureDib();
  ASSERT_NE(dib, nullptr);
  auto* out = reinterpret_cast<uint32_t*>(dib->ImageRow(0));
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0x80643219u);
  EXPECT_EQ(out[2], 0xFFFF80FFu);
  EXPECT_EQ(dib->DC, nullptr);
}

}  // namespace
}  // namespace cv

/*
 * Drives the Windows menu services from menu descriptions down to native menus, and back from
 * clicks to the handlers that hear them. Descriptions are built by hand, turned into menus and
 * compared item by item; popups are steered by key messages posted beforehand, and the menu bar is
 * checked on a window through the native menu functions. The bar test is one long sequence in
 * which each step starts from the state the step before has left. The dark style is tested by
 * calling the bar's measure and draw callbacks directly and reading the pixels they leave in a
 * bitmap.
 */
#include "ui/toolkit/winMenuServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvEventList.h"
#include "imaging/FastDIB.h"
#include "platform/win/winExplorerMenu.h"
#include "platform/win/winWndAPI.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "ui/toolkit/cvControlStyles.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_menus.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"
#include "winport/user32/user32_windows.h"

namespace cv {
namespace {

// Writes "menu:index " for every click it hears.
class TClicks : public TEventHandler {
 public:
  // The event's data is the description that holds the clicked item, so a click in a submenu is
  // logged under the submenu's name. Narrowing to char keeps ASCII names whole.
  void HandleEvent(TRefObject*, int32_t, void* data) override {
    auto* menu = static_cast<TMenuDesc*>(data);
    Log += std::string(menu->Name.begin(), menu->Name.end()) + ":" + std::to_string(menu->ClickedIndex) + " ";
  }
  void BarClick(TMainMenuItem* item) { Log += "bar:" + std::string(item->Caption.begin(), item->Caption.end()) + " "; }
  std::string Log;
};

// Messages posted to the thread wait in its queue until a menu's own loop reads them, so the keys
// have to be posted before the menu opens. An ASSERT in here leaves this function and not the test
// that called it.
void PostKeys(const std::vector<int>& keys) {
  // The thread's queue is made by its first look at it.
  MSG none;
  PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
  for (int key : keys) {
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, static_cast<WPARAM>(key), 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYUP, static_cast<WPARAM>(key), 0));
  }
}

LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND PlainWindow() {
  // The class is registered once per process, by the static's initializer on the first call, and
  // later windows share it. The caller destroys the window it gets.
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"MenuServicesTestWindow";
    return GetWndAPI()->RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  TWndCreateParams params{};
  params.className = u"MenuServicesTestWindow";
  params.style = WS_CAPTION;
  params.width = 200;
  params.height = 100;
  return GetWndAPI()->CreateWindowEx(params, nullptr);
}

std::u16string NativeText(HMENU menu, UINT position) {
  char16_t buffer[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING;
  info.dwTypeData = buffer;
  info.cch = 64;
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
  return buffer;
}

UINT NativeState(HMENU menu, UINT position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE;
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
  return info.fState;
}

// Without a window the services still keep a bar, but there is nothing to attach it to.
TWinMenuServices* NewServices(HWND window = nullptr) {
  return static_cast<TWinMenuServices*>(NewWinMenuServices(window, nullptr));
}

TEST(WinMenuServices, AreTheInstalledFactoriesAndAFileHasNoShellMenuHere) {
  EXPECT_EQ(GetMenuServicesFactory(), &NewWinMenuServices);
  EXPECT_EQ(GetExplorerMenuFactory(), &NewExplorerMenuDesc);
  EXPECT_EQ(NewExplorerMenuDesc(u"/"), nullptr);
  EXPECT_EQ(NewExplorerMenuDesc(u"/no/such/file"), nullptr);
}

TEST(WinMenuServices, NativeMenusMirrorTheirDescriptions) {
  auto services = Own(NewServices());
  auto desc = Own(New<TMenuDesc>(u"m"));
  desc->AddItemId(u"Plain", 1, true);
  desc->AddItemId(u"Off", 2, false);
  TMenuItemDesc& radio = desc->AddItemId(u"Radio", 3, true);
  radio.Flags = kMenuItemRadio | kMenuItemChecked;
  radio.Shortcut = TShortCut{'R', kShiftCtrl};
  // A separator stays one whatever it carries.
  TMenuItemDesc& separator = desc->AddSeparator();
  separator.Disabled = 1;
  separator.Flags = kMenuItemChecked;
  separator.Shortcut = TShortCut{'S', 0};
  separator.Submenu = New<TMenuDesc>(u"lost");
  separator.Submenu->AddItemId(u"x", 9, true);
  TMenuItemDesc& parent = desc->AddItemId(u"More", 5, true);
  parent.Shortcut = TShortCut{'M', 0};
  parent.Flags = kMenuItemChecked;
  parent.Submenu = New<TMenuDesc>(u"sub");
  parent.Submenu->AddItemId(u"Deep", 6, true);
  TMenuItemDesc& empty = desc->AddItemId(u"Empty", 7, true);
  empty.Submenu = New<TMenuDesc>(u"none");
  TMenuItemDesc& shell = desc->AddItemId(u"Shell", 8, true);
  shell.Submenu = New<TMenuDesc>(u":shell");
  auto* explorer = New<TCvExplorerMenu>(static_cast<TShellMenu*>(nullptr));
  shell.Submenu->Tag = explorer;
  // A submenu with no items would count as none, as the one before shows, so this one gets a
  // separator.
  shell.Submenu->AddSeparator();
  // Makes Plain the default item, which is why the table expects kNativeItemDefault for it.
  desc->DefaultIndex = 0;

  auto menu = TRef<TCvMenu>::Adopt(New<TCvMenu>());
  services->BuildMenu(menu.Get(), desc.Get());
  EXPECT_EQ(menu->Tag, desc.Get());
  struct Case {
    const char16_t* caption;
    uint8_t flags;
    uint16_t shortcut;
    bool submenu;
  } cases[] = {
      {u"Plain", kNativeItemDefault, 0, false},
      {u"Off", kNativeItemDisabled, 0, false},
      {u"Radio", kNativeItemRadio | kNativeItemChecked, 'R', false},
      {u"-", 0, 0, false},
      // An item with a submenu has no shortcut and no check.
      {u"More", 0, 0, true},
      // An empty submenu is none.
      {u"Empty", 0, 0, false},
      {u"Shell", 0, 0, true},
  };
  ASSERT_EQ(menu->Count(), static_cast<int32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TCvMenuItem* item = menu->Item(static_cast<int32_t>(i));
    EXPECT_EQ(item->Caption, c.caption) << i;
    EXPECT_EQ(item->Flags, c.flags) << i;
    EXPECT_EQ(item->Shortcut.Key, c.shortcut) << i;
    EXPECT_EQ(item->Submenu != nullptr, c.submenu) << i;
  }
  EXPECT_EQ(menu->Item(2)->Shortcut.Shift, kShiftCtrl);
  TCvMenu* sub = menu->Item(4)->Submenu;
  ASSERT_EQ(sub->Count(), 1);
  EXPECT_EQ(sub->Tag, parent.Submenu);
  EXPECT_EQ(sub->Item(0)->Caption, u"Deep");
  EXPECT_EQ(menu->Item(6)->Submenu, explorer) << "the shell's menu itself, shared";

  // Built again from fewer items: the same native items, the rest released.
  TCvMenuItem* first = menu->Item(0);
  // This description sets no default item, so Plain loses that flag and has kNativeItemDisabled
  // alone. The second item was Off and disabled; it becomes a separator with its flags cleared.
  auto shorter = Own(New<TMenuDesc>(u"m"));
  shorter->AddItemId(u"Plain", 1, false);
  shorter->AddSeparator();
  services->BuildMenu(menu.Get(), shorter.Get());
  ASSERT_EQ(menu->Count(), 2);
  EXPECT_EQ(menu->Item(0), first);
  EXPECT_EQ(first->Flags, kNativeItemDisabled);
  EXPECT_EQ(menu->Item(1)->Caption, u"-");
  EXPECT_EQ(menu->Item(1)->Flags, 0);
}

TEST(WinMenuServices, APopupReportsTheChosenItemToItsDescription) {
  auto services = Own(NewServices());
  auto clicks = Own(New<TClicks>());
  auto desc = Own(New<TMenuDesc>(u"m"));
  desc->AddItemId(u"One", 1, true);
  TMenuItemDesc& more = desc->AddItemId(u"More", 2, true);
  more.Submenu = New<TMenuDesc>(u"sub");
  more.Submenu->AddItemId(u"Deep", 3, true);
  more.Submenu->AddItemId(u"Deeper", 4, true);
  desc->AddSeparator();
  desc->AddItemId(u"Off", 5, false);
  desc->AddItemId(u"Last", 6, true);
  // One subscription on the outer description also hears clicks in its submenu: the fourth case
  // logs sub:1.
  desc->SubscribeClick(clicks.Get(), true, 0);
  // Indexes run from 0 (One) to 4 (Last), separator included. In the second case the first UP goes
  // to 4 and the next to 3, where RETURN does nothing; two more go past the separator at 2 to 1
  // and then 0, and RETURN reports m:0. In the fourth, DOWN twice reaches 1, RIGHT opens its
  // submenu, and the two DOWNs there reach 0 and 1.
  struct Case {
    std::vector<int> keys;
    const char* log;
  } cases[] = {
      {{VK_DOWN, VK_RETURN}, "m:0 "},
      // The disabled item is not chosen.
      {{VK_UP, VK_UP, VK_RETURN, VK_UP, VK_UP, VK_RETURN}, "m:0 "},
      {{VK_UP, VK_RETURN}, "m:4 "},
      {{VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN}, "sub:1 "},
      {{VK_DOWN, VK_ESCAPE}, ""},
  };
  for (const Case& c : cases) {
    clicks->Log.clear();
    PostKeys(c.keys);
    services->Popup(10, 10, desc.Get());
    EXPECT_EQ(clicks->Log, c.log);
    ASSERT_NE(services->LastPopup, nullptr);
    EXPECT_EQ(services->LastPopup->Handle, nullptr) << "native handles exist only while shown";
    EXPECT_EQ(services->LastPopup->Tag, nullptr) << "the popup does not keep its description";
  }
}

TEST(WinMenuServices, TheBarFollowsItsItemsOnTheWindow) {
  HWND window = PlainWindow();
  ASSERT_NE(window, nullptr);
  // Made outside the block, because callbacks of the bar's items point to it and it has to outlive
  // the services.
  auto clicks = Own(New<TClicks>());
  {
    auto services = Own(NewServices(window));
    TMainMenuItem* file = services->CreateMainMenuItem(u"&File", nullptr);
    TMainMenuItem* help = services->CreateMainMenuItem(u"&Help", nullptr);
    help->OnClick = TMethod<void(TMainMenuItem*)>::Of<&TClicks::BarClick>(clicks.Get());
    ASSERT_EQ(services->MainItemCount(), 2);
    EXPECT_EQ(services->MainItems[1], help);
    HMENU bar = GetMenu(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar, services->Bar->Handle);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    EXPECT_EQ(NativeText(bar, 0), u"&File");

    file->Disabled = 1;
    file->Changed();
    // MFS_GRAYED is more than one bit, so the masked state is compared with the whole value.
    EXPECT_EQ(NativeState(bar, 0) & MFS_GRAYED, MFS_GRAYED);
    file->SetCaption(u"&Edit");
    EXPECT_EQ(NativeText(bar, 0), u"&Edit") << "a new caption alone reaches the bar";
    file->Hidden = 1;
    file->Changed();
    services->UpdateMenuBar(0);
    // The handle is read again after an update, since the window may have been given another menu.
    bar = GetMenu(window);
    EXPECT_EQ(GetMenuItemCount(bar), 1) << "a hidden item leaves the bar";
    EXPECT_EQ(services->Bar->Count(), 2) << "and keeps its place";
    file->Hidden = 0;
    file->Changed();
    services->UpdateMenuBar(0);
    bar = GetMenu(window);
    ASSERT_EQ(GetMenuItemCount(bar), 2);

    // A zero high word marks a command from a menu, and the low word is the item's id; the command
    // has to find its way to the callback of Help.
    SendMessageW(window, WM_COMMAND, services->Bar->Item(1)->CommandId, 0);
    EXPECT_EQ(clicks->Log, "bar:&Help ");

    // A drop-down is made at once, and later built again when it opens.
    file->Menu->AddItemId(u"Open", 1, true);
    file->OnClick = TMethod<void(TMainMenuItem*)>::Of<&TClicks::BarClick>(clicks.Get());
    file->MenuChanged();
    TCvMenu* drop = services->Bar->Item(0)->Submenu;
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->Count(), 1);
    file->Menu->AddItemId(u"Close", 2, true);
    file->MenuChanged();
    EXPECT_EQ(drop->Count(), 1) << "waits for the drop-down to open";
    services->UpdateMenuBar(0);
    ASSERT_NE(drop->Handle, nullptr);
    clicks->Log.clear();
    // Windows sends this message just before a drop-down is shown, with its menu handle in wParam,
    // so the drop-down needs its native handle by now. The callback runs before the rebuild, so
    // items it adds to the description can still appear.
    SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(drop->Handle), 0);
    EXPECT_EQ(clicks->Log, "bar:&Edit ") << "the item's callback first";
    EXPECT_EQ(drop->Count(), 2);
    EXPECT_EQ(GetMenuItemCount(drop->Handle), 2);
    // An empty description means no drop-down, so the submenu goes and drop is not to be used
    // after this.
    file->Menu->Clear();
    file->MenuChanged();
    EXPECT_EQ(services->Bar->Item(0)->Submenu, nullptr);
  }
  EXPECT_EQ(GetMenu(window), nullptr) << "the bar leaves the window with its services";
  GetWndAPI()->DestroyWindow(window);
}

TEST(WinMenuServices, AnItemHeldBeyondItsServicesLetsGoOfTheBar) {
  auto services = Own(NewServices());
  TMainMenuItem* item = services->CreateMainMenuItem(u"File", nullptr);
  item->Menu->AddItemId(u"Open", 1, true);
  item->MenuChanged();
  // A second reference keeps the item alive when the services let go of theirs; without it the
  // reads below would touch a freed object.
  TRef<TMainMenuItem> held(item);
  services.Reset();
  auto* own = static_cast<TWinMainMenuItem*>(item);
  // Both links back are cleared, so the later SetCaption and MenuChanged have no bar to update.
  EXPECT_EQ(own->BarItem, nullptr);
  EXPECT_EQ(own->OwnerServices, nullptr);
  // Nothing of the gone bar is touched.
  item->SetCaption(u"Edit");
  item->MenuChanged();
}

TEST(WinMenuServices, ADarkStyleDrawsTheBarInItsColours) {
  TStylesStore* light = GetStylesStore(kLightTheme);
  TStylesStore* dark = GetStylesStore(kDarkTheme);
  ASSERT_TRUE(dark->Dark);
  ASSERT_FALSE(light->Dark);
  auto lightStyles = Own(New<TControlStyles>(light, 96.0f, 96.0f));
  auto lightServices = Own(static_cast<TWinMenuServices*>(NewWinMenuServices(nullptr, lightStyles.Get())));
  EXPECT_EQ(lightServices->Theme, nullptr);
  EXPECT_FALSE(lightServices->Bar->OwnerDraw);

  HWND window = PlainWindow();
  auto styles = Own(New<TControlStyles>(dark, 96.0f, 96.0f));
  auto services = Own(static_cast<TWinMenuServices*>(NewWinMenuServices(window, styles.Get())));
  TMenuTheme* theme = services->Theme;
  ASSERT_NE(theme, nullptr);
  EXPECT_TRUE(services->Bar->OwnerDraw);
  // The blended colour is packed as 0xRRGGBB, which the shifts by 16 and 8 take apart.
  const uint32_t half = dark->BlendColor(0.5f);
  EXPECT_EQ(theme->DisabledTextColor.R, (half >> 16) & 0xFF);
  EXPECT_EQ(theme->DisabledTextColor.G, (half >> 8) & 0xFF);
  EXPECT_EQ(theme->DisabledTextColor.B, half & 0xFF);
  EXPECT_EQ(FColorToColorRef(theme->HighlightColor), RGB(0, 120, 215));
  EXPECT_EQ(FColorToColorRef(theme->HighlightTextColor), RGB(255, 255, 255));
  EXPECT_EQ(FColorToColorRef(theme->BarColor), FColorToColorRef(styles->DefFont.BkColor));

  TMainMenuItem* file = services->CreateMainMenuItem(u"&File", nullptr);
  TMainMenuItem* plain = services->CreateMainMenuItem(u"File", nullptr);
  TCvMenu* bar = services->Bar;
  // The callbacks are called directly with the data stored beside them, so no menu has to be
  // shown.
  UINT width = 0, height = 0, plainWidth = 0, plainHeight = 0;
  bar->OnMeasure(bar->MeasureData, bar->Item(0), width, height);
  bar->OnMeasure(bar->MeasureData, bar->Item(1), plainWidth, plainHeight);
  EXPECT_GT(width, 0u);
  EXPECT_EQ(width, plainWidth) << "measured without the ampersand";
  EXPECT_EQ(height, static_cast<UINT>(GetSystemMetrics(SM_CYMENU)));

  RECT windowRect{};
  GetWindowRect(window, &windowRect);
  // The last item fills up to this edge, so the bitmap is made as wide as the window for its last
  // column to be readable.
  const int32_t barWidth = windowRect.right - windowRect.left;
  auto dib = Own(New<TFastDIB>());
  dib->SetSize(barWidth, 20, 32);
  ASSERT_NE(dib->DC, nullptr);
  auto pixel = [&](int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(dib->ImageRow(y))[x] & 0xFFFFFF;
  };
  auto rgb = [](TFColor c) { return static_cast<uint32_t>(c.R) << 16 | static_cast<uint32_t>(c.G) << 8 | c.B; };
  // The item covers x from 0 to 39: column 1 lies inside it, and column 60 outside, in the area
  // that the last item is to fill.
  bar->OnDraw(bar->DrawData, bar->Item(0), dib->DC, RECT{0, 0, 40, 20}, true);
  EXPECT_EQ(pixel(1, 1), rgb(theme->HighlightColor)) << "a selected item in the highlight colour";
  EXPECT_EQ(pixel(60, 1), 0u) << "no fill behind an item that is not the last";
  bar->OnDraw(bar->DrawData, bar->Item(1), dib->DC, RECT{40, 0, 80, 20}, false);
  EXPECT_EQ(pixel(41, 1), rgb(theme->BarColor));
  EXPECT_EQ(pixel(barWidth - 1, 1), rgb(theme->BarColor)) << "behind the last item to the bar's edge";
  services.Reset();
  GetWndAPI()->DestroyWindow(window);
}

}  // namespace
}  // namespace cv

/*
 * Mirrors neutral menu descriptions into native menus and routes clicks back. BuildMenu writes the
 * description into the native menu's Tag and keeps item positions equal to description positions;
 * ItemClicked relies on both to find what was chosen. A bar submenu is filled at once the first
 * time and later only marked, to be rebuilt when it next opens, while an ordinary popup is built
 * anew per call. The constructor only creates the bar; UpdateMenuBar attaches it to the window.
 * With a theme, the bar is measured and drawn here.
 */
#include "ui/toolkit/winMenuServices.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/win/winExplorerMenu.h"
#include "text/winFontUtils.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvStdFrameControls.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/gdi32/gdi32_fonts.h"
#include "winport/gdi32/gdi32_text.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

constexpr const char16_t* kShellMenuName = u":shell";
constexpr float kDisabledBlend = 0.5f;

// Takes the lowest byte as the first component and drops the top byte: 0xFF336699 gives 0x99,
// 0x66, 0x33.
TFColor ColorOfArgb(uint32_t color) {
  return TFColor{static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                 static_cast<uint8_t>((color >> 16) & 0xFF)};
}

// Tags are not owned; once a popup has been tracked its descriptions may go.
void ForgetTags(TCvMenu* menu, int depth = 0) {
  // Explorer menus are passed over because BuildMenu hangs them in without setting their Tag. The
  // depth limit ends the walk should menus be nested in a loop.
  if (!menu || depth > 64 || dynamic_cast<TCvExplorerMenu*>(menu)) return;
  menu->Tag = nullptr;
  for (int32_t i = 0; i < menu->Count(); ++i) ForgetTags(menu->Item(i)->Submenu, depth + 1);
}

void FillColor(HDC dc, const RECT& rect, TFColor color) {
  if (rect.left >= rect.right || rect.top >= rect.bottom) return;
  HBRUSH brush = CreateSolidBrush(FColorToColorRef(color));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

bool IsLastVisibleItem(TCvMenu* bar, TCvMenuItem* item) {
  for (int32_t i = bar->Count() - 1; i >= 0; --i) {
    TCvMenuItem* candidate = bar->Item(i);
    if (!(candidate->Flags & kNativeItemHidden)) return candidate == item;
  }
  return false;
}

struct FactoryInstaller {
  FactoryInstaller() {
    SetMenuServicesFactory(NewWinMenuServices);
    SetExplorerMenuFactory(NewExplorerMenuDesc);
  }
} factoryInstaller;

}  // namespace

// The theme.

TMenuTheme::TMenuTheme(TControlStyles* styles) {
  Font = styles->DefFont;
  BarColor = Font.BkColor;
  HighlightTextColor = ColorRefToFColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
  HighlightColor = ColorRefToFColor(GetSysColor(COLOR_MENUHILIGHT));
  DisabledTextColor = ColorOfArgb(styles->Store->BlendColor(kDisabledBlend));
}

// The bar items.

TWinMainMenuItem::TWinMainMenuItem(TWinMenuServices* services, const std::u16string& caption)
    : TMainMenuItem(caption), OwnerServices(services) {
  BarItem = services->Bar->AddItem(caption);
  BarItem->OnClick = &TWinMainMenuItem::BarItemClicked;
  BarItem->ClickData = this;
}

void TWinMainMenuItem::Dispose() {
  cv::Free(std::exchange(BarItem, nullptr));
  TMainMenuItem::Dispose();
}

void TWinMainMenuItem::BarItemClicked(void* data, TCvMenuItem*) {
  auto* self = static_cast<TWinMainMenuItem*>(data);
  if (self->OnClick.Assigned()) self->OnClick(self);
}

void TWinMainMenuItem::SubmenuOpens(void* data, TCvMenu* menu) {
  auto* self = static_cast<TWinMainMenuItem*>(data);
  // The click handler may drop the item, and the code below still reads it.
  TRef<TWinMainMenuItem> keep(self);
  if (self->OnClick.Assigned()) self->OnClick(self);
  // The handler is a chance to refresh the description just before it shows. MenuChanged then only
  // sets RebuildPending, so several changes cost one rebuild. Services and menu are tested after
  // the handler, which may have removed them.
  if (self->RebuildPending && self->OwnerServices && self->Menu) {
    self->RebuildPending = 0;
    self->OwnerServices->BuildMenu(menu, self->Menu);
  }
}

void TWinMainMenuItem::Changed() {
  if (!BarItem) return;
  uint8_t flags = BarItem->Flags & ~(kNativeItemHidden | kNativeItemDisabled);
  if (Hidden) flags |= kNativeItemHidden;
  if (Disabled) flags |= kNativeItemDisabled;
  // A new caption alone shows as well.
  const bool captionChanged = BarItem->Caption != Caption;
  BarItem->Caption = Caption;
  if (flags != BarItem->Flags)
    BarItem->SetFlags(flags);
  else if (captionChanged)
    BarItem->Changed();
}

void TWinMainMenuItem::MenuChanged() {
  if (!BarItem || !OwnerServices) return;
  if (!Menu || Menu->Count() == 0) {
    BarItem->SetSubmenu(nullptr);
    RebuildPending = 0;
    return;
  }
  if (!BarItem->Submenu) {
    auto* submenu = New<TCvMenu>();
    submenu->OnPopup = &TWinMainMenuItem::SubmenuOpens;
    submenu->PopupData = this;
    BarItem->SetSubmenu(submenu);
    OwnerServices->BuildMenu(submenu, Menu);
  } else {
    // The rebuild waits for SubmenuOpens, so a menu that is not opened again costs nothing.
    RebuildPending = 1;
  }
}

// The services.

TWinMenuServices::TWinMenuServices(HWND window, TMenuTheme* theme) : Window(window), Theme(theme) {
  Bar = New<TCvMenu>();
  if (Theme) {
    Bar->OwnerDraw = true;
    Bar->OnMeasure = &TWinMenuServices::MeasureBarItem;
    Bar->MeasureData = this;
    Bar->OnDraw = &TWinMenuServices::DrawBarItem;
    Bar->DrawData = this;
  }
}

void TWinMenuServices::Dispose() {
  // An item that someone still holds loses its place on the bar now, while
  // the bar still holds it.
  std::vector<TWinMainMenuItem*> items;
  for (TMainMenuItem* item : MainItems)
    if (auto* own = dynamic_cast<TWinMainMenuItem*>(item)) {
      // The base Dispose is where the services' hold on the items ends; this extra reference keeps
      // each one valid for the loop after it.
      cv::AddRef(own);
      items.push_back(own);
    }
  TMenuServices::Dispose();
  for (TWinMainMenuItem* item : items) {
    cv::Free(std::exchange(item->BarItem, nullptr));
    // An item that outlives the services finds nil here, which MenuChanged and SubmenuOpens test
    // before calling BuildMenu.
    item->OwnerServices = nullptr;
    item->Free();
  }
  cv::Free(std::exchange(LastPopup, nullptr));
  if (Bar) {
    // The window must let go of the bar before the bar is released.
    DetachMainMenu(Bar);
    cv::Free(std::exchange(Bar, nullptr));
  }
  cv::Free(std::exchange(Theme, nullptr));
}

TMainMenuItem* TWinMenuServices::CreateMainMenuItem(const std::u16string& caption, TRefObject*) {
  // On the bar at once, as its native item is: the services hold it.
  auto* item = New<TWinMainMenuItem>(this, caption);
  AddMainMenuItem(item);
  return item;
}

void TWinMenuServices::ItemClicked(void*, TCvMenuItem* item) {
  TCvMenu* parent = item->Parent;
  if (!parent) return;
  // IndexOf equals the description's index because BuildMenu keeps the two lists in step. A menu
  // whose Tag was cleared reports nothing.
  if (auto* desc = dynamic_cast<TMenuDesc*>(parent->Tag)) desc->ItemClicked(parent->IndexOf(item));
}

// Works by position. With 3 native items and a description of 5, items 0 to 2 are reused and two
// added; with a description of 1, the last two are removed from the end. A nil description empties
// the menu.
void TWinMenuServices::BuildMenu(TCvMenu* menu, TMenuDesc* desc) {
  menu->Tag = desc;
  const int32_t count = desc ? desc->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TMenuItemDesc& source = desc->Items[static_cast<size_t>(i)];
    TCvMenuItem* item;
    if (i < menu->Count()) {
      item = menu->Item(i);
    } else {
      item = menu->AddItem(u"");
      item->OnClick = &TWinMenuServices::ItemClicked;
      item->ClickData = this;
    }
    // Starting from the hidden bit alone clears check, radio, disabled and default marks left by
    // an earlier build.
    uint8_t flags = item->Flags & kNativeItemHidden;
    bool changed = false;
    if (source.Caption != kMenuSeparatorCaption) {
      if (source.Disabled) flags |= kNativeItemDisabled;
      if (item->Caption != source.Caption) {
        item->Caption = source.Caption;
        changed = true;
      }
      TMenuDesc* sub = source.Submenu;
      auto* explorer = sub ? dynamic_cast<TCvExplorerMenu*>(sub->Tag) : nullptr;
      if (explorer || (sub && sub->Count() > 0)) {
        item->Shortcut = TShortCut{};
        if (explorer) {
          // SetSubmenu is handed a reference, as with the New below, so the tag's menu needs one
          // more.
          explorer->AddRef();
          item->SetSubmenu(explorer);
        } else {
          // A shell menu left from an earlier build is replaced, or BuildMenu would write ordinary
          // items into it.
          if (!item->Submenu || dynamic_cast<TCvExplorerMenu*>(item->Submenu)) item->SetSubmenu(New<TCvMenu>());
          BuildMenu(item->Submenu, sub);
        }
      } else {
        item->SetSubmenu(nullptr);
        if (source.GetRadioItem()) flags |= kNativeItemRadio;
        if (source.GetChecked()) flags |= kNativeItemChecked;
        if (item->Shortcut.Key != source.Shortcut.Key || item->Shortcut.Shift != source.Shortcut.Shift) {
          item->Shortcut = source.Shortcut;
          changed = true;
        }
      }
    } else {
      item->SetSubmenu(nullptr);
      if (item->Caption != kMenuSeparatorCaption) {
        item->Caption = kMenuSeparatorCaption;
        changed = true;
      }
      item->Shortcut = TShortCut{};
    }
    if (i == desc->DefaultIndex) flags |= kNativeItemDefault;
    if (flags != item->Flags)
      item->SetFlags(flags);
    else if (changed)
      item->Changed();
  }
  while (menu->Count() > count) menu->RemoveItem(menu->Count() - 1);
}

void TWinMenuServices::Popup(int32_t x, int32_t y, TMenuDesc* menu) {
  if (!menu) return;
  // A chosen item's handler may close the form and release these services while the menu is still
  // being tracked.
  TRef<TWinMenuServices> keep(this);
  TRef<TCvMenu> native;
  if (auto* explorer = dynamic_cast<TCvExplorerMenu*>(menu->Tag)) {
    native = TRef<TCvMenu>(explorer);
  } else {
    cv::Free(std::exchange(LastPopup, nullptr));
    LastPopup = New<TCvMenu>();
    BuildMenu(LastPopup, menu);
    native = TRef<TCvMenu>(LastPopup);
  }
  PopupMenuAt(native.Get(), x, y, false);
  // A nested Popup may have replaced LastPopup meanwhile; then the newer menu keeps its tags. A
  // shell menu fails the comparison too.
  if (native.Get() == LastPopup) ForgetTags(LastPopup);
}

void TWinMenuServices::UpdateMenuBar(int32_t) {
  RECT before{}, after{};
  const bool watch = OnChange.Assigned();
  if (watch) GetClientRect(Window, &before);
  DetachMainMenu(Bar);
  AttachMainMenu(Window, Bar);
  if (!watch) return;
  GetClientRect(Window, &after);
  // Adding, removing or wrapping the bar changes the client height, and only then is OnChange
  // called.
  if (after.bottom - after.top != before.bottom - before.top) OnChange(this);
}

void TWinMenuServices::MeasureBarItem(void* data, TCvMenuItem* item, UINT& width, UINT& height) {
  auto* self = static_cast<TWinMenuServices*>(data);
  if (!self->Theme) return;
  const std::u16string text = RemoveAmpersands(item->Caption);
  TSelectedFont font(self->Theme->Font);
  SIZE size{};
  if (font.DC()) GetTextExtentPoint32W(font.DC(), text.c_str(), static_cast<int>(text.size()), &size);
  width = static_cast<UINT>(std::max<LONG>(size.cx, 0));
  height = static_cast<UINT>(std::max(GetSystemMetrics(SM_CYMENU), 0));
}

void TWinMenuServices::DrawBarItem(void* data, TCvMenuItem* item, HDC dc, const RECT& rect, bool selected) {
  auto* self = static_cast<TWinMenuServices*>(data);
  TMenuTheme* theme = self->Theme;
  if (!theme || !dc) return;
  // Disabled wins over selected: such an item gets the highlight background with disabled text.
  const TFColor text = (item->Flags & kNativeItemDisabled) ? theme->DisabledTextColor
                       : selected                         ? theme->HighlightTextColor
                                                          : theme->Font.Color;
  FillColor(dc, rect, selected ? theme->HighlightColor : theme->BarColor);
  // The last visible item also paints the bar to its right, which no item covers.
  if (self->Bar && IsLastVisibleItem(self->Bar, item)) {
    RECT window{};
    GetWindowRect(self->Window, &window);
    // The bar starts at the window's left edge.
    FillColor(dc, RECT{rect.right, rect.top, window.right - window.left, rect.bottom}, theme->BarColor);
  }
  const std::u16string caption = RemoveAmpersands(item->Caption);
  // Selected before measuring, since the extent depends on the DC's font.
  TSelectedFont font(dc, theme->Font);
  SIZE size{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  SetTextColor(dc, FColorToColorRef(text));
  SetBkMode(dc, TRANSPARENT);
  // Centred: an item from 100 to 180 with text 50 wide starts at 100 + (80 - 50) / 2 = 115.
  const int x = rect.left + (rect.right - rect.left - size.cx) / 2;
  const int y = rect.top + (rect.bottom - rect.top - size.cy) / 2;
  ExtTextOutW(dc, x, y, ETO_CLIPPED, &rect, caption.c_str(), static_cast<UINT>(caption.size()), nullptr);
}

// The factories.

TMenuServices* NewWinMenuServices(HWND window, TControlStyles* styles) {
  // Only a dark style store gets a theme; otherwise the system draws the bar.
  TMenuTheme* theme = styles && styles->Store && styles->Store->Dark ? New<TMenuTheme>(styles) : nullptr;
  return New<TWinMenuServices>(window, theme);
}

TMenuDesc* NewExplorerMenuDesc(const std::u16string& path) {
  auto menu = TRef<TCvExplorerMenu>::Adopt(New<TCvExplorerMenu>(path));
  if (!menu->Shell) return nullptr;
  auto* desc = New<TMenuDesc>(kShellMenuName);
  // Detach passes the reference to the tag, where BuildMenu and Popup look for the shell menu.
  // Until then an early return releases it.
  desc->Tag = menu.Detach();
  desc->AddSeparator();
  return desc;
}

}  // namespace cv

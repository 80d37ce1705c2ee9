/*
 * Keeps a tree of menu objects and fills native menus from it while a helper shows the tree. The
 * helper's hooked window receives the menu messages and passes them to the root menu, which
 * answers for its own items or hands them down to its submenus. A native menu is filled when
 * WM_INITMENUPOPUP arrives for it; the top level of a bar is filled when it is attached. Items
 * carry ids from a locked, process-wide pool, and those ids lead from a native command back to the
 * item and its Click. Helpers must be recorded in the tree before showing and forgotten before
 * they are freed.
 */
#include "platform/win/winMenu2.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "core/cvBitUtils.h"
#include "core/cxExceptions.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "platform/win/winVersion.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_sysparams.h"
#include "winport/user32/user32_windows.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"winMenu2";
constexpr int kItemIndexAssertLine = 385;
constexpr int kChangeKindAssertLine = 883;
constexpr int32_t kFirstPoolSize = 256;
// Ids are 16 bits wide.
constexpr int32_t kMaxPoolSize = 65536;
// MIIM_TYPE covers the type flags and the text together. It cannot be combined with MIIM_BITMAP,
// so Rebuild sets the picture in a second call.
constexpr UINT kInfoMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA;
constexpr LPARAM kDownKeyData = 0xF100;
constexpr uint32_t kAlphaShift = 24;

// One bit for each command id, set while the id is taken. The id functions below hold lock for as
// long as they use bits.
struct CommandPool {
  std::mutex lock;
  TBitSet* bits = nullptr;
  bool classRegistered = false;

  CommandPool() {
    bits = New<TBitSet>(kFirstPoolSize);
    // Bit 0 stays set for good, so the search for a free bit does not hand out 0, the value
    // TrackPopupMenuEx returns when nothing was chosen.
    bits->SetBit(0, true);
  }
  ~CommandPool() {
    if (classRegistered) UnregisterClassW(TCvPopupMenuHelper::kWindowClass, GetModuleHandleW(nullptr));
    cv::Free(bits);
  }
  // Doubles the size until count bits fit and leaves a pool that is already large enough as it is.
  // From 256 bits, a count of 260 gives 512; a count above 65536 ends the loop at the maximum and
  // fails the assertion.
  void GrowTo(int32_t count) {
    int32_t size = bits->Count();
    while (size < count && size < kMaxPoolSize) size *= 2;
    CV_ASSERT(size >= count, u"The command id pool is full", kUnitName);
    bits->SetCount(size);
  }
};

CommandPool& Pool() {
  static CommandPool pool;
  return pool;
}

// Builds the pool during static initialization instead of at the first menu. Static objects
// completed after it are destroyed before it, so they can still release their ids.
[[maybe_unused]] const bool poolStarted = (Pool(), true);

// A native menu puts the text after a tab into a column of its own, where the shortcut is shown.
std::u16string NativeText(const TCvMenuItem& item) {
  if (item.Shortcut.Key == 0) return item.Caption;
  return item.Caption + u"\t" + ShortcutText(item.Shortcut);
}

// Adding 127 before the division rounds to the nearest value: 255 at alpha 128 gives (32640 + 127)
// / 255 = 128, and 200 at alpha 255 stays 200.
uint8_t Premultiplied(uint32_t value, uint32_t alpha) { return static_cast<uint8_t>((value * alpha + 127) / 255); }

// Visits a menu before its submenus. The depth limit bounds the recursion even if a submenu leads
// back to one of its ancestors.
void ForEachMenu(TCvMenu* menu, void (*action)(TCvMenu* menu, TCvMenuHelper* helper), TCvMenuHelper* helper,
                 int depth = 0) {
  if (!menu || depth > 64) return;
  action(menu, helper);
  for (int32_t i = 0; i < menu->Count(); ++i) ForEachMenu(menu->Item(i)->Submenu, action, helper, depth + 1);
}

}  // namespace

// Takes the lowest free id. A search result at or past the end means that all bits are set: with
// 256 ids taken, a result of 256 makes the pool grow to 512 and becomes the new id.
uint16_t AllocMenuCommandId() {
  CommandPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  int32_t id = pool.bits->Find(false, 0, pool.bits->Count());
  if (id >= pool.bits->Count()) pool.GrowTo(pool.bits->Count() + 1);
  CV_ASSERT(id < kMaxPoolSize, u"The command id pool is full", kUnitName);
  pool.bits->SetBit(id, true);
  return static_cast<uint16_t>(id);
}

// Id 0 is ignored because its bit must stay set; releasing it would let the next allocation return
// 0.
void ReleaseMenuCommandId(uint16_t id) {
  if (id == 0) return;
  CommandPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.bits->SetBit(id, false);
}

// Bits that are already set simply stay set, so an overlap with ids in use is not reported to the
// caller. Reserving 10 ids from 250 needs 260 bits and grows a pool of 256 to 512.
void ReserveMenuCommandIds(int32_t first, int32_t count) {
  if (first <= 0 || count <= 0) return;
  CommandPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.GrowTo(first + count);
  for (int32_t i = 0; i < count; ++i) pool.bits->SetBit(first + i, true);
}

void ReleaseMenuCommandIds(int32_t first, int32_t count) {
  if (first <= 0 || count <= 0) return;
  CommandPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  for (int32_t i = 0; i < count; ++i) pool.bits->SetBit(first + i, false);
}

// As bit 0 is permanently set, a pool without any allocated id gives 0 here too.
int32_t HighestMenuCommandId() {
  CommandPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  int32_t last = pool.bits->FindLast(true);
  return last >= pool.bits->Count() ? 0 : last;
}

int32_t MenuCommandPoolSize() {
  CommandPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  return pool.bits->Count();
}

bool PopupHelperClassRegistered() { return Pool().classRegistered; }

// Items.

TCvMenuItem::TCvMenuItem() { CommandId = AllocMenuCommandId(); }

// While Parent is set, the delete is reported first, when the item is still in the list and still
// has its id, because the bar's helper removes the native item by that id. The id goes back to the
// pool only afterwards, so no new item can receive it while the old native entry exists.
void TCvMenuItem::Dispose() {
  if (Parent) {
    TCvMenu* parent = Parent;
    int32_t index = parent->IndexOf(this);
    if (index >= 0) {
      parent->ItemChanged(this, kMenuChangeDelete);
      parent->Items->Delete(index);
    }
    Parent = nullptr;
  }
  SetSubmenu(nullptr);
  SetPicture(nullptr);
  ReleaseMenuCommandId(CommandId);
  CommandId = 0;
  TRefObject::Dispose();
}

void TCvMenuItem::Changed() {
  if (Parent) Parent->ItemChanged(this, kMenuChangeUpdate);
}

void TCvMenuItem::Click() {
  if (OnClick) OnClick(ClickData, this);
}

void TCvMenuItem::SetFlags(uint8_t flags) {
  if (flags == Flags) return;
  Flags = flags;
  Changed();
}

// When the submenu is the one already held, the caller's reference is surplus and is released,
// which leaves the item with exactly the one it had.
void TCvMenuItem::SetSubmenu(TCvMenu* submenu) {
  if (submenu == Submenu) {
    cv::Free(submenu);
    return;
  }
  cv::Free(Submenu);
  Submenu = submenu;
}

// The converted bitmap belongs to the old picture, so it is dropped as well and PictureDib makes a
// new one on demand.
void TCvMenuItem::SetPicture(TImage* picture) {
  cv::Free(Picture);
  Picture = picture;
  cv::Free(pictureDib_);
  pictureDib_ = nullptr;
}

// Failures are not cached: without a usable source bitmap or pixel memory the result is nil and
// the next call tries again. Until Detach, the local reference frees the unfinished bitmap on an
// early return.
TFastDIB* TCvMenuItem::PictureDib() {
  if (pictureDib_ || !Picture) return pictureDib_;
  TSysBitmap* source = Picture->GetTextureBitmap(true, false, false);
  if (!source || source->Width <= 0 || source->Height <= 0) return nullptr;
  auto dib = TRef<TFastDIB>::Adopt(New<TFastDIB>());
  dib->SetSize(source->Width, source->Height, 32);
  if (!dib->Bits) return nullptr;
  // The menu selects the bitmap into a device context of its own.
  if (dib->DC && dib->OwnsDC) {
    DeleteDC(dib->DC);
    dib->DC = nullptr;
  }
  std::vector<uint32_t> row(static_cast<size_t>(source->Width));
  for (int32_t y = 0; y < source->Height; ++y) {
    source->GetPixels32(std::span<uint32_t>(row), 0, 0, y, source->Width);
    auto* target = reinterpret_cast<uint32_t*>(dib->ImageRow(y));
    for (int32_t x = 0; x < source->Width; ++x) {
      // Pixels are laid out as 0xAARRGGBB. For example, 0x80FF0000 has alpha 128, its red 255
      // becomes 128, and 0x80800000 is stored; a fully transparent pixel becomes 0 whatever its
      // colour.
      uint32_t p = row[static_cast<size_t>(x)], a = p >> kAlphaShift;
      // Divided by 255, so that opaque pixels keep their colour.
      target[x] = a == 0 ? 0
                         : (a << kAlphaShift) | uint32_t(Premultiplied((p >> 16) & 0xFF, a)) << 16 |
                               uint32_t(Premultiplied((p >> 8) & 0xFF, a)) << 8 | Premultiplied(p & 0xFF, a);
    }
  }
  pictureDib_ = dib.Detach();
  return pictureDib_;
}

bool TCvMenuItem::BuildInfo(MENUITEMINFOW& info, std::u16string& text) {
  if (Flags & kNativeItemHidden) return false;
  info = MENUITEMINFOW{};
  info.cbSize = sizeof(MENUITEMINFOW);
  info.fMask = kInfoMask;
  if (Flags & kNativeItemDefault) info.fState |= MFS_DEFAULT;
  if (Flags & kNativeItemChecked) info.fState |= MFS_CHECKED;
  if (Flags & kNativeItemDisabled) info.fState |= MFS_GRAYED;
  if (IsSeparator()) info.fType |= MFT_SEPARATOR;
  if (Flags & kNativeItemRadio) info.fType |= MFT_RADIOCHECK;
  if (Parent && Parent->OwnerDraw) info.fType |= MFT_OWNERDRAW;
  info.wID = CommandId;
  info.hSubMenu = Submenu ? Submenu->Handle : nullptr;
  // Windows hands this pointer back as itemData in WM_MEASUREITEM and WM_DRAWITEM, which is how
  // HandleMessage finds the item.
  info.dwItemData = reinterpret_cast<ULONG_PTR>(this);
  text = NativeText(*this);
  info.dwTypeData = text.data();
  info.cch = static_cast<UINT>(text.size());
  return true;
}

// Menus.

TCvMenu::TCvMenu() { Items = New<TList>(); }

// Clearing Parent before the release makes the item's own Dispose skip the delete report and the
// list removal, which this loop does itself. Working from the end keeps the remaining indexes
// valid.
void TCvMenu::Dispose() {
  while (Items->Count() > 0) {
    TCvMenuItem* item = Item(Items->Count() - 1);
    item->Parent = nullptr;
    Items->Delete(Items->Count() - 1);
    item->Free();
  }
  cv::Free(Items);
  Items = nullptr;
  TRefObject::Dispose();
}

TCvMenuItem* TCvMenu::Item(int32_t index) const {
  if (index < 0 || index >= Items->Count()) AssertFailure(u"Menu item index out of range", kUnitName, kItemIndexAssertLine);
  return static_cast<TCvMenuItem*>(Items->GetItem(index));
}

int32_t TCvMenu::IndexOf(TCvMenuItem* item) const { return Items->IndexOf(item); }

// Parent and the list entry must be in place before the report, because the bar's helper takes the
// native position from IndexOf and BuildInfo reads OwnerDraw through Parent.
TCvMenuItem* TCvMenu::AddItem(const std::u16string& caption) {
  auto* item = New<TCvMenuItem>();
  item->Caption = caption;
  item->Parent = this;
  Items->Add(item);
  ItemChanged(item, kMenuChangeInsert);
  return item;
}

// Items is not touched here: the item's Dispose reports the delete and takes the entry out of the
// list.
void TCvMenu::RemoveItem(int32_t index) { Item(index)->Free(); }

// Without a helper nothing is shown, so the change stays in the objects until the next Rebuild
// reads them.
void TCvMenu::ItemChanged(TCvMenuItem* item, int32_t kind) {
  if (Helper) Helper->ItemChanged(this, item, kind);
}

bool TCvMenu::GetAltFlag() { return alt_; }

// The comparison keeps a repeated key press from redrawing the menu bar each time.
void TCvMenu::SetAltFlag(bool flag) {
  if (flag == alt_) return;
  alt_ = flag;
  if (Helper) Helper->MenuChanged(this);
}

void TCvMenu::PopupNotify() {
  if (OnPopup) OnPopup(PopupData, this);
}

// Empties the native menu and refills it from the last item to the first, inserting at position 0,
// so skipped hidden items leave no gaps. With A, hidden B and C, C goes in first and then A above
// it. Position 0 therefore also names the item just inserted when its picture is set.
void TCvMenu::Rebuild() {
  if (!Handle) return;
  while (GetMenuItemCount(Handle) > 0) DeleteMenu(Handle, 0, MF_BYPOSITION);
  const bool callbackBitmaps = GetWindowsVersionKind() < kVersionVista;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TCvMenuItem* item = Item(i);
    MENUITEMINFOW info;
    std::u16string text;
    if (!item->BuildInfo(info, text)) continue;
    if (item->Submenu && Helper) {
      // DeleteMenu destroyed the earlier native submenu along with its item, so a new handle is
      // needed. The new menu stays empty until its own WM_INITMENUPOPUP fills it.
      item->Submenu->Handle = Helper->CreateNativeMenuFor(item->Submenu);
      info.hSubMenu = item->Submenu->Handle;
    }
    InsertMenuItemW(Handle, 0, TRUE, &info);
    if (item->Picture) {
      TFastDIB* dib = item->PictureDib();
      MENUITEMINFOW picture{};
      picture.cbSize = sizeof(picture);
      picture.fMask = MIIM_BITMAP;
      // Before Vista the callback value makes Windows ask the owner window to measure and draw the
      // picture, which HandleMessage does. From Vista on, the menu draws the premultiplied bitmap
      // itself.
      picture.hbmpItem = callbackBitmaps ? HBMMENU_CALLBACK : (dib ? dib->Handle : nullptr);
      SetMenuItemInfoW(Handle, 0, TRUE, &picture);
    }
    if (OwnerDraw) {
      MENUITEMINFOW drawn{};
      drawn.cbSize = sizeof(drawn);
      drawn.fMask = MIIM_FTYPE;
      drawn.fType = info.fType | MFT_OWNERDRAW;
      SetMenuItemInfoW(Handle, item->CommandId, FALSE, &drawn);
    }
  }
}

// Searches depth first and passes over items that open a submenu, since they are not commands. On
// false, item is left unchanged, so callers set it to nil beforehand.
bool TCvMenu::FindItemById(uint16_t id, TCvMenuItem*& item) {
  for (int32_t i = 0; i < Count(); ++i) {
    TCvMenuItem* candidate = Item(i);
    if (candidate->CommandId == id && !candidate->Submenu) {
      item = candidate;
      return true;
    }
    if (candidate->Submenu && candidate->Submenu->FindItemById(id, item)) return true;
  }
  return false;
}

bool TCvMenu::HandleMessage(TWndMessage& message, LRESULT& result) {
  switch (message.message) {
    case WM_DRAWITEM: {
      auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(message.lParam);
      auto* item = draw ? reinterpret_cast<TCvMenuItem*>(draw->itemData) : nullptr;
      // The pointer is looked up in this menu's list before anything is read through it. An item
      // of another menu falls through to the search of the submenus at the end.
      if (draw && draw->CtlType == ODT_MENU && item && IndexOf(item) >= 0) {
        if (OwnerDraw && OnDraw)
          OnDraw(DrawData, item, draw->hDC, draw->rcItem, (draw->itemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0);
        if (TFastDIB* dib = item->PictureDib())
          dib->DrawAlpha(draw->hDC, draw->rcItem.left, draw->rcItem.top, dib->Width(), dib->AbsHeight, 0, 0);
        result = TRUE;
        return true;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(message.lParam);
      auto* item = measure ? reinterpret_cast<TCvMenuItem*>(measure->itemData) : nullptr;
      if (measure && measure->CtlType == ODT_MENU && item && IndexOf(item) >= 0) {
        if (OnMeasure) OnMeasure(MeasureData, item, measure->itemWidth, measure->itemHeight);
        if (TFastDIB* dib = item->PictureDib()) {
          // Windows adds the width of a check mark to the measured width of a menu item, so it is
          // taken off here: a 32-pixel picture with a 15-pixel check mark reports 17. The picture
          // replaces the width from OnMeasure but can only raise the height.
          measure->itemWidth = static_cast<UINT>(std::max(0, dib->Width() - GetSystemMetrics(SM_CXMENUCHECK)));
          measure->itemHeight = std::max<UINT>(measure->itemHeight, static_cast<UINT>(dib->AbsHeight));
        }
        result = TRUE;
        return true;
      }
      break;
    }
    case WM_COMMAND:
      // A zero lParam means that the command does not come from a control. Popups shown by
      // PopupMenuAt return their choice directly instead, so this path serves the menu bar.
      if (message.lParam == 0) {
        TCvMenuItem* item = nullptr;
        if (FindItemById(static_cast<uint16_t>(message.wParam & 0xFFFF), item)) {
          item->Click();
          result = 0;
          return true;
        }
      }
      break;
    case WM_INITMENUPOPUP:
      if (Handle && reinterpret_cast<HMENU>(message.wParam) == Handle) {
        // The callback runs before the rebuild, so items it adds or changes appear in the menu
        // that is about to open.
        PopupNotify();
        if (Helper) Helper->RebuildMenu(this);
        result = 0;
        return true;
      }
      break;
    default: break;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (TCvMenu* sub = Item(i)->Submenu)
      if (sub->HandleMessage(message, result)) return true;
  return false;
}

// Helpers.

TCvMenuHelper::TCvMenuHelper(TCvMenu* root) : Root(root) {}

// Helper is overwritten here, so a submenu attached after RecordInTree ran still reaches the
// helper that shows it.
HMENU TCvMenuHelper::CreateNativeMenuFor(TCvMenu* menu) {
  menu->Helper = this;
  return CreatePopupMenu();
}

void TCvMenuHelper::RebuildMenu(TCvMenu* menu) { menu->Rebuild(); }

// Nothing to do for a popup, whose native menu is refilled from the items whenever it opens. The
// helper of a menu bar overrides this.
void TCvMenuHelper::ItemChanged(TCvMenu*, TCvMenuItem*, int32_t) {}

void TCvMenuHelper::MenuChanged(TCvMenu*) {}

void TCvMenuHelper::RecordInTree() {
  ForEachMenu(
      Root, [](TCvMenu* menu, TCvMenuHelper* helper) {
        if (!menu->Helper) menu->Helper = helper;
      },
      this);
}

// Menus hold the helper as a bare pointer, so this has to run before the helper is freed, or they
// would be left with a dangling one.
void TCvMenuHelper::ForgetInTree() {
  ForEachMenu(
      Root, [](TCvMenu* menu, TCvMenuHelper* helper) {
        if (menu->Helper == helper) menu->Helper = nullptr;
      },
      this);
}

void TCvMenuHelper::DestroyNativeTree() {
  // DestroyMenu also destroys the submenus below the root, so their handles are only cleared
  // afterwards and not destroyed a second time.
  if (Root && Root->Handle) DestroyMenu(Root->Handle);
  ForEachMenu(Root, [](TCvMenu* menu, TCvMenuHelper*) { menu->Handle = nullptr; }, this);
}

// The window class is registered once per process and then shared by later popup helpers. If the
// window cannot be created, Window is nil and PopupMenuAt returns nil without tracking.
TCvPopupMenuHelper::TCvPopupMenuHelper(TCvMenu* root, bool selectFirst) : TCvMenuHelper(root), SelectFirst(selectFirst) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  CommandPool& pool = Pool();
  if (!pool.classRegistered) {
    WNDCLASSW wc{};
    wc.style = kClassStyle;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    pool.classRegistered = GetWndAPI()->RegisterClass(wc) != 0;
  }
  TWndCreateParams params{};
  params.className = kWindowClass;
  params.style = kWindowStyle;
  Window = GetWndAPI()->CreateWindowEx(params, nullptr);
  if (Window) Previous = HookWindow(Window, TWndHookMethod::Of<&TCvPopupMenuHelper::WindowMessage>(this));
}

void TCvPopupMenuHelper::Dispose() {
  if (Window) {
    // Unhooking comes first, so that the messages sent during destruction no longer reach this
    // object.
    UnhookWindow(Window, Previous);
    GetWndAPI()->DestroyWindow(Window);
    Window = nullptr;
  }
  TCvMenuHelper::Dispose();
}

HMENU TCvPopupMenuHelper::CreateNativeMenu() { return CreatePopupMenu(); }

void TCvPopupMenuHelper::RebuildMenu(TCvMenu* menu) {
  TCvMenuHelper::RebuildMenu(menu);
  // The first fill of the root happens while the popup is still opening. The Down key is posted,
  // not sent, so that the menu's own message loop reads it once the menu is up and selects the
  // first item; firstShown_ keeps later fills from moving the selection again.
  if (menu == Root && SelectFirst && !firstShown_ && Window) {
    firstShown_ = true;
    PostMessageW(Window, WM_KEYDOWN, VK_DOWN, kDownKeyData);
    PostMessageW(Window, WM_KEYUP, VK_DOWN, kDownKeyData);
  }
}

LRESULT TCvPopupMenuHelper::HandleMessage(TWndMessage& message) {
  LRESULT result = 0;
  if (Root && Root->HandleMessage(message, result)) return result;
  return DefWindowProcW(message.window, message.message, message.wParam, message.lParam);
}

int32_t TCvPopupMenuHelper::WindowMessage(TWndMessage& message) { return static_cast<int32_t>(HandleMessage(message)); }

TCvMainMenuHelper::TCvMainMenuHelper(TCvMenu* root, HWND window) : TCvMenuHelper(root), Window(window) {
  Previous = HookWindow(Window, TWndHookMethod::Of<&TCvMainMenuHelper::WindowMessage>(this));
}

void TCvMainMenuHelper::Dispose() {
  Detach();
  TCvMenuHelper::Dispose();
}

// Window becomes nil at the end, so the second call, made by Dispose after DetachMainMenu, does
// nothing.
void TCvMainMenuHelper::Detach() {
  if (!Window) return;
  UnhookWindow(Window, Previous);
  SetMenu(Window, nullptr);
  Window = nullptr;
}

HMENU TCvMainMenuHelper::CreateNativeMenu() { return CreateMenu(); }

LRESULT TCvMainMenuHelper::HandleMessage(TWndMessage& message) {
  if (message.message == WM_SYSKEYDOWN && Root) Root->SetAltFlag(true);
  LRESULT result = 0;
  bool handled = Root && Root->HandleMessage(message, result);
  if (message.message == WM_DESTROY) {
    // The window API takes the subclass away itself after WM_DESTROY, so
    // the bar only comes off the window here.
    WNDPROC previous = Previous;
    // Windows destroys a menu that is still assigned to a window together with that window. Taking
    // it off leaves the native menu to DestroyNativeTree.
    SetMenu(Window, nullptr);
    Window = nullptr;
    Previous = nullptr;
    return GetWndAPI()->CallWindowProc(previous, message.window, message.message, message.wParam, message.lParam);
  }
  if (handled) return result;
  return GetWndAPI()->CallWindowProc(Previous, message.window, message.message, message.wParam, message.lParam);
}

int32_t TCvMainMenuHelper::WindowMessage(TWndMessage& message) { return static_cast<int32_t>(HandleMessage(message)); }

// Applies one change to a native menu that exists; without a handle only the kind is checked,
// since the next Rebuild picks the change up. The bar is redrawn for changes in the root alone,
// because only the root's items stand on it.
void TCvMainMenuHelper::ItemChanged(TCvMenu* menu, TCvMenuItem* item, int32_t kind) {
  if (menu->Handle) {
    MENUITEMINFOW info;
    std::u16string text;
    switch (kind) {
      case kMenuChangeDelete: DeleteMenu(menu->Handle, item->CommandId, MF_BYCOMMAND); break;
      case kMenuChangeUpdate:
        if (item->BuildInfo(info, text)) SetMenuItemInfoW(menu->Handle, item->CommandId, FALSE, &info);
        break;
      case kMenuChangeInsert:
        if (item->BuildInfo(info, text))
          InsertMenuItemW(menu->Handle, static_cast<UINT>(menu->IndexOf(item)), TRUE, &info);
        break;
      default: AssertFailure(u"Unknown menu change", kUnitName, kChangeKindAssertLine);
    }
  } else if (kind < kMenuChangeDelete || kind > kMenuChangeInsert) {
    AssertFailure(u"Unknown menu change", kUnitName, kChangeKindAssertLine);
  }
  if (menu == Root) MenuChanged(menu);
}

void TCvMainMenuHelper::MenuChanged(TCvMenu*) {
  // Windows does not repaint a visible menu bar by itself when its items change.
  if (Window) DrawMenuBar(Window);
}

// The native root starts empty and is filled when WM_INITMENUPOPUP reaches the helper's window
// during tracking. TPM_RETURNCMD makes the call return the chosen id instead of sending
// WM_COMMAND, so Click runs once, after the native menus are gone. The returned item carries no
// extra reference for the caller.
TCvMenuItem* PopupMenuAt(TCvMenu* menu, int32_t x, int32_t y, bool selectFirst) {
  if (!menu) return nullptr;
  auto helper = TRef<TCvPopupMenuHelper>::Adopt(New<TCvPopupMenuHelper>(menu, selectFirst));
  helper->RecordInTree();
  TCvMenuItem* chosen = nullptr;
  if (helper->Window) {
    menu->Handle = helper->CreateNativeMenu();
    UINT command = static_cast<UINT>(
        TrackPopupMenuEx(menu->Handle, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, helper->Window, nullptr));
    if (command) menu->FindItemById(static_cast<uint16_t>(command), chosen);
    helper->DestroyNativeTree();
    if (chosen) chosen->Click();
  }
  helper->ForgetInTree();
  return chosen;
}

namespace {

// The cast gives nil for a popup's helper, so detaching a bar leaves a menu that is being tracked
// as a popup alone.
TCvMainMenuHelper* HelperOfBar(TCvMenu* menu) { return menu ? dynamic_cast<TCvMainMenuHelper*>(menu->Helper) : nullptr; }

}  // namespace

void AttachMainMenu(HWND window, TCvMenu* menu) {
  if (!menu || !IsWindow(window)) return;
  DetachMainMenu(menu);
  auto* helper = New<TCvMainMenuHelper>(menu, window);
  helper->RecordInTree();
  // Set outright, because RecordInTree leaves a helper that is already recorded in place, and
  // DetachMainMenu finds the helper to free through this field.
  menu->Helper = helper;
  menu->Handle = helper->CreateNativeMenu();
  // The bar's top level gets no WM_INITMENUPOPUP of its own, so it is filled here, before the
  // window shows it.
  menu->Rebuild();
  SetMenu(window, menu->Handle);
}

// The bar comes off the window before its native menus are destroyed, and the tree forgets the
// helper before it is freed. If the window is already gone, Detach does nothing and the remaining
// steps still clean up the handles and the helper.
void DetachMainMenu(TCvMenu* menu) {
  TCvMainMenuHelper* helper = HelperOfBar(menu);
  if (!helper) return;
  helper->Detach();
  helper->DestroyNativeTree();
  helper->ForgetInTree();
  helper->Free();
}

}  // namespace cv

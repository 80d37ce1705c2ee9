/*
 * Builds menu trees, reports their clicks, keeps the main-menu bar in step and defers popups
 * through the application's event list. A platform subclass does the showing and is called through
 * UpdateMenuBar and Popup. A chosen item comes back through ItemClicked, and subscribers read
 * which one from ClickedIndex while the notification runs. Menus own their submenus, and the bar
 * owns its items until they are removed.
 */
#include "ui/toolkit/cvMenuServices.h"

#include <utility>

#include "core/cvEventList.h"
#include "core/cxExceptions.h"
#include "imaging/cvBitmap.h"
#include "ui/toolkit/cvDrawFrameUtils.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvMenuServices";
constexpr int32_t kMenuEventBuckets = 16;
constexpr const char16_t* kSeparatorCaption = u"-";

TMenuServicesFactory menuServicesFactory = nullptr;
TExplorerMenuFactory explorerMenuFactory = nullptr;

}  // namespace

TMenuServicesFactory SetMenuServicesFactory(TMenuServicesFactory factory) {
  return std::exchange(menuServicesFactory, factory);
}

TMenuServicesFactory GetMenuServicesFactory() { return menuServicesFactory; }

TExplorerMenuFactory SetExplorerMenuFactory(TExplorerMenuFactory factory) {
  return std::exchange(explorerMenuFactory, factory);
}

TExplorerMenuFactory GetExplorerMenuFactory() { return explorerMenuFactory; }

TMenuDesc::TMenuDesc(const std::u16string& name)
    : TEvents(this, kMenuEventBuckets), ClickedIndex(-1), Name(name), DefaultIndex(-1) {
  Items.reserve(kFirstCapacity);
}

// Handlers of kMenuDisposing still find the items, because Clear comes after Notify; Tag is
// already null by then.
void TMenuDesc::Dispose() {
  cv::Free(std::exchange(Tag, nullptr));
  Notify(kMenuDisposing, nullptr);
  Clear();
  TEvents::Dispose();
}

TMenuItemDesc& TMenuDesc::Append() {
  // The constructor and Clear reserve 16 places, so doubling never starts from 0: 16, 32, 64.
  // Growing moves the items and invalidates references handed out earlier.
  if (Items.size() == Items.capacity()) Items.reserve(2 * Items.capacity());
  return Items.emplace_back();
}

TMenuItemDesc& TMenuDesc::AddItem(const std::u16string& caption, const std::u16string& command, bool enabled) {
  TMenuItemDesc& item = Append();
  item.Caption = caption;
  item.Command.SetUnicode(command);
  item.Disabled = !enabled;
  return item;
}

TMenuItemDesc& TMenuDesc::AddItemId(const std::u16string& caption, int32_t id, bool enabled) {
  TMenuItemDesc& item = Append();
  item.Caption = caption;
  item.Id = id;
  item.Disabled = !enabled;
  return item;
}

TMenuItemDesc& TMenuDesc::AddSeparator() { return AddItem(kSeparatorCaption, u"", true); }

void TMenuDesc::Clear() {
  std::vector<TMenuItemDesc> items;
  // The list is emptied before the submenus are freed, so code run by their disposal finds no
  // half-freed items here.
  items.swap(Items);
  Items.reserve(kFirstCapacity);
  for (TMenuItemDesc& item : items) cv::Free(std::exchange(item.Submenu, nullptr));
}

void TMenuDesc::Assign(TMenuDesc* other) {
  if (other == this) return;
  Clear();
  if (!other) return;
  for (const TMenuItemDesc& source : other->Items) {
    TMenuItemDesc& item = Append();
    item = source;
    // The assignment copied the source's pointer; dropping it before New keeps two menus from
    // owning one submenu if New throws.
    item.Submenu = nullptr;
    if (source.Submenu) {
      item.Submenu = New<TMenuDesc>(source.Submenu->Name);
      item.Submenu->Assign(source.Submenu);
    }
  }
}

int32_t TMenuDesc::GetClickedId() const {
  if (ClickedIndex < 0 || ClickedIndex >= Count()) return -1;
  return Items[static_cast<size_t>(ClickedIndex)].Id;
}

void TMenuDesc::SubscribeClick(TEventHandler* handler, bool recursive, int32_t tag) {
  SubscribeTagged(kMenuItemClicked, tag, handler);
  if (!recursive) return;
  // Submenus attached after this call are not subscribed.
  for (TMenuItemDesc& item : Items)
    if (item.Submenu) item.Submenu->SubscribeClick(handler, true, tag);
}

void TMenuDesc::ItemClicked(int32_t index) {
  // The handlers may drop the last other reference, or click again.
  TRef<TMenuDesc> self(this);
  // Puts the outer index back after a nested click: if a handler of 2 clicks 5, later handlers see
  // 2 again, and -1 returns at the end. Declared after self, it runs before that reference is
  // dropped.
  struct TRestore {
    TMenuDesc* menu;
    int32_t previous;
    ~TRestore() { menu->ClickedIndex = previous; }
  } restore{this, ClickedIndex};
  ClickedIndex = index;
  Notify(kMenuItemClicked, this);
}

TMainMenuItem::TMainMenuItem(const std::u16string& caption) : Index(-1), Caption(caption), Menu(New<TMenuDesc>(caption)) {}

void TMainMenuItem::SetCaption(const std::u16string& text) {
  if (text == Caption) return;
  Caption = text;
  Changed();
}

void TMainMenuItem::Dispose() {
  // Leaving the bar first lets an update triggered by the removal run while Menu still exists.
  if (Owner) Owner->RemoveMainMenuItem(this);
  cv::Free(std::exchange(Menu, nullptr));
  TRefObject::Dispose();
}

void TPopupData::Dispose() {
  cv::Free(std::exchange(Menu, nullptr));
  TRefObject::Dispose();
}

bool TMenuServices::PopupLater(int32_t x, int32_t y, TMenuDesc* menu, bool ownsMenu) {
  TPostEventListEx* events = GetApplicationEvents();
  if (!menu || menu->Count() == 0 || !events) {
    if (ownsMenu) cv::Free(menu);
    return false;
  }
  if (PopupEventId == 0) PopupEventId = events->AddEvent(TEventMethod::Of<&TMenuServices::HandlePopup>(this));
  if (!ownsMenu) menu->AddRef();
  return events->Post(PopupEventId, New<TPopupData>(x, y, menu));
}

// Runs twice for a popup. First comes a TPopupData, whose menu is taken out and shown; then the
// bare TMenuDesc posted by THandOn, which fails the cast and returns, so the menu is not shown
// again.
void TMenuServices::HandlePopup(TRefObject*, uint32_t id, TRefObject* data) {
  auto* popup = dynamic_cast<TPopupData*>(data);
  if (id != PopupEventId || !popup || !popup->Menu) return;
  TMenuDesc* menu = std::exchange(popup->Menu, nullptr);
  // The menu goes out once more, so that what the popup's tracking left
  // behind is handled before the last reference goes.
  struct THandOn {
    uint32_t id;
    TMenuDesc* menu;
    ~THandOn() {
      // A refused post frees its data itself.
      if (TPostEventListEx* events = GetApplicationEvents())
        events->Post(id, menu);
      else
        cv::Free(menu);
    }
  } handOn{id, menu};
  Popup(popup->X, popup->Y, menu);
}

void TMenuServices::AddMainMenuItem(TMainMenuItem* item) {
  item->Owner = this;
  // Taken before push_back, the count is the new item's slot: the third item gets 2.
  item->Index = MainItemCount();
  MainItems.push_back(item);
  BarChanged(item->Index);
}

void TMenuServices::RemoveMainMenuItem(TMainMenuItem* item) {
  const int32_t index = item->Index;
  CV_ASSERT(item->Owner == this && index >= 0 && index < MainItemCount() &&
                MainItems[static_cast<size_t>(index)] == item,
            u"Invalid TMainMenuItem.Index", kUnit);
  MainItems.erase(MainItems.begin() + index);
  // Items behind the gap move down: with 1 removed from four, the old 2 and 3 become 1 and 2. No
  // reference is released here.
  for (int32_t i = index; i < MainItemCount(); ++i) MainItems[static_cast<size_t>(i)]->Index = i;
  item->Owner = nullptr;
  item->Index = -1;
  BarChanged(index);
}

void TMenuServices::EndUpdate() {
  if (--UpdateLock > 0 || !UpdatePending) return;
  UpdatePending = 0;
  // UpdatePending does not record where the changes began, so the bar is updated from 0.
  UpdateMenuBar(0);
}

void TMenuServices::BarChanged(int32_t start) {
  if (UpdateLock <= 0)
    UpdateMenuBar(start);
  else
    UpdatePending = 1;
}

void TMenuServices::Dispose() {
  std::vector<TMainMenuItem*> items;
  items.swap(MainItems);
  for (TMainMenuItem* item : items) {
    // A null Owner keeps the item's Dispose from calling RemoveMainMenuItem on a list already
    // swapped away.
    item->Owner = nullptr;
    item->Free();
  }
  if (PopupEventId != 0)
    if (TPostEventListEx* events = GetApplicationEvents())
      events->Unregister(PopupEventId, TEventMethod::Of<&TMenuServices::HandlePopup>(this));
  TEventHandler::Dispose();
}

void FillClippedRect(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t color, const TRect& clip) {
  TRect r{left, top, right, bottom};
  if (!IntersectRectVar(r, clip)) return;
  bitmap->FillRect(r, color);
}

void DrawFrame3D(TDirectBitmap* bitmap, const TRect& rect, uint32_t color1, uint32_t color2, const TRect& clip) {
  // For a rectangle 10 wide and 5 high at 0,0 the left edge covers rows 0 to 3 and the top edge
  // columns 0 to 8, so the top-right and bottom-left corners fall to color2.
  FillClippedRect(bitmap, rect.Left, rect.Top, rect.Left + 1, rect.Bottom - 1, color1, clip);
  FillClippedRect(bitmap, rect.Left, rect.Top, rect.Right - 1, rect.Top + 1, color1, clip);
  FillClippedRect(bitmap, rect.Right - 1, rect.Top, rect.Right, rect.Bottom, color2, clip);
  FillClippedRect(bitmap, rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom, color2, clip);
}

}  // namespace cv

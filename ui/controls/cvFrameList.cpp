/*
 * Stacks items from top to bottom at full width and handles their focus, selection, keyboard and
 * mouse. The order in Items is the order on screen, and an item's ListIndex mirrors its place
 * there. The focused item is the control's active child; moving it runs ActiveChildChanging and
 * ActiveChildChanged, where SelMode decides what happens to the selection. Changes go through
 * Changed, which raises Generation so that items measure themselves again, then lays out.
 * BeginUpdate and EndUpdate nest and hold this work back until the outermost pair closes.
 */
#include "ui/controls/cvFrameList.h"

#include <algorithm>

#include "core/cxExceptions.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"cvFrameList";
// The divider's height in GetHeightForWidth counts on the two one-pixel lines that its Paint
// draws.
constexpr int32_t kDividerLines = 2;

uint8_t AlphaOf(uint32_t color) { return static_cast<uint8_t>(color >> 24); }

// A control without styles shares one fallback style set, made on first use and kept from then on.
TListTheme* ThemeOf(TFrameControl* control) {
  if (TControlStyles* styles = control->GetStyles()) return GetListTheme(styles);
  static TControlStyles* fallback = nullptr;
  if (!fallback) fallback = New<TControlStyles>(GetStylesStore(kLightTheme), 96.0f, 96.0f);
  return GetListTheme(fallback);
}

// Closes the update on each way out of a method, early returns and exceptions included. The list
// must outlive the scope.
class TUpdateScope {
 public:
  explicit TUpdateScope(TFrameList* list) : list_(list) { list_->BeginUpdate(); }
  ~TUpdateScope() { list_->EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TFrameList* list_;
};

// The item is a child control of the list but not yet in Items; the caller still has to pass it to
// InsertAt.
TFrameListItem* NewTextItem(TFrameList* list, const std::u16string& text) {
  TDrawFrame* frame = list->CreateChildFrame();
  if (!frame) return nullptr;
  auto* item = New<TFrameListItem>(frame);
  item->GetCaption(true)->SetText(text);
  return item;
}

}  // namespace

// The list.

TFrameList::TFrameList(TDrawFrame* frame) : TFrameControl(frame) {
  Theme = ThemeOf(this);
  // This reference is given back at the end of Dispose.
  Theme->AddRef();
  ListTabStop = 1;
  Color = Theme->Styles->TxtFone;
  SyncSelection = 1;
  TabStop = 1;
}

// Items are unlinked first. An item disposed later then finds List null and does not call
// RemoveItem on a list that is being torn down.
void TFrameList::Dispose() {
  SetActiveChild(nullptr);
  for (TFrameListItem* item : Items) {
    item->List = nullptr;
    item->ListIndex = -1;
  }
  Items.clear();
  Anchor = nullptr;
  TFrameControl::Dispose();
  if (Theme) std::exchange(Theme, nullptr)->Release();
}

void TFrameList::BeginUpdate() { ++UpdateCount; }

void TFrameList::EndUpdate() {
  CV_ASSERT(UpdateCount > 0, u"EndUpdate without BeginUpdate", kUnit);
  if (--UpdateCount > 0) return;
  // A pending change covers a pending layout, because Changed lays out itself. A layout alone is
  // passed on as a change when it altered the content height.
  if (PendingChange) {
    PendingChange = 0;
    PendingLayout = 0;
    Changed(nullptr);
  } else if (PendingLayout) {
    PendingLayout = 0;
    const int32_t before = ContentHeight;
    Layout();
    if (ContentHeight != before) Changed(nullptr);
  }
}

TFrameListItem* TFrameList::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? Items[static_cast<size_t>(index)] : nullptr;
}

TFrameListItem* TFrameList::FocusedItem() const { return dynamic_cast<TFrameListItem*>(ActiveChild); }

void TFrameList::FocusItem(TFrameListItem* item) { SetActiveChild(item); }

// Restores the rule that Items[i]->ListIndex is i, for the positions from this one on.
void TFrameList::Renumber(int32_t from) {
  for (int32_t i = std::max(from, 0); i < Count(); ++i) Items[static_cast<size_t>(i)]->ListIndex = i;
}

void TFrameList::InsertAt(int32_t index, TFrameListItem* item) {
  item->List = this;
  Items.insert(Items.begin() + index, item);
  Renumber(index);
  // A size cached without a list carries generation 0, and one from another list carries that
  // list's number. Either could match this list's Generation by chance and be taken as current.
  item->DropSizeCaches();
  Changed(nullptr);
}

TFrameListItem* TFrameList::AddItem(const std::u16string& text) { return InsertItem(Count(), text); }

TFrameListItem* TFrameList::InsertItem(int32_t index, const std::u16string& text) {
  if (index < 0 || index > Count()) return nullptr;
  TUpdateScope update(this);
  TFrameListItem* item = NewTextItem(this, text);
  if (item) InsertAt(index, item);
  return item;
}

// A height of 0 or more gives an empty gap of that size; a negative one makes the divider measure
// itself and draw its lines.
TDivItem* TFrameList::InsertDivider(int32_t index, int32_t height) {
  if (index < 0 || index > Count()) return nullptr;
  TDrawFrame* frame = CreateChildFrame();
  if (!frame) return nullptr;
  TUpdateScope update(this);
  auto* divider = New<TDivItem>(frame);
  divider->FixedHeight = height;
  InsertAt(index, divider);
  return divider;
}

// The item must already be a child control of this list without being in Items.
void TFrameList::AppendItem(TFrameListItem* item) {
  CV_ASSERT(item && item->Parent == this && !item->List, u"AppendItem: not a free item of this list", kUnit);
  InsertAt(Count(), item);
}

void TFrameList::ClearItems() {
  TUpdateScope update(this);
  SetActiveChild(nullptr);
  // RemoveItem erases from Items, so the loop walks a copy. Going backwards leaves no later items
  // to renumber, and clearing the active child first keeps the focus from hopping between items
  // about to go.
  const std::vector<TFrameListItem*> items = Items;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    RemoveItem(*it);
    (*it)->Free();
  }
}

void TFrameList::MoveItem(TFrameListItem* item, int32_t index) {
  CV_ASSERT(item && item->Frame && Frame && item->Frame->Parent == Frame, u"MoveItem: not an item of this list",
            kUnit);
  const int32_t from = item->ListIndex;
  CV_ASSERT(from >= 0 && from < Count() && Items[static_cast<size_t>(from)] == item, u"MoveItem: bad index", kUnit);
  // The index is the final position, counted after the item is taken out. In A B C D, moving A to
  // 2 gives B C A D, and numbering restarts at 0, the smaller of the two positions.
  index = std::clamp(index, 0, Count() - 1);
  if (index == from) return;
  Items.erase(Items.begin() + from);
  Items.insert(Items.begin() + index, item);
  Renumber(std::min(from, index));
  Changed(nullptr);
}

// Starts at index itself and walks by step, which must not be 0. A start outside the list gives
// null, so callers may pass index - 1 or index + 1 unchecked.
TFrameListItem* TFrameList::FindSelectable(int32_t index, int32_t step) const {
  for (int32_t i = index; i >= 0 && i < Count(); i += step) {
    TFrameListItem* item = Items[static_cast<size_t>(i)];
    if (item->GetSelectable() && item->GetEnabled()) return item;
  }
  return nullptr;
}

// Takes the item out of the list without freeing it.
void TFrameList::RemoveItem(TFrameListItem* item) {
  CV_ASSERT(item && item->List == this && item->ListIndex >= 0 && item->ListIndex < Count() &&
                Items[static_cast<size_t>(item->ListIndex)] == item,
            u"RemoveItem: not an item of this list", kUnit);
  TUpdateScope update(this);
  if (Anchor == item) Anchor = nullptr;
  const int32_t index = item->ListIndex;
  // The focus goes to the nearest usable item below, or else above. This happens while the item is
  // still in Items, so the indexes used for the search are valid.
  if (FocusedItem() == item) {
    TFrameListItem* next = FindSelectable(index + 1, 1);
    if (!next) next = FindSelectable(index - 1, -1);
    SetActiveChild(next);
  }
  Items.erase(Items.begin() + index);
  item->List = nullptr;
  item->ListIndex = -1;
  Renumber(index);
  Changed(nullptr);
}

void TFrameList::SetColor(uint32_t color) {
  // Two fully transparent colours look the same, as Paint fills nothing for either, so no repaint
  // is needed.
  const bool same = color == Color || (AlphaOf(color) == 0 && AlphaOf(Color) == 0);
  Color = color;
  if (!same) Invalidate();
}

void TFrameList::SetShowActive(bool on) {
  if ((ShowActive != 0) == on) return;
  ShowActive = on;
  InvalidateItems();
}

void TFrameList::SetNoItemPaint(bool on) {
  if ((NoItemPaint != 0) == on) return;
  NoItemPaint = on;
  InvalidateItems();
}

void TFrameList::InvalidateItems() {
  for (TFrameListItem* item : Items) item->LookChanged();
}

// Hidden items take no space: heights of 20, hidden and 30 put the visible items at 0 and 20 and
// give a ContentHeight of 50. During an update the work is noted and left to EndUpdate.
void TFrameList::Layout() {
  if (UpdateCount > 0) {
    PendingLayout = 1;
    return;
  }
  int32_t y = 0;
  for (TFrameListItem* item : Items) {
    if (!item->GetVisible()) continue;
    const int32_t h = item->GetHeightForWidth(Width);
    item->SetPosition(0, y);
    item->SetSize(Width, h);
    y += h;
  }
  ContentHeight = y;
}

void TFrameList::Paint(TDrawSurfaceEx* surface) {
  if (AlphaOf(Color) != 0) surface->FillRect({0, 0, Width, Height}, Color);
}

void TFrameList::Resized() {
  TFrameControl::Resized();
  Layout();
}

void TFrameList::FocusChanged() {
  TFrameControl::FocusChanged();
  Invalidate();
  // Items draw and pick their font by the list's IsActive, so they are refreshed along with the
  // list.
  InvalidateItems();
}

void TFrameList::ActiveChildChanging() {
  TFrameControl::ActiveChildChanging();
  // Closed by the EndUpdate in ActiveChildChanged, so the two methods must run as a pair.
  // FocusedItem still gives the old item here.
  BeginUpdate();
  if (TFrameListItem* old = FocusedItem()) {
    old->TabStop = 0;
    old->LookChanged();
  }
}

// The ends may come in either order: indexes 5 and 2 cover 2 to 5. Items outside the range are
// deselected when exclusive is set and keep their state otherwise.
void TFrameList::SelectRange(TFrameListItem* a, TFrameListItem* b, bool exclusive, bool state) {
  const int32_t from = std::min(a->ListIndex, b->ListIndex), to = std::max(a->ListIndex, b->ListIndex);
  for (int32_t i = 0; i < Count(); ++i) {
    const bool inside = i >= from && i <= to;
    if (inside)
      Items[static_cast<size_t>(i)]->SetSelected(state);
    else if (exclusive)
      Items[static_cast<size_t>(i)]->SetSelected(false);
  }
}

void TFrameList::ActiveChildChanged() {
  TFrameListItem* focused = FocusedItem();
  if (focused) {
    focused->TabStop = ListTabStop;
    focused->LookChanged();
  }
  // The key and pointer handlers set SelMode just before they move the focus. Without MultiSelect
  // it is ignored.
  const int32_t mode = MultiSelect ? SelMode : kSelectSingle;
  switch (mode) {
    case kSelectSingle:
      if (SyncSelection) {
        for (TFrameListItem* item : Items) item->SetSelected(item == focused);
        // The anchor follows the focus in single mode but stays put in the range modes, so
        // repeated Shift moves grow or shrink the range from the same item.
        Anchor = focused;
      }
      break;
    case kSelectRange:
      if (SyncSelection && Anchor && focused) SelectRange(Anchor, focused, true, true);
      break;
    case kSelectToggle:
      // Just the focus moves; SelectByPointer or Ctrl+Space flips the selection itself.
      break;
    case kSelectRangeAdd:
      // The range takes the anchor's state, so an unselected anchor makes this deselect the range.
      if (SyncSelection && Anchor && focused) SelectRange(Anchor, focused, false, Anchor->Selected != 0);
      break;
    default:
      AssertFailure(u"Unknown selection mode", kUnit, __LINE__);
  }
  TFrameControl::ActiveChildChanged();
  EndUpdate();
}

void TFrameList::Changed(void* data) {
  if (UpdateCount > 0) {
    PendingChange = 1;
    return;
  }
  // Raised before Layout, so that the items drop their cached sizes and are measured anew.
  ++Generation;
  Layout();
  TFrameControl::Changed(data);
}

// The list is a tab stop itself while no item has the focus; after that the focused item carries
// the tab stop, set in ActiveChildChanged.
bool TFrameList::GetTabStop() { return ListTabStop && !FocusedItem(); }

void TFrameList::SetTabStop(bool on) {
  ListTabStop = on;
  TabStop = on;
  if (TFrameListItem* focused = FocusedItem()) focused->TabStop = on;
}

// Also receives the keys of the items, which forward them here. Enter is handled as a character,
// the other keys on key down.
void TFrameList::KeyEvent(TKeyboardData* key) {
  TUpdateScope update(this);
  TFrameControl::KeyEvent(key);
  if (key->Kind == kKeyChar && key->Code == kVkEnter) {
    if (TFrameListItem* focused = FocusedItem()) focused->Click();
    key->Handled = 1;
    return;
  }
  if (key->Kind != kKeyDown) return;
  SelMode = kSelectSingle;
  if (MultiSelect) {
    // Shift extends the range, Ctrl moves the focus alone, and both together apply the anchor's
    // state to a range.
    if (key->Shift & kShiftShift)
      SelMode = (key->Shift & kShiftCtrl) ? kSelectRangeAdd : kSelectRange;
    else if (key->Shift & kShiftCtrl)
      SelMode = kSelectToggle;
  }
  TFrameListItem* focused = FocusedItem();
  switch (key->Code) {
    case kVkSpace:
      // Needs Ctrl and no other shift state. The item becomes the anchor even when it cannot be
      // selected.
      if (key->Shift == kShiftCtrl && focused) {
        if (focused->GetSelectable()) focused->SetSelected(!focused->Selected);
        Anchor = focused;
      }
      break;
    case kVkEnd:
    case kVkHome:
      if (Items.empty()) break;
      SetActiveChild(key->Code == kVkEnd ? FindSelectable(Count() - 1, -1) : FindSelectable(0, 1));
      key->Handled = 1;
      break;
    case kVkUp: {
      // Without a focused item, Up starts at the last item and Down at the first. From index 0 the
      // search starts at -1 and finds nothing, so Wrap starts it again at the end; without Wrap
      // the focus stays.
      TFrameListItem* target = FindSelectable(focused ? focused->ListIndex - 1 : Count() - 1, -1);
      if (!target && Wrap) target = FindSelectable(Count() - 1, -1);
      if (target) SetActiveChild(target);
      key->Handled = 1;
      break;
    }
    case kVkDown: {
      TFrameListItem* target = FindSelectable(focused ? focused->ListIndex + 1 : 0, 1);
      if (!target && Wrap) target = FindSelectable(0, 1);
      if (target) SetActiveChild(target);
      key->Handled = 1;
      break;
    }
    case kVkLeft:
    case kVkRight:
      key->Handled = 1;
      break;
    default:
      break;
  }
  // Reset so that a later focus change made by code selects a single item.
  SelMode = kSelectSingle;
}

int32_t TFrameList::GetAutoWidth() {
  int32_t widest = 0;
  for (TFrameListItem* item : Items)
    if (item->GetVisible()) widest = std::max(widest, item->GetAutoWidth());
  return widest;
}

// Adds up the same heights as Layout but moves nothing; 0 for an empty list.
int32_t TFrameList::GetHeightForWidth(int32_t width) {
  int32_t sum = 0;
  for (TFrameListItem* item : Items)
    if (item->GetVisible()) sum += item->GetHeightForWidth(width);
  return sum;
}

void TFrameList::SelectAll() {
  TUpdateScope update(this);
  for (TFrameListItem* item : Items)
    if (item->GetSelectable()) item->SetSelected(true);
}

void TFrameList::DeselectAll() {
  TUpdateScope update(this);
  for (TFrameListItem* item : Items)
    if (item->GetSelectable()) item->SetSelected(false);
}

// The item.

TFrameListItem::TFrameListItem(TDrawFrame* frame) : TFrameControl(frame) {
  ListIndex = -1;
  Selectable = 1;
  // No generation in use is -1, since an item without a list counts as 0, so -1 marks a cache as
  // empty.
  WidthGeneration = -1;
  HeightGeneration = -1;
}

void TFrameListItem::Dispose() {
  // List is already null when the list has removed the item or is itself disposed.
  if (List) List->RemoveItem(this);
  TFrameControl::Dispose();
}

// The first caption child counts. Null when there is none and create is off, or when no child
// frame can be made.
TFrameCaption* TFrameListItem::GetCaption(bool create) {
  for (TFrameControl* child : Children)
    if (auto* caption = dynamic_cast<TFrameCaption*>(child)) return caption;
  if (!create) return nullptr;
  TDrawFrame* frame = CreateChildFrame();
  return frame ? NewFrameCaption(frame, u"caption") : nullptr;
}

TRect TFrameListItem::GetContentBounds() {
  TRect bounds{0, 0, 0, 0};
  for (TFrameControl* child : Children)
    if (!dynamic_cast<TFrameCaption*>(child)) RectUnion(bounds, child->GetBoundsRect());
  return bounds;
}

void TFrameListItem::SetSelectable(bool on) {
  if ((Selectable != 0) == on) return;
  Selectable = on;
  LookChanged();
}

void TFrameListItem::SetSelected(bool on) {
  if ((Selected != 0) == on) return;
  Selected = on;
  LookChanged();
  // The item below draws its top line by this one's state.
  if (List)
    if (TFrameListItem* below = List->GetItem(ListIndex + 1)) below->Invalidate();
}

TRect TFrameListItem::GetMargins() {
  TListTheme* theme = List ? List->Theme : ThemeOf(this);
  return {ScaleX(theme->MarginLeft), ScaleX(theme->MarginTop), ScaleX(theme->MarginRight),
          ScaleX(theme->MarginBottom)};
}

// Paint also reads these bits from the items above and below, so a change of state can alter how a
// neighbour is drawn.
uint32_t TFrameListItem::StateBits() const {
  uint32_t bits = Selected ? kItemSelected : 0;
  if (List && List->FocusedItem() == this) bits |= kItemFocused;
  return bits;
}

void TFrameListItem::DropSizeCaches() {
  WidthGeneration = -1;
  HeightGeneration = -1;
  HeightCount = 0;
}

// GetFont depends on the item's state, so child text must learn of a new font as well as being
// repainted.
void TFrameListItem::LookChanged() {
  NotifyFontChanged();
  Invalidate();
}

void TFrameListItem::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  // The caption's change arrives through the subscription made in ChildAdded. New text can change
  // the item's height, so the whole list is laid out again.
  if (tag == kCtrlChanged && dynamic_cast<TFrameCaption*>(owner)) {
    DropSizeCaches();
    if (List) List->Changed(nullptr);
    return;
  }
  TFrameControl::HandleEvent(owner, tag, data);
}

void TFrameListItem::Paint(TDrawSurfaceEx* surface) {
  if (!List || List->NoItemPaint) return;
  // The first and last items have no neighbour on one side and pass 0 for it.
  const uint32_t above = List->GetItem(ListIndex - 1) ? List->GetItem(ListIndex - 1)->StateBits() : 0;
  const uint32_t below = List->GetItem(ListIndex + 1) ? List->GetItem(ListIndex + 1)->StateBits() : 0;
  List->Theme->DrawItem(List->IsActive(), GetEnabled(), StateBits(), above, below, surface, {0, 0, Width, Height});
}

// List must be set; MouseEvent checks that. Modifiers are compared exactly, so Shift+Ctrl, unlike
// on the keyboard, counts as a plain click.
void TFrameListItem::SelectByPointer(TMouseEx* mouse) {
  const uint32_t modifiers = mouse->Shift & (kShiftShift | kShiftCtrl | kShiftAlt | kShiftWin);
  const bool toggle = modifiers == kShiftCtrl;
  List->SelMode = modifiers == kShiftShift ? kSelectRange : toggle ? kSelectToggle : kSelectSingle;
  TFrameListItem* target = nullptr;
  if (HitTest(mouse->Pos.X, mouse->Pos.Y)) {
    target = this;
  } else {
    // The pointer can be outside the item that gets the event, so the item under it is looked up
    // in screen coordinates.
    for (TFrameListItem* item : List->Items) {
      if (!item->GetVisible()) continue;
      const TPoint origin = item->ClientToScreen(0, 0);
      const TPoint& p = mouse->ScreenPos;
      if (p.X >= origin.X && p.X < origin.X + item->Width && p.Y >= origin.Y && p.Y < origin.Y + item->Height) {
        target = item;
        break;
      }
    }
  }
  if (target && target->GetSelectable() && target->GetEnabled()) {
    if (List->FocusedItem() == target) {
      int32_t selected = 0;
      for (TFrameListItem* item : List->Items) selected += item->Selected ? 1 : 0;
      // The target already has the focus, so the active child goes through null to make
      // ActiveChildChanged run again. A plain click on the focused one of three selected items
      // thus leaves just that one selected.
      if (selected > 1) {
        List->SetActiveChild(nullptr);
        List->SetActiveChild(target);
      }
    } else {
      List->SetActiveChild(target);
    }
    // Flipped after the focus has moved, because toggle mode leaves the selection alone there.
    if (toggle && List->MultiSelect) target->SetSelected(!target->Selected);
  }
  List->SelMode = kSelectSingle;
}

void TFrameListItem::MouseEvent(TMouseEx* mouse) {
  if (mouse->Kind == kMouseWheel) {
    if (List) List->MouseEvent(mouse);
    return;
  }
  if (List && GetSelectable() && GetEnabled()) {
    TUpdateScope update(List);
    if (mouse->Kind == kMouseDown) {
      if (mouse->Button == kButtonLeft && !mouse->Captured) List->SetFocus();
      // Pressing a selected item that lacks the focus changes nothing yet; the selection is kept
      // until the left button is released.
      List->PressPending = Selected && List->FocusedItem() != this;
      if (!List->PressPending) SelectByPointer(mouse);
    } else if (mouse->Kind == kMouseMove) {
      // With HotTrack the focus follows the pointer, but not while a mouse button is held.
      if (List->HotTrack && (mouse->Shift & kShiftButtons) == 0) SelectByPointer(mouse);
    } else if (mouse->Kind == kMouseUp && mouse->Button == kButtonLeft && List->PressPending) {
      SelectByPointer(mouse);
      List->PressPending = 0;
    }
  }
  TFrameControl::MouseEvent(mouse);
  // A click needs the left button to be released while it is the captured one. A double click is
  // reported by the list instead of the item.
  if (mouse->Kind == kMouseUp && mouse->Button == kButtonLeft && mouse->Captured &&
      mouse->CapturedButton == kButtonLeft)
    Click();
  else if (mouse->Kind == kMouseDoubleClick && mouse->Button == kButtonLeft && List)
    List->Click();
}

void TFrameListItem::MouseLeave() {
  if (List && List->HotTrack && List->FocusedItem() == this) List->SetActiveChild(nullptr);
  TFrameControl::MouseLeave();
}

void TFrameListItem::EnabledChanged() {
  TFrameControl::EnabledChanged();
  LookChanged();
}

void TFrameListItem::VisibleChanged() {
  TFrameControl::VisibleChanged();
  // Layout skips hidden items, so showing or hiding one moves those below it.
  if (List) List->Changed(nullptr);
}

void TFrameListItem::Resized() {
  TFrameControl::Resized();
  if (TFrameCaption* caption = GetCaption(false)) {
    const TRect m = GetMargins();
    // Keeps the rectangle from turning inside out: with a width of 10 and margins of 8 on both
    // sides, the right edge is 8 and not 2.
    caption->SetBoundsRect({m.Left, m.Top, std::max(m.Left, Width - m.Right), std::max(m.Top, Height - m.Bottom)});
  }
}

void TFrameListItem::FocusChanged() {
  TFrameControl::FocusChanged();
  LookChanged();
}

void TFrameListItem::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  child->GetEvents()->Subscribe(kCtrlChanged, this);
  DropSizeCaches();
}

void TFrameListItem::ChildRemoved(TFrameControl* child) {
  TFrameControl::ChildRemoved(child);
  DropSizeCaches();
}

void TFrameListItem::Changed(void* data) {
  TFrameControl::Changed(data);
  if (List) List->Changed(nullptr);
}

void TFrameListItem::KeyEvent(TKeyboardData* key) {
  // The list does the navigation, so an item's keys go there instead of to the base class.
  if (List)
    List->KeyEvent(key);
  else
    TFrameControl::KeyEvent(key);
}

void TFrameListItem::GetFont(TFontParams& font) {
  if (!List) {
    TFrameControl::GetFont(font);
    return;
  }
  if (List->NoItemPaint) {
    TFrameControl::GetFont(font);
    return;
  }
  uint32_t border;
  // Just the font is wanted here; the border colour is dropped.
  List->Theme->GetItemLook(List->IsActive(), GetEnabled(), StateBits(), font, border);
}

int32_t TFrameListItem::GetAutoWidth() {
  const int32_t generation = List ? List->Generation : 0;
  // The cached width holds until the list's next Changed raises Generation, or until
  // DropSizeCaches.
  if (WidthGeneration == generation) return PreferredWidth;
  const TRect m = GetMargins();
  TFrameCaption* caption = GetCaption(false);
  const TRect content = GetContentBounds();
  PreferredWidth = (caption ? caption->GetAutoWidth() : 0) + (content.Right - content.Left) + m.Left + m.Right;
  WidthGeneration = generation;
  return PreferredWidth;
}

int32_t TFrameListItem::GetHeightForWidth(int32_t width) {
  const int32_t generation = List ? List->Generation : 0;
  // Heights are kept per width, and a new generation discards all pairs at once.
  if (HeightGeneration != generation) {
    HeightGeneration = generation;
    HeightCount = 0;
  }
  for (int32_t i = 0; i < HeightCount; ++i)
    if (Heights[static_cast<size_t>(i)].first == width) return Heights[static_cast<size_t>(i)].second;
  TFrameCaption* caption = GetCaption(false);
  // Without a visible caption the item keeps its present height. With one, a width of 200 and side
  // margins of 5 measure the caption at 190.
  int32_t height = Height;
  if (caption && caption->GetVisible()) {
    const TRect m = GetMargins();
    height = caption->GetHeightForWidth(std::max(width - m.Left - m.Right, 0)) + m.Top + m.Bottom;
  }
  // The oldest pair makes room for the newest.
  if (HeightCount == kHeightCacheSize) {
    // Shifting down keeps the pairs in order of age, so index 0 is again the oldest.
    std::move(Heights.begin() + 1, Heights.end(), Heights.begin());
    --HeightCount;
  }
  Heights[static_cast<size_t>(HeightCount++)] = {width, height};
  return height;
}

// The divider.

TDivItem::TDivItem(TDrawFrame* frame) : TFrameListItem(frame) {
  // Keeps keyboard navigation and clicks from landing on a divider, as FindSelectable and the
  // mouse handlers check it.
  Selectable = 0;
  FixedHeight = -1;
}

// The width plays no part. With margins of 3 above and below, a self-measured divider is 8 high.
int32_t TDivItem::GetHeightForWidth(int32_t) {
  if (FixedHeight >= 0) return FixedHeight;
  if (!List) return kDividerLines;
  const TRect m = GetMargins();
  return m.Top + m.Bottom + kDividerLines;
}

void TDivItem::Paint(TDrawSurfaceEx* surface) {
  // A divider of fixed height is an empty gap and draws no lines.
  if (!List || List->NoItemPaint || FixedHeight >= 0) return;
  const TRect m = GetMargins();
  TColorStyles* styles = List->Theme->Styles;
  surface->FillRect({m.Left, m.Top, Width - m.Right, m.Top + 1}, styles->Shadow3D);
  surface->FillRect({m.Left, m.Top + 1, Width - m.Right, m.Top + 2}, styles->HiLight3D);
}

}  // namespace cv

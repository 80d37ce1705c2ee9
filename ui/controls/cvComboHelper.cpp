/*
 * Gives a control a drop-down list and keeps a text, usually its caption, in step with the chosen
 * item. The popup helper keeps the attachments and one popup that they share, and sorts the
 * controls' events; the combo helper fills that popup from Items, moves through them by key, wheel
 * or typing, and sends each result through WriteBack. DropDown sets Current and adds subscriptions
 * that last while the list is open, and PopupCloseNotify takes both back and decides which text
 * stays. The last part draws the arrow and builds a ready helper for a button.
 */
#include "ui/controls/cvComboHelper.h"

#include <algorithm>
#include <cmath>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "platform/win/cvInputTypes.h"
#include "platform/win/cxScreen.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {

namespace {

uint16_t dropDownKey = kVkDown;
uint32_t dropDownShift = kShiftAlt;

// The modifiers have to be equal, not just include the wanted one, so the key with a further
// modifier held does not match.
bool IsDropDownKey(const TKeyboardData* key) {
  return key->Code == dropDownKey && KeyModifiers(key->Shift) == dropDownShift;
}

// The length test comes first because substr would quietly shorten its result for an item shorter
// than the prefix. An empty prefix matches every item.
bool StartsWithFolded(const std::u16string& item, const std::u16string& prefix) {
  return item.size() >= prefix.size() && SameTextFolded(std::u16string_view(item).substr(0, prefix.size()), prefix);
}

// Sizes at scale 1. They are multiplied by the scale and truncated: at 1.5 the arrow is 10 x 6 and
// the gap 12.
constexpr double kArrowWidth = 7;
constexpr double kArrowHeight = 4;
constexpr double kArrowRightGap = 8;

}  // namespace

uint16_t GetDropDownKey() { return dropDownKey; }
uint32_t GetDropDownShift() { return dropDownShift; }

// A negative start counts as 0. An empty text finds the first item searched, and -1 means that
// none matches.
int32_t FindPrefix(TStringList* items, const std::u16string& text, int32_t first) {
  for (int32_t i = std::max(first, 0); i < items->GetCount(); ++i)
    if (StartsWithFolded(items->GetString(i), text)) return i;
  return -1;
}

// The popup helper.

TComboData* TPopupHelper::FindAttachment(TRefObject* control) const {
  // Compares the attached control only; an event from a separate text control is not found this
  // way, and HandleEvent looks for it itself.
  for (TComboData* data : Attachments)
    if (data->Control == control) return data;
  return nullptr;
}

TComboData* TPopupHelper::Attach(TFrameControl* control, TFrameControl* textControl, TComboGetter getter,
                                 TComboSetter setter, TComboPressedLook pressedLook, bool focusOnDrop) {
  // A control is attached once: a second call returns the existing attachment and ignores the new
  // callbacks and text control.
  if (TComboData* known = FindAttachment(control)) return known;
  auto* data = New<TComboData>();
  data->Control = control;
  data->TextControl = textControl;
  data->Getter = std::move(getter);
  data->Setter = std::move(setter);
  data->PressedLook = std::move(pressedLook);
  data->FocusOnDrop = focusOnDrop;
  Attachments.push_back(data);
  if (textControl) textControl->GetEvents()->Subscribe(kCtrlMouse, this);
  control->GetEvents()->SubscribeMany({kCtrlClick, kCtrlChildKey, kCtrlDisposing, kCtrlMouse}, this);
  return data;
}

void TPopupHelper::Detach(TComboData* data) {
  // The event list is tested because a control that is being disposed may have none any more. When
  // text control and control are the same object, the next statement unsubscribes it.
  if (data->TextControl && data->TextControl != data->Control && data->TextControl->GetEvents())
    data->TextControl->GetEvents()->UnsubscribeAll(this);
  if (data->Control->GetEvents()) data->Control->GetEvents()->UnsubscribeAll(this);
  Attachments.erase(std::find(Attachments.begin(), Attachments.end(), data));
  data->Free();
}

TPopupMenu* TPopupHelper::GetPopup() {
  if (!Popup) {
    // Created at the first use and then kept, so all attachments share one popup and one close
    // notification.
    Popup = TPopupMenu::Create(GetFormServices(OwnerControl));
    Popup->CloseNotify = TMethod<void(TPopupForm*)>::Of<&TPopupHelper::PopupCloseNotify>(this);
  }
  return Popup;
}

void TPopupHelper::ClosePopup() {
  if (Popup && Popup->IsShown()) Popup->Close();
}

void TPopupHelper::ControlKey(TFrameControl* control, TKeyboardData* key) {
  if (!IsDropDownKey(key)) return;
  if (TComboData* data = FindAttachment(control)) DropDown(data);
  key->Handled = 1;
}

void TPopupHelper::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TComboData* attachment = FindAttachment(owner);
  // The wheel over a separate text control has to work as over the control itself, so for mouse
  // events the owner is also looked up as a text control.
  if (!attachment && tag == kCtrlMouse)
    for (TComboData* a : Attachments)
      if (a->TextControl == owner) attachment = a;
  if (!attachment) return;
  switch (tag) {
    case kCtrlClick:
      if (!attachment->MayDrop || attachment->MayDrop(attachment->Control)) DropDown(attachment);
      break;
    case kCtrlChildKey: {
      auto* key = static_cast<TKeyboardData*>(data);
      if (key && !key->Handled && key->Kind == kKeyDown) ControlKey(attachment->Control, key);
      break;
    }
    case kCtrlMouse: {
      auto* mouse = static_cast<TMouseEx*>(data);
      // Only the sign of the delta counts, so one wheel event moves by one item however large its
      // delta is.
      if (mouse && mouse->Kind == kMouseWheel) Step(attachment, mouse->WheelDelta > 0 ? 1 : -1);
      break;
    }
    case kCtrlDisposing:
      // The popup is closed while the attachment still exists, because PopupCloseNotify finds it
      // through Current to release the pressed look and the subscriptions. After Detach the
      // attachment must not be used.
      if (owner == Current) ClosePopup();
      if (owner == attachment->Control) Detach(attachment);
      break;
    default:
      break;
  }
}

void TPopupHelper::Dispose() {
  while (!Attachments.empty()) Detach(Attachments.back());
  if (Popup) {
    // Cleared before the release, so that a form closing on its way out cannot call into a helper
    // that has already lost its attachments.
    Popup->CloseNotify = {};
    std::exchange(Popup, nullptr)->ReleaseForm();
  }
  TEventHandler::Dispose();
}

// The combo helper.

TComboHelper::TComboHelper() {
  Items = New<TStringList>();
  Items->SetIgnoreCase(true);
  RefillOnDrop = 1;
}

void TComboHelper::Dispose() {
  if (Items) {
    if (OwnsObjects) Items->ClearObjects(true);
    std::exchange(Items, nullptr)->Free();
  }
  TPopupHelper::Dispose();
}

std::u16string TComboHelper::GetItemText(int32_t index) {
  // An index outside the list, such as the -1 of a failed search, gives an empty text.
  return index >= 0 && index < Items->GetCount() ? Items->GetString(index) : std::u16string();
}

// Without refill the rows of the last time stay. One index serves for both Items and the popup's
// rows elsewhere in this class, so the rows have to keep the order of Items, dividers included.
TPopupMenu* TComboHelper::FillPopup(bool refill) {
  TPopupMenu* popup = GetPopup();
  if (!refill) return popup;
  TFrameList* list = popup->GetList();
  list->BeginUpdate();
  list->ClearItems();
  for (int32_t i = 0; i < Items->GetCount(); ++i) {
    const std::u16string text = Items->GetString(i);
    // A factory gets every text, "-" included. Its items need the click subscription here, which
    // makes the popup hear of clicks on them.
    if (ItemFactory) {
      if (TFrameListItem* item = ItemFactory(list, text)) item->GetEvents()->Subscribe(kCtrlClick, popup);
    } else if (text == u"-") {
      popup->AddDivider();
    } else {
      popup->AddItem(text);
    }
  }
  list->EndUpdate();
  return popup;
}

// ChangeNotify, when set, replaces the setter. While suspended_ is above zero, HandleEvent ignores
// the change this write causes in the text control; otherwise SyncFromText would move the list in
// answer to its own write. The notify flag is 1 for the final text at closing and 0 for steps on
// the way.
void TComboHelper::WriteBack(TComboData* data, const std::u16string& text, int32_t notifyFlag, int32_t setterFlag) {
  ++suspended_;
  if (ChangeNotify)
    ChangeNotify(this, data->TextControl, text, notifyFlag);
  else if (data->Setter)
    data->Setter(data->Control, data->TextControl, text, setterFlag);
  --suspended_;
}

void TComboHelper::FocusPrefix(TComboData*, const std::u16string& text) {
  // Uses the field and not GetPopup, so the popup must have been created before.
  TFrameList* list = Popup->GetList();
  list->FocusItem(list->GetItem(FindPrefix(Items, text, FirstSelectable)));
}

void TComboHelper::DropDown(TComboData* data) {
  // The click that closes an open popup may reach the control as well; without this pause it would
  // open the list again at once. closedOnce_ keeps LastClose out of the test until there has been
  // a close.
  if (closedOnce_ && ReadMsClock() - LastClose < kComboReopenDelayMs) return;
  if (Popup && Popup->IsShown()) {
    ClosePopup();
    return;
  }
  Current = data->Control;
  // Called before the popup is filled, so the receiver can still change Items.
  if (DropNotify) DropNotify(data->Control);
  TPopupMenu* popup = FillPopup(RefillOnDrop);
  popup->SetWidth(data->Control->Width);
  if (data->Getter) {
    std::u16string text;
    data->Getter(text, data->TextControl);
    FocusPrefix(data, text);
    // Kept for Escape: PopupCloseNotify writes this text back, which undoes what live update or
    // typing has changed meanwhile.
    data->Remembered = text;
  }
  if (data->TextControl) data->TextControl->GetEvents()->SubscribeMany({kCtrlKey, kCtrlChanged}, this);
  focusBefore_ = data->TextControl && data->TextControl->Focused ? data->TextControl
                 : data->Control->Focused                        ? data->Control
                                                                 : nullptr;
  if (data->FocusOnDrop && data->TextControl) data->TextControl->SetFocus();
  if (data->PressedLook) data->PressedLook(data->Control, true);
  popup->Cancelled = 0;
  bool up = DropUp, right = AlignRight;
  TRect bounds{};
  popup->Services->GetFormBounds(bounds);
  const int32_t w = bounds.Right - bounds.Left, h = bounds.Bottom - bounds.Top;
  const TPoint top = data->Control->ClientToScreen(0, 0);
  const RECT controlRect{top.X, top.Y, top.X + data->Control->Width, top.Y + data->Control->Height};
  const RECT m = GetMonitorRect(GetScreen()->MonitorFromRect(controlRect));
  // The presets are only ever switched on here, and an empty monitor rectangle leaves them alone.
  // On a 1920 x 1080 monitor at the origin, a popup 300 x 200 for a control at left 1800, from
  // 1000 to 1030, aligns right (2100 > 1920) and opens upwards (1230 > 1080, and 800 is still on
  // the monitor). If it fits neither way, it opens downwards.
  if (m.left < m.right) {
    if (!right && controlRect.left + w > m.right) right = true;
    if (!up && controlRect.bottom + h > m.bottom && controlRect.top - h >= m.top) up = true;
  }
  popup->PopupAt(data->Control, up, right);
  if (data->FocusOnDrop) data->Control->SetFocus();
  TFrameList* list = popup->GetList();
  // Subscribed only now, after FocusPrefix has chosen the starting row, so that this first move is
  // not written back as if the user had made it.
  list->GetEvents()->SubscribeMany({kCtrlChanged, kCtrlActiveChildChanged}, this);
  list->SetFocus();
  if (TFrameListItem* first = list->GetItem(0)) {
    const int32_t line = first->Height;
    // A page is the visible height less one line, but at least two lines: with lines of 20, a box
    // of 200 scrolls by 180 and one of 50 by 40.
    popup->ListBox->SetScrollSteps(line, std::max(popup->ListBox->Height - line, 2 * line));
  }
}

void TComboHelper::PopupCloseNotify(TPopupForm*) {
  TFrameList* list = Popup->GetList();
  if (list->GetEvents()) list->GetEvents()->UnsubscribeAll(this);
  // Looked up before Current is cleared. Clearing it ahead of the write-backs makes HandleEvent
  // treat the popup as closed while they run.
  TComboData* data = FindAttachment(Current);
  Current = nullptr;
  focusBefore_ = nullptr;
  if (!data) return;
  if (data->PressedLook) data->PressedLook(data->Control, false);
  if (data->TextControl && data->TextControl->GetEvents()) {
    // Only the two subscriptions of DropDown are removed. The text control may be the attached
    // control itself, and UnsubscribeAll would end its clicks and keys for good.
    data->TextControl->GetEvents()->Unsubscribe(kCtrlKey, this);
    data->TextControl->GetEvents()->Unsubscribe(kCtrlChanged, this);
  }
  if (Popup->Cancelled) {
    CurrentText = data->Remembered;
    WriteBack(data, CurrentText, 1, 1);
    PopupClosed(true, CurrentText);
    return;
  }
  TFrameListItem* item = list->FocusedItem();
  // A row without a caption cannot be chosen; closing on one writes nothing and just records the
  // time.
  if (item && item->GetCaption(false) && Popup->SelectedIndex() >= 0) {
    CurrentText = GetItemText(item->ListIndex);
    WriteBack(data, CurrentText, 1, 1);
    PopupClosed(false, CurrentText);
    return;
  }
  LastClose = ReadMsClock();
  closedOnce_ = 1;
}

// Starts the pause that DropDown checks, so an override has to call this or record the time
// itself.
void TComboHelper::PopupClosed(bool, const std::u16string&) {
  LastClose = ReadMsClock();
  closedOnce_ = 1;
}

void TComboHelper::ControlKey(TFrameControl* control, TKeyboardData* key) {
  if (IsDropDownKey(key)) {
    TPopupHelper::ControlKey(control, key);
    return;
  }
  if (KeyModifiers(key->Shift) != 0) return;
  const int32_t count = Items->GetCount();
  int32_t delta = 0;
  switch (key->Code) {
    // Home and End rely on Step to clamp: with 10 items and the third index current, Home asks for
    // -7 and gets the first selectable item, End asks for 13 and gets 9.
    case kVkPrior: delta = -4; break;
    case kVkNext: delta = 4; break;
    case kVkHome: delta = -count; break;
    case kVkEnd: delta = count; break;
    case kVkUp: delta = -1; break;
    case kVkDown: delta = 1; break;
    default: return;
  }
  if (TComboData* data = FindAttachment(control)) Step(data, delta);
  key->Handled = 1;
}

void TComboHelper::Step(TComboData* data, int32_t delta) {
  if (!data->Control->Focused) return;
  std::u16string text;
  if (data->Getter) data->Getter(text, data->TextControl);
  // The position is found anew from the text each time. A text that matches nothing gives -1, so
  // one step down from it lands on index 0 when that is selectable.
  const int32_t i = FindPrefix(Items, text, FirstSelectable);
  int32_t next = i + delta;
  if (next < FirstSelectable)
    next = FirstSelectable;
  else if (next > Items->GetCount() - 1)
    next = Items->GetCount() - 1;
  CurrentText = GetItemText(next);
  WriteBack(data, CurrentText, 0, 1);
}

void TComboHelper::PopupKey(TKeyboardData* key) {
  if (key->Kind != kKeyDown) return;
  if (key->Code == kVkEscape) {
    // Set before closing, since PopupCloseNotify reads it to choose between restoring and
    // accepting. The drop-down key closes without it, so the focused row is accepted.
    Popup->Cancelled = 1;
    key->Handled = 1;
    ClosePopup();
  } else if (IsDropDownKey(key)) {
    ClosePopup();
  }
}

void TComboHelper::SyncFromText(TComboData* data) {
  if (!data->Getter || !Popup) return;
  std::u16string text;
  data->Getter(text, data->TextControl);
  const int32_t selected = Popup->SelectedIndex();
  // A selected row that still fits the text keeps the focus. With "Arial" and "Arial Black" in the
  // list and the second selected, the text "Ari" does not jump back to the first.
  if (selected >= 0 && StartsWithFolded(GetItemText(selected), text)) return;
  FocusPrefix(data, text);
}

void TComboHelper::TypeAhead(TKeyboardData* key) {
  if (key->Kind != kKeyChar || !Popup) return;
  const uint32_t now = ReadMsClock();
  // A pause longer than the limit starts a new word; within it, "c" and then "o" search for "co".
  if (now - TypeAheadTime > kTypeAheadResetMs) TypeAheadBuffer.clear();
  TypeAheadTime = now;
  TypeAheadBuffer += static_cast<char16_t>(key->Code);
  const int32_t selected = Popup->SelectedIndex();
  if (selected >= 0 && StartsWithFolded(GetItemText(selected), TypeAheadBuffer)) return;
  // Set just around the focus change, so that HandleEvent writes the row back for typing but not
  // for other changes of the list.
  TypeAheadActive = 1;
  TFrameList* list = Popup->GetList();
  list->FocusItem(list->GetItem(FindPrefix(Items, TypeAheadBuffer, FirstSelectable)));
  TypeAheadActive = 0;
}

void TComboHelper::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TComboData* current = FindAttachment(Current);
  // While the popup is open its list is served first, and none of the list's events go on to the
  // base class. Live update follows each move of the focus, type-ahead only its own.
  if (current && Popup && owner == Popup->GetList()) {
    TFrameListItem* focused = Popup->GetList()->FocusedItem();
    if (tag == kCtrlActiveChildChanged && LiveUpdate && focused)
      WriteBack(current, GetItemText(focused->ListIndex), 0, 0);
    else if (tag == kCtrlChanged && TypeAheadActive && focused)
      WriteBack(current, GetItemText(focused->ListIndex), 0, 1);
    return;
  }
  if (current && owner == current->TextControl && (tag == kCtrlKey || tag == kCtrlChanged)) {
    if (tag == kCtrlKey) {
      if (auto* key = static_cast<TKeyboardData*>(data)) PopupKey(key);
    } else if (suspended_ == 0) {
      SyncFromText(current);
    }
    // Keys of the text control end here. Its change event goes on only when it is also the
    // attached control.
    if (tag == kCtrlKey || current->TextControl != current->Control) return;
  }
  TPopupHelper::HandleEvent(owner, tag, data);
}

// The arrow.

TIconAnchorHelper::TIconAnchorHelper(TFrameControl* control, TFrameControl* picture)
    : Control(control), Picture(picture) {
  Control->GetEvents()->Subscribe(kCtrlResized, this);
  Place();
}

void TIconAnchorHelper::Place() {
  TControlStyles* styles = Control->GetStyles();
  const double scale = styles ? styles->ScaleX : 1.0;
  // With a scale of 1, a 7 x 4 arrow in a button of 100 x 24 is placed at 85, 10. The position
  // depends on the control's size, hence the call after every resize.
  Picture->SetPosition(Control->Width - Picture->Width - static_cast<int32_t>(std::trunc(kArrowRightGap * scale)),
                       (Control->Height - Picture->Height) / 2);
}

void TIconAnchorHelper::HandleEvent(TRefObject* owner, int32_t tag, void*) {
  if (owner == Control && tag == kCtrlResized) Place();
}

TFrameImage* AddDropDownArrow(TFrameButton* button) {
  TControlStyles* styles = button->GetStyles();
  const double scale = styles ? styles->ScaleX : 1.0;
  const int32_t w = static_cast<int32_t>(std::trunc(kArrowWidth * scale));
  const int32_t h = static_cast<int32_t>(std::trunc(kArrowHeight * scale));
  // The alpha is forced to opaque; without styles the arrow is black.
  const uint32_t color = 0xFF000000u | ((styles ? styles->TxtColor : 0) & 0xFFFFFFu);
  TSysBitmap* bitmap = CreateSysBitmap(std::max(w, 1), std::max(h, 1), A8R8G8B8);
  bitmap->FillRect({0, 0, std::max(w, 1), std::max(h, 1)}, 0);
  // Each row is one pixel shorter at both ends, which gives a triangle pointing down: 7, 5, 3 and
  // 1 pixels at scale 1. At 1.5 the rows are 10, 8, 6, 4 and 2, and the second condition leaves
  // the sixth empty.
  for (int32_t r = 0; r < h && r < w - r; ++r) bitmap->FillRect({r, r, w - r, r + 1}, color);
  auto* image = New<TFrameImage>(button->CreateChildFrame());
  image->SetBitmap(WrapBitmapAsImage(bitmap, true, u"arrow"), true, kImageSizeToPicture);
  button->GetTags()->Add(static_cast<TRefObject*>(New<TIconAnchorHelper>(button, image)));
  return image;
}

TComboHelper* GetComboHelper(TFrameControl* owner, TFrameControl* control, bool addArrow) {
  // The helper is kept as a tag of its control, so a second call returns the same one and does not
  // add another arrow.
  if (auto* known = control->FindTag<TComboHelper>()) return known;
  auto* button = dynamic_cast<TFrameButton*>(control);
  auto* speed = dynamic_cast<TFrameSpeedButton*>(control);
  if (addArrow && button) AddDropDownArrow(button);
  auto* helper = New<TComboHelper>();
  helper->OwnerControl = owner ? owner : control->GetRootControl();
  TFrameCaption* caption = button ? button->GetCaption() : speed ? speed->GetCaption() : nullptr;
  TComboPressedLook pressed = [](TFrameControl* c, bool on) {
    if (auto* b = dynamic_cast<TFrameButton*>(c))
      b->SetPressed(on);
    else if (auto* s = dynamic_cast<TFrameSpeedButton*>(c))
      s->SetDown(on);
  };
  // Without a caption the text reads as empty and the setter does nothing, so the list still
  // opens, on the first selectable item.
  TComboGetter getter = [](std::u16string& text, TFrameControl* textControl) {
    auto* c = dynamic_cast<TFrameCaption*>(textControl);
    text = c ? c->Text : std::u16string();
    return c != nullptr;
  };
  TComboSetter setter = [](TFrameControl*, TFrameControl* textControl, const std::u16string& text, int32_t) {
    if (auto* c = dynamic_cast<TFrameCaption*>(textControl)) c->SetText(text);
  };
  helper->Attach(control, caption, getter, setter, pressed, false);
  control->GetTags()->Add(static_cast<TRefObject*>(helper));
  return helper;
}

}  // namespace cv

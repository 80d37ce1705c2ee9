/*
 * Opens popup windows beside a control, closes them, and builds a menu on top of them.
 * AllocPopupWindow makes the window, FinishPopupWindow ties its close query to the popup, and
 * ShowAt links it to an owner window until CloseQuery reports the end and drops that link. The
 * window outlives a close and can be shown again until ReleaseForm frees it. In the menu a click
 * stores the item in Clicked and closes the popup, and OnClose turns Clicked into the result.
 */
#include "ui/controls/cvPopupMenu.h"

#include <algorithm>

#include "platform/win/cxScreen.h"

namespace cv {

namespace {

constexpr int32_t kBorder = 1;
constexpr int32_t kFormBitmapDrawer = 0;

uint8_t popupTheme = kLightTheme;

// The theme and drawer bytes of new windows, put back whatever happens.
class TNewFormScope {
 public:
  TNewFormScope() : theme_(GetCurrentTheme()), drawer_(GetNewFormDrawerKind()) {}
  ~TNewFormScope() {
    SetCurrentTheme(theme_);
    SetNewFormDrawerKind(drawer_);
  }
  TNewFormScope(const TNewFormScope&) = delete;
  TNewFormScope& operator=(const TNewFormScope&) = delete;

 private:
  uint8_t theme_;
  uint8_t drawer_;
};

TRect MonitorRectOf(const TRect& r) {
  const RECT rect{r.Left, r.Top, r.Right, r.Bottom};
  cxScreen::TMonitor* monitor = GetScreen()->MonitorFromRect(rect);
  // A popup that would open wholly off every monitor is brought onto the
  // first one rather than lost.
  if (!monitor && GetScreen()->GetMonitorCount() > 0) monitor = GetScreen()->GetMonitor(0);
  const RECT m = GetMonitorRect(monitor);
  return {m.left, m.top, m.right, m.bottom};
}

}  // namespace

uint8_t GetPopupTheme() { return popupTheme; }
void SetPopupTheme(uint8_t theme) { popupTheme = theme; }

// The popup form.

TFrameControl* TPopupForm::AllocPopupWindow(int32_t themeKind) {
  // The theme and drawer kind are global settings for new windows, so they are changed only around
  // AllocForm and restored even if it throws.
  TNewFormScope restore;
  SetCurrentTheme(themeKind == kPopupThemeSetting ? popupTheme
                  : themeKind == kPopupThemeDark  ? kDarkTheme
                                                  : kLightTheme);
  SetNewFormDrawerKind(kFormBitmapDrawer);
  TFormServices* services = AllocForm(kPopupFormKind, true);
  // Closing must not free the window, since the popup is reused; ReleaseForm does that.
  services->FreeOnClose = 0;
  return services->RootControl;
}

void TPopupForm::FinishPopupWindow(TPopupForm* popup, TFormServices* services) {
  // No popup means its construction threw, so the window made for it is freed here.
  if (!popup) {
    services->Free();
    return;
  }
  popup->Window = services;
  services->OnCloseQuery = TMethod<bool(TFormServices*)>::Of<&TPopupForm::CloseQuery>(popup);
  popup->SetFocus();
}

void TPopupForm::ReleaseForm() {
  if (TFormServices* window = std::exchange(Window, nullptr)) {
    // The callback is removed before the window is freed, so that freeing it cannot call back into
    // the popup. The exchange above makes a second call do nothing.
    window->OnCloseQuery = {};
    window->Free();
  }
}

bool TPopupForm::CloseQuery(TFormServices*) {
  // The owner is still set while OnClose runs, so a CloseNotify handler sees IsShown() as true and
  // cannot show the popup again from there: ShowAt refuses while an owner is set.
  OnClose();
  ForgetOwner();
  return true;
}

void TPopupForm::ForgetOwner() {
  if (TFormServices* owner = std::exchange(OwnerServices, nullptr))
    if (owner->RootControl && owner->RootControl->GetEvents()) owner->RootControl->GetEvents()->UnsubscribeAll(this);
}

void TPopupForm::OnClose() {
  if (CloseNotify.Assigned()) CloseNotify(this);
}

void TPopupForm::Close() {
  if (Services) Services->EndModal(1);
}

bool TPopupForm::PopupAt(TFrameControl* c, bool dropUp, bool alignRight) {
  TFormServices* services = GetFormServices(c);
  if (!services || !Services) return false;
  const TPoint anchor = c->ClientToScreen(alignRight ? c->Width : 0, dropUp ? 0 : c->Height);
  TRect bounds{};
  // Placement uses the window's current size, so a menu needs its SetWidth call before it is
  // shown.
  Services->GetFormBounds(bounds);
  const int32_t w = bounds.Right - bounds.Left, h = bounds.Bottom - bounds.Top;
  int32_t x = alignRight ? anchor.X - w : anchor.X;
  int32_t y = dropUp ? anchor.Y - h : anchor.Y;
  const TRect monitor = MonitorRectOf({x, y, x + w, y + h});
  if (monitor.Left < monitor.Right) {
    x = alignRight ? std::min(x, monitor.Right - w) : std::max(x, monitor.Left);
    // A popup 120 high that drops from 1000 on a monitor ending at 1080 moves up to 960.
    y = dropUp ? std::max(y, monitor.Top) : std::min(y, monitor.Bottom - h);
  }
  return ShowAt(services, {x, y});
}

bool TPopupForm::ShowAt(TFormServices* owner, TPoint point) {
  if (!owner || !Services || OwnerServices || Services->GetVisible()) return false;
  // Runs before the window appears, so that a subclass can clear the result of the last showing.
  Shown();
  Services->MoveTo(point.X, point.Y);
  Services->ShowPopup(owner);
  OwnerServices = owner;
  // Subscribed only after ShowPopup, so a move or resize that the owner reports during the showing
  // does not close the popup at once.
  if (owner->RootControl) owner->RootControl->GetEvents()->SubscribeMany({kCtrlPositionChanged, kCtrlResized}, this);
  return true;
}

void TPopupForm::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (OwnerServices && owner == OwnerServices->RootControl && (tag == kCtrlResized || tag == kCtrlPositionChanged))
    Close();
  TFormComponent::HandleEvent(owner, tag, data);
}

void TPopupForm::Resized() {
  if (Services) Services->SetClientSize(Width, Height);
  TFormComponent::Resized();
}

void TPopupForm::ChildKeyEvent(TKeyboardData* key) {
  if (key->Kind == kKeyDown && key->Code == kVkEscape) {
    key->Handled = 1;
    Close();
    return;
  }
  TFormComponent::ChildKeyEvent(key);
}

// The popup menu.

TPopupMenu::TPopupMenu(TFrameControl* owner, TFormServices* ownerServices)
    : TPopupForm(owner), MenuOwner(ownerServices) {
  RECT work{};
  GetScreen()->GetWorkArea(work);
  // SetWidth adds the two border pixels back, so the tallest menu's client area just fills the
  // work area. The 2 has to follow kBorder.
  MaxHeight = (work.bottom - work.top) - 2;
}

TPopupMenu* TPopupMenu::Create(TFormServices* ownerServices) {
  return MakePopup<TPopupMenu>(kPopupThemeSetting, ownerServices);
}

void TPopupMenu::CreateControls() {
  TPopupForm::CreateControls();
  ListBox = New<TFrameListBox>(CreateChildFrame());
  ListBox->SetName(u"MenuListBox");
  ListBox->SetOptions(kListBoxWheelByLineStep);
  ListBox->SetPosition(kBorder, kBorder);
  ListBox->View->SetColor(0);
  ListBox->SetFill(true);
  TFrameList* list = ListBox->List;
  list->SetName(u"MenuList");
  list->SetFocus();
  list->SetHotTrack(true);
  list->SetWrap(false);
  list->SetColor(0);
}

TFrameListItem* TPopupMenu::AddItem(const std::u16string& text) {
  TFrameListItem* item = GetList()->AddItem(text);
  // The click subscription is what lets HandleEvent close the menu; dividers get none.
  if (item) item->GetEvents()->Subscribe(kCtrlClick, this);
  return item;
}

TDivItem* TPopupMenu::AddDivider() { return GetList()->InsertDivider(GetList()->Count(), -1); }

int32_t TPopupMenu::SelectedIndex() const {
  TFrameListItem* focused = GetList() ? GetList()->FocusedItem() : nullptr;
  return focused && !dynamic_cast<TDivItem*>(focused) ? focused->ListIndex : -1;
}

void TPopupMenu::SetWidth(int32_t width) {
  TRect bounds{};
  Services->GetFormBounds(bounds);
  const int32_t nonClient = (bounds.Right - bounds.Left) - (Owner ? Owner->Width : Width);
  // With 200 asked for, 4 pixels of window frame and 2 of border, the list gets 194, or its
  // automatic width if that is larger.
  const int32_t w = std::max(width - nonClient - 2 * kBorder, ListBox->GetAutoWidth());
  int32_t h = GetList()->GetHeightForWidth(w);
  int32_t boxW = w;
  if (h > MaxHeight) {
    h = MaxHeight;
    // The scroll bar is added to the width rather than taken from it, so the height measured for w
    // still holds.
    boxW = w + (ListBox->VertBar ? ListBox->VertBar->Width : ScaleX(kScrollBarThickness));
  }
  ListBox->SetSize(boxW, h);
  SetSize(boxW + 2 * kBorder, h + 2 * kBorder);
}

void TPopupMenu::Remember(TFrameListItem* item) {
  // Clicked is watched for disposal, and the watch moves along with it, so the pointer is cleared
  // when its item goes away.
  if (Clicked && Clicked->GetEvents()) Clicked->GetEvents()->Unsubscribe(kCtrlDisposing, this);
  Clicked = item;
  if (Clicked) Clicked->GetEvents()->Subscribe(kCtrlDisposing, this);
}

void TPopupMenu::Shown() {
  // A choice of an earlier showing does not answer this one.
  Remember(nullptr);
  Cancelled = 0;
}

void TPopupMenu::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TPopupForm::HandleEvent(owner, tag, data);
  if (tag == kCtrlDisposing && owner && owner == Clicked) {
    Clicked = nullptr;
  } else if (tag == kCtrlClick && dynamic_cast<TFrameListItem*>(owner)) {
    // Stored before Close, because OnClose reads Clicked to tell a choice from a cancel.
    Remember(GetList()->FocusedItem());
    Close();
  }
}

void TPopupMenu::OnClose() {
  // Focus goes to the chosen item first, since SelectedIndex reads the focus. Cancelled is also
  // set before the base class calls CloseNotify, so the handler can rely on both.
  if (TFrameList* list = GetList()) list->FocusItem(Clicked);
  Cancelled = Clicked == nullptr;
  TPopupForm::OnClose();
}

}  // namespace cv

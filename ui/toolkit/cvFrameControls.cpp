/*
 * Keeps a tree of controls over the tree of frames and carries events, focus, enabling, fonts and
 * keys along it. A control links itself to the nearest control above when made and unlinks when
 * disposed, so Children and the children's Index values have to change together. Fonts and styles
 * are asked for up the Parent chain. Focus follows the ActiveChild chain from the root; keys go to
 * its end and bubble back up, and the root turns unhandled Tab and arrow keys into navigation.
 */
#include "ui/toolkit/cvFrameControls.h"

#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"
#include "ui/toolkit/cvControlStyles.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvFrameControls";
constexpr int32_t kEventBuckets = 16;
constexpr uint16_t kTabCode = 9;
constexpr uint16_t kLeftCode = 37;
constexpr uint16_t kUpCode = 38;
constexpr uint16_t kDownCode = 40;

// Below 1, controls made take no wheel events.
int32_t wheelDefault = 1;

// A control in pre-order, and whether navigation may focus it.
struct TNavigationEntry {
  TFrameControl* control;
  bool qualifies;
};

// Hidden or disabled controls are still listed, so that the current one can be found, but neither
// they nor their descendants qualify. Passing reachable down matters for a child set to
// kEnabledOn, which reports itself enabled under a disabled parent.
void CollectNavigation(TFrameControl* control, int32_t kind, bool usable, std::vector<TNavigationEntry>& order) {
  const bool reachable = usable && control->GetVisible() && control->GetEnabled();
  order.push_back({control, reachable && control->GetTabStop() && (control->GetNavigationKinds() & (1 << kind))});
  for (TFrameControl* child : control->Children) CollectNavigation(child, kind, reachable, order);
}

}  // namespace

void TEventsWithTags::Dispose() {
  if (Tags) Tags->FreeItems();
  cv::Free(std::exchange(Tags, nullptr));
  TEvents::Dispose();
}

// A count, not a flag, so scopes may nest: two take it from 1 to 0 to -1, and new controls accept
// the wheel again only when both have ended.
TNoWheelScope::TNoWheelScope() { --wheelDefault; }
TNoWheelScope::~TNoWheelScope() { ++wheelDefault; }

TFrameControl::TFrameControl(TDrawFrame* frame) {
  CV_ASSERT(frame && !frame->Handler, u"TFrameControl.Create: no frame, or a frame with a handler", kUnit);
  AcceptsWheel = wheelDefault >= 1;
  EnabledState = kEnabledInherit;
  Baseline = -1;
  Index = -1;
  for (TDrawFrame* up = frame->Parent; up; up = up->Parent) {
    if (auto* control = dynamic_cast<TFrameControl*>(up->Handler)) {
      Parent = control;
      break;
    }
  }
  CV_ASSERT(!frame->Parent || Parent, u"No root control", kUnit);
  if (Parent) {
    // Children stay in frame order: the new control takes the place of the next sibling frame's
    // control, or the end. With controls on frames 0 and 2, one made on frame 1 takes Index 1 and
    // the later one is renumbered to 2.
    int32_t at = Parent->ChildCount();
    if (frame->Parent == Parent->Frame) {
      for (int32_t i = frame->Index + 1; i < frame->Parent->ChildCount(); ++i) {
        auto* sibling = dynamic_cast<TFrameControl*>(frame->Parent->Child(i)->Handler);
        if (!sibling || sibling->Parent != Parent) continue;
        CV_ASSERT(sibling->Index >= 0 && sibling->Index < Parent->ChildCount() &&
                      Parent->Children[static_cast<size_t>(sibling->Index)] == sibling,
                  u"Can`t insert ctrl", kUnit);
        at = sibling->Index;
        break;
      }
    }
    Parent->Children.insert(Parent->Children.begin() + at, this);
    for (int32_t i = at; i < Parent->ChildCount(); ++i) Parent->Children[static_cast<size_t>(i)]->Index = i;
  }
  SetFrame(frame);
  if (Parent) Parent->ChildAdded(this);
}

void TFrameControl::Dispose() {
  Notify(kCtrlDisposing, nullptr);
  ClearChildren();
  if (!Detached && Parent) {
    if (Parent->ActiveChild == this) Parent->SetActiveChild(nullptr);
    CV_ASSERT(Index >= 0 && Index < Parent->ChildCount() && Parent->Children[static_cast<size_t>(Index)] == this,
              u"Ctrl`s Index mismatch", kUnit);
    Parent->Children.erase(Parent->Children.begin() + Index);
    for (int32_t i = Index; i < Parent->ChildCount(); ++i) Parent->Children[static_cast<size_t>(i)]->Index = i;
    Index = -1;
    // Parent is cleared before the call, so the parent's handler sees a child that is out of the
    // array and has no parent.
    TFrameControl* parent = std::exchange(Parent, nullptr);
    parent->ChildRemoved(this);
  }
  if (events_) {
    if (events_->Tags) events_->Tags->FreeItems();
    cv::Free(std::exchange(events_->Tags, nullptr));
  }
  cv::Free(std::exchange(events_, nullptr));
  TFrameHandler::Dispose();
}

void TFrameControl::ClearChildren() {
  SetActiveChild(nullptr);
  std::vector<TFrameControl*> children;
  // The array is emptied first, so a handler called from the loop finds no children. Detached and
  // the null Parent make each child's Dispose skip its own unlinking, whose Index check would fail
  // here.
  children.swap(Children);
  for (TFrameControl* child : children) {
    child->Index = -1;
    ChildRemoved(child);
    child->Detached = 1;
    child->Parent = nullptr;
    child->Free();
  }
}

TFrameControl* TFrameControl::GetRootControl() {
  TFrameControl* control = this;
  while (control->Parent) control = control->Parent;
  return control;
}

TFrameControl* TFrameControl::GetNextSibling() const {
  if (!Parent || Index < 0 || Index + 1 >= Parent->ChildCount()) return nullptr;
  return Parent->Children[static_cast<size_t>(Index + 1)];
}

std::u16string TFrameControl::GetName() const { return Name.ToUnicode(); }

void TFrameControl::SetName(const std::u16string& name) { Name.SetUnicode(name); }

bool TFrameControl::GetVisible() const { return Frame && Frame->IsVisible(); }

void TFrameControl::SetVisible(bool on) {
  if (!Frame || Frame->IsVisible() == on) return;
  Frame->SetVisible(on);
  VisibleChanged();
}

bool TFrameControl::GetEnabled() const {
  // A control's own setting wins: kEnabledOn holds even under a disabled parent, and only
  // kEnabledInherit asks upwards. A root that inherits is enabled.
  switch (EnabledState) {
    case kEnabledOn: return true;
    case kEnabledOff: return false;
    default: return Parent ? Parent->GetEnabled() : true;
  }
}

// Turning on means inheriting again, so the control stays disabled while its parent is.
void TFrameControl::SetEnabled(bool on) { SetEnabledState(on ? kEnabledInherit : kEnabledOff); }

void TFrameControl::SetEnabledState(uint8_t state) {
  if (state == EnabledState) return;
  // Only a change of the effective state is announced; going from kEnabledInherit to kEnabledOn
  // under an enabled parent is silent.
  const bool before = GetEnabled();
  EnabledState = state;
  if (GetEnabled() != before) EnabledChanged();
}

void TFrameControl::SetSize(int32_t w, int32_t h) {
  // Compared after constraining: with the base limits, asking for -5 by 10 on a control already 0
  // by 10 does nothing. Resizing still sees the old size, Resized the new one.
  ConstrainSize(w, h);
  if (w == Width && h == Height) return;
  Resizing();
  Width = w;
  Height = h;
  Resized();
}

TPoint TFrameControl::GetPosition() const { return Frame ? TPoint{Frame->X, Frame->Y} : TPoint{0, 0}; }

void TFrameControl::SetPosition(int32_t x, int32_t y) {
  if (Frame) Frame->SetPosition(x, y);
}

TRect TFrameControl::GetBoundsRect() const {
  const TPoint p = GetPosition();
  return {p.X, p.Y, p.X + Width, p.Y + Height};
}

void TFrameControl::SetBoundsRect(const TRect& r) {
  SetPosition(r.Left, r.Top);
  SetSize(r.Right - r.Left, r.Bottom - r.Top);
}

int32_t TFrameControl::SetWidthAutoHeight(int32_t w) {
  const int32_t h = GetHeightForWidth(w);
  SetSize(w, h);
  return h;
}

TPoint TFrameControl::ClientToScreen(int32_t x, int32_t y) const {
  return Frame ? Frame->ClientToScreen({x, y}) : TPoint{0, 0};
}

TPoint TFrameControl::ScreenToClient(int32_t x, int32_t y) const {
  if (!Frame) return {0, 0};
  const TPoint origin = Frame->GetScreenOrigin();
  return {x - origin.X, y - origin.Y};
}

int32_t TFrameControl::ScaleX(double v) {
  TControlStyles* styles = GetStyles();
  return RoundInt(styles ? v * styles->ScaleX : v);
}

int32_t TFrameControl::ScaleY(double v) {
  TControlStyles* styles = GetStyles();
  return RoundInt(styles ? v * styles->ScaleY : v);
}

TEventsWithTags* TFrameControl::GetEvents() {
  if (!events_) events_ = New<TEventsWithTags>(this, kEventBuckets);
  return events_;
}

void TFrameControl::Notify(int32_t id, void* data) {
  if (events_) events_->Notify(id, data);
}

TList* TFrameControl::GetTags() {
  TEventsWithTags* events = GetEvents();
  if (!events->Tags) events->Tags = New<TList>();
  return events->Tags;
}

void TFrameControl::SetActiveChild(TFrameControl* child) {
  if (child == ActiveChild) return;
  if (child && child->Parent != this) return;
  // The old child is deactivated and then loses focus while ActiveChild is null; the new one is in
  // place before it hears anything. Focus passes on only if this control has it, so a branch
  // without focus just remembers its active child.
  ActiveChildChanging();
  if (TFrameControl* old = std::exchange(ActiveChild, nullptr)) {
    old->ActiveChanged(false);
    if (old->Focused) old->SetFocused(false);
  }
  if (child) {
    ActiveChild = child;
    child->ActiveChanged(true);
    if (Focused) child->SetFocused(true);
  }
  ActiveChildChanged();
}

void TFrameControl::SetFocused(bool on) {
  if ((Focused != 0) == on) return;
  Focused = on;
  FocusChanged();
  if (ActiveChild && (ActiveChild->Focused != 0) != on) ActiveChild->SetFocused(on);
}

void TFrameControl::SetFocus() {
  if (Focused) return;
  // Goes up making each control its parent's active child, then the root's SetFocused comes back
  // down the chain. It stops early at a parent that already has focus, since SetActiveChild has
  // then passed focus down.
  if (Parent) {
    if (Parent->ActiveChild != this) Parent->SetActiveChild(this);
    Parent->SetFocus();
  } else {
    SetFocused(true);
  }
}

void TFrameControl::DispatchKey(TKeyboardData* key) {
  // Each level offers the key to ChildKeyEvent as the recursion returns, from the deepest active
  // control up to the root, until one sets Handled. The deepest gets KeyEvent first and then, if
  // still unhandled, ChildKeyEvent too.
  if (ActiveChild)
    ActiveChild->DispatchKey(key);
  else
    KeyEvent(key);
  if (!key->Handled) ChildKeyEvent(key);
}

void TFrameControl::KeyEvent(TKeyboardData* key) { Notify(kCtrlKey, key); }

void TFrameControl::ChildKeyEvent(TKeyboardData* key) {
  Notify(kCtrlChildKey, key);
  // Only the root navigates, and only when no control took the key. Tab counts with Shift or no
  // modifier; the key is marked handled even if there is nothing to focus.
  if (Parent || key->Handled) return;
  if (key->Kind == kKeyChar && key->Code == kTabCode && (key->Shift & ~kShiftShift) == 0) {
    key->Handled = 1;
    Navigate(kNavigateTab, key->Shift == kShiftShift);
  } else if (key->Kind == kKeyDown && key->Code >= kLeftCode && key->Code <= kDownCode) {
    key->Handled = 1;
    Navigate(kNavigateArrows, key->Code == kLeftCode || key->Code == kUpCode);
  }
}

bool TFrameControl::Navigate(int32_t kind, bool backwards) {
  TFrameControl* current = this;
  while (current->ActiveChild) current = current->ActiveChild;
  std::vector<TNavigationEntry> order;
  CollectNavigation(this, kind, true, order);
  size_t at = 0;
  while (at < order.size() && order[at].control != current) ++at;
  TFrameControl* found = nullptr;
  // The second loop wraps round and may come back to the current control. With entries 1 and 3 of
  // 0 to 4 qualifying, forwards from 3 tries 4, then 0, and takes 1; backwards from 1 tries 0,
  // then 4, and takes 3.
  if (!backwards) {
    for (size_t i = at + 1; i < order.size() && !found; ++i)
      if (order[i].qualifies) found = order[i].control;
    for (size_t i = 0; i < order.size() && !found; ++i)
      if (order[i].qualifies) found = order[i].control;
  } else {
    for (size_t i = at; i-- > 0 && !found;)
      if (order[i].qualifies) found = order[i].control;
    for (size_t i = order.size(); i-- > 0 && !found;)
      if (order[i].qualifies) found = order[i].control;
  }
  if (!found) return false;
  // Ends the active chain at the found control; otherwise keys would go on to the child that was
  // active in it before.
  found->SetActiveChild(nullptr);
  found->SetFocus();
  return true;
}

void TFrameControl::RefreshMouse() {
  if (Frame) Frame->RefreshMouse();
}

void TFrameControl::NotifyFontChanged() {
  // Goes by index with the size read anew, so a handler that adds children does not break the
  // loop. A child that clears descend keeps the news from its own children.
  for (size_t i = 0; i < Children.size(); ++i) {
    TFrameControl* child = Children[i];
    bool descend = true;
    child->FontChanged(descend);
    if (descend) child->NotifyFontChanged();
  }
}

void TFrameControl::PositionChanging(int32_t, int32_t) { Notify(kCtrlPositionChanging, nullptr); }
void TFrameControl::PositionChanged() { Notify(kCtrlPositionChanged, nullptr); }

void TFrameControl::GetPaintRect(TRect& rect) { RectUnion(rect, {0, 0, Width, Height}); }

int32_t TFrameControl::AcceptsMouse(TMouseEx* mouse) {
  if (mouse->Kind == kMouseWheel && !AcceptsWheel) return 0;
  return HitTest(mouse->Pos.X, mouse->Pos.Y) ? 1 : 0;
}

void TFrameControl::MouseEvent(TMouseEx* mouse) { Notify(kCtrlMouse, mouse); }
void TFrameControl::MouseLeave() { Notify(kCtrlMouseLeave, nullptr); }
void TFrameControl::AnimationTick() { Animate(); }

void TFrameControl::EnabledChanged() {
  Notify(kCtrlEnabledChanged, nullptr);
  for (size_t i = 0; i < Children.size(); ++i)
    if (Children[i]->EnabledState == kEnabledInherit) Children[i]->EnabledChanged();
}

void TFrameControl::VisibleChanged() { Notify(kCtrlVisibleChanged, nullptr); }

void TFrameControl::ConstrainSize(int32_t& width, int32_t& height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
}

void TFrameControl::Resizing() { Notify(kCtrlResizing, nullptr); }

void TFrameControl::Resized() {
  Invalidate();
  Notify(kCtrlResized, nullptr);
}

void TFrameControl::FocusChanged() { Notify(kCtrlFocusChanged, nullptr); }
void TFrameControl::ActiveChanged(bool active) { Notify(active ? kCtrlActivated : kCtrlDeactivated, nullptr); }
void TFrameControl::ActiveChildChanging() { Notify(kCtrlActiveChildChanging, nullptr); }
void TFrameControl::ActiveChildChanged() { Notify(kCtrlActiveChildChanged, nullptr); }
void TFrameControl::ChildAdded(TFrameControl* child) { Notify(kCtrlChildAdded, child); }
void TFrameControl::ChildRemoved(TFrameControl* child) { Notify(kCtrlChildRemoved, child); }
void TFrameControl::Animate() { Notify(kCtrlAnimate, nullptr); }
void TFrameControl::Changed(void* data) { Notify(kCtrlChanged, data); }
void TFrameControl::Click() { Notify(kCtrlClick, nullptr); }

void TFrameControl::GetFont(TFontParams& font) {
  // The call is virtual, so it stops at the first ancestor that supplies a font of its own. With
  // no styles at the root, font keeps what the caller put in it.
  if (Parent) {
    Parent->GetFont(font);
    return;
  }
  if (TControlStyles* styles = GetStyles()) font = styles->DefFont;
}

void TFrameControl::FontChanged(bool&) {}

TControlStyles* TFrameControl::GetStyles() { return Parent ? Parent->GetStyles() : nullptr; }

TDrawFrame* TFrameControl::CreateChildFrame() { return Frame ? Frame->InsertFrame(Frame->ChildCount()) : nullptr; }

bool TFrameControl::HitTest(int32_t x, int32_t y) { return x >= 0 && x < Width && y >= 0 && y < Height; }

}  // namespace cv

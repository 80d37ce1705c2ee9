/*
 * Shows part of a movable content panel through a clipping view, and turns scroll-bar, wheel and
 * key input into positions of that panel. The content's position, negated, is the one record of
 * the scroll offset: input ends in ScrollTo, the move comes back as an event, and Arrange clamps
 * it and updates the bars. The list box adds LayoutList, which measures the list and sizes the
 * content, and that makes Arrange decide on the bars again. Each of the two layout methods has a
 * counter that stops it from re-entering itself through the events it causes.
 */
#include "ui/controls/cvFrameListBox.h"

#include <algorithm>
#include <utility>

#include "imaging/SysRounding.h"

namespace cv {

namespace {

// Raises a counter for the length of a scope. Arrange and LayoutList return at once while theirs
// is above zero, and the destructor lowers it on each way out.
class TReentry {
 public:
  explicit TReentry(int32_t& count) : count_(count) { ++count_; }
  ~TReentry() { --count_; }
  TReentry(const TReentry&) = delete;
  TReentry& operator=(const TReentry&) = delete;

 private:
  int32_t& count_;
};

bool IsEnabledSelectable(TFrameListItem* item) { return item->GetSelectable() && item->GetEnabled(); }

}  // namespace

// The scroll box.

TFrameScrollBox::TFrameScrollBox(TDrawFrame* frame) : TFrameControl(frame) {
  AutoBars = 1;
  HorzSteps = kDefaultSteps;
  VertSteps = kDefaultSteps;
  BarFactory = ScrollBarFactory;
  // The view needs the box's own frame. Once Content is set, CreateChildFrame hands out frames
  // inside the content, so children that callers add there scroll.
  View = NewFramePanel(CreateOwnFrame(), u"view");
  View->SetClipChildren(true);
  View->HitMode = kPanelHitNever;
  Content = NewFramePanel(View->CreateChildFrame(), u"content");
  Content->HitMode = kPanelHitNever;
  Content->GetEvents()->SubscribeMany({kCtrlResized, kCtrlPositionChanged}, this);
}

void TFrameScrollBox::Dispose() {
  HorzBar = VertBar = nullptr;
  View = Content = nullptr;
  Bottom = nullptr;
  TFrameControl::Dispose();
}

TDrawFrame* TFrameScrollBox::CreateOwnFrame() { return TFrameControl::CreateChildFrame(); }

TDrawFrame* TFrameScrollBox::CreateChildFrame() {
  return Content ? Content->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

void TFrameScrollBox::SetAutoBars(bool on) {
  if ((AutoBars != 0) == on) return;
  AutoBars = on;
  Arrange();
}

void TFrameScrollBox::SetBars(uint32_t mask) {
  if (AutoBars || mask == Bars) return;
  Bars = mask;
  Arrange();
  Changed(nullptr);
}

// Changes the vertical steps only; the horizontal ones keep their defaults.
void TFrameScrollBox::SetScrollSteps(int32_t line, int32_t page) {
  if (VertSteps.Line == line && VertSteps.Page == page) return;
  VertSteps = {line, page};
  Arrange();
}

// Accepts only a direct child of the box, so its frame has to come from CreateOwnFrame; a control
// inside the content counts as nil. The disposing event clears the pointer before it can dangle.
void TFrameScrollBox::SetBottomControl(TFrameControl* control) {
  Bottom = control && control->Parent == this ? control : nullptr;
  if (Bottom) Bottom->GetEvents()->Subscribe(kCtrlDisposing, this);
  Arrange();
}

TPoint TFrameScrollBox::Scrolled() const {
  const TPoint at = Content ? Content->GetPosition() : TPoint{0, 0};
  return {-at.X, -at.Y};
}

// Clamps only at zero. Arrange applies the far limit when the content reports its new position, so
// callers may ask for more than the overflow.
void TFrameScrollBox::ScrollTo(int32_t x, int32_t y) {
  if (Content) Content->SetPosition(-std::max(x, 0), -std::max(y, 0));
}

// Without a factory or a frame the bar stays nil, and Arrange then reserves no room for it
// although its bit is set in Bars.
TFrameScrollBar* TFrameScrollBox::MakeBar(TFrameScrollBar*& bar, uint8_t kind) {
  if (bar || !BarFactory) return bar;
  TDrawFrame* frame = CreateOwnFrame();
  if (!frame) return nullptr;
  bar = BarFactory(frame, kind, kind == kScrollHorizontal ? u"hbar" : u"vbar");
  bar->GetEvents()->Subscribe(kCtrlChanged, this);
  return bar;
}

void TFrameScrollBox::ReleaseBar(TFrameScrollBar*& bar) {
  if (bar) std::exchange(bar, nullptr)->Free();
}

// With content 300, view 100 and 50 scrolled, the overflow d is 200: the position is 0.25, the
// visible share 1/3, and a line step of 8 becomes 0.04. HandleEvent reverses this, 200 * 0.25 =
// 50. Without overflow the bar is only disabled, which also avoids a division by zero.
void TFrameScrollBox::UpdateBar(TFrameScrollBar* bar, int32_t content, int32_t view, int32_t scrolled,
                                const TScrollSteps& steps) {
  const int32_t d = content - view;
  const bool enabled = d >= 1 && content >= 1;
  bar->SetEnabled(enabled);
  if (!enabled) return;
  bar->SetParams(static_cast<float>(scrolled) / static_cast<float>(d),
                 static_cast<float>(view) / static_cast<float>(content), false);
  // The bar takes its steps as fractions of the overflow.
  bar->SetSmallChange(static_cast<float>(steps.Line) / static_cast<float>(d));
  bar->SetLargeChange(static_cast<float>(steps.Page) / static_cast<float>(d));
}

void TFrameScrollBox::Arrange() {
  if (!Content || !View || arranging_ > 0) return;
  TReentry guard(arranging_);
  const int32_t contentW = Content->Width, contentH = Content->Height;
  const int32_t bottomH = Bottom ? Bottom->Height : 0;
  if (AutoBars) {
    int32_t a = Width, b = Height - bottomH;
    uint32_t mask = 0;
    // A bar takes room from the other axis, so adding the vertical one can make the horizontal one
    // necessary. In a 100 by 100 box with bars 16 thick and content 90 by 150, the width fits at
    // first; the vertical bar leaves 84, and the second pass adds the horizontal bar. Bits are not
    // taken back, so two passes are the most.
    for (;;) {
      if (a < contentW && !(mask & kBarHorizontal)) {
        mask |= kBarHorizontal;
        if (MakeBar(HorzBar, kScrollHorizontal)) b -= HorzBar->Height;
      }
      if (b >= contentH || (mask & kBarVertical)) break;
      mask |= kBarVertical;
      if (MakeBar(VertBar, kScrollVertical)) a -= VertBar->Width;
    }
    Bars = mask;
  }
  if (Bars & kBarHorizontal)
    MakeBar(HorzBar, kScrollHorizontal);
  else
    ReleaseBar(HorzBar);
  if (Bars & kBarVertical)
    MakeBar(VertBar, kScrollVertical);
  else
    ReleaseBar(VertBar);
  const int32_t vw = VertBar ? VertBar->Width : 0, hh = HorzBar ? HorzBar->Height : 0;
  if (VertBar) {
    VertBar->SetSize(VertBar->Width, std::max(Height - hh, kMinScrollBarLength));
    VertBar->SetPosition(Width - VertBar->Width, 0);
  }
  if (HorzBar) {
    HorzBar->SetSize(std::max(Width - vw, kMinScrollBarLength), HorzBar->Height);
    HorzBar->SetPosition(0, Height - HorzBar->Height);
  }
  const int32_t viewW = std::max(Width - vw, 0), viewH = std::max(Height - hh - bottomH, 0);
  View->SetPosition(0, 0);
  View->SetSize(viewW, viewH);
  if (Bottom) {
    Bottom->SetPosition(0, viewH);
    Bottom->SetSize(Width, bottomH);
  }
  // The content never leaves empty space inside the view.
  const int32_t dx = std::max(contentW - viewW, 0), dy = std::max(contentH - viewH, 0);
  const TPoint scrolled = Scrolled();
  const int32_t sx = std::clamp(scrolled.X, 0, dx), sy = std::clamp(scrolled.Y, 0, dy);
  Content->SetPosition(-sx, -sy);
  if (HorzBar) UpdateBar(HorzBar, contentW, viewW, sx, HorzSteps);
  if (VertBar) UpdateBar(VertBar, contentH, viewH, sy, VertSteps);
}

void TFrameScrollBox::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (Bottom && owner == Bottom && tag == kCtrlDisposing) {
    Bottom = nullptr;
    return;
  }
  if (tag == kCtrlChanged && owner && (owner == HorzBar || owner == VertBar)) {
    // UpdateBar sets the bar from the content; acting on a change reported meanwhile would feed a
    // rounded position back into the scroll offset.
    if (arranging_ > 0) return;
    auto* bar = static_cast<TFrameScrollBar*>(owner);
    const bool horizontal = bar == HorzBar;
    const int32_t d = horizontal ? Content->Width - View->Width : Content->Height - View->Height;
    const int32_t amount = std::max(RoundInt(static_cast<double>(d) * bar->Position), 0);
    const TPoint scrolled = Scrolled();
    if (horizontal)
      ScrollTo(amount, scrolled.Y);
    else
      ScrollTo(scrolled.X, amount);
    return;
  }
  if (owner && owner == Content && (tag == kCtrlResized || tag == kCtrlPositionChanged)) {
    if (arranging_ > 0) return;
    Arrange();
    Changed(nullptr);
    return;
  }
  TFrameControl::HandleEvent(owner, tag, data);
}

void TFrameScrollBox::Resized() {
  Arrange();
  if (Frame) Frame->SetClip({0, 0, Width, Height}, true);
  TFrameControl::Resized();
}

// The list box.

TFrameListBox::TFrameListBox(TDrawFrame* frame) : TFrameScrollBox(frame) {
  if (TControlStyles* styles = GetStyles()) View->SetColor(styles->TxtFone);
  // Named with its class because a constructor can't reach a derived override: a subclass's
  // CreateList isn't used for this list.
  List = TFrameListBox::CreateList();
  List->SetName(u"list");
  List->SetColor(0);
  List->GetEvents()->SubscribeMany(
      {kCtrlDisposing, kCtrlChanged, kCtrlMouse, kCtrlChildKey, kCtrlActiveChildChanged}, this);
  LayoutList();
}

TFrameList* TFrameListBox::CreateList() { return New<TFrameList>(CreateChildFrame()); }

void TFrameListBox::SetOptions(uint32_t options) {
  Options = options;
  LayoutList();
}

void TFrameListBox::SetFill(bool on) {
  Fill = on;
  LayoutList();
}

void TFrameListBox::SetFitWidth(bool on) {
  FitWidth = on;
  LayoutList();
}

void TFrameListBox::SetClipWidth(bool on) {
  ClipWidth = on;
  LayoutList();
}

void TFrameListBox::LayoutList() {
  if (!List || layingOut_ > 0) return;
  TReentry guard(layingOut_);
  const int32_t w = List->GetAutoWidth(), h = List->GetHeightForWidth(w);
  int32_t listW = w;
  // Widening the content may take a bar away and widen the view: one more
  // pass settles it.
  for (int pass = 0; pass < 2; ++pass) {
    // In a box 100 wide with a bar of 16, a list that has become short is first widened to 84.
    // Resizing the content makes Arrange drop the bar, the view grows to 100, and the second pass
    // widens to that. FitWidth also narrows a list that is wider than the view.
    const int32_t viewW = View->Width;
    const bool widen = w < viewW || (FitWidth && w > viewW);
    listW = widen ? viewW : w;
    Content->SetSize(listW, h);
    if (View->Width == viewW) break;
  }
  TPoint scrolled = Scrolled();
  if (listW == View->Width) scrolled.X = 0;
  if (h <= View->Height) scrolled.Y = 0;
  ScrollTo(scrolled.X, scrolled.Y);
  if (Fill)
    List->SetSize(Content->Width, Content->Height);
  else
    List->SetSize(listW, h);
  List->SetPosition(0, 0);
  // Done after the list got its size, so the list keeps its full width and is cut at the view's
  // edge, while the content no longer overflows sideways.
  if (ClipWidth && View->Width < List->Width) Content->SetSize(View->Width, Content->Height);
  // The line step becomes the average item height: content 300 high with 15 items gives 20.
  if ((Options & kListBoxStepsFollowItems) && List->Count() > 0)
    SetScrollSteps(Content->Height / List->Count(), View->Height);
}

// Moves vertically only, and by the least amount: with a view of 100 scrolled to 50, a rect from
// 140 to 160 scrolls to 60.
void TFrameListBox::ScrollIntoView(const TRect& rect) {
  const TPoint scrolled = Scrolled();
  const int32_t viewH = View->Height;
  if (rect.Top < scrolled.Y)
    ScrollTo(scrolled.X, rect.Top);
  else if (rect.Bottom > scrolled.Y + viewH)
    ScrollTo(scrolled.X, rect.Bottom - viewH);
}

void TFrameListBox::ScrollFocusedIntoView() {
  if (TFrameListItem* focused = List ? List->FocusedItem() : nullptr) ScrollIntoView(focused->GetBoundsRect());
}

// Walks from the focused item and returns the last enabled selectable one whose leading edge
// (bottom going down, top going up) lies within from..to. Other items are skipped without ending
// the walk. The result is nil when the first candidate is already outside.
TFrameListItem* TFrameListBox::PageTarget(TFrameListItem* focused, bool down, int32_t from, int32_t to) {
  TFrameListItem* target = nullptr;
  const int32_t count = List->Count(), step = down ? 1 : -1;
  for (int32_t i = focused->ListIndex; i >= 0 && i < count; i += step) {
    TFrameListItem* item = List->GetItem(i);
    if (!IsEnabledSelectable(item)) continue;
    const TRect r = item->GetBoundsRect();
    const int32_t edge = down ? r.Bottom : r.Top;
    if (edge < from || edge > to) break;
    target = item;
  }
  return target;
}

void TFrameListBox::PageKey(TKeyboardData* key) {
  const bool down = key->Code == kVkNext;
  TFrameListItem* focused = List->FocusedItem();
  TFrameListItem* target = nullptr;
  if (!focused) {
    target = List->FindSelectable(0, 1);
  } else {
    // The wheel can leave the focused item outside the view, where PageTarget would stop at once
    // and find nothing.
    ScrollFocusedIntoView();
    const int32_t top = Scrolled().Y, viewH = View->Height;
    target = PageTarget(focused, down, top, top + viewH);
    // The focus is already at the page's edge, so the next page is measured from the item. With
    // items 20 high and a view of 100, Page Down goes from index 1 to index 4, whose bottom is at
    // 100; the next press searches 80 to 180 and reaches index 8.
    if (target == focused) {
      const TRect r = focused->GetBoundsRect();
      target = down ? PageTarget(focused, true, r.Top, r.Top + viewH)
                    : PageTarget(focused, false, r.Bottom - viewH, r.Bottom);
    }
  }
  if (target) List->FocusItem(target);
  key->Handled = 1;
}

void TFrameListBox::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TFrameScrollBox::HandleEvent(owner, tag, data);
  if (!List || owner != List) return;
  switch (tag) {
    case kCtrlDisposing:
      List = nullptr;
      break;
    case kCtrlChanged:
      LayoutList();
      break;
    case kCtrlMouse: {
      auto* mouse = static_cast<TMouseEx*>(data);
      if (!mouse || mouse->Kind != kMouseWheel || Content->Height <= View->Height) break;
      const int32_t step =
          (Options & kListBoxWheelByLineStep) ? VertSteps.Line : List->Theme->ItemHeight(Frame);
      ScrollTo(Scrolled().X, Scrolled().Y - step * mouse->WheelDelta);
      break;
    }
    case kCtrlChildKey: {
      auto* key = static_cast<TKeyboardData*>(data);
      if (!key || key->Handled || key->Kind != kKeyDown) break;
      // Ctrl with a page key is left unhandled. Select-all needs Ctrl alone and a multi-select
      // list.
      if ((key->Code == kVkPrior || key->Code == kVkNext) && !(key->Shift & kShiftCtrl))
        PageKey(key);
      else if (key->Code == kVkA && key->Shift == kShiftCtrl && List->MultiSelect) {
        List->SelectAll();
        key->Handled = 1;
      }
      break;
    }
    case kCtrlActiveChildChanged:
      ScrollFocusedIntoView();
      break;
    default:
      break;
  }
}

void TFrameListBox::MouseEvent(TMouseEx* mouse) {
  TFrameScrollBox::MouseEvent(mouse);
  if (TakesMouse && mouse->Kind == kMouseDown && !mouse->Captured && List && List->ListTabStop) List->SetFocus();
}

void TFrameListBox::Resized() {
  // The base sizes the view first, because LayoutList measures against the view's new width.
  TFrameScrollBox::Resized();
  LayoutList();
}

bool TFrameListBox::HitTest(int32_t x, int32_t y) { return TakesMouse && TFrameControl::HitTest(x, y); }

int32_t TFrameListBox::GetAutoWidth() { return (List ? List->GetAutoWidth() : 0) + Width - View->Width; }

}  // namespace cv

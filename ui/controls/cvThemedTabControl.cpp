/*
 * Lays out a row of tabs along one edge, shows the page of the active one and paints the whole row
 * from cached theme pictures. Layout measures the captions and either scrolls the row, with two
 * arrow buttons, or squeezes the tabs to fit; it leaves its result in each tab's bounds, clip,
 * shape, cut flags and OutOfView, which painting, arrow clicks and page selection then read.
 * Changes of state drop the affected pictures, which are rebuilt when next painted. Events from
 * captions and page children lead back to layout and automatic sizing.
 */
#include "ui/controls/cvThemedTabControl.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {

TTabControlFactory TabControlFactory = nullptr;
// Has to be set before the first tab control is made, as the constructor asserts it.
const TFrameControlThemeClass* TabControlThemeClass = nullptr;

namespace {

constexpr const char16_t* kUnit = u"cvThemedTabControl";
constexpr const char16_t* kThemeSection = u"tabctrl";
// Provisional: AddPage gives a new button this width, and the Layout call that follows replaces
// it.
constexpr int32_t kNewTabWidth = 30;
constexpr uint16_t kTabCode = 9;
// Includes the Win key, so that the exact comparisons in IsTabSwitchKey reject Win+Ctrl+Tab.
constexpr uint32_t kModifierBits = kShiftWin | kShiftShift | kShiftAlt | kShiftCtrl;

// Registers the factory during static initialisation. The null above is a constant initialiser and
// is in place earlier, so it cannot overwrite this.
struct TFactoryInstaller {
  TFactoryInstaller() { TabControlFactory = &NewThemedTabControl; }
} factoryInstaller;

TSize PictureSize(TImage* image) { return image ? image->Params.Size : TSize{0, 0}; }

// The second press of a quick pair arrives as a double click; counting it as a press keeps fast
// clicking on an arrow from losing every other click.
bool IsLeftDown(TMouseEx* mouse) {
  return (mouse->Kind == kMouseDown || mouse->Kind == kMouseDoubleClick) && mouse->Button == kButtonLeft;
}

bool IsLeftUp(TMouseEx* mouse) { return mouse->Kind == kMouseUp && mouse->Button == kButtonLeft; }

// The union of the children's rectangles.
TRect ChildrenBounds(TFrameControl* control) {
  TRect bounds = kZeroRect;
  for (TFrameControl* child : control->Children) RectUnion(bounds, child->GetBoundsRect());
  return bounds;
}

// Moves and size changes of a child arrive in the page's HandleEvent, which measures its children
// again.
void SubscribeToGeometry(TFrameControl* child, TEventHandler* page) {
  child->GetEvents()->Subscribe(kCtrlResized, page);
  child->GetEvents()->Subscribe(kCtrlPositionChanged, page);
}

}  // namespace

bool TFrameTabControlTheme::TouchesBandEdge(const TRect& tab, const TRect& band) {
  return tab.Left == band.Left || tab.Right == band.Right;
}

// The push control.

TPushControl::TPushControl(TDrawFrame* frame) : TFrameControl(frame) { Shown = 1; }

void TPushControl::Dispose() {
  cv::Free(std::exchange(Picture, nullptr));
  TFrameControl::Dispose();
}

// The theme may place the picture off the control's origin or make it larger than the control, so
// this rectangle can differ from the bounds. GetContentRect cuts it back to them.
TRect TPushControl::PictureRect() {
  const TSize size = PictureSize(Picture);
  return {PictureX, PictureY, PictureX + size.cx, PictureY + size.cy};
}

TRect TPushControl::GetContentRect() {
  TRect r = PictureRect();
  IntersectRectVar(r, {0, 0, Width, Height});
  return r;
}

// Builds the picture on first use after a drop and keeps it with its position. If the theme makes
// none, the next call tries again. The control owns the result.
TImage* TPushControl::EnsurePicture() {
  if (!Picture) {
    TPoint position{0, 0};
    Picture = MakePicture(position);
    PictureX = position.X;
    PictureY = position.Y;
  }
  return Picture;
}

void TPushControl::DropPicture() {
  cv::Free(std::exchange(Picture, nullptr));
  Invalidate();
}

// The early return means PressedChanged runs once for each real change. It comes after the new
// state is stored, since the overrides read Pressed.
void TPushControl::SetPressed(bool on) {
  if ((Pressed != 0) == on) return;
  Pressed = on;
  DropPicture();
  PressedChanged();
}

void TPushControl::SetHot(bool on) {
  if ((Hot != 0) == on) return;
  Hot = on;
  DropPicture();
}

void TPushControl::SetShown(bool on) {
  if ((Shown != 0) == on) return;
  Shown = on;
  DropPicture();
}

void TPushControl::GetPaintRect(TRect& rect) {
  TFrameControl::GetPaintRect(rect);
  if (Picture) RectUnion(rect, PictureRect());
}

void TPushControl::Paint(TDrawSurfaceEx* surface) {
  if (!Shown) return;
  if (TImage* picture = EnsurePicture()) surface->DrawImageAt(picture, PictureRect(), PictureX, PictureY);
}

void TPushControl::MouseEvent(TMouseEx* mouse) {
  TFrameControl::MouseEvent(mouse);
  if (mouse->Kind == kMouseMove) {
    SetHot(mouse->Hit != 0);
  } else if (IsLeftDown(mouse)) {
    SetPressed(true);
  } else if (IsLeftUp(mouse) && Pressed) {
    // Hot is refreshed from the release point before the button goes up, so releasing outside the
    // control clears it and no click follows. PressedChanged has already run when Click is called.
    SetHot(mouse->Hit != 0);
    SetPressed(false);
    if (Hot) Click();
  }
}

// Pressed is kept: the press lasts until the button is released, wherever that happens.
void TPushControl::MouseLeave() {
  TFrameControl::MouseLeave();
  SetHot(false);
}

bool TPushControl::HitTest(int32_t x, int32_t y) { return Shown && TFrameControl::HitTest(x, y); }

void TPushControl::Resized() {
  TFrameControl::Resized();
  DropPicture();
}

// The tab of a page.

TThemedTabButton::TThemedTabButton(TDrawFrame* frame, TThemedTabControl* tabControl)
    : TPushControl(frame), TabControl(tabControl), Theme(tabControl->Theme) {
  Caption = NewFrameCaption(CreateChildFrame(), u"");
  Caption->HitTransparent = 1;
  // The natural tab width comes from the caption, so a changed caption must reach the tab control,
  // whose HandleEvent lays the row out again.
  Caption->GetEvents()->Subscribe(kCtrlChanged, tabControl);
}

// Whatever goes in here, that is selection, hot state, shape, cut edges and size, must be followed
// by DropPicture when it changes. Page is still null until AddPage links the two.
TImage* TThemedTabButton::MakePicture(TPoint& position) {
  const int32_t flags = (Page && Page->Selected ? kTabStateSelected : 0) | (Hot ? kTabStateHot : 0);
  return Theme->MakeTabPicture(Theme->GetStateName(flags, TabControl->TabPosition), Shape, EdgeFlags, Width, Height,
                               position);
}

// The offset depends on Page->Selected, so SelectPage calls this for both the old and the new tab
// right after changing that flag.
void TThemedTabButton::PlaceCaption() {
  int32_t dx = 0, dy = 0;
  Theme->GetCaptionOffset(Page && Page->Selected ? kTabStateSelected : 0, dx, dy);
  TRect r = Theme->GetCaptionRect(Width, Height);
  Caption->SetBoundsRect(OffsetRectBy(r, {dx, dy}));
}

// The tab control paints the tabs' pictures.
void TThemedTabButton::Paint(TDrawSurfaceEx*) {}

void TThemedTabButton::PressedChanged() {
  // Selects on the press, not on the release. A tab that is out of view or already selected
  // ignores it.
  if (Pressed && Page && !Page->Selected && !Page->OutOfView) TabControl->SelectPage(Page);
}

void TThemedTabButton::Resized() {
  TPushControl::Resized();
  PlaceCaption();
}

void TThemedTabButton::GetFont(TFontParams& font) { Theme->GetFont(font); }

// The scroll arrows.

TThemedTabArrow::TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* tabControl, uint8_t index)
    : TPushControl(frame), TabControl(tabControl), ArrowIndex(index) {
  // Hidden until ScrollLayout finds that the tabs do not fit.
  Shown = 0;
}

TImage* TThemedTabArrow::MakePicture(TPoint& position) {
  position = {0, 0};
  TFrameTabControlTheme* theme = TabControl->Theme;
  const int32_t flags = (Pressed ? kTabStateSelected : 0) | (Hot ? kTabStateHot : 0);
  return theme->MakeArrowPicture(theme->GetStateName(flags, TabControl->TabPosition), ArrowIndex, Width, Height);
}

void TThemedTabArrow::PressedChanged() {
  if (Pressed) {
    Repeating = 1;
    // The first repeat comes one full interval after the press.
    PressTime = ReadMsClock();
    StartAnimation();
  } else {
    Repeating = 0;
  }
}

// Stops the repeating for this press: nothing restarts it when the pointer returns, because only a
// new press does.
void TThemedTabArrow::MouseLeave() {
  Repeating = 0;
  TPushControl::MouseLeave();
}

void TThemedTabArrow::Animate() {
  if (!Repeating) return;
  // A request covers one pass, so it is renewed on each one while repeating. Clearing Repeating
  // ends the chain at the next pass.
  StartAnimation();
  TPushControl::Animate();
  const uint32_t now = ReadMsClock();
  if (Pressed && now - PressTime >= static_cast<uint32_t>(TabControl->Theme->GetRepeatInterval())) {
    Click();
    // The interval is counted from this repeat, so late passes delay the clicks instead of
    // bunching them. A release over the arrow adds the ordinary click from MouseEvent.
    PressTime = now;
  }
}

void TThemedTabArrow::Click() {
  TPushControl::Click();
  TabControl->ArrowClick(ArrowIndex);
}

// The pages.

TThemedPage::TThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl)
    : TFramePage(frame), TabControl(tabControl) {
  TabVisible = 1;
  ChildBounds = kZeroRect;
}

TFrameControl* TThemedPage::GetTabButton() { return TabButton; }

TFrameCaption* TThemedPage::GetCaption() { return TabButton ? TabButton->Caption : nullptr; }

// Takes only the tab out of the row. An active page stays active and shown.
void TThemedPage::SetTabVisible(bool on) {
  if ((TabVisible != 0) == on) return;
  TabVisible = on;
  TabControl->Layout();
}

void TThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  SubscribeToGeometry(child, this);
}

void TThemedPage::UpdateChildBounds() { ChildBounds = ChildrenBounds(this); }

void TThemedPage::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TFramePage::HandleEvent(owner, tag, data);
  // Disposal also moves and removes children; by then the list of pages may be gone, so nothing is
  // measured any more.
  if ((tag != kCtrlResized && tag != kCtrlPositionChanged) || TabControl->Disposing) return;
  // FitToContent reads the stored bounds of all pages, so this page's must be current first.
  UpdateChildBounds();
  TabControl->FitToContent();
}

// Lives outside the Pages list and has no tab button, so layout and page switching never meet it.
// Its children still count in FitToContent.
TCommonThemedPage::TCommonThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl)
    : TFramePage(frame), TabControl(tabControl) {
  ChildBounds = kZeroRect;
}

void TCommonThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  SubscribeToGeometry(child, this);
}

void TCommonThemedPage::UpdateChildBounds() { ChildBounds = ChildrenBounds(this); }

void TCommonThemedPage::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TFramePage::HandleEvent(owner, tag, data);
  if ((tag != kCtrlResized && tag != kCtrlPositionChanged) || TabControl->Disposing) return;
  UpdateChildBounds();
  TabControl->FitToContent();
}

// The tab control.

TThemedTabControl::TThemedTabControl(TDrawFrame* frame) : TFrameTabControl(frame) {
  TControlStyles* styles = GetStyles();
  // Every later step asks the theme for sizes and pictures without a null test, so construction
  // stops here if there can be none.
  CV_ASSERT(styles && TabControlThemeClass, u"Tab control without styles or theme", kUnit);
  Theme = static_cast<TFrameTabControlTheme*>(
      TFrameControlTheme::GetTheme(styles, kThemeSection, TabControlThemeClass));
  Pages = New<TList>();
  Alignment = Theme->GetDefaultAlignment(this);
  CommonPage = New<TCommonThemedPage>(Frame->InsertFrame(0), this);
  // Needed before any page is added: AddPage inserts each tab's frame before that of arrow 0, and
  // Layout touches both arrows.
  for (uint8_t i = 0; i < 2; ++i) Arrows[i] = New<TThemedTabArrow>(CreateChildFrame(), this, i);
  Mode = kTabScrollMode;
  Layout();
}

void TThemedTabControl::Dispose() {
  // Set first, so that events raised while pages are released find Layout, FitToContent and the
  // page handlers doing nothing.
  Disposing = 1;
  if (Pages) Pages->FreeItems();
  cv::Free(std::exchange(Pages, nullptr));
  cv::Free(std::exchange(BandPicture, nullptr));
  ActivePage = nullptr;
  TFrameTabControl::Dispose();
}

TFrameTabControl* NewThemedTabControl(TDrawFrame* frame, const std::u16string& name) {
  auto* control = New<TThemedTabControl>(frame);
  control->SetName(name);
  return control;
}

TFramePage* TThemedTabControl::GetPage(int32_t index) { return static_cast<TThemedPage*>(Pages->GetItem(index)); }

int32_t TThemedTabControl::GetPageCount() { return Pages->Count(); }

TFramePage* TThemedTabControl::GetActivePage() { return ActivePage; }

void TThemedTabControl::SetActivePage(TFramePage* page) {
  // Null, the common page and other page types fail the cast and are ignored. SelectPage then
  // turns away pages of another tab control.
  if (auto* themed = dynamic_cast<TThemedPage*>(page)) SelectPage(themed);
}

TFramePage* TThemedTabControl::GetCommonPage() { return CommonPage; }

void TThemedTabControl::SetTabPosition(int32_t position) {
  if (position == TabPosition) return;
  TabPosition = position;
  DropPictures();
  // The band and the pages move to the other edge.
  Layout();
  CommonPage->SetBoundsRect(PageRect());
  // Inactive pages keep their old rectangle here; SelectPage places them when they are next shown.
  if (ActivePage) ActivePage->SetBoundsRect(PageRect());
}

void TThemedTabControl::SetMode(int32_t mode) {
  if (mode == Mode) return;
  Mode = mode;
  Layout();
}

void TThemedTabControl::SetFixedTabWidth(int32_t width) {
  if (width == FixedTabWidth) return;
  FixedTabWidth = width;
  Layout();
}

void TThemedTabControl::SetAutoSize(int32_t bits) {
  if (bits == AutoSize) return;
  AutoSize = bits;
  FitToContent();
}

// The new page starts hidden and disabled and is not selected, even if it is the first. Page and
// button must be linked before Layout, which reads the caption width through the page.
TFramePage* TThemedTabControl::AddPage() {
  TDrawFrame* buttonFrame = Frame->InsertFrameBefore(Arrows[0]->Frame);
  TDrawFrame* pageFrame = Frame->InsertFrameAfter(CommonPage->Frame);
  auto* page = New<TThemedPage>(pageFrame, this);
  auto* button = New<TThemedTabButton>(buttonFrame, this);
  page->TabButton = button;
  button->Page = page;
  page->SetBoundsRect(PageRect());
  page->SetVisible(false);
  page->SetEnabled(false);
  // The list keeps a reference of its own, given back by FreeItems in Dispose.
  cv::AddRef(page);
  Pages->Add(page);
  button->SetBoundsRect({0, 0, kNewTabWidth, Theme->GetTabHeight(Frame)});
  Layout();
  Invalidate();
  return page;
}

bool TThemedTabControl::IsTabSwitchKey(TKeyboardData* key, bool& forward) {
  if (key->Code != kTabCode) return false;
  // The comparison is exact, so a further modifier such as Alt rejects the key. forward is written
  // only when the result is true.
  const uint32_t shift = key->Shift & kModifierBits;
  if (shift == kShiftCtrl) {
    forward = true;
    return true;
  }
  if (shift == (kShiftCtrl | kShiftShift)) {
    forward = false;
    return true;
  }
  return false;
}

TRect TThemedTabControl::PageRect() {
  TRect r;
  Theme->GetPageRect(r, Width, Height, TabPosition);
  return r;
}

int32_t TThemedTabControl::NaturalTabWidth(TThemedPage* page) {
  if (FixedTabWidth > 0) return FixedTabWidth;
  return Theme->GetTabWidth(page->TabButton->Caption->GetAutoWidth());
}

// Measuring keeps the value the last layout gave it, so BringIntoView works with the widths now on
// screen: natural ones in a scrolled row, assigned ones in a squeezed row.
int32_t TThemedTabControl::TabWidth(TThemedPage* page) {
  return Measuring ? NaturalTabWidth(page) : page->TabButton->AssignedWidth;
}

// Measured with the arrows as they are now, since they take room from the band.
int32_t TThemedTabControl::VisibleBandWidth() {
  TRect band;
  Theme->GetBandRect(band, Frame, Width, Height, Arrows[0]->Shown != 0, TabPosition);
  return std::max(band.Right - band.Left, 0);
}

// For changes that touch every picture, such as a new size or another edge. Changes to one tab
// drop only that tab's picture.
void TThemedTabControl::DropPictures() {
  cv::Free(std::exchange(BandPicture, nullptr));
  for (int32_t i = 0; i < Pages->Count(); ++i) static_cast<TThemedPage*>(Pages->GetItem(i))->TabButton->DropPicture();
  for (TThemedTabArrow* arrow : Arrows) arrow->DropPicture();
  Invalidate();
}

void TThemedTabControl::Layout() {
  // Placing tabs can raise events that lead back here; the nested call is dropped, so the row is
  // not rearranged while it is being walked.
  if (Layouting || Disposing) return;
  Layouting = 1;
  if (Mode == kTabStretchMode)
    StretchLayout();
  else
    ScrollLayout();
  Layouting = 0;
  Invalidate();
}

// OutOfView and EdgeFlags must be set before the call. Out of view, the tab keeps its bounds but
// is clipped to nothing. A cut tab from -5 to 45 in a band from 10 to 110 gets a clip from 15 to
// 50 in its own coordinates, which also hides the covered part of its caption.
void TThemedTabControl::PlaceTab(TThemedPage* page, TRect bounds, const TRect& visibleBand) {
  TThemedTabButton* button = page->TabButton;
  button->SetBoundsRect(bounds);
  if (page->OutOfView) {
    button->Frame->SetClip(kZeroRect, true);
    return;
  }
  TRect clip{0, 0, button->Width, button->Height};
  // A cut tab shows only what lies in the band's visible part.
  if (button->EdgeFlags)
    IntersectRectVar(clip, {visibleBand.Left - bounds.Left, 0, visibleBand.Right - bounds.Left, button->Height});
  button->Frame->SetClip(clip, true);
}

// Runs after the tabs are placed, because it compares their bounds with the band. First and last
// are counted among the tabs not switched off, including those scrolled out of view. A picture is
// dropped only if its shape really changed.
void TThemedTabControl::AssignShapes(const TRect& band, int32_t alignment) {
  std::vector<TThemedPage*> visible;
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* page = static_cast<TThemedPage*>(Pages->GetItem(i));
    if (page->TabVisible) visible.push_back(page);
  }
  for (size_t k = 0; k < visible.size(); ++k) {
    TThemedTabButton* button = visible[k]->TabButton;
    uint8_t shape = kTabShapeMiddle;
    if (visible.size() == 1)
      shape = Theme->GetSingleTabShape(alignment);
    else if (k == 0)
      shape = Theme->TouchesBandEdge(button->GetBoundsRect(), band) ? kTabShapeFirstAtEdge : kTabShapeFirst;
    else if (k + 1 == visible.size())
      shape = Theme->TouchesBandEdge(button->GetBoundsRect(), band) ? kTabShapeLastAtEdge : kTabShapeLast;
    if (shape != button->Shape) {
      button->Shape = shape;
      button->DropPicture();
    }
  }
}

void TThemedTabControl::ScrollLayout() {
  Measuring = 1;
  TRect band;
  Theme->GetBandRect(band, Frame, Width, Height, false, TabPosition);
  if (band.Right < band.Left) band.Right = band.Left;
  int32_t avail = band.Right - band.Left;
  const int32_t tabHeight = Theme->GetTabHeight(Frame);
  // Tabs at the bottom hang from the band's upper edge; otherwise they stand on its lower edge.
  const int32_t top = TabPosition == kTabsAtBottom ? band.Top : band.Bottom - tabHeight;
  int32_t total = 0;
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* page = static_cast<TThemedPage*>(Pages->GetItem(i));
    if (page->TabVisible) total += TabWidth(page);
  }
  int32_t alignment = Alignment;
  bool arrows = false;
  // The row is first measured against the band without arrows. Only if it is too long is the band
  // taken again with room for them, so arrows never cause their own need. Centring is given up
  // then, as there is no free space to share.
  if (total > avail) {
    Theme->GetBandRect(band, Frame, Width, Height, true, TabPosition);
    if (band.Right < band.Left) band.Right = band.Left;
    avail = band.Right - band.Left;
    if (alignment == kTabAlignCenter) alignment = kTabAlignNotCentred;
    arrows = total > avail;
  } else {
    ScrollOffset = 0;
  }
  for (TThemedTabArrow* arrow : Arrows) arrow->SetShown(arrows);
  int32_t x0 = band.Left;
  if (alignment == kTabAlignCenter && total <= avail) x0 = band.Left + (avail - total) / 2;
  int32_t end = ScrollOffset + avail;
  // Closes the gap after the last tab when the band grew or tabs went away. With 300 of tabs, 210
  // visible and offset 150, the end would be 360, so the offset falls by 60 to 90.
  if (ScrollOffset > 0 && total < end) {
    ScrollOffset -= end - total;
    end = ScrollOffset + avail;
  }
  int32_t leftMargin = 0, rightMargin = 0;
  Theme->GetTabMargins(leftMargin, rightMargin);
  bool anyCut = false;
  int32_t pos = 0;
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* page = static_cast<TThemedPage*>(Pages->GetItem(i));
    TThemedTabButton* button = page->TabButton;
    if (!page->TabVisible) {
      button->Frame->SetClip(kZeroRect, true);
      continue;
    }
    const int32_t width = TabWidth(page);
    // Only tabs with nothing inside the visible stretch count. With three tabs of 100, offset 90,
    // 210 visible and no margin, the stretch is 90 to 300: the first tab is cut at the left, the
    // other two are whole.
    page->OutOfView = pos >= end || pos + width + leftMargin < ScrollOffset;
    if (page->OutOfView) {
      anyCut = true;
    } else {
      const uint8_t edges = static_cast<uint8_t>((pos < ScrollOffset ? kTabCutLeft : 0) |
                                                 (end < pos + width ? kTabCutRight : 0));
      if (edges != button->EdgeFlags) {
        button->EdgeFlags = edges;
        button->DropPicture();
      }
      anyCut = anyCut || edges != 0;
    }
    const int32_t x = pos + x0 + leftMargin - ScrollOffset;
    PlaceTab(page, {x, top, x + width, top + tabHeight}, band);
    pos += width;
  }
  AssignShapes(band, alignment);
  // The arrows get their place only when some tab is cut or out of view.
  if (anyCut) {
    for (TThemedTabArrow* arrow : Arrows) {
      TRect r;
      Theme->GetArrowRect(r, Frame, Width, Height, arrow->ArrowIndex, TabPosition);
      arrow->SetBoundsRect(r);
      arrow->SetShown(true);
    }
  }
}

// Squeezes the tabs to equal widths, but only if their natural widths do not fit between the
// margins. Otherwise ScrollLayout places them at natural width.
void TThemedTabControl::StretchLayout() {
  TRect band;
  Theme->GetBandRect(band, Frame, Width, Height, false, TabPosition);
  if (band.Right < band.Left) band.Right = band.Left;
  int32_t leftMargin = 0, rightMargin = 0;
  Theme->GetTabMargins(leftMargin, rightMargin);
  band.Left += leftMargin;
  band.Right -= rightMargin;
  std::vector<TThemedPage*> visible;
  int32_t natural = 0;
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* page = static_cast<TThemedPage*>(Pages->GetItem(i));
    if (!page->TabVisible) {
      page->TabButton->Frame->SetClip(kZeroRect, true);
      continue;
    }
    visible.push_back(page);
    natural += NaturalTabWidth(page);
  }
  if (natural <= band.Right - band.Left) {
    ScrollLayout();
    return;
  }
  // From here TabWidth answers with AssignedWidth, which is set below for each visible tab.
  Measuring = 0;
  ScrollOffset = 0;
  for (TThemedTabArrow* arrow : Arrows) arrow->SetShown(false);
  const int32_t tabHeight = Theme->GetTabHeight(Frame);
  const int32_t top = TabPosition == kTabsAtBottom ? band.Top : band.Bottom - tabHeight;
  const float d = static_cast<float>(band.Right - band.Left) / static_cast<float>(visible.size());
  int32_t previousEnd = band.Left;
  for (size_t k = 0; k < visible.size(); ++k) {
    TThemedPage* page = visible[k];
    TThemedTabButton* button = page->TabButton;
    page->OutOfView = 0;
    if (button->EdgeFlags) {
      button->EdgeFlags = 0;
      button->DropPicture();
    }
    const float fk = static_cast<float>(k);
    const float right = (fk + 1.0f) * d;
    const float left = fk * d;
    const float span = right - left;
    int32_t width = RoundInt(span);
    const float start = static_cast<float>(band.Left) + left;
    int32_t x = RoundInt(start);
    // Position and width are rounded separately, so neighbours could leave a gap or overlap by a
    // pixel. Three tabs in 0 to 100 give x 0, 33 and 67 with width 33 each; the third then starts
    // at 66, where the second ended, and its width grows to 34 to keep its right edge.
    if (k > 0 && x != previousEnd) {
      width -= previousEnd - x;
      x = previousEnd;
    }
    // The last tab takes what is left, so rounding never leaves the row short of the band's end.
    if (k + 1 == visible.size()) width = band.Right - x;
    button->AssignedWidth = width;
    PlaceTab(page, {x, top, x + width, top + tabHeight}, band);
    previousEnd = x + width;
  }
  AssignShapes(band, Alignment);
}

// Changes only the scroll offset; the caller must run Layout to move the tabs. It reads the flags
// of the last layout and does nothing for a tab that is fully visible.
void TThemedTabControl::BringIntoView(TThemedPage* page) {
  if (!page->TabButton->EdgeFlags && !page->OutOfView) return;
  const int32_t avail = VisibleBandWidth();
  const int32_t visibleEnd = ScrollOffset + avail;
  int32_t pos = 0;
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* other = static_cast<TThemedPage*>(Pages->GetItem(i));
    if (other == page) break;
    if (other->TabVisible) pos += TabWidth(other);
  }
  const int32_t width = TabWidth(page);
  const bool first = Pages->First() == page, last = Pages->Last() == page;
  // A tab before the view is brought to its start, one behind it to its end. The extra margin
  // shows a piece of the neighbour, so the first page needs none at the left and the last none at
  // the right.
  if (pos < ScrollOffset)
    ScrollOffset = first ? pos : pos - kTabScrollMargin;
  else if (pos + width > visibleEnd && visibleEnd >= 1)
    ScrollOffset += pos + width - visibleEnd + (last ? 0 : kTabScrollMargin);
  // A margin before the first visible tab cannot scroll before the row.
  ScrollOffset = std::max(ScrollOffset, 0);
}

void TThemedTabControl::ArrowClick(int32_t index) {
  std::vector<TThemedPage*> visible;
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* page = static_cast<TThemedPage*>(Pages->GetItem(i));
    if (page->TabVisible) visible.push_back(page);
  }
  TThemedPage* target = nullptr;
  // Index 1 moves the view towards the first tab, the other index towards the last. The scan finds
  // the outermost tab in view on that side; if it is cut it becomes the target, otherwise its
  // neighbour beyond does.
  if (index == 1) {
    for (size_t k = 0; k < visible.size(); ++k) {
      if (visible[k]->OutOfView) continue;
      if (visible[k]->TabButton->EdgeFlags & kTabCutLeft)
        target = visible[k];
      else if (k > 0)
        target = visible[k - 1];
      break;
    }
  } else {
    // Counts down with an unsigned index: the test happens before the decrement, so the loop ends
    // cleanly after 0 and is skipped for an empty list.
    for (size_t k = visible.size(); k-- > 0;) {
      if (visible[k]->OutOfView) continue;
      if (visible[k]->TabButton->EdgeFlags & kTabCutRight)
        target = visible[k];
      else if (k + 1 < visible.size())
        target = visible[k + 1];
      break;
    }
  }
  if (!target) return;
  BringIntoView(target);
  Layout();
  Invalidate();
}

// Switches pages in an order that handlers can see. Null, the page already active and pages of
// another control are ignored.
void TThemedTabControl::SelectPage(TThemedPage* page) {
  if (!page || page == ActivePage || page->TabControl != this) return;
  TThemedPage* old = ActivePage;
  // Read before the old page is disabled, as that may take the focus away from it.
  const bool focusInside = old && old->Focused;
  if (old) {
    old->Selected = 0;
    old->TabButton->PlaceCaption();
    old->SetEnabled(false);
  }
  // Must come before Layout below, which applies the new scroll offset.
  if (page->TabButton->EdgeFlags || page->OutOfView) BringIntoView(page);
  page->Selected = 1;
  page->TabButton->PlaceCaption();
  page->SetEnabled(true);
  ActivePage = page;
  Layout();
  // Handlers run with ActivePage already the new page, while the old one is still visible and the
  // new one has not been shown.
  Changed(nullptr);
  if (old) {
    old->SetVisible(false);
    old->TabButton->DropPicture();
  }
  page->SetVisible(true);
  page->TabButton->DropPicture();
  Invalidate();
  // Resized and SetTabPosition place only the active page, so this one may still have an outdated
  // rectangle.
  page->SetBoundsRect(PageRect());
  if (focusInside) SetActiveChild(page);
}

// Walks the list in a circle and skips pages whose tab is switched off. Adding n - 1 is a step
// back: with 3 pages, from 0 it gives 2. Null means there is no other page to go to; without an
// active page the first visible one is taken in either direction.
TThemedPage* TThemedTabControl::NextPage(bool forward) {
  const int32_t n = Pages->Count();
  if (!ActivePage) {
    for (int32_t i = 0; i < n; ++i)
      if (auto* page = static_cast<TThemedPage*>(Pages->GetItem(i)); page->TabVisible) return page;
    return nullptr;
  }
  const int32_t start = Pages->IndexOf(ActivePage);
  for (int32_t i = (start + (forward ? 1 : n - 1)) % n; i != start; i = (i + (forward ? 1 : n - 1)) % n)
    if (auto* page = static_cast<TThemedPage*>(Pages->GetItem(i)); page->TabVisible) return page;
  return nullptr;
}

// Fits the control to the largest extent of all pages, hidden ones included, so switching pages
// does not change its size. A page area 200 wide with content to 250 gives dw = -50, so the
// control grows by 50. A difference of 0 stops here, which also ends the cycle of resizing and
// measuring.
void TThemedTabControl::FitToContent() {
  if (!AutoSize || Disposing) return;
  TRect content = CommonPage->ChildBounds;
  for (int32_t i = 0; i < Pages->Count(); ++i)
    RectUnion(content, static_cast<TThemedPage*>(Pages->GetItem(i))->ChildBounds);
  if (IsRectEmpty(content)) content = kZeroRect;
  const TRect page = PageRect();
  const int32_t dw = (AutoSize & kTabAutoWidth) ? (page.Right - page.Left) - content.Right : 0;
  const int32_t dh = (AutoSize & kTabAutoHeight) ? (page.Bottom - page.Top) - content.Bottom : 0;
  if (dw == 0 && dh == 0) return;
  SetSize(std::max(kTabControlMinSize, Width - dw), std::max(kTabControlMinSize, Height - dh));
}

void TThemedTabControl::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  TFrameTabControl::HandleEvent(owner, tag, data);
  if (tag == kCtrlChanged && dynamic_cast<TFrameCaption*>(owner)) Layout();
}

void TThemedTabControl::GetPaintRect(TRect& rect) {
  TFrameTabControl::GetPaintRect(rect);
  TRect band;
  Theme->GetBandRect(band, Frame, Width, Height, false, TabPosition);
  RectUnion(rect, band);
}

void TThemedTabControl::Paint(TDrawSurfaceEx* surface) {
  TRect band;
  const int32_t bandHeight = Theme->GetBandRect(band, Frame, Width, Height, false, TabPosition);
  // Made for the full control size, so Resized and SetTabPosition drop it. It is painted first,
  // beneath the tabs.
  if (!BandPicture) {
    BandPicture = Theme->MakeBandPicture(Theme->GetStateName(0, TabPosition), bandHeight, Width, Height);
    // The picture holds the page panel below the band; with the tabs at
    // the bottom it moves up so that the panel lies above the band.
    BandPicturePos = {0, TabPosition == kTabsAtBottom ? -bandHeight : 0};
  }
  if (BandPicture) {
    const TSize size = BandPicture->Params.Size;
    surface->DrawImageAt(BandPicture,
                         {BandPicturePos.X, BandPicturePos.Y, BandPicturePos.X + size.cx, BandPicturePos.Y + size.cy},
                         BandPicturePos.X, BandPicturePos.Y);
  }
  // Every tab stays inside the band's ends: a tab cut at the left would
  // otherwise paint beside the control.
  auto drawTab = [&](TThemedPage* page) {
    TThemedTabButton* button = page->TabButton;
    TImage* picture = button->EnsurePicture();
    if (!picture) return;
    const TPoint at = button->GetPosition();
    const int32_t x = at.X + button->PictureX, y = at.Y + button->PictureY;
    const TSize size = picture->Params.Size;
    TRect clip{x, y, x + size.cx, y + size.cy};
    // Only the left and right ends are limited. Vertically the picture keeps its full extent, so
    // it may reach beyond the band.
    if (!IntersectRectVar(clip, {band.Left, clip.Top, band.Right, clip.Bottom})) return;
    surface->DrawImageAt(picture, clip, x, y);
  };
  for (int32_t i = 0; i < Pages->Count(); ++i) {
    auto* page = static_cast<TThemedPage*>(Pages->GetItem(i));
    if (page->TabVisible && !page->OutOfView && !page->Selected) drawTab(page);
  }
  // The active tab is painted last, so that its picture covers those of its neighbours where they
  // overlap.
  if (ActivePage && ActivePage->TabVisible && !ActivePage->OutOfView) drawTab(ActivePage);
}

void TThemedTabControl::Resized() {
  TFrameTabControl::Resized();
  // The band picture depends on the control's width and height, so it must go before the next
  // painting. The pages follow after the layout.
  DropPictures();
  Layout();
  CommonPage->SetBoundsRect(PageRect());
  if (ActivePage) ActivePage->SetBoundsRect(PageRect());
}

void TThemedTabControl::ChildKeyEvent(TKeyboardData* key) {
  TFrameTabControl::ChildKeyEvent(key);
  if (key->Handled || key->Kind != kKeyChar) return;
  bool forward = true;
  if (!IsTabSwitchKey(key, forward)) return;
  if (TThemedPage* next = NextPage(forward)) SelectPage(next);
  // Marked as handled even when there is no other page, so Ctrl+Tab does not travel on as ordinary
  // input.
  key->Handled = 1;
}

}  // namespace cv

/*
 * The overlay drawn above the slides: dialogs at the bottom, then the logo, then the navigation
 * panel's pictures. CreateForShow reads the project options and builds the logo and panel; from
 * then on the panel delivers its pictures through callbacks that add or replace entries in the
 * item list. Animate moves the dialog and panel fades by the millisecond clock, HandleMouse offers
 * input to the dialogs and then to the panel, and Draw paints everything. Changes are gathered in
 * changedA, which Draw clears once they are on screen.
 */
#include "engine/OrvThirdSlide3.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/SysLock.h"
#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "core/cvUTF8.h"
#include "engine/OrvRootItem.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapResize.h"
#include "imaging/SysImage.h"
#include "imaging/cvColorProfile.h"
#include "show/ColorGradeGenerator.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvLoader2.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjectFilters.h"

namespace cv {

namespace {

constexpr int32_t kDefaultShowWidth = 1920;
constexpr int32_t kDefaultShowHeight = 1080;
constexpr int32_t kDefaultLogoOpacity = 100;
constexpr double kDefaultLogoSize = 10;
constexpr double kDefaultViewScale = 10;
constexpr int32_t kDefaultFadeOut = 1000;
constexpr int32_t kDefaultFadeIn = 500;
constexpr float kOpacityStep = 0.001f;
// A closing dialog is removed as soon as its fade falls below this percentage.
constexpr float kClosedFade = 1.0f;

TNavPanelMaker navPanelMaker = nullptr;

int32_t RoundToInt32(double value) {
  const double r = std::nearbyint(value);
  // NaN fails to equal itself and becomes 0. Other values are clamped before the cast, because
  // converting an out-of-range double to an integer is undefined.
  if (!(r == r)) return 0;
  return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

uint32_t Now() { return ReadMsClock(); }

// Percentage of a fade that has passed: start 1000, end 1500 and now 1200 give 40. The unsigned
// differences are read as signed, so the result stays right when the clock wraps past zero between
// start and end. A fade of no length counts as finished, and a time before the start gives 0.
double Progress(uint32_t now, uint32_t start, uint32_t end) {
  const int32_t length = int32_t(end - start);
  const int32_t done = int32_t(now - start);
  if (length <= 0 || done >= length) return 100;
  return std::clamp(double(done) / length * 100, 0.0, 100.0);
}

// PanelAlignmentOf returns the index into this table as the alignment, so the order has to match
// the al_ codes.
const char16_t* const kPanelPositions[] = {u"Left-Top",     u"Top",         u"Right-Top", u"Right", u"Right-Bottom",
                                           u"Bottom",       u"Left-Bottom", u"Left",      u"Center"};

}  // namespace

// The former maker is returned so that a caller can put it back later.
TNavPanelMaker SetNavPanelMaker(TNavPanelMaker maker) { return std::exchange(navPanelMaker, maker); }
TNavPanelMaker GetNavPanelMaker() { return navPanelMaker; }

// The anchor is a point in the area, in percent from -100 at the left or top edge through 0 at the
// centre to 100 at the right or bottom. The direction uses the same scale to name the point of the
// picture that lies on the anchor. The offset pulls the anchor inwards: al_RightTop with offset 10
// gives the anchor 90, -90 and the direction 100, -100. A centred picture ignores the offset.
void ComputeAnchor(int32_t alignment, double offset, TFloatPoint& anchor, TFloatPoint& direction) {
  const float a = float(offset - 100), b = float(100 - offset);
  switch (alignment) {
    case al_LeftTop: anchor = {a, a}; direction = {-100, -100}; break;
    case al_Top: anchor = {0, a}; direction = {0, -100}; break;
    case al_RightTop: anchor = {b, a}; direction = {100, -100}; break;
    case al_Right: anchor = {b, 0}; direction = {100, 0}; break;
    case al_RightBottom: anchor = {b, b}; direction = {100, 100}; break;
    case al_Bottom: anchor = {0, b}; direction = {0, 100}; break;
    case al_LeftBottom: anchor = {a, b}; direction = {-100, 100}; break;
    case al_Left: anchor = {a, 0}; direction = {-100, 0}; break;
    default: anchor = {0, 0}; direction = {0, 0}; break;
  }
}

// Right and bottom are derived from left and top, so rounding cannot change the picture's size. In
// an area from 0 to 1920, a width of 200 with anchor 90 and direction 100 puts the anchor at 1824
// and the left edge at 1624.
TRect PlaceRect(const TRect& area, int32_t w, int32_t h, TFloatPoint anchor, TFloatPoint direction) {
  const double aw = double(area.Right) - area.Left, ah = double(area.Bottom) - area.Top;
  TRect r;
  r.Left = area.Left + RoundToInt32(aw * (anchor.X / 100.0 + 1) * 0.5) - RoundToInt32((direction.X + 100.0) * w / 200);
  r.Top = area.Top + RoundToInt32(ah * (anchor.Y / 100.0 + 1) * 0.5) - RoundToInt32((direction.Y + 100.0) * h / 200);
  r.Right = r.Left + w;
  r.Bottom = r.Top + h;
  return r;
}

// Upper and lower case are treated alike, and an unknown text gives the centre.
int32_t PanelAlignmentOf(const std::u16string& text) {
  const std::u16string folded = UpperCaseW(text);
  for (int32_t i = 0; i <= al_Center; ++i)
    if (UpperCaseW(kPanelPositions[i]) == folded) return i;
  return al_Center;
}

// The logo's position numbers follow another order than the al_ codes: 0 is al_Left and 5 is
// al_LeftTop. Numbers outside the table give the centre.
int32_t LogoAlignmentOf(int32_t position) {
  static const int32_t kCodes[] = {al_Left,     al_Top,      al_Right,       al_Bottom,    al_Center,
                                   al_LeftTop, al_RightTop, al_RightBottom, al_LeftBottom};
  return position >= 0 && position < int32_t(std::size(kCodes)) ? kCodes[position] : al_Center;
}

// ---------------------------------------------------------------------------
// Creation

TThirdSlide::TThirdSlide() {
  dialogs_ = New<TList>();
  moveDetector_ = New<TMouseMoveDetector>();
  barIndex_ = popupIndex_ = logoIndex_ = kNoItem;
  currentDialog_ = -1;
  panelOpacity_ = 100;
}

// The new object is held by a reference until Detach, so a failed assertion on the way releases
// it. The caller then owns the result.
TThirdSlide* TThirdSlide::CreateForShow(TFileAccessor* accessor, TIniFile* tree, double duration, double volume,
                                        TSize window, const TPlayStateMethod& playState, const TSeekMethod& seek,
                                        const TVolumeMethod& volumeHandler, bool noPanel, bool noOverlay,
                                        TRootItem* rootItem, TColorProfile* outputProfile) {
  CV_ASSERT(tree, u"TThirdSlide: no project", kThirdSlideUnit);
  auto self = TRef<TThirdSlide>::Adopt(new TThirdSlide());
  self->AfterConstruction();
  self->tree_ = tree;
  self->rootItem_ = rootItem;
  self->accessor_ = accessor;
  self->duration_ = duration;
  self->volume_ = volume;
  self->windowSize_ = window;
  self->playState_ = playState;
  self->seek_ = seek;
  self->volumeHandler_ = volumeHandler;
  bool logo = false, panel = false;
  {
    TProjectTreeRead scope(tree);
    TIniList* main = FindSection(tree, u"Main");
    CV_ASSERT(main, u"TThirdSlide: no Main section", kThirdSlideUnit);
    self->showRect_ = {0, 0, GetInteger(FindItem(main, u"opt_scr_width"), kDefaultShowWidth),
                       GetInteger(FindItem(main, u"opt_scr_height"), kDefaultShowHeight)};
    std::u16string logoName;
    ReadString(main, logoName, u"opt_logo_fn", u"");
    logo = ReadBool(main, u"opt_logo", false) && !logoName.empty();
    panel = !noOverlay && !noPanel && ReadBool(main, u"opt_fcp", false);
    if (panel) {
      self->autoHide_ = ReadBool(main, u"opt_hidenavbar", false);
      self->fadeOut_ = GetInteger(FindItem(main, u"opt_nav_hidefadeout"), kDefaultFadeOut);
      self->fadeIn_ = GetInteger(FindItem(main, u"opt_nav_fadein"), kDefaultFadeIn);
      self->panelInWindow_ = ReadBool(main, u"opt_nav_wndbottom", true);
      const double interval = GetFloat(FindItem(main, u"opt_nav_hideinterval"), 0);
      // The interval is given in seconds and kept in milliseconds, so 1.5 becomes 1500. Negative
      // values become 0.
      self->moveDetector_->IdleInterval = RoundToInt32(std::clamp(interval * 1000, 0.0, 2147483647.0));
    }
  }
  // The logo goes in before the panel because Draw follows the list order and switches to the
  // window's view at the first panel picture. Both calls open the project tree for themselves,
  // after the read scope above has closed.
  if (logo) self->AddLogo(accessor, outputProfile);
  if (panel) {
    // An auto-hiding panel starts as already hidden with opacity 0, so the show opens without a
    // fade-out and the first mouse movement fades it in.
    self->moveDetector_->SetIdle(true);
    self->panelHidden_ = self->autoHide_;
    self->panelOpacity_ = self->autoHide_ ? 0 : 100;
    self->CreateNavPanel();
  }
  return self.Detach();
}

void TThirdSlide::Dispose() {
  // Members are set to null before their objects are freed, so code that runs during a release
  // finds null and not a dying object.
  if (dialogs_) dialogs_->FreeItems();
  cv::Free(std::exchange(dialogs_, nullptr));
  cv::Free(std::exchange(panel_, nullptr));
  for (TOverlayItem& item : items_) cv::Free(std::exchange(item.Image, nullptr));
  items_.clear();
  cv::Free(std::exchange(logoLut_, nullptr));
  cv::Free(std::exchange(gradeWrapper_, nullptr));
  cv::Free(std::exchange(moveDetector_, nullptr));
  TDrawItem::Dispose();
}

// Run at creation and again at each window resize while there is a panel, so these options follow
// the project. The buttons, hue and background are read just once, in CreateNavPanel.
void TThirdSlide::ReadPanelOptions() {
  TProjectTreeRead scope(tree_);
  TIniList* main = FindSection(tree_, u"Main");
  viewScale_ = float(GetFloat(FindItem(main, u"opt_nav_viewscale"), kDefaultViewScale));
  useVideoScale_ = ReadBool(main, u"opt_nav_usevideoscale", false);
  // The video exit needs its own option and also either opt_scr_full, which counts as set when
  // missing, or opt_withoutborder.
  videoExit_ = ReadBool(main, u"opt_nav_videoexit", true) &&
               (GetInteger(FindItem(main, u"opt_scr_full"), 1) != 0 || ReadBool(main, u"opt_withoutborder", false));
  panelOffset_ = GetFloat(FindItem(main, u"opt_nav_offset"), 0);
  std::u16string position;
  ReadString(main, position, u"opt_cp", u"Center");
  panelAlignment_ = PanelAlignmentOf(position);
  ReadString(main, skinFile_, u"opt_nav_inifile", u"");
}

// Uses the values left by ReadPanelOptions, which has to run first. The area is either the whole
// window in window pixels or the show's rectangle.
void TThirdSlide::PlacePanel() {
  TFloatPoint anchor, direction;
  ComputeAnchor(panelAlignment_, panelOffset_, anchor, direction);
  const TRect area = panelInWindow_ ? TRect{0, 0, windowSize_.cx, windowSize_.cy} : showRect_;
  panel_->SetPlacement(viewScale_, anchor, direction, area);
}

void TThirdSlide::CreateNavPanel() {
  TNavPanelMaker maker = navPanelMaker;
  // Without a registered maker the show simply has no panel.
  if (!maker) return;
  ReadPanelOptions();
  TNavPanelSetup setup;
  {
    TProjectTreeRead scope(tree_);
    TIniList* main = FindSection(tree_, u"Main");
    // Button options are numbered from 1. A missing one is passed on as an empty name, so the
    // later buttons keep their places in the list.
    const int32_t count = std::clamp(GetInteger(FindItem(main, u"opt_newnavbuttons_count"), 0), 0, kMaxPanelButtons);
    for (int32_t i = 1; i <= count; ++i) {
      std::u16string name;
      ReadString(main, name, u"opt_newnavbutton" + IntToDecStr(i), u"");
      setup.Buttons.push_back(name);
    }
    setup.Hue = GetInteger(FindItem(main, u"opt_nav_hue"), 0);
    setup.ShowBackground = ReadBool(main, u"opt_nav_showbg", false);
  }
  setup.ViewScale = viewScale_;
  setup.PlayState = playState_;
  setup.Seek = seek_;
  setup.Volume = volumeHandler_;
  setup.Accessor = accessor_;
  setup.BarPicture = TPanelPictureMethod::Of<&TThirdSlide::BarPictureChanged>(this);
  setup.PopupPicture = TPanelPictureMethod::Of<&TThirdSlide::PopupPictureChanged>(this);
  // A damaged skin fails inside the panel: the show plays on without it.
  try {
    // The panel is stored before it is placed and loaded, so DropPanel can free it if one of those
    // steps throws. If the maker itself throws, panel_ is still null and just the pictures are
    // dropped.
    panel_ = maker(setup);
    if (!panel_) return;
    PlacePanel();
    panel_->Load(skinFile_, duration_, volume_, useVideoScale_, videoExit_);
  } catch (const Exception& e) {
    GetCurrentLog()->AddLine(u"TThirdSlide: navigation panel left out: " + e.Message());
    DropPanel();
  } catch (const std::exception& e) {
    GetCurrentLog()->AddLine(u"TThirdSlide: navigation panel left out: " + Utf8ToUtf16(e.what()));
    DropPanel();
  }
}

// The list entries stay and lose just their images. Removing them would shift the other stored
// indexes; Draw skips an entry without an image.
void TThirdSlide::DropPanel() {
  cv::Free(std::exchange(panel_, nullptr));
  for (int32_t index : {barIndex_, popupIndex_})
    if (index >= 0 && index < int32_t(items_.size())) cv::Free(std::exchange(items_[size_t(index)].Image, nullptr));
}

void TThirdSlide::AddLogo(TFileAccessor* accessor, TColorProfile* outputProfile) {
  std::u16string name;
  int32_t position, opacity;
  double offset, size;
  {
    TProjectTreeRead scope(tree_);
    TIniList* main = FindSection(tree_, u"Main");
    ReadString(main, name, u"opt_logo_fn", u"");
    position = GetInteger(FindItem(main, u"opt_logo_pos"), 0);
    opacity = GetInteger(FindItem(main, u"opt_logo_opacity"), kDefaultLogoOpacity);
    offset = GetFloat(FindItem(main, u"opt_logo_offset"), 0);
    size = GetFloat(FindItem(main, u"opt_logo_size"), kDefaultLogoSize);
  }
  if (!accessor) return;
  TImage* picture = accessor->OpenImage(name);
  if (!picture) return;
  TBitmap* level0 = picture->GetBitmap();
  if (!level0 || level0->Width <= 0 || level0->Height <= 0) {
    picture->Free();
    return;
  }
  const int32_t pw = level0->Width, ph = level0->Height;
  // The logo's pixels are not converted. An identity colour table is run through the transform
  // instead, and Draw applies the resulting table while painting. Without a transform the table
  // stays null and the logo is drawn as it is.
  if (!ColorManagementDisabled() && !IsColorManagementOff()) {
    if (TColorTransform* transform = CreateColorTransform(picture->Store->ColorProfile, outputProfile)) {
      logoLut_ = CreateSysBitmap(kLutWidth, kLutHeight, R8G8B8);
      FillIdentityColorLUT(logoLut_);
      transform->TransformBitmap(logoLut_);
      transform->Free();
    }
  }
  // Target height and width in show units: the size is a percentage of the show's height, and the
  // width follows the picture's proportions.
  const double f = showRect_.Bottom * size / 100;
  const double g = f * pw / ph;
  int32_t w = pw, h = ph;
  int32_t halvings = 0;
  // Bounded: a size of 0 or less would leave the picture twice as large for ever.
  while (halvings < kMaxLogoHalvings && 2 * g <= w && 2 * f <= h && w > 1 && h > 1) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++halvings;
  }
  if (halvings > 0) {
    TBitmap* full = picture->Store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo);
    // If the pixels cannot be had as a TSysBitmap, the full-size picture is used.
    if (auto* source = dynamic_cast<TSysBitmap*>(full)) {
      TSysBitmap* reduced = CreateSysBitmap(w, h, A8R8G8B8);
      ResizeBitmapRect32(reduced, source, {0, 0, w, h}, {0, 0, pw, ph}, 0);
      TImage* small = WrapBitmapAsImage(reduced, true, name);
      // The reduced copy carries no profile, so the colour table has to be made from the original
      // picture before this swap.
      small->Store->ColorProfile = nullptr;
      picture->Free();
      picture = small;
    }
  }
  const int32_t rh = RoundToInt32(showRect_.Bottom * size / 100);
  // The width comes from the original proportions and the rounded height. The halved bitmap does
  // not affect the size on screen, because AppendItem works out the scale from the bitmap it is
  // given.
  const int32_t rw = RoundToInt32(double(pw) * rh / ph);
  TFloatPoint anchor, direction;
  ComputeAnchor(LogoAlignmentOf(position), offset, anchor, direction);
  const TRect rect = PlaceRect(showRect_, rw, rh, anchor, direction);
  TPictureParams params{};
  params.opacity = float(opacity);
  params.smooth = 1;
  logoIndex_ = AppendItem(picture, params, rect);
  items_[size_t(logoIndex_)].Graded = logoLut_ != nullptr;
}

// ---------------------------------------------------------------------------
// Items

int32_t TThirdSlide::AppendItem(TImage* image, const TPictureParams& params, const TRect& rect) {
  TOverlayItem item{};
  item.Image = image;
  item.Params = params;
  item.Left = float(rect.Left);
  item.Top = float(rect.Top);
  TBitmap* b = image ? image->GetBitmap() : nullptr;
  // A missing or empty bitmap counts as 1 by 1, which avoids a division by zero.
  const double iw = b && b->Width > 0 ? b->Width : 1, ih = b && b->Height > 0 ? b->Height : 1;
  // Stretches the bitmap to the rectangle: 216 units from 250 pixels give a scale of 0.864.
  item.ScaleX = float((rect.Right - rect.Left) / iw);
  item.ScaleY = float((rect.Bottom - rect.Top) / ih);
  items_.push_back(item);
  return int32_t(items_.size()) - 1;
}

// Swaps the picture and its position but keeps the entry's parameters, so a fade in progress is
// not disturbed. The old image is freed first, so the new one must be a reference of its own. A
// null image leaves an entry that is not drawn.
void TThirdSlide::UpdateItem(int32_t index, TImage* image, const TRect& rect) {
  TOverlayItem& item = items_[size_t(index)];
  TPictureParams params = item.Params;
  cv::Free(std::exchange(item.Image, nullptr));
  TOverlayItem fresh{};
  fresh.Image = image;
  fresh.Params = params;
  fresh.Left = float(rect.Left);
  fresh.Top = float(rect.Top);
  TBitmap* b = image ? image->GetBitmap() : nullptr;
  const double iw = b && b->Width > 0 ? b->Width : 1, ih = b && b->Height > 0 ? b->Height : 1;
  fresh.ScaleX = float((rect.Right - rect.Left) / iw);
  fresh.ScaleY = float((rect.Bottom - rect.Top) / ih);
  item = fresh;
}

void TThirdSlide::PictureChanged(TImage* image, const TPictureParams& params, const TRect& rect, int32_t& itemIndex,
                                 int32_t& overlayIndex) {
  // The overlay keeps its own reference to the panel's picture.
  TImage* own = image ? image->Clone() : nullptr;
  // The first picture appends an entry and reports its index back to the panel. Later ones replace
  // that entry in place, which preserves the drawing order.
  if (itemIndex == -1 || overlayIndex == kNoItem || overlayIndex >= int32_t(items_.size())) {
    TPictureParams p = params;
    // A picture that arrives while the panel is hidden or fading takes the panel's current
    // opacity, so it does not flash up at full strength.
    p.opacity = panelOpacity_;
    overlayIndex = AppendItem(own, p, rect);
    itemIndex = overlayIndex;
  } else {
    UpdateItem(overlayIndex, own, rect);
  }
  changedA = 1;
}

void TThirdSlide::BarPictureChanged(TImage* image, const TPictureParams& params, const TRect& rect,
                                    int32_t& itemIndex) {
  barRect_ = rect;
  PictureChanged(image, params, rect, itemIndex, barIndex_);
}

void TThirdSlide::PopupPictureChanged(TImage* image, const TPictureParams& params, const TRect& rect,
                                      int32_t& itemIndex) {
  PictureChanged(image, params, rect, itemIndex, popupIndex_);
}

bool TThirdSlide::IsPanelItem(int32_t index) const { return index == barIndex_ || index == popupIndex_; }

// The opacity is remembered even when there are no pictures yet, for those PictureChanged adds
// later. Differences up to kOpacityStep cause no redraw.
void TThirdSlide::SetPanelOpacity(float opacity) {
  panelOpacity_ = opacity;
  for (int32_t index : {barIndex_, popupIndex_})
    if (index >= 0 && index < int32_t(items_.size()) &&
        std::fabs(items_[size_t(index)].Params.opacity - opacity) > kOpacityStep) {
      items_[size_t(index)].Params.opacity = opacity;
      changedA = 1;
    }
}

// ---------------------------------------------------------------------------
// Dialogs

void TThirdSlide::AddDialog(TOrvDialog* dialog) {
  // Takes over the dialog in every case. While another dialog is closing, the new one is freed at
  // once. If a dialog of the same name is open, the new one is freed and the open one starts to
  // close, so repeating a request toggles the dialog.
  if (!dialog) return;
  if (closing_) {
    dialog->Free();
    return;
  }
  int32_t index;
  if (FindDialog(dialog->dialogName, index)) {
    dialog->Free();
    CloseDialog(index);
    return;
  }
  dialogs_->Add(dialog);
  currentDialog_ = dialogs_->Count() - 1;
  // Makes the next Animate that finds the dialog drawn start the fade from its own clock reading.
  restart_ = true;
  changedA = 1;
}

// Only starts the fade-out; Animate removes the dialog when the fade is done. A further request
// during a fade-out is ignored, and an index out of range means the topmost dialog.
void TThirdSlide::CloseDialog(int32_t index) {
  if (closing_ || dialogs_->Count() == 0) return;
  closing_ = true;
  restart_ = true;
  currentDialog_ = index >= 0 && index < dialogs_->Count() ? index : dialogs_->Count() - 1;
}

// Removes a dialog at once, without a fade; -1 means the topmost. An empty list fails the
// assertion.
void TThirdSlide::RemoveDialog(int32_t index) {
  if (index == -1) index = dialogs_->Count() - 1;
  CV_ASSERT(index >= 0 && index < dialogs_->Count(), u"TThirdSlide.RemoveDialog: no such dialog", kThirdSlideUnit);
  auto* dialog = static_cast<TOrvDialog*>(dialogs_->GetItem(index));
  dialogs_->Delete(index);
  dialog->Free();
  if (currentDialog_ == index) {
    currentDialog_ = -1;
  } else if (currentDialog_ > index) {
    // The list has moved down by one below the current dialog: with 2 current, removing 0 makes it
    // 1.
    --currentDialog_;
  }
  changedA = 1;
  closing_ = false;
}

// Only the topmost pausing dialog fades out; those below it are removed at once. Going downwards
// keeps the indexes still to be visited valid, and each removal lowers top by one. With pausing
// dialogs at 0, 1 and 3, top goes from 3 to 2 to 1.
void TThirdSlide::ClosePausingDialogs() {
  int32_t top = -1;
  for (int32_t i = dialogs_->Count() - 1; i >= 0; --i) {
    auto* d = static_cast<TOrvDialog*>(dialogs_->GetItem(i));
    if (!d->dialogPause) continue;
    if (top < 0) {
      top = i;
    } else {
      RemoveDialog(i);
      --top;
    }
  }
  if (top >= 0) {
    // CloseDialog ignores requests while a close is running, so the mark is cleared first.
    closing_ = false;
    CloseDialog(top);
  }
}

TOrvDialog* TThirdSlide::TopDialog() const {
  return dialogs_->Count() > 0 ? static_cast<TOrvDialog*>(dialogs_->Last()) : nullptr;
}

// The comparison is case-sensitive and the lowest match wins. The index is -1 when there is none.
TOrvDialog* TThirdSlide::FindDialog(const std::u16string& name, int32_t& index) const {
  for (int32_t i = 0; i < dialogs_->Count(); ++i) {
    auto* d = static_cast<TOrvDialog*>(dialogs_->GetItem(i));
    if (d->dialogName == name) {
      index = i;
      return d;
    }
  }
  index = -1;
  return nullptr;
}

bool TThirdSlide::HasPausingDialog() const {
  for (int32_t i = 0; i < dialogs_->Count(); ++i)
    if (static_cast<TOrvDialog*>(dialogs_->GetItem(i))->dialogPause) return true;
  return false;
}

// 2 while the mouse is over the panel, 1 while it has moved recently, and 0 when it rests or there
// is no panel.
int32_t TThirdSlide::PanelState() {
  if (!panel_) return 0;
  if (mouseOverPanel_) return 2;
  return moveDetector_->IsIdle() ? 0 : 1;
}

bool TThirdSlide::NeedsFrames() {
  if (currentDialog_ >= 0 && currentDialog_ < dialogs_->Count()) {
    auto* d = static_cast<TOrvDialog*>(dialogs_->GetItem(currentDialog_));
    if (restart_ || closing_ || d->fadePercent < 100) return true;
  }
  if (!panel_) return false;
  if (mouseOverPanel_) return true;
  if (autoHide_) {
    const uint32_t now = Now();
    // The signed difference tells whether the fade's end still lies ahead, even across a wrap of
    // the clock.
    if (int32_t(now - fadeEnd_) < 0) return true;
    // The detector's answer flips by the clock alone once the mouse rests.
    if (!panelHidden_) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Animation

void TThirdSlide::Animate(double time) {
  const uint32_t now = Now();
  if (currentDialog_ >= 0 && currentDialog_ < dialogs_->Count()) {
    auto* d = static_cast<TOrvDialog*>(dialogs_->GetItem(currentDialog_));
    // The fade waits until Draw has painted the dialog once, so the time taken by that first
    // drawing does not use up the fade.
    if (d->drawn) {
      if (closing_ && d->fadePercent < kClosedFade) {
        RemoveDialog(currentDialog_);
      } else {
        if (restart_) {
          restart_ = false;
          dialogStart_ = now;
          dialogEnd_ = now + uint32_t(kDialogFadeMs);
        }
        const double c = Progress(now, dialogStart_, dialogEnd_);
        const float target = float(closing_ ? 100 - c : c);
        currentTarget_ = target;
        if (std::fabs(d->fadePercent - target) > kOpacityStep) {
          d->fadePercent = target;
          changedA = 1;
        }
      }
    }
  }
  if (!panel_) return;
  panel_->SetTime(time);
  if (!autoHide_) return;
  const double progress = int32_t(fadeEnd_ - fadeStart_) > 0 && int32_t(now - fadeEnd_) < 0
                              ? Progress(now, fadeStart_, fadeEnd_)
                              : 100;
  // A mouse resting on the panel counts as movement, so the panel does not hide under it.
  if (mouseOverPanel_) moveDetector_->SetIdle(false);
  const bool idle = moveDetector_->IsIdle();
  if (idle != panelHidden_) {
    const int32_t e = panelHidden_ ? fadeIn_ : fadeOut_;
    panelHidden_ = idle;
    // Turning round in mid-fade continues from the opacity reached. If a fade-out is 40 percent
    // done, the opacity is 60; with a fade-in of 500 ms the end is set 200 ms ahead and the start
    // 300 ms back, so the new fade begins at 60 percent. After a finished fade the full time is
    // used.
    fadeEnd_ = now + uint32_t(RoundToInt32(e * progress / 100));
    fadeStart_ = fadeEnd_ - uint32_t(e);
    return;
  }
  SetPanelOpacity(float(panelHidden_ ? 100 - progress : progress));
}

// ---------------------------------------------------------------------------
// Drawing

TView3D TThirdSlide::CenteredView(const TView3D& saved, float w, float h) const {
  TView3D v = saved;
  const float vw = float(saved.viewport.right - saved.viewport.left);
  const float vh = float(saved.viewport.bottom - saved.viewport.top);
  // The content is fitted into the viewport and the rest is shared equally: a fitted size of 800
  // by 450 in an 800 by 600 viewport begins 75 below its top.
  const TSize fitted = FitSizeKeepAspect({RoundToInt32(w), RoundToInt32(h)}, {RoundToInt32(vw), RoundToInt32(vh)});
  const float left = float(saved.viewport.left) + (vw - fitted.cx) / 2;
  const float top = float(saved.viewport.top) + (vh - fitted.cy) / 2;
  v.visible = {left, top, left + fitted.cx, top + fitted.cy};
  v.sizeW = w;
  v.sizeH = h;
  v.originX = float(saved.viewport.left);
  v.originY = float(saved.viewport.top);
  return v;
}

// Keeps the scale of the fitted show but extends the content to the whole viewport, so the panel
// can lie in the letterbox bars. A 1600 by 900 view in an 800 by 600 viewport becomes 1600 by
// 1200, a scale of one half both ways.
TView3D TThirdSlide::WindowView(const TView3D& saved) const {
  TView3D v = saved;
  const float vw = float(saved.viewport.right - saved.viewport.left);
  const float vh = float(saved.viewport.bottom - saved.viewport.top);
  const double showAspect = viewSize_.cy > 0 ? double(viewSize_.cx) / viewSize_.cy : 1;
  const double windowAspect = vh > 0 ? vw / vh : 1;
  float w, h;
  if (showAspect >= windowAspect) {
    w = float(viewSize_.cx);
    h = vw > 0 ? float(viewSize_.cx * vh / vw) : float(viewSize_.cy);
    v.visible = {float(saved.viewport.left), float(saved.viewport.top), float(saved.viewport.left) + vw,
                 float(saved.viewport.top) + vh};
  } else {
    h = float(viewSize_.cy);
    w = vh > 0 ? float(viewSize_.cy * vw / vh) : float(viewSize_.cx);
    v.visible = {float(saved.viewport.left), float(saved.viewport.top), float(saved.viewport.left) + vw,
                 float(saved.viewport.top) + vh};
  }
  v.sizeW = w;
  v.sizeH = h;
  v.originX = float(saved.viewport.left);
  v.originY = float(saved.viewport.top);
  return v;
}

void TThirdSlide::Draw(T3DDrawer* drawer) {
  T3DScreen* screen = drawer->screen;
  TView3D saved;
  screen->GetView(saved);
  // Used when no window size has been set before the first drawing.
  if (viewSize_.cx == 0 && viewSize_.cy == 0) viewSize_ = {showRect_.Right, showRect_.Bottom};
  for (int32_t i = 0; i < dialogs_->Count(); ++i) {
    auto* d = static_cast<TOrvDialog*>(dialogs_->GetItem(i));
    const TSize size = d->host ? d->host->GetSlideSize() : TSize{viewSize_.cx, viewSize_.cy};
    drawer->DrawItem(d, CenteredView(saved, float(size.cx), float(size.cy)));
    d->drawn = true;
  }
  screen->SetView(CenteredView(saved, float(viewSize_.cx), float(viewSize_.cy)));
  // With just one of the two pictures present this picks its index, provided kNoItem is larger
  // than any real index.
  const int32_t firstPanel = std::min(barIndex_, popupIndex_);
  for (int32_t i = 0; i < int32_t(items_.size()); ++i) {
    const TOverlayItem& item = items_[size_t(i)];
    if (!item.Image) continue;
    if (IsPanelItem(i) && CaptureHidden) continue;
    if (i == firstPanel) {
      // The bars are painted after the logo and before the panel, so they cover what reaches
      // outside the show but not the panel.
      if (rootItem_) rootItem_->FillLetterbox(drawer);
      screen->SetView(WindowView(saved));
    }
    TPictureParams params = item.Params;
    if (i == logoIndex_ && logoLut_) {
      if (!gradeWrapper_) gradeWrapper_ = New<TColorGradeWrapper>(nullptr);
      params.gradingTable1 = gradeWrapper_->GetTexture(screen, kFilterKindCross, logoLut_);
      params.gradingTable2 = nullptr;
      params.gradingAmount = 1;
      params.gradingMode = 1;
    }
    drawer->DrawPicture(item.Image, {item.Left, item.Top, 0}, {0, 0}, {item.ScaleX, 0, 0}, {0, item.ScaleY, 0},
                        params);
  }
  screen->SetView(saved);
  // When no panel is drawn, the loop above does not reach its letterbox step, so the bars are
  // painted here, last.
  if ((!panel_ || CaptureHidden) && rootItem_) rootItem_->FillLetterbox(drawer);
  changedA = 0;
  changedB = 0;
}

// ---------------------------------------------------------------------------
// Mouse and window

void TThirdSlide::HandleMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t action,
                              TOrvActionInfo& outAction, TOrvObject*& hitObject, bool& handled) {
  outAction = EmptyActionInfo;
  hitObject = nullptr;
  handled = false;
  CV_ASSERT(action >= 0 && action <= 3, u"TThirdSlide.HandleMouse: unknown mouse action", kThirdSlideUnit);
  // From the top down, so the uppermost dialog under the mouse takes the event and those below do
  // not see it.
  for (int32_t i = dialogs_->Count() - 1; i >= 0; --i) {
    auto* d = static_cast<TOrvDialog*>(dialogs_->GetItem(i));
    const TSize size = d->host ? d->host->GetSlideSize() : viewSize_;
    const TSize fitted = FitSizeKeepAspect(size, windowSize_);
    if (fitted.cx <= 0 || fitted.cy <= 0) continue;
    // Reverses the fitting done for drawing: with a 600 high window, a fitted height of 450 and a
    // slide height of 900, y = 300 becomes (300 - 75) / 450 * 900 = 450.
    const double px = double(RoundToInt32((x - (windowSize_.cx - fitted.cx) / 2.0) / fitted.cx * size.cx));
    const double py = double(RoundToInt32((y - (windowSize_.cy - fitted.cy) / 2.0) / fitted.cy * size.cy));
    TOrvObject* hit = TOrvSlide::HitTestAndButtonState(d, shift, {float(px), float(py)}, button, action, outAction,
                                                        true);
    if (d->NeedsRedraw()) changedA = 1;
    if (hit) {
      hitObject = hit;
      break;
    }
  }
  // Reported even when a dialog was hit, since any movement keeps an auto-hiding panel visible.
  moveDetector_->Moved(x, y);
  mouseOverPanel_ = false;
  if (panel_) {
    TOrvActionInfo panelAction = EmptyActionInfo;
    switch (action) {
      case 0: panelAction = panel_->MouseMove(shift, x, y); break;
      case 1: panelAction = panel_->MouseDown(button, shift, x, y); break;
      case 2: panelAction = panel_->MouseUp(button, shift, x, y); break;
      default: break;
    }
    // Tested after the event has been passed on, so the answer reflects what the event did to the
    // panel.
    mouseOverPanel_ = panel_->HitTest(x, y);
    // An action from the panel replaces one from a dialog and discards the dialog's hit object.
    if (panelAction.Kind != ak_None) {
      outAction = panelAction;
      hitObject = nullptr;
    }
    handled = mouseOverPanel_ || panelAction.Kind != ak_None;
  }
  handled = handled || hitObject != nullptr;
}

void TThirdSlide::SetWindowSize(TSize size) {
  // The first window size fixes the units in which the items are drawn; later sizes change just
  // the window.
  if (viewSize_.cx == 0 && viewSize_.cy == 0) viewSize_ = size;
  windowSize_ = size;
  if (!panel_) return;
  ReadPanelOptions();
  try {
    // The show's rectangle does not depend on the window, so a panel placed in it keeps its
    // placement. The skin is loaded again either way, and a failure drops the panel while the show
    // goes on.
    if (panelInWindow_) PlacePanel();
    panel_->Load(skinFile_, duration_, volume_, useVideoScale_, videoExit_);
  } catch (const Exception& e) {
    GetCurrentLog()->AddLine(u"TThirdSlide: navigation panel left out: " + e.Message());
    DropPanel();
  } catch (const std::exception& e) {
    GetCurrentLog()->AddLine(u"TThirdSlide: navigation panel left out: " + Utf8ToUtf16(e.what()));
    DropPanel();
  }
}

}  // namespace cv

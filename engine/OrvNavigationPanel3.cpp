/*
 * Hosts a skinned navigation bar for a show: Load reads the skin, has a factory make the bar and
 * wires the bar's events back to the panel. SetAccessor and SetPlacement come before Load, which
 * opens files through the one and sizes the bar from the other. Mouse input in window coordinates
 * is mapped to the bar's picture pixels, and what the bar reports during that call becomes the
 * returned action. When the bar redraws, a copy of its picture goes to the host's handler with the
 * rectangle that later hit tests use.
 */
#include "engine/OrvNavigationPanel3.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cvStream.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxStringUtils.h"
#include "imaging/SysImage.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "show/cvOrvFileAccessor2.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"OrvNavigationPanel3";
constexpr int32_t kBarLeftButton = 1;
constexpr double kDesignPixelsPerInch = 96;
// The video bar sits centred at the bottom of its area.
constexpr TFloatPoint kVideoAnchor{0, 100};
constexpr TFloatPoint kVideoDirection{0, 100};

struct ButtonAction {
  const char16_t* name;
  int32_t kind;
};
// Names are lower case because BarAction lower-cases the bar's name before looking it up here.
constexpr ButtonAction kButtonActions[] = {{u"home", ak_GotoSlide}, {u"forward", ak_NextSlide},
                                           {u"backward", ak_PrevSlide}, {u"print", ak_Print},
                                           {u"pause", ak_Pause},       {u"help", ak_Help},
                                           {u"exit", ak_Exit}};

// Clamps before the cast, since converting an out-of-range double to int32_t is undefined; NaN
// gives 0. Under the default rounding mode halves go to the even number, so 2.5 becomes 2.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::nearbyint(std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                                        static_cast<double>(std::numeric_limits<int32_t>::max()))));
}

// Right and bottom edges are outside, so an empty rectangle contains no point.
bool Inside(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// A point of the window in the picture's own pixels, scaled by the
// picture's size over the rectangle it is shown in.
int32_t MapAxis(int32_t value, int32_t rectStart, int32_t rectEnd, int32_t pictureSize) {
  // Works in doubles so that the subtraction cannot overflow. With a rectangle from 100 to 300 and
  // a picture 400 wide, 150 maps to 400 * 50 / 200 = 100. Points outside the rectangle are not
  // clamped and may come out negative or past the picture.
  double span = static_cast<double>(rectEnd) - rectStart;
  if (span <= 0) return 0;
  return RoundToInt(pictureSize * (static_cast<double>(value) - rectStart) / span);
}

TPictureParams DefaultPanelParams() {
  TPictureParams params{};
  params.opacity = 100;
  params.smooth = 1;
  return params;
}

}  // namespace

// An unknown name leaves the empty action.
TOrvActionInfo NavButtonAction(const std::u16string& name) {
  TOrvActionInfo action = EmptyActionInfo;
  for (const ButtonAction& entry : kButtonActions)
    if (name == entry.name) action.Kind = entry.kind;
  return action;
}

TNavPanel::TNavPanel(const std::vector<std::u16string>& buttons, float viewScale) {
  BarItemIndex = -1;
  PopupItemIndex = -1;
  ViewScale = viewScale;
  PendingAction = EmptyActionInfo;
  Buttons = New<TStringList>();
  for (const std::u16string& name : buttons) Buttons->Add(name);
}

void TNavPanel::Dispose() {
  cv::Free(BarImage);
  BarImage = nullptr;
  cv::Free(PopupImage);
  PopupImage = nullptr;
  cv::Free(Bar);
  Bar = nullptr;
  cv::Free(Buttons);
  Buttons = nullptr;
  cv::Free(Accessor);
  Accessor = nullptr;
  TCustomNavPanel::Dispose();
}

void TNavPanel::SetAccessor(TFileAccessor* accessor) {
  // The new reference is taken before the old one is dropped, so setting the same accessor again
  // cannot destroy it in between.
  cv::AddRef(accessor);
  cv::Free(Accessor);
  Accessor = accessor;
}

// Stores the values without moving a bar already shown; BarRect follows at the next BarChanged,
// which does nothing until Placed is set.
void TNavPanel::SetPlacement(float viewScale, TFloatPoint anchor, TFloatPoint direction, const TRect& placement) {
  ViewScale = viewScale;
  Anchor = anchor;
  Direction = direction;
  Placement = placement;
  Placed = true;
}

// Replaces the current bar. When the skin cannot be opened or no bar is made, Bar stays null and
// the mouse methods and SetTime do nothing.
void TNavPanel::Load(const std::u16string& skinFile, double duration, double volume, bool useVideoScale,
                     bool videoExit) {
  cv::Free(Bar);
  Bar = nullptr;
  Duration = duration;
  CV_ASSERT(Accessor, u"", kUnitName);
  TRef<TStream> stream = TRef<TStream>::Adopt(Accessor->OpenStream(skinFile));
  if (!stream) return;
  TIniFile* skin = New<TIniFile>();
  skin->LoadFromStream(stream.Get());
  stream.Reset();
  VideoStyle = IniReadBool(skin, u"Common", u"VideoStyle", false);
  Bar = NavBarFactory ? NavBarFactory(VideoStyle ? u"video" : u"") : nullptr;
  if (!Bar) {
    // No bar has taken the skin over, so it is released here.
    cv::Free(skin);
    return;
  }
  // The handlers are set before LoadSkin because the bar fetches its pictures through
  // OnLoadPicture.
  Bar->OnChanged = TNavBarChangedEvent::Of<&TNavPanel::BarChanged>(this);
  // The popup exists just for a video-style skin with an exit; ForwardToBar later recognises it by
  // OnPopupActive being assigned.
  bool popup = VideoStyle && videoExit;
  if (popup) {
    Bar->OnPopupChanged = TNavBarChangedEvent::Of<&TNavPanel::PopupChanged>(this);
    Bar->OnPopupActive = TNavBarPopupActiveEvent::Of<&TNavPanel::IsPopupActive>(this);
  }
  Bar->OnAction = TNavBarActionEvent::Of<&TNavPanel::BarAction>(this);
  Bar->OnLoadPicture = TNavBarLoadPictureEvent::Of<&TNavPanel::LoadPicture>(this);
  Bar->OnGetDuration = TNavBarGetDurationEvent::Of<&TNavPanel::GetDuration>(this);
  // IsPlaying, SeekBar and SetBarVolume call the host's handlers unchecked, so they are connected
  // only where the host supplied one.
  if (PlayState.Assigned()) Bar->OnIsPlaying = TNavBarIsPlayingEvent::Of<&TNavPanel::IsPlaying>(this);
  if (Seek.Assigned()) Bar->OnSeek = TNavBarSeekEvent::Of<&TNavPanel::SeekBar>(this);
  if (Volume.Assigned()) Bar->OnSetVolume = TNavBarSetVolumeEvent::Of<&TNavPanel::SetBarVolume>(this);
  Bar->ShowBackground = ShowBackground;
  Bar->Hue = Hue;

  // The folder keeps its trailing separator, so "skins/blue/bar.ini" gives "skins/blue/"; a bare
  // file name gives an empty folder.
  size_t cut = skinFile.find_last_of(u"\\/");
  std::u16string folder = cut == std::u16string::npos ? std::u16string() : skinFile.substr(0, cut + 1);
  // The bar owns the skin from here on, also when loading it fails.
  Bar->LoadSkin(skin, folder);
  int32_t placementWidth = Placement.Right - Placement.Left;
  int32_t placementHeight = Placement.Bottom - Placement.Top;
  Bar->SetBarWidth(placementWidth);
  // ViewScale is a percentage: a placement 600 high at scale 10 makes the bar 60 high. Otherwise
  // the bar scales with screen density, 144 pixels per inch giving 1.5.
  if (useVideoScale)
    Bar->SetBarHeight(RoundToInt(placementHeight * static_cast<double>(ViewScale) * 0.01));
  else
    Bar->SetScale(GetScreenPixelsPerInch() / kDesignPixelsPerInch);
  // Turns the wanted names into indexes of the bar's ActionNames, in the order of Buttons; names
  // the bar does not know are dropped.
  std::vector<int32_t> actions;
  for (int32_t i = 0; i < Buttons->GetCount(); ++i) {
    int32_t index = Bar->ActionNames ? Bar->ActionNames->IndexOf(Buttons->GetString(i)) : -1;
    if (index >= 0) actions.push_back(index);
  }
  Bar->SetActions(actions.data(), static_cast<int32_t>(actions.size()));
  Bar->SetTime(0);
  Bar->SetVolume(volume);
}

void TNavPanel::SetTime(double time) {
  if (Bar) Bar->SetTime(time);
}

bool TNavPanel::HitTest(int32_t x, int32_t y) {
  return Inside(BarRect, x, y) || (VideoStyle && Inside(PopupRect, x, y));
}

// Needs a bar. With a popup, the upper half of the placement belongs to it and the rest to the
// bar: for 0 to 601 the middle is 300.5, so y 300 goes to the popup and 301 to the bar.
// InPopupArea is set before MouseEvent so that IsPopupActive answers for this very event.
void TNavPanel::ForwardToBar(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) {
  int32_t bx, by;
  if (Bar->OnPopupActive.Assigned() &&
      y < Placement.Top + (static_cast<int64_t>(Placement.Bottom) - Placement.Top) / 2.0) {
    InPopupArea = true;
    int32_t w = Bar->PopupPicture ? Bar->PopupPicture->Width : 0;
    int32_t h = Bar->PopupPicture ? Bar->PopupPicture->Height : 0;
    bx = MapAxis(x, PopupRect.Left, PopupRect.Right, w);
    by = MapAxis(y, PopupRect.Top, PopupRect.Bottom, h);
  } else {
    InPopupArea = false;
    int32_t w = Bar->Picture ? Bar->Picture->Width : 0;
    int32_t h = Bar->Picture ? Bar->Picture->Height : 0;
    bx = MapAxis(x, BarRect.Left, BarRect.Right, w);
    by = MapAxis(y, BarRect.Top, BarRect.Bottom, h);
  }
  Bar->MouseEvent(button, static_cast<int32_t>(shift), bx, by, kind);
}

// Hot lets through the first move after the pointer leaves, so the bar learns of it, and Pressed
// keeps a drag going outside. BarAction fills PendingAction while ForwardToBar runs, hence the
// reset beforehand.
TOrvActionInfo TNavPanel::MouseMove(uint32_t shift, int32_t x, int32_t y) {
  PendingAction = EmptyActionInfo;
  if (!Bar || !(HitTest(x, y) || Hot || Pressed)) return PendingAction;
  // Keeps the panel alive should a callback during the event release it.
  TRef<TNavPanel> hold(this);
  ForwardToBar(kBarLeftButton, shift, x, y, kNavMouseMove);
  Hot = HitTest(x, y);
  // The pointer is on the panel but no button acted; the host still gets a non-empty action.
  if (Hot && PendingAction.Kind == ak_None) PendingAction.Kind = ak_PanelMouse;
  return PendingAction;
}

TOrvActionInfo TNavPanel::MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y) {
  PendingAction = EmptyActionInfo;
  if (!Bar || !(HitTest(x, y) || Hot) || button != kBarLeftButton) return PendingAction;
  TRef<TNavPanel> hold(this);
  ForwardToBar(kBarLeftButton, shift, x, y, kNavMouseDown);
  Pressed = true;
  Hot = HitTest(x, y);
  if (Hot && PendingAction.Kind == ak_None) PendingAction.Kind = ak_PanelMouse;
  return PendingAction;
}

TOrvActionInfo TNavPanel::MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y) {
  PendingAction = EmptyActionInfo;
  // Pressed admits a release outside the panel, so a press begun on it is ended.
  if (!Bar || !(HitTest(x, y) || Hot || Pressed) || button != kBarLeftButton) return PendingAction;
  TRef<TNavPanel> hold(this);
  ForwardToBar(kBarLeftButton, shift, x, y, kNavMouseUp);
  Pressed = false;
  Hot = HitTest(x, y);
  if (Hot && PendingAction.Kind == ak_None) PendingAction.Kind = ak_PanelMouse;
  return PendingAction;
}

// The index is a position in the bar's Actions, whose value is in turn an index into ActionNames:
// with Actions {4} and name 4 being "home", index 0 yields ak_GotoSlide. The video codes are
// tested only when the index falls outside Actions.
void TNavPanel::BarAction(TCustomNavBar* bar, int32_t index) {
  if (index >= 0 && index < static_cast<int32_t>(bar->Actions.size())) {
    int32_t action = bar->Actions[static_cast<size_t>(index)];
    if (bar->ActionNames && action >= 0 && action < bar->ActionNames->GetCount())
      PendingAction = NavButtonAction(LowerCaseW(bar->ActionNames->GetString(action)));
  } else if (VideoStyle && index == kNavActionPlayToggled) {
    PendingAction = EmptyActionInfo;
    PendingAction.Kind = ak_Pause;
  } else if (VideoStyle && index == kNavActionPopupClicked) {
    PendingAction = EmptyActionInfo;
    PendingAction.Kind = ak_Exit;
  }
}

// The panel keeps the image until the next hand-over or Dispose. If the copy fails, image stays
// null and the handler is not called.
void TNavPanel::HandOver(TImage*& image, TBitmap* picture, const TRect& rect, const TPanelPictureMethod& handler,
                         int32_t& itemIndex) {
  cv::Free(image);
  image = nullptr;
  // The overlay keeps a picture of its own: the bar goes on drawing into its
  // picture while the overlay's texture of the last one is still in use.
  TBitmap* copy = CreateBitmapFrom(picture, A8R8G8B8, &TSysBitmap::ClassInfo, {});
  if (!copy) return;
  image = WrapBitmapAsImage(copy, true, u"");
  handler(image, DefaultPanelParams(), rect, itemIndex);
}

void TNavPanel::BarChanged(TCustomNavBar* bar, const TRect&) {
  if (!BarPicture.Assigned() || !Placed || !bar->Picture) return;
  TBitmap* picture = bar->Picture;
  // Also guards the division by the picture's height below.
  if (picture->Width <= 0 || picture->Height <= 0) return;
  if (VideoStyle) {
    BarRect = PlaceRect(Placement, picture->Width, picture->Height, kVideoAnchor, kVideoDirection);
  } else {
    // The height is ViewScale percent of the placement's and the width keeps the picture's
    // proportions: 600 at scale 10 gives 60, and a 400 x 50 picture then becomes 480 x 60.
    int32_t h = RoundToInt((static_cast<double>(Placement.Bottom) - Placement.Top) * ViewScale / 100);
    int32_t w = RoundToInt(static_cast<double>(h) * picture->Width / picture->Height);
    BarRect = PlaceRect(Placement, w, h, Anchor, Direction);
  }
  HandOver(BarImage, picture, BarRect, BarPicture, BarItemIndex);
}

void TNavPanel::PopupChanged(TCustomNavBar* bar, const TRect& rect) {
  if (!PopupPicture.Assigned() || !Placed || !bar->PopupPicture) return;
  int32_t w = rect.Right - rect.Left;
  int32_t h = rect.Bottom - rect.Top;
  // Pinned to the top right corner: a 40 x 30 popup in a placement with right edge 800 and top 0
  // covers 760 to 800 across and 0 to 30 down.
  PopupRect = {Placement.Right - w, Placement.Top, Placement.Right, Placement.Top + h};
  HandOver(PopupImage, bar->PopupPicture, PopupRect, PopupPicture, PopupItemIndex);
}

// Leaves picture untouched on failure. The bar gets a copy because the opened image is released on
// return.
void TNavPanel::LoadPicture(TCustomNavBar*, const std::u16string& name, TBitmap*& picture) {
  if (!Accessor) return;
  TRef<TImage> image = TRef<TImage>::Adopt(Accessor->OpenImage(name));
  if (!image) return;
  TBitmap* level0 = image->GetBitmap();
  if (!level0) return;
  picture = CreateBitmapFrom(level0, A8R8G8B8, &TSysBitmap::ClassInfo, {});
}

double TNavPanel::GetDuration(TCustomNavBar*) { return Duration; }

bool TNavPanel::IsPlaying(TCustomNavBar*) { return PlayState(); }

void TNavPanel::SeekBar(TCustomNavBar*, double time) { Seek(time); }

void TNavPanel::SetBarVolume(TCustomNavBar*, double volume) { Volume(static_cast<float>(volume)); }

bool TNavPanel::IsPopupActive() { return InPopupArea; }

namespace {

// The panel comes back without a bar; it still needs SetPlacement and Load.
TCustomNavPanel* MakeNavPanel(const TNavPanelSetup& setup) {
  TNavPanel* panel = New<TNavPanel>(setup.Buttons, setup.ViewScale);
  panel->Hue = setup.Hue;
  panel->ShowBackground = setup.ShowBackground;
  panel->PlayState = setup.PlayState;
  panel->Seek = setup.Seek;
  panel->Volume = setup.Volume;
  panel->SetAccessor(setup.Accessor);
  panel->BarPicture = setup.BarPicture;
  panel->PopupPicture = setup.PopupPicture;
  return panel;
}

// Registers the maker on construction and puts the previous one back on destruction.
struct TNavPanelUnit {
  TNavPanelMaker previous;
  TNavPanelUnit() { previous = SetNavPanelMaker(&MakeNavPanel); }
  ~TNavPanelUnit() { SetNavPanelMaker(previous); }
};
// The priority makes this run before static objects that have none, also those of other
// translation units.
__attribute__((init_priority(620))) TNavPanelUnit navPanelUnit;

}  // namespace

}  // namespace cv

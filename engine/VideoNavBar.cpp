/*
 * Lays out, paints and operates a playback bar with a play button, action buttons, a seek track, a
 * time text, a sound button and a volume track, plus a separate popup picture with one button.
 * LoadSkin comes first and resets the rest; then the bar width, then a height or scale, which
 * settles TooSmall and the working scale; then SetActions, which sizes States and paints the first
 * picture. Time, volume and mouse calls change the shared fields and collect flags, from which
 * Redraw repaints the affected parts and reports through callbacks. While TooSmall is set, those
 * calls do nothing.
 */
#include "engine/VideoNavBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cvStrings.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "text/cvTextProducer2.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"VideoNavBar";

constexpr int32_t kLeftButton = 1;
// Durations nearer to zero than this count as unknown in ThumbCentre, which would otherwise divide
// by them.
constexpr double kMinDuration = 0.000001;
constexpr double kHoursFrom = 3600000;
// Width reserved for the time text, in units of the scaled DigitWidth: at 10 pixels a digit the
// block is 120 wide, or 180 with hours. The text itself has 11 glyphs, or 17 with hours, the slash
// with its blanks being one glyph.
constexpr int32_t kDigitsPlain = 12;
constexpr int32_t kDigitsWithHours = 18;
// The track keeps more than this many pixels beside the thumb.
constexpr int32_t kTrackRoom = 100;
// Halving stops here; a bar that still does not leave the room keeps the
// last scale.
constexpr int32_t kMaxHalvings = 32;
// Skin sizes and the bar's own are outside input: kept to what a screen
// can show, so a damaged skin cannot ask for gigabytes.
constexpr int32_t kMaxSide = 16384;
// The product of the sides is limited too, since two allowed sides could still be too much
// together: 16384 x 4096 just passes, which is 256 MiB at four bytes a pixel.
constexpr int64_t kMaxBarPixels = int64_t{1} << 26;
constexpr uint32_t kGlyphColour = 0xFFFFFFFF;
// The same white as the glyphs with zero alpha, so glyph and background differ in alpha alone.
constexpr uint32_t kGlyphBackground = 0x00FFFFFF;

// The position in this table is the glyph's index in TimeGlyphs. Digits are looked up by their own
// value, so the first ten entries must stay in numeric order.
constexpr const char16_t* kGlyphTexts[kTimeGlyphCount] = {u"0", u"1", u"2", u"3", u"4", u"5",
                                                          u"6", u"7", u"8", u"9", u":", u" / "};

int32_t ClampSide(int32_t v) { return std::clamp(v, 0, kMaxSide); }

// Converting NaN or an out-of-range double to an integer is undefined in C++. NaN is caught first
// because clamp would pass it through.
int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(
      std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                 static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Layout sums are built in 64 bits and brought back here, so extreme coordinates stop at the int32
// limits instead of overflowing.
int32_t SaturatedSum(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// In the default rounding mode ties go to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
int32_t RoundHalfEven(double v) { return Saturate(std::nearbyint(v)); }

// A missing key reads as 0,0, and each half is clamped on its own.
TPoint ReadPair(TIniSection* section, std::u16string_view key) {
  TPoint p = IniValueToPoint(FindItem(section, key), {0, 0});
  return {ClampSide(p.X), ClampSide(p.Y)};
}

// The cast is unchecked: the bitmap must come from NewPicture or be another TSysDirectWrapper.
// Null stays null.
TDirectBitmap* Direct(TBitmap* bitmap) {
  return bitmap ? static_cast<TSysDirectWrapper*>(bitmap)->Bitmap : nullptr;
}

// The 32-bit format is what Clear32, Restore and the blending calls rely on when they address rows
// through Lines32.
TSysDirectWrapper* NewPicture(int32_t w, int32_t h) {
  return static_cast<TSysDirectWrapper*>(CreateDirectSysBitmap(w, h, A8R8G8B8));
}

void Clear32(TSysBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->Lines32(y);
    std::fill(row, row + bitmap->Width, TFColorA{});
  }
}

// 3725 seconds split into 1 hour, 2 minutes and 5 seconds. Hours are not limited here; the time
// text keeps their last two digits.
void SplitSeconds(int64_t seconds, int32_t& hours, int32_t& minutes, int32_t& secs) {
  hours = static_cast<int32_t>(seconds / 3600);
  minutes = static_cast<int32_t>((seconds / 60) % 60);
  secs = static_cast<int32_t>(seconds % 60);
}

}  // namespace

// Time and Volume start at -1, meaning not given yet: thumb and knob then rest at the left, and a
// first SetTime(0) or SetVolume(0) still counts as a change.
TVideoNavBar::TVideoNavBar() {
  Time = -1;
  Volume = -1;
  WorkingScale = 1.0;
  LastThumbX = std::numeric_limits<int32_t>::min();
  LastDigitsSecond = -1;
  TextProducer = New<TTextProducer>();
  ActionNames = New<TStringList>();
}

// Clear must run while ActionNames still exists, and the base class is disposed last.
void TVideoNavBar::Dispose() {
  Clear();
  cv::Free(TextProducer);
  TextProducer = nullptr;
  cv::Free(ActionNames);
  ActionNames = nullptr;
  TCustomNavBar::Dispose();
}

// Drops the skin and everything derived from it. Picture, caches and glyphs are built once at the
// current scale and then reused, so this is the way to have them rebuilt at another size.
void TVideoNavBar::Clear() {
  cv::Free(SkinIni);
  SkinIni = nullptr;
  cv::Free(Picture);
  Picture = nullptr;
  cv::Free(PopupPicture);
  PopupPicture = nullptr;
  cv::Free(BackgroundCache);
  BackgroundCache = nullptr;
  cv::Free(TrackCache);
  TrackCache = nullptr;
  for (TSysBitmap* glyph : TimeGlyphs) cv::Free(glyph);
  TimeGlyphs.clear();
  T9Patch::Clear(TrackLine);
  T9Patch::Clear(Background);
  T9Patch::Clear(Thumb);
  for (auto& strip : ButtonStrips)
    for (T9Patch& patch : strip) T9Patch::Clear(patch);
  States.clear();
  if (ActionNames) ActionNames->Clear();
  DraggingThumb = DraggingVolume = false;
  // Neither marker equals a real value afterwards: WholeSeconds is never negative, and the missing
  // TrackCache forces a track repaint as well.
  LastThumbX = std::numeric_limits<int32_t>::min();
  LastDigitsSecond = -1;
  TooSmall = false;
}

// Takes the skin over, as Clear frees it later. When the same object is loaded again its pointer
// is dropped first, or Clear would destroy the skin about to be read. Missing sizes read as 0.
void TVideoNavBar::LoadSkin(TIniFile* skin, const std::u16string& folder) {
  if (SkinIni == skin) SkinIni = nullptr;
  Clear();
  SkinIni = skin;
  CV_ASSERT(!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'), u"Path delimiter nof found!",
            kUnitName);
  SkinFolder = folder;

  TIniSection* pixels = FindOrAddSection(SkinIni, u"Pixel positions");
  TPoint barSize = ReadPair(pixels, u"BarSize");
  BarWidth = barSize.X;
  BarHeight = barSize.Y;
  TrackHeight = ClampSide(GetInteger(FindItem(pixels, u"TrackHeight"), 0));
  TPoint button = ReadPair(pixels, u"BtnSize");
  ButtonWidth = button.X;
  ButtonHeight = button.Y;
  TPoint digit = ReadPair(pixels, u"DigitSize");
  DigitWidth = digit.X;
  DigitHeight = digit.Y;
  VolumeLength = ClampSide(GetInteger(FindItem(pixels, u"VolumeControlLength"), 0));
  LeftSpace = ClampSide(GetInteger(FindItem(pixels, u"LeftSpace"), 0));
  ButtonsTrackSpace = ClampSide(GetInteger(FindItem(pixels, u"ButtonsTrackSpace"), 0));
  TrackDigitsSpace = ClampSide(GetInteger(FindItem(pixels, u"TrackDigitsSpace"), 0));
  DigitsSoundSpace = ClampSide(GetInteger(FindItem(pixels, u"DigitsSoundBtnSpace"), 0));
  SoundVolumeSpace = ClampSide(GetInteger(FindItem(pixels, u"SoundBtnTrackSpace"), 0));
  RightSpace = ClampSide(GetInteger(FindItem(pixels, u"RightSpace"), 0));
  BgLeft = ClampSide(IniReadInteger(SkinIni, u"Common", u"BgLeft", 0));
  BgRight = ClampSide(IniReadInteger(SkinIni, u"Common", u"BgRight", 0));
  TrackLineLeft = ClampSide(IniReadInteger(SkinIni, u"Common", u"TrackLineLeft", 0));
  TrackLineRight = ClampSide(IniReadInteger(SkinIni, u"Common", u"TrackLineRight", 0));
  // Clear leaves the scale alone, so it is reset here. SetBarHeight or SetScale has to run again
  // to fit the new skin's sizes.
  WorkingScale = 1.0;

  CV_ASSERT(OnLoadPicture.Assigned(), u"", kUnitName);
  // Gives null for an empty name or when the handler supplies nothing, and the patch then stays
  // empty. Otherwise the result belongs to the caller, which frees it once the patch is assigned.
  auto load = [&](std::u16string_view section, std::u16string_view key) -> TBitmap* {
    std::u16string name;
    IniReadString(SkinIni, name, section, key, u"");
    if (name.empty()) return nullptr;
    TBitmap* picture = nullptr;
    OnLoadPicture(this, SkinFolder + name, picture);
    return picture;
  };
  if (TBitmap* picture = load(u"Common", u"flnm_back")) {
    T9Patch::Assign(Background, picture, BgLeft, 0, BgRight, 0);
    cv::Free(picture);
  }
  if (TBitmap* picture = load(u"Trackbar", u"flnm_Line")) {
    T9Patch::Assign(TrackLine, picture, TrackLineLeft, 0, TrackLineRight, 0);
    cv::Free(picture);
  }
  if (TBitmap* picture = load(u"Trackbar", u"flnm_Polzun")) {
    T9Patch::Assign(Thumb, picture, 0, 0, 0, 0);
    ThumbWidth = ClampSide(picture->Width);
    ThumbHeight = ClampSide(picture->Height);
    cv::Free(picture);
  }
  // Each state's picture is a row of equal cells, one per button symbol. With ButtonWidth 30, cell
  // 2 is cut from x 60 to 90. The cells are cut in unscaled skin pixels; DrawStrip scales them.
  constexpr const char16_t* kStripKeys[kBtnStateCount] = {u"flnm_Normal", u"flnm_Hover", u"flnm_Click"};
  for (int32_t state = 0; state < kBtnStateCount; ++state) {
    TBitmap* picture = load(u"Buttons", kStripKeys[state]);
    if (!picture) continue;
    if (ButtonWidth > 0 && ButtonHeight > 0) {
      for (int32_t j = 0; j < kStripCount; ++j)
        T9Patch::AssignRect(ButtonStrips[state][j], picture,
                            {j * ButtonWidth, 0, (j + 1) * ButtonWidth, ButtonHeight}, 0, 0, 0, 0);
    }
    cv::Free(picture);
  }
  // Clear empties this list, so loading a second skin does not add the names twice.
  ActionNames->Add(u"backward");
  ActionNames->Add(u"forward");
}

// Buttons, tracks, digits and thumb go through this scaling, while BarWidth and the spaces between
// elements are used as they are. A smaller scale therefore lengthens the seek track.
int32_t TVideoNavBar::Scaled(int32_t size) const { return RoundHalfEven(size * WorkingScale); }

// The right half of the bar is laid out backwards from the right edge. At scale 1 with width 800,
// RightSpace 10, VolumeLength 60, SoundVolumeSpace 5, ButtonWidth 30 and DigitsSoundSpace 5 this
// is 690; the sound button then starts at 695 and the volume track at 730.
int32_t TVideoNavBar::DigitsEnd() const {
  return SaturatedSum(int64_t{BarWidth} - RightSpace - Scaled(VolumeLength) - SoundVolumeSpace - Scaled(ButtonWidth) -
                      DigitsSoundSpace);
}

// The left half grows from the left edge; the extra 1 is the play button. LeftSpace 10, two
// actions, buttons of 30 and a space of 5 give 10 + 3 * 30 + 5 = 105.
int32_t TVideoNavBar::TrackStart() const {
  return SaturatedSum(int64_t{LeftSpace} + int64_t{static_cast<int64_t>(Actions.size()) + 1} * Scaled(ButtonWidth) +
                      ButtonsTrackSpace);
}

// The track takes what lies between the buttons and the time text, so it is shorter when hours are
// shown: with DigitsEnd 690 and digits of 10 it ends at 570, or at 510 with hours.
int32_t TVideoNavBar::TrackEnd() const {
  return SaturatedSum(int64_t{DigitsEnd()} -
                      int64_t{Scaled(DigitWidth)} * (ShowHours ? kDigitsWithHours : kDigitsPlain));
}

int32_t TVideoNavBar::SoundStart() const { return SaturatedSum(int64_t{DigitsEnd()} + DigitsSoundSpace); }

int32_t TVideoNavBar::VolumeStart() const {
  return SaturatedSum(int64_t{BarWidth} - RightSpace - Scaled(VolumeLength));
}

int32_t TVideoNavBar::VolumeEnd() const { return SaturatedSum(int64_t{BarWidth} - RightSpace); }

// Time may run past the duration when the show repeats, so whole rounds are taken off: 25000 of
// 10000 gives 5000. A time equal to the duration gives 0. Without a positive duration the time is
// returned unchanged.
double TVideoNavBar::WrappedTime() const {
  if (Duration > 0) {
    double k = std::trunc(Time / Duration);
    if (k > 0 && std::isfinite(k)) return Time - k * Duration;
  }
  return Time;
}

// Cuts fractions off, so 59999 ms is still second 59. Negative and non-finite times count as 0.
int32_t TVideoNavBar::WholeSeconds(double timeMs) const {
  if (!std::isfinite(timeMs) || timeMs < 0) return 0;
  return Saturate(std::trunc(timeMs / 1000));
}

// The thumb's left edge, not its centre, moves over the track, so the span is the track less one
// thumb width. With a track from 100 to 520 and a thumb of 20 the span is 400; time 2500 of 10000
// puts the left edge at 200 and the centre at 210. An unknown time or duration rests at the start.
int32_t TVideoNavBar::ThumbCentre() const {
  int32_t half = Scaled(ThumbWidth) / 2;
  int32_t start = TrackStart();
  if (std::fabs(Duration) < kMinDuration || Time < 0 || !std::isfinite(Time) || !std::isfinite(Duration))
    return SaturatedSum(int64_t{start} + half);
  double span = static_cast<double>(TrackEnd()) - Scaled(ThumbWidth) - start;
  return SaturatedSum(int64_t{Saturate(std::trunc(WrappedTime() * span / Duration + start))} + half);
}

int32_t TVideoNavBar::KnobCentre() const {
  int32_t half = Scaled(ThumbWidth) / 2;
  int32_t start = VolumeStart();
  // Written as a negated range test so that NaN and the initial -1 both rest the knob at the left
  // end.
  if (!(Volume >= 0 && Volume <= 1)) return SaturatedSum(int64_t{start} + half);
  double span = static_cast<double>(VolumeEnd()) - Scaled(ThumbWidth) - start;
  return SaturatedSum(int64_t{RoundHalfEven(span * Volume + start)} + half);
}

// The inverse of ThumbCentre: with a track from 100 to 520 and a thumb of 20, x 210 gives (210 -
// 100 - 10) / 400 of the duration, a quarter.
double TVideoNavBar::TimeFromX(int32_t x) const {
  int32_t half = Scaled(ThumbWidth) / 2;
  // If the press landed on the thumb, its distance from the centre is kept, so the thumb does not
  // jump under the pointer. A press elsewhere on the track centres the thumb on the pointer.
  int32_t centre = ThumbGrab >= -half && ThumbGrab <= half ? SaturatedSum(int64_t{x} - ThumbGrab) : x;
  int32_t lo = SaturatedSum(int64_t{TrackStart()} + half);
  int32_t hi = SaturatedSum(int64_t{TrackEnd()} - half);
  // The upper bound is raised to the lower one because clamp needs ordered bounds, and a narrow
  // track can cross them.
  centre = std::clamp(centre, lo, std::max(lo, hi));
  double span = static_cast<double>(TrackEnd()) - TrackStart() - Scaled(ThumbWidth);
  if (span <= 0) return 0;
  return (static_cast<double>(centre) - TrackStart() - half) / span * Duration;
}

// The same mapping as TimeFromX for the volume track, using KnobGrab; the result is held to 0 ..
// 1.
double TVideoNavBar::VolumeFromX(int32_t x) const {
  int32_t half = Scaled(ThumbWidth) / 2;
  int32_t centre = KnobGrab >= -half && KnobGrab <= half ? SaturatedSum(int64_t{x} - KnobGrab) : x;
  int32_t lo = SaturatedSum(int64_t{VolumeStart()} + half);
  int32_t hi = SaturatedSum(int64_t{VolumeEnd()} - half);
  centre = std::clamp(centre, lo, std::max(lo, hi));
  double span = static_cast<double>(VolumeEnd()) - VolumeStart() - Scaled(ThumbWidth);
  if (span <= 0) return 0;
  return std::clamp((static_cast<double>(centre) - VolumeStart() - half) / span, 0.0, 1.0);
}

// Stores the width without checking the fit, so it belongs before SetBarHeight or SetScale.
void TVideoNavBar::SetBarWidth(int32_t width) { BarWidth = ClampSide(width); }

void TVideoNavBar::SetBarHeight(int32_t height) {
  // BarHeight is the skin's height here. If it is 0 the floating-point division gives infinity or
  // NaN, which CheckFit turns into TooSmall.
  WorkingScale = static_cast<double>(height) / BarHeight;
  CheckFit();
}

void TVideoNavBar::SetScale(double scale) {
  WorkingScale = scale;
  CheckFit();
}

void TVideoNavBar::CheckFit() {
  // A scale that is not a positive number (a skin bar height of 0, say)
  // leaves nothing to draw.
  if (!(WorkingScale > 0) || !std::isfinite(WorkingScale) ||
      int64_t{Scaled(BarHeight)} > kMaxSide) {
    TooSmall = true;
    return;
  }
  // The bar is given up if the track has no room beside the thumb at the requested scale; this is
  // decided before any halving. A track that exists but is short is then widened by shrinking the
  // elements: if spaces take 50 of 400 pixels and scaled parts 280, 70 are left, and one halving
  // leaves about 210.
  TooSmall = TrackEnd() <= int64_t{TrackStart()} + Scaled(ThumbWidth);
  if (TooSmall) return;
  for (int32_t i = 0; i < kMaxHalvings && TrackEnd() <= int64_t{TrackStart()} + Scaled(ThumbWidth) + kTrackRoom; ++i)
    WorkingScale /= 2;
}

void TVideoNavBar::SetActions(const int32_t* actions, int32_t count) {
  if (TooSmall) return;
  TCustomNavBar::SetActions(actions, count);
  // One state per fixed element and one per action. Until this runs States is empty, and the mouse
  // code tests its size before writing to it.
  States.assign(kElementFirstAction + Actions.size(), bs_Normal);
  // The duration is fetched here and nowhere else, and it must be known before drawing, because
  // ShowHours moves the end of the track.
  if (OnGetDuration.Assigned()) Duration = OnGetDuration(this);
  ShowHours = Duration >= kHoursFrom;
  uint32_t flags = kVideoBarPlay | kVideoBarActions | kVideoBarTrack | kVideoBarSound | kVideoBarVolume;
  if (OnPopupActive.Assigned()) flags |= kVideoBarCentre;
  Redraw(flags);
}

void TVideoNavBar::SetTime(double timeMs) {
  if (TooSmall) return;
  bool wasPaused = Paused;
  if (OnIsPlaying.Assigned()) Paused = !OnIsPlaying(this);
  bool pausedChanged = Paused != wasPaused;
  // During a thumb drag the playback time is ignored, or it would pull the thumb away from the
  // pointer. A change between playing and paused passes even when the time is the same.
  if ((timeMs == Time && !pausedChanged) || DraggingThumb) return;
  int32_t oldCentre = ThumbCentre();
  int32_t oldSecond = WholeSeconds(WrappedTime());
  Time = timeMs;
  uint32_t flags = 0;
  // The player may call this for every frame, so the track is flagged only when the thumb moves by
  // a pixel or the shown second changes. Without a flag Redraw returns at once and no callback
  // runs.
  if (ThumbCentre() != oldCentre || WholeSeconds(WrappedTime()) != oldSecond) flags |= kVideoBarTrack;
  if (pausedChanged) flags |= kVideoBarPlay;
  Redraw(flags);
}

void TVideoNavBar::SetVolume(double volume) {
  if (TooSmall || volume == Volume || DraggingVolume) return;
  uint32_t flags = 0;
  // The sound button has just two pictures, so it needs repainting only when the volume reaches or
  // leaves zero.
  if ((volume == 0) != (Volume == 0)) flags |= kVideoBarSound;
  int32_t oldKnob = KnobCentre();
  Volume = volume;
  if (KnobCentre() != oldKnob) flags |= kVideoBarVolume;
  Redraw(flags);
}

// Copies the clean background over columns x1 up to but not including x2, at full height. It
// replaces pixels instead of blending, so old symbols and thumbs vanish. Picture must exist
// already.
void TVideoNavBar::Restore(int32_t x1, int32_t x2) {
  auto* picture = static_cast<TSysBitmap*>(Picture);
  if (!BackgroundCache) {
    BackgroundCache = NewPicture(picture->Width, picture->Height);
    Clear32(BackgroundCache);
    DrawNinePatch(BackgroundCache->Bitmap, {0, 0, picture->Width, picture->Height}, Background);
  }
  x1 = std::max(x1, 0);
  x2 = std::min(x2, picture->Width);
  if (x2 <= x1) return;
  for (int32_t y = 0; y < picture->Height; ++y)
    std::copy(BackgroundCache->Lines32(y) + x1, BackgroundCache->Lines32(y) + x2, picture->Lines32(y) + x1);
}

void TVideoNavBar::DrawStrip(int32_t state, int32_t picture, int32_t x, int32_t y) {
  // An action number without a picture in the strip draws nothing, though its slot on the bar
  // stays and still takes clicks.
  if (state < 0 || state >= kBtnStateCount || picture < 0 || picture >= kStripCount) return;
  TRect rect{x, y, SaturatedSum(int64_t{x} + Scaled(ButtonWidth)), SaturatedSum(int64_t{y} + Scaled(ButtonHeight))};
  DrawNinePatch(Direct(Picture), rect, ButtonStrips[state][picture]);
}

void TVideoNavBar::MakeTimeGlyphs() {
  for (TSysBitmap* glyph : TimeGlyphs) cv::Free(glyph);
  TimeGlyphs.clear();
  int32_t digitHeight = Scaled(DigitHeight);
  for (const char16_t* text : kGlyphTexts) {
    TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
    lines->Add(text);
    TSimpleVectorText* vectorText = CreateSimpleVectorText(DefaultVectorFont(), lines.Get());
    TextProducer->SetVectorText(vectorText, true);
    TextProducer->LineSpacing = 0;
    TSysBitmap* glyph = nullptr;
    if (vectorText) {
      // The height measured at size 1.0 gives the factor for the wanted digit height: 1.2 measured
      // and 24 wanted give 20. The assertion keeps the divisor above zero.
      TVectorTextSize size = MeasureVectorText(vectorText, 1.0, 0);
      CV_ASSERT(size.Height > 0, u"", kUnitName);
      TRef<TImage> image =
          TRef<TImage>::Adopt(TextProducer->RenderText(kGlyphColour, kGlyphBackground, digitHeight / size.Height));
      if (image && image->GetBitmap())
        glyph = static_cast<TSysBitmap*>(CreateBitmapFrom(image->GetBitmap(), A8R8G8B8, &TSysBitmap::ClassInfo, {}));
    }
    // A glyph that could not be made is stored as null so that the indices of the others stay
    // right; DrawTimeText skips it.
    TimeGlyphs.push_back(glyph);
  }
}

void TVideoNavBar::DrawTimeText() {
  int32_t elapsed = WholeSeconds(WrappedTime());
  // Called with each track repaint, but the text is redrawn only when the shown second changes or
  // the glyphs are missing.
  if (elapsed == LastDigitsSecond && !TimeGlyphs.empty()) return;
  auto* picture = static_cast<TSysBitmap*>(Picture);
  int32_t trackEnd = TrackEnd();
  int32_t digitsEnd = DigitsEnd();
  Restore(trackEnd, SaturatedSum(int64_t{digitsEnd} + DigitsSoundSpace));
  if (TimeGlyphs.empty()) MakeTimeGlyphs();
  LastDigitsSecond = elapsed;

  std::vector<int32_t> glyphs;
  // Adds mm:ss, or hh:mm:ss with ShowHours, as glyph indices: 65 seconds become 0, 1, colon, 0, 5.
  auto addTime = [&](int64_t seconds) {
    int32_t h, m, s;
    SplitSeconds(seconds, h, m, s);
    auto addNumber = [&](int32_t v) {
      glyphs.push_back((v / 10) % 10);
      glyphs.push_back(v % 10);
    };
    if (ShowHours) {
      addNumber(h % 100);
      glyphs.push_back(kTimeGlyphColon);
    }
    addNumber(m);
    glyphs.push_back(kTimeGlyphColon);
    addNumber(s);
  };
  addTime(elapsed);
  glyphs.push_back(kTimeGlyphSlash);
  addTime(WholeSeconds(Duration));

  int64_t width = 0;
  for (int32_t g : glyphs)
    if (TimeGlyphs[static_cast<size_t>(g)]) width += TimeGlyphs[static_cast<size_t>(g)]->Width;
  // Centres the text in its block. With the track ending at 570, digits ending at 690, a space of
  // 5 and a text of 95, 20 pixels remain and the text starts at 585. A text too wide makes the
  // room negative and sticks out on both sides.
  int64_t room = int64_t{digitsEnd} - trackEnd - TrackDigitsSpace - width;
  int64_t x = int64_t{trackEnd} + TrackDigitsSpace + room / 2;
  int32_t y = (ScaledHeight() - Scaled(DigitHeight)) / 2;
  for (int32_t g : glyphs) {
    TSysBitmap* glyph = TimeGlyphs[static_cast<size_t>(g)];
    if (!glyph) continue;
    BlendBitmap32(picture, SaturatedSum(x), y, glyph->Width, glyph->Height, glyph, 0, 0);
    x += glyph->Width;
  }
}

// Paints each flagged part by restoring its columns and drawing it again, then reports the change.
// With no picture yet and a size that cannot be drawn it returns without calling any handler.
void TVideoNavBar::Redraw(uint32_t flags) {
  if (flags == 0) return;
  int32_t w = BarWidth;
  int32_t h = ScaledHeight();
  if (!Picture) {
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t{w} * h > kMaxBarPixels) return;
    Picture = NewPicture(w, h);
    Clear32(static_cast<TSysBitmap*>(Picture));
    Restore(0, w);
  }
  auto* picture = static_cast<TSysBitmap*>(Picture);
  // The handlers at the end may release the bar's last outside reference; this one keeps it alive
  // until the function returns.
  TRef<TVideoNavBar> hold(this);
  int32_t btnW = Scaled(ButtonWidth);
  int32_t btnY = (h - Scaled(ButtonHeight)) / 2;
  int32_t trackY = (h - Scaled(TrackHeight)) / 2;
  int32_t thumbW = Scaled(ThumbWidth);
  int32_t thumbH = Scaled(ThumbHeight);
  int32_t thumbY = (h - thumbH) / 2;
  auto state = [&](size_t element) -> int32_t { return element < States.size() ? States[element] : bs_Normal; };

  if (flags & kVideoBarPlay) {
    Restore(LeftSpace, SaturatedSum(int64_t{LeftSpace} + btnW));
    // Press forces Paused to true for a drag, so the button shows the state from before it and
    // does not flicker.
    bool paused = DraggingThumb ? PausedBeforeDrag : Paused;
    DrawStrip(state(kElementPlay), paused ? kStripPlay : kStripPause, LeftSpace, btnY);
  }
  if (flags & kVideoBarActions) {
    Restore(SaturatedSum(int64_t{LeftSpace} + btnW),
            SaturatedSum(int64_t{LeftSpace} + int64_t{static_cast<int64_t>(Actions.size()) + 1} * btnW));
    for (size_t i = 0; i < Actions.size(); ++i)
      DrawStrip(state(kElementFirstAction + i), SaturatedSum(int64_t{Actions[i]} + kStripFirstAction),
                SaturatedSum(int64_t{LeftSpace} + int64_t{static_cast<int64_t>(i) + 1} * btnW), btnY);
  }
  if (flags & kVideoBarTrack) {
    int32_t centre = ThumbCentre();
    // If the thumb has not moved the track is left as it is, and only the time text gets its
    // chance to change.
    if (centre != LastThumbX || !TrackCache) {
      int32_t start = TrackStart();
      int32_t end = TrackEnd();
      Restore(start, end);
      int32_t trackH = Scaled(TrackHeight);
      // The track line is kept on a transparent picture of its own, so a moving thumb costs a
      // blend instead of scaling the patch again.
      if (!TrackCache && end > start && trackH > 0 && end - start <= kMaxSide && trackH <= kMaxSide) {
        TrackCache = NewPicture(end - start, trackH);
        Clear32(TrackCache);
        DrawNinePatch(TrackCache->Bitmap, {0, 0, end - start, trackH}, TrackLine);
      }
      if (TrackCache) BlendBitmap32(picture, start, trackY, TrackCache->Width, TrackCache->Height, TrackCache, 0, 0);
      int32_t left = SaturatedSum(int64_t{centre} - thumbW / 2);
      DrawNinePatch(Direct(Picture), {left, thumbY, SaturatedSum(int64_t{left} + thumbW), thumbY + thumbH}, Thumb);
      LastThumbX = centre;
    }
    DrawTimeText();
  }
  if (flags & kVideoBarSound) {
    int32_t start = SoundStart();
    Restore(start, SaturatedSum(int64_t{start} + btnW));
    DrawStrip(state(kElementSound), Volume == 0 ? kStripSoundOff : kStripSoundOn, start, btnY);
  }
  if (flags & kVideoBarVolume) {
    int32_t start = VolumeStart();
    int32_t end = VolumeEnd();
    Restore(start, end);
    DrawNinePatch(Direct(Picture), {start, trackY, end, trackY + Scaled(TrackHeight)}, TrackLine);
    int32_t left = SaturatedSum(int64_t{KnobCentre()} - thumbW / 2);
    DrawNinePatch(Direct(Picture), {left, thumbY, SaturatedSum(int64_t{left} + thumbW), thumbY + thumbH}, Thumb);
  }
  if (flags & kVideoBarCentre) {
    // The popup is a square as high as the bar, with the button in its middle. CentreHit repeats
    // this geometry and must be changed along with it.
    if (!PopupPicture) PopupPicture = NewPicture(h, h);
    auto* popup = static_cast<TSysBitmap*>(PopupPicture);
    Clear32(popup);
    TRect rect{(h - btnW) / 2, (h - Scaled(ButtonHeight)) / 2, 0, 0};
    rect.Right = rect.Left + btnW;
    rect.Bottom = rect.Top + Scaled(ButtonHeight);
    int32_t centreState = state(kElementCentre);
    if (centreState >= 0 && centreState < kBtnStateCount)
      DrawNinePatch(Direct(PopupPicture), rect, ButtonStrips[centreState][kStripCentre]);
  }
  if (OnChanged.Assigned()) OnChanged(this, {0, 0, picture->Width, picture->Height});
  if ((flags & kVideoBarCentre) && OnPopupChanged.Assigned())
    OnPopupChanged(this, {0, 0, PopupPicture->Width, PopupPicture->Height});
}

bool TVideoNavBar::PopupActive() const { return OnPopupActive.Assigned() && OnPopupActive(); }

// Here x and y are relative to the popup picture, not the bar. Without a popup picture nothing is
// hit.
bool TVideoNavBar::CentreHit(int32_t x, int32_t y) const {
  if (!PopupPicture) return false;
  int32_t btnW = Scaled(ButtonWidth);
  int32_t btnH = Scaled(ButtonHeight);
  int64_t dx = int64_t{x} - (PopupPicture->Width - btnW) / 2;
  int64_t dy = int64_t{y} - (PopupPicture->Height - btnH) / 2;
  return dx >= 0 && dx <= btnW && dy >= 0 && dy <= btnH;
}

// Tells which parts look different from normal, so it must be called before States is reset; those
// parts are then repainted in their normal look. With clicked set, hovered elements are left out.
uint32_t TVideoNavBar::FlagsOfStates(bool clicked) const {
  uint32_t flags = 0;
  for (size_t i = 0; i < States.size(); ++i) {
    bool counts = clicked ? States[i] == bs_Click : States[i] != bs_Normal;
    if (!counts) continue;
    if (i == kElementPlay)
      flags |= kVideoBarPlay;
    else if (i == kElementSound)
      flags |= kVideoBarSound;
    else if (i == kElementCentre)
      flags |= kVideoBarCentre;
    else
      flags |= kVideoBarActions;
  }
  return flags;
}

void TVideoNavBar::MouseEvent(int32_t button, int32_t, int32_t x, int32_t y, int32_t kind) {
  if (TooSmall) return;
  // Keeps the bar alive while the handlers called from Press, Move and Release run.
  TRef<TVideoNavBar> hold(this);
  if (kind == kNavMouseDown && button == kLeftButton)
    Press(x, y);
  else if (kind == kNavMouseMove)
    Move(x, y);
  else if (kind == kNavMouseUp && button == kLeftButton)
    Release(x, y);
}

void TVideoNavBar::Press(int32_t x, int32_t y) {
  int32_t h = ScaledHeight();
  int32_t th = Scaled(TrackHeight);
  int32_t bh = Scaled(ButtonHeight);
  int32_t btnW = Scaled(ButtonWidth);
  bool inTrack = y >= (h - th) / 2 && y <= (h + th) / 2;
  bool inButtons = y >= (h - bh) / 2 && y <= (h + bh) / 2;
  uint32_t flags = FlagsOfStates(false);
  std::fill(States.begin(), States.end(), bs_Normal);
  bool popup = PopupActive();
  // While the popup is active it takes the press alone, and the controls on the bar do not react.
  if (popup) {
    if (CentreHit(x, y) && States.size() > kElementCentre) {
      States[kElementCentre] = bs_Click;
      if (OnAction.Assigned()) OnAction(this, kNavActionPopupClicked);
      flags |= kVideoBarCentre;
    }
  } else {
    if (inTrack && x >= TrackStart() && x <= TrackEnd()) {
      DraggingThumb = true;
      // A drag pauses playback: the handler is told to toggle only if the show was playing, and
      // Release toggles it back on the same condition.
      PausedBeforeDrag = Paused;
      Paused = true;
      ThumbGrab = SaturatedSum(int64_t{x} - ThumbCentre());
      if (!PausedBeforeDrag) {
        if (OnAction.Assigned()) OnAction(this, kNavActionPlayToggled);
        flags |= kVideoBarPlay;
      }
    } else if (inTrack && x >= VolumeStart() && x <= VolumeEnd()) {
      KnobGrab = SaturatedSum(int64_t{x} - KnobCentre());
      DraggingVolume = true;
      return;
    }
    if (inButtons && !States.empty()) {
      int32_t sound = SoundStart();
      if (x >= LeftSpace && x < int64_t{LeftSpace} + btnW) {
        States[kElementPlay] = bs_Click;
        Paused = !Paused;
        if (OnAction.Assigned()) OnAction(this, kNavActionPlayToggled);
        flags |= kVideoBarPlay;
      } else if (x >= sound && x < int64_t{sound} + btnW) {
        States[kElementSound] = bs_Click;
        if (Volume == 0) {
          // The sound button swaps between silence and the volume saved when it was last used to
          // mute.
          Volume = SavedVolume;
        } else {
          SavedVolume = Volume;
          Volume = 0;
        }
        if (OnSetVolume.Assigned()) OnSetVolume(this, Volume);
        flags |= kVideoBarSound | kVideoBarVolume;
      } else if (btnW > 0 && x >= int64_t{LeftSpace} + btnW && x < int64_t{TrackStart()} - ButtonsTrackSpace) {
        // Slot 0 is the play button, so actions begin at slot 1. With LeftSpace 10 and buttons of
        // 30, x 75 gives k = 2: state element 4, and the handler receives 1, the button's position
        // among the actions and not its entry in Actions.
        int64_t k = (int64_t{x} - LeftSpace) / btnW;
        size_t element = static_cast<size_t>(k + 2);
        if (element < States.size()) {
          States[element] = bs_Click;
          if (OnAction.Assigned()) OnAction(this, static_cast<int32_t>(k - 1));
          flags |= kVideoBarActions;
        }
      }
    }
  }
  Redraw(flags);
}

void TVideoNavBar::Move(int32_t x, int32_t y) {
  // A pressed button keeps its look until Release, so hovering is suspended meanwhile.
  if (std::find(States.begin(), States.end(), bs_Click) != States.end()) return;
  int32_t h = ScaledHeight();
  int32_t bh = Scaled(ButtonHeight);
  int32_t btnW = Scaled(ButtonWidth);
  uint32_t flags = FlagsOfStates(false);
  std::fill(States.begin(), States.end(), bs_Normal);
  // The height of the pointer does not matter during a drag. Beyond the ends of the track the last
  // time stays in force.
  if (DraggingThumb && x >= TrackStart() && x <= TrackEnd()) {
    Time = TimeFromX(x);
    if (OnSeek.Assigned()) OnSeek(this, Time);
    flags |= kVideoBarTrack;
  }
  if (DraggingVolume && x >= VolumeStart() && x <= VolumeEnd()) {
    bool wasMuted = Volume == 0;
    Volume = VolumeFromX(x);
    if (OnSetVolume.Assigned()) OnSetVolume(this, Volume);
    if ((Volume == 0) != wasMuted) flags |= kVideoBarSound;
    flags |= kVideoBarVolume;
  }
  if (PopupActive()) {
    if (CentreHit(x, y) && States.size() > kElementCentre) {
      States[kElementCentre] = bs_Hover;
      flags |= kVideoBarCentre;
    }
  } else if (!DraggingThumb && !DraggingVolume && y >= (h - bh) / 2 && y <= (h + bh) / 2 && !States.empty()) {
    int32_t sound = SoundStart();
    if (x >= LeftSpace && x < int64_t{LeftSpace} + btnW) {
      States[kElementPlay] = bs_Hover;
      flags |= kVideoBarPlay;
    } else if (x >= sound && x < int64_t{sound} + btnW) {
      States[kElementSound] = bs_Hover;
      flags |= kVideoBarSound;
    } else if (btnW > 0 && x >= int64_t{LeftSpace} + btnW && x < int64_t{TrackStart()} - ButtonsTrackSpace) {
      size_t element = static_cast<size_t>((int64_t{x} - LeftSpace) / btnW + 2);
      if (element < States.size()) {
        States[element] = bs_Hover;
        flags |= kVideoBarActions;
      }
    }
  }
  Redraw(flags);
}

void TVideoNavBar::Release(int32_t x, int32_t y) {
  int32_t h = ScaledHeight();
  int32_t th = Scaled(TrackHeight);
  bool inTrack = y >= (h - th) / 2 && y <= (h + th) / 2;
  bool popup = PopupActive();
  uint32_t flags = FlagsOfStates(true);
  std::fill(States.begin(), States.end(), bs_Normal);
  if (DraggingThumb) {
    // Undoes the pause made by Press, before the seek below is reported.
    Paused = PausedBeforeDrag;
    if (!PausedBeforeDrag && OnAction.Assigned()) OnAction(this, kNavActionPlayToggled);
    flags |= kVideoBarPlay;
  }
  // A release on the track also seeks without a drag, unless the popup is active; a drag seeks at
  // any height.
  if (((inTrack && !popup) || DraggingThumb) && x >= TrackStart() && x <= TrackEnd()) {
    Time = TimeFromX(x);
    if (OnSeek.Assigned()) OnSeek(this, Time);
    flags |= kVideoBarTrack;
  }
  if (((inTrack && !popup) || DraggingVolume) && x >= VolumeStart() && x <= VolumeEnd()) {
    bool wasMuted = Volume == 0;
    Volume = VolumeFromX(x);
    if (OnSetVolume.Assigned()) OnSetVolume(this, Volume);
    if ((Volume == 0) != wasMuted) flags |= kVideoBarSound;
    flags |= kVideoBarVolume;
  }
  // Cleared only now: the conditions above test both flags, and a SetTime or SetVolume made by a
  // handler during a drag is still ignored.
  DraggingThumb = false;
  DraggingVolume = false;
  Redraw(flags);
}

namespace {

TNavBarFactoryLink* videoLink = nullptr;

// Makes the bar for its own style name and passes any other name along the chain. It needs
// videoLink, which exists while videoNavBarUnit does.
TCustomNavBar* CreateNavBarVideo(const std::u16string& styleName) {
  if (styleName == u"video") return New<TVideoNavBar>();
  return videoLink->HandOn(styleName);
}

// Starts after the slide-show bar, so "video" is asked here first.
struct TVideoNavBarUnit {
  TVideoNavBarUnit() { videoLink = new TNavBarFactoryLink(&CreateNavBarVideo); }
  ~TVideoNavBarUnit() {
    delete videoLink;
    videoLink = nullptr;
  }
};
// Among static objects with a priority, lower numbers are constructed first and destroyed last, so
// this number decides the link's place in the chain.
__attribute__((init_priority(610))) TVideoNavBarUnit videoNavBarUnit;

}  // namespace

}  // namespace cv

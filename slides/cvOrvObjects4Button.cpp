/*
 * Shows a button as a picture generated from a theme, as wide as its caption needs. Loading passes
 * the node's values to setters; a change that alters the pixels sets pictureOutOfDate, and
 * EnsurePicture then opens a picture whose name is made of theme, state, width and tint.
 * ApplyTheme reads the theme into the host's producer under the host's lock and copies the
 * measures out. PrepareTextures steps through hover, click and normal and keeps their pictures,
 * which EnsurePicture takes on later state changes. A new picture needs a theme read before and a
 * host with an accessor.
 */
#include "slides/cvOrvObjects4Button.h"

#include <algorithm>
#include <cmath>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "slides/cvOrvObjects4Text.h"

namespace cv::cvOrvObjects4 {

namespace {

constexpr float kDefaultPercent = 100;
constexpr float kFullScale = 100;

TObjectFactory previousFactory = nullptr;

// The comma expression swaps the hook during static initialization and keeps the replaced factory
// for CreateButtonByType to pass other types to.
const bool factoryInstalled = (previousFactory = SetObjectFactory(&CreateButtonByType), true);

int32_t RowNamed(std::u16string_view name) {
  for (int32_t row = 0; row < kRowCount; ++row)
    if (name == AnimatedFieldDesk[row].Name) return row;
  return -1;
}

int32_t ScaleXRow() {
  static const int32_t row = RowNamed(u"Scale.X");
  return row;
}

int32_t ScaleYRow() {
  static const int32_t row = RowNamed(u"Scale.Y");
  return row;
}

// Ties go to the even number in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The
// negated tests also catch NaN, which becomes INT32_MIN, because casting a value outside the int
// range is undefined.
int32_t RoundHalfEven(double v) {
  const double r = std::nearbyint(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return int32_t(r);
}

}  // namespace

TOrvObject* CreateButtonByType(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  if (type == pot_Button) return New<TOrvButton>(parent, props);
  return previousFactory ? previousFactory(type, parent, props) : nullptr;
}

TOrvButton::TOrvButton(TOrvObject* parentObject, TOrvObjectProps* objectProps) : TOrvImage(parentObject, objectProps) {
  TOrvButton::InitDefaults();
}

void TOrvButton::InitDefaults() {
  TOrvImage::InitDefaults();
  state = effects::bs_Normal;
  buttonOpacity = kDefaultPercent;
  textOpacity = kDefaultPercent;
}

void TOrvButton::Dispose() {
  for (TImage*& kept : statePictures) ReleaseAndNil(kept);
  TOrvImage::Dispose();
}

// Works in either order with the theme: a caption that comes later takes the theme's colour here,
// one that was there first is recoloured by ApplyTheme.
bool TOrvButton::AcceptCaption(TOrvText* text, TFColor& color) {
  caption = text;
  if (themeLoaded) color = themeTextColor;
  return true;
}

void TOrvButton::SetTheme(const std::u16string& name) {
  if (SameTextFolded(name, theme) && name.size() == theme.size()) return;
  theme = name;
  ApplyTheme();
}

TStream* TOrvButton::OpenTheme(TOrvSlideHost* host, const std::u16string& name) {
  // The theme comes from the show: it may not leave the folder of themes.
  if (!effects::IsSafeThemePath(name)) return nullptr;
  return host->accessor->OpenStream(host->ButtonPath(name + u"\\" + effects::kThemeFileName));
}

void TOrvButton::ApplyTheme() {
  TOrvSlideHost* host = GetHostOrNil();
  if (!host || !host->accessor) return;
  TStream* opened = OpenTheme(host, theme);
  if (!opened) {
    // The member itself changes, so the producer and the picture's name use the default theme as
    // well. Setting the missing name again will try to open it again.
    theme = effects::kDefaultTheme;
    opened = OpenTheme(host, theme);
  }
  if (!opened) return;
  TRef<TStream> stream = TRef<TStream>::Adopt(opened);
  float themeOffset, themeMinWidth;
  TFilteringMode themeFiltering;
  {
    // Producers render on the loader and the user-interface thread.
    TLockScope<TCriticalSection> scope(host->generatorLock);
    effects::TButtonProducer* producer = host->GetButtonProducer(theme);
    producer->LoadTheme(stream.Get(), theme);
    buttonWidth = producer->pictureWidth;
    buttonHeight = producer->pictureHeight;
    // A byte above fm_Default is brought down to it before the cast.
    themeFiltering = TFilteringMode(std::min<uint8_t>(producer->filtering, fm_Default));
    themeOffset = producer->buttonOffset;
    themeMinWidth = producer->minWidth;
    themeTextColor = producer->textColor;
  }
  themeLoaded = true;
  SetFiltering(themeFiltering);
  // LoadFromNode drops the picture first, so a load takes the theme's measures. A theme changed
  // while a picture is there keeps the present offset, margin and least width.
  if (!picture) {
    SetOffsetX(kDefaultPercent);
    SetCaptionMargin(themeOffset);
    SetMinWidth(themeMinWidth);
  }
  if (caption)
    for (int32_t which = 0; which < effects::kButtonStateCount; ++which) caption->SetTextColor(which, themeTextColor);
  pictureOutOfDate = true;
  changedA = 1;
  ReleaseAndNil(picture);
}

void TOrvButton::SetState(uint8_t value) {
  if (state == value) return;
  state = value;
  pictureOutOfDate = true;
  changedB = 1;
  EnsurePicture();
}

void TOrvButton::SetButtonOpacity(float value) {
  if (buttonOpacity == value) return;
  buttonOpacity = value;
  // Opacity works at drawing time, so the generated picture stays valid.
  changedA = 1;
}

void TOrvButton::SetTextOpacity(float value) {
  if (textOpacity == value) return;
  textOpacity = value;
  changedA = 1;
}

void TOrvButton::SetOffsetX(float value) {
  if (offsetX == value) return;
  offsetX = value;
  // The picture is not marked here: EnsurePicture recomputes the width on each call while there is
  // a caption, and UpdateWidth marks the picture if its width no longer fits.
  changedA = 1;
}

void TOrvButton::SetMinWidth(float value) {
  if (minWidth == value) return;
  minWidth = value;
  changedA = 1;
}

void TOrvButton::SetHue(int32_t value) {
  if (hue == value) return;
  hue = value;
  changedA = 1;
  // The tint is part of the picture's name, so another picture has to be opened.
  pictureOutOfDate = true;
}

void TOrvButton::SetSaturation(int32_t value) {
  if (saturation == value) return;
  saturation = value;
  changedA = 1;
  pictureOutOfDate = true;
}

void TOrvButton::SetLightness(int32_t value) {
  if (lightness == value) return;
  lightness = value;
  changedA = 1;
  pictureOutOfDate = true;
}

void TOrvButton::SetCaptionMargin(float percent) {
  // Defined for a caption of one keyframe; with none or several there is
  // no single scale to set.
  if (!caption || caption->props->KeyFrameCount() != 1) return;
  TOrvKeyFrame* key = caption->props->KeyFrame(0);
  // A margin of 20 percent gives scale 80 on both axes; UpdateWidth turns the X scale back into
  // the margin 20.
  const double scale = kFullScale - percent;
  float current = 0;
  key->GetRowValue(ScaleXRow(), current);
  if (double(current) == scale) return;
  key->SetRowValue(ScaleXRow(), scale);
  key->SetRowValue(ScaleYRow(), scale);
}

// Needs a caption. A text without height gives 0, which leaves the width to the offset and the
// least width.
double TOrvButton::CaptionAspect() {
  TFloatPoint natural = caption->naturalSize;
  if (!(natural.Y > 0)) natural = caption->MeasureNaturalSize();
  return natural.Y > 0 ? double(natural.X) / natural.Y : 0;
}

void TOrvButton::UpdateWidth(double aspect) {
  const int32_t H = buttonHeight;
  if (!caption || H == 0) return;
  float scaleX = kFullScale;
  if (caption->props->KeyFrameCount() > 0) caption->props->KeyFrame(0)->GetRowValue(ScaleXRow(), scaleX);
  const double margin = caption->props->KeyFrameCount() > 0 ? kFullScale - scaleX : 0;
  // With H 50, offsetX 100, scale 80 and aspect 3, the text is 50 - 10 = 40 high and 120 wide, and
  // the offset adds 50, so w is 170.
  int32_t w = RoundHalfEven(double(H) * offsetX / 100 + (H - RoundHalfEven(H * margin / 100)) * aspect);
  // The button is at least as wide as it is high; the upper limit comes after this and wins over
  // both minimums.
  w = std::max({w, RoundHalfEven(double(H) * minWidth / 100), H});
  // The width comes from the show and its theme; the producer draws no
  // wider, so neither is the picture asked for.
  w = std::min(w, effects::kMaxButtonSide);
  if (picture && picture->Params.Size.cx != w) pictureOutOfDate = true;
  buttonWidth = w;
}

void TOrvButton::EnsurePicture() {
  if (caption) UpdateWidth(CaptionAspect());
  if (picture && !pictureOutOfDate) return;
  ReleaseAndNil(picture);
  // A state beyond the table borrows slot 0 just to bind the reference; the test below keeps it
  // from taking that picture.
  TImage*& kept = statePictures[state < effects::kButtonStateCount ? state : 0];
  // A kept picture of another width (the caption changed since) would be
  // taken again and again and never fit.
  if (kept && kept->Params.Size.cx != buttonWidth) ReleaseAndNil(kept);
  if (kept && state < effects::kButtonStateCount) {
    picture = kept;
    // The slot and the picture member each hold a reference, so either can be released alone.
    picture->AddRef();
  } else if (themeLoaded) {
    TOrvSlideHost* host = GetHostOrNil();
    if (host && host->accessor)
      picture = host->accessor->OpenImage(effects::MakeButtonName(theme, state, buttonWidth, hue, saturation, lightness));
    // Makes UpdateShadow build a new shadow even if its parameters are the same.
    pictureChanged = true;
  }
  changedA = 1;
  if (picture) {
    const TSize size = picture->Params.Size;
    SetSize(float(size.cx), float(size.cy));
    contentSize = ownSize;
  }
  // Cleared even if nothing was opened: the null picture alone makes the next call try again.
  pictureOutOfDate = false;
}

// Both are percentages: 80 and 50 give 40.
double TOrvButton::GetDrawOpacity() { return GetOpacity() * buttonOpacity / 100; }

void TOrvButton::UpdateGeometry(bool recurse) {
  EnsurePicture();
  // Both modes give the container's height over the own height, so the
  // button is Scale.Y percent of its container high.
  const TFloatPoint container = GetContainerSize();
  // A 300 by 50 button (6) in a 400 by 300 container (1.33) is the wider one and gets fit_Cover.
  // In a 1000 by 100 container (10) it gets fit_PlaceInto, as it does when a height is zero.
  const bool narrower = !(ownSize.Y > 0) || !(container.Y > 0) ||
                        double(ownSize.X) / ownSize.Y <= double(container.X) / container.Y;
  fitMode = narrower ? fit_PlaceInto : fit_Cover;
  TOrvImage::UpdateGeometry(recurse);
}

void TOrvButton::LoadFromNode(TOrvObjectProps* p, bool reload) {
  ReleaseAndNil(picture);
  changedA = 1;
  SetTheme(GetValue(p->FindNodeItem(u"Theme")));
  SetButtonOpacity(float(GetFloat(p->FindNodeItem(u"BtnOpacity"), kDefaultPercent)));
  SetTextOpacity(float(GetFloat(p->FindNodeItem(u"TxtOpacity"), kDefaultPercent)));
  SetHue(GetInteger(p->FindNodeItem(u"Hue"), 0));
  SetSaturation(GetInteger(p->FindNodeItem(u"Saturation"), 0));
  SetLightness(GetInteger(p->FindNodeItem(u"Lightness"), 0));
  TOrvImage::LoadFromNode(p, reload);
  // Must follow SetTheme: without a value in the node, the theme's least width stays.
  SetMinWidth(float(GetFloat(p->FindNodeItem(u"BtnMinWidth"), minWidth)));
  SetOffsetX(float(GetFloat(p->FindNodeItem(u"BtnOffsetX"), kDefaultPercent)));
  // Has to come after the base class's load, which sets the bias from the node.
  SetMipLodBias(0);
}

void TOrvButton::PrepareTextures(T3DScreen* screen) {
  if (!screen || !screen->IsDeviceReady()) return;
  TRef<T3DDrawer> drawer = TRef<T3DDrawer>::Adopt(New<T3DDrawer>(screen));
  // Normal comes last, so the button ends in that state with its picture current.
  for (uint8_t s : {effects::bs_Hover, effects::bs_Click}) {
    SetState(s);
    ReleaseAndNil(statePictures[s]);
    // Moves the reference into the slot and leaves picture null, so the next SetState has to fetch
    // its own.
    statePictures[s] = std::exchange(picture, nullptr);
    if (statePictures[s] && width > 0 && height > 0) {
      TPictureParams params;
      GetDrawParams(params, nullptr);
      drawer->InvalidateTexture(statePictures[s], params);
    }
  }
  SetState(effects::bs_Normal);
  TOrvImage::PrepareTextures(screen);
  if (statePictures[effects::bs_Normal] != picture) {
    ReleaseAndNil(statePictures[effects::bs_Normal]);
    statePictures[effects::bs_Normal] = picture;
    if (picture) picture->AddRef();
  }
}

}  // namespace cv::cvOrvObjects4

/*
 * Computes a time-based fade between 0 and 1, and gives a caption the look and mouse response of a
 * link. A fade stores no current value: SetFadeTarget picks a start time and a rate, and
 * GetFadeValue derives the value from the clock on request. THyperlinkHelper subscribes to its
 * caption's events and turns them into ApplyLook calls, which rebuild the font from the enabled
 * state, the hover state and LinkColor.
 */
#include "ui/controls/cvFrameHyperlink.h"

#include <cmath>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "imaging/SysRounding.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {

namespace {

constexpr TFontStyles kUnderline = 4;
constexpr double kFadeEndTolerance = 1e-9;

double Now() { return static_cast<double>(ReadMsClock()); }

TFColor RgbOf(uint32_t argb) { return MakeFColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

}  // namespace

double GetFadeValue(TFadeRecord& fade) {
  if (fade.Active) {
    const double v = (Now() - fade.StartTime) * fade.Rate;
    // A run of d milliseconds ends at d, whatever 1/d rounds to.
    if ((fade.Target == 1 && v < 1 - kFadeEndTolerance) || (fade.Target == 0 && v > kFadeEndTolerance)) return v;
    fade.Active = 0;
  }
  return fade.Target ? 1.0 : 0.0;
}

bool SetFadeTarget(TFadeRecord& fade, uint8_t target, int32_t duration) {
  const bool changed = fade.Active || target != fade.Target;
  if (changed && duration > 0) {
    // With a duration of 200 and a value of 0.25, a fade to 1 has 150 ms left and gets a start 50
    // ms in the past; a fade to 0 has 50 ms left and gets a start 50 ms in the future. A rest that
    // rounds below 1 ms jumps to the target.
    const double b = GetFadeValue(fade);
    const double rest = target == 1 ? duration * (1 - b) : duration * b;
    if (RoundInt(rest) < 1) {
      fade.Active = 0;
    } else {
      const double s = target == 1 ? 1.0 : -1.0;
      // Started so that the value now is b: the fade continues from it.
      fade.StartTime = Now() - duration * s * b;
      fade.Rate = s / duration;
      fade.Active = 1;
    }
  } else {
    fade.Active = 0;
  }
  fade.Target = target;
  return changed;
}

THyperlinkHelper::THyperlinkHelper(TFrameCaption* caption) : Caption(caption) {
  caption->HitTransparent = 0;
  caption->GetEvents()->SubscribeMany({kCtrlDisposing, kCtrlMouse, kCtrlMouseLeave, kCtrlEnabledChanged}, this);
  caption->GetTags()->Add(static_cast<TRefObject*>(this));
  // Must be read before ApplyLook, which overwrites the caption's font.
  FormerColor = caption->Font.Color;
  ApplyLook(false);
}

THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption) {
  if (!caption) return nullptr;
  if (auto* helper = caption->FindTag<THyperlinkHelper>()) return helper;
  return New<THyperlinkHelper>(caption);
}

void THyperlinkHelper::Dispose() {
  // After kCtrlDisposing Caption is already null, so the tag list of a dying caption is left
  // alone.
  if (Caption) Caption->GetTags()->Remove(static_cast<TRefObject*>(this));
  Caption = nullptr;
  TEventHandler::Dispose();
}

void THyperlinkHelper::ApplyLook(bool hovered) {
  if (!Caption) return;
  TFontParams font = Caption->Font;
  TControlStyles* styles = Caption->GetStyles();
  const TFColor link = styles ? RgbOf(styles->SelFone) : FormerColor;
  // Disabled is tested first, so it wins over hover.
  if (!Caption->GetEnabled()) {
    font.Style = 0;
    font.Color = styles ? RgbOf(styles->Shadow3D) : FormerColor;
  } else if (hovered) {
    font.Style = kUnderline;
    font.Color = link;
  } else {
    font.Style = 0;
    font.Color = LinkColor ? link : FormerColor;
  }
  // The look's style and colour must not follow the inherited font.
  Caption->SetFont(font, Caption->FontFollowMask & ~(kFontParamStyle | kFontParamColors));
}

void THyperlinkHelper::SetPassive(bool on) {
  // Without a change or a caption there is nothing to update, and just the flag is stored.
  if (Passive == on || !Caption) {
    Passive = on;
    return;
  }
  Passive = on;
  if (on) {
    if (TransparentWhenPassive) Caption->HitTransparent = 1;
    Caption->RefreshMouse();
  } else {
    Caption->HitTransparent = 0;
    ApplyLook(false);
  }
}

void THyperlinkHelper::SetLinkColor(bool on) {
  LinkColor = on;
  ApplyLook(false);
}

void THyperlinkHelper::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (owner != Caption || !Caption) return;
  switch (tag) {
    case kCtrlDisposing:
      Caption = nullptr;
      break;
    case kCtrlEnabledChanged:
    case kCtrlMouseLeave:
      ApplyLook(false);
      break;
    case kCtrlMouse:
      if (!Passive) {
        auto* mouse = static_cast<TMouseData*>(data);
        // The position is tested on each event, so one outside the caption, or one without data,
        // gives the plain look.
        ApplyLook(mouse && Caption->HitTest(mouse->Pos.X, mouse->Pos.Y) && Caption->GetEnabled());
      }
      break;
    default:
      break;
  }
}

}  // namespace cv

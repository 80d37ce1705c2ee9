/*
 * Turns the stored description of a transition (a type code, flags and number parameters) into a
 * filter ready to draw. ChooseEffectFilter reads the description and fills a plain recipe;
 * CreateEffectFilter passes that to the maker registered for its class, and CreateTransitionFilter
 * then sets the filter up for its rectangle. Makers and the slide hook sit in atomic slots shared
 * by the whole program, and a class without a maker falls back to the cross-fade. The last lines
 * connect this path to the drawer's transition factory.
 */
#include "effects/cvOrvTypes2.h"

#include <array>
#include <atomic>
#include <utility>

#include "core/cvIni.h"
#include "imaging/SysRounding.h"
#include "imaging/cvColorUtils.h"

namespace cv {

namespace {

// Centres are stored in hundredths, so 50 means the middle, 0.5.
constexpr double kCentreScale = 0.01;
constexpr double kHalf = 0.5;
// The random cells' appearance codes from 100 on all mean this one.
constexpr int32_t kAppearanceLimit = 100;
constexpr int32_t kAppearanceBeyond = 1000;
// Directions of push, slide, flip and swap for Flags[0] .. [3].
constexpr std::array<int32_t, 4> kSideDirections = {2, 4, 1, 3};
// Broom corner codes for Flags[2], [3], [4], [5], [7], [8], [9], [10].
constexpr std::array<int32_t, 8> kBroomFlags = {2, 3, 4, 5, 7, 8, 9, 10};
// Paired by position with the flags above: flag 4 is third there and gives code 5 here. The two
// lists must be changed together.
constexpr std::array<int32_t, 8> kBroomCodes = {8, 1, 5, 4, 2, 7, 3, 6};
constexpr int32_t kBroomMirrored = 8;
constexpr int32_t kHourHandCentreFlag = 6;
constexpr int32_t kRollKindEdge = 14;
constexpr int32_t kRollKindCorner = 15;
// Entry k belongs to flag k + 2, so flag 2 gives variant 3 and flag 9 gives variant 1.
constexpr std::array<int32_t, 8> kRollVariants = {3, 4, 4, 3, 1, 2, 2, 1};
constexpr int32_t kRollMirrored = 4;
constexpr int32_t kRollDefaultVariant = 1;

// The slots are initialised as constants, before dynamic initialisers run, so other files can
// register their makers during start-up in any order.
std::array<std::atomic<TFilterMaker>, kFilterClassCount> filterMakers{};
std::atomic<TSlideEffectHook> slideEffectHook{nullptr};

TFilterRecipe Recipe(TFilterClass filterClass) {
  TFilterRecipe recipe{};
  recipe.Class = filterClass;
  return recipe;
}

TFilterRecipe WithFloats(TFilterClass filterClass, float a, float b) {
  TFilterRecipe recipe = Recipe(filterClass);
  recipe.Floats[0] = a;
  recipe.Floats[1] = b;
  return recipe;
}

TFilterRecipe WithInts(TFilterClass filterClass, int32_t a, int32_t b) {
  TFilterRecipe recipe = Recipe(filterClass);
  recipe.Ints[0] = a;
  recipe.Ints[1] = b;
  return recipe;
}

// SetsReverse makes CreateEffectFilter overwrite the filter's Reverse. Recipes for the roll and
// the broom leave it unset, because those filters derive Reverse from their variant or code.
TFilterRecipe Reversed(TFilterRecipe recipe, bool reverse) {
  recipe.SetsReverse = true;
  recipe.Reverse = reverse;
  return recipe;
}

// The clock's flag is tested before the broom's, and among these the first in the list wins. When
// none is set, r is left as it was.
bool ChooseHourHand(int32_t width, int32_t height, const TOrvEffect& e, TFilterRecipe& r) {
  if (e.Flag(kHourHandCentreFlag)) {
    r = WithFloats(TFilterClass::Clock, kHalf, kHalf);
    r.Bools[0] = e.Flag(1);
    return true;
  }
  for (size_t k = 0; k < kBroomFlags.size(); ++k) {
    if (!e.Flag(kBroomFlags[k])) continue;
    r = Recipe(TFilterClass::Broom);
    // Flag 4 together with flag 1 gives 5 + 8 = 13, which the broom filter splits again into code
    // 5 and a backward sweep.
    r.Ints[0] = kBroomCodes[k] + (e.Flag(1) ? kBroomMirrored : 0);
    // The offset is a share of the mean of both sides: 800 by 600 with a parameter of 0.1 gives 70
    // pixels. Adding in double keeps large sizes from overflowing.
    r.Floats[0] = static_cast<float>((static_cast<double>(width) + height) * kHalf * e.FloatParam(0));
    return true;
  }
  return false;
}

// Flag 0 reverses the shape, but by two routes: the circle carries it in Bools[0] for its maker,
// the rhomb and the square have it set on the finished filter.
bool ChooseShapes(const TOrvEffect& e, TFilterRecipe& r) {
  const float x = static_cast<float>(e.IntParam(0) * kCentreScale);
  const float y = static_cast<float>(e.IntParam(1) * kCentreScale);
  if (e.Flag(2)) {
    r = WithFloats(TFilterClass::Circle, x, y);
    r.Bools[0] = e.Flag(0);
  } else if (e.Flag(3)) {
    r = Reversed(WithFloats(TFilterClass::Rhomb, x, y), e.Flag(0));
  } else if (e.Flag(4)) {
    r = Reversed(WithFloats(TFilterClass::Square, x, y), e.Flag(0));
  } else {
    return false;
  }
  return true;
}

bool ChooseGates(const TOrvEffect& e, TFilterRecipe& r) {
  // The row number is the flag number. Rows 0 and 4 differ only in Reverse, as do rows 1 and 5;
  // the lowest set flag decides.
  const std::array<TFilterRecipe, 8> rows = {
      Reversed(WithFloats(TFilterClass::HLines, kHalf, kHalf), true),
      Reversed(WithFloats(TFilterClass::VLines, kHalf, kHalf), true),
      WithInts(TFilterClass::DiagLines, 8, 1),
      WithInts(TFilterClass::DiagLines, 8, 3),
      Reversed(WithFloats(TFilterClass::HLines, kHalf, kHalf), false),
      Reversed(WithFloats(TFilterClass::VLines, kHalf, kHalf), false),
      WithInts(TFilterClass::DiagLines, 8, 2),
      WithInts(TFilterClass::DiagLines, 8, 4),
  };
  for (size_t k = 0; k < rows.size(); ++k)
    if (e.Flag(static_cast<int32_t>(k))) {
      r = rows[k];
      return true;
    }
  return false;
}

bool ChoosePage(const TOrvEffect& e, TFilterRecipe& r) {
  // Again one row for each flag, but without Reversed, so these filters keep the Reverse their
  // makers give them.
  const std::array<TFilterRecipe, 8> rows = {
      WithInts(TFilterClass::DiagLines, 10, 2), WithFloats(TFilterClass::VLines, 0, 1),
      WithInts(TFilterClass::DiagLines, 10, 3), WithFloats(TFilterClass::HLines, 1, 0),
      WithFloats(TFilterClass::HLines, 0, 0),   WithInts(TFilterClass::DiagLines, 10, 4),
      WithFloats(TFilterClass::VLines, 0, 0),   WithInts(TFilterClass::DiagLines, 10, 1),
  };
  for (size_t k = 0; k < rows.size(); ++k)
    if (e.Flag(static_cast<int32_t>(k))) {
      r = rows[k];
      return true;
    }
  return false;
}

// The first set flag of 0 .. 3 as its direction; false when none is set.
bool SideDirection(const TOrvEffect& e, int32_t& direction) {
  for (size_t k = 0; k < kSideDirections.size(); ++k)
    if (e.Flag(static_cast<int32_t>(k))) {
      direction = kSideDirections[k];
      return true;
    }
  return false;
}

// Always produces a recipe: with no flag from 2 to 9 set, it is an edge roll of variant 1.
void ChooseCurling(int32_t width, const TOrvEffect& e, TFilterRecipe& r) {
  r = Recipe(TFilterClass::Roll);
  const bool corner = e.Flag(2) || e.Flag(4) || e.Flag(7) || e.Flag(9);
  int32_t variant = kRollDefaultVariant;
  for (size_t k = 0; k < kRollVariants.size(); ++k)
    if (e.Flag(static_cast<int32_t>(k) + 2)) {
      variant = kRollVariants[k];
      break;
    }
  r.Ints[0] = corner ? kRollKindCorner : kRollKindEdge;
  // Variant 3 with flag 1 becomes 7, one of the mirrored variants the roll filter plays backwards.
  r.Ints[1] = variant + (e.Flag(1) ? kRollMirrored : 0);
  r.PipeMode = e.IntParam(0) == 1;
  // The radius is a share of the width, cut to whole pixels: 800 with 0.1 gives 80. Values too
  // small are raised later by the roll filter.
  r.RollRadius = TruncInt(static_cast<double>(width) * e.FloatParam(0));
  r.UseColor = e.Flag(10);
  r.Color = ColorRefToFColor(static_cast<uint32_t>(e.IntParam(1)));
  r.UseVolume = e.Flag(11);
  r.Volume = e.FloatParam(1);
}

}  // namespace

TOrvEffect::TOrvEffect(int32_t effectType) : Softness(kCreationSoftness), EffectType(effectType) {}

// A value below the minimum is replaced by the creation default, not raised to the minimum.
void TOrvEffect::SetSoftness(double value) { Softness = value < kMinSoftness ? kCreationSoftness : value; }

// An index outside the list reads as not set, so a description with fewer flags than an effect
// asks for is still valid. The sign is tested before the cast, which would turn -1 into a huge
// index.
bool TOrvEffect::Flag(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < Flags.size() && Flags[static_cast<size_t>(index)] != 0;
}

int32_t TOrvEffect::IntParam(int32_t index, int32_t defaultValue) const {
  return index >= 0 && static_cast<size_t>(index) < IntParams.size() ? IntParams[static_cast<size_t>(index)]
                                                                       : defaultValue;
}

float TOrvEffect::FloatParam(int32_t index, float defaultValue) const {
  return index >= 0 && static_cast<size_t>(index) < FloatParams.size() ? FloatParams[static_cast<size_t>(index)]
                                                                         : defaultValue;
}

void TOrvEffect::Dispose() {
  cv::Free(std::exchange(CustomEffect, nullptr));
  TRefObject::Dispose();
}

void TOrvFilter::Dispose() {
  cv::Free(std::exchange(Effect, nullptr));
  cv::Free(std::exchange(DrawFilter, nullptr));
  TRefObject::Dispose();
}

double& IncDouble(double& value, double delta) {
  value += delta;
  return value;
}

double SlideSpanEnd(const TSlideSpan& span) { return span.End + span.NextTransition; }

double SlideSpanInEnd(const TSlideSpan& span) { return span.Start + span.InTransition; }

// Returns the maker it replaces, so a caller can put it back. The class must be one of the counted
// ones, as it indexes the table directly.
TFilterMaker SetFilterMaker(TFilterClass filterClass, TFilterMaker maker) {
  return filterMakers[static_cast<size_t>(filterClass)].exchange(maker);
}

TSlideEffectHook SetSlideEffectHook(TSlideEffectHook hook) { return slideEffectHook.exchange(hook); }

// Returns false when the flags name no shape or direction for a type that needs one; r is then
// untouched. Types it doesn't list succeed as a cross-fade.
bool ChooseEffectFilter(int32_t width, int32_t height, const TOrvEffect& e, TFilterRecipe& r) {
  int32_t direction = 0;
  switch (e.EffectType) {
    case kEffectHourHand:
      return ChooseHourHand(width, height, e, r);
    case kEffectShapes:
      return ChooseShapes(e, r);
    case kEffectGates:
      return ChooseGates(e, r);
    case kEffectPage:
      return ChoosePage(e, r);
    case kEffectMosaic:
      r = Recipe(TFilterClass::Random);
      r.Ints[0] = e.IntParam(0);
      r.Ints[1] = e.IntParam(1);
      r.Ints[2] = e.IntParam(3);
      // 99 is passed on unchanged, while 100 and everything above it become 1000.
      r.Appearance = e.IntParam(2) < kAppearanceLimit ? e.IntParam(2) : kAppearanceBeyond;
      return true;
    case kEffectPush:
    case kEffectSlide:
      if (!SideDirection(e, direction)) return false;
      r = Recipe(e.EffectType == kEffectPush ? TFilterClass::Push : TFilterClass::Slide);
      r.Ints[0] = direction;
      return true;
    case kEffectCurling:
      ChooseCurling(width, e, r);
      return true;
    case kEffectFlip:
      if (!SideDirection(e, direction)) return false;
      r = Recipe(TFilterClass::Overturn);
      r.Ints[0] = direction;
      r.Floats[0] = e.FloatParam(0);
      r.Bools[0] = e.Flag(4);
      r.Bools[1] = e.Flag(5);
      return true;
    case kEffectSwap:
      if (!SideDirection(e, direction)) return false;
      r = Recipe(TFilterClass::TwoSlides);
      r.Ints[0] = direction;
      // Depth, distance and angle in degrees, in the order the swap's maker reads them.
      for (int32_t k = 0; k < 3; ++k) r.Floats[k] = e.FloatParam(k);
      return true;
    default:
      // The dissolve, a slide-made effect without its hook and unknown
      // codes all cross-fade.
      r = Recipe(TFilterClass::Alpha);
      return true;
  }
}

TDrawFilter* CreateEffectFilter(int32_t width, int32_t height, TOrvEffect* effect, double /*duration*/,
                                TDrawItem* node) {
  if (!effect) return nullptr;
  // An installed hook has the last word: its result is returned even when it is null. Without one,
  // the effect goes on to the default branch.
  if (effect->EffectType == kEffectSlideMade)
    if (TSlideEffectHook hook = slideEffectHook.load()) return hook(node, effect->CustomEffect);
  TFilterRecipe recipe;
  if (!ChooseEffectFilter(width, height, *effect, recipe)) return nullptr;
  if (TFilterMaker maker = filterMakers[static_cast<size_t>(recipe.Class)].load()) {
    TDrawFilter* filter = maker(recipe);
    // Set after the maker has run, so it overrides whatever the filter's constructor chose.
    if (filter && recipe.SetsReverse) filter->Reverse = recipe.Reverse;
    return filter;
  }
  TFilterMaker fallback = filterMakers[static_cast<size_t>(TFilterClass::Alpha)].load();
  return fallback ? fallback(Recipe(TFilterClass::Alpha)) : nullptr;
}

TDrawFilter* CreateTransitionFilter(const TRect& rect, TOrvEffect* effect, double duration, float softness,
                                    TDrawItem* node) {
  if (!effect) return nullptr;
  const int32_t width = rect.Right - rect.Left;
  const int32_t height = rect.Bottom - rect.Top;
  TDrawFilter* filter = CreateEffectFilter(width, height, effect, duration, node);
  // Softness arrives as a share of the width and is handed on in pixels: 800 with 0.05 gives 40.
  if (filter)
    filter->Setup(rect, static_cast<float>(duration), static_cast<float>(static_cast<double>(width) * softness));
  return filter;
}

namespace {

TDrawFilter* MakeFromEffect(const TRect& rect, TRefObject* effect, double duration, float softness,
                            TDrawItem* node) {
  // The cast yields null for an effect of another type, and CreateTransitionFilter answers null
  // with null.
  return CreateTransitionFilter(rect, dynamic_cast<TOrvEffect*>(effect), duration, softness, node);
}

// The 3-D drawer turns transitions into filters through this factory.
const bool makerInstalled = (SetTransitionFilterMaker(&MakeFromEffect), true);

}  // namespace

}  // namespace cv

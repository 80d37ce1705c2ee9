// A slide's incoming transition as the show describes it (TOrvEffect) and
// as a slide carries it (TOrvFilter), the factory that turns one into a
// drawable filter, and the small helpers on slide time spans that the show
// source, the engine and the music share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/cvDrawFilter.h"

namespace cv {

class TIniSection;

// Type codes of TOrvEffect.EffectType.
constexpr int32_t kEffectDissolve = 1;
constexpr int32_t kEffectHourHand = 2;
constexpr int32_t kEffectShapes = 3;
constexpr int32_t kEffectGates = 4;
constexpr int32_t kEffectPage = 5;
constexpr int32_t kEffectMosaic = 6;
constexpr int32_t kEffectPush = 7;
constexpr int32_t kEffectSlide = 8;
constexpr int32_t kEffectCurling = 9;
constexpr int32_t kEffectFlip = 10;
constexpr int32_t kEffectSwap = 11;
constexpr int32_t kEffectSlideMade = 12;

class TOrvEffect : public TRefObject {
 public:
  static constexpr double kCreationSoftness = 0.001;
  // Values below this are stored as the creation softness.
  static constexpr double kMinSoftness = 0.1;

  explicit TOrvEffect(int32_t effectType);

  void SetSoftness(double value);

  // A fraction of the transition rectangle's width.
  double Softness;
  int32_t EffectType;
  int32_t VariantCount;
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<uint8_t> Flags;
  std::u16string Name;
  // Slide-made transitions only: the parameter section of the chosen
  // variant; one reference held.
  TIniSection* CustomEffect;

  // Out-of-range reads give false or the default, so a record with short
  // arrays builds no filter from memory beyond them.
  bool Flag(int32_t index) const;
  int32_t IntParam(int32_t index, int32_t defaultValue = 0) const;
  float FloatParam(int32_t index, float defaultValue = 0) const;

 protected:
  void Dispose() override;
};

class TOrvFilter : public TRefObject {
 public:
  // Owned.
  TOrvEffect* Effect;
  double Duration;
  float Softness;
  // Milliseconds since the transition began; its owner keeps it current.
  double Time;
  // The drawer's cache, owned; nil until first drawn.
  TDrawFilter* DrawFilter;

 protected:
  void Dispose() override;
};

// The time span of a slide in milliseconds of show time.
struct TSlideSpan {
  double Start;
  double End;
  double InTransition;
  double NextTransition;
};

// Adds delta in place and returns the variable.
double& IncDouble(double& value, double delta);
// When the slide stops being visible.
double SlideSpanEnd(const TSlideSpan& span);
// When its incoming transition is over.
double SlideSpanInEnd(const TSlideSpan& span);

// The filter classes the factory chooses among.
enum class TFilterClass : int32_t {
  Alpha,
  Clock,
  Broom,
  Circle,
  Rhomb,
  Square,
  HLines,
  VLines,
  DiagLines,
  Random,
  Push,
  Slide,
  Roll,
  Overturn,
  TwoSlides,
};
constexpr int32_t kFilterClassCount = static_cast<int32_t>(TFilterClass::TwoSlides) + 1;

// What the factory decided: a class, the arguments of its constructor in
// order (Ints, then Floats, then Bools, as each class takes them) and the
// settings made after construction.
struct TFilterRecipe {
  TFilterClass Class;
  int32_t Ints[3];
  float Floats[3];
  bool Bools[2];
  bool SetsReverse;
  bool Reverse;
  // The random cells' appearance.
  int32_t Appearance;
  // The page roll's settings.
  bool PipeMode;
  int32_t RollRadius;
  bool UseColor;
  TFColor Color;
  bool UseVolume;
  float Volume;
};

// The filter classes register a maker each while they start; the factory
// falls back to the cross-fade's maker for a class without one, and to
// nil without that either. The previous maker is returned.
using TFilterMaker = TDrawFilter* (*)(const TFilterRecipe& recipe);
TFilterMaker SetFilterMaker(TFilterClass filterClass, TFilterMaker maker);

// The slide-made transition's maker; node is the drawn second slide.
using TSlideEffectHook = TDrawFilter* (*)(TDrawItem* node, TIniSection* customEffect);
TSlideEffectHook SetSlideEffectHook(TSlideEffectHook hook);

// The factory's choice for an effect of size width x height; false for no
// transition. Slide-made effects with the hook installed are the hook's.
bool ChooseEffectFilter(int32_t width, int32_t height, const TOrvEffect& effect, TFilterRecipe& recipe);
// A new filter (owned by the caller) or nil.
TDrawFilter* CreateEffectFilter(int32_t width, int32_t height, TOrvEffect* effect, double duration,
                                TDrawItem* node);
// CreateEffectFilter on the rectangle's size, then Setup with an edge of
// width x softness. Nil for a nil effect.
TDrawFilter* CreateTransitionFilter(const TRect& rect, TOrvEffect* effect, double duration, float softness,
                                    TDrawItem* node);

}  // namespace cv

/*
 * Checks how an effect description is turned into a filter, without drawing anything.
 * ChooseEffectFilter fills a recipe from the effect's type, flags and parameters, and
 * CreateEffectFilter passes such a recipe to the maker registered for its class. The tests read
 * the recipe directly, or register makers whose filters just keep what they were given. Makers and
 * the slide hook are global, so MakerScope swaps them for the length of a test and puts them back
 * afterwards.
 */
#include "effects/cvOrvTypes2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvIni.h"

namespace cv {
namespace {

// Takes the place of the real filters, so that a test can see what the factory handed to the
// maker.
class TRecordingFilter : public TDrawFilter {
 public:
  void Draw(TEffController* /*controller*/) override {}
  TFilterRecipe Recipe;
  TIniSection* Section;
};

// The recipe is copied, since the test looks at it after the factory call has returned.
TDrawFilter* MakeRecording(const TFilterRecipe& recipe) {
  auto* filter = New<TRecordingFilter>();
  filter->Recipe = recipe;
  return filter;
}

// Keeps only the pointer, which lets the test check that the hook receives the effect's own
// section.
TDrawFilter* MakeFromSlide(TDrawItem* /*node*/, TIniSection* section) {
  auto* filter = New<TRecordingFilter>();
  filter->Section = section;
  return filter;
}

// Installs recording makers for the classes given (the cross-fade always)
// and puts the previous ones back.
class MakerScope {
 public:
  explicit MakerScope(std::vector<TFilterClass> classes) {
    classes.push_back(TFilterClass::Alpha);
    // All makers are cleared first, so a class that is not listed really has none. The previous
    // makers are saved in the order of the class values, which the destructor relies on as its
    // index.
    for (int32_t i = 0; i < kFilterClassCount; ++i) saved_.push_back(SetFilterMaker(TFilterClass(i), nullptr));
    for (TFilterClass c : classes) SetFilterMaker(c, &MakeRecording);
    hook_ = SetSlideEffectHook(nullptr);
  }
  ~MakerScope() {
    for (int32_t i = 0; i < kFilterClassCount; ++i) SetFilterMaker(TFilterClass(i), saved_[static_cast<size_t>(i)]);
    SetSlideEffectHook(hook_);
  }

 private:
  std::vector<TFilterMaker> saved_;
  TSlideEffectHook hook_;
};

// Each character becomes one flag, set for '1'. The string's length is the array's length, so a
// short string also tests reading past the end.
TRef<TOrvEffect> Effect(int32_t type, const std::string& flags, std::vector<int32_t> ints = {},
                        std::vector<float> floats = {}) {
  TRef<TOrvEffect> effect = TRef<TOrvEffect>::Adopt(New<TOrvEffect>(type));
  for (char c : flags) effect->Flags.push_back(c == '1');
  effect->IntParams = std::move(ints);
  effect->FloatParams = std::move(floats);
  return effect;
}

TEST(OrvEffect, Softness) {
  TRef<TOrvEffect> effect = Effect(2, "");
  EXPECT_EQ(effect->Softness, 0.001);
  struct Case {
    double set;
    double stored;
  };
  // Values below 0.1 are replaced by 0.001, negative ones included; from 0.1 on they are kept as
  // given. 0.0999 and 0.1 sit on both sides of that limit.
  const Case cases[] = {{0.0999, 0.001}, {0.1, 0.1}, {0.35, 0.35}, {-3, 0.001}};
  for (const Case& c : cases) {
    effect->SetSoftness(c.set);
    EXPECT_EQ(effect->Softness, c.stored) << c.set;
  }
}

TEST(OrvEffect, SpanHelpers) {
  // The fields are start, end, and the lengths of the transitions in and out. The span ends with
  // the second transition, 5000 + 700, and the first is over at 1000 + 300.
  const TSlideSpan span = {1000, 5000, 300, 700};
  EXPECT_EQ(SlideSpanEnd(span), 5700);
  EXPECT_EQ(SlideSpanInEnd(span), 1300);
  double value = 2;
  // The function returns a reference to the raised variable, so the sum is 2 + 3 + 1.
  IncDouble(value, 3) += 1;
  EXPECT_EQ(value, 6);
}

TEST(FilterFactory, ChoosesByTypeAndFirstSetFlag) {
  // When chosen is false the remaining columns are placeholders that are not compared. What the
  // ints, floats and the bool mean depends on the filter class.
  struct Case {
    int32_t type;
    const char* flags;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    bool chosen;
    TFilterClass filterClass;
    int32_t int0, int1;
    float float0, float1;
    bool bool0;
    int reverse;  // -1 not set
  };
  // In types 2 and 3 the leading flags only give a direction and a later one picks the shape, so
  // type 2 with just its first two flags set is refused. Centres are given in percent and come out
  // as fractions: 25 and 75 become 0.25 and 0.75. The broom's float parameter is scaled by 75, so
  // 0.5 gives 37.5.
  const Case cases[] = {
      {1, "1", {}, {}, true, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      // The centre wins over a corner.
      {2, "00100010000", {}, {0.5f}, true, TFilterClass::Clock, 0, 0, 0.5f, 0.5f, false, -1},
      {2, "01000010000", {}, {}, true, TFilterClass::Clock, 0, 0, 0.5f, 0.5f, true, -1},
      {2, "10100000000", {}, {0.5f}, true, TFilterClass::Broom, 8, 0, 37.5f, 0, false, -1},
      {2, "01000000001", {}, {1}, true, TFilterClass::Broom, 14, 0, 75, 0, false, -1},
      {2, "11000000000", {}, {}, false, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      {3, "10100", {25, 75}, {}, true, TFilterClass::Circle, 0, 0, 0.25f, 0.75f, true, -1},
      {3, "10010", {50, 50}, {}, true, TFilterClass::Rhomb, 0, 0, 0.5f, 0.5f, false, 1},
      {3, "00001", {50, 50}, {}, true, TFilterClass::Square, 0, 0, 0.5f, 0.5f, false, 0},
      {4, "10000000", {}, {}, true, TFilterClass::HLines, 0, 0, 0.5f, 0.5f, false, 1},
      {4, "00010000", {}, {}, true, TFilterClass::DiagLines, 8, 3, 0, 0, false, -1},
      {4, "00000100", {}, {}, true, TFilterClass::VLines, 0, 0, 0.5f, 0.5f, false, 0},
      {4, "00000000", {}, {}, false, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      {5, "01000000", {}, {}, true, TFilterClass::VLines, 0, 0, 0, 1, false, -1},
      {5, "00000001", {}, {}, true, TFilterClass::DiagLines, 10, 1, 0, 0, false, -1},
      {6, "1", {4, 3, 99, 1234}, {}, true, TFilterClass::Random, 4, 3, 0, 0, false, -1},
      {7, "0010", {}, {}, true, TFilterClass::Push, 1, 0, 0, 0, false, -1},
      {8, "1000", {}, {}, true, TFilterClass::Slide, 2, 0, 0, 0, false, -1},
      {8, "0000", {}, {}, false, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      {10, "010010", {}, {0.25f}, true, TFilterClass::Overturn, 4, 0, 0.25f, 0, true, -1},
      {11, "0001", {}, {4, 1, 60}, true, TFilterClass::TwoSlides, 3, 0, 4, 1, false, -1},
      {12, "1", {}, {}, true, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      {0, "", {}, {}, true, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      {13, "", {}, {}, true, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
      {-1, "", {}, {}, true, TFilterClass::Alpha, 0, 0, 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.flags);
    TRef<TOrvEffect> effect = Effect(c.type, c.flags, c.ints, c.floats);
    // A fresh, zeroed recipe for each case makes the expected zeros mean that the field was not
    // filled, not that an earlier case left them.
    TFilterRecipe recipe{};
    ASSERT_EQ(ChooseEffectFilter(100, 50, *effect, recipe), c.chosen);
    if (!c.chosen) continue;
    EXPECT_EQ(recipe.Class, c.filterClass);
    EXPECT_EQ(recipe.Ints[0], c.int0);
    EXPECT_EQ(recipe.Ints[1], c.int1);
    EXPECT_FLOAT_EQ(recipe.Floats[0], c.float0);
    EXPECT_FLOAT_EQ(recipe.Floats[1], c.float1);
    EXPECT_EQ(recipe.Bools[0], c.bool0);
    // SetsReverse tells a recipe that leaves the direction alone from one that sets it to false.
    EXPECT_EQ(recipe.SetsReverse, c.reverse >= 0);
    if (c.reverse >= 0) {
      EXPECT_EQ(recipe.Reverse, c.reverse == 1);
    }
  }
}

TEST(FilterFactory, MosaicAppearanceAndSeed) {
  struct Case {
    int32_t appearance;
    int32_t expected;
  };
  // 99 is the last value kept; from 100 on it becomes 1000.
  for (const Case& c : {Case{99, 99}, Case{100, 1000}, Case{5000, 1000}}) {
    TFilterRecipe recipe{};
    ASSERT_TRUE(ChooseEffectFilter(10, 10, *Effect(6, "1", {2, 3, c.appearance, 77}), recipe));
    EXPECT_EQ(recipe.Appearance, c.expected);
    // The appearance has a field of its own, so the seed moves from the fourth parameter to the
    // third int.
    EXPECT_EQ(recipe.Ints[2], 77);
  }
}

TEST(FilterFactory, CurlingKindsVariantsAndSettings) {
  struct Case {
    const char* flags;
    int32_t kind, variant;
  };
  // Unlike types 2 to 5, this type makes a choice even with no flag set: kind 14, variant 1. Flag
  // 1 alone gives variant 5, and together with flag 8 variant 6.
  const Case cases[] = {
      {"000000000000", 14, 1}, {"010000000000", 14, 5}, {"001000000000", 15, 3}, {"000100000000", 14, 4},
      {"000001000000", 14, 3}, {"000000100000", 14, 1}, {"010000001000", 14, 6}, {"000000000100", 15, 1},
  };
  for (const Case& c : cases) {
    TFilterRecipe recipe{};
    ASSERT_TRUE(ChooseEffectFilter(200, 100, *Effect(9, c.flags, {1, 0x0000FF}, {0.1f, 0.3f}), recipe));
    EXPECT_EQ(recipe.Class, TFilterClass::Roll);
    EXPECT_EQ(recipe.Ints[0], c.kind) << c.flags;
    EXPECT_EQ(recipe.Ints[1], c.variant) << c.flags;
  }
  TFilterRecipe recipe{};
  ChooseEffectFilter(333, 100, *Effect(9, "000000000011", {2, 0x00FF8040}, {0.5f, 0.3f}), recipe);
  EXPECT_FALSE(recipe.PipeMode);
  // Half of the width 333 is 166.5, which is cut to 166 and not rounded.
  EXPECT_EQ(recipe.RollRadius, 166);
  EXPECT_TRUE(recipe.UseColor);
  EXPECT_TRUE(recipe.UseVolume);
  // The colour holds red in its lowest byte: 0x00FF8040 splits into 0x40, 0x80 and 0xFF.
  EXPECT_EQ(recipe.Color.R, 0x40);
  EXPECT_EQ(recipe.Color.G, 0x80);
  EXPECT_EQ(recipe.Color.B, 0xFF);
  EXPECT_FLOAT_EQ(recipe.Volume, 0.3f);
}

TEST(FilterFactory, ShortArraysReadAsClear) {
  TFilterRecipe recipe{};
  // Only the first flag exists here and the rest count as clear, so no shape is picked. Missing
  // ints read as 0 in the same way, but type 6 is still chosen.
  EXPECT_FALSE(ChooseEffectFilter(10, 10, *Effect(2, "1"), recipe));
  ASSERT_TRUE(ChooseEffectFilter(10, 10, *Effect(6, ""), recipe));
  EXPECT_EQ(recipe.Ints[0], 0);
}

TEST(FilterFactory, MakersFallbackAndSlideHook) {
  MakerScope scope({TFilterClass::Square});
  TRef<TOrvEffect> square = Effect(3, "10001", {50, 50});
  // The cast holds because the scope leaves no maker in place but the recording ones.
  TRef<TRecordingFilter> made =
      TRef<TRecordingFilter>::Adopt(static_cast<TRecordingFilter*>(CreateEffectFilter(10, 10, square.Get(), 1, nullptr)));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Recipe.Class, TFilterClass::Square);
  // The factory applies the recipe's reverse to the finished filter; the maker above does not set
  // it.
  EXPECT_TRUE(made->Reverse);

  // No maker for the rhomb yet: the cross-fade, not reversed.
  TRef<TRecordingFilter> fallback = TRef<TRecordingFilter>::Adopt(
      static_cast<TRecordingFilter*>(CreateEffectFilter(10, 10, Effect(3, "10010").Get(), 1, nullptr)));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->Recipe.Class, TFilterClass::Alpha);
  EXPECT_FALSE(fallback->Reverse);
  // A refused effect gives no filter at all, although a cross-fade maker is registered. The
  // fallback is for a chosen class without a maker.
  EXPECT_EQ(CreateEffectFilter(10, 10, Effect(7, "0000").Get(), 1, nullptr), nullptr);
  EXPECT_EQ(CreateEffectFilter(10, 10, nullptr, 1, nullptr), nullptr);

  // The same effect is created twice: without a hook its section is passed over and the cross-fade
  // is used, with a hook the section decides.
  TRef<TOrvEffect> slideMade = Effect(12, "1");
  slideMade->CustomEffect = New<TIniSection>();
  TRef<TRecordingFilter> crossFade = TRef<TRecordingFilter>::Adopt(
      static_cast<TRecordingFilter*>(CreateEffectFilter(10, 10, slideMade.Get(), 1, nullptr)));
  EXPECT_EQ(crossFade->Recipe.Class, TFilterClass::Alpha);
  SetSlideEffectHook(&MakeFromSlide);
  TRef<TRecordingFilter> fromSlide = TRef<TRecordingFilter>::Adopt(
      static_cast<TRecordingFilter*>(CreateEffectFilter(10, 10, slideMade.Get(), 1, nullptr)));
  EXPECT_EQ(fromSlide->Section, slideMade->CustomEffect);
}

TEST(FilterFactory, WithoutAnyMakerNoFilter) {
  MakerScope scope({});
  // The scope has already saved the original maker, so clearing this one does not disturb what is
  // restored.
  SetFilterMaker(TFilterClass::Alpha, nullptr);
  EXPECT_EQ(CreateEffectFilter(10, 10, Effect(1, "1").Get(), 1, nullptr), nullptr);
}

TEST(FilterFactory, TransitionFilterIsSetUpThroughTheDrawersMaker) {
  MakerScope scope({});
  TRef<TOrvEffect> effect = Effect(1, "1");
  // The rectangle is 200 wide, so a softness of 0.25 gives an edge of 50. Its left side is not 0,
  // which would expose a width taken from the right side alone.
  const TRect rect = Rect(10, 0, 210, 100);
  TRef<TDrawFilter> filter = TRef<TDrawFilter>::Adopt(MakeTransitionFilter(rect, effect.Get(), 800, 0.25f, nullptr));
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->Rect.Left, 10);
  EXPECT_EQ(filter->Duration, 800);
  EXPECT_EQ(filter->EdgeWidth, 50);
  EXPECT_EQ(filter->Time, 0);
  EXPECT_EQ(CreateTransitionFilter(rect, nullptr, 800, 0.25f, nullptr), nullptr);
  // The drawer's maker accepts a general object, so one that is not an effect has to be turned
  // down with null.
  TRef<TRefObject> other = TRef<TRefObject>::Adopt(New<TRefObject>());
  EXPECT_EQ(MakeTransitionFilter(rect, other.Get(), 800, 0.25f, nullptr), nullptr);
}

}  // namespace
}  // namespace cv

// The transitions of a project as the show source reads them for each
// slide, and the shuffled choice of the "default" slides.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "slides/cvOrvSource2.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

// Puts flag i at character i and turns a nonzero value into '1', so Flags {1, 0, 1} reads "101"
// and an expected string shows both the order and the length of the record's flags.
std::string FlagText(const TOrvEffect& e) {
  std::string text;
  for (uint8_t f : e.Flags) text += f ? '1' : '0';
  return text;
}

// Length and softness start at 0, so a read that leaves them alone is still seen as 0 by the tests
// that expect no transition.
struct Read {
  TRef<TOrvEffect> effect;
  double length = 0;
  float softness = 0;
};

// Index is 0-based, while SlideEntry numbers the slides from 1. Adopt takes over the reference
// that the reader returns, so the effect is released with the Read; a null result becomes an empty
// reference, which callers must test before they use it.
Read ReadSlide(TOrvSource* source, int32_t index) {
  Read r;
  r.effect = TRef<TOrvEffect>::Adopt(ReadSlideTransition(source, index, r.length, r.softness));
  return r;
}

// One slide whose entry has the given keys, under a project default of
// 2500 ms with the definitions given.
std::string OneSlide(const std::string& entry, const std::string& definitions = "") {
  // The definitions go in before the "end" of TheEffect, which makes them its children and lets
  // them inherit its keys, such as the time of 2500.
  return "[Main]\nobject TheEffect:AnEffect\n  time=2500\n" + definitions + "end\n" + Times({10000}) +
         SlideEntry(1, "", entry);
}

TEST(SlideTransitions, Readers) {
  struct Case {
    const char* entry;
    // For type 0 just the missing effect and the length of 0 are compared; the other columns of
    // such a row are fillers.
    int32_t type;  // 0: no transition
    const char* flags;
    int32_t variants;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    double softness;
    double length;
  };
  // The flags hold the action digits first, then the directions, then switches. For hourhand,
  // action=11 with direction=1x1 gives "11" + "101000000": a character other than 1 and the
  // missing digits count as 0, and 2 actions times 2 directions make 4 variants. Some kinds
  // reorder their directions: push, slide and swap exchange the first two (0100 becomes 1000), and
  // curling moves each digit one place to the left, the first going to the end (01000001 becomes
  // 10000010). The color 255,0,0 is stored as 0x0000FF, with red in the low byte.
  const Case cases[] = {
      {"  ref=quick\n  time=900\n", 0, "", 0, {}, {}, 0, 0},
      {"  ref=dissolve\n  time=0\n", 0, "", 0, {}, {}, 0, 0},
      {"  ref=dissolve\n  time=soon\n", 0, "", 0, {}, {}, 0, 0},
      {"  ref=dissolve\n  time=800\n  checked=0\n", 0, "", 0, {}, {}, 0, 0},
      {"  ref=Dissolve\n  time=800\n", 1, "1", 1, {}, {}, 0.001, 800},
      {"  ref=hourhand\n  time=700\n  action=10\n  direction=000010000\n", 2, "10000010000", 1, {}, {0}, 0.35, 700},
      {"  ref=hourhand\n  time=700\n  action=11\n  direction=1x1\n  offset=0.25\n  smoothline=0.05\n", 2,
       "11101000000", 4, {}, {0.25f}, 0.001, 700},
      {"  ref=shapes\n  time=1\n  action=01\n  direction=001\n  centery=20\n  smoothline=0.2\n", 3, "01001", 1,
       {50, 20}, {}, 0.2, 1},
      {"  ref=gates\n  time=1\n  direction=00100001\n", 4, "00100001", 2, {}, {}, 0.001, 1},
      {"  ref=page\n  time=1\n  direction=1\n", 5, "10000000", 1, {}, {}, 0.001, 1},
      {"  ref=push\n  time=1\n  direction=0100\n", 7, "1000", 1, {}, {}, 0.001, 1},
      {"  ref=slide\n  time=1\n  direction=1011\n", 8, "0111", 3, {}, {}, 0.001, 1},
      {"  ref=curling\n  time=1\n  action=1\n  direction=10000000\n", 9, "100000000100", 1, {1, 0}, {0, 0.125f},
       0.001, 1},
      {"  ref=curling\n  time=1\n  action=01\n  direction=01000001\n  usecolor=1\n  usevolume=yes\n  pipe=0\n"
       "  color=255,0,0\n  radius=0.5\n  3dvolume=2\n",
       9, "011000001010", 2, {0, 0x0000FF}, {0.5f, 2}, 0.001, 1},
      {"  ref=flip\n  time=1\n  direction=0001\n  spin_center=1\n", 10, "000110", 1, {}, {0.5f}, 0.001, 1},
      {"  ref=swap\n  time=1\n  direction=1\n  angle=45\n", 11, "0100", 1, {}, {4, 1, 45}, 0.001, 1},
      {"  ref=mine\n  time=300\n", 12, "1", 1, {}, {}, 0.001, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TestSource s(OneSlide(c.entry));
    Read r = ReadSlide(s.source.Get(), 0);
    // A row without a transition ends here, because the checks below dereference the effect.
    if (c.type == 0) {
      EXPECT_FALSE(r.effect);
      EXPECT_EQ(r.length, 0);
      continue;
    }
    ASSERT_TRUE(r.effect);
    EXPECT_EQ(r.effect->EffectType, c.type);
    EXPECT_EQ(FlagText(*r.effect), c.flags);
    EXPECT_EQ(r.effect->VariantCount, c.variants);
    EXPECT_EQ(r.effect->IntParams, c.ints);
    EXPECT_EQ(r.effect->FloatParams, c.floats);
    EXPECT_DOUBLE_EQ(r.effect->Softness, c.softness);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.effect->Name, u"");
  }
}

// Three levels hold a smoothline: the entry 0.5, the hourhand definition 0.7 and TheEffect 0.3;
// the nearest one wins. The entry has no time, action or direction, so the time of 2500 comes from
// TheEffect and the other two from the definition.
TEST(SlideTransitions, ValuesComeFromTheDefinitionAndItsParent) {
  TestSource s(OneSlide("  ref=hourhand\n  smoothline=0.5\n",
                        "  smoothline=0.3\n  object hourhand:hourhand\n    action=10\n    direction=1\n"
                        "    smoothline=0.7\n  end\n"));
  Read r = ReadSlide(s.source.Get(), 0);
  ASSERT_TRUE(r.effect);
  EXPECT_EQ(r.length, 2500);
  EXPECT_FLOAT_EQ(r.softness, 0.5f);
  // The record's own softness comes from the entry's own key only.
  EXPECT_DOUBLE_EQ(r.effect->Softness, 0.5);
  // The definition's action=10 fills the first two flags, and its direction=1 is padded with zeros
  // to nine.
  EXPECT_EQ(FlagText(*r.effect), "10100000000");
}

// IntParams holds the columns, the rows, a 0 and the seed, in that order. The seed is drawn at
// each read, not kept with the slide, and lies from 0 to 4096 * 4096 - 1.
TEST(SlideTransitions, MosaicGetsAFreshSeedEachTime) {
  TestSource s(OneSlide("  ref=mosaic\n  time=500\n  cols=8\n  rows=6\n"));
  std::set<int32_t> seeds;
  for (int i = 0; i < 4; ++i) {
    Read r = ReadSlide(s.source.Get(), 0);
    ASSERT_TRUE(r.effect);
    ASSERT_EQ(r.effect->IntParams.size(), 4u);
    EXPECT_EQ(r.effect->IntParams[0], 8);
    EXPECT_EQ(r.effect->IntParams[1], 6);
    EXPECT_EQ(r.effect->IntParams[2], 0);
    EXPECT_GE(r.effect->IntParams[3], 0);
    EXPECT_LT(r.effect->IntParams[3], 4096 * 4096);
    seeds.insert(r.effect->IntParams[3]);
  }
  // Random seeds may repeat, so two different ones among the four reads are enough.
  EXPECT_GT(seeds.size(), 1u);
}

TEST(SlideTransitions, ReadersWithoutAnEntryGiveNothing) {
  EXPECT_EQ(ReadMosaicEffect(nullptr), nullptr);
  EXPECT_EQ(ReadDissolveEffect(nullptr), nullptr);
  EXPECT_EQ(ReadCurlingEffect(nullptr), nullptr);
  EXPECT_EQ(ReadSlideMadeEffect(nullptr), nullptr);
  // A slide whose section is missing has no entry, and no transition.
  TestSource s("[Main]\n" + Times({1000, 2000}) + SlideEntry(1, "", "  ref=dissolve\n  time=5\n"));
  // Index 1 is inside the count of two, so it does not wrap and finds no section; index 2 wraps to
  // 0, the slide that has an entry.
  EXPECT_FALSE(ReadSlide(s.source.Get(), 1).effect);
  // Indexes past the count wrap to the slides of the show.
  EXPECT_TRUE(ReadSlide(s.source.Get(), 2).effect);
  TestSource empty("[Main]\n");
  double length;
  float softness;
  // With no slides there is no count to wrap an index by, so the read throws instead of returning
  // null.
  EXPECT_THROW(ReadSlideTransition(empty.source.Get(), 0, length, softness), EAssertionFailed);
}

// The "key" line names the key that decides whether a definition counts as chosen. Push has no
// "checked" but has ones in its direction, so it is in; gates has checked=1 but a direction of
// zeros, so it is out. That leaves dissolve and push.
const std::string kTwoChecked =
    "  object dissolve:dissolve\n    stdidx=2\n    checked=1\n  end\n"
    "  object push:push\n    stdidx=9\n    key=direction\n    direction=1111\n  end\n"
    "  object gates:gates\n    stdidx=6\n    checked=1\n    key=direction\n    direction=00000000\n  end\n";

TEST(SlideTransitions, DefaultPicksCoverEveryDefinitionBeforeRepeating) {
  std::string project = "[Main]\nobject TheEffect:AnEffect\n  time=2500\n" + kTwoChecked + "end\n" +
                        Times({1000, 2000, 3000, 4000, 5000, 6000});
  // Slide 2 alone takes a default effect with a time of its own; it is index 1 below, hence 700
  // where round % 6 is 1 and the project's 2500 elsewhere.
  for (int n = 1; n <= 6; ++n) project += SlideEntry(n, "", n == 2 ? "  ref=defowntime\n  time=700\n" : "  ref=default\n");
  TestSource s(project);
  ASSERT_EQ(s->GetDefaultEffects().size(), 2u);
  EXPECT_EQ(s->GetDefaultLength(), 2500);
  std::vector<int32_t> types;
  for (int round = 0; round < 30; ++round) {
    Read r = ReadSlide(s.source.Get(), round % 6);
    ASSERT_TRUE(r.effect);
    EXPECT_EQ(r.length, round % 6 == 1 ? 700 : 2500);
    EXPECT_FLOAT_EQ(r.softness, static_cast<float>(r.effect->Softness));
    types.push_back(r.effect->EffectType);
    // The definition allows four directions, but a pick must be narrowed to a single one.
    if (r.effect->EffectType == kEffectPush) EXPECT_EQ(std::count(r.effect->Flags.begin(), r.effect->Flags.end(), 1), 1);
  }
  // The picks are compared in separate pairs, one pair for each pass over the two definitions.
  // Neighbours from different pairs may be equal, as in dissolve, push, then push, dissolve.
  for (size_t cycle = 0; cycle + 1 < types.size(); cycle += 2)
    EXPECT_NE(types[cycle], types[cycle + 1]) << "cycle at pick " << cycle;
}

TEST(SlideTransitions, DefaultPicksAlternateParity) {
  TestSource s(OneSlide("  ref=default\n",
                        "  object hourhand:hourhand\n    stdidx=4\n    key=action\n    action=10\n"
                        "    direction=110000000\n  end\n"));
  ASSERT_EQ(s->GetDefaultEffects().size(), 1u);
  // One action times two directions.
  EXPECT_EQ(s->GetDefaultEffects()[0]->VariantCount, 2);
  // Variant 1 first (odd), then 0, 1, 0 ...: the second direction, then the first.
  for (int pick = 0; pick < 8; ++pick) {
    Read r = ReadSlide(s.source.Get(), 0);
    ASSERT_TRUE(r.effect);
    // Characters 0 and 1 are the action, and the directions start at character 2, so the two ones
    // of 110000000 stand at 2 and 3; each pick keeps one of them.
    EXPECT_EQ(FlagText(*r.effect), pick % 2 == 0 ? "10010000000" : "10100000000") << pick;
  }
}

// Two actions times the two directions set in 10000001 give four variants. Each pick must keep one
// action (flags 0 and 1) and one direction (flags 2 to 9), never a mix of several.
TEST(SlideTransitions, DefaultPickOfActionsAndDirectionsKeepsOnePair) {
  TestSource s(OneSlide("  ref=default\n",
                        "  object curling:curling\n    stdidx=11\n    checked=1\n    action=11\n"
                        "    direction=10000001\n    usecolor=1\n  end\n"));
  ASSERT_EQ(s->GetDefaultEffects().size(), 1u);
  EXPECT_EQ(s->GetDefaultEffects()[0]->VariantCount, 4);
  std::set<std::string> seen;
  for (int pick = 0; pick < 40; ++pick) {
    Read r = ReadSlide(s.source.Get(), 0);
    ASSERT_TRUE(r.effect);
    const std::string flags = FlagText(*r.effect);
    EXPECT_EQ(std::count(flags.begin(), flags.begin() + 2, '1'), 1) << flags;
    EXPECT_EQ(std::count(flags.begin() + 2, flags.begin() + 10, '1'), 1) << flags;
    // The usecolor switch is no variant, so it is carried into each pick unchanged.
    EXPECT_EQ(flags[10], '1');
    seen.insert(flags);
  }
  // Forty picks must reach all four pairs, so no pair may be left out of the choice.
  EXPECT_EQ(seen.size(), 4u);
}

// With nothing to choose from, a "default" entry gives no effect, and its length is 0 rather than
// the project's 2500.
TEST(SlideTransitions, DefaultWithoutCheckedDefinitions) {
  TestSource s(OneSlide("  ref=default\n", "  object dissolve:dissolve\n    stdidx=2\n    checked=0\n  end\n"));
  EXPECT_TRUE(s->GetDefaultEffects().empty());
  Read r = ReadSlide(s.source.Get(), 0);
  EXPECT_FALSE(r.effect);
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.softness, 0);
}

TEST(SlideTransitions, ProjectWithoutMainAnswers2000) {
  TestSource s(Times({4000}) + SlideEntry(1, "", "  ref=default\n"));
  // The index -1 names no slide, so this asks for the project's general time, which falls back to
  // 2000 without a [Main] section.
  EXPECT_EQ(s->GetEffectManager()->GetTransitionTime(-1), 2000);
  EXPECT_EQ(s->GetDefaultLength(), 2000);
  // Nothing is checked, so the slide's own transition takes no time.
  EXPECT_EQ(s->GetSlides()[0].InTransition, 0);
}

// Each 1 in a=101 selects the slide_ key with its one at the same place: 100 leads to F0 and 001
// to F2, so one definition yields two default effects, in digit order. The entry's "fancy" finds
// "Fancy" whatever the case, and gets the first of them.
TEST(SlideTransitions, SlideMadeDefaultsAndEntries) {
  const std::string definitions =
      "  object Fancy:custom\n    key=a\n    sectionfield=a\n    a=101\n    slide_100=F0\n    slide_001=F2\n"
      "  end\n";
  TestSource s(OneSlide("  ref=fancy\n  time=900\n", definitions) + "[effect_F2]\nx=1\n");
  ASSERT_EQ(s->GetDefaultEffects().size(), 2u);
  for (const TOrvEffect* e : s->GetDefaultEffects()) {
    EXPECT_EQ(e->EffectType, kEffectSlideMade);
    ASSERT_NE(e->CustomEffect, nullptr);
  }
  EXPECT_EQ(s->GetDefaultEffects()[0]->CustomEffect->GetName(), u"effect_F0");
  EXPECT_EQ(s->GetDefaultEffects()[1]->CustomEffect->GetName(), u"effect_F2");
  Read r = ReadSlide(s.source.Get(), 0);
  ASSERT_TRUE(r.effect);
  EXPECT_EQ(r.effect->EffectType, kEffectSlideMade);
  ASSERT_NE(r.effect->CustomEffect, nullptr);
  EXPECT_EQ(r.effect->CustomEffect->GetName(), u"effect_F0");
  EXPECT_EQ(r.length, 900);
}

TEST(SlideTransitions, DefinitionsByStandardIndex) {
  struct Case {
    const char* stdidx;
    int32_t type;
  };
  // Indexes 0, 1 and 3 give no effect, 2 gives type 1, and 4 to 14 give the index minus 2, so 11
  // gives 9. The negative index gives 12, the same type as 14.
  const Case cases[] = {{"0", 0}, {"1", 0}, {"2", 1},  {"3", 0},  {"4", 2},  {"5", 3},  {"6", 4},  {"7", 5},
                        {"8", 6}, {"9", 7}, {"10", 8}, {"11", 9}, {"12", 10}, {"13", 11}, {"14", 12}, {"-5", 12}};
  for (const Case& c : cases) {
    // All actions and directions are set, so that no kind is dropped for having no variant, as
    // gates with a zero direction is above.
    TestSource s(OneSlide("  ref=quick\n", std::string("  object d:x\n    stdidx=") + c.stdidx +
                                              "\n    checked=1\n    action=11\n    direction=111111111\n  end\n"));
    TRef<TOrvEffect> e = TRef<TOrvEffect>::Adopt(
        EffectFromDefinition(s.source.Get(), s->GetEffectManager()->GetDefinition(0)));
    // A null effect is counted as type 0 to match the table.
    EXPECT_EQ(e ? e->EffectType : 0, c.type) << c.stdidx;
  }
}

TEST(SlideTransitions, CloneAndShuffle) {
  TRef<TOrvEffect> original = TRef<TOrvEffect>::Adopt(New<TOrvEffect>(kEffectSlideMade));
  original->Flags = {1};
  original->IntParams = {3, 4};
  original->FloatParams = {0.5f};
  original->Name = u"n";
  original->VariantCount = 1;
  original->SetSoftness(0.25);
  original->CustomEffect = New<TIniSection>();
  TRef<TOrvEffect> copy = TRef<TOrvEffect>::Adopt(CloneOrvEffect(original.Get()));
  EXPECT_EQ(copy->Flags, original->Flags);
  EXPECT_EQ(copy->IntParams, original->IntParams);
  EXPECT_EQ(copy->FloatParams, original->FloatParams);
  EXPECT_EQ(copy->Name, u"n");
  EXPECT_EQ(copy->Softness, 0.25);
  // The pointers are compared: the clone shares the section instead of copying it, and takes a
  // reference of its own, which makes the count 2.
  EXPECT_EQ(copy->CustomEffect, original->CustomEffect);
  EXPECT_EQ(original->CustomEffect->RefCount(), 2);

  // The sizes 0 and 1 have nothing to exchange and must pass through unharmed.
  for (int32_t n : {0, 1, 2, 7}) {
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < n; ++i) indices.push_back(i);
    ShuffleIndices(indices, n);
    std::vector<int32_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    // Sorting must give back 0 to n - 1, which shows that no index was lost or doubled. The
    // shuffled order itself is not checked, since a shuffle may leave it as it was.
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
  }
  const int32_t seed = NewMosaicSeed();
  EXPECT_GE(seed, 0);
  EXPECT_LT(seed, 4096 * 4096);
}

}  // namespace
}  // namespace cv

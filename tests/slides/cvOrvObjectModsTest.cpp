/*
 * Checks the modifiers, formulas stored at a keyframe that rewrite an object's parameter or its
 * interpolation time. Most tests load a small slide with one image, evaluate it at a time in
 * milliseconds and compare the resulting value; others read the compiled command listing or work
 * on a modifier bound directly to an ini node. Modifiers share the filter base with the colour
 * filters, so they link into the same chains and are kept or replaced by id and revision. The list
 * that stores the chains by parameter index is tested on its own.
 */
#include "slides/cvOrvObjectMods.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"
#include "slides/cvOrvObjectProps.h"
#include "tests/show/CalcTestTools.h"
#include "tests/slides/PropsTestUtils.h"

namespace cv {
namespace {

using propstest::KeyPoint;
using propstest::TLoadedProps;
using propstest::Value;

// The object name m is what the caption tests later expect to see.
std::string Mod(const std::string& keys) { return "object m:Mod\n" + keys + "end\n"; }

// An image whose Opacity runs from 20 to 60 and whose Pos.X from 0 to 100
// over the first second; the first keyframe carries the modifier.
std::string Slide(const std::string& mods) {
  // The image is the container's first child, which is what At({0}) selects. Halfway, at 500,
  // Opacity is 40 and Pos.X is 50; at 250 they are 30 and 25, with Pos.Y at 5 throughout.
  return "object Container:Root\nGUID={R}\nobject o:Image\nGUID={O}\n" +
         KeyPoint("Time=0\nOpacity=20\nPosition=0,5\n" + mods) + KeyPoint("Time=1000\nOpacity=60\nPosition=100,5\n") +
         "end\nend\n";
}

// A formula of that many bytes whose value is 128.
std::string FormulaOfLength(size_t length) {
  // The tail takes 254 bytes and the leading 1 one more, so length must be at least 255 or the
  // subtraction wraps. Length 256 gives 01 followed by 127 times +1, which is 128; longer ones
  // only gain zeros in front.
  std::string tail;
  for (int i = 0; i < 127; ++i) tail += "+1";
  return std::string(length - tail.size() - 1, '0') + "1" + tail;
}

TEST(Modifiers, WhatTheyWriteIntoTheValues) {
  // Each row gives the modifiers, the time, the parameter to read and its expected value. At 500,
  // T*0.5 turns the fraction 0.5 into 0.25, so Opacity is 20 + 40 * 0.25 = 30. Two value modifiers
  // in a row give (40 + 1) * 10 = 410; the other order would give 401.
  struct Case {
    std::string mods;
    double t;
    const char16_t* row;
    float value;
  } cases[] = {
      {Mod("dst=Opacity\nfn=50\n"), 500, u"Opacity", 50.0f},
      {Mod("dst=Opacity\nfn=value*2\n"), 500, u"Opacity", 80.0f},
      {Mod("dst=opacity\nfn=Value*2\n"), 250, u"Opacity", 60.0f},
      // T is the fraction of the destination's own group; Pos.T names one.
      {Mod("dst=Pos.X\nfn=T\n"), 250, u"Pos.X", 0.25f},
      {Mod("dst=Opacity\nfn=Pos.T\n"), 250, u"Opacity", 0.25f},
      // Another parameter's value, after interpolation.
      {Mod("dst=Opacity\nfn=Pos.X+Pos.Y\n"), 250, u"Opacity", 30.0f},
      // A time modifier bends the group's fraction before interpolation.
      {Mod("dst=Opacity.t\nfn=T*0.5\n"), 500, u"Opacity", 30.0f},
      {Mod("dst=Pos.T\nfn=1-T\n"), 250, u"Pos.X", 75.0f},
      // Two modifiers of one target apply in their order, each seeing the
      // value the earlier one left.
      {Mod("dst=Opacity\nfn=value+1\n") + Mod("dst=Opacity\nfn=value*10\n"), 500, u"Opacity", 410.0f},
      // A named constant of the node.
      {Mod("dst=Opacity\namp=3\nfn=amp*value\n"), 500, u"Opacity", 120.0f},
      {Mod("dst=Opacity\nfn=QSplineGraph(T,0,0,1,1)*100\n"), 250, u"Opacity", 25.0f},
      // A disabled modifier leaves the value alone.
      {Mod("dst=Opacity\nfn=50\nDisable=1\n"), 500, u"Opacity", 40.0f},
      // The formula limit is 256 bytes: longer ones give 0.
      {Mod("dst=Opacity\nfn=" + FormulaOfLength(256) + "\n"), 500, u"Opacity", 128.0f},
      {Mod("dst=Opacity\nfn=" + FormulaOfLength(257) + "\n"), 500, u"Opacity", 0.0f},
      // Formulas that do not compile, or an empty one, give 0.
      {Mod("dst=Opacity\nfn=nothing*2\n"), 500, u"Opacity", 0.0f},
      {Mod("dst=Opacity\nfn=(1\n"), 500, u"Opacity", 0.0f},
      {Mod("dst=Opacity\n"), 500, u"Opacity", 0.0f},
      // Destinations that name nothing are not stored.
      {Mod("dst=Bogus.X\nfn=50\n"), 500, u"Opacity", 40.0f},
      {Mod("dst=Pos.Q\nfn=50\n"), 500, u"Pos.X", 50.0f},
      {Mod("dst=\nfn=50\n"), 500, u"Opacity", 40.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mods);
    TLoadedProps loaded(Slide(c.mods), {6000, 0, 0});
    EvaluateObjectProps(loaded.Props.Get(), c.t, true);
    EXPECT_FLOAT_EQ(Value(loaded.At({0}), c.row), c.value);
  }
}

TEST(Modifiers, CompiledForms) {
  // The listing shows what is worked out when compiling: amp and Pi become plain mulc constants,
  // and a QSplineGraph with constant points turns into its own form with the points built in. Both
  // T and value become a call named after the destination, so the listing alone does not tell them
  // apart.
  struct Case {
    std::string mod;
    std::string listing;
  } cases[] = {
      {Mod("dst=Opacity\namp=3\nfn=amp*Sin(T*Pi)\n"), "call Opacity; mulc 3.1415926536; call(1) Sin; mulc 3"},
      {Mod("dst=Pos.X\nfn=QSplineGraph(T,0.42,0,0.58,1)\n"), "call Pos; call(1) QSplineGraph-opt(0.42:0;0.58:1)"},
      {Mod("dst=Opacity\nfn=value*2\n"), "call Opacity; mulc 2"},
      {Mod("dst=Pos.T\nfn=value\n"), "call Pos"},
      {Mod("dst=Opacity\nfn=Pos.T+Angle.Y\n"), "call Pos; call Angle.Y; add"},
  };
  for (const Case& c : cases) {
    TLoadedProps loaded(Slide(c.mod), {6000, 0, 0});
    TOrvKeyFrame* kf = loaded.At({0})->KeyFrame(0);
    ASSERT_EQ(kf->Mods.size(), 1u) << c.mod;
    auto* mod = static_cast<TOrvObjectMod*>(kf->Mods[0]);
    EXPECT_EQ(calctest::Listing(mod->Cmds()), c.listing) << c.mod;
    EXPECT_EQ(mod->GetKind(), kFilterKindValue);
  }
}

TEST(Modifiers, KeptAcrossReloadsUntilTheRevisionChanges) {
  // The fixed id lets a reload match the old modifier to the new node; amp is the only other thing
  // that varies besides the revision.
  auto slide = [](const std::string& amp, const std::string& rev) {
    return Slide(Mod("id={MOD}\n$rev=" + rev + "\ndst=Opacity\namp=" + amp + "\nfn=amp\n"));
  };
  TLoadedProps loaded(slide("3", "1"), {6000, 0, 0});
  TObjectFilter* mod = loaded.At({0})->KeyFrame(0)->Mods[0];
  EvaluateObjectProps(loaded.Props.Get(), 500, true);
  EXPECT_EQ(Value(loaded.At({0}), u"Opacity"), 3.0f);
  // The same revision: the same modifier, still folded with the old value.
  loaded.Reload(slide("7", "1"), {6000, 0, 0});
  // Same id and revision keep the very same object, and with it the constant folded from amp=3.
  // Code that edits a node must therefore raise $rev, or the edit has no effect on the value.
  EXPECT_EQ(loaded.At({0})->KeyFrame(0)->Mods[0], mod);
  EvaluateObjectProps(loaded.Props.Get(), 500, true);
  EXPECT_EQ(Value(loaded.At({0}), u"Opacity"), 3.0f);
  // A new revision makes a new modifier that reads the node again.
  loaded.Reload(slide("7", "2"), {6000, 0, 0});
  // Only the value is compared here, as a new object may be given the old one's address.
  EvaluateObjectProps(loaded.Props.Get(), 500, true);
  EXPECT_EQ(Value(loaded.At({0}), u"Opacity"), 7.0f);
}

TEST(Modifiers, CaptionsAndParameterDescriptions) {
  // A value modifier is prefixed with the last part of its destination; one that bends time, with
  // a T in either case, has no prefix. A preset adds only the text after its # sign, if there is
  // one.
  struct Case {
    std::string keys;
    std::u16string caption;
  } cases[] = {
      {"dst=Pos.X\n", u"X: m"},
      {"dst=Opacity\n", u"Opacity: m"},
      {"dst=Pos.T\n", u"m"},
      {"dst=Pos.T\nPreset=Easing#InOut\n", u"m: InOut"},
      {"dst=Opacity.t\nPreset=Wave\n", u"m: Wave"},
  };
  for (const Case& c : cases) {
    TRef<TIniFile> tree = LoadIni(Mod(c.keys + "fn=1\n"));
    TRef<TOrvObjectMod> mod = TRef<TOrvObjectMod>::Adopt(New<TOrvObjectMod>(TParamResolver{}));
    ASSERT_TRUE(mod->Bind(tree->FirstObject()));
    EXPECT_EQ(mod->GetCaption(), c.caption) << c.keys;
  }

  // Spaces around the pinfo fields are ignored, and a range lists minimum, maximum and default.
  // The huge pcount must not create entries for descriptions that are not there.
  TRef<TIniFile> tree = LoadIni(
      Mod("dst=Opacity\nfn=amp\namp=3\nPreset=Wave\npcount=1000000\n"
          "pinfo0= name : Amplitude ; id : amp ; type : float ; range : -1,10,3\n"
          "pinfo1=name:Mode;id:mode;type:Combo\n"
          "pinfo2=name:v;id:v;type:Vector\n"
          "pinfo3=id:x;name:y;type:Int\n"
          "pinfo4=name:Count;id:n;type:Int\n"));
  TIniObject* node = tree->FirstObject();
  TRef<TOrvObjectMod> mod = TRef<TOrvObjectMod>::Adopt(New<TOrvObjectMod>(TParamResolver{}));
  ASSERT_TRUE(mod->Bind(node));
  // Three of the five descriptions count: the Vector type is dropped, and so is the one that puts
  // id before name. Indices run over the accepted ones, so pinfo4 appears as parameter 2.
  ASSERT_EQ(mod->GetParamCount(), 3);
  TFilterParamInfoArray infos = mod->GetParamInfos();
  EXPECT_EQ(infos[0].Caption, u"Amplitude");
  EXPECT_EQ(infos[0].Id.View(), "amp");
  EXPECT_EQ(infos[0].ParamType, kParamFloat);
  EXPECT_EQ(infos[0].Minimum, -1.0);
  EXPECT_EQ(infos[0].Maximum, 10.0);
  EXPECT_EQ(infos[0].Default, 3.0);
  EXPECT_EQ(infos[1].ParamType, kParamCombo);
  EXPECT_EQ(infos[2].Id.View(), "n");
  // Without a range of its own the parameter gets a maximum of 100.
  EXPECT_EQ(infos[2].Maximum, 100.0);
  EXPECT_EQ(mod->GetParamText(0), u"3");
  EXPECT_FALSE(mod->SetParamText(0, u"3"));
  // A real change writes the key, raises the revision in both node and modifier, and drops Preset,
  // just as with the colour filters.
  ASSERT_TRUE(mod->SetParamText(0, u"5"));
  EXPECT_EQ(GetValue(node->FindItem(u"amp")), u"5");
  EXPECT_EQ(GetValue(node->FindItem(u"$rev")), u"1");
  EXPECT_EQ(node->FindItem(u"Preset"), nullptr);
  EXPECT_EQ(mod->Revision, 1);
}

TEST(ModList, ChainsByIndexAndTheirRange) {
  TModList list;
  EXPECT_EQ(list.GetMod(0), nullptr);
  EXPECT_TRUE(list.Range.Empty());
  TRef<TIniFile> tree = LoadIni(Mod("dst=Opacity\nfn=1\n"));
  auto make = [&] {
    auto* mod = New<TOrvObjectMod>(TParamResolver{});
    mod->Bind(tree->FirstObject());
    return mod;
  };
  TOrvObjectMod* a = make();
  TOrvObjectMod* b = make();
  list.SetMod(3, a);
  // Capacity grows with the highest index used: index 3 needs 4 slots, and index 9 takes it to 16.
  // A second modifier at an index goes in front of the first.
  EXPECT_EQ(list.Capacity(), 4);
  list.SetMod(3, b);
  EXPECT_EQ(list.GetMod(3), b);
  EXPECT_EQ(b->Next, a);
  list.SetMod(9, make());
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Range.First, 3);
  // End is one past the last used index, so indices 3 and 9 give the range 3 to 10.
  EXPECT_EQ(list.Range.End, 10);
  EXPECT_EQ(list.GetMod(40), nullptr);
  // 254 is the highest index accepted.
  list.SetMod(254, make());
  EXPECT_THROW(list.SetMod(255, a), EAssertionFailed);
  list.Clear();
  EXPECT_TRUE(list.Range.Empty());
  EXPECT_EQ(list.Capacity(), 0);

  EXPECT_TRUE(InIndexRange({2, 5}, 4));
  EXPECT_FALSE(InIndexRange({2, 5}, 5));
  // An empty range adds nothing to a union, while two separate ones give the span over both, gap
  // included: 1..2 and 4..6 become 1..6.
  TIndexRange u = UnionIndexRange({}, {4, 6});
  EXPECT_EQ(u.First, 4);
  u = UnionIndexRange({1, 2}, {4, 6});
  EXPECT_EQ(u.First, 1);
  EXPECT_EQ(u.End, 6);
}

TEST(ModList, LastDots) {
  // The result counts from the start of the text, not from start, and without a dot it is the end
  // of the searched part. A negative start counts as 0, one past the end as the length, and a
  // count that is too large is cut. Count 3 of a.b.c sees only a.b and finds dot 1.
  struct Case {
    const char* text;
    int32_t start, count, dot;
  } cases[] = {
      {"Pos.X", 0, 5, 3}, {"a.b.c", 0, 5, 3}, {"a.b.c", 0, 3, 1}, {"abc", 0, 3, 3},
      {"a.b", -4, 2, 1},  {"a.b", 9, 2, 3},   {"Pos.X", 1, 100, 3}, {"", 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLastDot(TByteString(c.text), c.start, c.count), c.dot) << c.text << " " << c.start;
  }
}

TEST(Modifiers, AValueModifierBeforeAColourFilterIsRefused) {
  TRef<TIniFile> tree = LoadIni(Mod("dst=Opacity\nfn=1\n") + "object Invert:Filter\nend\n");
  auto* mod = New<TOrvObjectMod>(TParamResolver{});
  mod->Bind(tree->FirstObject());
  TObjectFilter* invert = CreateObjectFilter(tree->NextObject(tree->FirstObject()));
  ASSERT_NE(invert, nullptr);
  TObjectFilter* chain = LinkFilter(invert, nullptr);
  // The modifier goes in front of Invert, the combination that asking for the chain's kind must
  // refuse.
  chain = LinkFilter(mod, chain);
  // A try block is used since the message is checked too. ADD_FAILURE does not leave the test, so
  // the chain is freed in either case.
  try {
    GetFilterChainKind(chain);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"Error: Value filters can`t be combined");
  }
  FreeFilterChain(chain);
}

}  // namespace
}  // namespace cv

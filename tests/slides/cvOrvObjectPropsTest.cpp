/*
 * Loads small project texts into a tree of object props and checks the stages from text to
 * evaluated value: type names, the parameter table, keyframe reading, evaluation at a time,
 * reload, write-back and time scaling. Tests that need a tree build it with TLoadedProps, call
 * EvaluateObjectProps where a time matters, and read the result through Value or the per-group
 * Cursors. Evaluation keeps state in the props between calls, so some tables of cases hold only in
 * the order written. The expected numbers are worked out by hand.
 */
#include "slides/cvOrvObjectProps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cvLog.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "tests/core/TestLogs.h"
#include "tests/slides/PropsTestUtils.h"

namespace cv {
namespace {

using propstest::KeyPoint;
using propstest::RowOf;
using propstest::TLoadedProps;
using propstest::Value;

// The span, then two offsets that place the keyframe origins: PrevEffectEnd counts from 1000, and
// NextEffectBegin from 6000 - 500 = 5500.
constexpr TOrvTimes kTimes = {6000, 1000, 500};

std::string Root(const std::string& body) { return "object Container:Root\nGUID={R}\n" + body + "end\n"; }

// The GUID is needed because an object without one is skipped on loading. The body stands before
// the closing end, so it may hold keys as well as nested keyframes.
std::string Object(const std::string& name, const std::string& type, const std::string& guid,
                   const std::string& body) {
  return "object " + name + ":" + type + "\nGUID=" + guid + "\n" + body + "end\n";
}

TEST(ObjectTypes, NamesAreReadWithoutCaseAndParseBack) {
  struct Case {
    const char16_t* text;
    TOrvObjectType type;
  } cases[] = {
      {u"Frame", pot_Frame},         {u"box", pot_Box},           {u"SPLITTER", pot_Splitter},
      {u"Image", pot_StaticImage},   {u"aniimage", pot_AniImage}, {u"Text", pot_Text},
      {u"button", pot_Button},       {u"Video", pot_Video},       {u"Viewport", pot_MaskRoot},
      {u"ViewPort", pot_MaskRoot},   {u"maskstencil", pot_MaskStencil}, {u"MaskContent", pot_MaskContent},
      {u"Root", pot_Unknown},        {u"Imag", pot_Unknown},      {u"", pot_Unknown},
      {u"Images", pot_Unknown},
  };
  // Parsing needs the whole word: both Imag and Images give pot_Unknown.
  for (const Case& c : cases) EXPECT_EQ(ParseObjectType(c.text), c.type) << Utf16ToUtf8(c.text);
  // Reading and writing are not symmetric: both spellings of the viewport are written back as
  // ViewPort, and pot_AniImage has no name although aniimage is read.
  EXPECT_EQ(ObjectTypeName(pot_MaskRoot), std::u16string_view(u"ViewPort"));
  EXPECT_EQ(ObjectTypeName(pot_AniImage), nullptr);
}

// The type depends on the keys as well as on the written name: Image with AnimEnable=1 loads as
// pot_AniImage, without that key as pot_StaticImage.
TEST(ObjectTypes, AnImageWithAnimationIsAnAnimatedImage) {
  TLoadedProps loaded(Root(Object("a", "Image", "{A}", "AnimEnable=1\n") + Object("b", "Image", "{B}", "")),
                      kTimes);
  EXPECT_EQ(loaded.At({0})->Type, pot_AniImage);
  EXPECT_EQ(loaded.At({1})->Type, pot_StaticImage);
}

TEST(ParameterTable, TheDerivedTablesAndTheChecksOfBrokenTables) {
  const TAnimatedFieldTables& t = AnimatedFields();
  // Group ranges are half open: group 1 covers rows 1, 2 and 3 and ends before 4. A group without
  // rows has a first that is not below its end, so a loop over it does nothing.
  EXPECT_EQ(t.GroupFirst[1], 1);
  EXPECT_EQ(t.GroupEnd[1], 4);
  EXPECT_GE(t.GroupFirst[6], t.GroupEnd[6]);
  // Rows 1 and 2 form a pair that shares one text item, as do 9 and 10. PairHead leads from a row
  // to the first of its pair, PairNumber gives the place in the item counted from 0, and a row
  // outside a pair has -1.
  EXPECT_EQ(t.PairHead[2], 1);
  EXPECT_EQ(t.PairHead[10], 9);
  EXPECT_EQ(t.PairNumber[10], 1);
  EXPECT_EQ(t.PairHead[3], -1);
  EXPECT_EQ(t.PairHeads[0], 1);
  EXPECT_EQ(t.PairHeads[1], 9);

  struct Case {
    // Breaks one entry of a local copy, so the real table stays intact for the other tests.
    void (*breakIt)(TAnimatedFieldDesk* table);
    const char16_t* text;
  } cases[] = {
      {[](TAnimatedFieldDesk* d) { d[3].Index = 4; }, u"Invalid orv keyframe param index"},
      {[](TAnimatedFieldDesk* d) { d[5].Multiplier = 0.0; }, u"Invalid keyframe Value multiplier"},
      {[](TAnimatedFieldDesk* d) { d[11].Group = 8; }, u"Invalid Group Range"},
      // A linked row with a key of its own, and a partner without a key.
      {[](TAnimatedFieldDesk* d) { d[2].Key = u"PosY"; }, u""},
      {[](TAnimatedFieldDesk* d) { d[9].Key = nullptr; }, u""},
      // Only one pair.
      {[](TAnimatedFieldDesk* d) {
         d[10].Link = 0;
         d[10].Key = u"CenterY";
       },
       u""},
  };
  for (const Case& c : cases) {
    TAnimatedFieldDesk table[kRowCount + 1];
    std::copy(std::begin(AnimatedFieldDesk), std::end(AnimatedFieldDesk), table);
    c.breakIt(table);
    TAnimatedFieldTables out;
    try {
      ValidateAnimatedFields(table, out);
      // Reached only when validation lets the broken table through; without it a missing assertion
      // would pass unnoticed.
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), c.text);
      EXPECT_EQ(e.UnitName(), u"cvOrvObjectProps");
    }
  }
}

TEST(ObjectProps, WithoutKeyframesTheDefaultsAndWrittenValuesStay) {
  TLoadedProps loaded(Root(""), kTimes);
  TOrvObjectProps* p = loaded.Props.Get();
  for (int32_t row = 0; row < kRowCount; ++row) {
    // These row numbers follow the order of the table and must move with it when rows are
    // inserted.
    bool hundred = row == 0 || row == 4 || row == 5 || row == 12;
    EXPECT_EQ(p->Values[row], hundred ? 100.0f : 0.0f) << row;
  }
  p->SetValue(RowOf(u"Pos.X"), 33.0f);
  // No keyframe sets a group here, so evaluation leaves 33 in place instead of putting the default
  // back, yet it still records the time.
  EvaluateObjectProps(p, 2500.0, true);
  EXPECT_EQ(Value(p, u"Pos.X"), 33.0f);
  EXPECT_EQ(p->LastTime, 2500.0);
}

TEST(KeyFrames, TimeOriginGroupsAndPairsAsRead) {
  // Bit g of the mask stands for group g. What the text asks for is cut to what the type supports:
  // grps=255 gives 127 for Text and 0 for Splitter, and without grps a Box gets 63 where an Image
  // gets 255. Times lose their fraction, so 1500.75 reads as 1500, and an unknown origin counts
  // from 0 as if none were given.
  struct Case {
    const char* type;
    std::string keys;
    double time;
    int32_t mask;
    // Rows and the values GetRowValue gives for them (the default where the
    // group is not set).
    std::vector<std::pair<const char16_t*, float>> rows;
  } cases[] = {
      {"Image", "Time=1500.75\n", 1500.0, 255, {}},
      {"Image", "Time=-500\nOrigin=slideend\n", 5500.0, 255, {}},
      {"Image", "Time=10\nOrigin=PrevEffectEnd\n", 1010.0, 255, {}},
      {"Image", "Time=10\nOrigin=NextEffectBegin\n", 5510.0, 255, {}},
      {"Image", "Time=10\nOrigin=Somewhere\n", 10.0, 255, {}},
      {"Image", "Time=.5\n", 0.0, 255, {}},
      {"Text", "grps=255\nZoom=300\nOpacity=40\n", 0.0, 127, {{u"Frame.S", 100.0f}, {u"Opacity", 40.0f}}},
      {"Box", "Zoom=300\n", 0.0, 63, {{u"Frame.S", 100.0f}}},
      {"Video", "Zoom=300\n", 0.0, 255, {{u"Frame.S", 300.0f}}},
      {"Splitter", "grps=255\nOpacity=10\n", 0.0, 0, {{u"Opacity", 100.0f}}},
      {"Image", "grps=2\nOpacity=10\nPosition=30\n", 0.0, 2,
       {{u"Opacity", 100.0f}, {u"Pos.X", 30.0f}, {u"Pos.Y", 0.0f}, {u"Center.X", 0.0f}, {u"Center.Y", 0.0f}}},
      {"Image", "Position=30,-7.5,9\nCenterPos=,4\nZPos=x\n", 0.0, 255,
       {{u"Pos.X", 30.0f}, {u"Pos.Y", -7.5f}, {u"Center.X", 0.0f}, {u"Center.Y", 4.0f}, {u"Pos.Z", 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + (" " + c.keys));
    TLoadedProps loaded(Root(Object("o", c.type, "{O}", KeyPoint(c.keys))), kTimes);
    TOrvKeyFrame* kf = loaded.At({0})->KeyFrame(0);
    EXPECT_EQ(kf->Time, c.time);
    EXPECT_EQ(kf->GroupMask, c.mask);
    for (auto [name, expected] : c.rows) {
      // No case expects -1, so a call that leaves v untouched fails.
      float v = -1.0f;
      kf->GetRowValue(RowOf(name), v);
      EXPECT_EQ(v, expected) << Utf16ToUtf8(name);
    }
  }
}

// Two or more keyframes: values by segment, the pan that keeps the picture
// point steady, equal times and the clamp to the span.
TEST(Evaluation, HandTablesOfSegments) {
  // The first case by hand, with a factor of 0.01 per percent of zoom: the zoom at 500 is 150, so
  // L = 1.5 - 1 = 0.5. The weighted offset runs from (2 - 1) * 40 = 40 to (1 - 1) * 0 = 0 and is
  // 20 halfway, and 20 / 0.5 = 40.
  struct Case {
    std::string keyframes;
    double t;
    const char16_t* row;
    float value;
  } cases[] = {
      // Zoom 200 -> 100 with offsets 40 -> 0: at the middle the pan is 40,
      // where a plain interpolation gives 20.
      {KeyPoint("Time=0\nZoom=200\nOffsX=40\n") + KeyPoint("Time=1000\nZoom=100\nOffsX=0\n"), 500, u"Frame.X",
       40.0f},
      {KeyPoint("Time=0\nZoom=200\nOffsX=40\n") + KeyPoint("Time=1000\nZoom=100\nOffsX=0\n"), 500, u"Frame.S",
       150.0f},
      // Equal offsets pan linearly.
      {KeyPoint("Time=0\nZoom=200\nOffsY=40\n") + KeyPoint("Time=1000\nZoom=100\nOffsY=40\n"), 500, u"Frame.Y",
       40.0f},
      // Zooming below the frame (L <= 0) pans linearly instead of dividing
      // by a length that is not positive.
      {KeyPoint("Time=0\nZoom=100\nOffsX=40\n") + KeyPoint("Time=1000\nZoom=50\nOffsX=0\n"), 500, u"Frame.X",
       20.0f},
      // Equal times: from that time on the later keyframe applies.
      {KeyPoint("Time=0\nOpacity=0\n") + KeyPoint("Time=1000\nOpacity=50\n") + KeyPoint("Time=1000\nOpacity=90\n") +
           KeyPoint("Time=2000\nOpacity=0\n"),
       1000, u"Opacity", 90.0f},
      {KeyPoint("Time=0\nOpacity=0\n") + KeyPoint("Time=1000\nOpacity=50\n") + KeyPoint("Time=1000\nOpacity=90\n") +
           KeyPoint("Time=2000\nOpacity=0\n"),
       500, u"Opacity", 25.0f},
      {KeyPoint("Time=0\nOpacity=0\n") + KeyPoint("Time=1000\nOpacity=50\n") + KeyPoint("Time=1000\nOpacity=90\n") +
           KeyPoint("Time=2000\nOpacity=0\n"),
       1500, u"Opacity", 45.0f},
      // Before the first and after the last keyframe of a group.
      {KeyPoint("Time=1000\nOpacity=20\n") + KeyPoint("Time=2000\nOpacity=80\n"), 500, u"Opacity", 20.0f},
      {KeyPoint("Time=1000\nOpacity=20\n") + KeyPoint("Time=2000\nOpacity=80\n"), 5000, u"Opacity", 80.0f},
      // Times are clamped to [0, span].
      {KeyPoint("Time=-1000\nOpacity=0\n") + KeyPoint("Time=1000\nOpacity=100\n"), -400, u"Opacity", 50.0f},
      {KeyPoint("Time=0\nOpacity=0\n") + KeyPoint("Time=12000\nOpacity=100\n"), 9000, u"Opacity", 50.0f},
      // Keyframes out of order are sorted by time.
      {KeyPoint("Time=1000\nOpacity=100\n") + KeyPoint("Time=0\nOpacity=0\n"), 250, u"Opacity", 25.0f},
  };
  // The clamp cases tell the limited time from the raw one: -400 counts as 0, halfway from -1000
  // to 1000, where the raw time would give 30; 9000 counts as 6000, half of 12000, where it would
  // give 75.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyframes + " at " + std::to_string(c.t));
    TLoadedProps loaded(Root(Object("o", "Image", "{O}", c.keyframes)), kTimes);
    TOrvObjectProps* p = loaded.At({0});
    // Evaluates from the root; the last argument makes the call go down to the child whose value
    // is read next.
    EvaluateObjectProps(loaded.Props.Get(), c.t, true);
    EXPECT_FLOAT_EQ(Value(p, c.row), c.value);
  }
}

TEST(Evaluation, GroupFractionsKeepRunningAfterTheLastKeyframe) {
  TLoadedProps loaded(
      Root(Object("o", "Image", "{O}",
                  KeyPoint("Time=0\ngrps=3\nPosition=0,0\n") + KeyPoint("Time=2000\ngrps=3\nPosition=100,10\n"))),
      kTimes);
  TOrvObjectProps* p = loaded.At({0});
  // After the last keyframe at 2000 the fraction measures the rest of the span: at 4000 it is
  // (4000 - 2000) / (6000 - 2000) = 0.5, while the value holds at 100. The final case steps back
  // to 1000, so the cursor has to return to the first segment.
  struct Case {
    double t, fraction, x;
  } cases[] = {{500, 0.25, 25}, {2000, 0.0, 100}, {4000, 0.5, 100}, {6000, 1.0, 100}, {1000, 0.5, 50}};
  for (const Case& c : cases) {
    EvaluateObjectProps(p, c.t, false);
    EXPECT_DOUBLE_EQ(p->Cursors[1].Fraction, c.fraction) << c.t;
    EXPECT_FLOAT_EQ(Value(p, u"Pos.X"), c.x) << c.t;
    // Angle is set by no keyframe (grps 3).
    EXPECT_EQ(p->Cursors[3].Last, -1);
  }
}

TEST(Evaluation, OneKeyframeWithAModifierRunsOnToTheSpansEnd) {
  // Span 6000: from the keyframe at 2000 on, the groups it sets run from 0
  // to 1, and its modifiers see that fraction.
  const std::string mod = "object m:Mod\nid={M}\ndst=Opacity\nfn=Pos.T*100\nend\n";
  TLoadedProps loaded(
      Root(Object("o", "Image", "{O}", KeyPoint("Time=2000\nOpacity=30\nPosition=7,8\n" + mod))),
      {6000, 0, 0});
  TOrvObjectProps* p = loaded.At({0});
  // The order of the cases matters. At 4000 the fraction is 2000 / 4000 = 0.5 and the modifier
  // gives Pos.T * 100 = 50. At 1000 and 2000 the time is not past the keyframe, so Opacity is the
  // keyframe's own 30 and the fraction still shows the 0.75 left by the case at 5000.
  struct Case {
    double t, fraction;
    float opacity;
  } cases[] = {{4000, 0.5, 50.0f}, {5000, 0.75, 75.0f}, {1000, 0.75, 30.0f}, {2000, 0.75, 30.0f}};
  for (const Case& c : cases) {
    EvaluateObjectProps(p, c.t, false);
    EXPECT_DOUBLE_EQ(p->Cursors[1].Fraction, c.fraction) << c.t;
    EXPECT_FLOAT_EQ(Value(p, u"Opacity"), c.opacity) << c.t;
    EXPECT_FLOAT_EQ(Value(p, u"Pos.X"), 7.0f);
  }
  // An image supports the colour group and the keyframe has no grps, so that group's cursor stands
  // on keyframe 0 as well.
  EXPECT_EQ(p->Cursors[kGroupColor].Last, 0);
}

TEST(Evaluation, OneKeyframeWithoutModifiersIsReadOnceWhenItChanged) {
  TLoadedProps loaded(Root(Object("o", "Box", "{O}", KeyPoint("Time=2000\nOpacity=30\n"))), kTimes);
  TOrvObjectProps* p = loaded.At({0});
  EXPECT_EQ(Value(p, u"Opacity"), 30.0f);
  // A marker: SetValue does not count as a change, so the evaluation that follows keeps 5 instead
  // of reading 30 from the keyframe again.
  p->SetValue(0, 5.0f);
  EvaluateObjectProps(p, 3000, false);
  EXPECT_EQ(Value(p, u"Opacity"), 5.0f);
  // A box sets no colour group.
  EXPECT_EQ(p->Cursors[kGroupColor].Last, -1);
  // Writing through the keyframe does raise the change counter, so the same time 3000 is evaluated
  // anew and 12.5 arrives.
  p->KeyFrame(0)->SetRowValue(0, 12.5);
  EvaluateObjectProps(p, 3000, false);
  EXPECT_EQ(Value(p, u"Opacity"), 12.5f);
}

TEST(Aspect, TheFactorsOfThePan) {
  // The base factor is 0.01 and at most one side is enlarged. A size of 200 by 100 has the ratio
  // 2: against an aspect of 1 the X factor grows by 2 / 1, against 4 the Y factor by 4 / 2. With
  // the aspect switched off, an aspect of zero or a zero width, both stay at 0.01.
  struct Case {
    std::string keys;
    double w, h;
    float x, y;
  } cases[] = {
      {"EnableAspect=1\nAspect=1\n", 200, 100, 0.02f, 0.01f},
      {"EnableAspect=1\nAspect=4\n", 200, 100, 0.01f, 0.02f},
      {"EnableAspect=0\nAspect=1\n", 200, 100, 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=0\n", 200, 100, 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=1\n", 0, 100, 0.01f, 0.01f},
  };
  for (const Case& c : cases) {
    TLoadedProps loaded(Root(Object("o", "Image", "{O}", c.keys)), kTimes);
    TOrvObjectProps* p = loaded.At({0});
    p->ApplyAspect(c.w, c.h);
    EXPECT_FLOAT_EQ(p->AspectX, c.x) << c.keys;
    EXPECT_FLOAT_EQ(p->AspectY, c.y) << c.keys;
  }
}

TEST(Reload, PropsAreKeptByGuidWhateverTheOrder) {
  // Each child's opacity equals its own number, so the value read later also proves that the
  // keyframes went to the right GUID.
  auto children = [](const std::vector<std::string>& guids) {
    std::string body;
    for (const std::string& g : guids) body += Object("o" + g, "Image", "{" + g + "}", KeyPoint("Opacity=" + g + "\n"));
    return Root(body);
  };
  // Each step reorders the children, so that more than three of them are
  // set aside and found through the GUID index, and adds new ones beyond the
  // array's former capacity.
  std::vector<std::vector<std::string>> steps = {
      {"1", "2", "3", "4", "5"},
      {"5", "4", "3", "2", "1", "6", "7", "8", "9"},
      {"9", "1", "8", "2", "7", "3", "6", "4", "5", "10", "11", "12", "13", "14", "15", "16", "17"},
      {"17", "2"},
  };
  TLoadedProps loaded(children(steps[0]), kTimes);
  std::map<std::string, TOrvObjectProps*> byGuid;
  // The first step loads the same children again and fills the map. No child is dropped before the
  // last step, so a pointer compared here still belongs to live props.
  for (const std::vector<std::string>& step : steps) {
    loaded.Reload(children(step), kTimes);
    TOrvObjectProps* root = loaded.Props.Get();
    ASSERT_EQ(root->ChildCount(), static_cast<int32_t>(step.size()));
    int32_t capacity = root->ChildCapacity();
    // A power of two has a single bit set, so the AND with its predecessor is zero: 16 & 15 is 0,
    // while 17 & 16 is 16.
    EXPECT_EQ(capacity & (capacity - 1), 0) << capacity;
    for (size_t i = 0; i < step.size(); ++i) {
      TOrvObjectProps* child = root->Child(static_cast<int32_t>(i));
      EXPECT_EQ(child->Guid.View(), "{" + step[i] + "}");
      EXPECT_EQ(child->ParentIndex, static_cast<int32_t>(i));
      EXPECT_EQ(child->Parent, root);
      EXPECT_EQ(Value(child, u"Opacity"), std::stof(step[i]));
      auto known = byGuid.find(step[i]);
      if (known != byGuid.end()) {
        EXPECT_EQ(known->second, child) << "props of " << step[i] << " not kept";
      }
      byGuid[step[i]] = child;
    }
  }
}

TEST(Reload, KeyframesAreReusedByPositionAndExtraOnesReleased) {
  std::string three = KeyPoint("Time=0\nOpacity=0\n") + KeyPoint("Time=1000\nOpacity=100\n") +
                      KeyPoint("Time=2000\nOpacity=0\n");
  TLoadedProps loaded(Root(Object("o", "Image", "{O}", three)), kTimes);
  TOrvObjectProps* p = loaded.At({0});
  // Kept to compare addresses after the reload: keyframe 0 must be the same instance although its
  // content is read anew.
  TOrvKeyFrame* first = p->KeyFrame(0);
  loaded.Reload(Root(Object("o", "Image", "{O}", KeyPoint("Time=0\nOpacity=10\n") + KeyPoint("Time=500\nOpacity=90\n"))),
                kTimes);
  ASSERT_EQ(loaded.At({0}), p);
  ASSERT_EQ(p->KeyFrameCount(), 2);
  EXPECT_EQ(p->KeyFrame(0), first);
  EXPECT_EQ(p->KeyFrame(1)->Index, 1);
  // The reload counts as a change, so the cursors follow the new keyframes.
  EvaluateObjectProps(p, 250, false);
  // 250 is halfway from 0 to 500, so 10 and 90 give 50; the former keyframes would have given 25.
  EXPECT_FLOAT_EQ(Value(p, u"Opacity"), 50.0f);
}

TEST(Reload, AnObjectWithoutGuidIsSkippedAndLogged) {
  auto* log = New<cvtest::TCaptureLog>();
  // The test takes a reference of its own and gives it back with Free below.
  log->AddRef();
  SetCurrentLog(log);
  TLoadedProps loaded(Root(Object("a", "Image", "{A}", "") + "object nameless:Text\nend\n" +
                           Object("b", "Box", "{B}", "")),
                      kTimes);
  // The lines are copied and the log is uninstalled and freed before the first ASSERT, because a
  // failing ASSERT leaves the function and would skip that.
  std::vector<std::u16string> lines = log->Lines();
  SetCurrentLog(nullptr);
  log->Free();
  ASSERT_EQ(loaded.Props->ChildCount(), 2);
  // The skipped object takes up no index, so b directly follows a.
  EXPECT_EQ(loaded.At({1})->Type, pot_Box);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"OrvObject GUID not Assigned: nameless"), std::u16string::npos);
}

TEST(KeyFrames, RowValuesAreWrittenBackIntoTheNode) {
  TLoadedProps loaded(Root(Object("o", "Image", "{O}", KeyPoint("grps=1\nPosition=5\nCenterPos=1,2\n")) +
                           Object("s", "Splitter", "{S}", KeyPoint("Opacity=1\n"))),
                      kTimes);
  TOrvObjectProps* p = loaded.At({0});
  TOrvKeyFrame* kf = p->KeyFrame(0);
  uint32_t counter = p->ChangeCounter;
  kf->SetRowValue(RowOf(u"Pos.Y"), 0.125);
  kf->SetRowValue(RowOf(u"Angle"), 1.0 / 3);
  kf->SetRowValue(RowOf(u"Center.X"), -2);
  // Each write raises the counter by one, which is how evaluation learns that the keyframes have
  // to be read again.
  EXPECT_EQ(p->ChangeCounter, counter + 3);
  // A paired row replaces just its own part of the item, so Position keeps its 5 and gains a
  // second value. Numbers are cut to six decimals, as 1 / 3 shows.
  EXPECT_EQ(GetValue(kf->Node->FindItem(u"Position")), u"5,0.125");
  EXPECT_EQ(GetValue(kf->Node->FindItem(u"Angle")), u"0.333333");
  EXPECT_EQ(GetValue(kf->Node->FindItem(u"CenterPos")), u"-2,2");
  // Writing a row also switches its group on, since a value in an unset group is ignored on
  // reading. From grps=1 the writes add 2 for Position, 8 for Angle and 16 for CenterPos: 1 + 2 +
  // 8 + 16 = 27.
  EXPECT_EQ(GetValue(kf->Node->FindItem(u"grps")), u"27");
  float v;
  EXPECT_TRUE(kf->GetRowValue(RowOf(u"Pos.Y"), v));
  EXPECT_EQ(v, 0.125f);
  // A missing first item is written empty.
  TLoadedProps empty(Root(Object("o", "Image", "{O}", KeyPoint(""))), kTimes);
  empty.At({0})->KeyFrame(0)->SetRowValue(RowOf(u"Pos.Y"), 3);
  EXPECT_EQ(GetValue(empty.At({0})->KeyFrame(0)->Node->FindItem(u"Position")), u",3");
  // Splitters take no values.
  TOrvKeyFrame* split = loaded.At({1})->KeyFrame(0);
  split->SetRowValue(0, 50);
  EXPECT_EQ(GetValue(split->Node->FindItem(u"Opacity")), u"1");
  EXPECT_EQ(split->Node->FindItem(u"grps"), nullptr);
}

TEST(KeyFrames, TimesScaleRecursively) {
  TLoadedProps loaded(Root("DeltaTime1=101\nDeltaTime2=-3\n" + KeyPoint("Time=1001\n") + KeyPoint("Time=3\n") +
                           Object("o", "Image", "{O}", KeyPoint("Time=250\n"))),
                      {4000, 0, 0});
  TOrvObjectProps* root = loaded.Props.Get();
  // Results are rounded to whole numbers, halves to the even neighbour: 101 * 1.5 = 151.5 gives
  // 152 and -3 * 1.5 = -4.5 gives -4. The cases build on one another, so the last one halves 375
  // to 187.5 and gives 188.
  struct Case {
    double factor;
    double dt1, dt2, k0, k1, child;
  } cases[] = {
      {1.5, 152, -4, 4, 1502, 375},
      // Below 0.0001 the factor counts as 1.
      {0.00001, 152, -4, 4, 1502, 375},
      {0.5, 76, -2, 2, 751, 188},
  };
  for (const Case& c : cases) {
    root->ScaleTimes({8000, 10, 20}, c.factor, true);
    // The offsets written in the object's own keys are scaled; the 10 and 20 passed in do not
    // replace them.
    EXPECT_EQ(root->DeltaTime1, c.dt1);
    EXPECT_EQ(root->DeltaTime2, c.dt2);
    // Keyframe 0 is the one written second, Time=3, because loading sorts by time.
    EXPECT_EQ(root->KeyFrame(0)->Time, c.k0);
    EXPECT_EQ(root->KeyFrame(1)->Time, c.k1);
    EXPECT_EQ(root->Child(0)->KeyFrame(0)->Time, c.child);
    EXPECT_EQ(root->Child(0)->Times.Span, 8000);
  }
}

}  // namespace
}  // namespace cv

/*
 * Builds small projects from INI text and checks what the effect manager reads from them and
 * writes back into them. A project holds a default node with nested effect definitions, and slide
 * sections whose entries point to a definition by name. Lookups go from the slide entry to its
 * definition and on to the default node. Several of them add missing nodes or keys to the tree as
 * they go, so the order of calls within a test matters. The later tests cover the variants of
 * custom effects, damaged input, and a tree shared under a lock.
 */
#include "effects/OrvEffManager.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvIni.h"
#include "core/cxExceptions.h"
#include "show/cvProjectTreeLock.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

// A project of three slides with a default node of 1500 ms and a few
// definitions; tests append what they need.
const std::string kProject =
    "[Main]\n"
    "object TheEffect:AnEffect\n"
    "  time=1500\n"
    "  smoothline=0.5\n"
    "  object dissolve:dissolve\n"
    "    stdidx=2\n"
    "    caption=Dissolve it\n"
    "    checked=0\n"
    "  end\n"
    "  object hourhand:hourhand\n"
    "    stdidx=4\n"
    "    key=action,direction\n"
    "    action=10\n"
    "    direction=000010000\n"
    "  end\n"
    "end\n"
    "[Times]\n"
    "opt_slidescount=3\n";

// The manager is built on a plain pointer to the tree. The tree is declared first, so it exists
// before the manager and is released after it.
struct Manager {
  explicit Manager(const std::string& text) : tree(LoadIni(text)) {
    manager = TRef<TORVEffectManager>::Adopt(CreateEffectManager(tree.Get(), 0, 0));
  }
  TRef<TIniFile> tree;
  TRef<TORVEffectManager> manager;
};

// The number is the section's and starts at 1, while the manager counts slides from 0: Slide(1,
// ...) is read with GetSlideEffect(0). The entry must end in a line break, because "end" follows
// it directly.
std::string Slide(int number, const std::string& entry) {
  return "[Slide" + std::to_string(number) + "]\nobject TheEffect:AnEffect\n" + entry + "end\n";
}

TEST(EffectManager, NewProjectGetsTheDefaultNode) {
  Manager m("[Other]\nx=1\n");
  // Index -1 asks for the project default. The node is missing here, so the manager creates it in
  // [Main] with a time of 2000.
  EXPECT_EQ(m.manager->GetTransitionTime(-1), 2000);
  TIniObject* node = m.tree->FindSection(u"Main")->FindObjectOfType(u"TheEffect", u"AnEffect");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(GetValue(node->FindItem(u"time")), u"2000");
  EXPECT_EQ(m.manager->GetWidth(), 1920);
  EXPECT_EQ(m.manager->GetHeight(), 1080);
}

// The 2000 ms belong to a newly created node only; a node that is already there without a time is
// left to answer 0.
TEST(EffectManager, ExistingDefaultNodeWithoutTimeAnswersZero) {
  Manager m("[Main]\nopt_scr_width=800\nobject TheEffect:AnEffect\nend\n");
  EXPECT_EQ(m.manager->GetTransitionTime(-1), 0);
  EXPECT_EQ(m.manager->GetWidth(), 800);
}

TEST(EffectManager, WithoutTreeFails) {
  try {
    New<TORVEffectManager>(nullptr, 0, 0);
    // Reached only if the constructor did not throw.
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"$There is no IniFile for EffectRuller");
    EXPECT_EQ(e.UnitName(), u"OrvEffManager");
  }
}

TEST(EffectManager, TransitionTimesByRef) {
  struct Case {
    const char* entry;
    int32_t time;
    int32_t stdIndex;
  };
  // "quick" answers 0 even with time=700, and "defowntime" and the named effects use the entry's
  // own time. A named effect without one gives 0, not the project's 1500. A name without a
  // definition still keeps its time and gets index 2.
  const Case cases[] = {
      // Some definition (hourhand) is checked, so "default" takes the
      // project default.
      {"  ref=default\n  time=99\n", 1500, 0},
      {"  ref=quick\n  time=700\n", 0, 3},
      {"  ref=defowntime\n  time=800\n", 800, 1},
      {"  ref=dissolve\n  time=300\n", 300, 2},
      {"  ref=Dissolve\n", 0, 2},
      {"  ref=hourhand\n  time=650\n", 650, 4},
      {"  ref=somethingelse\n  time=50\n", 50, 2},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh project, since a lookup may write into the tree.
    Manager m(kProject + Slide(1, c.entry));
    EXPECT_EQ(m.manager->GetTransitionTime(0), c.time) << c.entry;
    EXPECT_EQ(m.manager->GetSlideEffect(0)->GetStdIndex(), c.stdIndex) << c.entry;
  }
}

TEST(EffectManager, DefaultNeedsACheckedDefinition) {
  Manager m(
      "[Main]\nobject TheEffect:AnEffect\n  time=1200\n  object d:dissolve\n    checked=0\n  end\nend\n"
      "[Times]\nopt_slidescount=1\n" +
      Slide(1, "  ref=default\n"));
  // The built-in definitions do not count as enabled; the only nested one has checked=0.
  EXPECT_FALSE(m.manager->HasEnabledDefinitions());
  EXPECT_EQ(m.manager->GetTransitionTime(0), 0);
  // The state is worked out on each call, so checking the definition changes the answer from 0 to
  // 1200 without a new manager.
  SetValue(m.manager->GetDefinition(0)->FindKey(u"checked", false), u"1");
  EXPECT_EQ(m.manager->GetTransitionTime(0), 1200);
}

TEST(EffectManager, DefOwnTimeKeepsTheDefaultItFirstGot) {
  Manager m(kProject + Slide(1, "  ref=defowntime\n"));
  // This first read also stores 1500 in the slide's entry. It has to come before the default
  // changes to 4000, as the stored value is what later reads return.
  EXPECT_EQ(m.manager->GetTransitionTime(0), 1500);
  TIniObject* entry = m.manager->GetSlideEffect(0)->Node();
  EXPECT_EQ(GetValue(entry->FindItem(u"time")), u"1500");
  SetValue(m.manager->GetDefaultEffectNode()->FindItem(u"time"), u"4000");
  EXPECT_EQ(m.manager->GetTransitionTime(0), 1500);
  EXPECT_EQ(m.manager->GetTransitionTime(-1), 4000);
}

TEST(EffectManager, SlideEntriesAndIndexes) {
  Manager m(kProject + "[Slide2]\nx=1\n");
  EXPECT_EQ(m.manager->GetSlideEffect(0), nullptr);  // no section
  // Slide 2 has a section but no effect entry, so one is made with ref "default". The next call
  // returns the same object, not a second one.
  TEffectProp* made = m.manager->GetSlideEffect(1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRef(), u"default");
  EXPECT_EQ(m.manager->GetSlideEffect(1), made);
  EXPECT_EQ(m.manager->GetSlideEffect(-1), nullptr);
  EXPECT_EQ(m.manager->GetSlideEffect(3), nullptr);
  // The project has three slides, so index 3 is past the end and gives 0, as does slide 0, which
  // has no section.
  EXPECT_EQ(m.manager->GetTransitionTime(3), 0);
  EXPECT_EQ(m.manager->GetTransitionTime(0), 0);
}

TEST(EffectManager, ValuesFallBackToDefinitionThenProjectDefault) {
  Manager m(kProject + Slide(1, "  ref=DISSOLVE\n  offset=7\n"));
  TEffectProp* entry = m.manager->GetSlideEffect(0);
  EXPECT_EQ(entry->GetRef(), u"dissolve");
  // The entry's own key wins, then the definition's. Neither has a time here, so 1500 comes from
  // the default node, although GetTransitionTime would answer 0 for such an entry.
  EXPECT_EQ(entry->GetValue(u"offset"), u"7");
  EXPECT_EQ(entry->GetValue(u"stdidx"), u"2");
  EXPECT_EQ(entry->GetValue(u"Caption"), u"Dissolve it");
  // A definition's time is its parent's.
  EXPECT_EQ(entry->GetValue(u"time"), u"1500");
  EXPECT_EQ(entry->GetValue(u"nothing"), u"");
  // Asked directly, a definition takes only its time from the node around it: smoothline is 0.5
  // there but comes back empty.
  TEffectProp* definition = m.manager->FindDefinition(u"dissolve");
  EXPECT_EQ(definition->GetTime(), 1500);
  EXPECT_EQ(definition->GetValue(u"smoothline"), u"");

  Manager unknown(kProject + Slide(1, "  ref=gates\n"));
  // "gates" has no definition, so the search goes straight to the default node, and the type name
  // is the ref itself.
  EXPECT_EQ(unknown.manager->GetSlideEffect(0)->GetValue(u"smoothline"), u"0.5");
  EXPECT_EQ(unknown.manager->GetSlideEffect(0)->GetTypeName(), u"gates");
}

TEST(EffectManager, BuiltInsBehindTheNestedDefinitions) {
  Manager plain(kProject);
  // Two nested definitions come first, then the built-in "default", "defowntime" and "quick" at 2
  // to 4.
  EXPECT_EQ(plain.manager->GetDefinitionCount(), 5);
  EXPECT_EQ(plain.manager->GetDefinition(2)->GetRef(), u"default");
  EXPECT_EQ(plain.manager->GetDefinition(4)->GetRef(), u"quick");
  EXPECT_EQ(plain.manager->GetDefinition(4)->GetValue(u"group"), u"GroupBasic");
  EXPECT_EQ(plain.manager->GetDefinition(5), nullptr);
  EXPECT_EQ(plain.manager->GetDefinition(2)->GetValue(u"time"), u"");
  EXPECT_EQ(plain.manager->GetDefinition(3)->GetValue(u"time"), u"1500");

  const std::string withDefault =
      "[Main]\nobject TheEffect:AnEffect\n  time=1000\n  object Default:dissolve\n  end\n"
      "  object x:dissolve\n  end\nend\n";
  Manager replaced(withDefault);
  // The nested "Default" takes the place of the built-in one, regardless of case, which leaves 2 +
  // 2 = 4.
  EXPECT_EQ(replaced.manager->GetDefinitionCount(), 4);
  EXPECT_EQ(replaced.manager->GetDefinition(2)->GetRef(), u"defowntime");
  EXPECT_EQ(replaced.manager->GetDefinition(3)->GetRef(), u"quick");
  EXPECT_EQ(replaced.manager->FindDefinition(u"default"), replaced.manager->GetDefinition(0));
}

// State 0 means no flag is set, 1 some and 2 all. Other characters depend on their place: "x1"
// counts as mixed, "1x" as full.
TEST(EffectManager, FlagStringStates) {
  struct Case {
    const char* text;
    int32_t state;
  };
  const Case cases[] = {{"", 0},   {"1", 2},  {"0", 0},   {"01", 1},  {"10", 1},
                        {"111", 2}, {"000", 0}, {"101", 1}, {"x1", 1}, {"1x", 2}};
  for (const Case& c : cases) EXPECT_EQ(FlagStringState(TByteString(c.text)), c.state) << c.text;
}

TEST(EffectManager, CheckStatesOfDefinitions) {
  Manager m(kProject);
  EXPECT_EQ(m.manager->FindDefinition(u"dissolve")->GetCheckState(), 0);
  // action "10" is mixed, direction "000010000" mixed.
  EXPECT_EQ(m.manager->FindDefinition(u"hourhand")->GetCheckState(), 1);
  // A mixed state is enough to count as enabled, which hourhand provides here.
  EXPECT_TRUE(m.manager->HasEnabledDefinitions());
}

const std::string kCustom =
    "[Main]\nobject TheEffect:AnEffect\n  time=1000\n"
    "  object Fancy:custom\n"
    "    sectionfield=a,b\n"
    "    a=11\n"
    "    b=101\n"
    "    checked=1\n"
    "    slide_01_100=F3\n"
    "    slide_10_100=F0\n"
    "    bstyle=3\n"
    "    bcolor2=255\n"
    "    userprops=2\n"
    "    prop1=id:speed;caption:Speed\n"
    "    prop2=caption:A;id:a\n"
    "    speed=9\n"
    "  end\n"
    "  object Single:Custom\n"
    "    sectionfield=Checked\n"
    "    checked=1\n"
    "  end\n"
    "end\n"
    "[effect_F3]\n"
    "object Container:Root\n"
    "  w=1\n"
    "end\n";

TEST(EffectManager, CustomVariants) {
  Manager m(kCustom);
  TEffectProp* fancy = m.manager->FindDefinition(u"fancy");
  ASSERT_NE(fancy, nullptr);
  // The flags in a and b multiply: "11" and "101" give 2 * 3 = 6 variants, with b running fastest.
  // Variant 3 is a's second flag with b's first, hence slide_01_100. Variant 4 uses b's middle
  // flag, which is 0, so it is disabled.
  EXPECT_EQ(fancy->GetVariantCount(), 6);
  EXPECT_FALSE(fancy->IsVariantEnabled(4));
  EXPECT_TRUE(fancy->IsVariantEnabled(3));
  EXPECT_FALSE(fancy->IsVariantEnabled(6));
  EXPECT_EQ(fancy->GetVariantItem(3)->GetName(), u"slide_01_100");
  EXPECT_EQ(fancy->GetVariantItem(0)->GetName(), u"slide_10_100");
  EXPECT_EQ(fancy->GetVariantItem(1), nullptr);  // slide_10_010 is not there

  TEffectProp* single = m.manager->FindDefinition(u"single");
  EXPECT_EQ(single->GetVariantCount(), 1);
  EXPECT_TRUE(single->IsVariantEnabled(0));
  // The text holds no slide_1 key, yet the item comes back with the definition's own name as its
  // value.
  TIniItem* item = single->GetVariantItem(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetName(), u"slide_1");
  EXPECT_EQ(GetValue(item), u"single");
  EXPECT_EQ(single->GetVariantItem(1), nullptr);
}

TEST(EffectManager, VariantSectionsCarryUserPropsAndBackground) {
  Manager m(kCustom);
  TEffectProp* fancy = m.manager->FindDefinition(u"fancy");
  TRef<TIniSection> section = TRef<TIniSection>::Adopt(fancy->GetVariantSection(3));
  ASSERT_TRUE(section);
  EXPECT_EQ(section->GetName(), u"effect_F3");
  // The section handed out hangs in no tree, and the caller adopts it.
  EXPECT_EQ(section->Parent(), nullptr);
  TIniObject* container = section->FindObjectOfType(u"Container", u"Root");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(GetValue(container->FindItem(u"w")), u"1");
  EXPECT_EQ(GetValue(container->FindItem(u"prop1")), u"id:speed;caption:Speed");
  // prop1 declares the id "speed", so the value under that key is carried along with the
  // declaration.
  EXPECT_EQ(GetValue(container->FindItem(u"speed")), u"9");
  // "a" is a variant key, so its property is left out.
  EXPECT_EQ(container->FindItem(u"prop2"), nullptr);
  struct Key {
    const char16_t* key;
    const char16_t* value;
  };
  // bstyle and bcolor2 come from the definition; the other values are what a definition without
  // these keys gets, with the screen size as in a new project.
  const Key keys[] = {{u"CustomEffBg", u"0"},   {u"bstyle", u"3"},        {u"bcolor1", u"16711680"},
                      {u"bcolor2", u"255"},     {u"bcolorStyle", u"1"},   {u"TransparentBg", u"0"},
                      {u"CoverMode", u"1"},     {u"opt_scr_width", u"1920"}, {u"opt_scr_height", u"1080"}};
  // The message shows the first four characters of the key, so every key in the table must have at
  // least four.
  for (const Key& k : keys) EXPECT_EQ(GetValue(section->FindItem(k.key)), k.value) << std::string(k.key, k.key + 4);
  // The variant whose section is missing gets one made in the tree.
  EXPECT_EQ(m.tree->FindSection(u"effect_F0"), nullptr);
  // The check above must come first, because this call is what adds the section to the tree.
  TRef<TIniSection> made = TRef<TIniSection>::Adopt(fancy->GetVariantSection(0));
  EXPECT_NE(m.tree->FindSection(u"effect_F0"), nullptr);
}

TEST(EffectManager, DamagedDefinitionsStayBounded) {
  std::string longFlags(TEffectProp::kMaxFlagStringLength + 1, '1');
  Manager m(
      "[Main]\nobject TheEffect:AnEffect\n  object Long:custom\n    sectionfield=a\n    a=" + longFlags +
      "\n  end\n  object Many:custom\n    sectionfield=a,b,c\n    a=" + std::string(64, '1') + "\n    b=" +
      std::string(64, '1') + "\n    c=11\n  end\n  object Empty:custom\n    sectionfield=a\n    a=\n  end\n"
      "  object Props:custom\n    sectionfield=checked\n    checked=1\n    userprops=2147483647\n"
      "    prop5=id:q\n    q=3\n  end\nend\n");
  // A flag string one character over the limit gives no variants at all rather than a shortened
  // list.
  EXPECT_EQ(m.manager->FindDefinition(u"long")->GetVariantCount(), 0);
  // 64 * 64 * 2 = 8192 combinations are too many, and the count again drops to 0.
  EXPECT_EQ(m.manager->FindDefinition(u"many")->GetVariantCount(), 0);
  EXPECT_EQ(m.manager->FindDefinition(u"empty")->GetVariantCount(), 0);
  EXPECT_EQ(m.manager->FindDefinition(u"empty")->GetVariantItem(0), nullptr);
  TRef<TIniSection> props = TRef<TIniSection>::Adopt(m.manager->FindDefinition(u"props")->GetVariantSection(0));
  ASSERT_TRUE(props);
  // userprops claims over two billion properties, and prop1 to prop4 are missing. The value that
  // prop5 declares must still arrive.
  EXPECT_EQ(GetValue(props->FindObject(u"Container")->FindItem(u"q")), u"3");
}

TEST(EffectManager, CompletedSharedTreesAreWrittenOnlyUnderTheWriteLock) {
  Manager m(kCustom + "[Times]\nopt_slidescount=2\n[Slide1]\nx=1\n[Slide2]\nobject TheEffect:AnEffect\n"
                      "  ref=defowntime\nend\n");
  TRef<TProjectTreeLock> lock = TRef<TProjectTreeLock>::Adopt(New<TProjectTreeLock>());
  BindProjectTreeLock(m.tree.Get(), lock.Get());
  // Completing makes all the additions up front that reads would otherwise make one by one, and
  // gives the write lock back at the end.
  m.manager->CompleteTree();
  EXPECT_TRUE(m.manager->TreeCompleted());
  EXPECT_FALSE(lock->HeldForWriting());
  // What reading would have added was added while completing.
  EXPECT_NE(m.manager->GetSlideEffect(0), nullptr);
  EXPECT_EQ(GetValue(m.manager->GetSlideEffect(1)->Node()->FindItem(u"time")), u"1000");
  EXPECT_NE(m.tree->FindSection(u"effect_F3"), nullptr);
  EXPECT_NE(m.tree->FindSection(u"effect_single"), nullptr);
  // A variant that is not enabled gets no section while the show plays ...
  TEffectProp* fancy = m.manager->FindDefinition(u"fancy");
  // The saved text before and after the call shows that the refused request left the tree
  // untouched.
  const std::string before = SaveIni(m.tree.Get());
  EXPECT_EQ(fancy->GetVariantSection(4), nullptr);
  EXPECT_EQ(SaveIni(m.tree.Get()), before);
  // ... but does under the write lock.
  {
    TProjectTreeWrite scope(m.tree.Get());
    fancy->SetNameAndType(u"Fancy", u"custom");
    // This key names variant 4, still disabled by b=101. Its section can be made now because the
    // write lock is held, not because the variant became enabled.
    SetValue(fancy->FindKey(u"slide_01_010", true), u"F4");
    TRef<TIniSection> section = TRef<TIniSection>::Adopt(fancy->GetVariantSection(4));
    EXPECT_TRUE(section);
  }
  EXPECT_NE(m.tree->FindSection(u"effect_F4"), nullptr);
  // The lock is declared after the project and goes first, so the tree is unbound from it
  // beforehand.
  UnbindProjectTree(m.tree.Get());
}

TEST(EffectManager, ReleaseAndEdit) {
  Manager m(kProject + Slide(1, "  ref=dissolve\n"));
  TEffectProp* entry = m.manager->GetSlideEffect(0);
  EXPECT_EQ(m.manager->IndexOfDefinition(u"hourhand"), 1);
  // Passing the slide's entry removes the definition it refers to, and hourhand moves up from 1 to
  // 0. The second call finds no such definition and returns false.
  EXPECT_TRUE(m.manager->ReleaseEffectProp(entry));
  EXPECT_EQ(m.manager->IndexOfDefinition(u"dissolve"), -1);
  EXPECT_EQ(m.manager->IndexOfDefinition(u"hourhand"), 0);
  EXPECT_EQ(m.manager->GetDefinition(0)->GetRef(), u"hourhand");
  EXPECT_FALSE(m.manager->ReleaseEffectProp(entry));

  TEffectProp* hourhand = m.manager->GetDefinition(0);
  // Renaming changes the ref, kept in lower case, but not the place in the list.
  hourhand->SetNameAndType(u"Clock", u"hourhand");
  EXPECT_EQ(hourhand->GetRef(), u"clock");
  EXPECT_EQ(m.manager->IndexOfDefinition(u"clock"), 0);

  TEffectProp* quick = m.manager->FindDefinition(u"quick");
  // The false result does not mean that nothing was copied: quick now has hourhand's action and
  // its mixed state.
  EXPECT_FALSE(quick->Assign(hourhand, false));
  EXPECT_EQ(quick->GetValue(u"action"), u"10");
  EXPECT_EQ(quick->GetCheckState(), 1);
}

}  // namespace
}  // namespace cv

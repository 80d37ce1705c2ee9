/*
 * Builds an input map from ini text and checks which action each key or mouse gesture gives. The
 * options are read when the map is constructed, so every variation needs a Mapping of its own.
 * Keys go through FindKey, which may find no entry, and mouse input through GetMouseAction, which
 * yields an action whose kind is ak_None when nothing applies.
 */
#include "engine/cvOrvInputMapping.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvIni.h"
#include "tests/core/IniTestUtils.h"

namespace {

using namespace cv;

struct Mapping {
  explicit Mapping(const std::string& text) : tree(LoadIni(text)), map(New<TInputMappingClass>(tree.Get())) {}
  ~Mapping() { map->Free(); }
  // The action kind of a key, 0 for none.
  int32_t Key(uint32_t shift, int32_t key, int32_t event = kKeyDown) {
    TKeyMap* entry = map->FindKey(shift, key, event);
    return entry ? entry->Action.Kind : 0;
  }
  // Declared before map because members are initialised in this order and map is built from
  // tree.Get(). The destructor body frees map while the tree is still held.
  TRef<TIniFile> tree;
  TInputMappingClass* map;
};

TEST(InputMapping, TheDefaultKeysAndTheirModifiers) {
  Mapping m("[Main]\n[Times]\nopt_slidescount=7\n");
  struct Case {
    uint32_t shift;
    int32_t key;
    int32_t kind;
  };
  // Shift, Ctrl and Alt must match exactly: key 80 pauses with Ctrl alone, not bare, with Alt or
  // with Ctrl+Shift. The Win modifier is ignored, so Win with 39 still gives the next slide.
  const Case cases[] = {
      {0, 27, ak_Exit},          {0, 32, ak_Pause},          {0, 19, ak_Pause},
      {kShiftCtrl, 80, ak_Pause}, {0, 80, ak_None},          {kShiftCtrl | kShiftShift, 80, ak_None},
      {kShiftAlt, 80, ak_None},  {0, 179, ak_Pause},         {0, 178, ak_Stop},
      {0, 37, ak_PrevSlide},     {0, 33, ak_PrevSlide},      {0, 166, ak_PrevSlide},
      {0, 177, ak_PrevSlide},    {0, 38, ak_PrevSlide},      {0, 39, ak_NextSlide},
      {0, 34, ak_NextSlide},     {0, 167, ak_NextSlide},     {0, 176, ak_NextSlide},
      {0, 40, ak_NextSlide},     {kShiftShift, 39, ak_None}, {kShiftWin, 39, ak_NextSlide},
      {0, 36, ak_GotoSlide},     {0, 35, ak_GotoSlide},      {0, 112, ak_Help},
      {0, 65, ak_None},          {0, 256, ak_None},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Key(c.shift, c.key), c.kind) << "key " << c.key << " shift " << c.shift;
  // Both keys share ak_GotoSlide and differ only in Number: 35 takes the 7 from opt_slidescount,
  // 36 takes 0.
  EXPECT_EQ(m.map->FindKey(0, 35, kKeyDown)->Action.Number, 7);
  EXPECT_EQ(m.map->FindKey(0, 36, kKeyDown)->Action.Number, 0);
  // Key up events are not bound.
  EXPECT_EQ(m.Key(0, 27, kKeyUp), ak_None);
}

TEST(InputMapping, OptionsSwitchPartsOfTheTable) {
  Mapping locked("[Main]\nopt_synchpermitcontrol=0\nopt_lockf1=1\n");
  // With both options set, the pause, slide and help keys lose their actions, but 27 must still
  // end the show.
  for (int32_t key : {32, 19, 37, 39, 36, 35, 179, 112}) EXPECT_EQ(locked.Key(0, key), ak_None) << key;
  EXPECT_EQ(locked.Key(0, 27), ak_Exit);
  EXPECT_FALSE(locked.map->SynchronisedControl);

  Mapping saver("[Main]\nopt_ssaver=1\n");
  // Key 65 has no action in the default table. Here it exits, as do a key-up event with Alt held
  // and a mouse press.
  EXPECT_EQ(saver.Key(0, 65), ak_Exit);
  EXPECT_EQ(saver.Key(kShiftAlt, 300, kKeyUp), ak_Exit);
  EXPECT_EQ(saver.map->GetMouseAction(kShiftLeftButton, 10, 10, kButtonLeft, kMouseDown).Kind, ak_Exit);
}

TEST(InputMapping, MouseGestures) {
  Mapping m("[Main]\nopt_leftmouse=Next slide\nopt_rightmouse=Prev. slide\nopt_dblclick=Go to first\n");
  struct Case {
    int32_t button;
    int32_t gesture;
    int32_t kind;
  };
  // Button actions come on release, so pressing the left button gives nothing. The double-click
  // option applies to the left button only.
  const Case cases[] = {
      {kButtonLeft, kMouseDown, ak_None},        {kButtonLeft, kMouseUp, ak_NextSlide},
      {kButtonRight, kMouseUp, ak_PrevSlide},    {kButtonMiddle, kMouseUp, ak_None},
      {kButtonLeft, kMouseDoubleClick, ak_GotoSlide}, {kButtonRight, kMouseDoubleClick, ak_None},
      {kButtonNone, kMouseMove, ak_None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.map->GetMouseAction(0, 5, 5, c.button, c.gesture).Kind, c.kind) << c.button << "/" << c.gesture;

  // Option texts are case-sensitive: "next slide" does not match "Next slide".
  Mapping lower("[Main]\nopt_leftmouse=next slide\n");
  EXPECT_EQ(lower.map->GetMouseAction(0, 5, 5, kButtonLeft, kMouseUp).Kind, ak_None);
  const char16_t* texts[] = {u"Exit", u"Prev. slide", u"Next slide", u"Help", u"Pause", u"Go to first", u"Stop"};
  // "Stop" is no mouse option and parses to ak_None, although a key can give ak_Stop.
  const int32_t kinds[] = {ak_Exit, ak_PrevSlide, ak_NextSlide, ak_Help, ak_Pause, ak_GotoSlide, ak_None};
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(ParseMouseActionOption(texts[i]).Kind, kinds[i]);
}

TEST(InputMapping, ExitOnMoveNeedsMoreThanFivePixels) {
  Mapping m("[Main]\nopt_exitonmove=1\n");
  ASSERT_NE(m.map->MoveDetector, nullptr);
  EXPECT_EQ(m.map->GetMouseAction(0, 100, 100, kButtonNone, kMouseMove).Kind, ak_None);
  // The first move only sets the starting point. Horizontal and vertical distances from it are
  // added: 2 + 3 = 5 is still tolerated, 3 + 3 = 6 exits, though the straight line is only about
  // 4.2 pixels.
  EXPECT_EQ(m.map->GetMouseAction(0, 102, 103, kButtonNone, kMouseMove).Kind, ak_None);
  EXPECT_EQ(m.map->GetMouseAction(0, 103, 103, kButtonNone, kMouseMove).Kind, ak_Exit);
}

}  // namespace

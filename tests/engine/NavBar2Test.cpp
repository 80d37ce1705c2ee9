/*
 * Drives a skinned navigation bar without a window and checks it through its pixels, button states
 * and callbacks. The skin is INI text held in memory, and a fake host supplies solid-colour
 * pictures by name and records what the bar asks for, redraws and triggers. The fixture binds the
 * host's methods to the bar's events first; Open then loads the skin and sets the actions, after
 * which the bar is laid out and drawn. Options that affect drawing are therefore set before Open.
 * Mouse events and time ticks follow, and pixels are read back from the bar's picture.
 */
#include "engine/NavBar2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvPixelFormat.h"

namespace cv {
namespace {

// Opaque 0xAARRGGBB values, one for each thing that can be drawn, so a single pixel tells which
// picture and look is there: red cells, grey button backgrounds, blue normal, green hover, yellow
// pressed, white disabled, magenta play.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGrey = 0xFF808080;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kYellow = 0xFFFFFF00;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kMagenta = 0xFFFF00FF;
constexpr int32_t kLeft = 1;
// Goes in the shift argument of a move to say the left button is still down, while kLeft goes in
// the button argument.
constexpr int32_t kLeftHeld = 16;

// Three cells in a row, the buttons in the middle one; "home" and "exit"
// have four looks side by side in btn.png, "pause" only its normal look and
// a play look. "Action-Home" offers nothing: the word is case-sensitive.
constexpr const char* kSkin = R"([Common]
ColsCount=3
RowsCount=1
[CellWithObjects]
LeftOffset=2
TopOffset=1
RightOffset=2
BottomOffset=1
Cell=2,1
[Cell(1:1)]
Bounds=0,0,5,14
flnm_Texture=cells.png
[Cell(2:1)]
Bounds=5,0,10,14
flnm_Texture=cells.png
[Cell(3:1)]
Bounds=15,0,5,14
flnm_Texture=Cells.PNG
[Objects]
Count=3
[Object1]
Space=2
[Object2]
ShiftPressed=1
[Action-home]
BtnTextureNormalBounds=0,0,10,10
flnm_BtnTextureNormal=btn.png
BtnTextureHoverBounds=10,0,10,10
BtnTexturePressedBounds=20,0,10,10
BtnTextureDisabledBounds=30,0,10,10
BgTextureNormalBounds=0,0,12,12
flnm_BgTextureNormal=bg.png
[action-pause]
BtnTextureNormalBounds=0,0,10,10
flnm_BtnTextureNormal=btn.png
flnm_BtnTextureNormalPlay=play.png
BgTextureNormalBounds=0,0,12,12
flnm_BgTextureNormal=bg.png
[Action-Home]
BtnTextureNormalBounds=0,0,10,10
[Action-exit]
BtnTextureNormalBounds=0,0,10,10
flnm_BtnTextureNormal=btn.png
BtnTextureHoverBounds=10,0,10,10
BtnTexturePressedBounds=20,0,10,10
BgTextureNormalBounds=0,0,12,12
flnm_BgTextureNormal=bg.png
)";

// Parses the skin from memory, so no file is needed. The stream is released on return; the ini
// goes to the caller, and Open hands it to LoadSkin without freeing it.
TIniFile* LoadSkinText(const std::string& text) {
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(text));
  TIniFile* ini = New<TIniFile>();
  ini->LoadFromStream(stream.Get());
  return ini;
}

// The colour depends on x alone, which is enough for side-by-side looks. The function pointer
// accepts plain functions and lambdas without captures.
TBitmap* Filled(int32_t w, int32_t h, uint32_t (*colour)(int32_t x)) {
  TSysBitmap* bitmap = CreateSysBitmap(w, h, A8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bitmap->Lines32(y)[x] = Color32ToFColorA(colour(x));
  return bitmap;
}

uint32_t ButtonStrip(int32_t x) {
  static constexpr uint32_t kLooks[] = {kBlue, kGreen, kYellow, kWhite};
  return kLooks[x / 10];
}

// The host side of a bar: pictures by name, and what the bar reports.
class Host : public TRefObject {
 public:
  // Names are compared exactly and an unknown one leaves the picture argument as it came in. The
  // third cell's Cells.PNG matches nothing here, so its red pixels depend on the bar ignoring
  // letter case.
  void LoadPicture(TCustomNavBar*, const std::u16string& name, TBitmap*& picture) {
    asked.push_back(name);
    if (name == u"skin/cells.png") picture = Filled(30, 14, [](int32_t) { return kRed; });
    if (name == u"skin/btn.png") picture = Filled(40, 10, ButtonStrip);
    if (name == u"skin/play.png") picture = Filled(10, 10, [](int32_t) { return kMagenta; });
    if (name == u"skin/bg.png") picture = Filled(12, 12, [](int32_t) { return kGrey; });
  }
  void Changed(TCustomNavBar*, const TRect& rect) { changes.push_back(rect); }
  void Action(TCustomNavBar*, int32_t index) { actions.push_back(index); }
  bool IsPlaying(TCustomNavBar*) { return playing; }

  // Every request is recorded, including those for names the host has no picture for.
  std::vector<std::u16string> asked;
  std::vector<TRect> changes;
  std::vector<int32_t> actions;
  // Reaches the bar only in a test that binds OnIsPlaying; SetUp leaves that event unbound.
  bool playing = true;
};

class NavBarTest : public ::testing::Test {
 protected:
  // Some tests call this again in mid-test to get a fresh host and bar, so that no state or
  // recorded call carries over from the case before.
  void SetUp() override {
    host = TRef<Host>::Adopt(New<Host>());
    bar = TRef<TNavBar>::Adopt(New<TNavBar>());
    bar->OnLoadPicture = TNavBarLoadPictureEvent::Of<&Host::LoadPicture>(host.Get());
    bar->OnChanged = TNavBarChangedEvent::Of<&Host::Changed>(host.Get());
    bar->OnAction = TNavBarActionEvent::Of<&Host::Action>(host.Get());
    bar->ShowBackground = true;
  }

  // The skin comes first because the actions are turned into buttons using its sections. The
  // folder "skin/" is put before the picture names, which is why the host looks for
  // "skin/btn.png".
  void Open(const std::string& skin, std::vector<int32_t> actions = {0, 1, 2}) {
    bar->LoadSkin(LoadSkinText(skin), u"skin/");
    bar->SetActions(actions.data(), static_cast<int32_t>(actions.size()));
  }

  // Undoes the conversion made in Filled, so results compare directly with the colour constants.
  // The bar must have a picture.
  uint32_t Pixel(int32_t x, int32_t y) {
    return FColorAToColor32(static_cast<TSysBitmap*>(bar->Picture)->Lines32(y)[x]);
  }

  // MouseEvent takes the button and shift before the position, the reverse of this helper. A plain
  // hover passes 0 as the button.
  void Mouse(int32_t kind, int32_t x, int32_t y, int32_t shift = 0, int32_t button = kLeft) {
    bar->MouseEvent(button, shift, x, y, kind);
  }

  // Members are destroyed in reverse order, so the bar goes before the host its events are bound
  // to.
  TRef<Host> host;
  TRef<TNavBar> bar;
};

// Changes only the first match. If there is none, the expectation reports the text, and the
// replace at npos then throws std::out_of_range, so a stale pattern cannot pass unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST_F(NavBarTest, OffersTheActionWordsOfItsSectionsInFileOrder) {
  Open(kSkin);
  ASSERT_EQ(bar->ActionNames->GetCount(), 3);
  EXPECT_EQ(bar->ActionNames->GetString(0), u"home");
  EXPECT_EQ(bar->ActionNames->GetString(1), u"pause");
  EXPECT_EQ(bar->ActionNames->GetString(2), u"exit");
  // Each picture file is asked for once, whatever the letter case of its name.
  EXPECT_EQ(std::count(host->asked.begin(), host->asked.end(), u"skin/cells.png"), 1);
  EXPECT_EQ(std::count(host->asked.begin(), host->asked.end(), u"skin/btn.png"), 1);
}

// With 3 objects and 5 actions there are 3 buttons, with 5 and 2 there are 2, and a zero or
// negative object count gives none.
TEST_F(NavBarTest, ButtonCountIsTheSmallerOfSkinAndActions) {
  struct Case {
    int objects;
    std::vector<int32_t> actions;
    int32_t buttons;
  } cases[] = {{3, {0, 1, 2, 0, 1}, 3}, {5, {0, 2}, 2}, {0, {0, 1}, 0}, {-4, {0}, 0}};
  for (const Case& c : cases) {
    SetUp();
    // The section header is part of the pattern because "Count=3" alone would first match inside
    // "ColsCount=3".
    Open(Replace(kSkin, "[Objects]\nCount=3", "[Objects]\nCount=" + std::to_string(c.objects)), c.actions);
    EXPECT_EQ(bar->Buttons->Count(), c.buttons) << c.objects;
  }
}

TEST_F(NavBarTest, LaysOutCellsAndButtonsAndDrawsThem) {
  Open(kSkin);
  // The buttons' cell: 2 + 2 margins, 12 + 2 + 12 + 12 buttons and space.
  EXPECT_EQ(bar->BarWidth, 5 + 42 + 5);
  EXPECT_EQ(bar->BarHeight, 14);
  ASSERT_NE(bar->Picture, nullptr);
  EXPECT_EQ(bar->Picture->Width, 52);
  struct Place {
    int32_t left;
  } places[] = {{7}, {21}, {33}};
  // The middle cell starts at 5 and its left margin is 2, so the first button is at 7. It is 12
  // wide with a space of 2 after it, giving 21; the second has no space, giving 21 + 12 = 33.
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bar->Buttons->Get(i)->Left, places[i].left) << i;
    EXPECT_EQ(bar->Buttons->Get(i)->Top, 1) << i;
  }
  // The middle cell grew from 10 to 42 to hold the buttons, which pushes the third cell to 5 + 42
  // = 47.
  EXPECT_EQ(bar->Cells->GetCell(3, 1)->X, 47);
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {{0, 0, kRed}, {51, 13, kRed}, {6, 5, kRed}, {7, 1, kGrey}, {8, 2, kBlue}, {17, 11, kBlue},
                {18, 12, kGrey}, {22, 2, kBlue}, {34, 2, kBlue}, {46, 5, kRed}};
  // The 10 x 10 button picture sits in the middle of its 12 x 12 background, leaving a grey rim
  // one pixel wide: (7,1) and (18,12) are rim, (8,2) and (17,11) are the picture's corners.
  for (const Probe& p : probes) EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  // Loading and setting the actions together report one change, covering the whole width.
  ASSERT_EQ(host->changes.size(), 1u);
  EXPECT_EQ(host->changes[0].Right, 52);
}

TEST_F(NavBarTest, WithoutBackgroundOnlyTheButtonsAreDrawn) {
  bar->ShowBackground = false;
  Open(kSkin);
  // The top byte is alpha, so 0 means nothing was drawn at that place.
  EXPECT_EQ(Pixel(0, 0) >> 24, 0u);
  EXPECT_EQ(Pixel(8, 2), kBlue);
}

TEST_F(NavBarTest, HoverRedrawsOnlyTheButtonsThatChanged) {
  Open(kSkin);
  host->changes.clear();
  Mouse(kNavMouseMove, 8, 5, 0, 0);
  EXPECT_EQ(Pixel(8, 2), kGreen);
  ASSERT_EQ(host->changes.size(), 1u);
  // The reported rectangle is the first button's background, 7 + 12 = 19, not the whole bar.
  EXPECT_EQ(host->changes[0].Left, 7);
  EXPECT_EQ(host->changes[0].Right, 19);
  // "pause" has no hover keys: its normal picture and rectangle.
  Mouse(kNavMouseMove, 22, 5, 0, 0);
  EXPECT_EQ(bar->Buttons->Get(1)->State, kNavStateHover);
  EXPECT_EQ(Pixel(22, 2), kBlue);
  EXPECT_EQ(Pixel(8, 2), kBlue);
  // Leaving the bar turns every button back to normal.
  Mouse(kNavMouseMove, 100, 5, 0, 0);
  EXPECT_EQ(bar->Buttons->Get(1)->State, kNavStateNormal);
}

TEST_F(NavBarTest, AClickCallsTheActionOnlyWhenReleasedOnThePressedButton) {
  Open(kSkin);
  Mouse(kNavMouseDown, 8, 5);
  EXPECT_EQ(bar->PressedIndex, 0);
  EXPECT_EQ(Pixel(8, 2), kYellow);
  // x 40 lies on the third button (33 to 45). While the press that began on the first is held, the
  // first loses its pressed look and the third gets no hover.
  Mouse(kNavMouseMove, 40, 5, kLeftHeld);
  EXPECT_EQ(bar->Buttons->Get(0)->State, kNavStateNormal);
  EXPECT_EQ(bar->Buttons->Get(2)->State, kNavStateNormal);
  Mouse(kNavMouseUp, 40, 5);
  EXPECT_TRUE(host->actions.empty());
  // The release itself updates the hover, with no further move needed.
  EXPECT_EQ(bar->Buttons->Get(2)->State, kNavStateHover);

  Mouse(kNavMouseDown, 35, 5);
  // Sliding off the pressed button does not cancel the press: coming back shows it pressed again,
  // and the release there counts as a click.
  Mouse(kNavMouseMove, 8, 5, kLeftHeld);
  Mouse(kNavMouseMove, 35, 5, kLeftHeld);
  EXPECT_EQ(bar->Buttons->Get(2)->State, kNavStatePressed);
  Mouse(kNavMouseUp, 35, 5);
  EXPECT_EQ(host->actions, std::vector<int32_t>{2});
  EXPECT_FALSE(bar->Pressing);
  EXPECT_EQ(bar->PressedIndex, -1);
}

TEST_F(NavBarTest, AHeldMoveThatBeganOutsideChangesNoHover) {
  Open(kSkin);
  // No mouse-down came before this on the bar, so the move belongs to a drag from elsewhere.
  Mouse(kNavMouseMove, 8, 5, kLeftHeld);
  EXPECT_EQ(bar->Buttons->Get(0)->State, kNavStateNormal);
  // The right button presses nothing.
  Mouse(kNavMouseDown, 8, 5, 0, 2);
  EXPECT_FALSE(bar->Pressing);
}

TEST_F(NavBarTest, PressedButtonsShiftAndPausedShowsThePlayLook) {
  bar->OnIsPlaying = TNavBarIsPlayingEvent::Of<&Host::IsPlaying>(host.Get());
  Open(kSkin);
  bar->SetTime(0);
  EXPECT_EQ(Pixel(22, 2), kBlue);
  host->playing = false;
  host->changes.clear();
  // The tick is where the bar asks for the play state. Only "pause" has a play picture, so its
  // rectangle alone, starting at 21, is reported.
  bar->SetTime(40);
  ASSERT_EQ(host->changes.size(), 1u);
  EXPECT_EQ(host->changes[0].Left, 21);
  // The skin gives a play picture for the normal look only, and it serves hover and pressed as
  // well. ShiftPressed=1 in [Object2] moves the probe one pixel right and down for pressed.
  for (uint8_t state : {kNavStateNormal, kNavStateHover, kNavStatePressed}) {
    bar->Buttons->Get(1)->SetState(state);
    bar->Redraw();
    int32_t shift = state == kNavStatePressed ? 1 : 0;
    EXPECT_EQ(Pixel(22 + shift, 2 + shift), kMagenta) << int(state);
  }
  // Only a change of the play state redraws.
  host->changes.clear();
  bar->SetTime(80);
  EXPECT_TRUE(host->changes.empty());
}

TEST_F(NavBarTest, HueTintsWhatIsRedrawn) {
  bar->Hue = 180;
  Open(kSkin);
  int32_t r = 255, g = 0, b = 0;
  RgbToHsl255(r, g, b);
  uint32_t tinted = Pixel(0, 0);
  int32_t tr = (tinted >> 16) & 255, tg = (tinted >> 8) & 255, tb = tinted & 255;
  RgbToHsl255(tr, tg, tb);
  // Hue runs over 256 steps here, so 180 degrees is 180 * 256 / 360 = 128. Adding 256 before the
  // remainder keeps a difference that wrapped below zero positive.
  EXPECT_EQ((tr - r + 256) % 256, 128);
}

TEST_F(NavBarTest, CellNamedByAWordCountsAsOne) {
  // A second row needs Bounds for each of its cells, or loading would raise an assertion, so three
  // more sections are appended.
  Open(Replace(Replace(kSkin, "Cell=2,1", "Cell=x,2"), "RowsCount=1", "RowsCount=2") +
       "[Cell(1:2)]\nBounds=0,0,5,14\n[Cell(2:2)]\nBounds=0,0,5,14\n[Cell(3:2)]\nBounds=0,0,5,14\n");
  EXPECT_EQ(bar->ObjectsCol, 1);
  EXPECT_EQ(bar->ObjectsRow, 2);
  // The buttons' cell is now the first of the second row: left is 0 plus the margin of 2, and top
  // is the first row's height of 14 plus the margin of 1.
  EXPECT_EQ(bar->Buttons->Get(0)->Left, 2);
  EXPECT_EQ(bar->Buttons->Get(0)->Top, 14 + 1);
}

// A quoted "2,1" is a single parameter, since a comma inside quotes does not separate, so it fails
// just like a lone 2.
TEST_F(NavBarTest, MalformedSkinsRaiseTheirAssertions) {
  struct Case {
    std::string from, to;
    std::u16string message;
  } cases[] = {
      {"Cell=2,1", "Cell=2", u"Incorrect number of parameters in field \"Cell\""},
      {"Cell=2,1", "Cell=\"2,1\"", u"Incorrect number of parameters in field \"Cell\""},
      {"Bounds=0,0,5,14", "Bounds=0,0,5", u"Incorrect number of parameters in field \"Bounds\" in [Cell(1:1)]"},
      {"BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.png\n[action-pause]",
       "BgTextureNormalBounds=0,0,12\nflnm_BgTextureNormal=bg.png\n[action-pause]",
       u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But ORV found only 3 "
       u"values."},
  };
  for (const Case& c : cases) {
    SetUp();
    try {
      Open(Replace(kSkin, c.from, c.to));
      ADD_FAILURE() << "no assertion for " << c.to;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), c.message);
    }
  }
}

TEST_F(NavBarTest, HugeSkinSizesDrawNothingInsteadOfAllocating) {
  // The grid is kept to 64 columns, so the first missing cell is column 4.
  try {
    Open(Replace(kSkin, "ColsCount=3", "ColsCount=2000000000"));
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"Incorrect number of parameters in field \"Bounds\" in [Cell(4:1)]");
  }
  EXPECT_EQ(bar->Cells->ColsCount, 64);
  SetUp();
  // A huge width, unlike a huge column count, raises nothing: the bar stays without a picture, and
  // a press where the first button would normally be is ignored.
  Open(Replace(kSkin, "Bounds=15,0,5,14", "Bounds=15,0,2000000000,14"));
  EXPECT_EQ(bar->Picture, nullptr);
  Mouse(kNavMouseDown, 8, 5);
  EXPECT_FALSE(bar->Pressing);
}

TEST_F(NavBarTest, MissingPicturesLeaveTheirPartsEmpty) {
  bar->OnLoadPicture = {};
  EXPECT_THROW(Open(kSkin), EAssertionFailed);
  SetUp();
  // The host has no none.png, so only the first cell stays transparent; the second still gets its
  // texture.
  Open(Replace(kSkin, "flnm_Texture=cells.png\n[Cell(2:1)]", "flnm_Texture=none.png\n[Cell(2:1)]"));
  EXPECT_EQ(Pixel(0, 0) >> 24, 0u);
  EXPECT_EQ(Pixel(5, 0), kRed);
}

TEST(NavBarFactoryTest, EveryStyleButVideoGivesTheSlideShowBar) {
  ASSERT_NE(NavBarFactory, nullptr);
  TCustomNavBar* bar = NavBarFactory(u"");
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(dynamic_cast<TNavBar*>(bar), nullptr);
  // No TRef holds the factory's result, so it is freed by hand.
  Free(bar);
}

// Empty text gives no items, but a trailing comma gives an empty last one. Quotes stay in the
// item, and one that is never closed runs to the end of the text, commas included.
TEST(ParseQuotedCommaListTest, CutsOutsideQuotesAndTrims) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> items;
  } cases[] = {{u"", {}},
               {u"a", {u"a"}},
               {u" 1 , 2,", {u"1", u"2", u""}},
               {u"\"a,b\",c", {u"\"a,b\"", u"c"}},
               {u"\"open,x", {u"\"open,x"}}};
  for (const Case& c : cases) {
    std::vector<std::u16string> items;
    ParseQuotedCommaList(c.text, items);
    EXPECT_EQ(items, c.items);
  }
}

}  // namespace
}  // namespace cv

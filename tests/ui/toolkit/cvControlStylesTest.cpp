/*
 * Loads styles texts into a store and checks what comes out: colours on the ramp from min to max,
 * states with their generators and views, icons, and the ready-made sets of colours for controls.
 * Most tests build a store of their own, so its cache of states starts empty; the last one uses
 * the stores shared by the whole process. States are often compared by pointer, because which
 * requests share one state is itself under test.
 */
#include "ui/toolkit/cvControlStyles.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "imaging/cvImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "ui/toolkit/cvStageGenerators.h"

namespace cv {
namespace {

// The colors argument names the section that supplies the ramp and the colour names, so one text
// can serve both themes.
TRef<TStylesStore> StoreOf(const std::string& text, std::u16string_view colors = u"lightcolors") {
  auto stream = Own(New<TStringStream>(text));
  return Own(New<TStylesStore>(stream.Get(), colors));
}

TRef<TStylesStore> BuiltIn(int32_t theme) {
  return StoreOf(BuiltInStylesText(), theme == kDarkTheme ? u"darkcolors" : u"lightcolors");
}

TEST(StylesText, TheBuiltInCopyHasTheSystemsSectionsAndEndsLinesWithCrLf) {
  const std::string& text = BuiltInStylesText();
  // Only the first line end is looked at. A text without any fails too: the left side is npos,
  // while npos + 1 on the right wraps to 0.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  auto store = BuiltIn(kLightTheme);
  for (std::u16string_view name : {u"lightcolors", u"darkcolors", u"icons", u"default", u"edit", u"txt", u"btn",
                                   u"spdbtn", u"scroll", u"checkbox", u"radiobtn"})
    EXPECT_NE(store->Ini()->FindSection(name), nullptr) << std::string(name.begin(), name.end());
  // "end;" closes the hot state of the radio buttons like "end".
  TIniSection* radio = store->Ini()->FindSection(u"radiobtn");
  EXPECT_NE(radio->FindObject(u"down"), nullptr);
  EXPECT_EQ(GetValue(FindItem(radio->FindObject(u"hot"), u"color")), u"selfone");
}

TEST(StylesStore, ThemesGiveTheirRampAndDarkFlag) {
  struct Case {
    int32_t theme;
    uint32_t min, max, selfone;
    bool dark;
  } cases[] = {
      {kLightTheme, 0xFFF0F0F0, 0xFF101010, 0xFF1080C0, false},
      {kDarkTheme, 0xFF383838, 0xFFF0F0F0, 0xFF0078D7, true},
  };
  for (const Case& c : cases) {
    auto store = BuiltIn(c.theme);
    EXPECT_EQ(store->Min, c.min);
    EXPECT_EQ(store->Max, c.max);
    EXPECT_EQ(store->Dark != 0, c.dark);
    EXPECT_EQ(store->ParseColor(u"selfone", 0), c.selfone);
    // The table holds the ramp in 256 steps, and its two ends must be exactly min and max.
    EXPECT_EQ(store->BlendTable[0], c.min);
    EXPECT_EQ(store->BlendTable[255], c.max);
    // default.def: fone 0 and colour 1.
    EXPECT_EQ(store->Fone, c.min);
    EXPECT_EQ(store->Color, c.max);
  }
}

TEST(StylesStore, ColourValueForms) {
  // A number is a place on the ramp: 0.5 gives 240 - 112 = 128, or 0x80. Places beyond the ends
  // are carried on and clamped in each channel, so 2 gives 240 - 448, below 0, and becomes black,
  // while -2 becomes white. The fallback 0x12345678 comes back for the empty text and the unknown
  // name.
  auto store = BuiltIn(kLightTheme);  // min F0F0F0, max 101010
  struct Case {
    std::u16string_view text;
    uint32_t expected;
  } cases[] = {
      {u"", 0x12345678},
      {u"1", 0xFF101010},
      {u"0", 0xFFF0F0F0},
      {u"0.5", 0xFF808080},
      {u"0.5xyz", 0xFF808080},
      // Beyond min: 240 + round(-224 × -0.05) = 251.
      {u"-0.05", 0xFFFBFBFB},
      {u"2", 0xFF000000},
      {u"-2", 0xFFFFFFFF},
      {u"-99999999999999999999999999999999999999999999", 0xFFFFFFFF},
      {u"#FF0000", 0xFFFF0000},
      {u"#FF0000,128", 0x80FF0000},
      {u"selfone", 0xFF1080C0},
      // A name that begins with a digit reads as a number.
      {u"3DShadow", 0xFF000000},
      {u"nosuchname", 0x12345678},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store->ParseColor(c.text, 0x12345678), c.expected) << std::string(c.text.begin(), c.text.end());
  EXPECT_EQ(store->GetColor(u"min", 0), 0xFFF0F0F0);
  // GetColor looks the name up before it tries a number, so it finds the 3DShadow of the section.
  // ParseColor above reads the same text as 3, far beyond max, and gives black.
  EXPECT_EQ(store->GetColor(u"3DShadow", 0), 0xFF969696);
  EXPECT_EQ(store->GetColor(u"#00FF00", 0), 0xFF00FF00);
}

TEST(StylesStore, StateLookupFallsBackAndCachesPerScale) {
  auto store = BuiltIn(kLightTheme);
  TStyleState* def = store->GetSectionState(u"default", u"def", 1.0f);
  // An unknown state or section must give the very state of default.def, not an equal copy, and
  // never null.
  EXPECT_EQ(store->GetSectionState(u"default", u"nosuchstate", 1.0f), def);
  EXPECT_EQ(store->GetSectionState(u"nosuchsection", u"def", 1.0f), def);
  // A section without that state takes the state of "default".
  EXPECT_EQ(store->GetSectionState(u"btn", u"hot", 1.0f), store->GetSectionState(u"default", u"hot", 1.0f));
  EXPECT_NE(store->GetSectionState(u"txt", u"def", 1.0f), def);
  TStyleState* scaled = store->GetSectionState(u"default", u"def", 1.5f);
  // The generator depends on the scale, so each scale has a state of its own, and asking again at
  // 1.5 finds the same one.
  EXPECT_NE(scaled, def);
  ASSERT_NE(scaled->Generator, nullptr);
  EXPECT_NE(scaled->Generator, def->Generator);
  EXPECT_FLOAT_EQ(scaled->Generator->Scale, 1.5f);
  EXPECT_EQ(store->GetSectionState(u"default", u"def", 1.5f), scaled);
  // A reference with a dot is a path from the root of the text.
  EXPECT_EQ(store->GetSectionState(u"radiobtn", u"press", 1.0f), store->GetSectionState(u"radiobtn", u"hot", 1.0f));
  TStyleState* hot = store->GetSectionState(u"radiobtn", u"hot", 1.0f);
  EXPECT_EQ(hot->Color, 0xFF1080C0);
  EXPECT_EQ(hot->FrameColor, hot->Color);
  auto* box = static_cast<TBoxGenerator*>(hot->Generator);
  EXPECT_FLOAT_EQ(box->FrameWidth, 1.4f);
  EXPECT_FLOAT_EQ(box->Radius, 100.0f);
  // Section names are found whatever their case.
  EXPECT_EQ(store->GetItem(u"radiobtn"), store->GetItem(u"RADIOBTN"));
}

TEST(StylesStore, AStateMadeWithoutScaleIsClaimedByTheFirstScaledRequest) {
  auto store = BuiltIn(kLightTheme);
  // Scale 0 asks for the colours alone, so no generator is made. The first request with a real
  // scale takes over this same object, and a pointer obtained earlier then sees the new scale and
  // generator.
  TStyleState* unscaled = store->GetSectionState(u"scroll", u"hot", 0.0f);
  EXPECT_EQ(unscaled->Generator, nullptr);
  EXPECT_EQ(store->GetSectionState(u"scroll", u"hot", 2.0f), unscaled);
  EXPECT_FLOAT_EQ(unscaled->Scale, 2.0f);
  ASSERT_NE(unscaled->Generator, nullptr);
  // The state now belongs to scale 2, so scale 1 needs another.
  TStyleState* other = store->GetSectionState(u"scroll", u"hot", 1.0f);
  EXPECT_NE(other, unscaled);
  auto bare = Own(New<TStyleState>(store.Get(), 0.0f, store->DefaultState()));
  // A generator cannot be made without a scale, and the assertion says so.
  EXPECT_EQ(AssertText([&] { bare->CreateGenerator(); }), u"TStyleState.Scale=0");
}

TEST(StylesStore, StatesLoadTheirColoursTypeAndViews) {
  auto store = BuiltIn(kLightTheme);
  TStyleState* txt = store->GetSectionState(u"txt", u"def", 1.0f);
  EXPECT_EQ(txt->FrameColor, store->BlendColor(0.8f));
  EXPECT_EQ(txt->Fone, store->BlendColor(-0.1f));
  EXPECT_TRUE(txt->Font.Transparent);
  // 240 + round(22.4) clamps at 255.
  EXPECT_EQ(txt->Font.BkColor.R, 255);
  TStageView* view = nullptr;
  // UpdateView returns true when it has replaced the view. With the same state and size it returns
  // false and leaves the pointer alone, and a null state releases the view and clears the pointer.
  EXPECT_TRUE(TStyleState::UpdateView(view, txt, 80, 24));
  TStageView* first = view;
  EXPECT_FALSE(TStyleState::UpdateView(view, txt, 80, 24));
  EXPECT_EQ(view, first);
  // One reference, the caller's: the call that changed nothing must not have added another.
  EXPECT_EQ(view->RefCount(), 1);
  EXPECT_TRUE(TStyleState::UpdateView(view, nullptr, 80, 24));
  EXPECT_EQ(view, nullptr);

  auto nine = StoreOf("[a]\r\nobject s\r\ntyp = 9PATCH\r\nfone = 0\r\nend\r\n");
  TStyleState* patch = nine->GetSectionState(u"a", u"s", 1.0f);
  EXPECT_EQ(patch->Typ, kStateNinePatch);
  // A nine-patch state without a picture has no view, so callers must expect null here.
  EXPECT_EQ(patch->GetView(10, 10), nullptr);
}

TEST(StylesStore, HostileStylesTextsLoadWithoutHarm) {
  const std::string text =
      "[lightcolors]\r\nmin = a\r\na = b\r\nb = a\r\nx = x\r\nmax = 1\r\n"
      "[default]\r\nobject def\r\n%idx = 99\r\n%idx150 = -5\r\n%idx0 = 2147483647\r\n"
      "fone = x\r\ncolor = a\r\nframe = 1e300\r\nround = nan\r\nend\r\n"
      "hot = default.hot\r\nloop = default.loop\r\nfar = nosuch.section.name\r\n"
      "[btn]\r\n%idx = 7\r\n";
  auto store = StoreOf(text);
  // The cycles give the defaults; max = 1 blends towards itself.
  EXPECT_EQ(store->Min, 0xFFFFFFFF);
  EXPECT_EQ(store->ParseColor(u"x", 0x11223344), 0x11223344);
  // The scales must run in this order for the count below: the state made at 0 is claimed by 1.0,
  // and 1.5 then adds a second.
  for (float scale : {0.0f, 1.0f, 1.5f}) {
    for (std::u16string_view name : {u"def", u"hot", u"loop", u"far", u"%idx"}) {
      TStyleState* state = store->GetSectionState(u"default", name, scale);
      ASSERT_NE(state, nullptr);
      // Self-references, dead paths and a plain value such as %idx all end at the default object.
      EXPECT_EQ(state->Object, store->DefaultState());
      if (scale > 0) {
        auto view = Own(state->GetView(80, 24));
        ASSERT_NE(view.Get(), nullptr);
        // The huge frame and the radius that is no number take effect only when a picture is made,
        // so getting through this call is the check.
        view->GetImage();
      }
    }
  }
  // Fifteen requests, two states: names that lead to the same object share its state at each
  // scale.
  EXPECT_EQ(store->StateCount(), 2);
  auto styles = Own(New<TColorStyles>(store.Get(), 1.0f));
  EXPECT_EQ(styles->DefState, store->GetSectionState(u"default", u"def", 1.0f));
}

TEST(ColorStyles, TheStandardColoursOfTheLightTheme) {
  auto store = BuiltIn(kLightTheme);
  auto styles = Own(New<TControlStyles>(store.Get(), 144.0f, 96.0f));
  // 144 / 96 = 1.5 across and 96 / 96 = 1 down. The states have a single scale, and here it is the
  // horizontal one.
  EXPECT_DOUBLE_EQ(styles->ScaleX, 1.5);
  EXPECT_DOUBLE_EQ(styles->ScaleY, 1.0);
  EXPECT_FLOAT_EQ(styles->DefState->Scale, 1.5f);
  EXPECT_EQ(styles->DefFone, 0xFFF0F0F0u);
  EXPECT_EQ(styles->DefColor, 0xFF101010u);
  EXPECT_EQ(styles->SelFone, 0xFF1080C0u);
  EXPECT_EQ(styles->SelColor, 0xFFF0F0F0u);
  EXPECT_EQ(styles->InfoFone, 0xFFFFFFE0u);
  EXPECT_EQ(styles->DlgFone, store->BlendColor(-0.05f));
  EXPECT_EQ(styles->Light3D, store->BlendColor(0.8f));
  EXPECT_EQ(styles->DkShadow3D, store->BlendColor(0.3f));
  EXPECT_EQ(styles->BlendMinus02, store->BlendColor(-0.2f));
  EXPECT_EQ(styles->BlendHalf, 0xFF808080u);
  // 96/256 of the way from 10,80,C0 to 10,10,10.
  EXPECT_EQ(styles->MutedFont.Color.R, 0x10);
  // Green is 128 - 42 = 86 and blue 192 - 66 = 126. Both divisions come out even, so rounding
  // plays no part; red is 0x10 at both ends.
  EXPECT_EQ(styles->MutedFont.Color.G, 0x80 + 96 * (0x10 - 0x80) / 256);
  EXPECT_EQ(styles->MutedFont.Color.B, 0xC0 + 96 * (0x10 - 0xC0) / 256);
  EXPECT_EQ(styles->GetSection(u"btn"), store->GetItem(u"btn"));
}

TEST(StylesStore, IconsRenderThroughTheThemeColours) {
  auto store = BuiltIn(kLightTheme);
  // An unknown icon gives null instead of an assertion, so a caller has to check before using it.
  EXPECT_EQ(store->GetIcon(u"NoSuchIcon", 13, 13, 0xFF000000, 0), nullptr);
  auto icon = Own(store->GetIcon(u"DropDown", 16, 21, 0xFF000000, 0));
  ASSERT_NE(icon.Get(), nullptr);
  EXPECT_EQ(icon->GetBitmap()->Width, 16);
}

TEST(StylesStore, TheThemeStoresAreMadeOnce) {
  // These stores are shared and not freed here; anything changed in them would be seen by later
  // users in the same process.
  TStylesStore* light = GetStylesStore(kLightTheme);
  EXPECT_EQ(GetStylesStore(kLightTheme), light);
  EXPECT_NE(GetStylesStore(kDarkTheme), light);
  // A number that is neither theme has no styles text, and the assertion reports it as a file not
  // found.
  EXPECT_EQ(AssertText([] { GetStylesStore(7); }), u"\"styles.txt\" not found!");
}

}  // namespace
}  // namespace cv

// The button object: its theme (with the fallback to "aqua"), the width
// from its caption, the three kept pictures after texture preparation and
// the states that clicks give it and its caption.
#include "slides/cvOrvObjects4Button.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "slides/cvOrvObjects4Text.h"
#include "tests/core/IniTestUtils.h"
#include "tests/effects/ButtonTestTools.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv::cvOrvObjects4 {
namespace {

// Loads slides holding a single button from project text and checks the button's fields, its
// pictures and its answers to the mouse. The project text is parsed into a tree, an in-memory
// source is filled with the "aqua" theme, and the accessor, host and slide are built on top of
// each other; the slide is then loaded and updated at time 0 before a test sees it. The mouse
// tests also open a screen and send their events through the slide's hit test.
constexpr int32_t kW = 192, kH = 108;

class TThemes : public TFileSource {
 public:
  std::map<std::u16string, std::string> files;
  std::vector<std::u16string> asked;
  TStream* Open(const std::u16string& name) override {
    // Failed requests are logged too; the check that no name with ".." is asked depends on it.
    asked.push_back(name);
    auto it = files.find(name);
    return it == files.end() ? nullptr : New<TStringStream>(it->second);
  }
  int Asked(const std::u16string& name) const { return int(std::count(asked.begin(), asked.end(), name)); }
};

struct TShow {
  TSize Get() { return {kW, kH}; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

// buttonKeys land in the button's node before its key point, and children after it but before the
// button's end, so an object passed there becomes the button's child. Both texts must end with a
// line break, or they run into the next line.
std::string Project(const std::string& buttonKeys, const std::string& children = "") {
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nobject Container:Root\nGUID={R}\n"
         "object btn:Button\nGUID={btn}\n" +
         buttonKeys + "object k:KeyPoint\nTime=0\nScaleX=40\nScaleY=40\nend\n" + children + "end\nend\n";
}

// Members are destroyed in reverse order, so the slide lets go before the tree, host and accessor
// it was built from. The host's callbacks point at the show member, so the struct must not be
// copied or moved.
struct TButtonSlide {
  TShow show;
  TRef<TThemes> files = TRef<TThemes>::Adopt(New<TThemes>());
  TRef<TFileAccessor> accessor;
  TRef<TOrvSlideHost> host;
  TRef<TIniFile> tree;
  TRef<TOrvSlide> slide;

  explicit TButtonSlide(const std::string& text, bool withAqua = true) : tree(LoadIni(text)) {
    if (withAqua) {
      for (int32_t s = 0; s < 3; ++s) {
        TRef<TImage> picture = TRef<TImage>::Adopt(buttontest::ThemePicture(s));
        files->files[u"Buttons\\aqua\\" + std::u16string(1, u"nhc"[s]) + u".png"] =
            buttontest::PngBytes(buttontest::PixelsOf(picture.Get()));
      }
      // The colour and the minimum width are values the tests find again in the button and its
      // caption.
      files->files[u"Buttons\\aqua\\btn.ini"] = buttontest::ThemeIni("Color=#FF8000\nBtnMinWidth=150\n");
    }
    accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        accessor.Get(), false, u"Buttons", TOrvSlideHost::TSlideSizeProc::Of<&TShow::Get>(&show),
        TOrvSlideHost::TSectionProc::Of<&TShow::Section>(&show), TOrvSlideHost::TEffectResourceProc{}));
    slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 1, nullptr));
    Load();
  }
  void Load() {
    slide->Load(FindSection(tree.Get(), u"Main"), FindSection(tree.Get(), u"Slide1"),
                FindSection(tree.Get(), u"Times"), false, 0, 0, 0, false);
    slide->Update(0, true);
  }
  // The button is the first object inside the root container. The cast gives null for an object of
  // another type, so tests assert the result before using it.
  TOrvButton* Button() const { return dynamic_cast<TOrvButton*>(slide->Child(0)); }
};

TEST(ButtonObject, AMissingThemeFallsBackToAqua) {
  struct Case {
    std::string theme;
    bool withAqua;
    const char16_t* expected;
    bool picture;
  } cases[] = {
      {"Theme=aqua\n", true, u"aqua", true},
      {"Theme=nowhere\n", true, u"aqua", true},
      {"Theme=..\\..\\etc\n", true, u"aqua", true},
      {"Theme=nowhere\n", false, u"aqua", false},
  };
  for (const Case& c : cases) {
    TButtonSlide s(Project(c.theme), c.withAqua);
    TOrvButton* b = s.Button();
    ASSERT_TRUE(b) << c.theme;
    EXPECT_EQ(b->theme, c.expected) << c.theme;
    EXPECT_EQ(b->picture != nullptr, c.picture) << c.theme;
    // With the theme "..\..\etc" the name has to be turned down before a path is built from it, as
    // even a failed request would be in the log.
    for (const std::u16string& name : s.files->asked) EXPECT_EQ(name.find(u".."), std::u16string::npos);
    // Without the aqua files the theme is still named "aqua" but there is no picture, so the
    // remaining checks do not apply.
    if (!c.picture) continue;
    EXPECT_TRUE(b->themeLoaded);
    // Without a caption the button is the theme's picture wide: 40 x 24.
    EXPECT_EQ(b->picture->Params.FileName, u"Button: aqua:0:40:0:0:0");
    EXPECT_EQ(b->buttonHeight, buttontest::kH0);
    EXPECT_EQ(b->minWidth, 150) << "from the theme";
    EXPECT_EQ(b->offsetX, 100);
    // The content is 40 wide although the theme's minimum is 150: the minimum has no effect
    // without a caption.
    EXPECT_EQ(b->GetContentSize().X, 40);
    // Scale.Y percent of the container's height: 40 % of 108.
    EXPECT_NEAR(b->scaleY * b->height, 0.4 * kH, 1e-3);
  }
}

TEST(ButtonObject, ThemesDifferingInCaseAreNotReadAgain) {
  TButtonSlide s(Project("Theme=aqua\n"));
  const int reads = s.files->Asked(u"Buttons\\aqua\\btn.ini");
  EXPECT_EQ(reads, 1);
  // The names are equal but for case, so the call changes nothing: no file is read and the old
  // spelling stays.
  s.Button()->SetTheme(u"AQUA");
  EXPECT_EQ(s.files->Asked(u"Buttons\\aqua\\btn.ini"), reads);
  EXPECT_EQ(s.Button()->theme, u"aqua");
}

TEST(ButtonObject, WidthFromTheCaption) {
  TButtonSlide s(Project("Theme=aqua\n", "object cap:Text\nGUID={cap}\nText=\"Go\"\n"
                                         "object k:KeyPoint\nTime=0\nScaleX=80\nScaleY=80\nend\nend\n"));
  TOrvButton* b = s.Button();
  ASSERT_TRUE(b && b->caption);
  EXPECT_EQ(b->caption->textColor.R, 0xFF) << "the theme's text colour";
  EXPECT_EQ(b->caption->textColor.G, 0x80);
  struct Case {
    int32_t height;
    float offsetX, minWidth;
    double aspect;
    int32_t width;
  } cases[] = {
      // 40 + (40 - 8) x 2.
      {40, 100, 0, 2.0, 104},
      // A one-letter caption still gives a square button.
      {40, 0, 0, 0.5, 40},
      {40, 100, 300, 2.0, 120},
      // Bounded like every width a show can ask for.
      {40, 100, 0, 1e9, effects::kMaxButtonSide},
  };
  // The fields are overwritten in each row, so the theme's own values play no part. In the second
  // row the caption asks for only (40 - 8) x 0.5 = 16, and the height of 40 wins. In the third the
  // minimum gives 120, more than the 104 of the first row.
  for (const Case& c : cases) {
    b->buttonHeight = c.height;
    b->offsetX = c.offsetX;
    b->minWidth = c.minWidth;
    b->UpdateWidth(c.aspect);
    EXPECT_EQ(b->buttonWidth, c.width) << c.aspect;
  }
}

class ButtonStates : public r3dtest::DrawerTest {};

TEST_F(ButtonStates, ClicksSwapTheKeptPictures) {
  Open(kW, kH);
  TButtonSlide s(Project("Theme=aqua\nAction=NextSlide\n"));
  TOrvButton* b = s.Button();
  ASSERT_TRUE(b && b->picture);
  // After this call a picture is held for each of the three states, and the steps below only
  // switch between them.
  b->PrepareTextures(screen);
  for (int32_t state = 0; state < 3; ++state) {
    ASSERT_TRUE(b->statePictures[state]) << state;
    EXPECT_EQ(b->statePictures[state]->Params.FileName, effects::MakeButtonName(u"aqua", uint8_t(state), 40, 0, 0, 0));
  }
  EXPECT_EQ(b->state, 0);
  EXPECT_EQ(b->picture, b->statePictures[0]);
  const TFloatPoint centre = {kW / 2.0f, kH / 2.0f};
  struct Step {
    uint32_t shift;
    TFloatPoint at;
    int32_t event;
    uint8_t state;
    int32_t kind;
  } steps[] = {
      {0, centre, kMouseMove, 1, ak_None},
      {0, centre, kMouseDown, 2, ak_None},
      {kShiftLeftHeld, centre, kMouseMove, 2, ak_None},
      {0, centre, kMouseUp, 1, ak_NextSlide},
      {0, centre, kMouseUp, 1, ak_None},
      {0, {2, 2}, kMouseMove, 0, ak_None},
  };
  // The steps depend on their order, each starting from the state the last one left. Moving over
  // the button gives 1, pressing 2, and a move with the button held keeps 2. The release returns
  // to 1 and yields the action; a second release has no press before it and yields none.
  for (const Step& step : steps) {
    // Cleared before each step, so a set flag can only come from that step.
    b->pictureChanged = false;
    // A fresh record per step keeps the NextSlide of one release from showing up in the next.
    TOrvActionInfo action{};
    TOrvSlide::HitTestAndButtonState(s.slide.Get(), step.shift, step.at, kLeftButton, step.event, action, true);
    EXPECT_EQ(b->state, step.state);
    EXPECT_EQ(action.Kind, step.kind);
    EXPECT_EQ(b->picture, b->statePictures[step.state]);
    EXPECT_FALSE(b->pictureChanged) << "a kept picture, no new request";
  }
}

TEST_F(ButtonStates, ButtonsWithoutAnActionKeepTheirState) {
  Open(kW, kH);
  TButtonSlide s(Project("Theme=aqua\n"));
  TOrvButton* b = s.Button();
  TOrvActionInfo action{};
  // The same move to the centre gives state 1 to the button with an action in the test above.
  TOrvSlide::HitTestAndButtonState(s.slide.Get(), 0, {kW / 2.0f, kH / 2.0f}, kLeftButton, kMouseMove, action, true);
  EXPECT_EQ(b->state, 0);
}

}  // namespace
}  // namespace cv::cvOrvObjects4

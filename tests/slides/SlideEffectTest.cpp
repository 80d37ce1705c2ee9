// Transitions made of a slide, drawn headless between two captured slides:
// the effect-buffer pictures show the outgoing and the incoming slide, the
// transition slide runs along its own timeline, and the four backgrounds
// of CustomEffBg; the cross-fade without a node, and tags of pictures left
// as they were.
#include "slides/cvOrvSlideEffect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "effects/cvDrawFilter.h"
#include "effects/cvOrvTypes2.h"
#include "slides/cvOrvObjects4Image.h"
#include "tests/core/IniTestUtils.h"
#include "tests/effects/ButtonTestTools.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

constexpr int32_t kW = 96, kH = 54;

class TNoFiles : public TFileSource {
 public:
  TStream* Open(const std::u16string&) override { return nullptr; }
};

struct TShow {
  TSize Get() { return {kW, kH}; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

std::string Object(const std::string& type, const std::string& name, const std::string& keys,
                   const std::string& children = "") {
  return "object " + name + ":" + type + "\nGUID={" + name + "}\n" + keys + children + "end\n";
}

std::string Key(const std::string& keys) { return "object k:KeyPoint\nTime=0\n" + keys + "end\n"; }

// Outgoing: red background, a white box top left. Incoming: green
// background, a blue box bottom right. The transition: the outgoing
// buffer on the left half and the incoming one on the right half, and a
// yellow box fading in over the transition's own second.
const std::string kProject =
    "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n"
    "[A]\nbstyle=1\nbcolor=16711680\nobject Container:Root\nGUID={RA}\n" +
    Object("Box", "a", "Size=20,10\nFitMode=None\nColor1=#FFFFFF\n", Key("Position=-60,-60\n")) +
    "end\n[B]\nbstyle=1\nbcolor=65280\nobject Container:Root\nGUID={RB}\n" +
    Object("Box", "b", "Size=20,10\nFitMode=None\nColor1=#0000FF\n", Key("Position=60,60\n")) +
    "end\n[Effect]\nbstyle=1\nbcolor=8421504\n%KEYS%object Container:Root\nGUID={RE}\n" +
    Object("Image", "out", "ReplaceWithEffectBuffer=1\n", Key("Position=-50,0\nScaleX=48\nScaleY=48\n")) +
    Object("Image", "in", "ReplaceWithEffectBuffer=2\n", Key("Position=50,0\nScaleX=48\nScaleY=48\n")) +
    Object("Box", "fade", "Size=16,8\nFitMode=None\nColor1=#FFFF00\n",
           "object k1:KeyPoint\nTime=0\nPosition=0,-80\nOpacity=0\nend\n"
           "object k2:KeyPoint\nTime=1000\nPosition=0,-80\nOpacity=100\nend\n") +
    "end\n";

TIniSection* gMain = nullptr;
TIniSection* gTimes = nullptr;

// What the slide producer does for a type-12 effect, with the joined
// slide's host and the transition's own second as its timeline.
TOrvSlide* MakeEffectSlide(TOrvSlide* joined, TIniSection* node, TRefObject*& producer) {
  producer = nullptr;
  TOrvSlide* slide = New<TOrvSlide>(joined->host, 3, joined->owner);
  slide->Load(gMain, node, gTimes, false, 0, 0, 0, false);
  return slide;
}

class SlideEffect : public r3dtest::DrawerTest {
 protected:
  TShow show;
  TRef<TNoFiles> files = TRef<TNoFiles>::Adopt(New<TNoFiles>());
  TRef<TFileAccessor> accessor;
  TRef<TOrvSlideHost> host;
  TRef<TIniFile> tree;
  TRef<TRefObject> owner = TRef<TRefObject>::Adopt(New<TRefObject>());
  TRef<TOrvSlide> a, b;
  TEffectSlideMaker savedMaker = nullptr;

  void Make(const std::string& effectKeys) {
    // The slides refer to the tree they were loaded from.
    a.Reset();
    b.Reset();
    host.Reset();
    std::string text = kProject;
    text.replace(text.find("%KEYS%"), 6, effectKeys);
    tree = LoadIni(text);
    gMain = FindSection(tree.Get(), u"Main");
    gTimes = FindSection(tree.Get(), u"Times");
    accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        accessor.Get(), false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TShow::Get>(&show),
        TOrvSlideHost::TSectionProc::Of<&TShow::Section>(&show), TOrvSlideHost::TEffectResourceProc{}));
    host->screenSize = {kW, kH};
    for (auto [slide, section] : {std::pair{&a, u"A"}, std::pair{&b, u"B"}}) {
      *slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 1, owner.Get()));
      (*slide)->Load(gMain, FindSection(tree.Get(), section), gTimes, false, 0, 0, 0, false);
      (*slide)->Update(0, true);
    }
    auto* effect = New<TOrvEffect>(kEffectSlideMade);
    effect->CustomEffect = FindSection(tree.Get(), u"Effect");
    effect->CustomEffect->AddRef();
    b->transition = New<TOrvFilter>();
    b->transition->Effect = effect;
    b->transition->Duration = 1000;
  }
  void SetUp() override { savedMaker = SetEffectSlideMaker(&MakeEffectSlide); }
  void TearDown() override {
    SetEffectSlideMaker(savedMaker);
    a.Reset();
    b.Reset();
    host.Reset();
    r3dtest::DrawerTest::TearDown();
  }
  TRealSlideFilter* Filter() { return dynamic_cast<TRealSlideFilter*>(b->transition->DrawFilter); }
  r3dtest::Pixels Frame(double time) {
    b->PrepareTextures(screen);
    TTransitionState state{b->transition->Effect, 1000, 0, time, &b->transition->DrawFilter};
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawTransition(a.Get(), b.Get(), &state, ScreenView(), {float(kW), float(kH)});
    drawer->EndScene();
    return r3dtest::ReadBack(screen);
  }
  static std::string Golden(const std::string& name) {
    return std::string(CV_SOURCE_DIR) + "/tests/slides/golden/" + name + ".png";
  }
};

uint32_t At(const r3dtest::Pixels& p, int32_t x, int32_t y) { return p.data[size_t(y) * p.width + size_t(x)] & 0xFFFFFFu; }

// The captured slides pass a render target and a picture's filtering:
// channels may move by a step or two.
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
  return true;
}

TEST_F(SlideEffect, FramesOfEachBackgroundAgainstGoldens) {
  Open(kW, kH);
  struct Case {
    int32_t customEffBg;
    double time;
  } cases[] = {{0, 0}, {0, 500}, {0, 999.9}, {1, 0},   {1, 500}, {1, 999.9},
               {2, 0}, {2, 500}, {2, 999.9}, {3, 0}, {3, 500}, {3, 999.9}};
  for (const Case& c : cases) {
    Make("CustomEffBg=" + std::to_string(c.customEffBg) + "\n");
    r3dtest::Pixels p = Frame(c.time);
    ASSERT_TRUE(Filter());
    const int percent = int(c.time / 10 + 0.5);
    buttontest::CompareWithGoldenFile(
        p, Golden("slide_effect_bg" + std::to_string(c.customEffBg) + "_" + std::to_string(percent)));
    // The buffers show the two slides: red on the left, green on the right.
    EXPECT_TRUE(Near(At(p, kW / 4, kH / 2), 0xFF0000u)) << c.customEffBg << " " << c.time;
    EXPECT_TRUE(Near(At(p, kW * 3 / 4, kH / 2), 0x00FF00u)) << c.customEffBg << " " << c.time;
    // The transition slide's own second: its box fades in with the progress.
    const uint32_t box = At(p, kW / 2, 3);
    if (c.time == 0) EXPECT_FALSE(Near(box, 0xFFFF00u));
    if (c.time > 999) EXPECT_TRUE(Near(box, 0xFFFF00u)) << std::hex << box;
    // Background in a corner of the slide outside both buffers.
    const uint32_t corner = At(p, 1, kH - 2);
    const uint32_t expected = c.customEffBg == 0   ? 0x808080u
                              : c.customEffBg == 1 ? 0xFF0000u
                              : c.customEffBg == 2 ? 0x00FF00u
                              : c.time == 0        ? 0xFF0000u
                              : c.time > 999       ? 0x00FF00u
                                                   : corner;
    EXPECT_TRUE(Near(corner, expected)) << c.customEffBg << " " << c.time << " " << std::hex << corner;
  }
}

TEST_F(SlideEffect, ProgressMovesTheSlideAlongItsOwnTimeline) {
  Open(kW, kH);
  Make("CustomEffBg=3\n");
  Frame(0);
  TRealSlideFilter* f = Filter();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->slide->transitionLayer);
  f->SetProgress(0.5f);
  EXPECT_EQ(f->slide->props->LastTime, 500) << "start plus half its own duration";
  f->SetProgress(1);
  f->DrawSlides(a.Get(), b.Get());
  EXPECT_EQ(f->slide->fade, 1.0f);
  EXPECT_EQ(f->slide->background.color1.R, 255) << "the outgoing background";
  EXPECT_EQ(f->slide->transitionBackground.color1.G, 255) << "the incoming one behind it";
  EXPECT_EQ(f->slide->outgoingObjects->Count(), 1);
  EXPECT_EQ(f->slide->incomingObjects->Count(), 1);
  EXPECT_THROW(f->DrawSlides(a.Get(), nullptr), EAssertionFailed);
}

TEST_F(SlideEffect, WithoutANodeOrAMakerItCrossFades) {
  Open(kW, kH);
  Make("");
  TRef<TDrawFilter> plain = TRef<TDrawFilter>::Adopt(BuildSlideMadeTransition(b.Get(), nullptr));
  EXPECT_TRUE(dynamic_cast<TAlphaFilter*>(plain.Get()));
  SetEffectSlideMaker(nullptr);
  TRef<TDrawFilter> unmade =
      TRef<TDrawFilter>::Adopt(BuildSlideMadeTransition(b.Get(), FindSection(tree.Get(), u"Effect")));
  EXPECT_TRUE(dynamic_cast<TAlphaFilter*>(unmade.Get()));
  EXPECT_THROW(BuildSlideMadeTransition(nullptr, nullptr), EAssertionFailed);
}

class TOwnTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  void Fill(TBitmap*) override {}
};

TEST_F(SlideEffect, OnlyTheBufferTagsAreTakenAway) {
  Open(kW, kH);
  Make("");
  Frame(500);
  TRealSlideFilter* f = Filter();
  ASSERT_TRUE(f);
  auto* out = dynamic_cast<cvOrvObjects4::TOrvImage*>(f->slide->Child(0));
  ASSERT_TRUE(out && out->picture);
  // A texture of the picture's own, which a frame must leave where it is.
  auto* own = New<TOwnTexture>(screen);
  out->picture->GetTags()->Add(own);
  const int32_t before = out->picture->Tags->Count();
  Frame(600);
  EXPECT_EQ(out->picture->Tags->Count(), before);
  EXPECT_GE(out->picture->Tags->IndexOf(own), 0);
}

}  // namespace
}  // namespace cv

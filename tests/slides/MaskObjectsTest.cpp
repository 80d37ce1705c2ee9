// Viewports drawn headless: content seen through a mask, the later of two
// stencils as the mask, nothing drawn without both parts; sizes copied from
// the viewport; clicks passing through mask parts.
#include <gtest/gtest.h>

#include <string>

#include "core/cvIni.h"
#include "slides/cvOrvMaskObjects.h"
#include "tests/core/IniTestUtils.h"
#include "tests/effects/ButtonTestTools.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

constexpr int32_t kW = 192, kH = 108;

struct TSizes {
  TSize Get() { return {kW, kH}; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

std::string Object(const std::string& type, const std::string& name, const std::string& keys,
                   const std::string& children = "") {
  return "object " + name + ":" + type + "\nGUID={" + name + "}\n" + keys + children + "end\n";
}

// A box of its own size at a position in percent of its container.
std::string BoxOf(const std::string& name, const std::string& size, const std::string& color, const std::string& pos) {
  return Object("Box", name, "Size=" + size + "\nFitMode=None\nColor1=" + color +
                                 "\nobject k:KeyPoint\nTime=0\nPosition=" + pos + "\nend\n");
}

std::string Project(const std::string& objects) {
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nbstyle=1\nbcolor=3355545\n"
         "object Container:Root\nGUID={R}\n" +
         objects + "end\n";
}

// The content: a red field with a green bar on its left.
const std::string kContent =
    Object("MaskContent", "content", "",
           BoxOf("red", "192,108", "#FF0000", "0,0") + BoxOf("green", "40,108", "#00FF00", "-80,0"));

struct TSlideOf {
  TSizes sizes;
  TRef<TIniFile> tree;
  TRef<TOrvSlideHost> host;
  TRef<TOrvSlide> slide;
  explicit TSlideOf(const std::string& text) : tree(LoadIni(text)) {
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        nullptr, false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TSizes::Get>(&sizes),
        TOrvSlideHost::TSectionProc::Of<&TSizes::Section>(&sizes), TOrvSlideHost::TEffectResourceProc{}));
    slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 1, nullptr));
    slide->Load(FindSection(tree.Get(), u"Main"), FindSection(tree.Get(), u"Slide1"),
                FindSection(tree.Get(), u"Times"), false, 0, 0, 0, false);
    slide->Update(0, true);
  }
  TOrvViewPort* Viewport() const { return dynamic_cast<TOrvViewPort*>(slide->Child(0)); }
};

class MaskObjects : public r3dtest::DrawerTest {
 protected:
  r3dtest::Pixels Draw(TOrvSlide* slide) {
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawItem(slide, ScreenView());
    drawer->EndScene();
    return r3dtest::ReadBack(screen);
  }
  static std::string Golden(const std::string& name) {
    return std::string(CV_SOURCE_DIR) + "/tests/slides/golden/" + name + ".png";
  }
};

TEST_F(MaskObjects, ContentShowsThroughTheMask) {
  Open(kW, kH);
  struct Case {
    const char* golden;
    std::string stencils;
  } cases[] = {
      // A white window in the middle: red and the right part of the green bar.
      {"viewport_masked",
       Object("MaskStencil", "mask", "", BoxOf("window", "96,54", "#FFFFFF", "-25,0"))},
      // Two stencils: the later one, a grey window at the bottom right, is
      // the mask; grey lets the content through at half strength.
      {"viewport_second_stencil",
       Object("MaskStencil", "first", "", BoxOf("w1", "96,54", "#FFFFFF", "-25,0")) +
           Object("MaskStencil", "second", "", BoxOf("w2", "60,40", "#808080", "50,50"))},
  };
  for (const Case& c : cases) {
    TSlideOf s(Project(Object("Viewport", "view", "Size=192,108\n", c.stencils + kContent)));
    ASSERT_TRUE(s.Viewport());
    r3dtest::Pixels p = Draw(s.slide.Get());
    buttontest::CompareWithGoldenFile(p, Golden(c.golden));
    EXPECT_FALSE(s.slide->NeedsRedraw()) << c.golden;
  }
}

TEST_F(MaskObjects, AnEmptyContentShowsTheHostsPictureTiled) {
  Open(kW, kH);
  TSlideOf s(Project(Object("Viewport", "view", "Size=192,108\n",
                            Object("MaskStencil", "mask", "", BoxOf("window", "96,54", "#FFFFFF", "0,0")) +
                                Object("MaskContent", "content", ""))));
  s.host->viewportPicture = r3dtest::PictureOf(16, 12, [](int32_t x, int32_t y) {
    return (x / 4 + y / 4) % 2 ? 0xFFE0C020u : 0xFF2040C0u;
  });
  buttontest::CompareWithGoldenFile(Draw(s.slide.Get()), Golden("viewport_picture"));
}

TEST_F(MaskObjects, AViewportWithoutBothPartsDrawsNothing) {
  Open(kW, kH);
  const std::string stencil = Object("MaskStencil", "mask", "", BoxOf("window", "96,54", "#FFFFFF", "0,0"));
  for (const std::string& children : {stencil, kContent}) {
    TSlideOf s(Project(Object("Viewport", "view", "Size=192,108\n", children)));
    r3dtest::Pixels p = Draw(s.slide.Get());
    // Only the slide's own colour, 0x333399.
    for (uint32_t px : p.data) ASSERT_EQ(px & 0xFFFFFFu, 0x333399u);
    // Nothing was drawn, so nothing was committed.
    EXPECT_TRUE(s.Viewport()->NeedsRedraw());
  }
}

TEST_F(MaskObjects, PartsTakeTheViewportsSizeAndLetClicksThrough) {
  struct Case {
    std::string viewportKeys, partKeys;
    float width, height;
    bool transparent;
  } cases[] = {
      {"Size=120,80\n", "", 120, 80, true},
      {"", "", 0, 0, true},
      {"Size=50\n", "TranspForClick=0\n", 50, 0, false},
  };
  for (const Case& c : cases) {
    TSlideOf s(Project(Object("Viewport", "view", c.viewportKeys,
                              Object("MaskStencil", "mask", c.partKeys) + Object("MaskContent", "content", c.partKeys))));
    TOrvViewPort* v = s.Viewport();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->GetContentSize().X, c.width) << c.viewportKeys;
    EXPECT_EQ(v->GetContentSize().Y, c.height) << c.viewportKeys;
    EXPECT_FALSE(v->transpForClick);
    for (int32_t i = 0; i < 2; ++i) {
      TOrvObject* part = v->Child(i);
      EXPECT_EQ(part->GetContentSize().X, c.width);
      EXPECT_EQ(part->GetContentSize().Y, c.height);
      EXPECT_EQ(part->transpForClick, c.transparent) << c.partKeys;
    }
    EXPECT_TRUE(dynamic_cast<TOrvMaskStencil*>(v->Child(0)));
    EXPECT_TRUE(dynamic_cast<TOrvMaskContent*>(v->Child(1)));
  }
}

}  // namespace
}  // namespace cv

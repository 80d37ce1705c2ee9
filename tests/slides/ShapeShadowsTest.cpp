// The drop shadows of boxes: drawn at the shadow's opacity times the
// object's, and, once the host has an image-task worker, a shadow whose
// parameters changed made there while the old one is shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "text/cvOrvTextThread.h"
#include "tests/slides/ObjectTestUtils.h"

namespace cv {
namespace {

using namespace objtest;

constexpr char kShadowKeys[] = "ShadowEnable=1\nShadowOpacity=100\nShadowDistance=12\nShadowSize=6\n";

// One slide on white with a red box of the given opacity casting its
// shadow.
std::string ShadowProject(const std::string& opacity) {
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nbstyle=1\nbcolor=16777215\n"
         "object Container:Root\nGUID={R}\n" +
         Object("Box", "b", "Size=60,40\nColor1=#FF0000\n" + std::string(kShadowKeys),
                KeyPoint("Time=0\nOpacity=" + opacity + "\n")) +
         "end\n";
}

int Darkening(uint32_t pixel) { return 255 - int(pixel & 0xFF); }
bool Grey(uint32_t pixel) {
  return (pixel >> 16 & 0xFF) == (pixel & 0xFF) && (pixel >> 8 & 0xFF) == (pixel & 0xFF);
}

class ShapeShadows : public ObjectDrawing {};

TEST_F(ShapeShadows, ABoxShadowFadesWithTheBox) {
  Open(192, 108);
  TShow opaque(ShadowProject("100")), half(ShadowProject("50"));
  TRef<TOrvSlide> a = opaque.Slide(), b = half.Slide();
  const r3dtest::Pixels full = DrawAt(a.Get(), 0);
  const r3dtest::Pixels faded = DrawAt(b.Get(), 0);
  // The shadow's own pixels: grey on the white slide, where the box is not.
  int checked = 0;
  for (uint32_t y = 0; y < 108; ++y)
    for (uint32_t x = 0; x < 192; ++x) {
      const uint32_t p = full.At(x, y);
      if (!Grey(p) || Darkening(p) < 40) continue;
      ++checked;
      // Half the opacity lets half the shadow's darkening through.
      EXPECT_NEAR(Darkening(faded.At(x, y)), Darkening(p) / 2.0, 2.0) << x << "," << y;
    }
  EXPECT_GT(checked, 50) << "the shadow shows beside the box";
}

TEST_F(ShapeShadows, AChangedBoxShadowComesFromTheWorkerWithTheSlidesUpdate) {
  Open(192, 108);
  TShow show(ShadowProject("100"));
  show.host->StartImageTasks(false);
  TRef<TOrvSlide> slide = show.Slide();
  DrawAt(slide.Get(), 0);
  auto* box = ChildAs<TOrvBox>(slide.Get(), 0);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->shadow, nullptr) << "the first shadow is made at once";
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 0);
  effects::TShadow* old = box->shadow;
  // A fainter fill casts a fainter shadow: new parameters.
  box->alpha1 = 128;
  DrawAt(slide.Get(), 1);
  DrawAt(slide.Get(), 2);
  EXPECT_EQ(box->shadow, old) << "the old shadow stays while the new one is made";
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 1) << "handed to the worker once, not once a frame";
  while (show.host->imageTasks->RunNextTask()) {
  }
  EXPECT_EQ(box->shadow, old) << "nothing arrives on the worker's thread";
  slide->Update(3, true);
  ASSERT_NE(box->shadow, nullptr);
  EXPECT_NE(box->shadow, old);
  EXPECT_EQ(box->shadow->Params.FillAlphaFrom, 128);
  EXPECT_TRUE(box->NeedsRedraw()) << "the new shadow is drawn";
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 0);
  // A task still waiting goes with its object.
  box->alpha1 = 64;
  DrawAt(slide.Get(), 4);
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 1);
  slide.Reset();
  EXPECT_EQ(show.host->imageTasks->Tasks->Count(), 0);
}

}  // namespace
}  // namespace cv

// The drop shadows of boxes: drawn at the shadow's opacity times the
// object's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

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

}  // namespace
}  // namespace cv

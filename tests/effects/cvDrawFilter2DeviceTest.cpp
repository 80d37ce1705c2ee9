/*
 * Renders each mesh transition on the software device and compares the pixels read back with a
 * picture computed from the same filter's geometry. SetUp makes the two slides, Transition runs
 * one complete scene for a given effect, softness and time, and the test measures how far the two
 * pictures differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/Dev3DEffects2.h"
#include "effects/cvDrawFilter2.h"
#include "tests/effects/MeshTestTools.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

using meshtest::kH;
using meshtest::kW;

// Opaque grey as 0xAARRGGBB. v must lie in 0 to 255, since a larger value would spill into the
// next channel.
uint32_t Grey(int v) { return 0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

// The two slides of four grey quadrants each on the software device, and
// each mesh transition drawn between them by the 3-D drawer.
class MeshDeviceTest : public r3dtest::DrawerTest {
 protected:
  void SetUp() override {
    Open(kW, kH);
    a = Item([this](T3DDrawer* d) { Quadrants(d, meshtest::kOldGreys); });
    b = Item([this](T3DDrawer* d) { Quadrants(d, meshtest::kNewGreys); });
  }
  // The greys run left to right, top row first, the same order in which a new set of four must be
  // listed.
  void Quadrants(T3DDrawer* d, const int greys[4]) {
    Box(d, 0, 0, kW / 2, kH / 2, Grey(greys[0]));
    Box(d, kW / 2, 0, kW / 2, kH / 2, Grey(greys[1]));
    Box(d, 0, kH / 2, kW / 2, kH / 2, Grey(greys[2]));
    Box(d, kW / 2, kH / 2, kW / 2, kH / 2, Grey(greys[3]));
  }
  r3dtest::Pixels Transition(TOrvEffect* effect, float softness, double time) {
    // The state carries the address of this local pointer. It starts null, so no filter carries
    // over from one call to the next, and what was left in it is freed after EndScene.
    TDrawFilter* cached = nullptr;
    TTransitionState state{effect, meshtest::kDuration, softness, time, &cached};
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawTransition(a, b, &state, ScreenView(), {float(kW), float(kH)});
    drawer->EndScene();
    cv::Free(cached);
    return r3dtest::ReadBack(screen);
  }
  r3dtest::TestItem* a = nullptr;
  r3dtest::TestItem* b = nullptr;
};

TEST_F(MeshDeviceTest, EveryMeshTransitionDrawsLikeItsRecordedGeometry) {
  for (const meshtest::Case& c : meshtest::MeshCases())
    for (double time : {0.0, 250.0, 500.0, 750.0, 990.0}) {
      auto effect = meshtest::EffectOf(c);
      const r3dtest::Pixels p = Transition(effect.Get(), c.softness, time);
      ASSERT_EQ(p.width, uint32_t(kW)) << c.name;
      auto f = meshtest::FilterOf(c);
      const meshtest::Coverage want = meshtest::Scene(f.Get(), time, false, true);
      int far = 0;
      double total = 0;
      for (size_t i = 0; i < want.data.size(); ++i) {
        const int got = r3dtest::Channel(p.data[i], 8);
        EXPECT_EQ(r3dtest::Channel(p.data[i], 0), got) << "grey stays grey";
        const int d = std::abs(got - want.data[i]);
        total += d;
        // Two limits work together: an even shift of 10 levels never counts as far, yet it breaks
        // the limit of 4 on the mean.
        far += d > 24;
      }
      // Sampling and the device's pixel centres move edges of the
      // quadrants and of the curl by a pixel here and there.
      EXPECT_LT(far, int(want.data.size() / 25)) << c.name << " at " << time;
      EXPECT_LT(total / double(want.data.size()), 4.0) << c.name << " at " << time;
    }
}

}  // namespace
}  // namespace cv

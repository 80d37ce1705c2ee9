/*
 * Draws slide transitions through the drawer's effecter and compares the pixels read back with
 * values worked out from the filter's own geometry. The old slide is plain grey and the new one
 * plain white, so one colour channel tells how much of each shows. The expected mix comes from a
 * second filter drawn into a recording grid, whose coverage is also checked against goldens. The
 * remaining tests drive the effecter's parts directly: the vertices of alpha triangles, the
 * batching of copies through a scratch surface, and captures into render targets, which need the
 * rectangles set and the targets acquired first.
 */
#include "effects/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "effects/cvDrawFilter.h"
#include "effects/cvOrvTypes2.h"
#include "tests/effects/FilterTestTools.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

using filtertest::Coverage;
using filtertest::Grid;

constexpr int32_t kW = 64, kH = 48;
// In each channel grey is 128 and white is 255, the two numbers the expected mixes are built from.
constexpr uint32_t kGrey = 0xFF808080u, kWhite = 0xFFFFFFFFu;

template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

struct Case {
  const char* name;
  int32_t type;
  int32_t flag;
  std::vector<int32_t> ints;
  float softness;
  double time;
};

const Case kCases[] = {
    {"circle", 3, 2, {50, 50}, 0.25f, 400},
    {"circle_outside", 3, 2, {150, 50}, 0.1f, 300},
    {"rhomb", 3, 3, {50, 50}, 0.2f, 500},
    {"square", 3, 4, {30, 60}, 0.2f, 500},
    {"gate_hlines", 4, 4, {}, 0.2f, 300},
    {"gate_vlines_closing", 4, 1, {}, 0.2f, 300},
    {"gate_diagonal", 4, 2, {}, 0.2f, 400},
    {"page_diagonal_corner", 5, 7, {}, 0.2f, 400},
    {"page_diagonal_opposite", 5, 0, {}, 0.2f, 400},
    {"page_vlines", 5, 1, {}, 0.2f, 500},
    {"mosaic", 6, 0, {4, 3, 50, 7}, 0, 500},
    {"dissolve", 1, 0, {}, 0, 333},
    {"slide", 8, 2, {}, 0, 250},
    {"push", 7, 0, {}, 0, 250},
};

// Exactly one of the twelve flags is set, so a case's flag must lie between 0 and 11.
TRef<TOrvEffect> EffectOf(const Case& c) {
  auto e = Own(New<TOrvEffect>(c.type));
  e->Flags.assign(12, 0);
  e->Flags[size_t(c.flag)] = 1;
  e->IntParams = c.ints;
  return e;
}

// The fixture opens a 64 x 48 screen for each test; a is the outgoing slide and b the coming one,
// and both cover the screen completely.
class EffecterTest : public r3dtest::DrawerTest {
 protected:
  void SetUp() override {
    Open(kW, kH);
    a = Item([this](T3DDrawer* d) { Box(d, 0, 0, kW, kH, kGrey); });
    b = Item([this](T3DDrawer* d) { Box(d, 0, 0, kW, kH, kWhite); });
  }
  r3dtest::Pixels Transition(TOrvEffect* effect, float softness, double time) {
    // The drawer may store its filter through this pointer. It starts as null in each call, so no
    // filter is carried over between cases, and it is freed only after the scene has ended.
    TDrawFilter* cached = nullptr;
    TTransitionState state{effect, 1000, softness, time, &cached};
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawTransition(a, b, &state, ScreenView(), {float(kW), float(kH)});
    drawer->EndScene();
    cv::Free(cached);
    return r3dtest::ReadBack(screen);
  }
  // An empty scene runs before the effecter is read. The result is null when the drawer uses an
  // effecter of another type, so callers assert it before use.
  Dev3DEffects2::TCustomD3DEffecter* Effecter() {
    drawer->BeginScene();
    drawer->EndScene();
    return dynamic_cast<Dev3DEffects2::TCustomD3DEffecter*>(drawer->effecter);
  }
  r3dtest::TestItem* a = nullptr;
  r3dtest::TestItem* b = nullptr;
};

// The coverage of the filter at the case's time as the device tiles draw
// it: the recorded geometry, which must match the golden, with vertices on
// the left and top edge pulled outward as the tiles pull them.
Coverage DeviceCoverage(const Case& c, TOrvEffect* effect, bool turned) {
  auto f = Own(CreateTransitionFilter({0, 0, kW, kH}, effect, 1000, c.softness, nullptr));
  f->DrawRect = {0, 0, kW, kH};
  f->SetTime(float(c.time));
  if (turned) f->TurnRound();
  auto grid = Grid({0, kW}, {0, kH}, {0, 0, kW, kH});
  f->Draw(grid.Get());
  // The golden is compared before the vertices are moved, so it describes the filter's own
  // geometry. A turned filter has no golden.
  if (!turned) filtertest::CompareWithGolden(filtertest::CoverageOf(grid.Get(), kW, kH), std::string("filter_") + c.name);
  for (auto& t : grid->Recorded(0, 0)->alpha)
    for (TEffVertex& v : t.v) {
      // A vertex on the edge moves two pixels outward, as the alpha triangle test below also
      // expects: there an edge at 4 becomes 2.
      if (v.X == 0) v.X = -2;
      if (v.Y == 0) v.Y = -2;
    }
  return filtertest::CoverageOf(grid.Get(), kW, kH);
}

// What the slides show where the old one is grey and the new one white.
std::vector<int> Expected(const Case& c, TOrvEffect* effect) {
  Coverage through = DeviceCoverage(c, effect, false);
  std::vector<int> want(size_t(kW) * kH);
  // For other types than the push the old slide stays fully opaque. In a push it moves out as
  // well, so its coverage comes from the turned filter, and black shows where neither slide lies.
  Coverage going{kW, kH, std::vector<uint8_t>(want.size(), 255)};
  if (c.type == kEffectPush) going = DeviceCoverage(c, effect, true);
  auto f = Own(CreateTransitionFilter({0, 0, kW, kH}, effect, 1000, c.softness, nullptr));
  for (size_t i = 0; i < want.size(); ++i) {
    // With a coverage byte of 51, cover is 0.2: a reversed filter gives 128 * 0.2 + 255 * 0.8 =
    // 229.6, so 230, and one that isn't reversed gives 51 + 102.4 = 153.4, so 153.
    const double cover = through.data[i] / 255.0;
    // With Reverse the old slide goes through the filter over the new one.
    if (f->Reverse)
      want[i] = int(std::lround(128 * cover + 255 * (1 - cover)));
    else
      want[i] = int(std::lround(255 * cover + 128 * going.data[i] / 255.0 * (1 - cover)));
  }
  return want;
}

TEST_F(EffecterTest, TheDrawerMakesThisEffecter) { EXPECT_TRUE(Effecter()); }

TEST_F(EffecterTest, EveryFilterDrawsItsCoverageBetweenTwoCapturedSlides) {
  for (const Case& c : kCases) {
    auto effect = EffectOf(c);
    r3dtest::Pixels p = Transition(effect.Get(), c.softness, c.time);
    ASSERT_EQ(p.width, uint32_t(kW)) << c.name;
    std::vector<int> want = Expected(c, effect.Get());
    int far = 0;
    double total = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const int got = r3dtest::Channel(p.data[i], 8);
      EXPECT_EQ(r3dtest::Channel(p.data[i], 0), got) << "grey stays grey";
      const int d = std::abs(got - want[i]);
      total += d;
      // A single pixel more than 8 off fails the case, but only the first three are printed. The
      // mean below also catches a small error spread over the whole picture.
      if (d > 8 && far++ < 3) ADD_FAILURE() << c.name << " pixel " << i % kW << "," << i / kW << ": " << got << " not " << want[i];
    }
    EXPECT_LT(total / double(want.size()), 2.0) << c.name;
  }
}

// The transition lasts 1000, and its end already counts as outside: time 1000 shows the new slide,
// while time 0 is inside and shows the old one.
TEST_F(EffecterTest, OutsideItsTimeATransitionShowsTheComingSlidePlainly) {
  Case dissolve{"dissolve", 1, 0, {}, 0, 0};
  auto effect = EffectOf(dissolve);
  for (double time : {-5.0, 1000.0, 2500.0}) {
    r3dtest::Pixels p = Transition(effect.Get(), 0, time);
    for (uint32_t pixel : p.data) ASSERT_EQ(pixel & 0xFFFFFF, 0xFFFFFFu) << time;
  }
  r3dtest::Pixels start = Transition(effect.Get(), 0, 0);
  EXPECT_EQ(start.At(10, 10) & 0xFFFFFF, 0x808080u) << "progress 0 shows the old slide";
}

// The alpha value is cut to an integer and then to its low byte: 300.7 becomes 300 and 300 - 256 =
// 44, or 0x2C; 84.9 becomes 0x54. Vertices on the rectangle's left edge 4 or top edge 6 move
// outward by 2, while x = 20 and y = 20 stay.
TEST_F(EffecterTest, AlphaTrianglesCarryTheTruncatedByteAndPullTheirLeftTopEdges) {
  Dev3DEffects2::TCustomD3DEffecter* e = Effecter();
  ASSERT_TRUE(e);
  e->SetRect({4, 6, 40, 30});
  TEffTile* tile = e->Controller->GetTile(0, 0);
  EXPECT_EQ(tile->Rect.Left, 4);
  tile->BeginTriangles(true, false);
  // Begin and End must alternate: a second Begin raises, and so does the second End further down.
  EXPECT_THROW(tile->BeginTriangles(true, false), EAssertionFailed);
  const TEffVertex tri[3] = {{4, 6, 300.7f}, {20, 6, 84.9f}, {4, 20, -1.5f}};
  tile->AddAlphaTriangle(tri);
  TVertexBuffer* batch = e->TexturedBatch;
  ASSERT_EQ(batch->count, 1);
  EXPECT_EQ(batch->vertices[0].diffuse, 0x2CFFFFFFu) << "300 masked to 8 bits";
  EXPECT_EQ(batch->vertices[1].diffuse, 0x54FFFFFFu);
  EXPECT_EQ(batch->vertices[2].diffuse, 0xFFFFFFFFu) << "-1 masked to 8 bits";
  EXPECT_EQ(batch->vertices[0].position.X, 2);
  EXPECT_EQ(batch->vertices[0].position.Y, 4);
  EXPECT_EQ(batch->vertices[1].position.X, 20);
  EXPECT_EQ(batch->vertices[1].position.Y, 4);
  EXPECT_EQ(batch->vertices[2].position.X, 2);
  EXPECT_EQ(batch->vertices[2].position.Y, 20);
  tile->EndTriangles();
  EXPECT_THROW(tile->EndTriangles(), EAssertionFailed);
  EXPECT_THROW(e->GetTarget(2), EAssertionFailed);
  EXPECT_EQ(e->GetTarget(0), nullptr);
}

TEST(CopyBatch, PiecesFillTheScratchAndFlushByTwenty) {
  // The list is static so that the callback can reach it without capturing anything. It outlives
  // the test, so it is emptied before use.
  static std::vector<std::vector<TCopyBatch::TPiece>> flushed;
  flushed.clear();
  auto record = [](void*, const std::vector<TCopyBatch::TPiece>& pieces) { flushed.push_back(pieces); };
  TCopyBatch batch(record, nullptr);
  // A strip 21 * 256 wide is cut into 21 pieces of 256. The first twenty go out together, and Copy
  // flushes the remaining one itself before it returns.
  batch.Copy(0, 0, 21 * 256, 1, 0, 1);
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0].size(), 20u);
  EXPECT_EQ(flushed[1].size(), 1u);
  EXPECT_EQ(flushed[0][19].Source.left, 19 * 256);
  EXPECT_EQ(flushed[0][19].Scratch.top, 19) << "wide pieces stack downwards";
  EXPECT_EQ(flushed[1][0].Destination.left, 20 * 256);
  EXPECT_EQ(flushed[1][0].Destination.top, 1);

  flushed.clear();
  // A piece of 256 x 256 uses up the scratch, so adding even one more pixel flushes it. That pixel
  // stays pending until Flush is called.
  batch.Add(0, 0, 256, 256, 0, 0);
  batch.Add(0, 0, 1, 1, 0, 0);
  ASSERT_EQ(flushed.size(), 1u) << "a full scratch flushes before the next piece";
  EXPECT_EQ(flushed[0].size(), 1u);
  batch.Flush();
  flushed.clear();
  batch.Add(0, 0, 3, 10, 0, 0);
  batch.Add(0, 0, 5, 2, 0, 0);
  batch.Flush();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0][1].Scratch.left, 3) << "narrow pieces stack to the right";
  EXPECT_EQ(flushed[0][1].Scratch.top, 0);
}

// Copies the whole surface into a temporary bitmap to read one pixel, and drops the alpha. The
// copy is checked with EXPECT because ASSERT can't be used in a function that returns a value.
uint32_t TargetPixel(TRenderTargetTexture* target, int32_t x, int32_t y) {
  T3DSurface* s = target->GetTexture()->GetSurface(0);
  TSysBitmap* bitmap = CreateSysBitmap(target->width, target->height, A8R8G8B8);
  EXPECT_TRUE(s->CopyToBitmap(bitmap));
  uint32_t p = reinterpret_cast<uint32_t*>(bitmap->ScanLines[size_t(y)])[x];
  bitmap->Free();
  return p & 0xFFFFFF;
}

// Clears just the area it is handed, so a pixel outside it can turn red only through the border
// copy.
void FillRed(void* data, const TRect& area) {
  auto* screen = static_cast<T3DScreen*>(data);
  RECT r{area.Left, area.Top, area.Right, area.Bottom};
  screen->renderer->Clear(&r, 1, 0xFFFF0000u, 1.0f, cf_Target);
}

TEST_F(EffecterTest, ACaptureExtendsItsBordersOnlyInsideTheTarget) {
  Dev3DEffects2::TCustomD3DEffecter* e = Effecter();
  ASSERT_TRUE(e);
  e->SetRect({0, 0, 64, 32});
  e->SetClipRect({0, 0, 64, 32});
  e->AcquireTargets(false);
  ASSERT_TRUE(e->FirstTarget);
  ASSERT_EQ(e->FirstTarget->width, 64);
  ASSERT_EQ(e->FirstTarget->height, 32);
  EXPECT_EQ(e->CaptureNode({&FillRed, screen}, true), e->Controller);
  // This has to be checked before the clip shrinks, since the next capture creates the scratch and
  // it stays.
  EXPECT_EQ(e->Scratch, nullptr) << "a capture filling the target copies no border";
  EXPECT_EQ(TargetPixel(e->FirstTarget, 63, 31), 0xFF0000u);

  // The capture now fills columns 0 to 39 and rows 0 to 29 of a 64 x 32 target. One column at 40
  // and one row at 30 are copied outward, and anything further out keeps the clear colour.
  e->SetClipRect({0, 0, 40, 30});
  e->CaptureNode({&FillRed, screen}, true);
  ASSERT_TRUE(e->Scratch);
  EXPECT_EQ(TargetPixel(e->FirstTarget, 39, 29), 0xFF0000u);
  EXPECT_EQ(TargetPixel(e->FirstTarget, 40, 10), 0xFF0000u) << "the right column";
  EXPECT_EQ(TargetPixel(e->FirstTarget, 10, 30), 0xFF0000u) << "the bottom row";
  EXPECT_EQ(TargetPixel(e->FirstTarget, 40, 30), 0xFF0000u) << "the corner, by the wider row";
  EXPECT_EQ(TargetPixel(e->FirstTarget, 41, 10), 0x808080u) << "the clear colour beyond";
  EXPECT_EQ(TargetPixel(e->FirstTarget, 10, 31), 0x808080u);

  // This clip lies wholly outside the 64 x 32 rectangle, so nothing red is drawn, but the red of
  // the previous capture must be gone.
  e->SetClipRect({100, 100, 200, 200});
  e->CaptureNode({&FillRed, screen}, true);
  EXPECT_EQ(TargetPixel(e->FirstTarget, 5, 5), 0x808080u) << "an empty area still clears";
  e->ReleaseTargets();
  EXPECT_EQ(e->FirstTarget, nullptr);

  e->AcquireTargets(true);
  EXPECT_TRUE(e->GetTarget(0) && e->GetTarget(1));
  EXPECT_EQ(e->GetTarget(0)->pool, drawer->fullPool);
  e->ReleaseTargets();
}

}  // namespace
}  // namespace cv

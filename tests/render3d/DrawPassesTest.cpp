// The drawer's passes: the blur plan by radius (bounded), a blurred
// checkerboard against the same separable kernel computed here, sharpening
// by nothing, the motion-blur mean, layers and masked layers, and the
// order in which a transition draws its slides.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/render3d/DrawerTestUtils.h"

using namespace r3dtest;

namespace {

TEST(BlurPlan, PassesAndWeightsByRadius) {
  // Below 1 the plan mixes in a blurred copy, from 0 at 1e-5 to 1 at 1. From 1 to 7 one final pass
  // at step 1 gains weight linearly: (3 - 1) / (7 - 1) = 1/3. Beyond 7, each doubling adds a full
  // pair and doubles the step, with a log2 weight in between. Huge and infinite radii stop at 11
  // pairs.
  struct Case {
    double half;
    bool mix;
    double mixAmount;
    int32_t pairs, step;
    double weight;
  } cases[] = {
      {0.75, true, (0.75 - 1e-5) / 0.99999, 0, 0, 0},
      {5e-6, false, 0, 0, 1, 0},
      {0, false, 0, 0, 1, 0},
      {NAN, true, 0, 0, 0, 0},
      {3, false, 0, 0, 1, 1.0 / 3},
      {7, false, 0, 0, 1, 1},
      {10, false, 0, 1, 2, std::log2(10.0 / 7)},
      {14, false, 0, 1, 2, 1},
      {28, false, 0, 2, 4, 1},
      {1e9, false, 0, 11, 2048, 1},
      {INFINITY, false, 0, 11, 2048, 1},
  };
  for (const Case& c : cases) {
    cv::TBlurPlan plan = cv::PlanBlur(c.half);
    EXPECT_EQ(plan.mix, c.mix) << c.half;
    // A mixing plan is judged by its amount alone. The zeros in the pair, step and weight columns
    // of those rows are fillers and are not compared.
    if (c.mix) {
      EXPECT_NEAR(plan.mixAmount, c.mixAmount, 1e-9) << c.half;
      continue;
    }
    EXPECT_EQ(plan.fullPairs, c.pairs) << c.half;
    EXPECT_EQ(plan.finalStep, c.step) << c.half;
    EXPECT_NEAR(plan.weight, c.weight, 1e-9) << c.half;
  }
}

TEST_F(DrawerTest, ABlurredCheckerboardMatchesTheSeparableKernel) {
  Open(128, 128);
  const uint32_t dark = 40, light = 220;
  cv::TImage* board = PictureOf(64, 64, [&](int32_t x, int32_t y) {
    uint32_t g = ((x / 8 + y / 8) & 1) ? light : dark;
    return 0xFF000000u | (g << 16) | (g << 8) | g;
  });
  // A radius of 7 half-size pixels: one pair of passes at full weight.
  TestItem* item = Item(
      [&](cv::T3DDrawer* d) { d->DrawPicture(board, {32, 32, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, OpaqueParams()); },
      14000);
  // The item's lambda uses the board when the frame is drawn, so the picture must stay alive until
  // this call has returned.
  Pixels p = Frame({item});
  // The same steps in floating point: the dirty part at half size in the
  // middle of a 64 x 64 target, the 7 taps across and down, and the
  // bilinear enlargement back onto the screen.
  const double w[7] = {0.065722, 0.108356, 0.17865, 0.294544, 0.17865, 0.108356, 0.065722};
  // Half of the 128 pixel screen is 64, and half of the board is 32. Centring the board leaves (64
  // - 32) / 2 = 16 texels on either side, which is the value of place.
  const int n = 64, place = 16;
  auto full = [&](int x, int y) {
    if (x < 32 || x >= 96 || y < 32 || y >= 96) return 0.0;
    return double(((x - 32) / 8 + (y - 32) / 8) & 1 ? light : dark);
  };
  // The three buffers mirror the three stages. Each stage reads the finished result of the one
  // before, because filtering in place would feed already blurred texels back into the kernel.
  std::vector<double> half(n * n, 0), across(n * n, 0), down(n * n, 0);
  for (int j = place; j < place + 32; ++j)
    for (int i = place; i < place + 32; ++i) {
      int x = 32 + 2 * (i - place), y = 32 + 2 * (j - place);
      // One half-size texel is the mean of a 2 by 2 block: texel 16 covers the screen pixels 32
      // and 33.
      half[j * n + i] = (full(x, y) + full(x + 1, y) + full(x, y + 1) + full(x + 1, y + 1)) / 4;
    }
  // Reads beyond the target repeat its border texel, like a clamped texture address.
  auto at = [&](const std::vector<double>& v, int i, int j) {
    return v[std::clamp(j, 0, n - 1) * n + std::clamp(i, 0, n - 1)];
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = -3; k <= 3; ++k) s += w[k + 3] * at(half, i + k, j);
      across[j * n + i] = s;
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = -3; k <= 3; ++k) s += w[k + 3] * at(across, i, j + k);
      down[j * n + i] = s;
    }
  double squares = 0;
  int count = 0;
  // The compared square reaches 14 pixels beyond the board, which covers 32 to 95. That is the
  // full blur radius on the screen, so the fading border is measured as well as the squares.
  for (int y = 18; y < 110; ++y)
    for (int x = 18; x < 110; ++x) {
      // This maps the centre of a screen pixel to half-size texel coordinates. For x = 32 it gives
      // 16 + 0.25 - 0.5 = 15.75, so texels 15 and 16 are blended with the weights 0.25 and 0.75.
      double sx = place + (x + 0.5 - 32) / 2 - 0.5, sy = place + (y + 0.5 - 32) / 2 - 0.5;
      int i = int(std::floor(sx)), j = int(std::floor(sy));
      double fx = sx - i, fy = sy - j;
      double want = (at(down, i, j) * (1 - fx) + at(down, i + 1, j) * fx) * (1 - fy) +
                    (at(down, i, j + 1) * (1 - fx) + at(down, i + 1, j + 1) * fx) * fy;
      for (int s : {0, 8, 16}) {
        double e = Channel(p.At(uint32_t(x), uint32_t(y)), s) - want;
        squares += e * e;
        ++count;
      }
    }
  // 40 dB corresponds to a mean squared error of about 6.5, or roughly 2.5 levels. A perfect match
  // divides by zero and gives infinity, which passes too.
  double psnr = 10 * std::log10(255.0 * 255.0 / (squares / count));
  EXPECT_GE(psnr, 40.0);
  RecordProperty("psnr", std::to_string(psnr));
  board->Free();
}

TEST_F(DrawerTest, SharpeningByNothingKeepsThePicture) {
  Open(64, 64);
  cv::TImage* picture = PictureOf(48, 48, [](int32_t x, int32_t y) {
    return 0xFF000000u | (uint32_t(x * 5) << 16) | (uint32_t(y * 5) << 8) | uint32_t((x ^ y) * 3);
  });
  auto draw = [&](cv::T3DDrawer* d) { d->DrawPicture(picture, {8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, OpaqueParams()); };
  Pixels plain = Frame({Item(draw)});
  // A negative blur means sharpening. The amount is far too small to see, but it is not zero, so
  // the item still takes the sharpening route.
  Pixels sharpened = Frame({Item(draw, -1e-7f)});
  int worst = 0;
  for (size_t i = 0; i < plain.data.size(); ++i)
    for (int s : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(plain.data[i], s) - Channel(sharpened.data[i], s)));
  // One level is allowed for rounding, as the sharpened picture is rendered once more on its way
  // to the screen.
  EXPECT_LE(worst, 1);
  picture->Free();
}

// Blurs and sharpens of any size, infinite or not a number, on one item: the
// other items of the frame draw as they do beside the item drawn plainly. A
// sharpen changes only the texels next to an edge of the item; a blur at its
// largest has spread the item into a wash over the whole frame, at most a
// level or two anywhere, and stops there: a blur from the radius at which
// the item has faded on draws as the largest one does.
TEST_F(DrawerTest, HostileBlurAndSharpenLeaveTheOtherItemsAlone) {
  Open(128, 96);
  // These two boxes are drawn both before and after the hostile item, so state that the blur left
  // behind would show in the second drawing.
  auto other = [&](cv::T3DDrawer* d) {
    Box(d, 4, 4, 40, 30, 0xFF3366CCu);
    Box(d, 80, 60, 40, 30, 0xFFCC6633u);
  };
  const float x0 = 50, y0 = 30, w = 24, h = 20;
  auto hostile = [&](cv::T3DDrawer* d) { Box(d, x0, y0, w, h, 0xFFEEEEEEu); };
  const float largest = std::numeric_limits<float>::max();
  // The blur (in the drawer's units, a thousandth of a pixel) at which the
  // item's half-size extent has faded.
  const float faded = float(2000 * cv::FadedHalfRadius(w / 2, h / 2));
  struct Case {
    float blur;
    // Pixels around the item that may change, and by how many levels the
    // others may; -1 for a blur that reaches the whole frame.
    int reach, levels;
  } cases[] = {
      {INFINITY, -1, 2}, {largest, -1, 2}, {2147483648.0f, -1, 2}, {faded, -1, 2}, {NAN, 0, 0},
      {-INFINITY, 1, 0}, {-largest, 1, 0}, {-2147483648.0f, 1, 0},
  };
  const uint32_t background = 0xFF204060u;
  // Two references are needed: the frame with the item drawn plainly, for the pixels around it,
  // and the frame with the largest finite blur, for checking that greater strength changes nothing
  // more.
  const Pixels plain = Frame({Item(other), Item(hostile), Item(other)}, background);
  const Pixels largestBlur = Frame({Item(other), Item(hostile, largest), Item(other)}, background);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blur);
    const Pixels p = Frame({Item(other), Item(hostile, c.blur), Item(other)}, background);
    // A reach of -1 marks a blur over the whole frame. It counts as 0 here, so the pixels right
    // beside the item are held to the level limit too.
    const int reach = c.reach < 0 ? 0 : c.reach;
    int worst = 0, worstFromLargest = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x) {
        const uint32_t at = p.At(uint32_t(x), uint32_t(y));
        for (int s : {0, 8, 16})
          worstFromLargest =
              std::max(worstFromLargest, std::abs(Channel(at, s) - Channel(largestBlur.At(uint32_t(x), uint32_t(y)), s)));
        // The comparison with the largest blur above includes the item itself, while this skip
        // excludes it from the comparison with the plain frame. With a reach of 1 the columns 49
        // to 74 and the rows 29 to 50 are left out.
        if (x >= x0 - reach && x < x0 + w + reach && y >= y0 - reach && y < y0 + h + reach) continue;
        for (int s : {0, 8, 16})
          worst = std::max(worst, std::abs(Channel(at, s) - Channel(plain.At(uint32_t(x), uint32_t(y)), s)));
      }
    EXPECT_LE(worst, c.levels);
    if (c.reach < 0) {
      EXPECT_LE(worstFromLargest, 1);
    }
  }
}

// The radius at which a picture has faded grows with its extent, from the
// kernel's radius for nothing to the largest radius for a picture that
// large blurs never thin out enough.
TEST(BlurPlan, FadedRadiusByExtent) {
  // One side without extent is enough for the smallest result, and NaN is treated the same way
  // instead of spreading into the radius.
  EXPECT_EQ(cv::FadedHalfRadius(0, 10), 7);
  EXPECT_EQ(cv::FadedHalfRadius(NAN, 10), 7);
  double previous = 7;
  for (double side : {1.0, 12.0, 100.0, 1000.0}) {
    const double r = cv::FadedHalfRadius(side, side);
    EXPECT_GE(r, previous) << side;
    previous = r;
  }
  // 12 by 10 is the half-size extent of the item in the test above. Its faded radius lies far
  // below the maximum, so that test's faded case really is a different blur from the largest one.
  EXPECT_LT(cv::FadedHalfRadius(12, 10), cv::T3DDrawer::kMaxHalfRadius / 16);
  EXPECT_EQ(cv::FadedHalfRadius(1e6, 1e6), cv::T3DDrawer::kMaxHalfRadius);
}

TEST_F(DrawerTest, MotionBlurGivesTheMeanOfItsSubFrames) {
  Open(32, 32);
  // The sum is 440, so the mean of the four frames is 110.
  const int greys[] = {40, 80, 120, 200};
  drawer->BeginScene();
  screen->Clear(0xFF000000u, true);
  drawer->BeginMotionBlur();
  for (int k = 1; k <= 4; ++k) {
    uint32_t g = uint32_t(greys[k - 1]);
    // The box covers the whole screen opaquely, so a sub-frame holds its own grey and nothing of
    // the one before.
    Box(drawer, 0, 0, 32, 32, 0xFF000000u | (g << 16) | (g << 8) | g);
    // The running mean: (mean + frame / (k - 1)) * (k - 1) / k.
    float a = k == 1 ? 1.0f : 1.0f / float(k - 1), b = k == 1 ? 1.0f : float(k - 1) / float(k);
    // The mean goes 40, then (40 + 80) / 2 = 60, then (60 + 120 / 2) * 2 / 3 = 80, then (80 + 200
    // / 3) * 3 / 4 = 110. The first frame uses 1 for both factors, since k - 1 would be a division
    // by zero.
    drawer->AccumulateMotionBlur(a, b);
  }
  drawer->EndMotionBlur();
  drawer->EndScene();
  Pixels p = ReadBack(screen);
  for (int s : {0, 8, 16}) EXPECT_NEAR(Channel(p.At(16, 16), s), 110, 2);
  EXPECT_EQ(drawer->motionBlurFrame, nullptr);
  EXPECT_EQ(drawer->motionBlurAccumulation, nullptr);
}

TEST_F(DrawerTest, LayersAtTheirOpacity) {
  Open(32, 32);
  drawer->BeginScene();
  screen->Clear(0xFF000000u, true);
  cv::TView3D view = ScreenView();
  cv::TRenderTargetTexture* layer = drawer->BeginLayer();
  Box(drawer, 0, 0, 32, 32, 0xFFFFFFFFu);
  drawer->EndLayer();
  // Layer opacity runs to 255, not to 100: white at 128 over black must come out near 128.
  drawer->DrawLayer(layer, 128, view);
  drawer->EndScene();
  Pixels p = ReadBack(screen);
  EXPECT_NEAR(Channel(p.At(16, 16), 8), 128, 2);
  // The layer's target has returned to the pool by the end of the scene, ready for reuse. A count
  // of 0 here would mean that the drawer still holds it.
  EXPECT_EQ(drawer->fullPool->freeTargets->Count(), 1);
}

TEST_F(DrawerTest, AMaskedLayerShowsItsTinyBackgroundOpaqueWhereTheMaskIsWhite) {
  Open(200, 100);
  // A single texel has to fill the whole background. Sampling that blended towards the picture's
  // border would show as darker or translucent pixels.
  cv::TImage* red = PictureOf(1, 1, [](int32_t, int32_t) { return 0xFFFF0000u; });
  TestItem* mask = Item([&](cv::T3DDrawer* d) { Box(d, 0, 0, 100, 100, 0xFFFFFFFFu); });
  // The content draws nothing, so whatever appears inside the mask comes from the background
  // picture.
  TestItem* content = Item([](cv::T3DDrawer*) {});
  drawer->BeginScene();
  screen->Clear(0xFF000000u, true);
  drawer->DrawMaskedLayer(mask, content, red, 100);
  drawer->EndScene();
  Pixels p = ReadBack(screen);
  // Steps of 9 from 0 end at 99, so the samples include the first and the last row and column of
  // the masked square, where stretching errors would show.
  for (uint32_t y = 0; y < 100; y += 9)
    for (uint32_t x = 0; x < 100; x += 9) ASSERT_EQ(p.At(x, y) & 0xFFFFFF, 0xFF0000u) << x << "," << y;
  EXPECT_EQ(p.At(150, 50) & 0xFFFFFF, 0u) << "black mask";
  red->Free();
}

// Transitions, with an effecter and filters that only tell what happens.
std::vector<std::string> events;
// The filter maker is a plain function without room for test data, so the kind and direction of
// the next filter are passed to it through these globals. Run sets them before it draws.
cv::TDrawFilterKind nextKind;
bool nextReverse;

// Stands in for the rendering side of a transition. It runs a slide's draw callback at once, so
// the order of the entries in events is the order in which the drawer asked for the slides.
class FakeEffecter : public cv::TCustomD3DEffecter {
 public:
  void SetRect(const cv::TRect&) override {}
  void SetClipRect(const cv::TRect&) override {}
  void AcquireTargets(bool two) override { events.push_back(two ? "mode1" : "mode0"); }
  cv::TEffController* CaptureNode(cv::TEffecterDraw draw, bool) override {
    draw({0, 0, 0, 0});
    // This pointer is just a non-null token by which FakeFilter tells a captured node from none.
    // It does not point to a controller and must not be dereferenced.
    return reinterpret_cast<cv::TEffController*>(this);
  }
  void RenderToTarget(cv::TEffecterDraw draw) override { draw({0, 0, 0, 0}); }
  void ToggleTarget() override { events.push_back("swap"); }
  cv::TRenderTargetTexture* GetTarget(int32_t) override { return nullptr; }
  void ReleaseTargets() override { events.push_back("finish"); }
};

// Slide selections have a list of their own, so the expected event sequences stay free of them.
std::vector<int32_t> selectedSlides;

class FakeFilter : public cv::TDrawFilter {
 public:
  cv::TDrawFilterKind kind;
  void Draw(cv::TEffController* c) override { events.push_back(c ? "filter" : "filter-nil"); }
  cv::TDrawFilterKind Kind() const override { return kind; }
  void TurnRound() override { events.push_back("turn"); }
  void SelectSlide(int32_t slide) override { selectedSlides.push_back(slide); }
};

class FakeSlideFilter : public cv::TSlideEffFilter {
 public:
  r3dtest::TestItem* own = nullptr;
  void Draw(cv::TEffController*) override {}
  void AttachBuffers(cv::TCustomD3DEffecter*) override { events.push_back("attach"); }
  void DetachBuffers() override { events.push_back("detach"); }
  void PrepareTextures(cv::T3DScreen*) override {}
  void SetProgress(float p) override { events.push_back("progress " + std::to_string(int(p * 100))); }
  void DrawSlides(cv::TDrawItem*, cv::TDrawItem*) override { events.push_back("slides"); }
  cv::TDrawItem* SlideNode() override { return own; }

 protected:
  // The filter owns its slide node and frees it before handing over to the base class.
  void Dispose() override {
    cv::Free(own);
    cv::TSlideEffFilter::Dispose();
  }
};

cv::TCustomD3DEffecter* MakeFakeEffecter(cv::T3DScreen*, cv::TRenderTargetManager*) {
  return cv::New<FakeEffecter>();
}

cv::TDrawFilter* MakeFakeFilter(const cv::TRect& rect, cv::TRefObject*, double duration, float, cv::TDrawItem*) {
  cv::TDrawFilter* f;
  if (nextKind == cv::TDrawFilterKind::SlideEffect) {
    auto* s = cv::New<FakeSlideFilter>();
    // 3 is a recognisable value: the last test looks for it on the slide while that slide is being
    // rendered.
    s->mode = 3;
    s->own = cv::New<r3dtest::TestItem>();
    // The scale is recorded in whole tenths, so a scaleX from 0.6 up to but not including 0.7
    // appears as "own 6".
    s->own->draw = [](cv::T3DDrawer* d) { events.push_back("own " + std::to_string(int(d->scaleX * 10))); };
    f = s;
  } else {
    auto* plain = cv::New<FakeFilter>();
    plain->kind = nextKind;
    f = plain;
  }
  f->Setup(rect, float(duration), 0);
  f->Reverse = nextReverse;
  return f;
}

class TransitionTest : public DrawerTest {
 protected:
  void SetUp() override {
    // The fakes are installed before Open, so the drawer is created with them in place. TearDown
    // sets both makers back to null, because the setting lies outside the fixture and would carry
    // over into later tests.
    cv::SetEffecterMaker(MakeFakeEffecter);
    cv::SetTransitionFilterMaker(MakeFakeFilter);
    Open(64, 48);
    a = Item([](cv::T3DDrawer* d) { events.push_back("A" + std::string(d->transitionFlag ? "*" : "")); });
    // The slide reads its own mode when it is drawn and not when it is set up. Capturing this is
    // needed because b has not been assigned yet when the lambda is made.
    b = Item([this](cv::T3DDrawer* d) {
      events.push_back("B" + std::string(d->transitionFlag ? "*" : ""));
      seenOrigin = {d->currentView.originX, d->currentView.originY};
      seenMode = b->transitionMode;
    });
  }
  void TearDown() override {
    cv::SetEffecterMaker(nullptr);
    cv::SetTransitionFilterMaker(nullptr);
    DrawerTest::TearDown();
  }
  std::vector<std::string> Run(cv::TDrawFilterKind kind, bool reverse, double time) {
    nextKind = kind;
    nextReverse = reverse;
    // The drawer keeps the filter it makes in this slot, but the caller owns it. Starting from
    // null forces a new filter with the wanted kind for each run, and it is freed after the scene
    // has ended.
    cv::TDrawFilter* cached = nullptr;
    // The 1000 is the duration, so a time of 250 is a progress of 25 percent and a time of 1000 is
    // the end.
    cv::TTransitionState state{nullptr, 1000, 0, time, &cached};
    events.clear();
    drawer->BeginScene();
    drawer->DrawTransition(a, b, &state, ScreenView(), {40, 30});
    drawer->EndScene();
    cv::Free(cached);
    return events;
  }
  TestItem* a = nullptr;
  TestItem* b = nullptr;
  cv::TFloatPoint seenOrigin{};
  uint8_t seenMode = 0;
};

using Events = std::vector<std::string>;

TEST_F(TransitionTest, SlidesInTheOrderOfTheirFilter) {
  using K = cv::TDrawFilterKind;
  // Reversing swaps the slides' roles. Overturn draws one slide, changing from A to B at half
  // time, with 500 already showing B. TwoSlides filters each slide by itself and exchanges their
  // order between 300 and 700. Push turns the filter before each slide when running forward. At
  // the end B is drawn directly, without targets.
  struct Case {
    K kind;
    bool reverse;
    double time;
    Events want;
  } cases[] = {
      {K::Plain, false, 300, {"mode0", "A", "B", "filter", "finish"}},
      {K::Plain, true, 300, {"mode0", "B", "A", "filter", "finish"}},
      {K::Overturn, false, 300, {"mode0", "A", "filter", "finish"}},
      {K::Overturn, false, 500, {"mode0", "B", "filter", "finish"}},
      {K::Overturn, true, 300, {"mode0", "B", "filter", "finish"}},
      {K::TwoSlides, false, 300, {"mode0", "B", "filter", "A", "filter", "finish"}},
      {K::TwoSlides, false, 700, {"mode0", "A", "filter", "B", "filter", "finish"}},
      {K::Push, false, 300, {"mode0", "turn", "A", "filter", "turn", "B", "filter", "finish"}},
      {K::Push, true, 300, {"mode0", "B", "A", "filter", "finish"}},
      {K::Plain, false, 1000, {"B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.kind, c.reverse, c.time), c.want) << int(c.kind) << " " << c.time;
}

TEST_F(TransitionTest, ATwoSlideFilterIsToldWhichSlideEachPassDraws) {
  using K = cv::TDrawFilterKind;
  // Slide 0 is the leaving one and 1 the coming one. The numbers follow the drawing order of the
  // test above: at 300 B comes before A, hence 1 and then 0. Filters of the other kinds tested
  // here are not told.
  struct Case {
    K kind;
    double time;
    std::vector<int32_t> want;
  } cases[] = {{K::TwoSlides, 300, {1, 0}}, {K::TwoSlides, 700, {0, 1}}, {K::Plain, 300, {}}, {K::Overturn, 300, {}}};
  for (const Case& c : cases) {
    selectedSlides.clear();
    Run(c.kind, false, c.time);
    EXPECT_EQ(selectedSlides, c.want) << int(c.kind) << " " << c.time;
  }
}

TEST_F(TransitionTest, TheEndDrawsTheComingSlideCentredAndNoTransitionTheLeftOne) {
  Run(cv::TDrawFilterKind::Plain, false, 1000);
  // The 40 by 30 slide is centred on the 64 by 48 screen: (64 - 40) / 2 = 12 and (48 - 30) / 2 =
  // 9.
  EXPECT_FLOAT_EQ(seenOrigin.X, 12);
  EXPECT_FLOAT_EQ(seenOrigin.Y, 9);
  events.clear();
  drawer->BeginScene();
  // Without a transition state the left slide is drawn by itself, and no effecter or filter is
  // involved.
  drawer->DrawTransition(a, b, nullptr, ScreenView(), {40, 30});
  drawer->EndScene();
  EXPECT_EQ(events, Events{"A"});
}

TEST_F(TransitionTest, ASlideMadeTransitionRendersBothSlidesAndItsOwn) {
  Events e = Run(cv::TDrawFilterKind::SlideEffect, false, 250);
  // Both targets are taken, and a swap follows each slide so that the next drawing goes to the
  // other one. The star shows that the transition flag was set. Progress comes before the slides
  // are combined, and the filter's own slide is drawn between attaching and detaching the buffers.
  EXPECT_EQ(e, (Events{"mode1", "A*", "swap", "B*", "swap", "progress 25", "slides", "attach", "own 6", "detach",
                       "finish"}));
  EXPECT_EQ(seenMode, 3) << "the filter's mode while the slide rendered";
  // The mode and the scale are borrowed for the transition. Both have to be back at their defaults
  // afterwards, or later drawing of the same slide would inherit them.
  EXPECT_EQ(b->transitionMode, 0);
  EXPECT_EQ(drawer->scaleX, 1.0);
}

}  // namespace

/*
 * Tests shadows from their text key to the finished picture: parsing and comparing parameters,
 * normalising and reducing sizes, filling the shape, blurring it, and sharing the result. The
 * fixture connects a file accessor to a Host that resolves picture names and renders shadow keys.
 * Render calls the generator directly, whereas CreateShadow and CreatePictureShadow reach it
 * through the accessor, which leaves a key in Host's Rendered list. Tests use that list to see
 * what was really rendered and with which parameters. The resolver handle must be dropped while
 * the host and accessor still exist.
 */
#include "effects/ShadowGenerator2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "tests/effects/ShadowTestTools.h"

namespace cv::effects {
namespace {

using shadowtest::AlphaAt;
using shadowtest::Plane;

// Takes over the reference the caller holds. A null result passes through as an empty reference,
// which the tests for refused sizes rely on.
template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

// The baseline most tests vary: an opaque plain box at the origin without margin. Its Size of 16
// gives the blur border of 43 pixels per side that later widths are built from.
TShadowParams Shape(float w, float h) {
  TShadowParams p{};
  p.Name = kShapeShadowName;
  p.Rect = {0, 0, w, h};
  p.BackAlpha = 255;
  p.Size = 16;
  p.FillMode = kPlainFillMode;
  p.FillAlphaFrom = 255;
  p.FillAlphaTo = 255;
  return p;
}

// What the slide host does for "Shadow: " names, and a few named pictures
// of the test's own.
class Host : public TRefObject {
 public:
  TFileAccessor* Accessor = nullptr;
  std::map<std::u16string, TImage*> Pictures;
  std::vector<std::u16string> Rendered;

  // Shadow keys are parsed and rendered on the spot; other names are looked up in Pictures, and an
  // unknown one gives null. The caller gets a clone, because the host frees its own images in
  // Dispose.
  TImage* Resolve(TFileSource*, const std::u16string& name) {
    if (name.rfind(kShadowPrefix, 0) == 0) {
      // Recorded before rendering, so a key whose rendering fails is counted too.
      Rendered.push_back(name);
      TShadowParams p{};
      TShadowParams::FromKey(p, name);
      auto generator = Own(New<TShadowGenerator>(TAbortProgress{}));
      return generator->RenderShadow(p, Accessor);
    }
    auto it = Pictures.find(name);
    return it == Pictures.end() ? nullptr : it->second->Clone();
  }

 protected:
  void Dispose() override {
    for (auto& [name, image] : Pictures) image->Free();
    TRefObject::Dispose();
  }
};

class ShadowTest : public ::testing::Test {
 protected:
  // The accessor comes first because the resolver is registered on its source. Host keeps only a
  // plain pointer to it, so the fixture's reference is what holds the accessor alive.
  void SetUp() override {
    accessor_ = Own(CreateDiskFileAccessor());
    host_ = Own(New<Host>());
    host_->Accessor = accessor_.Get();
    handle_ = Own(accessor_->Source->AddResolver(TResolverMethod::Of<&Host::Resolve>(host_.Get())));
  }
  void TearDown() override { handle_.Reset(); }

  // A picture whose left half is opaque and right half transparent.
  void AddPicture(const std::u16string& name, int w, int h, TPixelFormat* format) {
    // The whole bitmap is cleared first and the left w / 2 columns are then made opaque, which
    // lets a test tell from the alpha which part of the picture a shadow pixel came from.
    TSysBitmap* b = CreateSysBitmap(w, h, format);
    b->FillRect({0, 0, w, h}, 0x00000000u);
    b->FillRect({0, 0, w / 2, h}, 0xFF808080u);
    host_->Pictures[name] = BitmapToImage(b, true, name);
  }

  // Goes past the accessor for the shadow itself, so this call adds nothing to Rendered; the
  // accessor serves only to open the picture that casts it.
  TRef<TImage> Render(const TShadowParams& p, TAbortProgress progress = {}) {
    auto generator = Own(New<TShadowGenerator>(progress));
    return Own(generator->RenderShadow(p, accessor_.Get()));
  }

  TRef<TFileAccessor> accessor_;
  TRef<Host> host_;
  TRef<TCallbackHandle> handle_;
};

TSysBitmap* BitmapOf(TImage* image) { return static_cast<TSysBitmap*>(image->GetBitmap()); }

TEST(ShadowKey, ShapeTextFormAndRoundTrip) {
  TShadowParams shape = Shape(200, 100);
  // Rectangle, margin, back alpha, size, contour, fill mode, the two fill alphas, mip level and
  // name, in that order. The name stands last.
  EXPECT_EQ(TShadowParams::ToKey(shape), u"Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0:N\\A");

  TShadowParams picture{};
  // The colons in this name check that everything after the thirteenth field is taken as the name
  // rather than split further.
  picture.Name = u"C:\\pictures\\a:b:c.png";
  picture.Rect = {1.25f, 2.5f, 300.75f, 200};
  picture.Margin = {12.5f, 0.25f};
  picture.BackAlpha = 7;
  picture.Size = 3.75f;
  picture.Contour = 9;
  picture.FillMode = 3;
  picture.FillAlphaFrom = 10;
  picture.FillAlphaTo = 250;
  picture.MipLevel = 2;
  for (const TShadowParams& p : {shape, picture}) {
    TShadowParams back{};
    TShadowParams::FromKey(back, TShadowParams::ToKey(p));
    EXPECT_TRUE(SameShadowParams(back, p)) << Utf16ToUtf8(TShadowParams::ToKey(p));
    EXPECT_EQ(back.Name, p.Name);
    EXPECT_EQ(back.Size, p.Size);
  }
}

TEST(ShadowKey, FieldsThatDoNotParseTakeTheirDefaults) {
  // Missing or unreadable fields fall back to 255 for the back alpha, 8 for the fill mode and 0
  // for the right edge and mip level. A number too large for its byte is not a parse failure: 300
  // wraps to 300 - 256 = 44.
  struct Case {
    std::u16string key;
    float right;
    uint8_t backAlpha, fillMode;
    int32_t mipLevel;
    std::u16string name;
  } cases[] = {
      {u"Shadow: ", 0, 255, 8, 0, u""},
      {u"Shadow", 0, 255, 8, 0, u""},
      {u"Shadow: 0:0:x:1:0:0:y:16:0:z:255:255:w:pic", 0, 255, 8, 0, u"pic"},
      {u"Shadow: 0:0:5:1:0:0:300:16:0:8:255:255:1", 5, 44, 8, 1, u""},
      {u"Shadow: 0:0:5.5:1:0:0:0:16:0:8:255:255:1:", 5.5f, 0, 8, 1, u""},
  };
  for (const Case& c : cases) {
    TShadowParams p{};
    // InPlane is not part of the key, so parsing must leave the 1 set here alone.
    p.InPlane = 1;
    TShadowParams::FromKey(p, c.key);
    EXPECT_EQ(p.Rect.Right, c.right);
    EXPECT_EQ(p.BackAlpha, c.backAlpha);
    EXPECT_EQ(p.FillMode, c.fillMode);
    EXPECT_EQ(p.MipLevel, c.mipLevel);
    EXPECT_EQ(p.Name, c.name);
    EXPECT_EQ(p.InPlane, 1);
  }
}

TEST(ShadowParams, SameParamsComparesWhatTheKeyCarriesAndAnimation) {
  // Sizes are compared with a small tolerance: 16 and 16.0005 are the same, 16 and 16.002 are not.
  // The name is ignored although the key carries it, and Animated counts although the key does
  // not.
  struct Case {
    void (*change)(TShadowParams&);
    bool same;
  } cases[] = {
      {[](TShadowParams& p) { p.Size += 0.0005f; }, true},
      {[](TShadowParams& p) { p.Size += 0.002f; }, false},
      {[](TShadowParams& p) { p.Name = u"other"; }, true},
      {[](TShadowParams& p) { p.InPlane = 1; }, true},
      {[](TShadowParams& p) { p.Animated = 1; }, false},
      {[](TShadowParams& p) { p.Rect.Right += 0.01f; }, false},
      {[](TShadowParams& p) { p.Margin.Y = 1; }, false},
      {[](TShadowParams& p) { p.Contour = 1; }, false},
      {[](TShadowParams& p) { p.MipLevel = 1; }, false},
      {[](TShadowParams& p) { p.FillAlphaTo = 1; }, false},
  };
  for (const Case& c : cases) {
    TShadowParams a = Shape(200, 100), b = a;
    c.change(b);
    EXPECT_EQ(SameShadowParams(a, b), c.same) << Utf16ToUtf8(TShadowParams::ToKey(b));
  }
}

TEST(ShadowParams, NormalisationAimsAt200By200AndRefusesSizesWithoutArea) {
  // The box is scaled to an area of about 200 x 200: 300 x 100 needs a factor of sqrt(40000 /
  // 30000), about 1.155, and 346.4 x 115.5 becomes 346 x 115.
  TShadowParams box = Shape(300, 100);
  ASSERT_TRUE(NormaliseShadowParams(box));
  EXPECT_EQ(box.Rect.Right, 346);
  EXPECT_EQ(box.Rect.Bottom, 115);
  // The margin counts towards the area: 100 + 2 x 50 is already 200 on each side, so nothing is
  // scaled.
  TShadowParams padded = Shape(100, 100);
  padded.Margin = {50, 50};
  ASSERT_TRUE(NormaliseShadowParams(padded));
  EXPECT_EQ(padded.Rect.Right, 100);
  EXPECT_EQ(padded.Margin.X, 50);

  for (TShadowParams p : {Shape(0, 0), Shape(0, 100), Shape(INFINITY, 10), Shape(NAN, 10), Shape(-10, -10)}) {
    TShadowParams before = p;
    EXPECT_FALSE(NormaliseShadowParams(p)) << p.Rect.Right;
    // A refused box must be left as it was. NaN never equals itself, so that case is let through
    // by the second test.
    EXPECT_TRUE(SameShadowParams(p, before) || std::isnan(p.Rect.Right));
  }
  // Normalising expects a rectangle that starts at the origin, and an offset one throws instead of
  // being moved.
  TShadowParams moved = Shape(10, 10);
  moved.Rect.Left = 1;
  EXPECT_ANY_THROW(NormaliseShadowParams(moved));
}

TEST(ShadowParams, ReduceShadowSizeHalvesIntoTheBoundsAndEndsForAnySize) {
  // Both sides are halved together until the area and the longer side fit. 1000 x 700 just fits,
  // while 1000 x 701 is halved. 20001 x 10 is small in area but too wide: one halving leaves
  // 10000.5, still above 10000, so a second brings the factor to 4.
  struct Case {
    float w, h;
    float factor, rw, rh;
  } cases[] = {
      {2100, 1100, 2, 1050, 550},
      {1000, 700, 1, 1000, 700},
      {1000, 701, 2, 500, 350.5f},
      {20000, 10, 2, 10000, 5},
      {20001, 10, 4, 5000.25f, 2.5f},
      {0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    float w = c.w, h = c.h;
    EXPECT_EQ(ReduceShadowSize(w, h), c.factor) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.rw);
    EXPECT_EQ(h, c.rh);
  }
  // Halving never makes infinity finite, so the loop has to end through the factor becoming
  // infinite. NaN fails every comparison and comes back with a factor of 1.
  float w = INFINITY, h = 10;
  EXPECT_TRUE(std::isinf(ReduceShadowSize(w, h)));
  w = NAN;
  EXPECT_EQ(ReduceShadowSize(w, h), 1);
  // The product of these sides overflows a float to infinity, yet each side is finite, so halving
  // must still reach the bound with a finite factor.
  w = 3e38f;
  h = 3e38f;
  EXPECT_LT(ReduceShadowSize(w, h), INFINITY);
  EXPECT_LE(w * h, kMaxShadowArea);
}

TEST(ShadowShape, FillModesRampBetweenTheTwoAlphas) {
  // A linear ramp divides by the full width or height, so it starts exactly at one alpha but stops
  // short of the other: mode 6 at x = 9 gives 10 + 240 x 9 / 10 = 226, and mode 4 at y = 3 gives
  // 10 + 240 x 3 / 4 = 190. Mode 8 and the unknown 200 fill evenly with the first alpha.
  struct Case {
    uint8_t mode;
    int x, y;
    uint8_t alpha;
  } cases[] = {
      {0, 0, 0, 61},  {0, 9, 0, 215}, {1, 0, 0, 215}, {1, 9, 3, 10}, {2, 0, 0, 164}, {2, 9, 0, 10},
      {3, 0, 0, 10},  {3, 9, 3, 215}, {4, 0, 3, 190}, {5, 0, 0, 190}, {5, 0, 3, 10}, {6, 0, 0, 10},
      {6, 9, 0, 226}, {7, 0, 0, 226}, {7, 9, 0, 10},  {8, 5, 2, 10},  {200, 5, 2, 10},
  };
  for (const Case& c : cases) {
    auto canvas = Own(CreateSysBitmap(10, 4, A8R8G8B8));
    // Starting from opaque white proves that the fill replaces both alpha and colour instead of
    // blending with what was there.
    canvas->FillRect({0, 0, 10, 4}, 0xFFFFFFFFu);
    FillShadowShape(canvas.Get(), 10, 250, c.mode);
    TFColorA p = canvas->Lines32(c.y)[c.x];
    EXPECT_EQ(p.A, c.alpha) << int(c.mode) << " at " << c.x << "," << c.y;
    EXPECT_EQ(p.R + p.G + p.B, 0);
  }
  // Mode 6 from 0 to 255: the last column is 255 (w - 1) / w.
  auto canvas = Own(CreateSysBitmap(7, 2, A8R8G8B8));
  FillShadowShape(canvas.Get(), 0, 255, 6);
  EXPECT_EQ(canvas->Lines32(1)[0].A, 0);
  EXPECT_EQ(canvas->Lines32(1)[6].A, 255 * 6 / 7);
}

TEST_F(ShadowTest, ShapeShadowsMatchTheDoubleReferenceBlur) {
  for (float size : {0.0f, 7.0f}) {
    TShadowParams p = Shape(40, 30);
    p.Margin = {6, 6};
    p.BackAlpha = 40;
    p.Size = size;
    TRef<TImage> shadow = Render(p);
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->Params.FileName, TShadowParams::ToKey(p));
    // The expected canvas before blurring: 40 + 2 x 6 by 30 + 2 x 6, with the back alpha of 40 in
    // the margin and 255 in the box.
    Plane alpha{52, 42, std::vector<double>(52 * 42, 40.0)};
    for (int y = 6; y < 36; ++y)
      for (int x = 6; x < 46; ++x) alpha.at(x, y) = 255;
    // The blur radius is Size + 1, so a Size of 0 still blurs with radius 1. The borders of 3 and
    // 20 for sizes 0 and 7 fit 2.5 times that radius, rounded up.
    Plane expected = shadowtest::ReferenceBlur(alpha, size + 1);
    TSysBitmap* b = BitmapOf(shadow.Get());
    ASSERT_EQ(b->Width, expected.width) << size;
    ASSERT_EQ(b->Height, expected.height) << size;
    EXPECT_EQ(b->Width, 52 + 2 * (size == 0 ? 3 : 20));
    int worst = 0;
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) {
        // The cast drops the fraction, so the limit of 1 below admits any difference under 2.
        worst = std::max(worst, static_cast<int>(std::fabs(AlphaAt(b, x, y) - expected.at(x, y))));
        TFColorA px = b->Lines32(y)[x];
        // The AND of the three channels is 255 only if each of them is: the picture is white
        // throughout and the shadow lives in its alpha.
        ASSERT_EQ(px.R & px.G & px.B, 255);
      }
    EXPECT_LE(worst, 1) << size;
  }
}

TEST_F(ShadowTest, ConeContourHollowsTheShapeAndLightsItsEdge) {
  TShadowParams p = Shape(120, 120);
  p.BackAlpha = 0;
  p.Size = 7;
  TRef<TImage> plain = Render(p);
  p.Contour = 1;
  TRef<TImage> cone = Render(p);
  TSysBitmap* a = BitmapOf(plain.Get());
  TSysBitmap* c = BitmapOf(cone.Get());
  const int centre = a->Width / 2;
  EXPECT_EQ(AlphaAt(a, centre, centre), 255);
  EXPECT_LE(AlphaAt(c, centre, centre), 1);
  EXPECT_EQ(AlphaAt(a, 0, 0), 0);
  EXPECT_EQ(AlphaAt(c, 0, 0), 0);
  // Finds the column in the left half where the plain shadow is nearest to half alpha, which is
  // the blurred edge of the box. The cone contour has to be brightest there and almost empty at
  // the centre.
  int edge = 0;
  for (int x = 0; x < centre; ++x)
    if (std::abs(AlphaAt(a, x, centre) - 128) < std::abs(AlphaAt(a, edge, centre) - 128)) edge = x;
  EXPECT_GE(AlphaAt(c, edge, centre), 250) << edge;
}

TEST_F(ShadowTest, APaddedPictureOf2100By1100IsHalvedOnce) {
  AddPicture(u"Pictures:big", 2000, 1000, A8R8G8B8);
  TShadowParams p{};
  p.Name = u"Pictures:big";
  p.Rect = {0, 0, 2000, 1000};
  p.Margin = {50, 50};
  p.Size = 0;
  TRef<TImage> shadow = Render(p);
  ASSERT_TRUE(shadow);
  TSysBitmap* b = BitmapOf(shadow.Get());
  // The canvas of 1050 x 550 and the border of radius 1.
  EXPECT_EQ(b->Width, 1050 + 6);
  EXPECT_EQ(b->Height, 550 + 6);
  // The margin of 50 is halved with the canvas. Behind border and margin the picture is 1000 wide
  // and opaque in its first 500 columns, so column 250 gives 255 and column 750 gives 0.
  const int border = 3, margin = 25;
  EXPECT_EQ(AlphaAt(b, border + margin + 250, border + margin + 250), 255);
  EXPECT_EQ(AlphaAt(b, border + margin + 750, border + margin + 250), 0);
  EXPECT_EQ(AlphaAt(b, border + 10, border + 275), 0);
  EXPECT_EQ(AlphaAt(b, border + margin + 8, border + 275), 255);
}

TEST_F(ShadowTest, ZeroInfiniteAndHugeSizesStayBounded) {
  AddPicture(u"Pictures:small", 40, 20, A8R8G8B8);
  // A width of 0 expects no picture, a positive one is checked exactly, and -1 checks only the
  // upper bounds. Blur borders stop growing at 320 per side, even for an infinite Size, and a Size
  // of NaN gets the same border of 3 as a Size of 0.
  struct Case {
    const char* what;
    TShadowParams p;
    int width;  // 0 for no picture
  } cases[] = {
      {"empty box", Shape(0, 0), 0},
      {"too small to round", Shape(0.3f, 0.3f), 0},
      {"infinite box", Shape(INFINITY, 10), 0},
      {"box without a number", Shape(NAN, 10), 0},
      {"negative box", Shape(-5, 10), 0},
      {"huge box", Shape(1e30f, 1e30f), -1},
      {"huge blur", [] { auto p = Shape(40, 40); p.Size = 1e30f; return p; }(), 40 + 2 * 320},
      {"infinite blur", [] { auto p = Shape(40, 40); p.Size = INFINITY; return p; }(), 40 + 2 * 320},
      {"blur without a number", [] { auto p = Shape(40, 40); p.Size = NAN; return p; }(), 40 + 6},
      {"deep mip level", [] { auto p = Shape(40, 20); p.Name = u"Pictures:small"; p.MipLevel = 1000000; return p; }(), 0},
      {"negative mip level", [] { auto p = Shape(40, 20); p.Name = u"Pictures:small"; p.MipLevel = -1; return p; }(), 0},
      {"shadow of a shadow", [] { auto p = Shape(40, 20); p.Name = TShadowParams::ToKey(Shape(40, 20)); return p; }(), 40 + 2 * 43},
      {"part beside the picture", [] { auto p = Shape(40, 20); p.Name = u"Pictures:small"; p.Rect = {500, 500, 540, 520}; return p; }(), 40 + 2 * 43},
  };
  for (const Case& c : cases) {
    TRef<TImage> shadow = Render(c.p);
    if (c.width == 0) {
      EXPECT_FALSE(shadow) << c.what;
      continue;
    }
    ASSERT_TRUE(shadow) << c.what;
    TSysBitmap* b = BitmapOf(shadow.Get());
    if (c.width > 0) {
      EXPECT_EQ(b->Width, c.width) << c.what;
    }
    EXPECT_LE(b->Width, 10000 + 2 * 320) << c.what;
    EXPECT_LE(int64_t(b->Width) * b->Height, int64_t(1) << 24) << c.what;
  }
  // Not even the case named after another shadow's key reached the resolver, so shadows do not
  // nest through it.
  EXPECT_TRUE(host_->Rendered.empty());
}

TEST_F(ShadowTest, AProgressThatStopsStillGivesTheShadowPicture) {
  struct Stopper : TRefObject {
    int asked = 0;
    void Ask(TRefObject*, bool& abort) {
      ++asked;
      abort = true;
    }
  };
  auto stopper = Own(New<Stopper>());
  TShadowParams p = Shape(60, 50);
  p.FillAlphaTo = 0;
  p.FillMode = 4;
  TRef<TImage> shadow = Render(p, TAbortProgress::Of<&Stopper::Ask>(stopper.Get()));
  ASSERT_TRUE(shadow);
  // The stop request costs neither the picture nor its size: the full blur border of 43 per side
  // is still there.
  EXPECT_EQ(BitmapOf(shadow.Get())->Width, 60 + 2 * 43);
  EXPECT_GT(stopper->asked, 0);
}

TEST_F(ShadowTest, BoxShadowsAreNormalisedAndShapesOfOneAspectShareOnePicture) {
  TShadowParams box = Shape(300, 100);
  auto shadow = Own(TShadowGenerator::CreateShadow(box, accessor_.Get()));
  ASSERT_TRUE(shadow);
  EXPECT_TRUE(shadow->Normalised);
  EXPECT_EQ(shadow->Params.Rect.Right, 346);
  EXPECT_EQ(shadow->Params.Rect.Bottom, 115);
  // The shadow keeps the unscaled Size and an empty name for later comparisons, while the key that
  // was rendered holds the scaled blur and the shape name.
  EXPECT_EQ(shadow->Params.Size, 16);
  EXPECT_TRUE(shadow->Params.Name.empty());
  ASSERT_EQ(host_->Rendered.size(), 1u);
  TShadowParams keyed{};
  TShadowParams::FromKey(keyed, host_->Rendered[0]);
  // The factor fits sqrt(346 x 115) / 400, about 199.47 / 400.
  EXPECT_NEAR(keyed.Size, 16 * 0.4987, 0.001);
  EXPECT_EQ(keyed.Name, kShapeShadowName);
  ASSERT_TRUE(shadow->Picture);

  // 600 x 200 has the same aspect and also normalises to 346 x 115, so no second key is rendered.
  // 300 x 101 rounds to 345 x 116 and therefore does not match below.
  auto twice = Own(TShadowGenerator::CreateShadow(Shape(600, 200), accessor_.Get()));
  EXPECT_EQ(host_->Rendered.size(), 1u);
  EXPECT_TRUE(shadow->SameParams(Shape(600, 200)));
  EXPECT_FALSE(shadow->SameParams(Shape(300, 101)));
  EXPECT_FALSE(shadow->SameParams(Shape(0, 0)));
  EXPECT_FALSE(TShadowGenerator::CreateShadow(Shape(0, 100), accessor_.Get()));
  EXPECT_FALSE(TShadowGenerator::CreateShadow(Shape(INFINITY, 100), accessor_.Get()));
}

TEST_F(ShadowTest, PictureShadowsCastByNameOnlyFromStillAlphaPictures) {
  AddPicture(u"Pictures:alpha", 30, 20, A8R8G8B8);
  AddPicture(u"Pictures:opaque", 30, 20, R8G8B8);
  // The picture casts its own outline only if it has alpha, has a name and is not animated; if one
  // of these is lacking, the plain box shape is used instead.
  struct Case {
    const char16_t* picture;
    const char16_t* name;
    uint8_t animated;
    const char16_t* casts;
  } cases[] = {
      {u"Pictures:alpha", u"Pictures:alpha", 0, u"Pictures:alpha"},
      {u"Pictures:opaque", u"Pictures:opaque", 0, kShapeShadowName},
      {u"Pictures:alpha", u"", 0, kShapeShadowName},
      {u"Pictures:alpha", u"Pictures:alpha", 1, kShapeShadowName},
  };
  for (const Case& c : cases) {
    // Emptied on each pass so that the size check below counts only the current shadow.
    host_->Rendered.clear();
    TShadowParams p = Shape(30, 20);
    p.Size = 4;
    p.Animated = c.animated;
    auto picture = Own(accessor_->OpenImage(c.picture));
    auto shadow = Own(CreatePictureShadow(picture.Get(), c.name, p, 0.5f, accessor_.Get()));
    ASSERT_TRUE(shadow);
    EXPECT_FALSE(shadow->Normalised);
    EXPECT_TRUE(shadow->Params.Name.empty());
    ASSERT_EQ(host_->Rendered.size(), 1u) << Utf16ToUtf8(c.picture);
    TShadowParams keyed{};
    TShadowParams::FromKey(keyed, host_->Rendered[0]);
    EXPECT_EQ(keyed.Name, c.casts);
    // The scale of 0.5 shrinks the blur from 4 to 2 in the key only; the shadow still matches the
    // unscaled parameters.
    EXPECT_EQ(keyed.Size, 2);
    EXPECT_TRUE(shadow->SameParams(p));
  }
  auto picture = Own(accessor_->OpenImage(u"Pictures:alpha"));
  EXPECT_FALSE(CreatePictureShadow(picture.Get(), u"Pictures:alpha", Shape(0, 0), 1, accessor_.Get()));
}

}  // namespace
}  // namespace cv::effects

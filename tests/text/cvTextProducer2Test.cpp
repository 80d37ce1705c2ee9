#include "text/cvTextProducer2.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "imaging/cvImage.h"

namespace cv {
namespace {

// Lines of square glyphs: each glyph is 6 x 6 pixels of ink sitting on the
// baseline, 8 pixels apart (A 0, B 6, C 2); the font is 8 up and 2 down.
class TBoxText : public TVectorText {
 public:
  explicit TBoxText(std::vector<int32_t> glyphsPerLine) : glyphs_(std::move(glyphsPerLine)) {
    LineCount = static_cast<int32_t>(glyphs_.size());
    FontMetrics = {8, 2, 0.0f, 1.0f, 3.0f, 1.0f};
  }

  void GetLineMetrics(TVectorLineMetrics& out, int32_t line) override {
    int32_t n = glyphs_[static_cast<size_t>(line)];
    if (n == 0) {
      out = {0, 0, 0, 0, FontMetrics.Ascent, FontMetrics.Descent, FontMetrics.Ascent + FontMetrics.Descent};
      return;
    }
    out = {0, 8 * n - 2, 2, 8 * n, 6, 0, 6};
  }
  int32_t GetGlyphCount(int32_t line) override { return glyphs_[static_cast<size_t>(line)]; }
  void GetGlyphPath(TPath& out, int32_t, int32_t) override {
    out.AddPoint(0, -6, 0);
    out.AddPoint(6, -6, 1);
    out.AddPoint(6, 0, 1);
    out.AddPoint(0, 0, 1);
  }
  void GetGlyphInfo(TVectorGlyphInfo& out, int32_t, int32_t glyph) override { out = {0, 6, 2, 8, 6, 0, 6, 8 * glyph}; }

 private:
  std::vector<int32_t> glyphs_;
};

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kClearWhite = 0x00FFFFFF;

struct Rendered {
  TRef<TImage> image;
  TBitmap* bitmap;
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t p = 0;
    bitmap->GetPixels32(std::span<uint32_t>(&p, 1), 0, x, y, 1);
    return p;
  }
};

struct ProducerFixture {
  TRef<TTextProducer> producer = TRef<TTextProducer>::Adopt(New<TTextProducer>());
  explicit ProducerFixture(std::vector<int32_t> lines) { producer->SetVectorText(New<TBoxText>(std::move(lines)), true); }
  Rendered Render(uint32_t color, uint32_t background, double scale, bool underline = false, bool strikeOut = false) {
    Rendered r{
        TRef<TImage>::Adopt(producer->RenderTextEx(color, background, scale, underline, strikeOut, {0, 0}, u"t")),
        nullptr};
    r.bitmap = r.image->GetBitmap();
    return r;
  }
};

TEST(cvTextProducer2, SizeStacksLinesWithHalfTheSpacingBetween) {
  struct Case {
    std::vector<int32_t> lines;
    float spacing;
    double scale;
    float width, height;
  } cases[] = {
      // One line: the ink height (6) plus the margin; the width is the advance
      // plus the margin.
      {{2}, 100, 1.0, 18, 8},
      // Two lines: 10 + 5 + 10 laid out, less the unused ascent and descent.
      {{2, 1}, 100, 1.0, 18, 23},
      {{2, 1}, 0, 1.0, 18, 18},
      {{3}, 100, 2.0, 50, 14},
      // No lines at all still give a bitmap of at least one pixel.
      {{}, 100, 1.0, 2, 1},
  };
  for (const Case& c : cases) {
    TRef<TBoxText> text = TRef<TBoxText>::Adopt(New<TBoxText>(c.lines));
    TVectorTextSize size = MeasureVectorText(text.Get(), c.scale, c.spacing);
    EXPECT_EQ(size.Width, c.width) << c.lines.size() << " lines at " << c.scale;
    EXPECT_EQ(size.Height, c.height) << c.lines.size() << " lines at " << c.scale;
  }
  TRef<TBoxText> one = TRef<TBoxText>::Adopt(New<TBoxText>(std::vector<int32_t>{2}));
  EXPECT_EQ(GetVectorTextLineHeight(one.Get(), 1.5), 15.0f);
  TFloatRect bounds = GetVectorTextBounds(one.Get(), 1.0, 100);
  EXPECT_EQ(bounds.Left, 0.0f);
  EXPECT_EQ(bounds.Top, -2.0f);
  EXPECT_EQ(bounds.Right, 16.0f);
  EXPECT_EQ(bounds.Bottom, 8.0f);
}

TEST(cvTextProducer2, GlyphsLandInsideTheMarginOnTheBaseline) {
  ProducerFixture f({2});
  Rendered r = f.Render(kWhite, kClearWhite, 1.0);
  ASSERT_EQ(r.bitmap->Width, 18);
  ASSERT_EQ(r.bitmap->Height, 8);
  struct Case {
    int32_t x, y;
    uint32_t pixel;
  } cases[] = {
      {0, 0, kClearWhite}, {1, 1, kWhite},       {6, 6, kWhite}, {7, 3, kClearWhite},
      {9, 1, kWhite},      {14, 6, kWhite},      {15, 3, kClearWhite}, {3, 7, kClearWhite},
  };
  for (const Case& c : cases) EXPECT_EQ(r.At(c.x, c.y), c.pixel) << c.x << "," << c.y;
  ASSERT_EQ(f.producer->LineRects.Count, 1);
  const TRect& box = f.producer->LineRects.Items[0];
  EXPECT_EQ(box.Left, 1);
  EXPECT_EQ(box.Top, 1);
  EXPECT_EQ(box.Right, 17);
  EXPECT_EQ(box.Bottom, 11);
  EXPECT_TRUE(PointInRectList(f.producer->LineRects, 1, 1));
  EXPECT_FALSE(PointInRectList(f.producer->LineRects, 17, 5));
}

TEST(cvTextProducer2, EmptyLineTakesItsHeightButNoBox) {
  ProducerFixture f({0, 1});
  Rendered r = f.Render(kWhite, kClearWhite, 1.0);
  EXPECT_EQ(f.producer->LineRects.Count, 1);
  // The empty line reaches the font's full ascent, so the second line's
  // glyph sits that ascent and one line height below the margin.
  EXPECT_EQ(r.bitmap->Height, 22);
  EXPECT_EQ(r.At(1, 1 + 10 + 2), kWhite);
  EXPECT_EQ(r.At(1, 1 + 10 + 1), kClearWhite);
}

TEST(cvTextProducer2, CentredLinesShareTheirCentre) {
  ProducerFixture f({1, 3});
  f.producer->Alignment = TTextProducer::kAlignCentre;
  f.Render(kWhite, kClearWhite, 1.0);
  ASSERT_EQ(f.producer->LineRects.Count, 2);
  const TRect& a = f.producer->LineRects.Items[0];
  const TRect& b = f.producer->LineRects.Items[1];
  EXPECT_EQ(a.Left + a.Right, b.Left + b.Right);
  EXPECT_LT(b.Left, a.Left);
}

TEST(cvTextProducer2, BackgroundTintsOnlyWhatIsNotOpaque) {
  // Half a pixel of scale-2 ink at x = 7 gives a partly covered column.
  struct Case {
    uint32_t background;
    uint32_t clear;
  } cases[] = {
      // The background equal to the text colour at alpha 0 keeps the coverage.
      {kClearWhite, kClearWhite},
      {0xFF000000, 0xFF000000},
  };
  for (const Case& c : cases) {
    ProducerFixture f({1});
    Rendered r{};
    r.image = TRef<TImage>::Adopt(f.producer->RenderTextEx(kWhite, c.background, 1.0, false, false, {0.5f, 0}, u""));
    r.bitmap = r.image->GetBitmap();
    uint32_t partial = r.At(1, 3);
    EXPECT_EQ(r.At(0, 0), c.clear);
    if (c.background == kClearWhite) {
      EXPECT_EQ(partial & 0x00FFFFFF, 0x00FFFFFFu);
      EXPECT_GT(partial >> 24, 0u);
      EXPECT_LT(partial >> 24, 255u);
    } else {
      // White half over opaque black: opaque grey.
      EXPECT_EQ(partial >> 24, 255u);
      EXPECT_GT(partial & 0xFF, 0u);
      EXPECT_LT(partial & 0xFF, 255u);
      EXPECT_EQ(partial & 0xFF, (partial >> 8) & 0xFF);
    }
    EXPECT_EQ(r.At(3, 3), kWhite);
  }
}

TEST(cvTextProducer2, StopAfterTheFirstLineKeepsTheFullSize) {
  ProducerFixture f({1, 1});
  int calls = 0;
  f.producer->LineCallback = {[](void* data, TTextProducer*, bool& stop) {
                                ++*static_cast<int*>(data);
                                stop = true;
                              },
                              &calls};
  Rendered r = f.Render(kWhite, kClearWhite, 1.0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.bitmap->Height, 23 - 5);
  EXPECT_EQ(r.At(1, 1), kWhite);
  EXPECT_EQ(r.At(1, 1 + 10), kClearWhite);
  EXPECT_EQ(f.producer->LineRects.Count, 1);
}

TEST(cvTextProducer2, BarsRunAlongTheLine) {
  // The baseline is row 7; the underline fills the row below it (position
  // 0, size 1) and the strike-out the row 3 above it, from the line's
  // origin to the end of its last advance (x 1 to 16).
  struct Case {
    bool underline, strikeOut;
    int32_t x, y;
    uint32_t pixel;
  } cases[] = {
      {false, false, 7, 7, kClearWhite}, {true, false, 7, 7, kWhite},   {true, false, 16, 7, kWhite},
      {true, false, 17, 7, kClearWhite}, {true, false, 7, 4, kClearWhite}, {false, true, 7, 4, kWhite},
      {false, true, 7, 7, kClearWhite},
  };
  for (const Case& c : cases) {
    ProducerFixture f({2});
    Rendered r = f.Render(kWhite, kClearWhite, 1.0, c.underline, c.strikeOut);
    EXPECT_EQ(r.At(c.x, c.y), c.pixel) << c.underline << c.strikeOut << " at " << c.x << "," << c.y;
  }
}

TEST(cvTextProducer2, OwnedSourceIsFreedWhenReplaced) {
  TRef<TTextProducer> producer = TRef<TTextProducer>::Adopt(New<TTextProducer>());
  TRef<TBoxText> kept = TRef<TBoxText>::Adopt(New<TBoxText>(std::vector<int32_t>{1}));
  producer->SetVectorText(kept.Get(), false);
  producer->SetVectorText(nullptr, true);
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_FALSE(producer->Owned);
}

}  // namespace
}  // namespace cv

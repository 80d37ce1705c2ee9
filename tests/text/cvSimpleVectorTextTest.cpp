/*
 * Lays out short strings through CreateSimpleVectorText and checks the line metrics, glyph places
 * and paths that come back, then the label and icon pictures drawn from such text. Tests that need
 * known glyph shapes hold a BlockVectorizerScope while they run. What the vectorizer was asked for
 * is read from the shared logs askedKeys and laidOutFonts, so a test clears a log before it
 * creates the text or picture it checks.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cvStrings.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/cvImage.h"
#include "text/cvTextElementEx.h"
#include "text/cvTextProducer2.h"
#include "text/cvTextVectorizer.h"
#include "tests/text/BlockVectorizer.h"

namespace cv {
namespace {

using namespace blocktest;

TRef<TSimpleVectorText> Lay(std::initializer_list<const char16_t*> texts) {
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  for (const char16_t* t : texts) lines->Add(t);
  TFontParams font{u"Arial", 72.0f, 1, {}, {}, true};
  return TRef<TSimpleVectorText>::Adopt(CreateSimpleVectorText(font, lines.Get()));
}

// The value starts at 0, so a read that writes nothing shows up as transparent black. The
// coordinates are not checked here.
uint32_t PixelAt(TBitmap* bitmap, int32_t x, int32_t y) {
  uint32_t p = 0;
  bitmap->GetPixels32(std::span<uint32_t>(&p, 1), 0, x, y, 1);
  return p;
}

TEST(cvSimpleVectorText, LinesComeFromTheVectorizer) {
  BlockVectorizerScope scope;
  askedKeys.clear();
  TRef<TSimpleVectorText> text = Lay({u"AB", u""});
  ASSERT_EQ(text->LineCount, 2);
  EXPECT_EQ(text->FontMetrics.Ascent, 36);
  EXPECT_EQ(text->GetGlyphCount(0), 2);
  EXPECT_EQ(text->GetGlyphCount(1), 0);

  // Ink from the first glyph's A to the last glyph's B; the advance from
  // the first origin to the last glyph's end.
  TVectorLineMetrics m{};
  text->GetLineMetrics(m, 0);
  // Two blocks of 22 side by side give 44, and the second glyph's origin is therefore 22 below.
  EXPECT_EQ(m.Advance, 44);
  EXPECT_EQ(m.InkLeft, 0);
  EXPECT_EQ(m.RightGap, 0);
  EXPECT_EQ(m.InkWidth, 44);
  EXPECT_EQ(m.Ascent, 30);
  EXPECT_EQ(m.Descent, 0);
  EXPECT_EQ(m.Height, 30);
  // An empty line has the font's ascent and descent and no width.
  text->GetLineMetrics(m, 1);
  EXPECT_EQ(m.Advance, 0);
  EXPECT_EQ(m.Ascent, 36);
  // This 44 is a height: 36 of ascent leaves 8 for the descent. It has nothing to do with the
  // advance of 44 above.
  EXPECT_EQ(m.Height, 44);

  TVectorGlyphInfo info{};
  text->GetGlyphInfo(info, 0, 1);
  EXPECT_EQ(info.X, 22);
  EXPECT_EQ(info.Advance, 22);
  TPath path;
  text->GetGlyphPath(path, 0, 1);
  EXPECT_EQ(path.Count, 4);
  // The log was cleared before the layout, so a single entry shows that neither the layout nor the
  // metrics calls asked for an outline; the one path request did.
  ASSERT_EQ(askedKeys.size(), 1u);
  EXPECT_EQ(askedKeys[0].FontKey, u"Arial:Bold");
  EXPECT_EQ(askedKeys[0].Glyph, u'B');
  EXPECT_EQ(askedKeys[0].Size, 72.0f);
}

TEST(cvSimpleVectorText, WithoutAVectorizerLinesAreEmpty) {
  TVectorizerFactory previous = SetVectorizerFactory(nullptr);
  TRef<TSimpleVectorText> text = Lay({u"AB"});
  // The previous factory goes back before the first check, so a failing check cannot leave later
  // tests without a vectorizer.
  SetVectorizerFactory(previous);
  EXPECT_EQ(text->LineCount, 1);
  EXPECT_EQ(text->GetGlyphCount(0), 0);
  TPath path;
  text->GetGlyphPath(path, 0, 0);
  EXPECT_EQ(path.Count, 0);
  TVectorTextSize size = MeasureVectorText(text.Get(), 1.0, 0);
  EXPECT_GE(size.Width, 1.0f);
  EXPECT_GE(size.Height, 1.0f);
}

TEST(cvSimpleVectorText, ExtensionLabelIsGreyAndFiftyPixelsHigh) {
  BlockVectorizerScope scope;
  laidOutFonts.clear();
  TRef<TImage> label = TRef<TImage>::Adopt(MakeExtensionLabel(u"MP3"));
  ASSERT_TRUE(label);
  ASSERT_EQ(laidOutFonts.size(), 1u);
  EXPECT_EQ(laidOutFonts[0].Name, u"Arial");
  EXPECT_EQ(laidOutFonts[0].Size, 72.0f);
  EXPECT_EQ(laidOutFonts[0].Style, 1);
  TBitmap* bitmap = label->GetBitmap();
  EXPECT_NEAR(bitmap->Height, 50, 1);
  // The middle of the label falls inside its middle block.
  uint32_t inside = PixelAt(bitmap, bitmap->Width / 2, bitmap->Height / 2);
  EXPECT_EQ(inside, 0xFF626262u);
  // The shift leaves the alpha byte alone: the corner must be fully transparent, whatever its
  // colour bits hold.
  EXPECT_EQ(PixelAt(bitmap, 0, 0) >> 24, 0u);
}

TEST(cvSimpleVectorText, MusicIconCarriesItsLabel) {
  BlockVectorizerScope scope;
  TRef<TBitmapStore> store = TRef<TBitmapStore>::Adopt(
      LoadBitmapStore(New<TStringStream>(std::string()), u"tune.ogg", true, nullptr));
  ASSERT_TRUE(store);
  TBitmap* picture = store->GetBitmap(0, FindPixelFormat(u"A8R8G8B8"), nullptr);
  ASSERT_NE(picture, nullptr);
  // The label's middle row lies 21 + 25 pixels above the bottom, centred.
  EXPECT_EQ(PixelAt(picture, 128, 256 - 21 - 25), 0xFF626262u);
  // A label 50 high centred on row 210 ends near row 235, so row 240 lies below it and must not
  // have the label's colour.
  EXPECT_NE(PixelAt(picture, 128, 256 - 21 + 5), 0xFF626262u);
}

}  // namespace
}  // namespace cv

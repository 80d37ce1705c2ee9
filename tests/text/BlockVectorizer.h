// A stand-in vectorizer for the tests of vector texts: every character is a
// block glyph whose index is the character's code, so that layouts,
// outlines and the requests made of the vectorizer are known exactly.
#pragma once

#include <string>
#include <vector>

#include "text/cvTextElementEx.h"
#include "text/cvTextServices.h"
#include "text/cvTextVectorizer.h"

namespace cv::blocktest {

// The font key of the real vectorizer's form: the face, ":" and the style
// names joined by ",".
inline std::u16string BlockFontKey(const TFontParams& font) {
  std::u16string key = font.Name + u":";
  const std::pair<TFontStyles, const char16_t*> names[] = {
      {fsBold, u"Bold"}, {fsItalic, u"Italic"}, {fsUnderline, u"Underline"}, {fsStrikeOut, u"StrikeOut"}};
  bool first = true;
  for (const auto& [bit, name] : names)
    if (font.Style & bit) {
      if (!first) key += u",";
      key += name;
      first = false;
    }
  return key;
}

// A line of block glyphs: character i is glyph (its code) at x = 22 i,
// with A 1, B 20, C 1, 30 pixels of ink above the baseline, in the font's
// key and size.
class TBlockElement : public TTextElementEx {
 public:
  TBlockElement(const TFontParams& font, const std::u16string& text) : TTextElementEx(font, 0), text_(text) {
    Count = static_cast<int32_t>(text.size());
  }
  int32_t GetGlyphCount() override { return Count; }
  void GetGlyphInfo(int32_t i, TGlyphInfo& out) override {
    out = {BlockFontKey(Font), static_cast<uint16_t>(text_[static_cast<size_t>(i)]), Font.Size, 1, 20, 1, 22, 30, 0,
           30, 22 * i};
  }
  void GetFontMetrics(TTextFontMetrics& out) override { out = {36, 8, 44}; }
  TCaretSpan GetCaretSpan(int32_t i) override { return {22 * (i - 1), 22 * i}; }
  bool IsInsideCluster(int32_t) override { return false; }
  int32_t GetUnderlineSize() override { return 2; }
  int32_t GetUnderlinePosition() override { return -4; }
  int32_t MeasureRange(int32_t, int32_t count) override { return 22 * count; }
  void GetExtents(TTextExtents& out) override { out = {1, 22 * Count - 2, 1, 22 * Count}; }
  TTextElement* CreateSubElement(int32_t start, int32_t count) override {
    return New<TBlockElement>(Font, text_.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
  }

 private:
  std::u16string text_;
};

// What the vectorizer was asked.
inline std::vector<TGlyphKey> askedKeys;
inline std::vector<TFontParams> laidOutFonts;

// A face of that name stands for a font without outlines.
inline constexpr const char16_t* kBitmapFace = u"Bitmap Face";

class TBlockVectorizer : public TVectorizer {
 public:
  TTextElementEx* LayoutLine(const TFontParams& font, const std::u16string& text) override {
    laidOutFonts.push_back(font);
    return New<TBlockElement>(font, text);
  }
  // A 20 x 30 block on the baseline from x = 1.
  bool GetGlyphOutline(const TGlyphKey& key, TPath& path) override {
    askedKeys.push_back(key);
    path.Count = 0;
    path.AddPoint(1, -30, 0);
    path.AddPoint(21, -30, 1);
    path.AddPoint(21, 0, 1);
    path.AddPoint(1, 0, 1);
    return true;
  }
  void GetFontMetrics(TVectorFontMetrics& metrics, const TFontParams&) override { metrics = {36, 8, -4, 2, 12, 2}; }
  bool IsOutlineFont(const TFontParams& font) override { return font.Name != kBitmapFace; }
};

inline TVectorizer* MakeBlockVectorizer() { return New<TBlockVectorizer>(); }

class BlockVectorizerScope {
 public:
  BlockVectorizerScope() : previous_(SetVectorizerFactory(MakeBlockVectorizer)) {}
  ~BlockVectorizerScope() { SetVectorizerFactory(previous_); }

 private:
  TVectorizerFactory previous_;
};

}  // namespace cv::blocktest

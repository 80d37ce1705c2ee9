// Inside the platform layer only: the one place where GDI's fonts meet
// FreeType and fontconfig. A LOGFONTW is matched to an installed face and
// realised at its pixel size; the realised font answers the Windows text
// and outline metrics computed from the face's tables, the ABC widths of
// its glyphs, and their antialiased coverage for drawing. Every FreeType
// and fontconfig call runs under one lock, so realised fonts may be used
// from any thread; calls that need the face itself (glyph indices, outlines,
// placement) go through RealizedFont::WithFace.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winport/gdi32/gdi32_glyphs.h"

struct FT_FaceRec_;
struct hb_font_t;

namespace winport::gdi {

struct GlyphBox {
  int advance;
  ABC abc;
};

// The outline of one glyph in the records of GetGlyphOutlineW.
enum class OutlineStatus { kOutline, kNoOutline, kBadGlyph };

// A 2x2 transform of outline points, x' = x m11 + y m21, y' = x m12 + y m22.
struct OutlineMatrix {
  double m11, m12, m21, m22;
};

// One glyph of a shaped run: its index, the UTF-16 position of the first
// character of its cluster, and its advance in pixels (that of its ABC
// box; 0 where shaping gave none, as for marks and invisible controls).
struct ShapedGlyph {
  uint32_t glyph;
  uint32_t cluster;
  int advance;
};

// What to shape: the range [start, start + count) of text, read with the
// whole text around it as context, in one direction and script (an ISO
// 15924 tag, as HarfBuzz takes it; 0 guesses it from the characters).
struct ShapeRequest {
  const char16_t* text;
  int length;
  int start;
  int count;
  bool rightToLeft;
  uint32_t script;
  bool ligatures;
};

// A run of consecutive Basic Multilingual Plane characters.
struct CharRun {
  char16_t first;
  uint32_t count;
};

// Coverage of one glyph, 0 to 255 per pixel, rows top-down; left and top
// place its first column and row relative to the pen on the baseline (top
// counts upwards).
struct GlyphCoverage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> alpha;
};

class RealizedFont {
 public:
  ~RealizedFont();
  RealizedFont(const RealizedFont&) = delete;
  RealizedFont& operator=(const RealizedFont&) = delete;

  const TEXTMETRICA& TextMetrics() const { return text_; }
  // The metrics with the first, last, default and break characters as the
  // face tells them, not cut to a byte.
  TEXTMETRICW WideTextMetrics() const;
  // Without the name offsets, which the caller lays out.
  const OUTLINETEXTMETRICA& OutlineMetrics() const { return outline_; }
  const std::u16string& FamilyName() const { return family_; }
  const std::u16string& StyleName() const { return style_; }
  const std::u16string& FullName() const { return fullName_; }
  bool SyntheticBold() const { return emboldenPixels_ > 0; }
  bool SyntheticItalic() const { return oblique_; }

  // Unmapped characters take the face's missing-glyph box.
  GlyphBox Glyph(char32_t c);
  // False when the glyph has no outline to draw (a blank).
  bool Render(char32_t c, GlyphCoverage& out);

  // Glyphs by their index in the face. False for an index the face lacks.
  bool GlyphByIndex(uint32_t glyph, GlyphBox& box);
  // 0 when the face does not map the character.
  uint32_t GlyphIndex(char32_t c);
  uint32_t GlyphCount();
  // The glyph's contours, transformed, as TTPOLYGONHEADER blocks with their
  // TTPOLYCURVE records, and its metrics under the transform; records stay
  // empty without an outline.
  OutlineStatus Outline(uint32_t glyph, const OutlineMatrix& matrix, GLYPHMETRICS& metrics,
                        std::vector<uint8_t>& records);
  // The characters of the plane that the face's character map maps to a
  // glyph, in runs of increasing characters.
  std::vector<CharRun> BmpRuns();
  // The glyphs of the range in visual order (right to left runs come out
  // reversed), shaped by HarfBuzz on this face.
  std::vector<ShapedGlyph> Shape(const ShapeRequest& request);

  // Runs action(FT_FaceRec_*) under the engine lock with the face at this
  // font's size.
  template <class Action>
  auto WithFace(Action action) {
    std::lock_guard<std::mutex> guard(EngineLock());
    return action(face_);
  }

  static std::mutex& EngineLock();

 private:
  friend std::shared_ptr<RealizedFont> RealizeFont(const LOGFONTW& logFont);
  RealizedFont() = default;
  // Both run under the engine lock.
  bool Init(FT_FaceRec_* face, const LOGFONTW& logFont, int weight, bool italic);
  GlyphBox GlyphLocked(char32_t c);
  GlyphBox GlyphIndexLocked(uint32_t glyph);
  // Loads the glyph's outline into the face's slot with the simulations
  // applied; false when it has none.
  bool LoadOutline(char32_t c, int& advance);
  bool LoadGlyphOutline(uint32_t glyph, int& advance);

  FT_FaceRec_* face_ = nullptr;
  // The file bytes the face reads, shared with the other faces of the file;
  // let go after the face.
  std::shared_ptr<const void> faceBytes_;
  TEXTMETRICA text_{};
  OUTLINETEXTMETRICA outline_{};
  std::u16string family_;
  std::u16string style_;
  std::u16string fullName_;
  // First, last, default and break character.
  char16_t wideChars_[4] = {};
  // Made on the first Shape, on this face at its size.
  hb_font_t* shaper_ = nullptr;
  int emboldenPixels_ = 0;
  bool oblique_ = false;
  // By glyph index.
  std::unordered_map<uint32_t, GlyphBox> glyphs_;
};

// Nil only when no usable face is installed at all. Realised fonts are
// shared between logical fonts that ask for the same thing.
std::shared_ptr<RealizedFont> RealizeFont(const LOGFONTW& logFont);

// The family name of the face that a face name is matched to; empty when
// no face is installed.
std::u16string MatchFamilyName(const std::u16string& face);

// The installed families of scalable faces, each once, in fontconfig's
// order.
std::vector<std::u16string> InstalledFamilies();

}  // namespace winport::gdi

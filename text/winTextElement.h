// The text element on GDI: a line cut into font runs by font substitution,
// the runs put in visual order and shaped with GetCharacterPlacementW, with
// the glyphs, carets, cells and ink of the laid-out line. Also the wrapper
// around GetCharacterPlacementW that other callers share, and the worker
// that lists the installed font families.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/cvTextElementEx.h"
#include "winport/gdi32/gdi32_placement.h"

namespace cv {

// The arrays GetCharacterPlacement allocates, as bits of its want mask.
constexpr uint32_t kPlaceOutString = 0x01;
constexpr uint32_t kPlaceOrder = 0x02;
constexpr uint32_t kPlaceDx = 0x04;
constexpr uint32_t kPlaceCaretPos = 0x08;
constexpr uint32_t kPlaceClass = 0x10;
constexpr uint32_t kPlaceGlyphs = 0x20;

// The results of one placement. Results points into the arrays beside it,
// so the object is moved, never copied. Arrays not asked for are empty and
// their pointers nil. Sizes for count characters: OutString count, Order
// and Dx count + 1 (filled with 0xFF bytes before the call), CaretPos
// count, Class and Glyphs 2 count (zeros).
struct TCharacterPlacement {
  GCP_RESULTSW Results{};
  std::vector<WCHAR> OutString;
  std::vector<UINT> Order;
  std::vector<int> Dx;
  std::vector<int> CaretPos;
  std::vector<char> Class;
  std::vector<WCHAR> Glyphs;

  TCharacterPlacement() = default;
  TCharacterPlacement(TCharacterPlacement&&) = default;
  TCharacterPlacement& operator=(TCharacterPlacement&&) = default;
  TCharacterPlacement(const TCharacterPlacement&) = delete;
  TCharacterPlacement& operator=(const TCharacterPlacement&) = delete;
};

// Places count characters of text from the 1-based start in the font of dc
// with GetCharacterPlacementW (room for count glyphs). When the call fails,
// ok is false and the asked arrays are filled as a plain left-to-right
// layout: order j for character j, dx and caret positions 0, then the
// glyphs of GetGlyphIndicesW (missing ones marked 0xFFFF) and, when they
// could be read, each glyph's A + B + C as its dx and caret entry. A count
// below 1 gives empty results and ok false; a range outside the text raises
// std::out_of_range.
TCharacterPlacement GetCharacterPlacement(HDC dc, const std::u16string& text, int32_t start, int32_t count,
                                          DWORD flags, uint32_t want, bool& ok);

// One font run of a line.
struct TTextRun {
  TFontParams Font;
  // 0-based index of the first character.
  int32_t Start;
  int32_t Length;
  int32_t GlyphCount;
  // Advance width in pixels.
  int32_t Width;
  // 1 when Font covers the characters, 0 for characters no font covers.
  uint8_t Supported;
};

// The x of a character's leading and trailing edge: leading > trailing for
// right-to-left characters.
struct TCharCell {
  int32_t Leading;
  int32_t Trailing;
};

// Asked before a supported piece of the font replacer becomes a run: start
// is 1-based; clearing accepted refuses the piece, which the replacer then
// offers to the next font of its chain.
using TRunFilter = std::function<void(const std::u16string& text, int32_t start, int32_t length,
                                      const TFontParams& font, bool supported, bool& accepted)>;
using TAcquireDcHook = std::function<HDC()>;
using TReleaseDcHook = std::function<void(HDC dc)>;

class TWinTextElement : public TTextElementEx {
 public:
  // A size that is not above 0 becomes 8 points.
  TWinTextElement(const TFontParams& font, int32_t direction);

  std::u16string Text;
  // Sorted into visual order by the layout; the first RunCount are in use.
  std::vector<TTextRun> Runs;
  int32_t RunCount = 0;
  // The metrics of the element's font; Height 0 until first asked.
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  TTextExtents Extents{};
  // Count + 1 x positions: the caret before each character and at the end.
  std::vector<int32_t> Carets;
  std::vector<TCharCell> Cells;
  // For each character, the index of its glyph in Glyphs.
  std::vector<int32_t> CharGlyph;
  // Glyph indices of all runs in visual order; the first GlyphCount hold.
  std::vector<uint16_t> Glyphs;
  int32_t GlyphCount = 0;
  // Count + 1 advances; the last is -1.
  std::vector<int32_t> CharAdvance;
  TRunFilter RunFilter;
  // Give and take back the DC of the layout; without them the screen's.
  TAcquireDcHook AcquireDC;
  TReleaseDcHook ReleaseDC;

  void GetFontMetrics(TTextFontMetrics& out) override;
  // index is clamped to 0..Count; 0 gives the empty span at the first caret.
  TCaretSpan GetCaretSpan(int32_t index) override;
  bool IsInsideCluster(int32_t index) override;
  int32_t GetUnderlineSize() override;
  int32_t GetUnderlinePosition() override;
  // The sum of the run's string extents of the characters of the range.
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetExtents(TTextExtents& out) override;
  TTextElement* CreateSubElement(int32_t start, int32_t count) override;
  // One pixel wider on Windows 8 and later.
  TRect GetPaintBounds(TPoint origin) override;
  int32_t GetGlyphCount() override;
  // index outside 0..GlyphCount - 1 raises std::out_of_range.
  void GetGlyphInfo(int32_t index, TGlyphInfo& out) override;

  // Inserts n characters of src from the 1-based srcStart before the
  // 1-based pos, each clamped to the texts, and lays the element out again.
  void InsertText(int32_t pos, const std::u16string& src, int32_t srcStart, int32_t n);

 protected:
  void Dispose() override;

 private:
  class TLayoutDc;
  // What the glyph records of one run read: the run's text placed once
  // again as a whole, with its metrics and ABC widths, made when a glyph of
  // the run is first asked for and kept until the next layout.
  struct TRunGlyphs {
    bool Made = false;
    int32_t Ascent = 0;
    int32_t Descent = 0;
    // The x of each placed glyph from the run's origin, and its dx.
    std::vector<int32_t> X;
    std::vector<int32_t> Dx;
    // Empty when the widths could not be read.
    std::vector<ABC> Abc;
  };
  // Per run in the order of Runs: the index of the glyph after the run's
  // last one and the x of the run in the line. Empty until a glyph is asked
  // for after a layout.
  std::vector<int32_t> runGlyphEnds_;
  std::vector<int32_t> runX_;
  std::vector<TRunGlyphs> runGlyphs_;
  const TRunGlyphs& RunGlyphs(int32_t run);
  void Layout();
  void AddRun(const TFontParams& font, int32_t start, int32_t length, uint8_t supported);
  void OrderRunsVisually(HDC dc);
  void LayoutRun(HDC dc, TTextRun& run, int32_t x0, int32_t direction, int32_t& inkRight);
};

// The face, ":" and the font's style names joined by ",".
std::u16string MakeFontKey(const TFontParams& font);

// Lists the installed families through GDI, then lets the font replacer
// prepare each of them, until asked to stop.
class TWinFontThread : public TFontThread {
 public:
  // Starts the worker.
  TWinFontThread();

 private:
  void Run();
};

}  // namespace cv

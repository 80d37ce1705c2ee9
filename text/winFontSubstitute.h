// Font substitution: before a line is shaped, the font replacer cuts its
// text into pieces and tells which font draws each one: the requested font
// where it has the glyphs, else the next font of a fixed fallback chain that
// has them, sized so that its ascent matches the requested font's.
// Characters that no font covers are reported as unsupported. One replacer
// serves the whole program; it is made when the unit starts, with the
// items of the fallback chain.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/cvHashLists.h"
#include "core/cvLists.h"
#include "imaging/cvColorUtils.h"
#include "text/winDWTextUtils.h"

namespace cv {

// Receives each piece: start is 1-based, supported tells whether font draws
// it. accepted is true on entry; a sink that clears it for a supported piece
// sends the piece on to the next font of the chain.
using TFontPieceSink = std::function<void(const std::u16string& text, int32_t start, int32_t count,
                                          const TFontParams& font, bool supported, bool& accepted)>;

// Fills a coverage set for a font; true when its ranges could be read.
using TCoverageBuilder = bool (*)(const TFontParams& font, TFontUnicodeChars* set);

// One font family the replacer has met.
class TFontItem : public TRefObject {
 public:
  // Bit 0 of tmPitchAndFamily (TMPF_FIXED_PITCH, set for variable-pitch
  // fonts). The fallback search keeps to items of the value it starts
  // from, and turns to the other value once when they run out.
  uint8_t FixedPitchBit = 0;
  // By style index: 0 none, 1 bold, 2 italic, 3 bold and italic. One
  // reference each; nil until built.
  TFontUnicodeChars* Glyphs[4] = {};
  TFontParams Font{};
  uint16_t DefaultChar = 0;
  uint16_t DefaultGlyph = 0;
  // The requested font the matched size was last found for.
  TFontStyles MatchedStyle = 0;
  int32_t MatchedAscent = 0;
  int32_t MatchedDescent = 0;
  int32_t MatchedHeight = 0;
  // Points.
  double MatchedSize = 0;
  bool Prepared = false;

 protected:
  void Dispose() override;
};

// Every entry point takes Lock; the sink is called under it.
class TFontReplacer : public TRefObject {
 public:
  TFontReplacer();

  // Case-folded family name to TFontItem, each key holding its item's
  // reference; made on first use.
  THashList* Items = nullptr;
  // The fallback items in order, each with a reference of its own; made on
  // first use.
  TList* Chain = nullptr;
  // Made on first use.
  TSafeCriticalSection* Lock = nullptr;
  // The sink of the split under way.
  TFontPieceSink Callback;
  // Read when made.
  TCoverageBuilder CoverageBuilder = nullptr;
  // The screen's vertical DPI, read when made.
  int32_t Dpi = 96;

  // Reports every piece of count characters of text from the 1-based start
  // to sink, which is the callback meanwhile. Nothing for an empty text or a
  // count of 0, nor when font cannot be measured; a range reaching outside
  // the text is cut to the text.
  void SplitRun(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                const TFontPieceSink& sink);
  // The prepared item of font's face, looked up or made (and then appended
  // to Chain when addToChain); nil when the font cannot be measured.
  TFontItem* GetFontItem(const TFontParams& font, bool addToChain);
  void SetCallback(const TFontPieceSink& sink);

  // The steps of SplitRun; each takes the lock.
  //
  // How many of the n characters from the 1-based pos item draws in the
  // style of styleIndex: those its coverage set holds (a surrogate pair as
  // its code point), or, when fewer than n pass and the layout gives fewer
  // glyphs than the characters that failed, the leading characters whose
  // glyph is not the font's default glyph.
  int32_t SupportedPrefix(TFontItem* item, int32_t styleIndex, const std::u16string& text, int32_t pos, int32_t n);
  // Reports the characters from .. to (1-based, inclusive) in runs: those
  // item draws in its face, the others handed on along Chain (from its
  // start when isTop, else after item), and what no item draws as
  // unsupported in requested.
  void ProcessSegment(const std::u16string& text, int32_t from, int32_t to, TFontItem* item,
                      const TFontParams& requested, bool isTop);
  // The size in points at which item's face, in requested's style, first
  // has a larger ascent than requested at Dpi; kept for the last requested
  // metrics and style.
  double MatchedSize(TFontItem* item, const TFontParams& requested);

 protected:
  void Dispose() override;

 private:
  // Items's entry for the face; a key that holds no TFontItem is dropped.
  TFontItem* FindItem(const std::u16string& face);
  TFontItem* CreateItem(const TFontParams& font, bool addToChain);
  void PrepareItem(TFontItem* item);
  void BuildCoverage(TFontItem* item, int32_t styleIndex);
  void EnsureLock();
  // The first item of Chain after the 0-based index whose FixedPitchBit is
  // the one given.
  TFontItem* NextItem(int32_t afterIndex, uint8_t fixedPitchBit);
  // The sink's accepted flag.
  bool ReportSupported(const std::u16string& text, int32_t pos, int32_t count, TFontItem* item,
                       const TFontParams& requested);
  void ReportUnsupported(const std::u16string& text, int32_t pos, int32_t count, const TFontParams& requested);
};

// The program's replacer, made when the unit starts; nil after it ends. Its
// fallback chain is built on a thread of its own from then on, and the
// first call waits until the chain is complete.
TFontReplacer* GetFontReplacer();

// The fallback faces in chain order, for the given version class
// (GetWindowsVersionKind) and primary language of the thread locale.
std::vector<std::u16string> FallbackFontNames(int32_t versionKind, uint32_t primaryLanguage);

// Characters of the cluster at the 1-based pos, not past end (inclusive):
// 0 when end < 1, a surrogate pair counts 2, combining marks join it.
int32_t ClusterLength(const std::u16string& text, int32_t pos, int32_t end);

}  // namespace cv

/*
 * Splits a run of text into pieces that a single font can draw, trying the requested face first
 * and then a chain of fallback faces. SplitRun installs the caller's sink, cuts the run where
 * GDI's reordering breaks adjacency and hands each segment to ProcessSegment, which reports the
 * supported stretches and recurses into another chain font for the rest. The font items, their
 * coverage per style and the sink are shared state under one lock, which nested calls take again,
 * so it has to be re-entrant. A thread started with the unit fills the chain, and GetFontReplacer
 * waits for that thread.
 */
#include "text/winFontSubstitute.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/cvCaseFolding.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"
#include "platform/win/winSysLocale.h"
#include "platform/win/winVersion.h"
#include "text/GdiFontCoverage.h"
#include "text/UnicodeProperties.h"
#include "text/cvTextServices.h"
#include "text/winFontUtils.h"
#include "winport/gdi32/gdi32_placement.h"
#include "winport/user32/user32_dc.h"

namespace cv {

namespace {

constexpr int32_t kItemBuckets = 251;
constexpr float kTemplateSize = 10.0f;
constexpr double kPointsPerInch = 72.0;

constexpr int32_t kStyleIndexCount = 4;
constexpr TFontStyles kStyleIndexBits = fsBold | fsItalic;
// The order in which the coverage of the styles is read.
constexpr int32_t kCoverageOrder[kStyleIndexCount] = {0, fsItalic, fsBold, fsBold | fsItalic};

constexpr UINT kDefaultGlyphRoom = 17;
constexpr char16_t kFallbackDefaultChar = u'?';
constexpr uint16_t kFallbackDefaultGlyph = 3;

// The 0x8000 bit, GCP_ERROR's value, is asked for as well.
constexpr DWORD kPrefixLayoutFlags = GCP_REORDER | GCP_GLYPHSHAPE | GCP_DIACRITIC | GCP_ERROR;
constexpr int32_t kPrefixLayoutExtra = 16;
constexpr int32_t kOrderLayoutExtra = 15;

// The matched-size search starts this many points above the requested size
// and grows no larger than this cell height.
constexpr double kSizeSearchHeadroom = 10.0;
constexpr LONG kLargestMatchedHeight = -256;

constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kHighSurrogateLast = 0xDBFF;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;
constexpr uint32_t kSupplementaryBase = 0x10000;
constexpr uint32_t kSurrogateShift = 10;

constexpr uint32_t kLanguageChinese = 4;
constexpr uint32_t kLanguageJapanese = 17;
constexpr uint32_t kLanguageKorean = 18;

constexpr const char16_t* kLaterFaces[] = {u"Arial", u"Segoe UI", u"Verdana", u"Georgia", u"Ebrima", u"Gadugi"};
constexpr const char16_t* kEastAsianFaces[] = {u"EmojiOne Color",     u"Leelawadee UI",     u"Malgun Gothic",
                                               u"Microsoft JhengHei UI", u"Microsoft YaHei UI", u"Mongolian Baiti",
                                               u"Microsoft PhagsPa",  u"Nirmala UI",        u"Yu Gothic UI"};
constexpr const char16_t* kEarlierFaces[] = {
    u"Kartika", u"Vrinda", u"Mv Boli", u"Gautami", u"Tunga",  u"Shruti",
    u"Raavi",   u"Sylfaen", u"Estrangelo Edessa", u"Arial", u"Latha", u"Mangal",
    u"Microsoft Sans Serif", u"Ms Gothic"};
constexpr const char16_t* kWindows7Faces[] = {u"Aparajita", u"Kokila",           u"Khmer UI",
                                              u"Lao UI",    u"Meiryo UI",        u"Microsoft PhagsPa",
                                              u"Microsoft Tai Le", u"Sakkal Majalla", u"Malgun Gothic"};
constexpr const char16_t* kVistaFaces[] = {u"Batang",  u"\tDFKai-SB",     u"FangSong",    u"Gulim",      u"Malgun Gothic",
                                           u"Meiryo", u"Browallia New", u"Andalus", u"Cordia New"};

bool IsHighSurrogate(char16_t c) { return c >= kHighSurrogateFirst && c <= kHighSurrogateLast; }
bool IsLowSurrogate(char16_t c) { return c >= kLowSurrogateFirst && c <= kLowSurrogateLast; }

// Each half carries ten bits: 0xD83D and 0xDE00 give (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. The
// caller must have checked both halves, as other values would underflow.
uint32_t CodePointOf(char16_t high, char16_t low) {
  return ((uint32_t{high} - kHighSurrogateFirst) << kSurrogateShift) + (uint32_t{low} - kLowSurrogateFirst) +
         kSupplementaryBase;
}

std::u16string ItemKey(const std::u16string& face) {
  return FoldCaseRange(face, 1, static_cast<int32_t>(face.size()));
}

// The style bits serve directly as the index: bold is 1, italic 2 and both 3. Underline and
// strike-out are masked off because they do not select another coverage set.
int32_t StyleIndexOf(TFontStyles style) { return style & kStyleIndexBits; }

// Swaps only the bold and italic bits; underlined bold (5) with index 2 becomes underlined italic
// (6).
TFontParams WithStyleIndex(const TFontParams& font, int32_t styleIndex) {
  TFontParams styled = font;
  styled.Style = static_cast<TFontStyles>((font.Style & ~kStyleIndexBits) | styleIndex);
  return styled;
}

HFONT CreateFontAtHeight(const std::u16string& face, int32_t dpi, TFontStyles style, LONG height) {
  LOGFONTW logFont;
  // The size gives way to the cell height.
  if (!FontParamsToLogFont(logFont, dpi, face, 0.0f, style)) return nullptr;
  logFont.lfHeight = height;
  return CreateFontIndirectW(&logFont);
}

// 0 when the font cannot be measured.
LONG AscentAtHeight(const std::u16string& face, int32_t dpi, TFontStyles style, LONG height) {
  TSelectedFont font(CreateFontAtHeight(face, dpi, style, height));
  TEXTMETRICW metrics{};
  return GetTextMetricsW(font.DC(), &metrics) ? metrics.tmAscent : 0;
}

// Restores the replacer's previous sink at the end of a split.
class TCallbackScope {
 public:
  // The old sink is copied before the slot is overwritten, so a sink that starts a split of its
  // own gets the outer one back afterwards.
  TCallbackScope(TFontPieceSink& slot, const TFontPieceSink& sink) : slot_(slot), previous_(slot) { slot_ = sink; }
  ~TCallbackScope() { slot_ = previous_; }
  TCallbackScope(const TCallbackScope&) = delete;
  TCallbackScope& operator=(const TCallbackScope&) = delete;

 private:
  TFontPieceSink& slot_;
  TFontPieceSink previous_;
};

TFontReplacer* replacer;
std::vector<std::u16string> fallbackNames;
TFontParams templateFont;
// The thread that builds the items of the fallback chain, which reads every
// chain font's coverage: tens of milliseconds that the program's start need
// not wait for. The replacer is handed out only once the chain is complete.
// Borrowed from the unit, which owns the thread.
std::thread* chainBuilder = nullptr;
std::once_flag chainJoined;

// Joins at most once; other callers arriving meanwhile block until the join is done. It must not
// run before chainBuilder is set, which would spend the flag without a join, nor on the builder
// thread, which would wait for itself.
void WaitForChain() {
  std::call_once(chainJoined, [] {
    if (chainBuilder && chainBuilder->joinable()) chainBuilder->join();
  });
}

struct TChainWait {
  ~TChainWait() { WaitForChain(); }
};

}  // namespace

void TFontItem::Dispose() {
  for (TFontUnicodeChars*& set : Glyphs) ReleaseAndNil(set);
  TRefObject::Dispose();
}

TFontReplacer::TFontReplacer() {
  int32_t dpiX = 0;
  GetScreenDpi(dpiX, Dpi);
  // This platform has no DirectWrite, so coverage is read through GDI, one
  // set per style.
  CoverageBuilder = BuildCoverageGdi;
}

// An item in the chain is referenced by both the chain and the table, so both have to let go of
// it.
void TFontReplacer::Dispose() {
  if (Chain) Chain->FreeItems();
  ReleaseAndNil(Chain);
  if (Items) Items->ClearBuckets(true);
  ReleaseAndNil(Items);
  ReleaseAndNil(Lock);
  Callback = nullptr;
  TRefObject::Dispose();
}

void TFontReplacer::EnsureLock() {
  if (!Lock) Lock = New<TSafeCriticalSection>();
}

// Looks the face up by its folded key, the form CreateItem stores it under. An entry whose first
// object is not a font item is dropped, so that the caller can create a proper one.
TFontItem* TFontReplacer::FindItem(const std::u16string& face) {
  if (!Items) return nullptr;
  const std::u16string key = ItemKey(face);
  TKeyItem* entry = nullptr;
  if (!Items->FindItem(key, entry)) return nullptr;
  if (auto* item = dynamic_cast<TFontItem*>(static_cast<TRefObject*>(entry->First()))) return item;
  Items->Delete(key);
  return nullptr;
}

// There is one item per face, and it keeps the size and style of the font that first asked for it;
// later requests in other sizes share it. The metrics are read before anything is allocated, so a
// font that cannot be measured leaves no entry behind.
TFontItem* TFontReplacer::CreateItem(const TFontParams& font, bool addToChain) {
  TEXTMETRICW metrics{};
  {
    TSelectedFont screen(font);
    if (!GetTextMetricsW(screen.DC(), &metrics)) return nullptr;
  }
  auto* item = New<TFontItem>();
  item->Font = font;
  // Despite its name, GDI sets this bit for variable-pitch fonts. The code here only compares it
  // between fonts or flips it, so the sense does not matter.
  item->FixedPitchBit = metrics.tmPitchAndFamily & TMPF_FIXED_PITCH;
  if (!Items) Items = New<THashList>(kItemBuckets);
  // The key holds the item's reference.
  Items->FindOrAdd(ItemKey(font.Name))->Add(item);
  if (addToChain) {
    if (!Chain) Chain = New<TList>();
    cv::AddRef(item);
    Chain->Add(item);
  }
  return item;
}

void TFontReplacer::BuildCoverage(TFontItem* item, int32_t styleIndex) {
  auto* set = New<TFontUnicodeChars>();
  // The item owns the set before it is filled, so an exception from the builder does not leak it;
  // the set then stays in place with whatever was added so far.
  item->Glyphs[styleIndex] = set;
  if (CoverageBuilder) CoverageBuilder(WithStyleIndex(item->Font, styleIndex), set);
}

// Finds the glyph the font shows for characters it lacks, which SupportedPrefix compares against,
// and reads the coverage of the four styles. Must be called with the lock held.
void TFontReplacer::PrepareItem(TFontItem* item) {
  try {
    TSelectedFont screen(item->Font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen.DC(), &metrics);
    item->DefaultChar = metrics.tmDefaultChar;
    WCHAR glyphs[kDefaultGlyphRoom] = {};
    GCP_RESULTSW results{};
    results.lStructSize = sizeof results;
    results.lpGlyphs = glyphs;
    results.nGlyphs = kDefaultGlyphRoom;
    const WCHAR defaultChar = item->DefaultChar;
    if (GetCharacterPlacementW(screen.DC(), &defaultChar, 1, 0, &results, GCP_GLYPHSHAPE) != 0) {
      item->DefaultGlyph = glyphs[0];
      for (int32_t styleIndex : kCoverageOrder)
        if (!item->Glyphs[styleIndex]) BuildCoverage(item, styleIndex);
    }
  } catch (...) {
    item->DefaultChar = kFallbackDefaultChar;
    item->DefaultGlyph = kFallbackDefaultGlyph;
  }
  // Set after a failure too, so that a font which throws is not tried again on each request; it
  // then works with the fallback character and glyph.
  item->Prepared = true;
}

// The flag addToChain counts only when the item is created: a face already in the table keeps its
// place in the chain, or its absence from it.
TFontItem* TFontReplacer::GetFontItem(const TFontParams& font, bool addToChain) {
  EnsureLock();
  TLockScope<TSafeCriticalSection> scope(Lock);
  TFontItem* item = FindItem(font.Name);
  if (!item) item = CreateItem(font, addToChain);
  if (item && !item->Prepared) PrepareItem(item);
  return item;
}

void TFontReplacer::SetCallback(const TFontPieceSink& sink) {
  EnsureLock();
  TLockScope<TSafeCriticalSection> scope(Lock);
  Callback = sink;
}

// Returns how many UTF-16 units from pos, which is 1-based, the font can show, or 0 for invalid
// arguments. The coverage set decides first; if it stops early, GDI shapes the whole stretch,
// since a font may compose characters that its set does not list.
int32_t TFontReplacer::SupportedPrefix(TFontItem* item, int32_t styleIndex, const std::u16string& text, int32_t pos,
                                       int32_t n) {
  const auto size = static_cast<int64_t>(text.size());
  if (!item || styleIndex < 0 || styleIndex >= kStyleIndexCount || pos < 1 || pos > size || n < 1) return 0;
  n = static_cast<int32_t>(std::min<int64_t>(n, size - pos + 1));
  EnsureLock();
  TLockScope<TSafeCriticalSection> scope(Lock);
  // Needed where PrepareItem ended before it reached this style.
  if (!item->Glyphs[styleIndex]) BuildCoverage(item, styleIndex);
  const TFontUnicodeChars* set = item->Glyphs[styleIndex];
  const char16_t* chars = text.data() + (pos - 1);

  int32_t passed = 0;
  while (passed < n) {
    const char16_t c = chars[passed];
    if (IsHighSurrogate(c)) {
      // A lone surrogate, or a pair cut off by the end of the stretch, counts as unsupported.
      if (passed + 1 >= n || !IsLowSurrogate(chars[passed + 1]) || !set->Contains(CodePointOf(c, chars[passed + 1])))
        break;
      passed += 2;
    } else {
      if (!set->Contains(c)) break;
      ++passed;
    }
  }
  if (passed >= n) return passed;

  const int32_t room = n * 3 / 2 + kPrefixLayoutExtra;
  std::vector<UINT> order(static_cast<size_t>(n), 0);
  std::vector<WCHAR> glyphs(static_cast<size_t>(room), 0);
  GCP_RESULTSW results{};
  results.lStructSize = sizeof results;
  results.lpOrder = order.data();
  results.lpGlyphs = glyphs.data();
  results.nGlyphs = static_cast<UINT>(room);
  {
    TSelectedFont screen(WithStyleIndex(item->Font, styleIndex));
    GetCharacterPlacementW(screen.DC(), chars, n, room, &results, kPrefixLayoutFlags);
  }
  // Only shaping that yields fewer glyphs than there are characters left reopens the question.
  // With n = 3, nothing passed and one glyph returned, 3 > 1 holds, and if all three characters
  // map to that glyph and it is not the default one, the answer becomes 3. A single character with
  // one glyph stays at 0, because 1 > 1 fails.
  if (static_cast<int64_t>(n - passed) > static_cast<int64_t>(results.nGlyphs)) {
    passed = 0;
    while (passed < n && order[static_cast<size_t>(passed)] < static_cast<UINT>(room) &&
           glyphs[order[static_cast<size_t>(passed)]] != item->DefaultGlyph)
      ++passed;
  }
  return passed;
}

// Finds the size at which the substitute's ascent comes closest above that of the requested font,
// so that mixed pieces look alike in height. The item remembers the last result only, keyed by
// style and the measured metrics, since each probe creates a font.
double TFontReplacer::MatchedSize(TFontItem* item, const TFontParams& requested) {
  EnsureLock();
  TLockScope<TSafeCriticalSection> scope(Lock);
  TEXTMETRICW metrics{};
  {
    TSelectedFont screen(CreateFontHandle(requested.Name, Dpi, requested.Size, requested.Style));
    if (!GetTextMetricsW(screen.DC(), &metrics)) metrics = {};
  }
  if (item->MatchedStyle == requested.Style && item->MatchedAscent == metrics.tmAscent &&
      item->MatchedDescent == metrics.tmDescent && item->MatchedHeight == metrics.tmHeight)
    return item->MatchedSize;

  const std::u16string& face = item->Font.Name;
  // Heights are negative, so counting up shrinks the font. At 96 dpi a request for 9 points starts
  // at 96 * 19 / 72, rounded to 25, that is -25.
  LONG height = -RoundInt(Dpi * (static_cast<double>(requested.Size) + kSizeSearchHeadroom) / kPointsPerInch);
  while (height < 1 && AscentAtHeight(face, Dpi, requested.Style, height) > metrics.tmAscent) ++height;
  height -= 1;
  // Grows the font until its ascent passes the target. If -13 gives the target ascent and -14 one
  // pixel more, the search ends at -14, which is 10.5 points at 96 dpi. The limit also ends the
  // loop for a font that cannot be measured, whose ascent reads as 0.
  while (AscentAtHeight(face, Dpi, requested.Style, height) <= metrics.tmAscent && height > kLargestMatchedHeight)
    --height;

  item->MatchedStyle = requested.Style;
  item->MatchedAscent = metrics.tmAscent;
  item->MatchedDescent = metrics.tmDescent;
  item->MatchedHeight = metrics.tmHeight;
  item->MatchedSize = -static_cast<double>(height) * kPointsPerInch / Dpi;
  return item->MatchedSize;
}

// Returns the sink's verdict: false makes ProcessSegment offer the same characters to another
// font. Without a sink the piece counts as accepted.
bool TFontReplacer::ReportSupported(const std::u16string& text, int32_t pos, int32_t count, TFontItem* item,
                                    const TFontParams& requested) {
  bool accepted = true;
  // A copy, so that a sink which replaces the callback does not destroy
  // itself while it runs.
  const TFontPieceSink sink = Callback;
  if (!sink) return accepted;
  TFontParams font = requested;
  font.Name = item->Font.Name;
  // Only a substitute is resized; the requested face keeps its exact size.
  if (ItemKey(font.Name) != ItemKey(requested.Name)) font.Size = static_cast<float>(MatchedSize(item, requested));
  sink(text, pos, count, font, true, accepted);
  return accepted;
}

void TFontReplacer::ReportUnsupported(const std::u16string& text, int32_t pos, int32_t count,
                                      const TFontParams& requested) {
  const TFontPieceSink sink = Callback;
  if (!sink) return;
  bool accepted = true;
  sink(text, pos, count, requested, false, accepted);
}

// Passing -1 starts at the head of the chain. Chain order is the order of preference, as the first
// item of the wanted pitch wins.
TFontItem* TFontReplacer::NextItem(int32_t afterIndex, uint8_t fixedPitchBit) {
  if (!Chain) return nullptr;
  for (int32_t i = afterIndex + 1; i < Chain->Count(); ++i) {
    auto* item = static_cast<TFontItem*>(Chain->GetItem(i));
    if (item->FixedPitchBit == fixedPitchBit) return item;
  }
  return nullptr;
}

// Alternates between a stretch the item supports, which is reported, and one it does not, which
// goes to another font. If characters 3 and 4 of 5 are missing, 1 to 2 are reported, 3 to 4
// recurse, and 5 is reported on the next turn. Pieces therefore reach the sink in text order.
void TFontReplacer::ProcessSegment(const std::u16string& text, int32_t from, int32_t to, TFontItem* item,
                                   const TFontParams& requested, bool isTop) {
  if (!item) return;
  from = std::max(from, 1);
  to = static_cast<int32_t>(std::min<int64_t>(to, static_cast<int64_t>(text.size())));
  EnsureLock();
  TLockScope<TSafeCriticalSection> scope(Lock);
  if (!item->Prepared) PrepareItem(item);
  const int32_t styleIndex = StyleIndexOf(requested.Style);

  int32_t pos = from;
  while (pos <= to) {
    int32_t supported = 0;
    while (pos + supported <= to) {
      const int32_t cluster = ClusterLength(text, pos + supported, to);
      // A cluster is taken whole or not at all, so a base character and its marks are not drawn in
      // different fonts.
      if (SupportedPrefix(item, styleIndex, text, pos + supported, cluster) != cluster) break;
      supported += cluster;
    }
    const bool accepted = supported == 0 || ReportSupported(text, pos, supported, item, requested);

    int32_t unsupported = 0;
    if (accepted) {
      pos += supported;
      while (pos + unsupported <= to) {
        const int32_t cluster = ClusterLength(text, pos + unsupported, to);
        if (SupportedPrefix(item, styleIndex, text, pos + unsupported, cluster) >= cluster) break;
        unsupported += cluster;
      }
    } else {
      // The sink refused the piece: pos has not moved, so exactly these characters go to the next
      // font.
      unsupported = supported;
    }
    // Happens only when the accepted stretch reached the end, so pos is past it and the loop
    // stops. Otherwise at least one cluster is unsupported and each turn makes progress.
    if (unsupported == 0) continue;

    // The requested font searches from the head of the chain, while a fallback continues behind
    // its own place, so that no fallback is tried twice in a row.
    const int32_t position = isTop || !Chain ? -1 : Chain->IndexOf(item);
    TFontItem* next = NextItem(position, item->FixedPitchBit);
    if (!next) {
      TFontItem* requestedItem = FindItem(requested.Name);
      // With no font of the same pitch left, the search turns to the other pitch, from behind the
      // requested font's place in the chain. The test lets this happen only while the current item
      // still has the requested pitch; after the switch it fails. This bounds the recursion, which
      // otherwise moves only forward through the chain.
      if (requestedItem && requestedItem->FixedPitchBit == item->FixedPitchBit)
        next = NextItem(Chain ? Chain->IndexOf(requestedItem) : -1, item->FixedPitchBit ^ TMPF_FIXED_PITCH);
    }
    if (next)
      ProcessSegment(text, pos, pos + unsupported - 1, next, requested, false);
    else
      ReportUnsupported(text, pos, unsupported, requested);
    pos += unsupported;
  }
}

// The lock is held for the whole split, sink calls included, so items and callback cannot change
// under it from another thread. If the requested font yields no item, nothing is reported.
void TFontReplacer::SplitRun(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                             const TFontPieceSink& sink) {
  if (text.empty() || count <= 0) return;
  // Computed in 64 bits so that start + count cannot overflow. The part before the text is cut
  // off, not shifted: start -1 with count 4 leaves characters 1 to 2.
  const int64_t first = std::max<int64_t>(start, 1);
  const int64_t last = std::min<int64_t>(int64_t{start} + count - 1, static_cast<int64_t>(text.size()));
  if (first > last) return;
  const auto from = static_cast<int32_t>(first);
  const auto length = static_cast<int32_t>(last - first + 1);

  EnsureLock();
  TLockScope<TSafeCriticalSection> scope(Lock);
  TCallbackScope callback(Callback, sink);
  TFontItem* item = GetFontItem(font, false);
  if (!item) return;

  std::vector<UINT> order(static_cast<size_t>(length), 0);
  GCP_RESULTSW results{};
  results.lStructSize = sizeof results;
  results.lpOrder = order.data();
  results.nGlyphs = static_cast<UINT>(length * 3 / 2 + kOrderLayoutExtra);
  {
    TSelectedFont screen(font);
    // On failure all positions become equal, so the loop below finds no break and treats the run
    // as one segment.
    if (GetCharacterPlacementW(screen.DC(), text.data() + (from - 1), length, 0, &results, GCP_REORDER) == 0)
      std::fill(order.begin(), order.end(), 0);
  }

  int32_t segmentStart = 0;
  // Neighbours in the text stay together while their visual positions differ by at most 1, in
  // either direction. The order 0, 1, 2, 6, 5, 4, 3 breaks between 2 and 6, giving characters 1 to
  // 3 and 4 to 7 of the run. The extra turn at i == length flushes the last segment without
  // reading past the array.
  for (int32_t i = 1; i <= length; ++i) {
    if (i < length && std::abs(static_cast<int64_t>(order[static_cast<size_t>(i)]) -
                               static_cast<int64_t>(order[static_cast<size_t>(i - 1)])) <= 1)
      continue;
    ProcessSegment(text, from + segmentStart, from + i - 1, item, font, true);
    segmentStart = i;
  }
}

TFontReplacer* GetFontReplacer() {
  WaitForChain();
  return replacer;
}

// The order of the names becomes the order of the chain, and so decides which of several capable
// fonts is used.
std::vector<std::u16string> FallbackFontNames(int32_t versionKind, uint32_t primaryLanguage) {
  std::vector<std::u16string> names;
  if (versionKind >= kVersion8) {
    names.assign(std::begin(kLaterFaces), std::end(kLaterFaces));
    auto preferred = [primaryLanguage](const std::u16string& face) {
      switch (primaryLanguage) {
        case kLanguageChinese: return face == u"Malgun Gothic" || face == u"Microsoft JhengHei UI";
        case kLanguageJapanese: return face == u"Nirmala UI";
        case kLanguageKorean: return face == u"Leelawadee UI";
        default: return false;
      }
    };
    // Two passes over one table move the preferred faces forward while both groups keep the
    // table's order.
    for (bool pass : {true, false})
      for (const char16_t* face : kEastAsianFaces)
        if (preferred(face) == pass) names.emplace_back(face);
    return names;
  }
  names.assign(std::begin(kEarlierFaces), std::end(kEarlierFaces));
  if (versionKind == kVersion7)
    names.insert(names.end(), std::begin(kWindows7Faces), std::end(kWindows7Faces));
  else if (versionKind == kVersionVista)
    names.insert(names.end(), std::begin(kVistaFaces), std::end(kVistaFaces));
  return names;
}

// Counts the UTF-16 units of one character with the marks that follow it, up to end: a surrogate
// pair with one mark gives 3. For any end of 1 or more the result is at least 1, even for a
// position out of range, so callers that step by it always advance.
int32_t ClusterLength(const std::u16string& text, int32_t pos, int32_t end) {
  if (end < 1) return 0;
  const auto last = static_cast<int32_t>(std::min<int64_t>(end, static_cast<int64_t>(text.size())));
  int32_t length = 1;
  if (pos < 1 || pos > last) return length;
  if (IsHighSurrogate(text[static_cast<size_t>(pos - 1)]) && pos + 1 <= last &&
      IsLowSurrogate(text[static_cast<size_t>(pos)]))
    length = 2;
  while (pos + length <= last && CharKind(text[static_cast<size_t>(pos + length - 1)]) == kKindMark) ++length;
  return length;
}

namespace {

struct FontSubstituteUnit {
  FontSubstituteUnit() {
    templateFont.Size = kTemplateSize;
    templateFont.Style = 0;
    // Has to exist before the thread starts, as the thread uses it without a check.
    if (!replacer) replacer = New<TFontReplacer>();
    TSysLocaleInfo locale;
    GetSysLocaleInfo(locale);
    fallbackNames = FallbackFontNames(GetWindowsVersionKind(), locale.primaryLanguage);
    chainBuilder = &builder;
    // The thread reads copies: a process that ends while the chain is made
    // tears down the unit's globals before the unit.
    builder = std::thread([names = fallbackNames, font = templateFont]() mutable {
      for (const std::u16string& name : names) {
        font.Name = name;
        // Goes to the replacer directly; GetFontReplacer would make the thread wait for its own
        // end. A face that cannot be measured is simply left out of the chain.
        replacer->GetFontItem(font, true);
      }
    });
    // A process that ends while the chain is being made waits for it
    // before anything is torn down: the thread-local objects of the ending
    // thread go first, before every other object and exit handler.
    static thread_local TChainWait waitAtExit;
    (void)waitAtExit;
  }
  ~FontSubstituteUnit() {
    // The join comes first because the thread still uses the replacer, and because destroying a
    // std::thread that is joinable ends the program.
    WaitForChain();
    chainBuilder = nullptr;
    ReleaseAndNil(replacer);
  }
  std::thread builder;
};

// Starts after the coverage routines and the shared full page, and after
// the platform's version, locale and screen. The chain is built beside the
// units that start after it; one that asks for the replacer waits for it.
__attribute__((init_priority(410))) FontSubstituteUnit fontSubstituteUnit;

}  // namespace

}  // namespace cv

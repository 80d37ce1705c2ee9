/*
 * Lays out one line of text with GDI and answers questions about it. InsertText changes the text
 * and runs Layout over the whole line: the font replacer cuts it into runs of one font each,
 * OrderRunsVisually sorts these from left to right, and LayoutRun adds each run's glyphs, carets,
 * cells and ink to the arrays that the queries read. GetGlyphInfo collects further data per run on
 * first use, which the next Layout drops. TWinFontThread lists the installed families, then lays
 * out a sample in each. Runs hold 0-based positions, while callers and the replacer count from 1.
 */
#include "text/winTextElement.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "core/SysLock.h"
#include "core/cvUTF8.h"
#include "platform/win/winVersion.h"
#include "text/GdiFontCoverage.h"
#include "text/cvTextServices.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"
#include "winport/gdi32/gdi32_glyphs.h"
#include "winport/user32/user32_dc.h"

namespace cv {

namespace {

// GDI is told this size in lStructSize. It is that of a 64-bit build: a 4-byte size, 4 bytes of
// padding, six pointers of 8 bytes and two 4-byte counts.
constexpr DWORD kResultsSize = 64;
static_assert(sizeof(GCP_RESULTSW) == kResultsSize);

// Becomes -1 when cast to int32_t, which LayoutRun then clamps to glyph 0.
constexpr UINT kUnfilledOrder = 0xFFFFFFFF;
constexpr int kUnfilledDx = -1;

// Shaped in visual order, with the classes the call works out.
constexpr DWORD kLayoutFlags = GCP_CLASSIN | GCP_DIACRITIC | GCP_LIGATE | GCP_GLYPHSHAPE | GCP_REORDER;
constexpr DWORD kGlyphInfoFlags = GCP_DIACRITIC | GCP_LIGATE | GCP_GLYPHSHAPE | GCP_REORDER;
constexpr uint32_t kLayoutWant = kPlaceOrder | kPlaceDx | kPlaceClass | kPlaceGlyphs;
constexpr uint32_t kOrderingWant = kPlaceOrder | kPlaceClass | kPlaceGlyphs;

constexpr float kDefaultSize = 8.0f;
// Characters that no font covers are drawn in this face, and their glyph
// records take the figures of as many of this letter.
constexpr const char16_t* kUnsupportedFace = u"Wingdings";
constexpr char16_t kUnsupportedStandIn = u'L';

// By direction code: the embedding and override controls put before a text.
constexpr char16_t kDirectionControls[] = {0, 0x202A, 0x202B, 0x202D, 0x202E};
constexpr int32_t kFirstDirectionCode = 1;
constexpr int32_t kLastDirectionCode = 4;

constexpr size_t kFirstRunCapacity = 4;
constexpr int32_t kNoCharacter = -1;
constexpr int32_t kEndOfAdvances = -1;
// The ink bounds before any glyph widened them.
constexpr int32_t kNoInkLeft = 2147483647;
constexpr int32_t kNoInkRight = -2147483647;

struct TStyleName {
  const char16_t* Name;
  TFontStyles Bit;
};
// MakeFontKey writes the names in this order, so reordering the table changes the keys.
constexpr TStyleName kStyleNames[] = {
    {u"Bold", fsBold}, {u"Italic", fsItalic}, {u"Underline", fsUnderline}, {u"StrikeOut", fsStrikeOut}};

// The families the font thread prepares are sized for this pixel height,
// starting the search from the start size in points.
constexpr int32_t kSampleHeight = 22;
constexpr float kStartSize = 9.0f;
constexpr const char16_t* kSampleText = u"Sample";
// GDI lists the vertical variant of an East Asian font under the family name with this prefix.
constexpr char kVerticalFacePrefix = '@';

TFontThread* NewWinFontThread() { return New<TWinFontThread>(); }

// The unit's global lock, held around the calls into the font replacer.
struct ElementUnit {
  HANDLE Lock = nullptr;
  ElementUnit() {
    CreateSysLock(Lock);
    FontThreadFactory = &NewWinFontThread;
  }
};
// After the font replacer, whose lock it nests around.
__attribute__((init_priority(420))) ElementUnit unit;

class TGlobalLockScope {
 public:
  TGlobalLockScope() { EnterSysLock(unit.Lock); }
  ~TGlobalLockScope() { LeaveSysLock(unit.Lock); }
  TGlobalLockScope(const TGlobalLockScope&) = delete;
  TGlobalLockScope& operator=(const TGlobalLockScope&) = delete;
};

// Turns any other value into 0, which means no prefix and keeps the index into kDirectionControls
// in range.
int32_t PrefixCode(int32_t direction) {
  return direction >= kFirstDirectionCode && direction <= kLastDirectionCode ? direction : 0;
}

// The code of the last direction control among length characters from the
// 0-based start, or code when there is none.
int32_t LastDirectionCode(const std::u16string& text, int32_t start, int32_t length, int32_t code) {
  for (int32_t i = start + length - 1; i >= start; --i)
    for (int32_t c = kFirstDirectionCode; c <= kLastDirectionCode; ++c)
      if (text[static_cast<size_t>(i)] == kDirectionControls[c]) return c;
  return code;
}

// Placement of length characters from the 0-based start, after the
// control of the direction code when it is one.
TCharacterPlacement PlaceWithPrefix(HDC dc, const std::u16string& text, int32_t start, int32_t length, int32_t code,
                                    DWORD flags, uint32_t want) {
  bool ok = false;
  if (!code) return GetCharacterPlacement(dc, text, start + 1, length, flags, want, ok);
  // The control becomes character 0 of the placement, so entry i + 1 of Order and Class belongs to
  // character i of the range. The element's own text stays as it is and its indices do not move.
  std::u16string prefixed(1, kDirectionControls[code]);
  prefixed.append(text, static_cast<size_t>(start), static_cast<size_t>(length));
  return GetCharacterPlacement(dc, prefixed, 1, length + 1, flags, want, ok);
}

// nGlyphs is written by GDI; the cap keeps the callers' loops inside arrays made for room
// characters.
int32_t GlyphsPlaced(const TCharacterPlacement& p, int32_t room) {
  return static_cast<int32_t>(std::min<UINT>(p.Results.nGlyphs, static_cast<UINT>(room)));
}

// The difference as the 32-bit value it wraps to; the ink bounds of a line
// without glyphs keep their extreme starting values.
int32_t WrappingDifference(int32_t a, int32_t b) {
  // When no glyph set any ink, the width is -2147483647 - 2147483647, which wraps to 2. Signed
  // subtraction would be undefined there.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t WrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t MeasuredHeight(const TFontParams& font) {
  TFontMetrics metrics{};
  GetFontParamsMetrics(metrics, font);
  return metrics.Height;
}

// The size in points at which the face of font is about height pixels tall.
float SizeForHeight(TFontParams font, int32_t height) {
  // Heights grow nearly in proportion to the size, so one measurement is scaled and then
  // corrected. If 9 points measure 15 pixels, a height of 22 gives 9 * 22 / 15 = 13.2 points;
  // should those measure 23, 1/22 of a point is taken off.
  font.Size = kStartSize;
  int32_t measured = MeasuredHeight(font);
  if (measured == 0) measured = MeasuredHeight(font);
  // A face that still measures nothing keeps the start size.
  if (measured == 0) return font.Size;
  font.Size = static_cast<float>(static_cast<double>(font.Size) * height / measured);
  measured = MeasuredHeight(font);
  if (measured > height) font.Size += static_cast<float>(static_cast<double>(height - measured) / height);
  return font.Size;
}

int AddEnumeratedFamily(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD fontType, LPARAM data) {
  auto* list = reinterpret_cast<TStringList*>(data);
  const size_t length = strnlen(logFont->lfFaceName, LF_FACESIZE);
  // Returning 1 continues the enumeration; 0 would end it at this family.
  if (length == 0 || logFont->lfFaceName[0] == kVerticalFacePrefix) return 1;
  const std::u16string name = AnsiToUnicode(std::string_view(logFont->lfFaceName, length));
  // Run makes the list ignore case before the enumeration, so names that differ in case alone are
  // kept once.
  if (name.empty() || list->IndexOf(name) >= 0) return 1;
  auto* info = New<TFontInfo>();
  info->Name = name;
  info->Scalable = (fontType & TRUETYPE_FONTTYPE) ||
                   ((fontType & DEVICE_FONTTYPE) && (logFont->lfPitchAndFamily & VARIABLE_PITCH));
  // In a LOGFONT this bit is set for fixed pitch, the reverse of TMPF_FIXED_PITCH in the text
  // metrics.
  info->FixedPitch = logFont->lfPitchAndFamily & FIXED_PITCH;
  list->AddObject(name, info);
  return 1;
}

}  // namespace

TCharacterPlacement GetCharacterPlacement(HDC dc, const std::u16string& text, int32_t start, int32_t count,
                                          DWORD flags, uint32_t want, bool& ok) {
  // Only the arrays named in want are filled; the others stay empty. ok tells whether GDI made the
  // layout. When it is false, the arrays still have their full size and may hold the plain layout
  // made below, so callers can index them either way.
  TCharacterPlacement p;
  ok = false;
  if (count < 1) return p;
  if (start < 1 || int64_t{start} - 1 + count > static_cast<int64_t>(text.size()))
    throw std::out_of_range("GetCharacterPlacement: range outside the text");
  const size_t n = static_cast<size_t>(count);
  GCP_RESULTSW& r = p.Results;
  r.lStructSize = kResultsSize;
  // On entry the room in the arrays, after the call the number of glyphs written.
  r.nGlyphs = static_cast<UINT>(count);
  r.nMaxFit = count;
  // Results keeps raw pointers into the vectors filled here, so none of them may be resized before
  // the call.
  if (want & kPlaceOutString) {
    p.OutString.assign(n, 0);
    r.lpOutString = p.OutString.data();
  }
  if (want & kPlaceOrder) {
    // One entry more than GDI is told about; it keeps the unfilled value.
    p.Order.assign(n + 1, kUnfilledOrder);
    r.lpOrder = p.Order.data();
  }
  if (want & kPlaceDx) {
    p.Dx.assign(n + 1, kUnfilledDx);
    r.lpDx = p.Dx.data();
  }
  if (want & kPlaceCaretPos) {
    p.CaretPos.assign(n, 0);
    r.lpCaretPos = p.CaretPos.data();
  }
  if (want & kPlaceClass) {
    p.Class.assign(2 * n, 0);
    r.lpClass = p.Class.data();
  }
  if (want & kPlaceGlyphs) {
    p.Glyphs.assign(2 * n, 0);
    r.lpGlyphs = p.Glyphs.data();
  }
  const WCHAR* chars = text.data() + (start - 1);
  // The second count is the maximum extent, which GDI heeds only under GCP_MAXEXTENT; the flag
  // sets of this unit do not contain it.
  ok = GetCharacterPlacementW(dc, chars, count, count, &r, flags) != 0;
  if (ok || !(want & (kPlaceOrder | kPlaceDx | kPlaceCaretPos | kPlaceGlyphs))) return p;

  // A plain left-to-right layout, one glyph per character.
  r.nGlyphs = static_cast<UINT>(count);
  // Each character stands at its own logical position, which for OrderRunsVisually means that
  // nothing jumps and no run is cut.
  for (size_t j = 0; j < p.Order.size() && j < n; ++j) p.Order[j] = static_cast<UINT>(j);
  for (size_t j = 0; j < p.Dx.size() && j < n; ++j) p.Dx[j] = 0;
  std::fill(p.CaretPos.begin(), p.CaretPos.end(), 0);
  std::vector<WORD> indices(n, 0);
  // A character the font lacks is marked with index 0xFFFF. If this call fails as well, the
  // advances stay 0.
  if (GetGlyphIndicesW(dc, chars, count, indices.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) return p;
  for (size_t j = 0; j < p.Glyphs.size() && j < n; ++j) p.Glyphs[j] = indices[j];
  // GetCharAbcWidthsI is a pointer that may be null; without it the glyphs are returned with
  // advances of 0.
  if (!(want & (kPlaceDx | kPlaceCaretPos)) || !GetCharAbcWidthsI) return p;
  std::vector<ABC> abc(n, ABC{});
  if (!GetCharAbcWidthsI(dc, indices.data(), count, 0, count, abc.data())) return p;
  for (size_t j = 0; j < n; ++j) {
    // The full advance includes the space on both sides of the ink: A 1, B 6 and C 1 give 8.
    const int advance = abc[j].abcA + static_cast<int>(abc[j].abcB) + abc[j].abcC;
    if (!p.Dx.empty()) p.Dx[j] = advance;
    if (!p.CaretPos.empty()) p.CaretPos[j] = advance;
  }
  return p;
}

// Bold and italic Arial gives "Arial:Bold,Italic"; without a style the colon still ends the key,
// as in "Arial:".
std::u16string MakeFontKey(const TFontParams& font) {
  std::u16string key = font.Name + u":";
  bool first = true;
  for (const TStyleName& style : kStyleNames) {
    if (!(font.Style & style.Bit)) continue;
    if (!first) key += u',';
    key += style.Name;
    first = false;
  }
  return key;
}

// The DC of the layout for one scope: from the element's hooks, or the
// screen's.
class TWinTextElement::TLayoutDc {
 public:
  // Where the DC came from is remembered here, so it goes back the same way even if the hooks are
  // changed meanwhile. A hooked DC without a ReleaseDC hook is left to whoever supplied it.
  explicit TLayoutDc(TWinTextElement& element) : element_(element), fromHook_(bool(element.AcquireDC)) {
    dc_ = fromHook_ ? element.AcquireDC() : GetDC(nullptr);
  }
  ~TLayoutDc() {
    if (!fromHook_)
      ::ReleaseDC(nullptr, dc_);
    else if (element_.ReleaseDC)
      element_.ReleaseDC(dc_);
  }
  TLayoutDc(const TLayoutDc&) = delete;
  TLayoutDc& operator=(const TLayoutDc&) = delete;

  HDC Get() const { return dc_; }

 private:
  TWinTextElement& element_;
  bool fromHook_;
  HDC dc_;
};

TWinTextElement::TWinTextElement(const TFontParams& font, int32_t direction) : TTextElementEx(font, direction) {
  // Written as a negation so that a NaN is replaced as well as 0 and negative sizes.
  if (!(Font.Size > 0)) Font.Size = kDefaultSize;
}

void TWinTextElement::Dispose() {
  Runs = {};
  Carets = {};
  Cells = {};
  CharGlyph = {};
  Glyphs = {};
  CharAdvance = {};
  runGlyphEnds_ = {};
  runX_ = {};
  runGlyphs_ = {};
  TTextElementEx::Dispose();
}

void TWinTextElement::GetFontMetrics(TTextFontMetrics& out) {
  // A height of 0 means not measured yet. The results are kept afterwards, while a font that gives
  // no metrics is measured again on each call.
  if (Height == 0) {
    TLayoutDc dc(*this);
    // Declared after the DC, so it is destroyed first: the font leaves the DC before the DC is
    // given back. The other methods that use both keep this order.
    TSelectedFont selected(dc.Get(), Font);
    TEXTMETRICA metrics{};
    if (!GetTextMetricsA(dc.Get(), &metrics)) metrics = {};
    Ascent = metrics.tmAscent;
    Descent = metrics.tmDescent;
    Height = metrics.tmHeight;
  }
  out = {Ascent, Descent, Height};
}

TCaretSpan TWinTextElement::GetCaretSpan(int32_t index) {
  if (Carets.empty()) return {0, 0};
  // Index i stands for the i-th character and lies between Carets[i - 1] and Carets[i]; 0 gives an
  // empty span at the first caret, and an index past the end counts as the last character. In
  // right-to-left text the second value is normally the smaller one.
  index = std::clamp(index, 0, Count);
  if (index < 1) return {Carets[0], Carets[0]};
  return {Carets[static_cast<size_t>(index - 1)], Carets[static_cast<size_t>(index)]};
}

bool TWinTextElement::IsInsideCluster(int32_t index) {
  if (index < 2 || index > Count || static_cast<size_t>(index) > CharGlyph.size()) return false;
  // Characters drawn by one glyph, such as the two of a ligature, share their entry in CharGlyph.
  // The first character has none before it and is never inside a cluster.
  return CharGlyph[static_cast<size_t>(index - 2)] == CharGlyph[static_cast<size_t>(index - 1)];
}

int32_t TWinTextElement::GetUnderlineSize() {
  TLayoutDc dc(*this);
  TSelectedFont selected(dc.Get(), Font);
  OUTLINETEXTMETRICA metrics{};
  // Fonts without outlines make this fail, and the zeroed structure then yields 0.
  GetOutlineTextMetricsA(dc.Get(), sizeof metrics, &metrics);
  return metrics.otmsUnderscoreSize;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  TLayoutDc dc(*this);
  TSelectedFont selected(dc.Get(), Font);
  OUTLINETEXTMETRICA metrics{};
  GetOutlineTextMetricsA(dc.Get(), sizeof metrics, &metrics);
  return metrics.otmsUnderscorePosition;
}

int32_t TWinTextElement::MeasureRange(int32_t start, int32_t count) {
  // The range, 0-based and cut to the text.
  const int64_t first = std::max<int64_t>(int64_t{start} - 1, 0);
  const int64_t end = std::min<int64_t>(int64_t{start} - 1 + count, Count);
  if (count < 1 || first >= end || RunCount == 0) return 0;
  const int64_t wanted = end - first;
  int64_t covered = 0;
  int32_t width = 0;
  int32_t r = 0;
  while (r < RunCount && Runs[static_cast<size_t>(r)].Start + Runs[static_cast<size_t>(r)].Length <= start - 1) ++r;
  if (r == RunCount) return 0;
  TLayoutDc dc(*this);
  // Runs stand in visual order, so a run's share is whatever of the range
  // lies inside it.
  for (; r < RunCount && covered < wanted; ++r) {
    const TTextRun& run = Runs[static_cast<size_t>(r)];
    // The overlap of range and run: a run of 6 characters from 4 and a range from 2 up to 7 share
    // the characters 4 to 6. Each share is measured in its own run's font.
    const int64_t from = std::max<int64_t>(first, run.Start);
    const int64_t to = std::min<int64_t>(end, int64_t{run.Start} + run.Length);
    if (from >= to) continue;
    TSelectedFont selected(dc.Get(), run.Font);
    SIZE extent{};
    if (GetTextExtentPoint32W(dc.Get(), Text.data() + from, static_cast<int>(to - from), &extent)) width += extent.cx;
    // Counted even when the measurement failed, since the loop ends once the whole range has been
    // met.
    covered += to - from;
  }
  return width;
}

void TWinTextElement::GetExtents(TTextExtents& out) { out = Count == 0 ? TTextExtents{} : Extents; }

TTextElement* TWinTextElement::CreateSubElement(int32_t start, int32_t count) {
  // The reference is held by sub until Detach hands it to the caller, so an exception during the
  // layout releases the new element.
  TRef<TWinTextElement> sub = TRef<TWinTextElement>::Adopt(New<TWinTextElement>(Font, Direction));
  // The hooks must be in place before InsertText, which lays the text out at once and needs a DC
  // for it.
  sub->AcquireDC = AcquireDC;
  sub->ReleaseDC = ReleaseDC;
  sub->InsertText(1, Text, start, count);
  return sub.Detach();
}

TRect TWinTextElement::GetPaintBounds(TPoint origin) {
  TRect bounds = TTextElementEx::GetPaintBounds(origin);
  if (GetWindowsVersionKind() >= kVersion8) bounds.Right += 1;
  return bounds;
}

int32_t TWinTextElement::GetGlyphCount() { return GlyphCount; }

const TWinTextElement::TRunGlyphs& TWinTextElement::RunGlyphs(int32_t r) {
  // GetGlyphInfo sizes runGlyphs_ before it calls this. The returned reference stays valid until
  // the next Layout clears the cache.
  TRunGlyphs& cached = runGlyphs_[static_cast<size_t>(r)];
  if (cached.Made) return cached;
  const TTextRun& run = Runs[static_cast<size_t>(r)];
  TLayoutDc dc(*this);
  TSelectedFont selected(dc.Get(), run.Font);
  TEXTMETRICA metrics{};
  if (!GetTextMetricsA(dc.Get(), &metrics)) metrics = {};
  cached.Ascent = metrics.tmAscent;
  cached.Descent = metrics.tmDescent;
  const std::u16string text = run.Supported ? Text.substr(static_cast<size_t>(run.Start), static_cast<size_t>(run.Length))
                                            : std::u16string(static_cast<size_t>(run.Length), kUnsupportedStandIn);
  bool ok = false;
  const TCharacterPlacement p = GetCharacterPlacement(dc.Get(), text, 1, run.Length, kGlyphInfoFlags, kLayoutWant, ok);
  // This placement has no direction control in front and uses other flags than LayoutRun, so its
  // number of glyphs can differ from run.GlyphCount. GetGlyphInfo copes with an index beyond it.
  const int32_t placed = GlyphsPlaced(p, run.Length);
  cached.X.resize(static_cast<size_t>(placed));
  cached.Dx.resize(static_cast<size_t>(placed));
  int32_t x = 0;
  for (int32_t k = 0; k < placed; ++k) {
    cached.X[static_cast<size_t>(k)] = x;
    cached.Dx[static_cast<size_t>(k)] = p.Dx[static_cast<size_t>(k)];
    x = WrappingSum(x, p.Dx[static_cast<size_t>(k)]);
  }
  if (placed > 0 && GetCharAbcWidthsI) {
    const std::vector<uint16_t> glyphs(p.Glyphs.begin(), p.Glyphs.end());
    cached.Abc.assign(static_cast<size_t>(placed), ABC{});
    // An empty Abc tells GetGlyphInfo to report the placed advance as B, with A and C 0.
    if (!GetCharAbcWidthsI(dc.Get(), glyphs.data(), static_cast<int32_t>(glyphs.size()), 0, placed, cached.Abc.data()))
      cached.Abc.clear();
  }
  // Set even when measurements failed, so a run is tried once per layout.
  cached.Made = true;
  return cached;
}

void TWinTextElement::GetGlyphInfo(int32_t index, TGlyphInfo& out) {
  if (index < 0 || index >= GlyphCount) throw std::out_of_range("GetGlyphInfo: glyph index outside the line");
  if (runGlyphEnds_.empty()) {
    // A line is read glyph by glyph: the runs' places are summed once.
    runGlyphEnds_.resize(static_cast<size_t>(RunCount));
    runX_.resize(static_cast<size_t>(RunCount));
    runGlyphs_.assign(static_cast<size_t>(RunCount), TRunGlyphs{});
    int32_t end = 0, x = 0;
    for (int32_t r = 0; r < RunCount; ++r) {
      runX_[static_cast<size_t>(r)] = x;
      end += Runs[static_cast<size_t>(r)].GlyphCount;
      x = WrappingSum(x, Runs[static_cast<size_t>(r)].Width);
      runGlyphEnds_[static_cast<size_t>(r)] = end;
    }
  }
  // The run holding the glyph: the first that ends after it, or the last.
  const auto ends = runGlyphEnds_.begin();
  // With runs of 3 and 2 glyphs the ends are 3 and 5. Index 3 finds the end 5, so it belongs to
  // run 1, and its local index is 3 - 3 = 0. A run without glyphs has the same end as the one
  // before it and is passed over.
  const int32_t r = std::min(static_cast<int32_t>(std::upper_bound(ends, ends + RunCount, index) - ends), RunCount - 1);
  const int32_t local = index - (r > 0 ? runGlyphEnds_[static_cast<size_t>(r - 1)] : 0);
  const TTextRun& run = Runs[static_cast<size_t>(r)];
  const TRunGlyphs& glyphs = RunGlyphs(r);
  const int32_t placed = static_cast<int32_t>(glyphs.X.size());
  out.FontKey = MakeFontKey(run.Font);
  out.Size = run.Font.Size;
  out.Ascent = glyphs.Ascent;
  out.Descent = glyphs.Descent;
  int32_t x = runX_[static_cast<size_t>(r)];
  // Past the placed glyphs a glyph stands after all of them.
  if (local < placed)
    x = WrappingSum(x, glyphs.X[static_cast<size_t>(local)]);
  else if (placed > 0)
    x = WrappingSum(x, WrappingSum(glyphs.X.back(), glyphs.Dx.back()));
  if (local < placed && !glyphs.Abc.empty()) {
    const ABC& abc = glyphs.Abc[static_cast<size_t>(local)];
    out.A = abc.abcA;
    out.B = static_cast<int32_t>(abc.abcB);
    out.C = abc.abcC;
  } else {
    out.A = 0;
    out.B = local < placed ? glyphs.Dx[static_cast<size_t>(local)] : 0;
    out.C = 0;
  }
  // Taken from the line's own layout, not from RunGlyphs, whose placement serves for the measures
  // alone.
  out.Glyph = Glyphs[static_cast<size_t>(index)];
  out.Advance = out.A + out.B + out.C;
  out.Height = out.Ascent + out.Descent;
  out.X = x;
}

void TWinTextElement::InsertText(int32_t pos, const std::u16string& src, int32_t srcStart, int32_t n) {
  const int32_t length = static_cast<int32_t>(Text.size());
  const int32_t srcLength = static_cast<int32_t>(src.size());
  // A position past the end appends: in a text of 5 characters, 9 becomes 6.
  pos = std::clamp(pos, 1, length + 1);
  // An empty source needs its own branch, because clamping to the range 1 to 0 would be undefined.
  if (srcLength == 0) {
    srcStart = 1;
    n = 0;
  } else {
    srcStart = std::clamp(srcStart, 1, srcLength);
    n = std::clamp(n, 0, srcLength - srcStart + 1);
  }
  Text.insert(static_cast<size_t>(pos - 1), src, static_cast<size_t>(srcStart - 1), static_cast<size_t>(n));
  DiscardWidthCaches();
  // The whole line is shaped anew, as inserted characters can change the fonts, order and
  // ligatures of their neighbours.
  Layout();
}

void TWinTextElement::AddRun(const TFontParams& font, int32_t start, int32_t length, uint8_t supported) {
  // A piece reaching outside the text keeps only what lies inside it.
  const int32_t from = std::max(start, 0);
  // A piece from -1 with length 3 ends at 2 and, with from at 0, keeps two characters.
  const int32_t to = static_cast<int32_t>(std::min<int64_t>(int64_t{start} + length, Count));
  if (from >= to) return;
  // Runs.size() is the room and RunCount the number in use; entries past RunCount are leftovers.
  // The room doubles from 4.
  if (static_cast<size_t>(RunCount) == Runs.size())
    Runs.resize(std::max(kFirstRunCapacity, Runs.size() * 2));
  // The zeros are filled in by LayoutRun.
  Runs[static_cast<size_t>(RunCount++)] = TTextRun{font, from, to - from, 0, 0, supported};
}

void TWinTextElement::Layout() {
  // The glyph cache describes the old runs, and its emptiness is what makes GetGlyphInfo rebuild
  // it.
  runGlyphEnds_.clear();
  runX_.clear();
  runGlyphs_.clear();
  Count = static_cast<int32_t>(Text.size());
  RunCount = 0;
  GlyphCount = 0;
  Extents = {};
  const size_t count = static_cast<size_t>(Count);
  CharGlyph.assign(count, 0);
  CharAdvance.assign(count + 1, 0);
  Carets.clear();
  Cells.clear();
  Glyphs.clear();
  // An empty text leaves Carets empty too, which GetCaretSpan checks for.
  if (Count == 0) return;

  {
    // Held for the split alone and released before any shaping. RunFilter is called inside it and
    // under the replacer's own lock, so a filter must not wait for another thread that is laying
    // out text.
    TGlobalLockScope lock;
    if (TFontReplacer* replacer = GetFontReplacer())
      replacer->SplitRun(Text, 1, Count, Font,
                         [this](const std::u16string& text, int32_t start, int32_t length, const TFontParams& font,
                                bool supported, bool& accepted) {
                           // No later font will be offered for this piece, so it is taken without
                           // asking RunFilter. The requested size and style are kept; only the
                           // face changes.
                           if (!supported) {
                             TFontParams stand = font;
                             stand.Name = kUnsupportedFace;
                             AddRun(stand, start - 1, length, 0);
                             return;
                           }
                           if (RunFilter) RunFilter(text, start, length, font, supported, accepted);
                           // A refused piece comes back in the next font of the chain. Adding it
                           // now would give the same characters two runs.
                           if (accepted) AddRun(font, start - 1, length, 1);
                         });
  }

  // One caret more than characters, for the end of the line. They are filled before the check
  // below, so a line without runs still answers with zeros.
  Carets.assign(count + 1, 0);
  Cells.assign(count + 1, TCharCell{0, 0});
  if (RunCount == 0) return;
  // Extreme starting values let the first glyph set both ink bounds through min and max.
  Extents.InkLeft = kNoInkLeft;
  int32_t inkRight = kNoInkRight;
  Extents.Width = 0;
  Glyphs.assign(count, 0);
  {
    TLayoutDc dc(*this);
    if (RunCount > 1) OrderRunsVisually(dc.Get());
    int32_t direction = Direction;
    for (int32_t r = 0; r < RunCount; ++r) {
      TTextRun& run = Runs[static_cast<size_t>(r)];
      {
        // The inner scope takes this run's font off the DC before the next one is selected.
        TSelectedFont selected(dc.Get(), run.Font);
        LayoutRun(dc.Get(), run, Extents.Width, direction, inkRight);
      }
      // LayoutRun reads Extents.Width as the run's left edge and GlyphCount as its first glyph
      // index, so both may grow only after it returns.
      Extents.Width += run.Width;
      GlyphCount += run.GlyphCount;
      // A direction control reaches beyond its own run, but GDI sees one run per call; the last
      // control found is therefore put in front of the next run.
      direction = LastDirectionCode(Text, run.Start, run.Length, direction);
    }
  }
  CharAdvance[count] = kEndOfAdvances;
  Extents.InkWidth = WrappingDifference(inkRight, Extents.InkLeft);
  Extents.RightGap = WrappingDifference(Extents.Width, inkRight);
}

void TWinTextElement::OrderRunsVisually(HDC dc) {
  const int32_t code = PrefixCode(Direction);
  std::vector<int64_t> position(static_cast<size_t>(Count));
  {
    TSelectedFont selected(dc, Font);
    // The whole line is placed once in the element's font, just to learn where each character
    // stands from left to right. Placing single runs could not show their order among each other.
    const TCharacterPlacement p = PlaceWithPrefix(dc, Text, 0, Count, code, kLayoutFlags, kOrderingWant);
    // The prefix's own entry comes first; entry i + 1 is then character i's.
    const size_t skip = code ? 1 : 0;
    for (size_t i = 0; i < position.size(); ++i) position[i] = static_cast<int32_t>(p.Order[i + skip]);
  }

  // A run whose characters jump in visual order is cut where they jump.
  for (int32_t r = 0; r < RunCount; ++r) {
    // A copy, because the resize and the shift below would invalidate a reference into Runs.
    const TTextRun run = Runs[static_cast<size_t>(r)];
    for (int32_t i = run.Start + 1; i < run.Start + run.Length; ++i) {
      // Neighbours differ by 1 in left-to-right text, by -1 in right-to-left text and by 0 within
      // a cluster. Positions 0 1 2 7 6 5 jump by 5 at the fourth character, so the run is cut
      // there.
      const int64_t step = position[static_cast<size_t>(i)] - position[static_cast<size_t>(i - 1)];
      if (step < 2 && step > -2) continue;
      TTextRun rest = run;
      rest.Start = i;
      rest.Length = run.Start + run.Length - i;
      Runs[static_cast<size_t>(r)].Length = i - run.Start;
      if (static_cast<size_t>(RunCount) == Runs.size()) Runs.resize(std::max(kFirstRunCapacity, Runs.size() * 2));
      // Shifts the later runs one place to the right, last one first, as source and target
      // overlap. The cut-off rest lands at r + 1, where the outer loop examines it next for
      // further jumps.
      std::move_backward(Runs.begin() + (r + 1), Runs.begin() + RunCount, Runs.begin() + (RunCount + 1));
      Runs[static_cast<size_t>(r + 1)] = rest;
      ++RunCount;
      break;
    }
  }

  auto leftmost = [&](const TTextRun& run) {
    // After the cuts a run steps by at most one place, so its left edge is looked for at its two
    // ends: 7 6 5 gives 5.
    return std::min(position[static_cast<size_t>(run.Start)], position[static_cast<size_t>(run.Start + run.Length - 1)]);
  };
  // Neighbours are swapped until a pass changes nothing. The strict comparison leaves equal
  // positions in their order and ensures that the loop ends. Left edges 0, 5, 3 become 0, 3, 5.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t r = 0; r + 1 < RunCount; ++r) {
      if (leftmost(Runs[static_cast<size_t>(r + 1)]) < leftmost(Runs[static_cast<size_t>(r)])) {
        std::swap(Runs[static_cast<size_t>(r)], Runs[static_cast<size_t>(r + 1)]);
        swapped = true;
      }
    }
  }
}

void TWinTextElement::LayoutRun(HDC dc, TTextRun& run, int32_t x0, int32_t direction, int32_t& inkRight) {
  // s is the run's first character in the line and g0 its first glyph; t counts characters and k
  // glyphs within the run from here on.
  const int32_t s = run.Start, n = run.Length, g0 = GlyphCount;
  const int32_t code = PrefixCode(direction);
  const int32_t skip = code ? 1 : 0;
  const TCharacterPlacement p = PlaceWithPrefix(dc, Text, s, n, code, kLayoutFlags, kLayoutWant);

  // Working copies of the arrays, of the sizes the wrapper allocated, with
  // the prefix's entries taken out.
  int32_t placed = GlyphsPlaced(p, n + skip);
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::vector<char> classes(static_cast<size_t>(n));
  for (int32_t t = 0; t < n; ++t) {
    order[static_cast<size_t>(t)] = static_cast<int32_t>(p.Order[static_cast<size_t>(t + skip)]);
    classes[static_cast<size_t>(t)] = p.Class[static_cast<size_t>(t + skip)];
  }
  std::vector<int32_t> dx(p.Dx.begin(), p.Dx.end());
  std::vector<uint16_t> glyphs(p.Glyphs.begin(), p.Glyphs.end());
  if (skip && placed > 0) {
    // The prefix's glyph leaves the line; the glyphs right of it move left.
    const int32_t prefixGlyph = std::clamp(static_cast<int32_t>(p.Order[0]), 0, placed - 1);
    dx.erase(dx.begin() + prefixGlyph);
    glyphs.erase(glyphs.begin() + prefixGlyph);
    // Keeps the entries in step with the shortened arrays: with the control at glyph 0, the
    // entries 3 2 1 become 2 1 0.
    for (int32_t& o : order)
      if (o > prefixGlyph) --o;
    --placed;
  }
  // Order entries that a call left unfilled or pointed past the glyphs it
  // wrote would index outside the arrays.
  const int32_t lastGlyph = std::max(placed, 1) - 1;
  for (int32_t& o : order) o = std::clamp(o, 0, lastGlyph);

  // The glyphs of the run: up to the leftmost glyph of its rightmost
  // cluster, and the glyphs after that belong to that cluster while they
  // are not 0, within what the call wrote.
  int32_t end = 0;
  for (int32_t o : order) end = std::max(end, o + 1);
  end = std::min(end, placed);
  const int64_t extensionLimit = std::min<int64_t>(int64_t{n} * 3 / 2 + 16, placed);
  while (end < extensionLimit && glyphs[static_cast<size_t>(end)] != 0) ++end;

  // At least one slot, since order can hold 0 even when the run has no glyphs.
  const size_t slots = static_cast<size_t>(std::max(end, 1));
  std::vector<int32_t> charOfGlyph(slots, kNoCharacter);
  for (int32_t t = 0; t < n; ++t) {
    const int32_t k = order[static_cast<size_t>(t)];
    // Glyph indices count through the whole line: with 5 glyphs before this run, its glyph 2 is 7.
    CharGlyph[static_cast<size_t>(s + t)] = g0 + k;
    // A later character overwrites an earlier one of the same glyph, so a cluster's cell goes to
    // its last character. The closing loop of this method relies on that.
    if (k < end) charOfGlyph[static_cast<size_t>(k)] = t;
    CharAdvance[static_cast<size_t>(s + t)] = dx[static_cast<size_t>(t)];
  }

  // Covers placed as well as end, because GlyphCount grows by placed and GetGlyphInfo reads up to
  // it. A line can have more glyphs than characters, hence the growth.
  const size_t needed = static_cast<size_t>(g0) + static_cast<size_t>(std::max(end, placed));
  if (Glyphs.size() < needed) Glyphs.resize(std::max(needed, Glyphs.size() * 2), 0);
  for (int32_t k = 0; k < end; ++k) Glyphs[static_cast<size_t>(g0 + k)] = glyphs[static_cast<size_t>(k)];
  run.GlyphCount = placed;

  std::vector<ABC> abc(slots, ABC{});
  // Without these widths A and B count as 0, and the ink bounds then follow the pen positions
  // alone.
  if (end > 0 && GetCharAbcWidthsI &&
      !GetCharAbcWidthsI(dc, glyphs.data(), static_cast<int32_t>(glyphs.size()), 0, end, abc.data()))
    std::fill(abc.begin(), abc.end(), ABC{});
  int32_t sum = 0;
  for (int32_t k = 0; k < end; ++k) {
    const ABC& w = abc[static_cast<size_t>(k)];
    // With the run at 20, a pen advance of 8 so far, A -1 and B 7, the ink reaches from 27 to 34.
    const int32_t left = x0 + sum + w.abcA;
    Extents.InkLeft = std::min(Extents.InkLeft, left);
    inkRight = std::max(inkRight, left + static_cast<int32_t>(w.abcB));
    // The pen moves by the placed advance, not by A + B + C, because the layout may have adjusted
    // it.
    sum += dx[static_cast<size_t>(k)];
  }
  run.Width = sum;

  // Glyph x within the run; a right-to-left cluster's caret stands at its
  // right edge.
  std::vector<int32_t> x(slots, 0);
  // Advances 5 7 6 give the left edges 0 5 12.
  for (int32_t k = 1; k < end; ++k) x[static_cast<size_t>(k)] = x[static_cast<size_t>(k - 1)] + dx[static_cast<size_t>(k - 1)];
  std::vector<bool> marked(slots, false);
  // A marked glyph is one that some character points at, so it starts a cluster; unmarked glyphs
  // after it belong to the same cluster and add to its advance.
  for (int32_t o : order) marked[static_cast<size_t>(o)] = true;
  auto clusterAdvance = [&](int32_t k) {
    int32_t width = k < end ? dx[static_cast<size_t>(k)] : 0;
    for (int32_t j = k + 1; j < end && !marked[static_cast<size_t>(j)]; ++j) width += dx[static_cast<size_t>(j)];
    return width;
  };
  auto rightToLeft = [&](int32_t t) {
    // Under the override even Latin characters run from right to left, whatever class GDI gives
    // them.
    return classes[static_cast<size_t>(t)] == GCPCLASS_HEBREW || Direction == kRightToLeftOverride;
  };
  for (int32_t t = 0; t < n; ++t) {
    const int32_t k = order[static_cast<size_t>(t)];
    // Characters of one cluster share x[k], so the advance must be added for the first of them
    // alone.
    if (t > 0 && k == order[static_cast<size_t>(t - 1)]) continue;
    // In right-to-left text with advances 5 7 6 and order 2 1 0, the edges 0 5 12 become 5 12 18.
    // The characters' carets are then 18, 12 and 5.
    if (rightToLeft(t)) x[static_cast<size_t>(k)] += clusterAdvance(k);
  }

  for (int32_t t = 0; t < n; ++t) Carets[static_cast<size_t>(s + t)] = x0 + x[static_cast<size_t>(order[static_cast<size_t>(t)])];
  // True for the run that ends the text in logical order, wherever it stands visually. The closing
  // caret lies one cluster further in reading direction: in the example above 5 - 5 = 0.
  if (s + n == Count) {
    int32_t last = clusterAdvance(order[static_cast<size_t>(n - 1)]);
    if (rightToLeft(n - 1)) last = -last;
    Carets[static_cast<size_t>(Count)] = Carets[static_cast<size_t>(Count - 1)] + last;
  }

  int32_t at = x0;
  for (int32_t k = 0; k < end; ++k) {
    const int32_t advance = dx[static_cast<size_t>(k)];
    const int32_t c = charOfGlyph[static_cast<size_t>(k)];
    // A further glyph of a cluster has no character of its own; it moves the pen without changing
    // a cell.
    if (c != kNoCharacter) {
      TCharCell& cell = Cells[static_cast<size_t>(s + c)];
      switch (classes[static_cast<size_t>(c)]) {
        case GCPCLASS_LATIN:
        case GCPCLASS_LATINNUMBER: cell = {at, at + advance}; break;
        case GCPCLASS_HEBREW:
        // The leading edge comes first, which is the right one here: a glyph at 10 with advance 6
        // gives 16 and 10. Characters of other classes keep the cell 0, 0.
        case GCPCLASS_LOCALNUMBER: cell = {at + advance, at}; break;
        default: break;
      }
    }
    at += advance;
  }
  for (int32_t t = n - 1; t >= 1; --t)
    if (CharGlyph[static_cast<size_t>(s + t - 1)] == CharGlyph[static_cast<size_t>(s + t)]) {
      // Earlier characters of a cluster get an empty cell at the leading edge of the last. Going
      // backwards carries the edge through longer clusters: three characters ending in 24, 31
      // become 24, 24, then 24, 24, then 24, 31.
      const int32_t leading = Cells[static_cast<size_t>(s + t)].Leading;
      Cells[static_cast<size_t>(s + t - 1)] = {leading, leading};
    }
}

TWinFontThread::TWinFontThread() { StartThread([this] { Run(); }, false); }

void TWinFontThread::Run() {
  TRef<TStringList> list = TRef<TStringList>::Adopt(New<TStringList>());
  // Both settings come before the enumeration, whose callback searches the list for each name.
  list->SetIgnoreCase(true);
  list->SetSorted(true);
  // This platform has no DirectWrite, so the families always come from GDI.
  HDC dc = GetDC(nullptr);
  // A null family asks for one entry per installed family. The callbacks run inside this call, so
  // the list needs no lock yet.
  EnumFontFamiliesA(dc, nullptr, &AddEnumeratedFamily, reinterpret_cast<LPARAM>(list.Get()));
  ::ReleaseDC(nullptr, dc);
  list->SetSorted(false);
  // The names go out before the samples are laid out, so nobody has to wait for that slower part
  // to read them.
  Publish(list.Get());

  // A request to stop is noticed between two families, so at most the one in progress is finished.
  for (int32_t i = 0; i < list->GetCount() && !TerminateRequested(); ++i) {
    TFontParams font;
    InitFontParams(font, list->GetString(i), kStartSize, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
    font.Size = SizeForHeight(font, kSampleHeight);
    TRef<TWinTextElement> sample = TRef<TWinTextElement>::Adopt(New<TWinTextElement>(font, 0));
    // The element is dropped right away; the insertion is made for the pass through the font
    // replacer, which remembers the families it has met.
    sample->InsertText(1, kSampleText, 1, static_cast<int32_t>(std::char_traits<char16_t>::length(kSampleText)));
  }
  list->ClearObjects(true);
}

}  // namespace cv

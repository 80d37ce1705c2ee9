#include "core/cvCaseFolding.h"

#include <algorithm>
#include <iterator>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvCaseFolding";
constexpr int kLinePageRange = 239;
constexpr int kLineSurrogateRange = 90;
constexpr size_t kFoldChunkUnits = 1024;

struct TFoldRun {
  uint32_t stepDelta;
  int8_t count;
};

#include "core/cvCaseFoldingTables.inc"

// The pages, built from the run tables on the first fold (so that a program
// that never folds has no pages among its live objects) and released when
// the program ends.
struct TFoldingPages {
  TCharPage* table[kCharPageCount] = {};
  TCharPage* head = nullptr;

  TFoldingPages() {
    Apply(kCommonFoldRuns);
    Apply(kSimpleFoldRuns);
  }
  // Folding from a later exit step then finds no pages and folds nothing.
  ~TFoldingPages() {
    std::fill(std::begin(table), std::end(table), nullptr);
    cv::Free(head);
    head = nullptr;
  }

  template <size_t N>
  void Apply(const TFoldRun (&runs)[N]) {
    uint32_t cp = 0;
    for (const TFoldRun& run : runs) {
      uint32_t step = run.stepDelta & 0xFFFF;
      uint32_t delta = run.stepDelta >> 16;
      int count = run.count < 0 ? -run.count : run.count;
      for (int i = 0; i < count; ++i) {
        cp += step;
        uint32_t folded = run.count < 0 ? cp - delta : cp + delta;
        TCharPage*& page = table[cp / kCharPageSize];
        if (!page) {
          page = New<TCharPage>(cp);
          page->next = head;
          head = page;
        }
        page->entries[cp & 0xFF] = static_cast<uint16_t>(folded);
      }
    }
  }
};

const TFoldingPages& FoldingPages() {
  static const TFoldingPages pages;
  return pages;
}

// Folded comparison of a[ia, ea) with b[ib, eb), character by character with
// pairs joined within each range; when one range runs out first, the
// difference of the lengths.
int32_t CompareFoldedSpans(std::u16string_view a, size_t ia, size_t ea, std::u16string_view b, size_t ib,
                           size_t eb) {
  const auto lengthDifference = static_cast<int32_t>(int64_t(ea - ia) - int64_t(eb - ib));
  const size_t firstA = ia;
  while (ia < ea && ib < eb && a[ia] == b[ib]) ++ia, ++ib;
  if (ia > firstA && IsHighSurrogate(a[ia - 1])) --ia, --ib;
  while (ia < ea && ib < eb) {
    uint32_t ca = FoldCodePoint(NextTextCodePoint(a, ia, ea));
    uint32_t cb = FoldCodePoint(NextTextCodePoint(b, ib, eb));
    if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
  return lengthDifference;
}

size_t StartIndex(int32_t start) { return start < 1 ? 0 : static_cast<size_t>(start) - 1; }

}  // namespace

TCharPage::TCharPage(uint32_t codePoint) {
  if (codePoint > kMaxCodePoint) AssertFailure(u"", kUnit, kLinePageRange);
  pageNumber = static_cast<int32_t>(codePoint / kCharPageSize);
  planeBase = static_cast<int32_t>(codePoint & 0xFF0000);
  for (int32_t i = 0; i < kCharPageSize; ++i) entries[i] = static_cast<uint16_t>((codePoint & 0xFF00) | i);
}

void TCharPage::Dispose() {
  cv::Free(next);
  next = nullptr;
  TRefObject::Dispose();
}

const TCharPage* CharPageOf(uint32_t codePoint) {
  return codePoint <= kMaxCodePoint ? FoldingPages().table[codePoint / kCharPageSize] : nullptr;
}

std::u16string FoldCaseRange(std::u16string_view text, int32_t start, int32_t count) {
  TTextRange range = ClampTextRange(text.size(), start, count);
  size_t end = range.index + range.count;
  std::u16string result;
  result.reserve(range.count);
  char16_t buffer[kFoldChunkUnits];
  size_t i = range.index;
  while (i < end) {
    size_t used = 0;
    while (i < end && used < kFoldChunkUnits) {
      size_t next = i;
      uint32_t folded = FoldCodePoint(NextTextCodePoint(text, next, end));
      if (folded > 0xFFFF) {
        if (folded > kMaxCodePoint) AssertFailure(u"Illegal char range for surrogates", kUnit, kLineSurrogateRange);
        if (used + 1 >= kFoldChunkUnits) break;
        CodePointToUtf16(folded, buffer[used], buffer[used + 1]);
        used += 2;
      } else {
        buffer[used++] = static_cast<char16_t>(folded);
      }
      i = next;
    }
    result.append(buffer, used);
  }
  return result;
}

int32_t CompareTextRange(std::u16string_view a, std::u16string_view b, int32_t startA, int32_t startB,
                         int32_t countA, int32_t countB) {
  TTextRange ra = ClampTextRange(a.size(), startA, countA);
  TTextRange rb = ClampTextRange(b.size(), startB, countB);
  // Both ranges are walked to their own ends rather than cut to the common
  // length, so that a surrogate pair standing at the end of the common part
  // is compared as one character; cutting it made the order intransitive.
  return CompareFoldedSpans(a, ra.index, ra.index + ra.count, b, rb.index, rb.index + rb.count);
}

int32_t CompareFoldedRange(std::u16string_view a, std::u16string_view b, int32_t start, int32_t count) {
  return CompareFoldedRanges(a, b, start, start, count);
}

int32_t CompareFoldedRanges(std::u16string_view a, std::u16string_view b, int32_t startA, int32_t startB,
                            int32_t count) {
  size_t ia = std::min(StartIndex(startA), a.size()), ib = std::min(StartIndex(startB), b.size());
  if (count <= 0) return 0;
  size_t n = std::min({static_cast<size_t>(count), a.size() - ia, b.size() - ib});
  return CompareFoldedSpans(a, ia, ia + n, b, ib, ib + n);
}

bool SameTextFolded(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareFoldedSpans(a, 0, a.size(), b, 0, b.size()) == 0;
}

int32_t CompareUnicode(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (ignoreCase) return CompareTextRange(a, b, 1, 1, kWholeString, kWholeString);
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return int32_t(a[i]) - int32_t(b[i]);
  return static_cast<int32_t>(int64_t(a.size()) - int64_t(b.size()));
}

int32_t CompareUnicodeRange(std::u16string_view a, std::u16string_view b, int32_t startA, int32_t startB,
                            int32_t count) {
  size_t ia = StartIndex(startA), ib = StartIndex(startB);
  if (count <= 0 || ia >= a.size() || ib >= b.size()) return 0;
  size_t n = std::min({static_cast<size_t>(count), a.size() - ia, b.size() - ib});
  for (size_t i = 0; i < n; ++i)
    if (a[ia + i] != b[ib + i]) return int32_t(a[ia + i]) - int32_t(b[ib + i]);
  return 0;
}

}  // namespace cv

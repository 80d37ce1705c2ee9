// Unicode simple case folding (Unicode 6.1, statuses C and S), held in pages
// of 256 code points where some code point folds to another, and the folded
// comparisons of UTF-16 text that every case-insensitive name, key and
// extension lookup of the system goes through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/SysObj.h"

namespace cv {

constexpr int32_t kCharPageSize = 256;
// Pages for U+0000 to U+10FFFF.
constexpr int32_t kCharPageCount = 4352;

// The folded values of one block of 256 code points.
class TCharPage : public TRefObject {
 public:
  explicit TCharPage(uint32_t codePoint);

  uint16_t entries[kCharPageSize];
  TCharPage* next;
  int32_t pageNumber;
  int32_t planeBase;

 protected:
  void Dispose() override;
};

// The page of a code point's block, nil where nothing in it folds.
const TCharPage* CharPageOf(uint32_t codePoint);

inline uint32_t FoldCodePoint(const TCharPage* page, uint32_t codePoint) {
  return page ? static_cast<uint32_t>(page->planeBase) + page->entries[codePoint & 0xFF] : codePoint;
}
inline uint32_t FoldCodePoint(uint32_t codePoint) { return FoldCodePoint(CharPageOf(codePoint), codePoint); }

// The folded copy of a 1-based range; surrogate pairs fold as one code point.
std::u16string FoldCaseRange(std::u16string_view text, int32_t start, int32_t count);

// Folded comparison of two clamped ranges: the common length compared
// folded, then the difference of the counts.
int32_t CompareTextRange(std::u16string_view a, std::u16string_view b, int32_t startA, int32_t startB,
                         int32_t countA, int32_t countB);
// Folded comparison of count units at one start or two (1-based): the first
// folded code point minus the second at the first difference, else 0.
int32_t CompareFoldedRange(std::u16string_view a, std::u16string_view b, int32_t start, int32_t count);
int32_t CompareFoldedRanges(std::u16string_view a, std::u16string_view b, int32_t startA, int32_t startB,
                            int32_t count);
bool SameTextFolded(std::u16string_view a, std::u16string_view b);
// Folded, or ordinal by UTF-16 units with the length difference last.
int32_t CompareUnicode(std::u16string_view a, std::u16string_view b, bool ignoreCase);
// Ordinal over count units from two 1-based starts, no length check.
int32_t CompareUnicodeRange(std::u16string_view a, std::u16string_view b, int32_t startA, int32_t startB,
                            int32_t count);

}  // namespace cv

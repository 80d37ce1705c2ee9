#include "text/UnicodeProperties.h"

#include <cstddef>

namespace cv {

namespace {

struct TKindRange {
  char16_t first;
  uint16_t count;
  uint8_t kind;
};

// count code points from first, step apart, whose upper-case and lower-case
// forms lie at the same distances from them.
struct TCaseRun {
  char16_t first;
  uint16_t count;
  uint8_t step;
  int32_t upperDelta;
  int32_t lowerDelta;
};

struct TCombiningRange {
  char16_t first;
  uint16_t count;
  uint8_t combiningClass;
};

#include "text/UnicodePropertiesTables.inc"

// The tables are generated; a row outside the plane would write past the
// table, so the build refuses it.
template <typename TRange, size_t N>
constexpr bool RangesInPlane(const TRange (&ranges)[N]) {
  for (const TRange& r : ranges)
    if (r.count == 0 || r.first + r.count > kMapInfoCount) return false;
  return true;
}

template <size_t N>
constexpr bool CaseRunsInPlane(const TCaseRun (&runs)[N]) {
  for (const TCaseRun& r : runs) {
    if (r.count == 0 || r.step == 0) return false;
    int64_t last = r.first + int64_t(r.count - 1) * r.step;
    if (last >= kMapInfoCount) return false;
    for (int64_t cp : {int64_t(r.first), last})
      for (int32_t delta : {r.upperDelta, r.lowerDelta})
        if (cp + delta < 0 || cp + delta >= kMapInfoCount) return false;
  }
  return true;
}

static_assert(RangesInPlane(kKindRanges) && RangesInPlane(kCombiningRanges) && CaseRunsInPlane(kCaseRuns));

char16_t Offset(uint32_t cp, int32_t delta) { return static_cast<char16_t>(cp + static_cast<uint32_t>(delta)); }

// The entries stay in one block of static storage; their arrays are released
// when the program ends.
struct TUnicodeTable {
  TMapInfo entries[kMapInfoCount]{};

  TUnicodeTable() {
    for (uint32_t cp = 0; cp < kMapInfoCount; ++cp)
      entries[cp].CaseMap1 = entries[cp].CaseMap2 = static_cast<char16_t>(cp);
    for (const TKindRange& r : kKindRanges)
      for (uint32_t i = 0; i < r.count; ++i) {
        TMapInfo& e = entries[r.first + i];
        e.Kind = r.kind;
        e.HasProperties = true;
      }
    for (const TCaseRun& r : kCaseRuns)
      for (uint32_t i = 0, cp = r.first; i < r.count; ++i, cp += r.step) {
        entries[cp].CaseMap1 = Offset(cp, r.upperDelta);
        entries[cp].CaseMap2 = Offset(cp, r.lowerDelta);
      }
    for (const TCombiningRange& r : kCombiningRanges)
      for (uint32_t i = 0; i < r.count; ++i) entries[r.first + i].CombiningClass = r.combiningClass;
  }
};

const TUnicodeTable& Table() {
  static const TUnicodeTable table;
  return table;
}

// Built while the unit starts, before any text is laid out; a unit that
// starts earlier and reads it builds it then.
[[maybe_unused]] const TMapInfo* const kBuiltAtStartUp = UnicodeTable();

}  // namespace

const TMapInfo* UnicodeTable() { return Table().entries; }

}  // namespace cv

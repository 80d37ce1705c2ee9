/*
 * Stores a font's coverage as a table of 256-bit pages indexed by the upper bits of the code
 * point. AddRange clips a range and cuts it at page borders, AddPageRange grows the table and
 * fills one page, and Contains reads the same slots. A page that is full on its first write points
 * to one shared object instead of a set of its own.
 */
#include "text/winDWTextUtils.h"

#include <atomic>

#include "core/cxExceptions.h"
#include "imaging/cvImage.h"

namespace cv {

namespace {

constexpr int32_t kFirstPageCapacity = 4;
constexpr uint32_t kPageBits = 8;
constexpr uint32_t kLastInPage = 0xFF;
// The highest code point; a range beyond it would ask for pages that no
// character can use.
constexpr uint32_t kLastCodePoint = 0x10FFFF;

enum class TProbe : uint8_t { kUndecided, kNo, kYes };

std::atomic<TProbe> directWrite11{TProbe::kUndecided};

// DirectWrite's factory is a system library of Windows that the platform
// layer does not provide.
bool ProbeDirectWrite11() { return false; }

struct FullPageUnit {
  winDWTextUtils::TFullBitSet* Page;
  FullPageUnit() : Page(New<winDWTextUtils::TFullBitSet>()) {}
  ~FullPageUnit() { ReleaseAndNil(Page); }
};
// Before the font replacer, whose coverage sets share the page.
__attribute__((init_priority(400))) FullPageUnit fullPageUnit;

}  // namespace

namespace winDWTextUtils {

bool TBitSet::Contains(uint8_t lowByte) const { return (bits_[lowByte >> 6] >> (lowByte & 63)) & 1; }

void TBitSet::SetRange(uint8_t low, uint8_t high) {
  // The counter is wider than a byte: with high = 255 a uint8_t would wrap to 0 and the loop would
  // not end.
  for (uint32_t n = low; n <= high; ++n) bits_[n >> 6] |= uint64_t{1} << (n & 63);
}

}  // namespace winDWTextUtils

bool IsDirectWrite11Available() {
  TProbe state = directWrite11.load();
  if (state == TProbe::kUndecided) {
    state = ProbeDirectWrite11() ? TProbe::kYes : TProbe::kNo;
    directWrite11.store(state);
  }
  return state == TProbe::kYes;
}

winDWTextUtils::TFullBitSet* SharedFullPage() { return fullPageUnit.Page; }

// For 0x1F0 to 0x310 this fills page 1 from 0xF0 to 0xFF, page 2 whole, and page 3 from 0x00 to
// 0x10.
void TFontUnicodeChars::AddRange(uint32_t first, uint32_t last) {
  if (last > kLastCodePoint) last = kLastCodePoint;
  if (first > last) return;
  const uint32_t firstPage = first >> kPageBits, lastPage = last >> kPageBits;
  for (uint32_t page = firstPage; page <= lastPage; ++page) {
    const uint8_t low = page == firstPage ? static_cast<uint8_t>(first & kLastInPage) : 0;
    const uint8_t high = page == lastPage ? static_cast<uint8_t>(last & kLastInPage) : kLastInPage;
    AddPageRange(page, low, high);
  }
}

void TFontUnicodeChars::AddPageRange(uint32_t page, uint8_t low, uint8_t high) {
  if (page > (kLastCodePoint >> kPageBits) || low > high) return;
  if (page >= static_cast<uint32_t>(Capacity)) {
    // Page 9 in an empty table takes the capacity from 4 through 8 to 16.
    int32_t capacity = Capacity ? Capacity : kFirstPageCapacity;
    while (page >= static_cast<uint32_t>(capacity)) capacity *= 2;
    Pages.resize(static_cast<size_t>(capacity), nullptr);
    Capacity = capacity;
  }
  winDWTextUtils::TBitSet*& slot = Pages[page];
  if (!slot) {
    if (low == 0 && high == kLastInPage) {
      slot = SharedFullPage();
      // Each slot owns a reference, shared page included, because Dispose releases every slot
      // alike.
      cv::AddRef(slot);
      return;
    }
    slot = New<winDWTextUtils::TBitSet>();
  }
  // The shared page serves many fonts and already answers yes, so it must not be written.
  if (slot == SharedFullPage()) return;
  slot->SetRange(low, high);
}

bool TFontUnicodeChars::Contains(uint32_t codePoint) const {
  const uint32_t page = codePoint >> kPageBits;
  if (page >= static_cast<uint32_t>(Capacity) || !Pages[page]) return false;
  return Pages[page]->Contains(static_cast<uint8_t>(codePoint & kLastInPage));
}

void TFontUnicodeChars::Dispose() {
  for (winDWTextUtils::TBitSet*& page : Pages) ReleaseAndNil(page);
  Pages.clear();
  Capacity = 0;
  TRefObject::Dispose();
}

}  // namespace cv

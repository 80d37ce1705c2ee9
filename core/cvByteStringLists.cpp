/*
 * Works on shared UTF-8 text through byte offsets, making strings only when an item, key or value
 * is asked for. Splitting stores separator offsets in ascending order, and item bounds are derived
 * from neighbouring offsets; the two colon lookups walk those bounds and search inside each item.
 * The key-value parser instead scans raw text once, matching names against an ordered key list
 * whose slot numbers decide where values land. Line walking keeps its state in the caller's
 * position and length, which must come from the preceding step.
 */
#include "core/cvByteStringLists.h"

#include <algorithm>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvByteStringLists";
constexpr int kLineLineBreak = 193;
constexpr int kLineSlotOrder = 720;

// The top bit makes the stored number negative, which tells the packed form from a plain count;
// five 6-bit fields fill bits 0 to 29 below it.
constexpr uint32_t kPackedFlag = 0x80000000u;
constexpr int32_t kPackedFields = 5;
constexpr int32_t kPackedFieldBits = 6;
constexpr uint32_t kPackedFieldMask = 0x3F;
// Fields hold position + 1 so that zero can mean unused; 62 is stored as 63, the largest 6-bit
// value.
constexpr int32_t kMaxPackedPosition = 62;
constexpr size_t kFirstArrayPositions = 8;
constexpr int32_t kFirstListCapacity = 16;
// Every byte up to and including the space counts as blank, so tabs and line breaks are trimmed
// too.
constexpr uint8_t kBlankLimit = 0x20;
constexpr uint8_t kKeyValueColon = ':';

bool IsBreak(uint8_t b) { return b == '\r' || b == '\n'; }

int32_t NextBreak(const TByteString& text, int32_t pos) {
  int32_t n = text.Length();
  while (pos < n && !IsBreak(text.ByteAt(pos))) ++pos;
  return pos;
}

// Returns end when the byte is absent, so callers test the result against end.
int32_t Find(const TByteString& text, int32_t pos, int32_t end, uint8_t b) {
  while (pos < end && text.ByteAt(pos) != b) ++pos;
  return pos;
}

int32_t SkipBlanks(const TByteString& text, int32_t pos) {
  int32_t n = text.Length();
  while (pos < n && text.ByteAt(pos) <= kBlankLimit) ++pos;
  return pos;
}

int32_t TrimBlanksBefore(const TByteString& text, int32_t begin, int32_t end) {
  while (end > begin && text.ByteAt(end - 1) <= kBlankLimit) --end;
  return end;
}

}  // namespace

void TCommaList::Split(const TByteString& text, uint8_t separator) {
  text_ = text;
  separators_ = 0;
  positions_.clear();
  for (int32_t i = 0; i < text.Length(); ++i)
    if (text.ByteAt(i) == separator) AddSeparator(i);
}

void TCommaList::SplitUnicode(std::u16string_view text, uint8_t separator) {
  TByteString bytes;
  bytes.SetUnicode(text);
  Split(bytes, separator);
}

int32_t TCommaList::SeparatorCount() const {
  if (separators_ >= 0) return separators_;
  auto packed = static_cast<uint32_t>(separators_);
  int32_t n = 0;
  while (n < kPackedFields && ((packed >> (n * kPackedFieldBits)) & kPackedFieldMask) != 0) ++n;
  return n;
}

int32_t TCommaList::SeparatorAt(int32_t index) const {
  if (separators_ >= 0) return positions_[static_cast<size_t>(index)];
  auto packed = static_cast<uint32_t>(separators_);
  return static_cast<int32_t>((packed >> (index * kPackedFieldBits)) & kPackedFieldMask) - 1;
}

// Positions must arrive in ascending order. For "a,b,c" the separators at 1 and 3 are stored as 2
// and 4, giving 0x80000102; SeparatorAt(1) shifts by 6, reads 4 and returns 3.
void TCommaList::AddSeparator(int32_t pos) {
  int32_t n = SeparatorCount();
  bool packed = separators_ < 0 || separators_ == 0;
  if (packed && n < kPackedFields && pos <= kMaxPackedPosition) {
    uint32_t bits = separators_ == 0 ? kPackedFlag : static_cast<uint32_t>(separators_);
    bits |= static_cast<uint32_t>(pos + 1) << (n * kPackedFieldBits);
    separators_ = static_cast<int32_t>(bits);
    return;
  }
  // A sixth separator, or one beyond 62, moves everything to the array. The old positions are read
  // before separators_ changes, because SeparatorAt picks its source by the sign of that field.
  if (packed) {
    std::vector<int32_t> positions(kFirstArrayPositions);
    for (int32_t i = 0; i < n; ++i) positions[static_cast<size_t>(i)] = SeparatorAt(i);
    positions_ = std::move(positions);
    separators_ = n;
  }
  // The vector's size is its capacity here; separators_ says how many entries are in use.
  if (static_cast<size_t>(separators_) == positions_.size()) positions_.resize(positions_.size() * 2);
  positions_[static_cast<size_t>(separators_++)] = pos;
}

int32_t TCommaList::Count() const { return text_.IsEmpty() ? 0 : SeparatorCount() + 1; }

// Start and length are set even when the result is False. In "a,,bc" item 1 gives start 2, length
// 0 and False, while item 2 gives start 3, length 2. An index past the last item yields the text's
// length as start.
bool TCommaList::ItemBounds(int32_t index, int32_t& start, int32_t& length) const {
  int32_t separators = SeparatorCount();
  if (text_.IsEmpty() || index < 0 || index > separators) {
    start = (text_.IsEmpty() || index < 0) ? 0 : text_.Length();
    length = 0;
    return false;
  }
  start = index == 0 ? 0 : SeparatorAt(index - 1) + 1;
  int32_t end = index < separators ? SeparatorAt(index) : text_.Length();
  length = end - start;
  return length > 0;
}

std::u16string TCommaList::GetString(int32_t index) const {
  int32_t start, length;
  return ItemBounds(index, start, length) ? text_.ToUnicode(start, length) : std::u16string();
}

TByteString TCommaList::GetBytes(int32_t index) const {
  int32_t start, length;
  return ItemBounds(index, start, length) ? text_.Copy(start, length) : TByteString();
}

int32_t TCommaList::GetInt(int32_t index, int32_t defaultValue) const {
  int32_t start, length;
  return ItemBounds(index, start, length) ? text_.ToIntDef(defaultValue, start, length) : defaultValue;
}

double TCommaList::GetFloat(int32_t index, double defaultValue) const {
  int32_t start, length;
  return ItemBounds(index, start, length) ? text_.ToFloatDef(defaultValue, start, length) : defaultValue;
}

int32_t TByteStringList::Count() const { return items_.empty() ? 0 : count_; }

// As in the separator array, items_.size() is capacity and count_ the used part, so growth doubles
// only when both meet.
int32_t TByteStringList::NewSlot() {
  if (items_.empty())
    items_.resize(kFirstListCapacity);
  else if (static_cast<size_t>(count_) == items_.size())
    items_.resize(items_.size() * 2);
  items_[static_cast<size_t>(count_)] = TByteString();
  return count_++;
}

int32_t TByteStringList::Add(const TByteString& value) {
  int32_t index = NewSlot();
  items_[static_cast<size_t>(index)] = value;
  return index;
}

// While each slot equals its index, slots_ stays empty. The first differing slot fills in the
// identity entries before it: slots 0, 1, 5 store nothing until the third call, which writes all
// three. The starting value of -1 also makes a negative first slot fail the assertion.
void TByteStringList::AddMapped(std::u16string_view name, int32_t slot) {
  int32_t count = Count();
  int32_t previous = count == 0 ? -1 : SlotOf(count - 1);
  if (slot <= previous) AssertFailure(u"", kUnit, kLineSlotOrder);
  TByteString key;
  key.SetUnicode(name);
  int32_t index = Add(key);
  if (slots_.empty() && slot == index) return;
  if (slots_.empty())
    for (int32_t i = 0; i < index; ++i) slots_.push_back(i);
  slots_.resize(static_cast<size_t>(index));
  slots_.push_back(slot);
}

int32_t TByteStringList::SlotOf(int32_t index) const {
  return slots_.empty() ? index : slots_[static_cast<size_t>(index)];
}

void TByteStringList::Reset(int32_t count) {
  items_.assign(static_cast<size_t>(std::max(count, 0)), TByteString());
  count_ = std::max(count, 0);
  slots_.clear();
}

int32_t ParseKeyValueList(const TByteStringList& keys, TByteStringList& values, const TByteString& text,
                          uint8_t keySeparator, uint8_t itemSeparator) {
  int32_t keyCount = keys.Count();
  // Slots increase along the key list, so the last key has the largest; slots 0, 1, 5 need six
  // entries.
  values.Reset(keyCount == 0 ? 0 : keys.SlotOf(keyCount - 1) + 1);
  int32_t cursor = 0;
  int32_t items = 0;
  int32_t pos = 0;
  int32_t end = text.Length();
  while (pos < end) {
    int32_t itemStart = SkipBlanks(text, pos);
    int32_t separator = Find(text, itemStart, end, keySeparator);
    // The complement keeps errors negative even at position 0, which becomes -1. In "a: 1; x: 2"
    // with x unknown, the failing item starts at 6 and the result is -7.
    if (separator >= end) return ~itemStart;
    int32_t keyEnd = TrimBlanksBefore(text, itemStart, separator);
    // The search resumes at the last matched key, not after it. Keys may therefore be skipped or
    // repeated, but one that stands earlier in the list is an error.
    int32_t match = cursor;
    while (match < keyCount && CompareByteStrings(keys.Item(match), text, itemStart, keyEnd - itemStart) != 0)
      ++match;
    if (match >= keyCount) return ~itemStart;
    cursor = match;
    int32_t valueStart = SkipBlanks(text, separator + 1);
    int32_t valueEnd = Find(text, valueStart, end, itemSeparator);
    // The next position is taken before trimming, which moves valueEnd back from the separator.
    pos = valueEnd < end ? valueEnd + 1 : end;
    valueEnd = TrimBlanksBefore(text, valueStart, valueEnd);
    // An empty value leaves its slot untouched, so a repeated key keeps its earlier value, yet the
    // item is still counted.
    if (valueEnd > valueStart) values.SetItem(keys.SlotOf(cursor), text.Copy(valueStart, valueEnd - valueStart));
    ++items;
  }
  return items;
}

// Items without a colon are passed over. From "k:v:w" this returns "v", whereas FindKeyValueField
// returns "v:w". A matching key with nothing after its colon gives the same empty result as no
// match.
TByteString LookupKeyValue(const TCommaList& items, const TByteString& key) {
  const TByteString& text = items.Text();
  for (int32_t i = 0; i < items.Count(); ++i) {
    int32_t start, length;
    if (!items.ItemBounds(i, start, length)) continue;
    int32_t end = start + length;
    int32_t colon = Find(text, start, end, kKeyValueColon);
    if (colon >= end) continue;
    if (CompareByteStrings(key, text, start, colon - start) != 0) continue;
    int32_t valueEnd = Find(text, colon + 1, end, kKeyValueColon);
    return text.Copy(colon + 1, valueEnd - colon - 1);
  }
  return TByteString();
}

TByteString FindKeyValueField(const TCommaList& items, const TByteString& field) {
  const TByteString& text = items.Text();
  for (int32_t i = 0; i < items.Count(); ++i) {
    int32_t start, length;
    if (!items.ItemBounds(i, start, length)) continue;
    int32_t end = start + length;
    int32_t colon = Find(text, start, end, kKeyValueColon);
    if (colon >= end || colon - start != field.Length()) continue;
    if (!field.EqualsRange(text, start, colon - start)) continue;
    return text.Copy(colon + 1, end - colon - 1);
  }
  return TByteString();
}

bool LineAt(const TByteString& text, int32_t start, int32_t& length) {
  if (start < 0) start = 0;
  if (start >= text.Length()) {
    length = 0;
    return false;
  }
  length = NextBreak(text, start) - start;
  return true;
}

// The byte at pos + length must be a break or the end of the text; anything else fails the
// assertion. A trailing break yields one more, empty line with True before the walk ends.
bool NextLine(const TByteString& text, int32_t& pos, int32_t& length) {
  int32_t n = text.Length();
  int32_t e = pos + length;
  if (e >= n || !IsBreak(text.ByteAt(e))) {
    if (e < n) AssertFailure(u"", kUnit, kLineLineBreak);
    pos = e;
    length = 0;
    return false;
  }
  uint8_t first = text.ByteAt(e);
  pos = e + 1;
  // Only two different break bytes join into one break, so "\n\n" still leaves an empty line
  // between. In "a\r\nb" the step from (0, 1) lands on (3, 1).
  if (pos < n && text.ByteAt(pos) != first && IsBreak(text.ByteAt(pos))) pos = e + 2;
  length = NextBreak(text, pos) - pos;
  return true;
}

}  // namespace cv

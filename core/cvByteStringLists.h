// Splitting byte strings without copying them: TCommaList records where the
// separators stand and hands out items as byte ranges, texts or numbers;
// TByteStringList is an append-only list of byte strings, used for the keys
// and values of ParseKeyValueList; and a line-by-line walk of a byte string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cvByteString.h"

namespace cv {

class TCommaList {
 public:
  // Records every position of the separator byte; the text is shared.
  void Split(const TByteString& text, uint8_t separator);
  void SplitUnicode(std::u16string_view text, uint8_t separator);

  const TByteString& Text() const { return text_; }
  // 0 for an empty text, else the separators + 1.
  int32_t Count() const;
  // The 0-based byte range of an item; True only when it is not empty.
  bool ItemBounds(int32_t index, int32_t& start, int32_t& length) const;
  std::u16string GetString(int32_t index) const;
  TByteString GetBytes(int32_t index) const;
  int32_t GetInt(int32_t index, int32_t defaultValue) const;
  double GetFloat(int32_t index, double defaultValue) const;

 private:
  int32_t SeparatorCount() const;
  int32_t SeparatorAt(int32_t index) const;
  void AddSeparator(int32_t pos);

  TByteString text_;
  // 0: none; negative: up to five positions packed into 6-bit fields;
  // positive: the number of positions in positions_.
  int32_t separators_ = 0;
  std::vector<int32_t> positions_;
};

class TByteStringList {
 public:
  int32_t Count() const;
  // The index of a new, empty entry.
  int32_t NewSlot();
  int32_t Add(const TByteString& value);
  // Adds a key name with the slot its value takes in a value list; slots
  // must strictly increase along the list.
  void AddMapped(std::u16string_view name, int32_t slot);
  // The caller guarantees 0 <= index < Count.
  const TByteString& Item(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  void SetItem(int32_t index, const TByteString& value) { items_[static_cast<size_t>(index)] = value; }
  // The value slot of a key: its own index unless AddMapped gave another.
  int32_t SlotOf(int32_t index) const;
  // Exactly count empty entries.
  void Reset(int32_t count);

 private:
  TByteStringArray items_;
  int32_t count_ = 0;
  std::vector<int32_t> slots_;
};

// Reads "key: value" items separated by itemSeparator, keys in the order of
// the key list, into values (one entry per slot). Returns the number of items
// read or, on a syntax error, the complement of the byte position where the
// failing item begins.
int32_t ParseKeyValueList(const TByteStringList& keys, TByteStringList& values, const TByteString& text,
                          uint8_t keySeparator, uint8_t itemSeparator);

// The value of the first item "key:value" whose key equals key
// case-insensitively, up to the next colon; empty when none does.
TByteString LookupKeyValue(const TCommaList& items, const TByteString& key);

// The rest after the first colon of the first item "field:value" whose
// part before the colon is exactly field; empty when none is.
TByteString FindKeyValueField(const TCommaList& items, const TByteString& field);

// The line at start up to the first CR or LF; False at or past the end.
bool LineAt(const TByteString& text, int32_t start, int32_t& length);
// Moves from the line (pos, length) to the next one; CR LF and LF CR are one
// break. False, with pos at the end of the line, when no break follows.
bool NextLine(const TByteString& text, int32_t& pos, int32_t& length);

}  // namespace cv

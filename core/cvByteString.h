// TByteString, the library's compact text value: UTF-8 bytes in a shared,
// reference-counted array that never changes once built. It parses numbers
// and Booleans with defaults, and compares and hashes in agreement with the
// same text in UTF-16. TByteStringBuilder builds one piece by piece.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/cvBitUtils.h"
#include "core/cvUTF8.h"
#include "winport/wintypes.h"

namespace cv {

// Byte ranges are 0-based: a negative start counts as 0 and a count running
// past the end is cut to it. UTF-16 ranges are 1-based.
class TByteString {
 public:
  TByteString() noexcept = default;
  // A new array holding a copy of the bytes (nil when empty).
  explicit TByteString(std::string_view bytes);
  TByteString(const TByteString& other) noexcept;
  TByteString(TByteString&& other) noexcept;
  TByteString& operator=(TByteString other) noexcept;
  ~TByteString();

  int32_t Length() const;
  bool IsEmpty() const { return block_ == nullptr; }
  // The caller guarantees 0 <= pos < Length.
  uint8_t ByteAt(int32_t pos) const { return Data()[pos]; }
  const uint8_t* Data() const;
  std::string_view View() const;
  // The clamped count of a range, never below 0.
  int32_t ClampCount(int32_t start, int32_t count) const;

  // Becomes the UTF-8 form of a range, every unit encoded on its own.
  void SetUnicode(std::u16string_view text, int32_t start = 1, int32_t count = kWholeString);
  // Raises the UTF-8 decoder's assertion failures for invalid bytes.
  std::u16string ToUnicode(int32_t start = 0, int32_t count = kWholeString) const;
  void FromGUID(const GUID& guid);
  // nil for an empty range; the same array for the whole string unless
  // forceCopy; otherwise a new array.
  TByteString Copy(int32_t start, int32_t count, bool forceCopy = false) const;
  int32_t CopyTo(int32_t start, int32_t count, uint8_t* buffer, int32_t bufferHigh, int32_t bufferOffset) const;
  // Byte for byte equal to the range of other.
  bool EqualsRange(const TByteString& other, int32_t start = 0, int32_t count = kWholeString) const;

  int32_t FindInSet(int32_t pos, const TCharSet& set) const;
  int32_t SkipInSet(int32_t pos, const TCharSet& set) const;

  int32_t ToIntDef(int32_t defaultValue, int32_t start = 0, int32_t count = kWholeString) const;
  int32_t ToInt(int32_t start = 0, int32_t count = kWholeString) const { return ToIntDef(0, start, count); }
  int64_t ToInt64Def(int64_t defaultValue, int32_t start = 0, int32_t count = kWholeString) const;
  double ToFloatDef(double defaultValue, int32_t start = 0, int32_t count = kWholeString) const;
  // An empty range gives 0; more than eight digits wrap.
  int32_t HexToIntDef(int32_t defaultValue, int32_t start = 0, int32_t count = kWholeString) const;
  // True exactly for the single byte "1".
  bool ToBool(int32_t start = 0, int32_t count = kWholeString) const;

  uint32_t Hash(int32_t start = 0, int32_t count = kWholeString) const;
  uint32_t HashText(int32_t start = 0, int32_t count = kWholeString) const;

  // The whole string (or a byte range) against a 1-based range of UTF-16
  // text, by code points, exactly or folded; 0 when equal.
  int32_t CompareStr(std::u16string_view text, int32_t textStart = 1, int32_t textCount = kWholeString) const;
  int32_t CompareText(std::u16string_view text, int32_t textStart = 1, int32_t textCount = kWholeString) const;
  int32_t CompareStrRange(int32_t start, int32_t count, std::u16string_view text, int32_t textStart,
                          int32_t textCount) const;
  int32_t CompareTextRange(int32_t start, int32_t count, std::u16string_view text, int32_t textStart,
                           int32_t textCount) const;

 private:
  friend class TByteStringBuilder;
  struct TBlock;
  explicit TByteString(TBlock* block) noexcept : block_(block) {}

  TBlock* block_ = nullptr;
};

using TByteStringArray = std::vector<TByteString>;

// All of a against a range of b, case-insensitively by folded code points.
int32_t CompareByteStrings(const TByteString& a, const TByteString& b, int32_t start = 0,
                           int32_t count = kWholeString);

// Builds a byte string; positions are 0-based, and -1 or a position past the
// bytes written appends.
class TByteStringBuilder {
 public:
  TByteStringBuilder() = default;
  TByteStringBuilder(const TByteStringBuilder&) = delete;
  TByteStringBuilder& operator=(const TByteStringBuilder&) = delete;
  ~TByteStringBuilder();

  // Opens a gap of count bytes at pos for the caller to fill and returns the
  // position used.
  int32_t Reserve(int32_t pos, int32_t count);
  int32_t AddBytes(int32_t pos, const TByteString& source, int32_t start = 0, int32_t count = kWholeString);
  int32_t AddBuffer(int32_t pos, const uint8_t* buffer, int32_t bufferHigh, int32_t start, int32_t count);
  int32_t AddUnicode(int32_t pos, std::u16string_view text, int32_t start = 1, int32_t count = kWholeString);
  int32_t AddInt(int32_t pos, int32_t value);
  int32_t AddInt64(int32_t pos, int64_t value);
  // Fixed-point with decimals places, trailing zeros (and a bare point)
  // dropped.
  int32_t AddFloat(int32_t pos, double value, int32_t decimals);
  int32_t AddGUID(int32_t pos, const GUID& guid);
  int32_t Length() const;
  // The capacity of the array, 0 when none is allocated.
  int32_t Capacity() const;
  // Hands the bytes to target and leaves the builder empty.
  void Finish(TByteString& target);

 private:
  uint8_t* Bytes();

  TByteString::TBlock* block_ = nullptr;
  int32_t used_ = 0;
};

}  // namespace cv

/*
 * Implements an immutable-style byte string on a shared, reference-counted block, and the builder
 * that fills such a block. Copying a string adds a reference to its block; an empty string has no
 * block at all. The readers first clamp start and count to a byte range and then parse, hash or
 * compare inside it, decoding UTF-8 where characters matter. The builder opens a gap with Reserve,
 * lets each Add method fill it, and Finish turns the block into a string without copying it in
 * this code.
 */
#include "core/cvByteString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/cvByteStringUtils.h"
#include "core/cvCaseFolding.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"

namespace cv {

// The header and its bytes share one allocation, with the bytes directly behind the header.
// Whoever holds a pointer to the block holds one of its refs.
struct TByteString::TBlock {
  int32_t refs;
  int32_t length;
  int32_t capacity;

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }

  // The new block has one reference, owned by the caller, and length 0; the caller sets the length
  // once the bytes are in place.
  static TBlock* Allocate(int32_t capacity) {
    auto* block = static_cast<TBlock*>(std::malloc(sizeof(TBlock) + static_cast<size_t>(capacity)));
    if (!block) throw std::bad_alloc();
    block->refs = 1;
    block->length = 0;
    block->capacity = capacity;
    return block;
  }
  // The block may move, so this is just for a block with a single owner: other holders would keep
  // the old address. When it raises, the old block is still valid and still owned by the caller.
  static TBlock* Resize(TBlock* block, int32_t capacity) {
    auto* grown = static_cast<TBlock*>(std::realloc(block, sizeof(TBlock) + static_cast<size_t>(capacity)));
    if (!grown) throw std::bad_alloc();
    grown->capacity = capacity;
    return grown;
  }
  static TBlock* Of(const uint8_t* bytes, int32_t count) {
    // No bytes means no block, which keeps a null block the form of the empty string.
    if (count <= 0) return nullptr;
    TBlock* block = Allocate(count);
    std::memcpy(block->Bytes(), bytes, static_cast<size_t>(count));
    block->length = count;
    return block;
  }
  static void Release(TBlock* block) {
    // The acquire-release order makes every other thread's use of the block happen before the last
    // owner frees it.
    if (block && __atomic_sub_fetch(&block->refs, 1, __ATOMIC_ACQ_REL) == 0) std::free(block);
  }
};

namespace {

constexpr const char16_t* kUnit = u"cvByteString";
constexpr int kLineUnicodeLength = 806;
constexpr int32_t kFirstCapacity = 16;
// One above INT32_MAX, so that the digits of -2147483648 pass the check in ParseInt before the
// sign is applied.
constexpr int64_t kMaxInt32Magnitude = 2147483648LL;
constexpr uint64_t kMaxInt64Magnitude = 9223372036854775807ULL;
// Marks an unreadable exponent in ToFloatDef; an exponent of exactly this value is therefore
// refused as well.
constexpr int32_t kNoExponent = 2147483647;
constexpr uint8_t kBackspace = 0x08;

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

int HexDigit(uint8_t b) {
  if (IsDigit(b)) return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// The clamped byte range [begin, end) of a string of length bytes; the end
// is computed without overflow.
struct TByteRange {
  int32_t begin;
  int32_t end;
};

TByteRange RangeOf(int32_t length, int32_t start, int32_t count) {
  // A negative start moves to 0 without shortening count: length 10, start -3, count 5 gives 0 to
  // 5. A count of INT32_MAX from 4 gives 4 to 10, because the sum is made in 64 bits.
  int32_t begin = std::clamp(start, 0, length);
  int64_t end = std::min<int64_t>(int64_t(begin) + std::max(count, 0), length);
  return {begin, static_cast<int32_t>(end)};
}

// Skips blanks and backspaces, then takes one sign.
bool SkipSignPrefix(const uint8_t* p, int32_t& i, int32_t end) {
  while (i < end && (p[i] == ' ' || p[i] == kBackspace)) ++i;
  bool negative = false;
  if (i < end && (p[i] == '+' || p[i] == '-')) {
    negative = p[i] == '-';
    ++i;
  }
  return negative;
}

int32_t ParseInt(const uint8_t* p, TByteRange r, int32_t defaultValue) {
  int32_t i = r.begin;
  bool negative = SkipSignPrefix(p, i, r.end);
  if (i >= r.end) return defaultValue;
  int64_t value = 0;
  for (; i < r.end; ++i) {
    if (!IsDigit(p[i])) return defaultValue;
    value = value * 10 + (p[i] - '0');
    // Testing after each digit keeps the 64-bit value far from overflow however long the digit run
    // is.
    if (value > kMaxInt32Magnitude) return defaultValue;
  }
  if (negative) return static_cast<int32_t>(-value);
  // Without a minus sign 2147483648 is out of range and gives the default.
  return value > INT32_MAX ? defaultValue : static_cast<int32_t>(value);
}

// 10 to the power n by repeated squaring.
double PowerOfTen(uint64_t n) {
  double result = 1.0, base = 10.0;
  // For n = 5, binary 101, the result takes 10 in the first round and 10^4 in the third, giving
  // 10^5. Beyond 308 it becomes infinity, which ToFloatDef has to expect.
  while (n) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// The correctly rounded value of a digit run (with at most one point) times
// 10^exponent. It serves where the running accumulation overflowed to
// infinity while the power of ten underflowed to zero, whose product is NaN;
// a value beyond the double range becomes infinity or zero by the place of
// its first significant digit.
double DecimalValue(const uint8_t* p, int32_t begin, int32_t end, int64_t exponent) {
  std::string text(reinterpret_cast<const char*>(p + begin), static_cast<size_t>(end - begin));
  size_t point = text.find('.');
  size_t integerDigits = point == std::string::npos ? text.size() : point;
  size_t first = text.find_first_of("123456789");
  if (first == std::string::npos) return 0.0;
  // The power of ten of the first significant digit: 2 for 123.4 and -2 for 0.05.
  int64_t lead = first < integerDigits ? int64_t(integerDigits - first) - 1 : -int64_t(first - integerDigits);
  text += 'e' + std::to_string(exponent);
  double value = 0.0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc()) return value;
  // from_chars leaves value unset when out of range, so the sign of the full exponent tells
  // overflow from underflow.
  return lead + exponent > 0 ? HUGE_VAL : 0.0;
}

// Case-insensitive code point of the bytes [pos, end): ASCII letters lowered,
// other code points folded; -1 for an invalid or cut-off sequence.
int32_t FoldedByteCodePoint(const uint8_t* p, int32_t& pos, int32_t end) {
  uint8_t b = p[pos];
  if (b < 0x80) {
    ++pos;
    return (b >= 'A' && b <= 'Z') ? b + 32 : b;
  }
  // The decoder takes the last valid index, not the one behind it, hence end - 1.
  int32_t cp = Utf8NextCodePoint(p, end - 1, pos);
  if (cp < 0 || static_cast<uint32_t>(cp) > kMaxCodePoint) return -1;
  return static_cast<int32_t>(FoldCodePoint(static_cast<uint32_t>(cp)));
}

int32_t ExactByteCodePoint(const uint8_t* p, int32_t& pos, int32_t end) { return Utf8NextCodePoint(p, end - 1, pos); }

// Walks both sides one code point at a time, so UTF-8 and UTF-16 are compared without converting
// either. The result is the difference of the first unequal code points, so callers can use its
// sign but not expect just -1, 0 or 1.
template <bool Folded>
int32_t CompareBytesWithText(const uint8_t* p, TByteRange r, std::u16string_view text, int32_t textStart,
                             int32_t textCount) {
  TTextRange tr = ClampTextRange(text.size(), textStart, textCount);
  size_t ti = tr.index, tend = tr.index + tr.count;
  int32_t pos = r.begin;
  while (true) {
    bool bytesLeft = pos < r.end, charsLeft = ti < tend;
    // When one side ends first, the longer one is greater: ab against abc gives -1.
    if (!bytesLeft || !charsLeft) return bytesLeft ? 1 : (charsLeft ? -1 : 0);
    int32_t a = Folded ? FoldedByteCodePoint(p, pos, r.end) : ExactByteCodePoint(p, pos, r.end);
    auto b = static_cast<int32_t>(NextTextCodePoint(text, ti, tend));
    if (Folded) b = static_cast<int32_t>(FoldCodePoint(static_cast<uint32_t>(b)));
    if (a != b) return a - b;
  }
}

}  // namespace

TByteString::TByteString(std::string_view bytes)
    : block_(TBlock::Of(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()))) {}

TByteString::TByteString(const TByteString& other) noexcept : block_(other.block_) {
  // Relaxed order is enough, since other already holds a reference and the count cannot reach 0
  // meanwhile.
  if (block_) __atomic_add_fetch(&block_->refs, 1, __ATOMIC_RELAXED);
}

TByteString::TByteString(TByteString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

// The parameter is already a copy or a moved value, so the swap cannot fail, self-assignment is
// harmless, and the old block is released when other goes out of scope.
TByteString& TByteString::operator=(TByteString other) noexcept {
  std::swap(block_, other.block_);
  return *this;
}

TByteString::~TByteString() { TBlock::Release(block_); }

int32_t TByteString::Length() const { return block_ ? block_->length : 0; }

const uint8_t* TByteString::Data() const { return block_ ? block_->Bytes() : nullptr; }

std::string_view TByteString::View() const {
  return block_ ? std::string_view(reinterpret_cast<const char*>(block_->Bytes()), static_cast<size_t>(block_->length))
                : std::string_view();
}

int32_t TByteString::ClampCount(int32_t start, int32_t count) const {
  TByteRange r = RangeOf(Length(), start, count);
  return r.end - r.begin;
}

void TByteString::SetUnicode(std::u16string_view text, int32_t start, int32_t count) {
  // The bytes are complete before this string is replaced, so a conversion that raises leaves the
  // old value.
  TBytes bytes = Utf16ToUtf8Bytes(text, start, count);
  *this = TByteString(TBlock::Of(bytes.data(), static_cast<int32_t>(bytes.size())));
}

std::u16string TByteString::ToUnicode(int32_t start, int32_t count) const {
  // start and count are bytes, not characters, so a range can cut a multi-byte sequence and pass a
  // partial one to the conversion.
  TByteRange r = RangeOf(Length(), start, count);
  if (r.begin >= r.end) return std::u16string();
  return Utf8ToUtf16(View().substr(static_cast<size_t>(r.begin), static_cast<size_t>(r.end - r.begin)));
}

void TByteString::FromGUID(const GUID& guid) {
  TByteStringBuilder builder;
  builder.AddGUID(-1, guid);
  builder.Finish(*this);
}

TByteString TByteString::Copy(int32_t start, int32_t count, bool forceCopy) const {
  TByteRange r = RangeOf(Length(), start, count);
  if (r.begin >= r.end) return TByteString();
  // A range covering the whole string shares the block; forceCopy asks for a block of its own.
  if (!forceCopy && r.begin == 0 && r.end == Length()) return *this;
  return TByteString(TBlock::Of(Data() + r.begin, r.end - r.begin));
}

int32_t TByteString::CopyTo(int32_t start, int32_t count, uint8_t* buffer, int32_t bufferHigh,
                            int32_t bufferOffset) const {
  if (bufferOffset < 0) bufferOffset = 0;
  TByteRange r = RangeOf(Length(), start, count);
  // bufferHigh is the last valid index: with 9 and offset 4 there is room for 6 bytes. The 64-bit
  // sum keeps a high of INT32_MAX from overflowing.
  int64_t n = std::min<int64_t>(r.end - r.begin, int64_t(bufferHigh) + 1 - bufferOffset);
  if (n <= 0 || !buffer) return 0;
  std::memcpy(buffer + bufferOffset, Data() + r.begin, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

bool TByteString::EqualsRange(const TByteString& other, int32_t start, int32_t count) const {
  // With one shared block, the strings are equal just when the range covers all of it, so no bytes
  // need comparing.
  if (block_ && block_ == other.block_) return start <= 0 && count >= Length();
  TByteRange r = RangeOf(other.Length(), start, count);
  int32_t n = r.end - r.begin;
  return n == Length() && (n == 0 || std::memcmp(Data(), other.Data() + r.begin, static_cast<size_t>(n)) == 0);
}

int32_t TByteString::FindInSet(int32_t pos, const TCharSet& set) const {
  int32_t n = Length();
  // An empty string has length 0, so the loop never touches the null block. Length is the answer
  // for not found, which lets a scan alternate this with SkipInSet until it reaches the end.
  for (int32_t i = std::max(pos, 0); i < n; ++i)
    if (set.Contains(block_->Bytes()[i])) return i;
  return n;
}

int32_t TByteString::SkipInSet(int32_t pos, const TCharSet& set) const {
  int32_t n = Length();
  for (int32_t i = std::max(pos, 0); i < n; ++i)
    if (!set.Contains(block_->Bytes()[i])) return i;
  return n;
}

int32_t TByteString::ToIntDef(int32_t defaultValue, int32_t start, int32_t count) const {
  return ParseInt(Data(), RangeOf(Length(), start, count), defaultValue);
}

int64_t TByteString::ToInt64Def(int64_t defaultValue, int32_t start, int32_t count) const {
  const uint8_t* p = Data();
  TByteRange r = RangeOf(Length(), start, count);
  int32_t i = r.begin;
  bool negative = SkipSignPrefix(p, i, r.end);
  if (i >= r.end) return defaultValue;
  uint64_t value = 0;
  for (; i < r.end; ++i) {
    if (!IsDigit(p[i])) return defaultValue;
    uint64_t digit = p[i] - '0';
    // Tested before the multiplication, which could otherwise wrap. The limit is 2^63 - 1 for both
    // signs, so -9223372036854775808 gives the default, unlike the lowest value in ParseInt.
    if (value > (kMaxInt64Magnitude - digit) / 10) return defaultValue;
    value = value * 10 + digit;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

double TByteString::ToFloatDef(double defaultValue, int32_t start, int32_t count) const {
  const uint8_t* p = Data();
  TByteRange r = RangeOf(Length(), start, count);
  int32_t i = r.begin;
  bool negative = SkipSignPrefix(p, i, r.end);
  if (i >= r.end) return defaultValue;
  double value = 0.0;
  bool point = false;
  int64_t scale = 0, exponent = 0;
  const int32_t mantissa = i;
  for (; i < r.end; ++i) {
    uint8_t b = p[i];
    if (IsDigit(b)) {
      // The mantissa is gathered as if it had no point, and scale counts the digits behind it. For
      // -12.5E3 value is 125 and scale -1; the exponent makes scale 2, so the result is -12500.
      value = value * 10 + (b - '0');
      if (point) --scale;
    } else if (b == '.') {
      if (point) return defaultValue;
      point = true;
    } else {
      break;
    }
  }
  if (i < r.end) {
    if ((p[i] != 'E' && p[i] != 'e') || i + 1 >= r.end) return defaultValue;
    // ParseInt brings its own sign handling, so E-3 and E+3 both work.
    exponent = ParseInt(p, {i + 1, r.end}, kNoExponent);
    if (exponent == kNoExponent) return defaultValue;
    scale += exponent;
  }
  const int32_t mantissaEnd = i;
  // Zero stays zero whatever the exponent; scaling it by an infinite power
  // of ten would make NaN.
  if (scale != 0 && value != 0.0) {
    uint64_t magnitude = static_cast<uint64_t>(scale < 0 ? -scale : scale);
    value = scale < 0 ? value * (1.0 / PowerOfTen(magnitude)) : value * PowerOfTen(magnitude);
    // NaN arises when a very long mantissa reached infinity and the reciprocal power became 0.
    // DecimalValue reads the digits with their point again, so it gets the written exponent and
    // not scale, which already includes the places behind the point.
    if (std::isnan(value)) value = DecimalValue(p, mantissa, mantissaEnd, exponent);
  }
  return negative ? -value : value;
}

int32_t TByteString::HexToIntDef(int32_t defaultValue, int32_t start, int32_t count) const {
  const uint8_t* p = Data();
  TByteRange r = RangeOf(Length(), start, count);
  uint32_t value = 0;
  for (int32_t i = r.begin; i < r.end; ++i) {
    int digit = HexDigit(p[i]);
    if (digit < 0) return defaultValue;
    // Unsigned arithmetic wraps, so just the last eight digits count: FFFFFFFF gives -1, and so
    // does 1FFFFFFFF. An empty range gives 0 and not the default.
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

bool TByteString::ToBool(int32_t start, int32_t count) const {
  // RangeOf would move a negative start to 0 and might find a 1 there, so it is refused first.
  if (start < 0) return false;
  TByteRange r = RangeOf(Length(), start, count);
  return r.end - r.begin == 1 && Data()[r.begin] == '1';
}

uint32_t TByteString::Hash(int32_t start, int32_t count) const {
  TByteRange r = RangeOf(Length(), start, count);
  uint32_t hash = 0;
  // Works on decoded characters and passes the decoder's result for an invalid sequence on to the
  // mix, whereas HashText leaves such sequences out.
  for (int32_t pos = r.begin; pos < r.end;) hash = HashMixCodePoint(hash, Utf8NextCodePoint(Data(), r.end - 1, pos));
  return hash;
}

uint32_t TByteString::HashText(int32_t start, int32_t count) const {
  TByteRange r = RangeOf(Length(), start, count);
  const uint8_t* p = Data();
  uint32_t hash = 0;
  for (int32_t pos = r.begin; pos < r.end;) {
    int32_t cp = Utf8NextCodePoint(p, r.end - 1, pos);
    if (cp < 0) continue;
    if (cp < 0x80) {
      // Letters A to Z are lowered as in FoldedByteCodePoint, so Abc and aBC hash alike.
      hash = HashMixByte(hash, static_cast<uint8_t>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else if (static_cast<uint32_t>(cp) <= kMaxCodePoint) {
      hash = HashMixCodePoint(hash, static_cast<int32_t>(FoldCodePoint(static_cast<uint32_t>(cp))));
    }
  }
  return hash;
}

int32_t TByteString::CompareStr(std::u16string_view text, int32_t textStart, int32_t textCount) const {
  return CompareStrRange(0, Length(), text, textStart, textCount);
}

int32_t TByteString::CompareText(std::u16string_view text, int32_t textStart, int32_t textCount) const {
  return CompareTextRange(0, Length(), text, textStart, textCount);
}

int32_t TByteString::CompareStrRange(int32_t start, int32_t count, std::u16string_view text, int32_t textStart,
                                     int32_t textCount) const {
  return CompareBytesWithText<false>(Data(), RangeOf(Length(), start, count), text, textStart, textCount);
}

int32_t TByteString::CompareTextRange(int32_t start, int32_t count, std::u16string_view text, int32_t textStart,
                                      int32_t textCount) const {
  return CompareBytesWithText<true>(Data(), RangeOf(Length(), start, count), text, textStart, textCount);
}

// Compares the whole of a with the given range of b, ignoring case. Two invalid sequences both
// decode to -1 here and count as equal, whatever their bytes are.
int32_t CompareByteStrings(const TByteString& a, const TByteString& b, int32_t start, int32_t count) {
  const uint8_t* pa = a.Data();
  const uint8_t* pb = b.Data();
  int32_t ia = 0, ea = a.Length();
  TByteRange rb = RangeOf(b.Length(), start, count);
  int32_t ib = rb.begin;
  while (true) {
    bool aLeft = ia < ea, bLeft = ib < rb.end;
    if (!aLeft || !bLeft) return aLeft ? 1 : (bLeft ? -1 : 0);
    int32_t ca = FoldedByteCodePoint(pa, ia, ea);
    int32_t cb = FoldedByteCodePoint(pb, ib, rb.end);
    if (ca != cb) return ca - cb;
  }
}

// Frees a block that was never finished; after Finish block_ is null and there is nothing to
// release.
TByteStringBuilder::~TByteStringBuilder() { TByteString::TBlock::Release(block_); }

uint8_t* TByteStringBuilder::Bytes() { return block_->Bytes(); }

// Opens a gap of count bytes at pos and returns where it starts; the caller must fill it. The
// block may move, so a pointer from Bytes must be fetched after this call.
int32_t TByteStringBuilder::Reserve(int32_t pos, int32_t count) {
  using TBlock = TByteString::TBlock;
  if (!block_) {
    if (count <= 0) {
      used_ = 0;
      return 0;
    }
    used_ = count;
    block_ = TBlock::Allocate(std::max(count, kFirstCapacity));
    return 0;
  }
  // A negative or too large position means append, which is why FromGUID can pass -1.
  if (pos < 0 || pos > used_) pos = used_;
  if (count <= 0) return pos;
  int32_t oldUsed = used_;
  used_ += count;
  if (block_->capacity < used_) {
    // Doubling is done in 64 bits and cut to INT32_MAX: a need of 40 bytes takes a capacity of 16
    // to 64.
    int64_t capacity = block_->capacity;
    while (capacity < used_) capacity *= 2;
    block_ = TBlock::Resize(block_, static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX)));
  }
  // The regions can overlap, hence memmove. With 5 bytes used, a gap of 3 at 2 moves bytes 2 to 4
  // to 5 to 7.
  std::memmove(Bytes() + pos + count, Bytes() + pos, static_cast<size_t>(oldUsed - pos));
  return pos;
}

int32_t TByteStringBuilder::AddBytes(int32_t pos, const TByteString& source, int32_t start, int32_t count) {
  TByteRange r = RangeOf(source.Length(), start, count);
  int32_t n = r.end - r.begin;
  int32_t at = Reserve(pos, n);
  if (n > 0) std::memcpy(Bytes() + at, source.Data() + r.begin, static_cast<size_t>(n));
  return at;
}

int32_t TByteStringBuilder::AddBuffer(int32_t pos, const uint8_t* buffer, int32_t bufferHigh, int32_t start,
                                      int32_t count) {
  if (start < 0) start = 0;
  int64_t n = std::min<int64_t>(std::max(count, 0), int64_t(bufferHigh) + 1 - start);
  // A null buffer or a start beyond its end adds nothing, but the caller still gets a valid
  // position back.
  if (n < 0 || !buffer) n = 0;
  int32_t at = Reserve(pos, static_cast<int32_t>(n));
  if (n > 0) std::memcpy(Bytes() + at, buffer + start, static_cast<size_t>(n));
  return at;
}

int32_t TByteStringBuilder::AddUnicode(int32_t pos, std::u16string_view text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  // The length is measured first so that the text can be encoded straight into the gap; both
  // passes must be given the same start and count.
  int32_t length = Utf8LengthOfUtf16(text, start, count);
  int32_t at = Reserve(pos, length);
  if (length <= 0) return at;
  int32_t written = at;
  Utf16ToUtf8Buf(text, start, count, Bytes(), block_->capacity - 1, written, at + length);
  // A mismatch would mean that part of the gap holds leftover bytes or that the encoding was cut
  // short.
  if (written - at != length) AssertFailure(u"", kUnit, kLineUnicodeLength);
  return at;
}

int32_t TByteStringBuilder::AddInt(int32_t pos, int32_t value) { return AddInt64(pos, value); }

int32_t TByteStringBuilder::AddInt64(int32_t pos, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof(digits), value);
  return AddBuffer(pos, reinterpret_cast<const uint8_t*>(digits), static_cast<int32_t>(res.ptr - digits) - 1, 0,
                   static_cast<int32_t>(res.ptr - digits));
}

int32_t TByteStringBuilder::AddFloat(int32_t pos, double value, int32_t decimals) {
  int32_t places = std::max(decimals, 0);
  // Room for the 309 digits of the largest double, a sign and the point.
  std::string text(static_cast<size_t>(places) + 320, '\0');
  auto res = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, places);
  text.resize(static_cast<size_t>(res.ptr - text.data()));
  size_t first = 0;
  while (first < text.size() && static_cast<unsigned char>(text[first]) < '!') ++first;
  text.erase(0, first);
  size_t point = text.find('.');
  if (point != std::string::npos) {
    // Drops trailing zeros, but just behind a point: 2.50 becomes 2.5 and 3.00 becomes 3, while
    // 100 without a point keeps its zeros.
    size_t keep = text.size();
    while (keep > point + 1 && std::string_view("0+-Ee").find(text[keep - 1]) != std::string_view::npos) --keep;
    if (keep == point + 1) {
      text.resize(point);
    } else if (keep < text.size()) {
      std::string_view kept(text.data() + point + 1, keep - point - 1);
      if (kept.find_first_of("Ee") == std::string_view::npos) text.resize(keep);
    }
  }
  return AddBuffer(pos, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()) - 1, 0,
                   static_cast<int32_t>(text.size()));
}

int32_t TByteStringBuilder::AddGUID(int32_t pos, const GUID& guid) { return AddUnicode(pos, GuidToText(guid)); }

int32_t TByteStringBuilder::Length() const { return block_ ? used_ : 0; }

int32_t TByteStringBuilder::Capacity() const { return block_ ? block_->capacity : 0; }

void TByteStringBuilder::Finish(TByteString& target) {
  using TBlock = TByteString::TBlock;
  if (!block_ || used_ == 0) {
    // An empty result drops the reserved block, and target becomes a string without one.
    TBlock::Release(std::exchange(block_, nullptr));
    used_ = 0;
    target = TByteString();
    return;
  }
  // Gives the spare capacity back. If the resize raises, the builder still owns its block and its
  // contents.
  if (used_ != block_->capacity) block_ = TBlock::Resize(block_, used_);
  // While building, the size is kept in used_ and the block's length stays 0, so it has to be set
  // before a string sees the block.
  block_->length = used_;
  target = TByteString(block_);
  // The builder's one reference now belongs to the string, so the pointer is cleared and not
  // released; the builder can then start again from empty.
  block_ = nullptr;
  used_ = 0;
}

}  // namespace cv

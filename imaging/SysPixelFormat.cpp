/*
 * Turns pixel format names such as "A8R8G8B8" into layouts and supplies the converters that copy
 * rows of pixels from one layout to another. A format is parsed once, linked into a hash bucket
 * and kept until the unit ends; each source format owns a list of converters, one per destination.
 * A lookup reads these chains without a lock and takes one only to search the newly added nodes
 * and link a missing entry. Hand-written converters are registered at start-up, and other pairs
 * get a converter built from the two layouts.
 */
#include "imaging/SysPixelFormat.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/cvByteString.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysPixelFormat";
// Must stay a power of two, because the hash is cut to a bucket index with kBucketCount - 1.
constexpr int32_t kBucketCount = 16;
constexpr uint8_t kDefaultColour = 0;
constexpr uint8_t kDefaultAlphaOrGrey = 255;
// Channels wider than this get no rescaling table.
constexpr int32_t kMaxTableBits = 16;
// A pixel must fit the uint64_t that TBitConvertor assembles it in. As each part has at least one
// bit, this is also the highest possible number of parts.
constexpr int32_t kMaxBitPixelBits = 64;
constexpr int32_t kByteBits = 8;
constexpr int64_t kMaxPixelBits = INT32_MAX - 7;

// Leaves the section on every way out of a scope, including an exception thrown while a format or
// converter is being created.
class SectionGuard {
 public:
  explicit SectionGuard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~SectionGuard() { LeaveCriticalSection(cs_); }
  SectionGuard(const SectionGuard&) = delete;
  SectionGuard& operator=(const SectionGuard&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// Reads a name as letter and width pairs, written from the highest bits to the lowest, and fails
// on an unknown letter, a leading digit, a zero width or an empty result. "R5G6B5" becomes the
// parts B5, G6, R5, so that adding up the widths from index 0 gives each part's shift: 0, 5 and
// 11.
bool ParseName(const std::string& name, TPartList& parts) {
  parts.Items.clear();
  bool open = false;
  TPixelPart current{};
  int64_t bits = 0;
  bool haveDigits = false;
  // Stores the part that the next letter or the end of the name completes. A letter without digits
  // is dropped without failing, so "RG8" yields the single part G8, while an explicit zero as in
  // "R0" rejects the name.
  auto close = [&] {
    if (open && haveDigits) {
      if (bits <= 0) return false;
      current.Bits = static_cast<int32_t>(bits);
      parts.Items.push_back(current);
    }
    open = false;
    return true;
  };
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      if (!open) return false;
      haveDigits = true;
      bits = bits * 10 + (c - '0');
      // Tested after each digit, so bits stays within 32 bits before the next multiplication and
      // the 64-bit sum can't overflow however long the number is.
      if (bits > INT32_MAX) return false;
      continue;
    }
    uint8_t kind;
    bool premul = false;
    switch (c) {
      // Alpha and grey share one kind and are told apart later by Letter alone, which is why the
      // part keeps it.
      case 'A': kind = kPartAlphaOrGrey; break;
      case 'Y': kind = kPartAlphaOrGrey; break;
      case 'R': kind = kPartRed; break;
      case 'G': kind = kPartGreen; break;
      case 'B': kind = kPartBlue; break;
      case 'X': kind = kPartFiller; break;
      case 'y': kind = kPartAlphaOrGrey; premul = true; break;
      case 'r': kind = kPartRed; premul = true; break;
      case 'g': kind = kPartGreen; premul = true; break;
      case 'b': kind = kPartBlue; premul = true; break;
      default: return false;
    }
    if (!close()) return false;
    open = true;
    haveDigits = false;
    bits = 0;
    current = TPixelPart{kind, 0, premul, c};
  }
  if (!close()) return false;
  if (parts.Items.empty()) return false;
  // The pixel size is a 32-bit count of bits (and of bytes rounded up).
  int64_t total = 0;
  for (const auto& part : parts.Items) total += part.Bits;
  if (total > kMaxPixelBits) return false;
  // The last part named holds the lowest bits.
  std::vector<TPixelPart> reversed(parts.Items.rbegin(), parts.Items.rend());
  parts.Items = std::move(reversed);
  // Count repeats the length of Items for the loops of the converters; the two must change
  // together.
  parts.Count = static_cast<int32_t>(parts.Items.size());
  return true;
}

bool IsGreyPart(const TPixelPart& part) { return part.Kind == kPartAlphaOrGrey && part.Letter != 'A'; }

// The source part a destination part takes its value from, -1 for its
// constant. Kind 4 serves alpha and grey alike, except that a grey source
// gives its value to the colour channels of a colour destination and leaves
// that destination's alpha opaque: a grey picture stays grey.
int32_t SourcePartFor(const TCommonPixelFormat& source, const TCommonPixelFormat& dest, const TPixelPart& part) {
  if (part.Kind == kPartFiller) return -1;
  const auto& items = source.Parts.Items;
  // If a kind occurs twice, the last match is taken, which is the part in the higher bits and the
  // one named first.
  auto lastOf = [&](auto pred) {
    int32_t found = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i)
      if (pred(items[static_cast<size_t>(i)])) found = i;
    return found;
  };
  int32_t index = lastOf([&](const TPixelPart& p) { return p.Kind == part.Kind; });
  bool greySource = source.IsGrey && !source.HasColor;
  if (part.Kind != kPartAlphaOrGrey) {
    // With source "A8Y8" and destination "A8R8G8B8", red, green and blue find no part of their own
    // kind and all read Y, while alpha reads A.
    if (index < 0 && greySource) index = lastOf(IsGreyPart);
    return index;
  }
  // Catches the source "Y8": its grey part matches the kind of the destination's alpha, but using
  // it would make dark pixels transparent.
  if (index >= 0 && dest.HasColor && !IsGreyPart(part) && IsGreyPart(items[static_cast<size_t>(index)])) return -1;
  return index;
}

uint8_t DefaultOf(uint8_t kind) { return kind == kPartAlphaOrGrey ? kDefaultAlphaOrGrey : kDefaultColour; }

struct Registry {
  CRITICAL_SECTION lock;
  std::atomic<TCommonPixelFormat*> buckets[kBucketCount];
};

// Constant initialisation makes the buckets null before any constructor runs. The lock becomes
// usable only once SysPixelFormatUnit has initialised it.
constinit Registry registry{};

// Searches from the first node up to, but not including, until. The second search under a lock
// passes the head seen earlier, so only nodes linked in the meantime are compared.
TCommonPixelFormat* FindInChain(TCommonPixelFormat* from, TCommonPixelFormat* until, const std::string& name) {
  for (auto* f = from; f && f != until; f = f->Next)
    if (f->Name == name) return f;
  return nullptr;
}

TConvertOperator* FindConverter(TConvertOperator* from, TConvertOperator* until, TPixelFormat* dest) {
  for (auto* c = from; c && c != until; c = c->Next)
    if (c->Dest == dest) return c;
  return nullptr;
}

// The caller holds the source's Lock. Dest and Next are set before the release store, since a
// reader without the lock may follow the new head at once. The newest converter comes first and so
// hides an older one for the same destination.
void LinkConverter(TCommonPixelFormat* source, TPixelFormat* dest, TConvertOperator* converter) {
  converter->Dest = dest;
  converter->Next = source->Converters.load(std::memory_order_acquire);
  source->Converters.store(converter, std::memory_order_release);
}

// Shifts instead of copying memory, so the byte order is the same on every host; size may be at
// most 8.
void WriteLE(uint8_t* p, uint64_t value, int32_t size) {
  for (int32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t ReadLE(const uint8_t* p, int32_t size) {
  uint64_t value = 0;
  for (int32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

// Shifting a 64-bit value by 64 is undefined, so the full width is handled apart.
uint64_t MaskOf(int32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

}  // namespace

TCommonPixelFormat::TCommonPixelFormat(const std::string& name) {
  Name = name;
  if (!ParseName(name, Parts)) AssertFailure(u"", kUnit, __LINE__);
  InitializeCriticalSection(&Lock);
  for (const auto& part : Parts.Items) {
    BitsPerPixel += part.Bits;
    if (part.Premul) Premultiplied = true;
    if (part.Bits % 8 != 0) BitLevel = true;
    // Relies on red, green and blue having consecutive kind values.
    if (part.Kind >= kPartRed && part.Kind <= kPartBlue) HasColor = true;
    if (part.Kind == kPartAlphaOrGrey) {
      if (part.Letter == 'A')
        HasAlpha = true;
      else
        IsGrey = true;
    }
  }
  // Rounds up to whole bytes: 15 or 16 bits take 2 bytes, 17 take 3. A parsed name has at least
  // one bit, so the result is at least 1.
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

// A format owns its converters and the next format of its bucket, so freeing the head of a bucket
// releases the whole chain. Converter pointers handed out earlier die with their source format.
void TCommonPixelFormat::Dispose() {
  DeleteCriticalSection(&Lock);
  for (auto* c = Converters.exchange(nullptr); c;) {
    auto* next = c->Next;
    c->Free();
    c = next;
  }
  cv::Free(std::exchange(Next, nullptr));
  TPixelFormat::Dispose();
}

// In these four wrappers destIndex counts destination pixels, because the pointer is typed, while
// sourceIndex is a byte offset. In Convert32 a destIndex of 3 moves 12 bytes, but a sourceIndex of
// 3 moves only 3.
void TConvertOperator::Convert8(uint8_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                                int32_t count) {
  Convert(dest + destIndex, source + sourceIndex, count);
}
void TConvertOperator::Convert16(uint16_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                                 int32_t count) {
  Convert(dest + destIndex, source + sourceIndex, count);
}
void TConvertOperator::Convert24(TFColor* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                                 int32_t count) {
  Convert(dest + destIndex, source + sourceIndex, count);
}
void TConvertOperator::Convert32(TFColorA* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                                 int32_t count) {
  Convert(dest + destIndex, source + sourceIndex, count);
}

void TDirectConvertor::Convert(void* dest, const void* source, int32_t count) {
  // A negative count would become a huge size_t, so it is ignored like zero. memmove allows the
  // two ranges to overlap.
  if (count > 0) std::memmove(dest, source, static_cast<size_t>(count) * static_cast<size_t>(ByteCount));
}

// Sorts the destination's parts into bytes to copy and bytes to fill. Part indexes serve directly
// as byte offsets, which holds only when Handles accepted both formats.
TByteConvertor::TByteConvertor(const TCommonPixelFormat& dest, const TCommonPixelFormat& source) {
  for (int32_t j = 0; j < dest.Parts.Count; ++j) {
    const auto& part = dest.Parts.Items[static_cast<size_t>(j)];
    int32_t from = SourcePartFor(source, dest, part);
    if (from >= 0)
      copies_.push_back({from, j});
    else
      constants_.push_back({j, DefaultOf(part.Kind)});
  }
  sourceSize_ = source.Parts.Count;
  destSize_ = dest.Parts.Count;
}

// Filler counts too: a part of any other width would shift the byte offsets of those after it.
bool TByteConvertor::Handles(const TCommonPixelFormat& format) {
  for (const auto& part : format.Parts.Items)
    if (part.Bits != kByteBits) return false;
  return true;
}

// The destination must not be the source: swapping red and blue in place would overwrite the first
// byte before it is read for the third.
void TByteConvertor::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += destSize_, s += sourceSize_) {
    for (const auto& c : copies_) d[c.dest] = s[c.source];
    for (const auto& c : constants_) d[c.dest] = c.value;
  }
}

bool TBitConvertor::Handles(const TCommonPixelFormat& format) {
  if (format.BitsPerPixel > kMaxBitPixelBits) return false;
  // Filler may be wider than the table limit because its value is never looked up. For the other
  // parts the limit keeps a table to 65536 entries.
  for (const auto& part : format.Parts.Items)
    if (part.Kind != kPartFiller && part.Bits > kMaxTableBits) return false;
  return true;
}

TBitConvertor::TBitConvertor(const TCommonPixelFormat& dest, const TCommonPixelFormat& source) {
  sourceParts_ = source.Parts;
  sourceSize_ = source.BytesPerPixel;
  destSize_ = dest.BytesPerPixel;
  // The key at index t describes tables_[t]. Channels with equal widths share a table, so "R5G6B5"
  // to "R8G8B8" needs two: 5 to 8 bits for red and blue, 6 to 8 for green.
  std::vector<std::pair<int32_t, int32_t>> tableKeys;
  for (const auto& part : dest.Parts.Items) {
    DestPart dp{part.Bits, -1, -1, 0};
    if (part.Kind != kPartFiller) {
      dp.sourcePart = SourcePartFor(source, dest, part);
      if (dp.sourcePart >= 0) {
        int32_t s = source.Parts.Items[static_cast<size_t>(dp.sourcePart)].Bits;
        int32_t d = part.Bits;
        std::pair<int32_t, int32_t> key{s, d};
        size_t t = 0;
        while (t < tableKeys.size() && tableKeys[t] != key) ++t;
        if (t == tableKeys.size()) {
          tableKeys.push_back(key);
          std::vector<uint32_t> table(size_t(1) << s);
          // Entry 0 is skipped and stays 0, so black remains black. Widening fills the new low
          // bits with ones: from 5 to 8 bits, 1 becomes 15 and 31 becomes 255. Narrowing drops low
          // bits, so 255 becomes 31.
          for (uint32_t v = 1; v < table.size(); ++v) {
            if (d == s)
              table[v] = v;
            else if (d < s)
              table[v] = v >> (s - d);
            else
              table[v] = static_cast<uint32_t>((uint64_t(v) << (d - s)) | MaskOf(d - s));
          }
          tables_.push_back(std::move(table));
        }
        dp.table = static_cast<int32_t>(t);
      } else if (part.Kind == kPartAlphaOrGrey) {
        // Alpha or grey without a source gets all its bits set; colour and filler keep the
        // constant 0.
        dp.constant = static_cast<uint32_t>(MaskOf(part.Bits));
      }
    }
    destParts_.push_back(dp);
  }
}

void TBitConvertor::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  uint32_t values[kMaxBitPixelBits];
  for (int32_t i = 0; i < count; ++i, d += destSize_, s += sourceSize_) {
    // The whole pixel is read before any of it is written, then split from the lowest part
    // upwards. For 0xF800 as "R5G6B5" the values are 0, 0 and 31.
    uint64_t in = ReadLE(s, sourceSize_);
    int32_t shift = 0;
    for (int32_t k = 0; k < sourceParts_.Count; ++k) {
      int32_t bits = sourceParts_.Items[static_cast<size_t>(k)].Bits;
      values[k] = static_cast<uint32_t>((in >> shift) & MaskOf(bits));
      shift += bits;
    }
    uint64_t out = 0;
    shift = 0;
    for (const auto& part : destParts_) {
      uint64_t v = part.table >= 0 ? tables_[static_cast<size_t>(part.table)][values[part.sourcePart]] : part.constant;
      out |= v << shift;
      shift += part.bits;
    }
    WriteLE(d, out, destSize_);
  }
}

// The three bytes are equal, so one class serves both "R8G8B8" and "B8G8R8".
void TAYtoRGBConvertor::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
}

// Records the shift and width of the colour parts only, so filler and alpha bits are written as 0.
TAYto16Convertor::TAYto16Convertor(const TCommonPixelFormat& dest) {
  int32_t shift = 0;
  for (const auto& part : dest.Parts.Items) {
    if (part.Kind >= kPartRed && part.Kind <= kPartBlue) channels_.push_back({shift, part.Bits});
    shift += part.Bits;
  }
}

void TAYto16Convertor::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 2) {
    uint32_t v = 0;
    // Needs channels of at most 8 bits. Grey 200 in "R5G6B5" gives 25, 50 and 25, packed as 25 +
    // (50 << 5) + (25 << 11) = 52825.
    for (const auto& c : channels_) v |= (uint32_t(s[i]) >> (8 - c.bits)) << c.shift;
    WriteLE(d, v, 2);
  }
}

void TRGBToRGBA::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Every pixel but the last is read as four bytes, the fourth being the
    // next pixel's first, and written with its alpha byte set.
    for (; i + 1 < count; ++i, d += 4, s += 3) {
      uint32_t pixel;
      std::memcpy(&pixel, s, 4);
      pixel |= 0xFF000000u;
      std::memcpy(d, &pixel, 4);
    }
  }
  // Takes the last pixel, or the whole row on a big-endian host, where the alpha mask would hit
  // the wrong byte.
  for (; i < count; ++i, d += 4, s += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
}

void TRGBAToRGB::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 3, s += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// The channels are only shifted up, leaving the low bits 0: full red gives 248 and full green 252,
// not the 255 that TBitConvertor's tables would give.
void TR5G6B5ToBGR8::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 3, s += 2) {
    uint32_t v = static_cast<uint32_t>(ReadLE(s, 2));
    d[0] = static_cast<uint8_t>((v & 31) << 3);
    d[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
    d[2] = static_cast<uint8_t>((v >> 11) << 3);
  }
}

void TX1R5G5B5ToBGR8::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 3, s += 2) {
    uint32_t v = static_cast<uint32_t>(ReadLE(s, 2));
    // The top bit is filler and is masked away from red.
    d[0] = static_cast<uint8_t>((v & 31) << 3);
    d[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
    d[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
  }
}

// Both directions round to the nearest level, so that premultiplying what
// was unpremultiplied gives back the same bytes.
void TBGRAToPremulBGRA::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 4, s += 4) {
    uint32_t a = s[3];
    if (a == 255) {
      std::memmove(d, s, 4);
    } else if (a == 0) {
      std::memset(d, 0, 4);
    } else {
      // Adding 127 before the division rounds to nearest: colour 200 at alpha 128 gives 25727 /
      // 255 = 100.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((a * s[c] + 127) / 255);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

void TPremulBGRAToBGRA::Convert(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 4, s += 4) {
    uint32_t a = s[3];
    // Alpha 0 would divide by zero, so the pixel is copied as it is; at 255 both forms are equal.
    if (a == 0 || a == 255) {
      std::memmove(d, s, 4);
    } else {
      for (int c = 0; c < 3; ++c) {
        // Half the divisor is added to round: 100 at alpha 128 gives 25564 / 128 = 199, which
        // premultiplies to 100 again. A colour above its alpha would exceed a byte, as 200 at
        // alpha 100 gives 510, and is cut to 255.
        uint32_t v = (s[c] * 255u + a / 2) / a;
        d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

// Returns the one format object for a name and creates it on first use, so formats can be compared
// by pointer. A malformed name ends in the constructor's assertion. The caller gets a pointer the
// registry keeps.
TPixelFormat* FindPixelFormat(const std::u16string& name) {
  std::string bytes = Utf16ToUtf8(name);
  auto& bucket = registry.buckets[TByteString(bytes).Hash() & (kBucketCount - 1)];
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  if (auto* f = FindInChain(seen, nullptr, bytes)) return f;
  SectionGuard guard(&registry.lock);
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  // Another thread may have added the name between the first search and the lock; without this
  // look two objects could stand for one format.
  if (auto* f = FindInChain(head, seen, bytes)) return f;
  auto* format = New<TCommonPixelFormat>(bytes);
  format->Next = head;
  bucket.store(format, std::memory_order_release);
  return format;
}

// Maps a format of another class to the registered one with the same name, which may create it.
// Null stays null.
TCommonPixelFormat* PixelFormatOf(TPixelFormat* format) {
  if (!format) return nullptr;
  if (auto* common = dynamic_cast<TCommonPixelFormat*>(format)) return common;
  std::u16string name;
  for (unsigned char c : format->Name) name += static_cast<char16_t>(c);
  return static_cast<TCommonPixelFormat*>(FindPixelFormat(name));
}

// Returns a converter owned by the source format, or null when a format is null or no converter
// can handle the pair. A null result isn't remembered, so such a pair takes the lock on each
// request.
TPixelConverter* FindPixelConverter(TPixelFormat* dest, TPixelFormat* source) {
  TCommonPixelFormat* d = PixelFormatOf(dest);
  TCommonPixelFormat* s = PixelFormatOf(source);
  if (!d || !s) return nullptr;
  TConvertOperator* seen = s->Converters.load(std::memory_order_acquire);
  if (auto* c = FindConverter(seen, nullptr, d)) return c;
  // Both formats are resolved before this lock is taken, because PixelFormatOf may need the
  // registry's lock; the two are not held together.
  SectionGuard guard(&s->Lock);
  if (auto* c = FindConverter(s->Converters.load(std::memory_order_acquire), seen, d)) return c;
  TConvertOperator* converter;
  // The order matters: equal formats need only a memory copy, which works for any width, and
  // whole-byte formats would pass the bit converter's test too but need no tables.
  if (d == s)
    converter = New<TDirectConvertor>(d->BytesPerPixel);
  else if (TByteConvertor::Handles(*d) && TByteConvertor::Handles(*s))
    converter = New<TByteConvertor>(*d, *s);
  else if (TBitConvertor::Handles(*d) && TBitConvertor::Handles(*s))
    converter = New<TBitConvertor>(*d, *s);
  else
    return nullptr;
  LinkConverter(s, d, converter);
  return converter;
}

// Hands the converter over to the source format. A Dest already set means it is linked elsewhere,
// and its single Next can't serve two lists.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TConvertOperator* converter) {
  TCommonPixelFormat* d = PixelFormatOf(dest);
  TCommonPixelFormat* s = PixelFormatOf(source);
  if (!d || !s || !converter || converter->Dest) AssertFailure(u"", kUnit, __LINE__);
  SectionGuard guard(&s->Lock);
  LinkConverter(s, d, converter);
}

namespace {

// Start-up and finalisation of the unit, after the root object's unit and
// before the bitmap units that use the globals.
struct SysPixelFormatUnit {
  SysPixelFormatUnit() {
    // Must precede the first FindPixelFormat, which enters this lock to add a name.
    InitializeCriticalSection(&registry.lock);
    PixelConverterFor = FindPixelConverter;
    PixelFormatByName = FindPixelFormat;
    Y8 = FindPixelFormat(u"Y8");
    A8 = FindPixelFormat(u"A8");
    R8G8B8 = FindPixelFormat(u"R8G8B8");
    A8R8G8B8 = FindPixelFormat(u"A8R8G8B8");
    A16R16G16B16 = FindPixelFormat(u"A16R16G16B16");
    B8G8R8 = FindPixelFormat(u"B8G8R8");
    A8B8G8R8 = FindPixelFormat(u"A8B8G8R8");
    // The global's name lists the channels from the lowest bits, the format name from the highest:
    // blue sits in the low five bits.
    B5G6R5 = FindPixelFormat(u"R5G6B5");
    B5G5R5X1 = FindPixelFormat(u"X1R5G5B5");
    X8B8G8R8 = FindPixelFormat(u"X8B8G8R8");
    A8r8g8b8 = FindPixelFormat(u"A8r8g8b8");
    A8b8g8r8 = FindPixelFormat(u"A8b8g8r8");

    // These pairs replace what the general rules would build. From "A8" those would leave the
    // colours at 0, whereas here the byte is spread to all three.
    RegisterPixelConverter(B8G8R8, A8, New<TAYtoRGBConvertor>());
    RegisterPixelConverter(R8G8B8, A8, New<TAYtoRGBConvertor>());
    RegisterPixelConverter(B8G8R8, Y8, New<TAYtoRGBConvertor>());
    RegisterPixelConverter(R8G8B8, Y8, New<TAYtoRGBConvertor>());
    RegisterPixelConverter(A8B8G8R8, B8G8R8, New<TRGBToRGBA>());
    RegisterPixelConverter(A8R8G8B8, R8G8B8, New<TRGBToRGBA>());
    RegisterPixelConverter(B8G8R8, A8B8G8R8, New<TRGBAToRGB>());
    RegisterPixelConverter(R8G8B8, A8R8G8B8, New<TRGBAToRGB>());
    RegisterPixelConverter(R8G8B8, B5G6R5, New<TR5G6B5ToBGR8>());
    RegisterPixelConverter(R8G8B8, B5G5R5X1, New<TX1R5G5B5ToBGR8>());
    // The alpha written is 255, where straight and premultiplied colours are equal, so the same
    // class serves both destinations.
    RegisterPixelConverter(A8r8g8b8, R8G8B8, New<TRGBToRGBA>());
    RegisterPixelConverter(A8b8g8r8, B8G8R8, New<TRGBToRGBA>());
    RegisterPixelConverter(A8r8g8b8, A8R8G8B8, New<TBGRAToPremulBGRA>());
    RegisterPixelConverter(A8b8g8r8, A8B8G8R8, New<TBGRAToPremulBGRA>());
    RegisterPixelConverter(A8R8G8B8, A8r8g8b8, New<TPremulBGRAToBGRA>());
    RegisterPixelConverter(A8B8G8R8, A8b8g8r8, New<TPremulBGRAToBGRA>());
    // Each pair needs its own object, since a converter belongs to one source's list.
    for (TPixelFormat* dest : {B5G6R5, B5G5R5X1})
      for (TPixelFormat* source : {A8, Y8})
        RegisterPixelConverter(dest, source, New<TAYto16Convertor>(*PixelFormatOf(dest)));
  }
  ~SysPixelFormatUnit() {
    // The hooks and globals are cleared before the formats they lead to are freed, and the
    // registry's lock goes last.
    PixelConverterFor = nullptr;
    PixelFormatByName = nullptr;
    for (TPixelFormat** global : {&Y8, &A8, &R8G8B8, &A8R8G8B8, &A16R16G16B16, &B8G8R8, &A8B8G8R8, &B5G6R5,
                                  &B5G5R5X1, &X8B8G8R8, &A8r8g8b8, &A8b8g8r8})
      *global = nullptr;
    for (auto& bucket : registry.buckets) Free(bucket.exchange(nullptr));
    DeleteCriticalSection(&registry.lock);
  }
};

// A lower number is constructed earlier and destroyed later, so units with higher numbers can use
// the formats in their own constructors and destructors.
__attribute__((init_priority(200))) SysPixelFormatUnit sysPixelFormatUnit;

}  // namespace

}  // namespace cv

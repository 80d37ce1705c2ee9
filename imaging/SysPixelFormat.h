// The pixel-format registry: parses format names into channel lists,
// interns one format object per name, and keeps per source format the chain
// of converters to other formats, specialised ones registered at start-up
// and general ones built from the two channel lists on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvPixelFormat.h"
#include "winport/kernel32/kernel32.h"

namespace cv {

// Channel kinds of a part of a pixel.
constexpr uint8_t kPartFiller = 0;
constexpr uint8_t kPartRed = 1;
constexpr uint8_t kPartGreen = 2;
constexpr uint8_t kPartBlue = 3;
constexpr uint8_t kPartAlphaOrGrey = 4;

struct TPixelPart {
  uint8_t Kind;
  int32_t Bits;
  bool Premul;
  char Letter;
};

// Lowest bits first.
struct TPartList {
  std::vector<TPixelPart> Items;
  int32_t Count = 0;
};

class TConvertOperator;

class TCommonPixelFormat : public TPixelFormat {
 public:
  // Raises an assertion failure for a name the grammar does not accept.
  explicit TCommonPixelFormat(const std::string& name);

  TCommonPixelFormat* Next;
  TPartList Parts;
  CRITICAL_SECTION Lock;
  std::atomic<TConvertOperator*> Converters;

 protected:
  void Dispose() override;
};

// Base of every converter: the typed entries reduce to one raw Convert.
// Dest is nil until the converter is bound to a pair.
class TConvertOperator : public TPixelConverter {
 public:
  TPixelFormat* Dest;
  TConvertOperator* Next;

  void Convert8(uint8_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                int32_t count) override;
  void Convert16(uint16_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                 int32_t count) override;
  void Convert24(TFColor* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                 int32_t count) override;
  void Convert32(TFColorA* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                 int32_t count) override;
  virtual void Convert(void* dest, const void* source, int32_t count) = 0;
};

class TDirectConvertor : public TConvertOperator {
 public:
  explicit TDirectConvertor(int32_t byteCount) : ByteCount(byteCount) {}
  void Convert(void* dest, const void* source, int32_t count) override;
  int32_t ByteCount;
};

// Formats whose parts are all one byte: every destination byte is either a
// copy of one source byte or a constant.
class TByteConvertor : public TConvertOperator {
 public:
  TByteConvertor(const TCommonPixelFormat& dest, const TCommonPixelFormat& source);
  // Takes one byte per part, so only formats whose parts are all 8 bits.
  static bool Handles(const TCommonPixelFormat& format);
  void Convert(void* dest, const void* source, int32_t count) override;

 private:
  struct Copy {
    int32_t source, dest;
  };
  struct Constant {
    int32_t dest;
    uint8_t value;
  };
  std::vector<Copy> copies_;
  std::vector<Constant> constants_;
  int32_t sourceSize_;
  int32_t destSize_;
};

// Every other pair: channels are unpacked bit by bit from a little-endian
// pixel value of up to 64 bits and rescaled through tables.
class TBitConvertor : public TConvertOperator {
 public:
  TBitConvertor(const TCommonPixelFormat& dest, const TCommonPixelFormat& source);
  void Convert(void* dest, const void* source, int32_t count) override;
  // Whether a format can be read and written by this converter.
  static bool Handles(const TCommonPixelFormat& format);

 private:
  struct DestPart {
    int32_t bits;
    int32_t sourcePart;  // -1: the constant
    int32_t table;       // index into tables_, -1 without
    uint32_t constant;
  };
  TPartList sourceParts_;
  std::vector<DestPart> destParts_;
  std::vector<std::vector<uint32_t>> tables_;
  int32_t sourceSize_;
  int32_t destSize_;
};

class TAYtoRGBConvertor : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

// One grey or alpha byte replicated into the three channels of a 16-bit
// colour format, at that format's own bit positions.
class TAYto16Convertor : public TConvertOperator {
 public:
  explicit TAYto16Convertor(const TCommonPixelFormat& dest);
  void Convert(void* dest, const void* source, int32_t count) override;

 private:
  struct Channel {
    int32_t shift, bits;
  };
  std::vector<Channel> channels_;
};

class TRGBToRGBA : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

class TRGBAToRGB : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

class TPremulBGRAToBGRA : public TConvertOperator {
 public:
  void Convert(void* dest, const void* source, int32_t count) override;
};

// The registered format of the name, made on first use. Case matters.
TPixelFormat* FindPixelFormat(const std::u16string& name);
// nil for nil, the object itself for a registered format, else the
// registered format of its name.
TCommonPixelFormat* PixelFormatOf(TPixelFormat* format);
// The converter from source to dest, owned by the source format; nil when
// either format is nil, or when a part is too wide for every converter.
TPixelConverter* FindPixelConverter(TPixelFormat* dest, TPixelFormat* source);
// Binds an unbound converter to the pair, ahead of every converter of the
// source format; takes over the caller's reference.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TConvertOperator* converter);

}  // namespace cv

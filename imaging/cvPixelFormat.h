// Pixel formats as the rest of the system sees them: the format and
// converter base classes, the one-pixel colour records, the global formats
// and the two lookup hooks that the format registry fills at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"

namespace cv {

// One pixel of "R8G8B8" and of "A8R8G8B8" in memory.
#pragma pack(push, 1)
struct TFColor {
  uint8_t B, G, R;
};
struct TFColorA {
  uint8_t B, G, R, A;
};
#pragma pack(pop)
static_assert(sizeof(TFColor) == 3 && sizeof(TFColorA) == 4);

using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;

// A named pixel layout. Formats are interned: one object per name for the
// whole process, compared by identity and never released by their users.
class TPixelFormat : public TRefObject {
 public:
  std::string Name;  // UTF-8, as looked up
  bool HasColor;
  bool IsGrey;
  bool HasAlpha;
  bool Premultiplied;
  bool BitLevel;
  int32_t BytesPerPixel;
  int32_t BitsPerPixel;
};

// Converts rows of pixels from one format into another. Source indexes are
// byte offsets; destination indexes count elements of the typed buffer.
class TPixelConverter : public TRefObject {
 public:
  virtual void Convert8(uint8_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                        int32_t count) = 0;
  virtual void Convert16(uint16_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                         int32_t count) = 0;
  virtual void Convert24(TFColor* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                         int32_t count) = 0;
  virtual void Convert32(TFColorA* dest, const uint8_t* source, int32_t destIndex, int32_t sourceIndex,
                         int32_t count) = 0;
};

// The global formats, set when the format registry initialises.
extern TPixelFormat* Y8;
extern TPixelFormat* A8;
extern TPixelFormat* R8G8B8;
extern TPixelFormat* A8R8G8B8;
extern TPixelFormat* A16R16G16B16;
extern TPixelFormat* B8G8R8;
extern TPixelFormat* A8B8G8R8;
// The 16-bit layouts of Windows bitmaps and 5-6-5 surfaces: red in the high
// bits. By the name grammar these are "R5G6B5" and "X1R5G5B5", and those are
// the formats these two globals hold, so that every reader, writer and
// converter of 16-bit data agrees on where red lies.
extern TPixelFormat* B5G6R5;
extern TPixelFormat* B5G5R5X1;
extern TPixelFormat* X8B8G8R8;
extern TPixelFormat* A8r8g8b8;
extern TPixelFormat* A8b8g8r8;

using TPixelFormatByNameFunc = TPixelFormat* (*)(const std::u16string& name);
using TPixelConverterForFunc = TPixelConverter* (*)(TPixelFormat* dest, TPixelFormat* source);

extern TPixelFormatByNameFunc PixelFormatByName;
extern TPixelConverterForFunc PixelConverterFor;

// PixelConverterFor for a copy that cannot go on without one: a pair no
// converter takes (a part wider than any converter reads) fails the
// assertion "No pixel converter from SOURCE to DEST".
TPixelConverter* RequirePixelConverter(TPixelFormat* dest, TPixelFormat* source);

}  // namespace cv

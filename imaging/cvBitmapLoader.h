// Windows bitmap data into direct bitmaps: BMP files (file header, info
// header, palette or bit-field masks, rows, RLE8 and RLE4) and the DIB of an
// icon or cursor image with its 1-bit transparency mask.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/cvBitmap.h"

namespace cv {

class TStream;

constexpr uint16_t kBitmapFileType = 19778;  // "BM"
constexpr int32_t kBitmapFileHeaderSize = 14;
constexpr int32_t kBitmapInfoHeaderSize = 40;

constexpr uint32_t kBmpCompressionNone = 0;
constexpr uint32_t kBmpCompressionRle8 = 1;
constexpr uint32_t kBmpCompressionRle4 = 2;
constexpr uint32_t kBmpCompressionBitFields = 3;
constexpr uint32_t kBmpCompressionJpeg = 4;
constexpr uint32_t kBmpCompressionPng = 5;
constexpr uint32_t kBmpCompressionLimit = 6;

// Green masks of the two 16-bit layouts that bit fields may name.
constexpr uint32_t kGreenMask555 = 0x3E0;
constexpr uint32_t kGreenMask565 = 0x7E0;

struct TBitmapFileHeader {
  uint16_t Type;
  uint32_t Size;
  uint16_t Reserved1;
  uint16_t Reserved2;
  uint32_t OffBits;
};

struct TBitmapInfoHeader {
  uint32_t Size;
  int32_t Width;
  int32_t Height;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
};

// Entries as stored: blue, green, red, reserved from the low byte up.
using TBmpPalette = std::array<uint32_t, 256>;

// False when fewer than 14 bytes remain or the type is not "BM".
bool ReadBitmapFileHeader(TStream* stream, TBitmapFileHeader& header);
// False when fewer than 40 bytes remain or the header is not acceptable.
bool ReadBitmapInfoHeader(TStream* stream, TBitmapInfoHeader& header);
// Bytes of one stored row.
int64_t BitmapRowStride(int32_t bitsPerPixel, int32_t width);
// Reads the used entries and zeroes the rest; raises EStreamReadError on a
// stream that ends inside them.
void ReadPalette(TStream* stream, const TBitmapInfoHeader& header, TBmpPalette& palette);

// One palette index per byte into buffer[0..width); the packed bytes are
// read into the end of the buffer and expanded forward. False on a short
// stream.
bool ReadBits1(TStream* stream, uint8_t* buffer, int32_t width);
bool ReadBits4(TStream* stream, uint8_t* buffer, int32_t width);
bool ReadBits8(TStream* stream, uint8_t* buffer, int32_t width);

// Index buffers of rows × stride bytes, one index per byte; false on a run
// beyond the buffer or a short stream.
bool DecodeRle8(TStream* stream, uint8_t* buffer, int64_t stride, int32_t rows);
bool DecodeRle4(TStream* stream, uint8_t* buffer, int64_t stride, int32_t rows);

// nil (stream back where it was) when the data is not a readable BMP. With
// opaqueZeroAlpha a 32-bit image whose alpha is all 0 becomes opaque.
TDirectBitmap* ReadBmpBitmap(TStream* stream, bool opaqueZeroAlpha);
// An icon or cursor image in A8R8G8B8, or nil with the stream restored.
TDirectBitmap* ReadIconDibBitmap(TStream* stream);
bool IsAlphaAllZero(TDirectBitmap* bitmap);

}  // namespace cv

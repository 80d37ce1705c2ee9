// Bilinear scaling of 8-, 24- and 32-bit bitmaps or row views: a column
// weight map in 1/256 steps, a vertical blend of two source rows into a
// buffer, then a horizontal pass into the destination row.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

namespace cv {

// A row view: it never owns pixels. It shares the row table of the bitmap
// it was made from, or points into a buffer that its maker owns.
struct TBitmapParams {
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;
  TScanLines Rows;

  int32_t BytesPerPixel() const { return (BitsPerPixel - 1) / 8 + 1; }
};

namespace SysBilinearUtils {

// One destination column: the left source column and the share of the
// column to its right, in 1/256 (0 .. 256).
struct TMap {
  uint16_t Index;
  uint16_t Weight;
};

}  // namespace SysBilinearUtils

// Horizontal row procedure: count destination pixels from one source row.
using TBilinearRowProc = void (*)(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map,
                                  int32_t count);
// Vertical blend of two rows: weight 0 .. 256 is the share of rowB.
using TBlendRowsProc = void (*)(uint8_t* dest, const uint8_t* rowA, const uint8_t* rowB, int32_t byteCount,
                                int32_t weight);

// The state of one resampling run. The map is kept for the widths it was
// built for, so a second pass with the same widths reuses it.
struct TBilinearParams {
  TBilinearRowProc RowProc = nullptr;
  std::vector<uint8_t> Buffer;
  std::vector<SysBilinearUtils::TMap> Map;
  int32_t SourceWidth = 0;
  int32_t DestWidth = 0;
};

// The vertical blend that ResampleRows calls; BlendRows from the start.
extern TBlendRowsProc BlendRowsHook;

void GetBitmapRows(TBitmapParams& view, TSysBitmap* bitmap);
void GetDirectBitmapRows(TBitmapParams& view, TDirectBitmap* bitmap);
// False for a bitmap that is neither a TSysBitmap nor a TDirectBitmap.
bool GetAnyBitmapRows(TBitmapParams& view, TBitmap* bitmap);
// Sizes buffer to the rows and points the view into it.
void NewBitmapRows(TBitmapParams& view, int32_t width, int32_t height, int32_t bits, std::vector<uint8_t>& buffer);

// False, writing nothing, unless both bitmaps share one pixel-format object
// of 8, 24 or 32 bits and both are TSysBitmap or TDirectBitmap.
bool ResizeBitmapBilinear(TBitmap* dest, TBitmap* source);
void ResizeRows8Bilinear(const TBitmapParams& dest, const TBitmapParams& source);
void ResizeRows24Bilinear(const TBitmapParams& dest, const TBitmapParams& source);
void ResizeRows32Bilinear(const TBitmapParams& dest, const TBitmapParams& source);

// The building blocks, exposed for the scalers of other units and for tests.
void BuildBilinearMap(std::vector<SysBilinearUtils::TMap>& map, int32_t destCount, int32_t sourceCount);
void BlendRows(uint8_t* dest, const uint8_t* rowA, const uint8_t* rowB, int32_t byteCount, int32_t weight);
void ResampleRows(TBilinearParams& params, const TBitmapParams& dest, const TBitmapParams& source);

void LerpRow8(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void LerpRow24(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void LerpRow32(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void CopyRow8(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void CopyRow24(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void CopyRow32(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void FillRow8(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void FillRow24(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);
void FillRow32(uint8_t* dest, const uint8_t* source, const SysBilinearUtils::TMap* map, int32_t count);

}  // namespace cv

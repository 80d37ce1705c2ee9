/*
 * Scales bitmaps and row views by bilinear interpolation, one destination row at a time. A resize
 * call checks the bit depth, ResizeRows picks the horizontal procedure that suits the two widths,
 * and ResampleRows runs it for each destination row, either on a blend of two source rows or
 * straight on a source row that needs no blending. TBilinearParams carries the scratch row and the
 * column map between passes. Its RowProc must be set before ResampleRows is called, and the
 * procedure's pixel size must match that of the views.
 */
#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <cstring>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {

using SysBilinearUtils::TMap;

namespace {

constexpr const char16_t* kUnit = u"SysBilinearUtils";
constexpr int32_t kWeightOne = 256;
constexpr uint32_t kLaneMask = 0x00FF00FF;
constexpr uint32_t kHighLaneMask = 0xFF00FF00;
constexpr uint32_t kDifferenceMask = 0xFFFF;

// a + floor((b - a)·w / 256) for 0 <= w <= 256: the masked difference keeps
// the borrow in the bits that the final byte store drops.
inline uint8_t LerpChannel(uint32_t a, uint32_t b, uint32_t w) {
  // Going from 200 to 100 at weight 64, the masked difference is 65436 and the shifted product
  // 16359; the sum 16559 keeps 175 in its low byte, which is 200 - 25.
  return static_cast<uint8_t>(a + ((((b - a) & kDifferenceMask) * w) >> 8));
}

template <int N>
void LerpRow(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  for (int32_t i = 0; i < count; ++i, dest += N) {
    // Each entry reads the pixel at Index and the one after it, even at weight 0, so the source
    // row needs a readable pixel at Index + 1.
    const uint8_t* a = source + size_t(map[i].Index) * N;
    const uint8_t* b = a + N;
    uint32_t w = map[i].Weight;
    for (int c = 0; c < N; ++c) dest[c] = LerpChannel(a[c], b[c], w);
  }
}

template <int N>
void CopyRow(uint8_t* dest, const uint8_t* source, const TMap*, int32_t count) {
  std::memmove(dest, source, size_t(count) * N);
}

template <int N>
void FillRow(uint8_t* dest, const uint8_t* source, const TMap*, int32_t count) {
  uint8_t pixel[N];
  // The pixel is taken out first, so a destination that overlaps the source cannot change it
  // midway.
  std::memcpy(pixel, source, N);
  for (int32_t i = 0; i < count; ++i, dest += N) std::memcpy(dest, pixel, N);
}

// The two channels of one lane pair, blended in one 64-bit product.
inline uint32_t BlendLanes(uint32_t a, uint32_t b, int64_t w) {
  // Both channels share one signed difference. The fraction of the upper channel's product falls
  // into bits 8 to 15, which the mask clears. With a = 0x00640032, b = 0x00C80064 and weight 128
  // the result is 0x0096004B: 100 to 200 gives 150, and 50 to 100 gives 75.
  int64_t difference = int64_t(b) - int64_t(a);
  return static_cast<uint32_t>(difference * w / kWeightOne + a) & kLaneMask;
}

struct TRowProcs {
  TBilinearRowProc general, copy, fill;
};

void ResizeRows(const TBitmapParams& dest, const TBitmapParams& source, const TRowProcs& procs) {
  TBilinearParams params;
  // A single source row is stretched once and then copied to each destination row. rowBuffer holds
  // the pixels that stretched points to, so it has to live through both passes.
  if (source.Height == 1) {
    std::vector<uint8_t> rowBuffer;
    TBitmapParams stretched;
    NewBitmapRows(stretched, dest.Width, 1, source.BitsPerPixel, rowBuffer);
    params.RowProc = procs.general;
    ResampleRows(params, stretched, source);
    params.RowProc = procs.copy;
    ResampleRows(params, dest, stretched);
    return;
  }
  // Equal widths are tested first, so one column to one column is a plain copy.
  if (source.Width == dest.Width)
    params.RowProc = procs.copy;
  else if (source.Width == 1)
    params.RowProc = procs.fill;
  else
    params.RowProc = procs.general;
  ResampleRows(params, dest, source);
}

// The ranges let through are the depths that BytesPerPixel rounds to one size: 17 to 24 bits give
// 3 bytes, the step of the 24-bit row procedures.
void CheckBits(const TBitmapParams& view, int32_t low, int32_t high, int line) {
  if (view.BitsPerPixel < low || view.BitsPerPixel > high) AssertFailure(u"", kUnit, line);
}

}  // namespace

// A replacement has to cope with rowA and rowB being the same row and with byte counts that are
// not a multiple of 4, since ResampleRows can pass both.
TBlendRowsProc BlendRowsHook = BlendRows;

// The row table is copied but the pixels are shared, so the view is good only while the bitmap
// keeps its rows.
void GetBitmapRows(TBitmapParams& view, TSysBitmap* bitmap) {
  view.Width = bitmap->Width;
  view.Height = bitmap->Height;
  view.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  view.Rows = bitmap->ScanLines;
}

void GetDirectBitmapRows(TBitmapParams& view, TDirectBitmap* bitmap) {
  view.Width = bitmap->Width;
  view.Height = bitmap->Height;
  view.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  view.Rows.resize(static_cast<size_t>(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y) view.Rows[static_cast<size_t>(y)] = bitmap->RowAddress(y);
}

bool GetAnyBitmapRows(TBitmapParams& view, TBitmap* bitmap) {
  if (bitmap->IsInstanceOf(&TSysBitmap::ClassInfo)) {
    GetBitmapRows(view, static_cast<TSysBitmap*>(bitmap));
    return true;
  }
  if (bitmap->IsInstanceOf(&TDirectBitmap::ClassInfo)) {
    GetDirectBitmapRows(view, static_cast<TDirectBitmap*>(bitmap));
    return true;
  }
  return false;
}

// Rows lie packed without padding: 5 pixels of 24 bits take 15 bytes. Negative sizes become 0.
// Resizing the buffer afterwards can leave the view's rows dangling.
void NewBitmapRows(TBitmapParams& view, int32_t width, int32_t height, int32_t bits, std::vector<uint8_t>& buffer) {
  view.Width = std::max(width, 0);
  view.Height = std::max(height, 0);
  view.BitsPerPixel = std::max(bits, 1);
  size_t rowBytes = size_t(view.Width) * size_t(view.BytesPerPixel());
  buffer.resize(rowBytes * size_t(view.Height));
  view.Rows.resize(static_cast<size_t>(view.Height));
  for (size_t i = 0; i < view.Rows.size(); ++i) view.Rows[i] = buffer.data() + i * rowBytes;
}

bool ResizeBitmapBilinear(TBitmap* dest, TBitmap* source) {
  if (!dest || !source || dest->PixelFormat != source->PixelFormat || !source->PixelFormat) return false;
  int32_t bits = source->PixelFormat->BitsPerPixel;
  if (bits != 8 && bits != 24 && bits != 32) return false;
  TBitmapParams destView, sourceView;
  if (!GetAnyBitmapRows(destView, dest) || !GetAnyBitmapRows(sourceView, source)) return false;
  switch (bits) {
    case 8: ResizeRows8Bilinear(destView, sourceView); break;
    case 24: ResizeRows24Bilinear(destView, sourceView); break;
    default: ResizeRows32Bilinear(destView, sourceView); break;
  }
  return true;
}

void ResizeRows8Bilinear(const TBitmapParams& dest, const TBitmapParams& source) {
  CheckBits(dest, 1, 8, __LINE__);
  CheckBits(source, 1, 8, __LINE__);
  ResizeRows(dest, source, {LerpRow8, CopyRow8, FillRow8});
}

void ResizeRows24Bilinear(const TBitmapParams& dest, const TBitmapParams& source) {
  CheckBits(dest, 17, 24, __LINE__);
  CheckBits(source, 17, 24, __LINE__);
  ResizeRows(dest, source, {LerpRow24, CopyRow24, FillRow24});
}

void ResizeRows32Bilinear(const TBitmapParams& dest, const TBitmapParams& source) {
  CheckBits(dest, 25, 32, __LINE__);
  CheckBits(source, 25, 32, __LINE__);
  ResizeRows(dest, source, {LerpRow32, CopyRow32, FillRow32});
}

// With two or more destination columns, the first and last fall on the first and last source
// columns. For 3 source and 5 destination columns the ratio is 0.5, and the entries are {0, 0},
// {0, 128}, {1, 0}, {1, 128} and {1, 256}.
void BuildBilinearMap(std::vector<TMap>& map, int32_t destCount, int32_t sourceCount) {
  map.resize(static_cast<size_t>(std::max(destCount, 0)));
  double ratio = destCount < 2 ? 0.0 : double(sourceCount - 1) / double(destCount - 1);
  for (int32_t i = 0; i < destCount; ++i) {
    double x = i * ratio;
    map[static_cast<size_t>(i)] = {static_cast<uint16_t>(TruncInt(x)),
                                   static_cast<uint16_t>(RoundInt(Frac(x) * kWeightOne))};
  }
  // The end position would otherwise map to the last source column at weight 0, and the row
  // procedure would read one pixel past the row. The same column is reached here as the right
  // neighbour of the last but one, at full weight.
  if (sourceCount > 1 && destCount > 0) map.back() = {static_cast<uint16_t>(sourceCount - 2), kWeightOne};
}

void BlendRows(uint8_t* dest, const uint8_t* rowA, const uint8_t* rowB, int32_t byteCount, int32_t weight) {
  int32_t i = 0;
  // Each byte is blended on its own, so a word may straddle 24-bit pixels. Going through memcpy
  // allows rows of any alignment.
  for (; byteCount - i >= 4; i += 4) {
    uint32_t a, b;
    std::memcpy(&a, rowA + i, 4);
    std::memcpy(&b, rowB + i, 4);
    uint32_t lo = BlendLanes(a & kLaneMask, b & kLaneMask, weight);
    uint32_t hi = BlendLanes((a & kHighLaneMask) >> 8, (b & kHighLaneMask) >> 8, weight);
    uint32_t word = lo + (hi << 8);
    std::memcpy(dest + i, &word, 4);
  }
  // Up to 3 bytes are left over. The division truncates toward zero: from 100 to 50 at weight 100
  // the change is -19, giving 81.
  for (; i < byteCount; ++i) {
    int32_t a = rowA[i];
    dest[i] = static_cast<uint8_t>(a + (rowB[i] - a) * weight / kWeightOne);
  }
}

void ResampleRows(TBilinearParams& params, const TBitmapParams& dest, const TBitmapParams& source) {
  if (dest.Width < 1 || dest.Height < 1 || source.Width < 1 || source.Height < 1) return;
  size_t rowBytes = size_t(source.BytesPerPixel()) * size_t(source.Width);
  // The general procedure reads a right neighbour even when the source has one column, so the
  // scratch row gets a spare pixel for it.
  size_t bufferBytes = source.Width == 1 ? 2 * rowBytes : rowBytes;
  if (params.Buffer.size() < bufferBytes) params.Buffer.resize(bufferBytes);
  if (params.Map.empty() || params.SourceWidth != source.Width || params.DestWidth != dest.Width) {
    BuildBilinearMap(params.Map, dest.Width, source.Width);
    params.SourceWidth = source.Width;
    params.DestWidth = dest.Width;
  }
  // Three source rows on four destination rows give a ratio of 2/3; row 1 then lies at 0.667 and
  // blends source rows 0 and 1 with weight 171.
  double ratio = dest.Height == 1 ? 0.0 : double(source.Height - 1) / double(dest.Height - 1);
  uint8_t* buffer = params.Buffer.data();
  const TMap* map = params.Map.data();
  for (int32_t y = 0; y < dest.Height; ++y) {
    uint8_t* out = dest.Rows[static_cast<size_t>(y)];
    // With one source row, the buffer filled for row 0 serves all the later rows.
    if (y > 0 && source.Height <= 1) {
      params.RowProc(out, buffer, map, dest.Width);
      continue;
    }
    double t = y * ratio;
    int32_t i = std::clamp(TruncInt(t), 0, source.Height - 1);
    int32_t h = RoundInt(Frac(t) * kWeightOne);
    // A position right on a source row skips the blend. One-column sources are kept out because
    // only the buffer has the spare pixel, and one-row sources because later rows reuse the
    // buffer.
    if (h <= 0 && source.Height > 1 && source.Width > 1) {
      params.RowProc(out, source.Rows[static_cast<size_t>(i)], map, dest.Width);
      continue;
    }
    // The last row has no successor and is blended with itself, which leaves it unchanged.
    int32_t next = i + 1 < source.Height ? i + 1 : i;
    BlendRowsHook(buffer, source.Rows[static_cast<size_t>(i)], source.Rows[static_cast<size_t>(next)],
                  static_cast<int32_t>(rowBytes), h);
    params.RowProc(out, buffer, map, dest.Width);
  }
}

// The named forms fix the pixel size and share the TBilinearRowProc signature, so they fit into
// TRowProcs; copy and fill take the map only for that reason.
void LerpRow8(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  LerpRow<1>(dest, source, map, count);
}
void LerpRow24(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  LerpRow<3>(dest, source, map, count);
}
void LerpRow32(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  LerpRow<4>(dest, source, map, count);
}
void CopyRow8(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  CopyRow<1>(dest, source, map, count);
}
void CopyRow24(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  CopyRow<3>(dest, source, map, count);
}
void CopyRow32(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  CopyRow<4>(dest, source, map, count);
}
void FillRow8(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  FillRow<1>(dest, source, map, count);
}
void FillRow24(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  FillRow<3>(dest, source, map, count);
}
void FillRow32(uint8_t* dest, const uint8_t* source, const TMap* map, int32_t count) {
  FillRow<4>(dest, source, map, count);
}

}  // namespace cv

/*
 * Implements the pixel storage of a bitmap in the DIB layouts of 1 to 32 bits per pixel. Layout
 * checks a BITMAPINFO and derives the size, stride and palette or channel masks from it; Init then
 * provides memory of its own, while View points at the caller's pixels. Read and Write translate
 * between those stored pixels and COLORREF, so one of the two must have succeeded before them.
 * SameLayout tells whether two bitmaps encode colours alike.
 */
#include <cstring>

#include "winport/internal/gdi_objects.h"
#include "winport/internal/large_blocks.h"
#include "winport/kernel32/kernel32.h"

namespace winport::gdi {

namespace {

constexpr int kMaxPaletteBits = 8;
constexpr DWORD kDefault16Masks[3] = {0x7C00, 0x03E0, 0x001F};
constexpr DWORD kDefault32Masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
// Pixel buffers larger than this are refused rather than attempted.
constexpr int64_t kMaxBitmapBytes = int64_t(1) << 31;

// The position of the lowest set bit: 5 for 0x03E0.
int ShiftOf(DWORD mask) {
  int shift = 0;
  while (shift < 32 && !(mask & (DWORD(1) << shift))) ++shift;
  return shift;
}

int WidthOf(DWORD mask) {
  int bits = 0;
  // Counts the unbroken ones from the lowest set bit: 0x03E0 shifts down to 0x1F, which gives 5.
  // Bits above a gap are not counted.
  for (mask >>= ShiftOf(mask); mask & 1; mask >>= 1) ++bits;
  return bits;
}

BYTE Expand(DWORD value, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return static_cast<BYTE>(value >> (bits - 8));
  DWORD max = (DWORD(1) << bits) - 1;
  // Scales to 0..255 with rounding, so that full intensity stays full: of 5 bits, 31 gives 255 and
  // 16 gives (4080 + 15) / 31 = 132.
  return static_cast<BYTE>((value * 255 + max / 2) / max);
}

DWORD Quantise(BYTE value, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return DWORD(value) << (bits - 8);
  DWORD max = (DWORD(1) << bits) - 1;
  // The way back from Expand, rounded to the nearest step: 132 in 5 bits gives (4092 + 127) / 255
  // = 16 again.
  return (value * max + 127) / 255;
}

}  // namespace

bool Bitmap::Layout(const BITMAPINFO* info) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // INT32_MIN is refused because the height is negated below and its positive counterpart does not
  // fit.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
    return false;
  switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
    return false;
  width = h.biWidth;
  height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  topDown = h.biHeight < 0;
  bitCount = h.biBitCount;
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which take 3 words or
  // 12 bytes. The sum is done in 64 bits because width times bitCount can exceed an int.
  int64_t rowBytes = ((int64_t(width) * bitCount + 31) / 32) * 4;
  if (rowBytes * height > kMaxBitmapBytes) return false;
  stride = static_cast<int>(rowBytes);
  const DWORD* table = reinterpret_cast<const DWORD*>(info->bmiColors);
  if (bitCount <= kMaxPaletteBits) {
    paletteSize = 1 << bitCount;
    // A biClrUsed of 0, or one beyond what the depth can index, means the full table: 256 entries
    // at 8 bits.
    if (h.biClrUsed > 0 && h.biClrUsed < static_cast<DWORD>(paletteSize)) paletteSize = static_cast<int>(h.biClrUsed);
    std::memcpy(palette, info->bmiColors, sizeof(RGBQUAD) * static_cast<size_t>(paletteSize));
  } else if (h.biCompression == BI_BITFIELDS) {
    // With BI_BITFIELDS the three channel masks, red first, stand where a palette would begin.
    std::memcpy(masks, table, sizeof masks);
  } else if (bitCount == 16) {
    std::memcpy(masks, kDefault16Masks, sizeof masks);
  } else {
    // 24-bit bitmaps get these masks too, but Read and Write handle their bytes without them.
    std::memcpy(masks, kDefault32Masks, sizeof masks);
  }
  return true;
}

Bitmap::~Bitmap() {
  // Only the large block needs freeing by hand: memory_ releases itself, and pixels taken by View
  // belong to the caller.
  if (block_) FreeLargeBlock(block_);
}

bool Bitmap::Init(const BITMAPINFO* info, bool toFill) {
  if (!Layout(info)) return false;
  size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  if (block_) FreeLargeBlock(block_);
  // Cleared before the new allocation, so that a failure there cannot lead the destructor to free
  // the old block twice.
  block_ = nullptr;
  memory_.clear();
  if (bytes >= kLargeBlockBytes) {
    block_ = AllocateLargeBlock(bytes, toFill ? BlockStart::kToFill : BlockStart::kZeroed);
    if (!block_) return false;
    bits = static_cast<uint8_t*>(block_);
    // A block to be filled is not requested zeroed, and whoever fills in pixels need not touch the
    // row padding, so it is cleared here. At 3 pixels of 24 bits, 9 of 12 bytes are used and the
    // last 3 are zeroed.
    const size_t used = (static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 7) / 8;
    const size_t rowBytes = static_cast<size_t>(stride);
    if (toFill && used < rowBytes)
      for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        std::memset(bits + y * rowBytes + used, 0, rowBytes - used);
    return true;
  }
  memory_.assign(bytes, 0);
  bits = memory_.data();
  return true;
}

bool Bitmap::View(const BITMAPINFO* info, const void* pixels) {
  if (!pixels || !Layout(info)) return false;
  // The pixels are not copied: they must outlive this use of the bitmap, and a Write changes the
  // caller's memory.
  bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(pixels));
  return true;
}

COLORREF Bitmap::Read(int x, int y) const {
  const uint8_t* row = Row(y);
  if (bitCount <= kMaxPaletteBits) {
    int64_t bit = int64_t(x) * bitCount;
    // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
    int index = (row[bit / 8] >> (8 - bitCount - bit % 8)) & ((1 << bitCount) - 1);
    // A palette shorter than the depth allows leaves indices without an entry; they read as black.
    if (index >= paletteSize) return 0;
    return RGB(palette[index].rgbRed, palette[index].rgbGreen, palette[index].rgbBlue);
  }
  if (bitCount == 24) {
    const uint8_t* p = row + int64_t(x) * 3;
    return RGB(p[2], p[1], p[0]);
  }
  DWORD v = 0;
  std::memcpy(&v, row + int64_t(x) * (bitCount / 8), static_cast<size_t>(bitCount / 8));
  auto channel = [&](int i) { return Expand((v & masks[i]) >> ShiftOf(masks[i]), WidthOf(masks[i])); };
  return RGB(channel(0), channel(1), channel(2));
}

void Bitmap::Write(int x, int y, COLORREF color) {
  uint8_t* row = Row(y);
  BYTE r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  if (bitCount <= kMaxPaletteBits) {
    int best = 0;
    int bestDistance = INT32_MAX;
    for (int i = 0; i < paletteSize; ++i) {
      int dr = palette[i].rgbRed - r, dg = palette[i].rgbGreen - g, db = palette[i].rgbBlue - b;
      int distance = dr * dr + dg * dg + db * db;
      // The strict comparison keeps the first of equally near entries, so duplicates in the
      // palette resolve to the lowest index.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    int64_t bit = int64_t(x) * bitCount;
    int shift = static_cast<int>(8 - bitCount - bit % 8);
    uint8_t mask = static_cast<uint8_t>(((1 << bitCount) - 1) << shift);
    uint8_t& byte = row[bit / 8];
    // Only this pixel's bits change: at 4 bits, writing index 5 at x = 1 turns 0xA3 into 0xA5.
    byte = static_cast<uint8_t>((byte & ~mask) | ((best << shift) & mask));
    return;
  }
  if (bitCount == 24) {
    uint8_t* p = row + int64_t(x) * 3;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    return;
  }
  const BYTE channels[3] = {r, g, b};
  DWORD v = 0;
  // Bits outside the three masks, such as the top byte under the default 32-bit masks, are written
  // as 0.
  for (int i = 0; i < 3; ++i) v |= (Quantise(channels[i], WidthOf(masks[i])) << ShiftOf(masks[i])) & masks[i];
  std::memcpy(row + int64_t(x) * (bitCount / 8), &v, static_cast<size_t>(bitCount / 8));
}

bool Bitmap::SameLayout(const Bitmap& other) const {
  if (bitCount != other.bitCount) return false;
  if (bitCount <= kMaxPaletteBits)
    return paletteSize == other.paletteSize &&
           std::memcmp(palette, other.palette, sizeof(RGBQUAD) * static_cast<size_t>(paletteSize)) == 0;
  // 24-bit pixels have one fixed byte order, so their masks do not matter. Size, stride and row
  // order are not compared.
  return bitCount == 24 || std::memcmp(masks, other.masks, sizeof masks) == 0;
}

}  // namespace winport::gdi

// Windows device-independent bitmaps: TFastDIB owns the header and colour
// table, a DIB section selected into a memory device context (or plain
// memory) and the table of its rows; it decodes RLE data and draws onto a
// device context, also blended by per-pixel alpha. TDibBitmap shows one as
// a TSysBitmap with rows top-down, and the unit's maker makes them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/SysBitmap.h"
#include "winport/gdi32/gdi32_bitmaps.h"

namespace cv {

constexpr int32_t kDibColorEntries = 256;

#pragma pack(push, 1)
struct TDibInfo {
  BITMAPINFOHEADER Header;
  RGBQUAD Colors[kDibColorEntries];
};
#pragma pack(pop)

class TFastDIB;

struct TDibChangeEvent {
  void (*Handler)(void* userData, TFastDIB* dib);
  void* UserData;
};

class TFastDIB : public TRefObject {
 public:
  TFastDIB();

  // GDI objects that users of the DIB keep with it; each one set is deleted
  // with the DIB.
  HGDIOBJ Objects[3];
  HBITMAP Handle;
  int32_t BytesPerLine;
  int32_t AbsHeight;
  int32_t Gap;
  uint8_t* Bits;
  RGBQUAD* Colors;
  TDibInfo Info;
  HDC DC;
  uint8_t BlueBits, GreenBits, RedBits;
  uint8_t BlueShift, GreenShift, RedShift;
  uint8_t GreenPos, RedPos;
  // Rows in memory order: row i at Bits + i × BytesPerLine.
  std::vector<uint8_t*> Rows;
  bool OwnsDC;
  bool OwnsBits;
  bool OwnsHandle;
  bool UseSection;
  TDibChangeEvent OnChange;

  int32_t Width() const { return Info.Header.biWidth; }
  int32_t Depth() const { return Info.Header.biBitCount; }
  // The memory row that holds image row y (counted from the top).
  uint8_t* ImageRow(int32_t y) const;
  // Memory row i seen as pixels of the DIB's depth: nil for another depth.
  uint8_t* Rows8(int32_t i) const { return Depth() <= 8 ? Rows[static_cast<size_t>(i)] : nullptr; }
  uint16_t* Rows16(int32_t i) const {
    return Depth() == 16 ? reinterpret_cast<uint16_t*>(Rows[static_cast<size_t>(i)]) : nullptr;
  }
  TFColor* Rows24(int32_t i) const {
    return Depth() == 24 ? reinterpret_cast<TFColor*>(Rows[static_cast<size_t>(i)]) : nullptr;
  }
  TFColorA* Rows32(int32_t i) const {
    return Depth() == 32 ? reinterpret_cast<TFColorA*>(Rows[static_cast<size_t>(i)]) : nullptr;
  }

  void SetSize(int32_t width, int32_t height, int32_t depth);
  // SetSize for a caller that writes every pixel before the DIB is read, as
  // a decoder does: the memory of a big DIB is not cleared first, only the
  // padding at row ends (Gap) is zero.
  void SetSizeToFill(int32_t width, int32_t height, int32_t depth);
  // A negative height makes the DIB top-down; depth 0 is the screen's.
  // Depth 15 is made as a 16-bit DIB of 5-5-5 pixels.
  void SetSizeEx(uint8_t* bits, int32_t width, int32_t height, int32_t depth, int32_t redBits, int32_t greenBits,
                 int32_t blueBits);
  // RLE compression in info describes the data that the caller decodes next.
  void SetSizeFromInfo(const BITMAPINFO* info);
  void DecodeRLE8(std::span<const uint8_t> data);
  void DecodeRLE4(std::span<const uint8_t> data);
  void Draw(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY);
  // 32-bit DIBs are blended over the DC by their straight alpha.
  void DrawAlpha(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY);

 protected:
  void Dispose() override;

 private:
  void FreeResources();
  std::vector<uint8_t> memory_;
  // The pixels of a big DIB, from the kernel's pages (VirtualAlloc), which
  // the platform keeps for the next big picture when this one goes.
  void* block_ = nullptr;
  // Set while SetSizeToFill makes the memory.
  bool toFill_ = false;
};

// The green width of a 16-bit screen, read back from a compatible pixel.
int32_t ProbeScreenGreenBits();

// 8 "Y8", 15 "B5G5R5X1", 16 "B5G6R5", 24 "R8G8B8", 32 "A8R8G8B8".
TPixelFormat* PixelFormatForDibDepth(int32_t depth);
// The format that names the DIB's pixels: for 16 bits, 5-6-5 or 5-5-5 by
// its green width.
TPixelFormat* PixelFormatOfDib(const TFastDIB* dib);

class TDibBitmap : public TSysBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TDibBitmap(TFastDIB* dib, bool ownsDib, TPixelFormat* format);

  TFastDIB* DIB;
  bool OwnsDIB;

 protected:
  void Dispose() override;
};

TDibBitmap* WrapFastDIB(TFastDIB* dib, bool ownsDib);
TDibBitmap* CreateDibBitmap(int32_t width, int32_t height, int32_t depth);

}  // namespace cv

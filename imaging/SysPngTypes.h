// Memory-only stand-ins, named after the graphics objects they resemble,
// in which the PNG decoder keeps its picture: a device context that holds
// what was selected into it and a bitmap that owns bottom-up rows. Nothing
// here calls the platform's graphics.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "winport/gdi32/gdi32_bitmaps.h"

namespace cv::SysPngTypes {

// Zero-filled bytes of a picture. A big picture's come from the kernel's
// pages, which the platform keeps for the next big picture when these go,
// so that a decode does not pay for fresh memory each time; small ones
// from the heap.
class TPictureMemory {
 public:
  TPictureMemory() = default;
  TPictureMemory(const TPictureMemory&) = delete;
  TPictureMemory& operator=(const TPictureMemory&) = delete;
  ~TPictureMemory() { Clear(); }

  // n zero bytes in place of the old ones; raises std::bad_alloc.
  void Reset(size_t n);
  void Clear();
  uint8_t* Data() const { return bytes_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

 private:
  std::vector<uint8_t> small_;
  void* block_ = nullptr;
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

class HBITMAP : public TRefObject {
 public:
  BITMAPINFOHEADER Header;
  // A view of the rows for bit counts 8, 24 and 32, else nil.
  TSysBitmap* View;
  TPictureMemory Bits;
  // Memory rows: picture row y at index height − 1 − y.
  TScanLines Rows;
};

class HDC : public TRefObject {
 public:
  HBITMAP* Bitmap;
};

HDC* CreateCompatibleDC();
// usage must be 0; bit counts 1, 2, 4, 8, 24 and 32. The new bitmap is
// selected into dc; bits receives the address of its pixel bytes.
HBITMAP* CreateDIBSection(HDC* dc, const BITMAPINFOHEADER& header, uint32_t usage, uint8_t*& bits);
// Puts a bitmap into the context's slot and answers the previous one.
HBITMAP* SelectObject(HDC* dc, HBITMAP* bitmap);
// Releases the bitmap's view, then the bitmap.
void DeleteObject(HBITMAP* bitmap);
// Clears the context's slot and releases it.
void DeleteDC(HDC* dc);

// The bytes of one row: bit count × width rounded up to 32 bits.
int32_t DibRowBytes(int64_t width, int32_t bitCount);

}  // namespace cv::SysPngTypes

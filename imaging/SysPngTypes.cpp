/*
 * Keeps a PNG picture's pixels in plain memory behind functions shaped like the platform's bitmap
 * calls. CreateDIBSection allocates the rows, builds a view over them where a pixel format fits,
 * and puts the bitmap into the context's slot. That slot is a bare pointer: the bitmap belongs to
 * the caller, who releases it with DeleteObject, and the context separately with DeleteDC.
 */
#include "imaging/SysPngTypes.h"

#include <cstring>
#include <utility>
#include <new>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_memory.h"

namespace cv::SysPngTypes {

namespace {

constexpr char16_t kUnitName[] = u"SysPngTypes";
constexpr int kUsageLine = 312;
constexpr int kBitCountLine = 323;
// Pictures this big and more take the kernel's pages.
constexpr size_t kLargePictureBytes = size_t(1) << 20;

TPixelFormat* ViewFormat(int32_t bitCount) {
  switch (bitCount) {
    case 8: return A8;
    case 24: return R8G8B8;
    case 32: return A8R8G8B8;
    default: return nullptr;
  }
}

bool IsKnownBitCount(int32_t bitCount) {
  return bitCount == 1 || bitCount == 2 || bitCount == 4 || ViewFormat(bitCount) != nullptr;
}

}  // namespace

void TPictureMemory::Reset(size_t n) {
  // The old memory goes before the new is taken, and a failed allocation leaves the object empty.
  Clear();
  if (n >= kLargePictureBytes) {
    block_ = VirtualAlloc(nullptr, static_cast<SIZE_T>(n), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block_) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(block_);
  } else {
    small_.assign(n, 0);
    bytes_ = small_.data();
  }
  size_ = n;
}

void TPictureMemory::Clear() {
  if (block_) VirtualFree(std::exchange(block_, nullptr), 0, MEM_RELEASE);
  // Swapping with an empty vector gives the heap memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(small_);
  bytes_ = nullptr;
  size_ = 0;
}

// A row of 5 pixels at 24 bits is 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes. The 64-bit
// width keeps the product from overflowing.
int32_t DibRowBytes(int64_t width, int32_t bitCount) { return static_cast<int32_t>((width * bitCount + 31) / 32 * 4); }

HDC* CreateCompatibleDC() { return New<HDC>(); }

HBITMAP* CreateDIBSection(HDC* dc, const BITMAPINFOHEADER& header, uint32_t usage, uint8_t*& bits) {
  if (usage != 0) AssertFailure(u"", kUnitName, kUsageLine);
  const int32_t bitCount = header.biBitCount;
  if (!IsKnownBitCount(bitCount)) AssertFailure(u"", kUnitName, kBitCountLine);
  auto bitmap = TRef<HBITMAP>::Adopt(New<HBITMAP>());
  bitmap->Header = header;
  const int32_t width = header.biWidth, height = header.biHeight;
  const size_t rowBytes = static_cast<size_t>(DibRowBytes(width, bitCount));
  bitmap->Bits.Reset(size_t(height) * rowBytes);
  bitmap->Rows.resize(size_t(height));
  for (int32_t i = 0; i < height; ++i) bitmap->Rows[size_t(i)] = bitmap->Bits.Data() + size_t(i) * rowBytes;
  if (TPixelFormat* format = ViewFormat(bitCount)) {
    // The view wants picture row 0 first, which is the last row in memory, so the pointers are
    // reversed and the stride is negative.
    TScanLines topDown(bitmap->Rows.rbegin(), bitmap->Rows.rend());
    bitmap->View = New<TSysBitmap>(TSize{width, height}, format, std::move(topDown), -static_cast<int32_t>(rowBytes));
  }
  SelectObject(dc, bitmap.Get());
  bits = bitmap->Bits.Data();
  return bitmap.Detach();
}

HBITMAP* SelectObject(HDC* dc, HBITMAP* bitmap) { return std::exchange(dc->Bitmap, bitmap); }

void DeleteObject(HBITMAP* bitmap) {
  if (!bitmap) return;
  // The view's rows point into the bitmap's memory, so the view has to go first.
  cv::Free(std::exchange(bitmap->View, nullptr));
  bitmap->Free();
}

void DeleteDC(HDC* dc) {
  if (!dc) return;
  // The bitmap in the slot is only forgotten here, not released.
  dc->Bitmap = nullptr;
  dc->Free();
}

}  // namespace cv::SysPngTypes

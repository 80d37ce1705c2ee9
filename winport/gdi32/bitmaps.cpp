#include <algorithm>
#include <cstring>
#include <vector>

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/internal/gdi_objects.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"

using winport::gdi::Bitmap;
using winport::gdi::DC;

namespace {

constexpr int kMaxPaletteBits = 8;

// The bitmap a fresh memory DC holds: 1 × 1, monochrome, never deleted.
HBITMAP StockBitmap() {
  static HBITMAP stock = [] {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[2];
    } info{};
    info.header = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    info.colors[1] = {255, 255, 255, 0};
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->Init(reinterpret_cast<const BITMAPINFO*>(&info));
    bitmap->stock = true;
    return static_cast<HBITMAP>(winport::RegisterHandle(bitmap));
  }();
  return stock;
}

std::shared_ptr<Bitmap> SelectedBitmap(HDC hdc) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc || dc->screen) return nullptr;
  return winport::gdi::LookupAs<Bitmap>(dc->bitmap);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Clips a cx × cy block from (sx, sy) of a source to (dx, dy) of a
// destination; false when nothing is left.
bool ClipBlock(int& dx, int& dy, int& cx, int& cy, int& sx, int& sy, const Bitmap& dest, const Bitmap& source) {
  auto clipAxis = [](int& d, int& s, int& n, int destSize, int sourceSize) {
    int64_t cut = std::max<int64_t>({0, -int64_t(d), -int64_t(s)});
    int64_t start = d + cut, from = s + cut;
    int64_t count = std::min<int64_t>({int64_t(n) - cut, destSize - start, sourceSize - from});
    if (count <= 0) return false;
    d = static_cast<int>(start);
    s = static_cast<int>(from);
    n = static_cast<int>(count);
    return true;
  };
  return clipAxis(dx, sx, cx, dest.width, source.width) && clipAxis(dy, sy, cy, dest.height, source.height);
}

// Copies through a buffer, so that a block may overlap itself.
void CopyBlock(Bitmap& dest, int dx, int dy, const Bitmap& source, int sx, int sy, int cx, int cy) {
  if (dest.SameLayout(source) && source.bitCount >= kMaxPaletteBits) {
    size_t bytesPerPixel = static_cast<size_t>(source.bitCount / 8);
    size_t rowBytes = static_cast<size_t>(cx) * bytesPerPixel;
    std::vector<uint8_t> buffer(rowBytes * static_cast<size_t>(cy));
    for (int i = 0; i < cy; ++i)
      std::memcpy(buffer.data() + rowBytes * static_cast<size_t>(i), source.Row(sy + i) + size_t(sx) * bytesPerPixel,
                  rowBytes);
    for (int i = 0; i < cy; ++i)
      std::memcpy(dest.Row(dy + i) + size_t(dx) * bytesPerPixel, buffer.data() + rowBytes * static_cast<size_t>(i),
                  rowBytes);
    return;
  }
  std::vector<COLORREF> buffer(static_cast<size_t>(cx) * static_cast<size_t>(cy));
  for (int i = 0; i < cy; ++i)
    for (int j = 0; j < cx; ++j) buffer[size_t(i) * size_t(cx) + size_t(j)] = source.Read(sx + j, sy + i);
  for (int i = 0; i < cy; ++i)
    for (int j = 0; j < cx; ++j) dest.Write(dx + j, dy + i, buffer[size_t(i) * size_t(cx) + size_t(j)]);
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  if (bits) *bits = nullptr;
  if (usage != DIB_RGB_COLORS || section) {
    Fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto bitmap = std::make_shared<Bitmap>();
  if (!bitmap->Init(info)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bits) *bits = bitmap->bits;
  return static_cast<HBITMAP>(winport::RegisterHandle(bitmap));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc || cx <= 0 || cy <= 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  info.header = {sizeof(BITMAPINFOHEADER), cx, -cy, 1, winport::gdi::kScreenBitsPerPixel, BI_RGB, 0, 0, 0, 0, 0};
  if (!dc->screen) {
    auto selected = winport::gdi::LookupAs<Bitmap>(dc->bitmap);
    info.header.biBitCount = static_cast<WORD>(selected->bitCount);
    if (selected->bitCount <= kMaxPaletteBits) {
      std::memcpy(info.colors, selected->palette, sizeof(RGBQUAD) * static_cast<size_t>(selected->paletteSize));
      info.header.biClrUsed = static_cast<DWORD>(selected->paletteSize);
    } else if (selected->bitCount != 24) {
      info.header.biCompression = BI_BITFIELDS;
      std::memcpy(info.colors, selected->masks, sizeof selected->masks);
    }
  }
  auto bitmap = std::make_shared<Bitmap>();
  if (!bitmap->Init(reinterpret_cast<const BITMAPINFO*>(&info))) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HBITMAP>(winport::RegisterHandle(bitmap));
}

HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !winport::gdi::LookupAs<DC>(hdc)) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<DC>();
  dc->bitmap = StockBitmap();
  return static_cast<HDC>(winport::RegisterHandle(dc));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (dc && winport::gdi::LookupAs<winport::gdi::Font>(object)) return winport::gdi::SelectFont(*dc, object);
  auto bitmap = winport::gdi::LookupAs<Bitmap>(object);
  if (!dc || dc->screen || !bitmap) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!bitmap->stock && bitmap->selectedInto && bitmap->selectedInto != hdc) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP previous = dc->bitmap;
  if (auto old = winport::gdi::LookupAs<Bitmap>(previous); old && !old->stock) old->selectedInto = nullptr;
  if (!bitmap->stock) bitmap->selectedInto = hdc;
  dc->bitmap = static_cast<HBITMAP>(object);
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (winport::gdi::LookupAs<winport::gdi::Font>(object)) return winport::gdi::DeleteFont(object);
  auto bitmap = winport::gdi::LookupAs<Bitmap>(object);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE);
  if (bitmap->stock) return TRUE;
  if (bitmap->selectedInto) return Fail(ERROR_BUSY);
  winport::UnregisterHandle(object);
  return TRUE;
}

BOOL DeleteDC(HDC hdc) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc || dc->screen) return Fail(ERROR_INVALID_HANDLE);
  if (auto bitmap = winport::gdi::LookupAs<Bitmap>(dc->bitmap); bitmap && !bitmap->stock)
    bitmap->selectedInto = nullptr;
  winport::UnregisterHandle(hdc);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (!winport::gdi::LookupAs<DC>(hdc)) return 0;
  switch (index) {
    case BITSPIXEL: return winport::gdi::kScreenBitsPerPixel;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return winport::gdi::kScreenPixelsPerInch;
    default: return 0;
  }
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY) return Fail(ERROR_NOT_SUPPORTED);
  auto dest = SelectedBitmap(hdc);
  auto source = SelectedBitmap(hdcSrc);
  if (!dest || !source) return Fail(ERROR_INVALID_HANDLE);
  if (ClipBlock(x, y, cx, cy, x1, y1, *dest, *source)) CopyBlock(*dest, x, y, *source, x1, y1, cx, cy);
  return TRUE;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (rop != SRCCOPY || usage != DIB_RGB_COLORS || destWidth != srcWidth || destHeight != srcHeight) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  auto dest = SelectedBitmap(hdc);
  Bitmap source;
  if (!dest || !source.View(info, bits)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int top = source.topDown ? ySrc : source.height - ySrc - srcHeight;
  int rows = srcHeight;
  if (ClipBlock(xDest, yDest, srcWidth, srcHeight, xSrc, top, *dest, source))
    CopyBlock(*dest, xDest, yDest, source, xSrc, top, srcWidth, srcHeight);
  return rows;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto bitmap = SelectedBitmap(hdc);
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return CLR_INVALID;
  bitmap->Write(x, y, color);
  return bitmap->Read(x, y);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto bitmap = SelectedBitmap(hdc);
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return CLR_INVALID;
  return bitmap->Read(x, y);
}

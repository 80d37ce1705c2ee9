/*
 * Implements GDI bitmaps, memory DCs, solid brushes, block copies and pixel access over objects
 * kept behind registered handles. A drawing call resolves its HDC through TargetOf into a
 * DrawTarget: a bitmap, the offset from DC to bitmap coordinates and, for a window DC, a surface
 * that stays locked until the target is destroyed. The call then clips to the bitmap, copies or
 * writes pixels, and reports the change with Changed. Memory DCs draw into their selected bitmap,
 * window DCs into a temporary view of the clipped surface, and screen DCs give no target.
 * Selecting and deleting keep selectedInto current, which ties a non-stock bitmap to one DC at a
 * time.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/internal/gdi_objects.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_monitors.h"
#include "winport/user32/user32_sysparams.h"

using winport::gdi::Bitmap;
using winport::gdi::DC;

namespace {

// Bitmaps up to this depth carry a palette. It is also the smallest depth at which a pixel fills
// whole bytes, which the fast path of CopyBlock needs.
constexpr int kMaxPaletteBits = 8;

// The bitmap a fresh memory DC holds: 1 × 1, monochrome, never deleted.
HBITMAP StockBitmap() {
  // Built once and shared by the memory DCs, which is why the stock flag exempts it from the
  // selectedInto bookkeeping and from deletion.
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

// Returns FALSE so that a BOOL function can fail in one statement; functions that return handles
// ignore the result and return nullptr themselves.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}



// Clips a cx × cy block from (sx, sy) of a source to (dx, dy) of a
// destination; false when nothing is left.
bool ClipBlock(int& dx, int& dy, int& cx, int& cy, int& sx, int& sy, const Bitmap& dest, const Bitmap& source) {
  // Moves both starts in by the same cut until neither is negative, then limits the count to what
  // both sides hold. With d = -3, s = 2, n = 10, a destination of 5 and a source of 20, cut is 3,
  // so d = 0, s = 5 and n = min(7, 5, 15) = 5. The 64-bit sums cannot overflow for int inputs.
  auto clipAxis = [](int& d, int& s, int& n, int destSize, int sourceSize) {
    int64_t cut = std::max<int64_t>({0, -int64_t(d), -int64_t(s)});
    int64_t start = d + cut, from = s + cut;
    int64_t count = std::min<int64_t>({int64_t(n) - cut, destSize - start, sourceSize - from});
    // A zero or negative size ends here too, before this axis is changed.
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
  // With equal layouts the raw bytes can be copied without a detour through COLORREF. Below 8 bits
  // several pixels share a byte, so those depths take the pixel path.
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

namespace {

// Clears the caller's pointer first, so that each failure below leaves it null.
HBITMAP MakeDIBSection(const BITMAPINFO* info, UINT usage, void** bits, bool toFill) {
  if (bits) *bits = nullptr;
  if (usage != DIB_RGB_COLORS) {
    Fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto bitmap = std::make_shared<Bitmap>();
  if (!bitmap->Init(info, toFill)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bits) *bits = bitmap->bits;
  return static_cast<HBITMAP>(winport::RegisterHandle(bitmap));
}

}  // namespace

// The DC and the offset are ignored. A section handle is refused, with the pointer cleared as on
// the other failures.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  if (section) {
    if (bits) *bits = nullptr;
    Fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return MakeDIBSection(info, usage, bits, false);
}

HBITMAP winport::CreateDIBSectionToFill(HDC, const BITMAPINFO* info, UINT usage, void** bits) {
  return MakeDIBSection(info, usage, bits, true);
}

// Describes a bitmap in the format of what the DC draws on and lets Bitmap::Init build it. A fresh
// memory DC holds the monochrome stock bitmap, so the result for it is monochrome as well.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc || cx <= 0 || cy <= 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The table has room for a full 8-bit palette; for BI_BITFIELDS the colour masks take its place
  // directly after the header.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  // The negative height makes the rows run top-down.
  info.header = {sizeof(BITMAPINFOHEADER), cx, -cy, 1, winport::gdi::kScreenBitsPerPixel, BI_RGB, 0, 0, 0, 0, 0};
  // A window DC is compatible with the screen, as the screen's DC is.
  if (!dc->screen && !dc->window) {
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

// The given DC is only checked, not copied from; null is accepted.
HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !winport::gdi::LookupAs<DC>(hdc)) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<DC>();
  dc->bitmap = StockBitmap();
  return static_cast<HDC>(winport::RegisterHandle(dc));
}

// Fonts may go into DCs of other kinds, but bitmaps only into memory DCs. Returns the bitmap that
// was selected before, which the caller needs to restore it.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (dc && winport::gdi::LookupAs<winport::gdi::Font>(object)) return winport::gdi::SelectFont(*dc, object);
  auto bitmap = winport::gdi::LookupAs<Bitmap>(object);
  if (!dc || dc->screen || dc->window || !bitmap) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!bitmap->stock && bitmap->selectedInto && bitmap->selectedInto != hdc) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP previous = dc->bitmap;
  // Release the old bitmap before claiming the new one: when both are the same, the next line sets
  // selectedInto again, while the reverse order would leave it null.
  if (auto old = winport::gdi::LookupAs<Bitmap>(previous); old && !old->stock) old->selectedInto = nullptr;
  if (!bitmap->stock) bitmap->selectedInto = hdc;
  dc->bitmap = static_cast<HBITMAP>(object);
  return previous;
}

// Deleting the stock bitmap reports success and leaves it in place. A bitmap still selected into a
// DC fails with ERROR_BUSY, since the DC keeps using its handle.
BOOL DeleteObject(HGDIOBJ object) {
  if (winport::gdi::LookupAs<winport::gdi::Font>(object)) return winport::gdi::DeleteFont(object);
  if (winport::gdi::LookupAs<winport::gdi::Brush>(object)) {
    winport::UnregisterHandle(object);
    return TRUE;
  }
  auto bitmap = winport::gdi::LookupAs<Bitmap>(object);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE);
  if (bitmap->stock) return TRUE;
  if (bitmap->selectedInto) return Fail(ERROR_BUSY);
  winport::UnregisterHandle(object);
  return TRUE;
}

// A memory DC must let go of its bitmap here, or the bitmap could no longer be deleted or selected
// elsewhere.
BOOL DeleteDC(HDC hdc) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc || dc->window) return Fail(ERROR_INVALID_HANDLE);
  if (dc->screen) {
    winport::UnregisterHandle(hdc);
    return TRUE;
  }
  if (auto bitmap = winport::gdi::LookupAs<Bitmap>(dc->bitmap); bitmap && !bitmap->stock)
    bitmap->selectedInto = nullptr;
  winport::UnregisterHandle(hdc);
  return TRUE;
}

// Any valid DC is answered from the first monitor in the list, so the list must not be empty. A
// bad handle or an unknown index gives 0.
int GetDeviceCaps(HDC hdc, int index) {
  if (!winport::gdi::LookupAs<DC>(hdc)) return 0;
  auto monitors = winport::CurrentMonitors();
  const auto& primary = monitors.front();
  switch (index) {
    case HORZRES: return primary.bounds.right - primary.bounds.left;
    case VERTRES: return primary.bounds.bottom - primary.bounds.top;
    case VREFRESH: return primary.refreshHz;
    case BITSPIXEL: return primary.bitsPerPixel;
    case PLANES: return 1;
    case LOGPIXELSX: return primary.dpiX;
    case LOGPIXELSY: return primary.dpiY;
    default: return 0;
  }
}

// A block that is clipped away completely still counts as success.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY) return Fail(ERROR_NOT_SUPPORTED);
  winport::gdi::DrawTarget dest, source;
  // One DC is resolved once, and the source borrows its bitmap: a second TargetOf on a window DC
  // would lock the same surface mutex again on this thread.
  if (hdc == hdcSrc) {
    if (!winport::gdi::TargetOf(hdc, &dest)) return Fail(ERROR_INVALID_HANDLE);
    source.bitmap = dest.bitmap;
    source.offset = dest.offset;
  } else if (!winport::gdi::TargetOf(hdc, &dest) || !winport::gdi::TargetOf(hdcSrc, &source)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  x += dest.offset.x, y += dest.offset.y, x1 += source.offset.x, y1 += source.offset.y;
  if (ClipBlock(x, y, cx, cy, x1, y1, *dest.bitmap, *source.bitmap)) {
    CopyBlock(*dest.bitmap, x, y, *source.bitmap, x1, y1, cx, cy);
    dest.Changed();
  }
  return TRUE;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (rop != SRCCOPY || usage != DIB_RGB_COLORS || destWidth != srcWidth || destHeight != srcHeight) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  winport::gdi::DrawTarget dest;
  Bitmap source;
  if (!winport::gdi::TargetOf(hdc, &dest) || !source.View(info, bits)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  xDest += dest.offset.x, yDest += dest.offset.y;
  // In a bottom-up source ySrc counts from the bottom row. With height 100, ySrc 10 and 20 rows,
  // the block starts at row 70 from the top.
  int top = source.topDown ? ySrc : source.height - ySrc - srcHeight;
  // Saved before ClipBlock shrinks srcHeight, because the result is the requested number of rows.
  int rows = srcHeight;
  if (ClipBlock(xDest, yDest, srcWidth, srcHeight, xSrc, top, *dest.bitmap, source)) {
    CopyBlock(*dest.bitmap, xDest, yDest, source, xSrc, top, srcWidth, srcHeight);
    dest.Changed();
  }
  return rows;
}

// Reads the pixel back, so the caller gets the colour as the bitmap's format holds it.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  winport::gdi::DrawTarget target;
  if (!winport::gdi::TargetOf(hdc, &target)) return CLR_INVALID;
  auto& bitmap = *target.bitmap;
  x += target.offset.x, y += target.offset.y;
  if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return CLR_INVALID;
  bitmap.Write(x, y, color);
  target.Changed();
  return bitmap.Read(x, y);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  winport::gdi::DrawTarget target;
  if (!winport::gdi::TargetOf(hdc, &target)) return CLR_INVALID;
  auto& bitmap = *target.bitmap;
  x += target.offset.x, y += target.offset.y;
  if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return CLR_INVALID;
  return bitmap.Read(x, y);
}

// Either name may be "DISPLAY", in exactly this case. The DC serves for queries and as a model for
// compatible bitmaps; TargetOf refuses it.
HDC CreateDCA(const char* driver, const char* device, const char*, const void*) {
  auto isDisplay = [](const char* name) { return name && std::strcmp(name, "DISPLAY") == 0; };
  if (!isDisplay(driver) && !isDisplay(device)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_shared<DC>();
  dc->screen = true;
  return static_cast<HDC>(winport::RegisterHandle(dc));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<winport::gdi::Brush>();
  brush->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(winport::RegisterHandle(brush));
}

namespace winport::gdi {

DrawTarget::~DrawTarget() = default;

// Marks the whole clipped area, not just the pixels written. It relies on the lock in held; a
// memory bitmap has no surface to tell.
void DrawTarget::Changed() {
  if (surface) surface->MarkChangedLocked(area);
}

bool TargetOf(HDC hdc, DrawTarget* target) {
  auto dc = LookupAs<DC>(hdc);
  if (!dc || dc->screen) return false;
  if (!dc->window) {
    target->bitmap = LookupAs<Bitmap>(dc->bitmap);
    return target->bitmap != nullptr;
  }
  SurfaceTarget where;
  if (!FindSurfaceTarget(dc->window, &where)) return false;
  RECT clip = where.clip;
  if (dc->clipped) {
    // The DC's own clip is relative to its origin, so it is shifted to surface coordinates before
    // the two are intersected.
    RECT own{dc->clip.left + where.origin.x, dc->clip.top + where.origin.y, dc->clip.right + where.origin.x,
             dc->clip.bottom + where.origin.y};
    clip = {std::max(clip.left, own.left), std::max(clip.top, own.top), std::min(clip.right, own.right),
            std::min(clip.bottom, own.bottom)};
  }
  target->surface = where.surface;
  // Taken before the surface's size and rows are read, and kept by the caller's target.
  target->held = std::unique_lock<std::mutex>(where.surface->lock);
  auto& surface = *where.surface;
  surface.BeforeWriteLocked();
  clip = {std::max<LONG>(clip.left, 0), std::max<LONG>(clip.top, 0), std::min<LONG>(clip.right, surface.width),
          std::min<LONG>(clip.bottom, surface.height)};
  // Disjoint rectangles intersect to a negative size, which is collapsed to zero here.
  if (clip.right < clip.left) clip.right = clip.left;
  if (clip.bottom < clip.top) clip.bottom = clip.top;
  // A view of no pixels still needs a valid row pointer.
  static uint32_t nothing;
  bool empty = clip.left >= clip.right || clip.top >= clip.bottom;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), empty ? 1 : clip.right - clip.left, empty ? -1 : -(clip.bottom - clip.top),
                    1, 32, BI_RGB, 0, 0, 0, 0, 0};
  auto view = std::make_shared<Bitmap>();
  uint32_t* first = empty ? &nothing : surface.Row(clip.top) + clip.left;
  view->View(&info, first);
  // Zeroed after View has accepted a 1 × 1 image, so that the callers' bounds checks reject all
  // pixels.
  if (empty) {
    view->width = 0;
    view->height = 0;
  } else {
    // The view's rows lie a full surface row apart: for a surface 800 pixels wide the stride is
    // 3200 bytes, even when the clip is 100 wide.
    view->stride = surface.width * 4;
  }
  target->bitmap = std::move(view);
  // With the origin at x = 100 and the clip starting at 110, the offset is -10, so DC x = 10 lands
  // on column 0 of the view.
  target->offset = {where.origin.x - clip.left, where.origin.y - clip.top};
  target->area = clip;
  return true;
}

bool BrushColor(HBRUSH brush, COLORREF* color) {
  // Handles are small numbers too, so a brush is looked for first.
  if (auto solid = LookupAs<Brush>(brush)) {
    *color = solid->color;
    return true;
  }
  // A brush may also be a system colour index plus one, so the value 6 asks for colour 5. The one
  // added keeps index 0 apart from a null brush.
  constexpr uintptr_t kSystemColorLimit = 32;
  auto value = reinterpret_cast<uintptr_t>(brush);
  if (!value || value > kSystemColorLimit) return false;
  *color = GetSysColor(static_cast<int>(value - 1));
  return true;
}

}  // namespace winport::gdi

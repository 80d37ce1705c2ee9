/*
 * Makes cursor and icon objects from system ids, cursor files or bitmaps, draws them, and stores
 * the pictures of layered windows. File and bitmap sources end in one form: a Cursor with top-down
 * rows of 32-bit pixels, blue in the lowest byte and alpha in the highest, registered as a handle.
 * A system cursor carries just its id and is marked shared. Later calls turn the handle back into
 * the object through LookupCursor. The current cursor and the layered pictures live in the shared
 * window model and are touched only under its lock.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "winport/internal/cursors.h"
#include "winport/internal/gdi_objects.h"
#include "winport/internal/paths.h"
#include "winport/internal/utf.h"
#include "winport/internal/video.h"
#include "winport/internal/window_ops.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_resources.h"
#include "winport/user32/user32_cursors.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_testing.h"

using winport::Cursor;

namespace {

constexpr WORD kSystemCursors[] = {32512, 32513, 32514, 32515, 32642, 32643, 32644, 32645, 32646, 32649};
// A name whose pointer value is below this limit is an integer id packed into the pointer, so it
// must not be read as a string.
constexpr uintptr_t kResourceIdLimit = 0x10000;
// A cursor file larger than this is not a cursor.
constexpr std::streamsize kMaxCursorFileBytes = 1 << 22;
constexpr int kMaxCursorSide = 256;
constexpr uint16_t kCursorFileType = 2;

// Each known id is registered once and then served from the map, so repeated loads return the same
// handle. An unknown id gives null before the lock is taken.
HCURSOR SystemCursor(WORD id) {
  static std::mutex lock;
  // The map is allocated and not deleted, so it stays valid for calls made while static objects
  // are being destroyed at exit.
  static std::map<WORD, HCURSOR>* made = new std::map<WORD, HCURSOR>;
  bool known = false;
  for (WORD w : kSystemCursors) known |= w == id;
  if (!known) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  auto it = made->find(id);
  if (it != made->end()) return it->second;
  auto cursor = std::make_shared<Cursor>();
  cursor->systemId = id;
  // DestroyIcon leaves shared cursors registered. Without this flag one caller could destroy the
  // handle that the map goes on giving to others.
  cursor->shared = true;
  auto handle = static_cast<HCURSOR>(winport::RegisterHandle(cursor));
  made->emplace(id, handle);
  return handle;
}

// Reads little-endian byte by byte, so the offset needs no alignment. The caller must have checked
// that both bytes exist. The uint8_t casts keep bytes of 0x80 and above from being sign-extended.
uint16_t Read16(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | (static_cast<uint8_t>(data[at + 1]) << 8));
}
uint32_t Read32(const std::string& data, size_t at) {
  return Read16(data, at) | (static_cast<uint32_t>(Read16(data, at + 2)) << 16);
}

// The first image of a .cur file: 32-bit with alpha, or 24-bit with its AND
// mask. Anything else, or a damaged file, gives nil.
HCURSOR LoadCursorFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  std::string data;
  // One byte more than the limit is requested, so a file that is too large shows up as a size
  // above the limit instead of being cut off unnoticed.
  data.resize(static_cast<size_t>(kMaxCursorFileBytes) + 1);
  file.read(data.data(), kMaxCursorFileBytes + 1);
  data.resize(static_cast<size_t>(file.gcount()));
  // Byte sizes of the file's leading directory, of one directory entry, and of the smallest bitmap
  // header accepted.
  constexpr size_t kDirectory = 6, kEntry = 16, kHeader = 40;
  if (data.size() > static_cast<size_t>(kMaxCursorFileBytes) || data.size() < kDirectory + kEntry) return nullptr;
  if (Read16(data, 0) != 0 || Read16(data, 2) != kCursorFileType || Read16(data, 4) == 0) return nullptr;
  // In a cursor file the entry's fields at 4 and 6 hold the hotspot.
  int hotX = Read16(data, kDirectory + 4), hotY = Read16(data, kDirectory + 6);
  uint32_t offset = Read32(data, kDirectory + 12);
  // The offset is compared with the size first, because the unsigned subtraction after it would
  // wrap for an offset past the end.
  if (offset > data.size() || data.size() - offset < kHeader || Read32(data, offset) < kHeader) return nullptr;
  int width = static_cast<int32_t>(Read32(data, offset + 4));
  // The stored height counts the color rows and the mask rows together, so a 32-row cursor says
  // 64. A negative height fails the range check below.
  int height = static_cast<int32_t>(Read32(data, offset + 8)) / 2;
  int bits = Read16(data, offset + 14);
  if (width <= 0 || height <= 0 || width > kMaxCursorSide || height > kMaxCursorSide || (bits != 32 && bits != 24))
    return nullptr;
  // Color rows are padded to four bytes: 33 pixels of 24 bits take 99 bytes and become 100.
  size_t colorStride = (static_cast<size_t>(width) * static_cast<size_t>(bits) / 8 + 3) & ~size_t(3);
  // Mask rows hold one bit per pixel, padded to 32 bits: 33 pixels take 8 bytes.
  size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  // The header states its own length, so a header longer than 40 bytes is skipped correctly. The
  // mask follows directly after the last color row.
  size_t colors = offset + Read32(data, offset);
  size_t mask = colors + colorStride * static_cast<size_t>(height);
  // The mask must be present for 32-bit images too, although only 24-bit ones read it.
  if (mask + maskStride * static_cast<size_t>(height) > data.size()) return nullptr;
  auto cursor = std::make_shared<Cursor>();
  cursor->width = width;
  cursor->height = height;
  cursor->hotX = hotX;
  cursor->hotY = hotY;
  cursor->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up.
    size_t row = colors + colorStride * static_cast<size_t>(height - 1 - y);
    size_t maskRow = mask + maskStride * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(data.data() + row + static_cast<size_t>(x) * (bits / 8));
      uint32_t alpha;
      if (bits == 32) {
        alpha = p[3];
      } else {
        // The leftmost pixel is the highest bit of its mask byte: x = 10 reads byte 1, shifted
        // right by 5. A set bit means transparent.
        bool transparent = (static_cast<uint8_t>(data[maskRow + static_cast<size_t>(x) / 8]) >> (7 - x % 8)) & 1;
        alpha = transparent ? 0 : 255;
      }
      cursor->pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (alpha << 24);
    }
  }
  return static_cast<HCURSOR>(winport::RegisterHandle(cursor));
}

// Shared end of LoadImageA and LoadImageW. The path matters only with LR_LOADFROMFILE, and there a
// damaged or unsupported file reports the same error as a missing one.
HANDLE LoadImage(LPCWSTR wideName, const std::string& path, UINT type, UINT flags) {
  if (type != IMAGE_CURSOR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (flags & LR_LOADFROMFILE) {
    HCURSOR cursor = LoadCursorFile(path);
    if (!cursor) SetLastError(ERROR_FILE_NOT_FOUND);
    return cursor;
  }
  if (reinterpret_cast<uintptr_t>(wideName) < kResourceIdLimit)
    return SystemCursor(static_cast<WORD>(reinterpret_cast<uintptr_t>(wideName)));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

}  // namespace

std::shared_ptr<Cursor> winport::LookupCursor(HCURSOR cursor) { return LookupHandleAs<Cursor>(cursor); }

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // Only a null instance with an integer name can reach the system cursors. An unknown id falls
  // through to the error below.
  if (!instance && reinterpret_cast<uintptr_t>(name) < kResourceIdLimit)
    if (HCURSOR cursor = SystemCursor(static_cast<WORD>(reinterpret_cast<uintptr_t>(name)))) return cursor;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HANDLE LoadImageA(HINSTANCE, const char* name, UINT type, int, int, UINT flags) {
  // A null name also counts as an id here, so path conversion runs only for a real string.
  bool isId = reinterpret_cast<uintptr_t>(name) < kResourceIdLimit;
  std::string path = isId || !name ? std::string() : winport::NativePath(winport::ToUtf16(name));
  return LoadImage(reinterpret_cast<LPCWSTR>(isId ? name : nullptr), path, type, flags);
}

HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int, int, UINT flags) {
  bool isId = reinterpret_cast<uintptr_t>(name) < kResourceIdLimit;
  std::string path = isId || !name ? std::string() : winport::NativePath(name);
  return LoadImage(isId ? name : nullptr, path, type, flags);
}

// Takes colors from the color bitmap, and alpha from one of three places: its own alpha channel,
// the mask bitmap, or fully opaque. The pixels are copied, so the new icon does not depend on the
// caller's bitmaps afterwards.
HICON CreateIconIndirect(const ICONINFO* info) {
  auto color = info ? winport::gdi::LookupAs<winport::gdi::Bitmap>(info->hbmColor) : nullptr;
  if (!color || (color->bitCount != 32 && color->bitCount != 24) || color->width > kMaxCursorSide ||
      color->height > kMaxCursorSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto mask = winport::gdi::LookupAs<winport::gdi::Bitmap>(info->hbmMask);
  auto cursor = std::make_shared<Cursor>();
  cursor->width = color->width;
  cursor->height = color->height;
  cursor->hotX = static_cast<int>(info->xHotspot);
  cursor->hotY = static_cast<int>(info->yHotspot);
  cursor->pixels.resize(static_cast<size_t>(color->width) * static_cast<size_t>(color->height));
  // A 32-bit bitmap often leaves its fourth byte at zero. Only if at least one pixel has a nonzero
  // alpha is the channel believed; otherwise the whole icon would come out invisible.
  bool alpha = false;
  if (color->bitCount == 32)
    for (int y = 0; y < color->height && !alpha; ++y)
      for (int x = 0; x < color->width; ++x) alpha |= color->Row(y)[x * 4 + 3] != 0;
  for (int y = 0; y < color->height; ++y)
    for (int x = 0; x < color->width; ++x) {
      COLORREF c = color->Read(x, y);
      uint32_t a = 255;
      if (alpha)
        a = color->Row(y)[x * 4 + 3];
      else if (mask && mask != color && x < mask->width && y < mask->height)
        a = mask->Read(x, y) & 0xFFFFFF ? 0 : 255;
      cursor->pixels[static_cast<size_t>(y) * static_cast<size_t>(color->width) + static_cast<size_t>(x)] =
          GetBValue(c) | (uint32_t(GetGValue(c)) << 8) | (uint32_t(GetRValue(c)) << 16) | (a << 24);
    }
  return static_cast<HICON>(winport::RegisterHandle(cursor));
}

BOOL DestroyIcon(HICON icon) {
  auto cursor = winport::LookupCursor(icon);
  if (!cursor) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Destroying a shared cursor succeeds but changes nothing, since its handle is still in use by
  // later loads.
  if (cursor->shared) return TRUE;
  {
    auto& model = winport::Model();
    std::lock_guard<std::mutex> guard(model.lock);
    // The model must stop naming the icon before its handle is unregistered, or GetCursor would
    // return a dead handle.
    if (model.cursor == icon) model.cursor = nullptr;
  }
  winport::UnregisterHandle(icon);
  return TRUE;
}

// Scales the icon to cx by cy and blends it over the target bitmap. A size of zero or less means
// the icon's own size. Only plain DI_NORMAL drawing is supported: no animation step and no
// background brush.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH brush, UINT flags) {
  auto cursor = winport::LookupCursor(icon);
  if (!cursor || cursor->width <= 0 || cursor->height <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (flags != DI_NORMAL || step != 0 || brush) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (cx <= 0) cx = cursor->width;
  if (cy <= 0) cy = cursor->height;
  winport::gdi::DrawTarget target;
  if (!winport::gdi::TargetOf(hdc, &target) || !target.bitmap ||
      (target.bitmap->bitCount != 32 && target.bitmap->bitCount != 24)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  winport::gdi::Bitmap& bitmap = *target.bitmap;
  // From here on x and y are bitmap coordinates, no longer those of the device context.
  x += target.offset.x, y += target.offset.y;
  const int bytes = bitmap.bitCount / 8;
  // Each target pixel averages the icon pixels its area covers (a box
  // filter), weighted by their alpha, so that shrinking keeps edges clean.
  for (int ty = 0; ty < cy; ++ty) {
    int py = y + ty;
    if (py < 0 || py >= bitmap.height) continue;
    // The 64-bit product avoids overflow. Shrinking 32 rows to 16, target row 3 covers source rows
    // 6 and 7. Enlarging 16 to 32, rows 2 and 3 both read source row 1, and the next line keeps
    // the range from being empty.
    int sy0 = int(int64_t(ty) * cursor->height / cy), sy1 = int(int64_t(ty + 1) * cursor->height / cy);
    if (sy1 <= sy0) sy1 = sy0 + 1;
    uint8_t* row = bitmap.Row(py);
    for (int tx = 0; tx < cx; ++tx) {
      int px = x + tx;
      if (px < 0 || px >= bitmap.width) continue;
      int sx0 = int(int64_t(tx) * cursor->width / cx), sx1 = int(int64_t(tx + 1) * cursor->width / cx);
      if (sx1 <= sx0) sx1 = sx0 + 1;
      uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx) {
          uint32_t p = cursor->pixels[size_t(sy) * size_t(cursor->width) + size_t(sx)];
          uint32_t a = p >> 24;
          // Weighting by alpha keeps the hidden color of transparent pixels out of the average.
          sum[0] += (p & 0xFF) * a, sum[1] += ((p >> 8) & 0xFF) * a, sum[2] += ((p >> 16) & 0xFF) * a;
          sum[3] += a;
          ++n;
        }
      uint8_t* d = row + size_t(px) * size_t(bytes);
      const uint32_t a = uint32_t((sum[3] + n / 2) / n);
      for (int c = 0; c < 3; ++c) {
        // The premultiplied source plus the destination by the rest.
        uint32_t premultiplied = uint32_t((sum[c] + 255 * n / 2) / (255 * n));
        d[c] = uint8_t(std::min<uint32_t>(255, premultiplied + (d[c] * (255 - a) + 127) / 255));
      }
      if (bytes == 4) d[3] = uint8_t(std::min<uint32_t>(255, a + (d[3] * (255 - a) + 127) / 255));
    }
  }
  target.Changed();
  return TRUE;
}

// Records the cursor in the model in any case, but applies it to the display only when it changed
// and the caller is on the video thread. That call is made after the lock is released.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous;
  {
    auto& model = winport::Model();
    std::lock_guard<std::mutex> guard(model.lock);
    previous = model.cursor;
    model.cursor = cursor;
  }
  if (previous != cursor && winport::video::Active() && winport::video::OnVideoThread())
    winport::video::ApplyCursor(cursor);
  return previous;
}

HCURSOR GetCursor() {
  auto& model = winport::Model();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.cursor;
}

// Copies a rectangle of the source bitmap into the window as its new layered picture. All pixels
// are computed before the model is locked, and nothing in the window changes if a check fails.
BOOL UpdateLayeredWindow(HWND handle, HDC, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF, const BLENDFUNCTION* blend, DWORD flags) {
  if (flags != ULW_ALPHA || !size || size->cx <= 0 || size->cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  winport::gdi::DrawTarget target;
  if (!winport::gdi::TargetOf(source, &target) || target.bitmap->bitCount != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  POINT from = sourcePoint ? *sourcePoint : POINT{0, 0};
  auto& bitmap = *target.bitmap;
  if (from.x < 0 || from.y < 0 || from.x + size->cx > bitmap.width || from.y + size->cy > bitmap.height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With a constant of 128, a channel of 200 becomes (25600 + 127) / 255 = 100. Without a blend
  // the factor is 255 and pixels stay as they are.
  uint32_t constant = blend ? blend->SourceConstantAlpha : 255;
  std::vector<uint32_t> pixels(static_cast<size_t>(size->cx) * static_cast<size_t>(size->cy));
  for (LONG y = 0; y < size->cy; ++y)
    for (LONG x = 0; x < size->cx; ++x) {
      uint32_t p;
      std::memcpy(&p, bitmap.Row(from.y + y) + (from.x + x) * 4, sizeof p);
      // The constant alpha scales every premultiplied channel, rounded.
      uint32_t scaled = 0;
      for (int shift = 0; shift < 32; shift += 8)
        scaled |= ((((p >> shift) & 0xFF) * constant + 127) / 255) << shift;
      pixels[static_cast<size_t>(y) * static_cast<size_t>(size->cx) + static_cast<size_t>(x)] = scaled;
    }
  {
    auto& model = winport::Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = winport::FindWindowLocked(handle);
    if (!window || !(window->exStyle & WS_EX_LAYERED)) {
      SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    window->layeredPixels = std::move(pixels);
    window->layeredSize = *size;
    // Without a position the window keeps its top left corner and only takes on the new size.
    if (position)
      window->normal = {position->x, position->y, position->x + size->cx, position->y + size->cy};
    else
      window->normal.right = window->normal.left + size->cx, window->normal.bottom = window->normal.top + size->cy;
  }
  return TRUE;
}

// Returns a copy made under the lock, so the caller can use it while the window is updated again.
// For an unknown window the result is empty and size is left untouched.
std::vector<uint32_t> winport::LayeredPicture(HWND handle, SIZE* size) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindWindowLocked(handle);
  if (!window) return {};
  if (size) *size = window->layeredSize;
  return window->layeredPixels;
}

// Inside the platform layer only: the pixel buffer that every shown
// top-level window keeps, the size of its client area. GDI output to the
// window DCs of the window and its children and the presents of swap chains
// both write into it; the video back end brings it to the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "winport/wingeometry.h"
#include "winport/user32/user32_windows.h"

namespace winport {

// 32-bit pixels in the X8R8G8B8 layout (bytes B, G, R, X), rows top-down,
// stride = width * 4 bytes.
class WindowSurface {
 public:
  explicit WindowSurface(HWND window) : window_(window) {}

  // Guards the pixels, the size and the changed rectangle.
  std::mutex lock;
  int width = 0;
  int height = 0;
  // What changed since the back end last showed the buffer (empty: nothing).
  RECT changed{};

  HWND Window() const { return window_; }
  // New pixels are black; the old ones keep their place. The pixels are
  // in the buffer's own memory after.
  void ResizeLocked(int newWidth, int newHeight);
  // Adds a rectangle of buffer coordinates to the changed one.
  void MarkChangedLocked(const RECT& rect);
  uint32_t* Row(int y) { return pixels_ + static_cast<size_t>(y) * static_cast<size_t>(width); }

  // The video back end may lend memory for the pixels that its display
  // server reads by itself (width x height, rows without a gap): the
  // pixels move there and the buffer's own memory is given up. The lender
  // takes it back with Unshare before it frees it; until then it is the
  // buffer's, under the lock. The server may still be reading what was
  // last shown: settle(data) waits for it, and every writer of the pixels
  // calls BeforeWriteLocked first.
  void ShareLocked(uint32_t* memory, void (*settle)(void*), void* data);
  void BeforeWriteLocked() {
    if (settle_) settle_(settleData_);
  }
  // Moves the pixels back into the buffer's own memory when they are in
  // memory; nothing otherwise.
  void UnshareLocked(const uint32_t* memory);
  bool SharesLocked(const uint32_t* memory) const { return memory && pixels_ == memory; }

 private:
  HWND window_;
  std::vector<uint32_t> own_;
  // own_'s pixels, or the lent memory.
  uint32_t* pixels_ = nullptr;
  // While the pixels are in lent memory: how its lender waits for its server.
  void (*settle_)(void*) = nullptr;
  void* settleData_ = nullptr;
};

// Copies rows of rowBytes bytes between two pixel buffers. Rows that follow
// each other without a gap in both go as one block: a whole frame then
// moves as one copy, which streams past the caches instead of reading every
// line of the destination before writing it.
inline void CopyPixelRows(void* to, ptrdiff_t toPitch, const void* from, ptrdiff_t fromPitch, size_t rowBytes,
                          int rows) {
  if (rows <= 0 || rowBytes == 0) return;
  auto* target = static_cast<uint8_t*>(to);
  const auto* source = static_cast<const uint8_t*>(from);
  if (toPitch == fromPitch && size_t(toPitch) == rowBytes) {
    std::memcpy(target, source, rowBytes * size_t(rows));
    return;
  }
  for (int y = 0; y < rows; ++y) std::memcpy(target + y * toPitch, source + y * fromPitch, rowBytes);
}

// Where a window's client area lies in the buffer of its top-level window:
// origin is the client point (0, 0) in buffer coordinates, clip the part of
// the client area that its ancestors and the buffer leave visible.
struct SurfaceTarget {
  std::shared_ptr<WindowSurface> surface;
  POINT origin{};
  RECT clip{};
};

// False when the window, or its top-level window, is not shown (no buffer).
bool FindSurfaceTarget(HWND window, SurfaceTarget* target);

// What a swap chain presents through: copies the pixels (X8R8G8B8, pitch
// bytes a row, the size of dest) into the client rectangle dest of window,
// clipped to what is visible of it, and brings them to the screen. With
// waitForRefresh it returns after the display's next refresh when the back
// end can tell it (vsync); headless it never waits. False when the window
// has no buffer.
bool PresentToWindow(HWND window, const RECT& dest, const void* pixels, int pitch, bool waitForRefresh);

// Brings what changed in the buffer of window's top-level window to the
// screen: with waitForRefresh on the video thread at once, waiting for the
// display's refresh; otherwise at the next turn of the video thread's loop.
void ShowChangedPixels(HWND window, bool waitForRefresh);

}  // namespace winport

/*
 * Keeps the pixel buffer behind a top-level window and carries drawn pixels from a window, child
 * or not, to the screen. PresentToWindow finds the surface and visible area under the model lock,
 * copies under the surface lock, widens the changed rectangle and then asks for the result to be
 * shown. The two locks are taken one after the other, not nested. Methods ending in Locked expect
 * the caller to hold the lock.
 */
#include <algorithm>
#include <cstring>

#include "winport/internal/video.h"
#include "winport/internal/window_model.h"
#include "winport/internal/window_surface.h"

namespace winport {

namespace {

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return {};
  return r;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

// Keeps the top-left part that fits both sizes and zeroes the rest. The result lies in the
// surface's own memory, so a resize also ends sharing.
void WindowSurface::ResizeLocked(int newWidth, int newHeight) {
  newWidth = std::max(newWidth, 0);
  newHeight = std::max(newHeight, 0);
  if (newWidth == width && newHeight == height) return;
  std::vector<uint32_t> resized(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight));
  int keepWidth = std::min(width, newWidth), keepHeight = std::min(height, newHeight);
  for (int y = 0; y < keepHeight; ++y)
    std::memcpy(resized.data() + static_cast<size_t>(y) * static_cast<size_t>(newWidth), Row(y),
                static_cast<size_t>(keepWidth) * sizeof(uint32_t));
  own_ = std::move(resized);
  pixels_ = own_.data();
  settle_ = nullptr;
  settleData_ = nullptr;
  width = newWidth;
  height = newHeight;
  changed = {0, 0, width, height};
}

// The memory must hold width * height pixels. It receives the current picture before the own
// buffer is freed; null or the memory already in use changes nothing.
void WindowSurface::ShareLocked(uint32_t* memory, void (*settle)(void*), void* data) {
  if (!memory || memory == pixels_) return;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (count > 0) std::memcpy(memory, pixels_, count * sizeof(uint32_t));
  pixels_ = memory;
  settle_ = settle;
  settleData_ = data;
  // Swapping with an empty vector gives the storage back, which clear() need not do.
  std::vector<uint32_t>().swap(own_);
}

void WindowSurface::UnshareLocked(const uint32_t* memory) {
  if (!SharesLocked(memory)) return;
  own_.assign(memory, memory + static_cast<size_t>(width) * static_cast<size_t>(height));
  pixels_ = own_.data();
  settle_ = nullptr;
  settleData_ = nullptr;
}

void WindowSurface::MarkChangedLocked(const RECT& rect) {
  RECT r = Intersect(rect, {0, 0, width, height});
  if (IsEmpty(r)) return;
  // An empty rectangle is replaced, not united: its zeros would stretch the result to the top left
  // corner.
  if (IsEmpty(changed)) {
    changed = r;
    return;
  }
  // One bounding box is kept: (0,0,10,10) and (20,20,30,30) give (0,0,30,30), untouched pixels
  // included.
  changed = {std::min(changed.left, r.left), std::min(changed.top, r.top), std::max(changed.right, r.right),
             std::max(changed.bottom, r.bottom)};
}

bool FindSurfaceTarget(HWND handle, SurfaceTarget* target) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindWindowLocked(handle);
  if (!window || !IsVisibleLocked(*window)) return false;
  auto top = TopLevelLocked(handle);
  if (!top || !top->surface) return false;
  RECT topRect = ScreenRectLocked(*top);
  RECT clip{0, 0, topRect.right - topRect.left, topRect.bottom - topRect.top};
  // Each ancestor below the top level narrows the clip, in top-level coordinates. A top-level
  // window skips the loop and keeps its full rectangle.
  for (auto w = window; w && w != top; w = FindWindowLocked(w->parent)) {
    RECT r = ScreenRectLocked(*w);
    clip = Intersect(clip, {r.left - topRect.left, r.top - topRect.top, r.right - topRect.left, r.bottom - topRect.top});
  }
  RECT own = ScreenRectLocked(*window);
  target->surface = top->surface;
  target->origin = {own.left - topRect.left, own.top - topRect.top};
  target->clip = clip;
  return true;
}

bool PresentToWindow(HWND window, const RECT& dest, const void* pixels, int pitch, bool waitForRefresh) {
  SurfaceTarget target;
  if (!FindSurfaceTarget(window, &target)) return false;
  auto& surface = *target.surface;
  {
    std::lock_guard<std::mutex> guard(surface.lock);
    RECT placed{dest.left + target.origin.x, dest.top + target.origin.y, dest.right + target.origin.x,
                dest.bottom + target.origin.y};
    // The surface bounds are checked again because its size can change between the two locks.
    RECT r = Intersect(Intersect(placed, target.clip), {0, 0, surface.width, surface.height});
    if (!IsEmpty(r)) {
      surface.BeforeWriteLocked();
      // Skips the source pixels that were clipped away: placed.left -10 and r.left 0 skip 10
      // pixels, 40 bytes.
      const uint8_t* from = static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(r.top - placed.top) * pitch +
                            static_cast<ptrdiff_t>(r.left - placed.left) * 4;
      CopyPixelRows(surface.Row(r.top) + r.left, static_cast<ptrdiff_t>(surface.width) * 4, from, pitch,
                    static_cast<size_t>(r.right - r.left) * sizeof(uint32_t), int(r.bottom - r.top));
      surface.MarkChangedLocked(r);
    }
  }
  ShowChangedPixels(window, waitForRefresh);
  return true;
}

void ShowChangedPixels(HWND window, bool waitForRefresh) {
  if (!video::Active()) return;
  std::shared_ptr<WindowSurface> surface;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto top = TopLevelLocked(window);
    // The shared pointer keeps the surface alive after the model lock is released.
    if (top) surface = top->surface;
  }
  if (!surface) return;
  // Without a wait the loop's next turn shows the pixels, so that a paint of
  // many DCs reaches the screen once.
  if (waitForRefresh && video::OnVideoThread())
    video::Present(*surface, true);
  else if (!video::OnVideoThread())
    video::Wake();
}

}  // namespace winport

/*
 * Implements the resource objects of the device: surfaces, textures, volume textures, vertex
 * buffers and swap chains, with the rules for locking and presenting them. They share one
 * DeviceCore, which counts video memory and decides when a call must fail or a present must report
 * loss. Textures and swap chains own their images and lend them to Surface objects that borrow the
 * container's reference count. Waiting draws are flushed before pixels are locked or presented. A
 * present checks the device status, brings the back buffer to the window and, when no screen shows
 * it, scales it into a picture kept in memory.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "winport/d3d9/objects.h"
#include "winport/d3d9/workers.h"
#include "winport/internal/video.h"
#include "winport/internal/window_present.h"
#include "winport/user32/user32_monitors.h"
#include "winport/user32/user32_placement.h"

namespace winport::d3d9 {

namespace {

// The sign tests come first, so that right and bottom are known to be positive before they are
// cast to unsigned. Empty and inverted rectangles fail as well, while one that ends exactly at the
// image's edge passes.
bool ValidRect(const RECT& r, const Image& image) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && uint32_t(r.right) <= image.width &&
         uint32_t(r.bottom) <= image.height;
}

RECT FullRect(const Image& image) { return {0, 0, LONG(image.width), LONG(image.height)}; }

// Grows into to the box around both rectangles, which can cover texels that neither held:
// {0,0,4,4} with {8,8,10,10} becomes {0,0,10,10}. Neither may be empty, as an empty one would
// still stretch the box.
void Union(RECT& into, const RECT& r) {
  into.left = std::min(into.left, r.left);
  into.top = std::min(into.top, r.top);
  into.right = std::max(into.right, r.right);
  into.bottom = std::max(into.bottom, r.bottom);
}

// 262144 pixels, as many as 512 x 512. A 640 x 400 copy (256000) stays on the calling thread, a
// 1920 x 1080 one (2073600) is split into bands.
constexpr int64_t kParallelCopyPixels = int64_t(1) << 18;
constexpr LONG kCopyBandRows = 64;

// n pixels from one row into another with alpha set in every pixel. The
// stores bypass the cache: they neither fetch the lines they overwrite nor
// push the drawing's rows out. That pays for the presented picture, which
// nothing reads before the next present; a scaled copy for a window is read
// once at once, from memory either way. The caller fences.
void StreamRow(const uint32_t* from, uint32_t* to, size_t n, uint32_t alpha) {
  size_t x = 0;
  // The streaming store below faults on an address that is not a multiple of 16, so up to three
  // pixels are written singly until to + x is aligned. This relies on to itself being aligned to 4
  // bytes.
  for (; x < n && (reinterpret_cast<uintptr_t>(to + x) & 15) != 0; ++x) to[x] = from[x] | alpha;
  const __m128i bits = _mm_set1_epi32(int(alpha));
  for (; x + 4 <= n; x += 4) {
    // Only the destination was aligned, and the source row may sit at another offset, hence the
    // unaligned load.
    __m128i four = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)), bits);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + x), four);
  }
  // The zero to three pixels left over when the rest no longer fills a block of four.
  for (; x < n; ++x) to[x] = from[x] | alpha;
}

// Nearest-texel scaling of a rectangle of the back buffer into dst of a
// picture of width x height pixels (0xAARRGGBB), cut to the picture.
void ScaleInto(const Image& back, const RECT& src, const RECT& dst, uint32_t* out, uint32_t width, uint32_t height) {
  // One to one from 8-bit channels every texel keeps its bytes (a unit
  // float rounds back to the same byte), the missing alpha reads as 255:
  // rows are copied instead of converted texel by texel each frame.
  const bool fourBytes = back.format == D3DFMT_X8R8G8B8 || back.format == D3DFMT_A8R8G8B8;
  // Equal sizes are enough for the row copy; the positions may differ, and the cutting below
  // allows for that.
  if (fourBytes && src.right - src.left == dst.right - dst.left && src.bottom - src.top == dst.bottom - dst.top) {
    const uint32_t alpha = back.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
    const LONG x0 = std::max<LONG>(dst.left, 0), x1 = std::min<LONG>(dst.right, LONG(width));
    const LONG top = std::max<LONG>(dst.top, 0), bottom = std::min<LONG>(dst.bottom, LONG(height));
    // A destination wholly outside the picture ends here. Without this the negative width would
    // become a huge size_t in StreamRow.
    if (x0 >= x1 || top >= bottom) return;
    auto rows = [&](LONG y0, LONG y1) {
      for (LONG y = y0; y < y1; ++y) {
        // The source start moves by as much as was cut from the destination. With dst.left at -10,
        // x0 is 0 and the row is read from src.left + 10, so the picture is cut and not shifted.
        const auto* row = reinterpret_cast<const uint32_t*>(back.Row(uint32_t(src.top + (y - dst.top)))) +
                          (src.left + (x0 - dst.left));
        StreamRow(row, out + size_t(y) * width + size_t(x0), size_t(x1 - x0), alpha);
      }
      // The fence orders only the stores of the thread that executes it, so it belongs in here,
      // where each band runs it on its own thread, and not after ParallelFor.
      _mm_sfence();
    };
    // A screen's worth of copying waits for memory more than for a core,
    // and every raster thread adds its own share of the bandwidth.
    if (int64_t(x1 - x0) * (bottom - top) < kParallelCopyPixels) return rows(top, bottom);
    // Rounded up, so that a short last band is counted: 1080 rows give 17 bands, 16 of 64 rows and
    // one of 56. The bands share no row, so they need no lock among themselves.
    const int bands = int((bottom - top + kCopyBandRows - 1) / kCopyBandRows);
    ParallelFor(bands, [&](int band) {
      const LONG y0 = top + LONG(band) * kCopyBandRows;
      rows(y0, std::min<LONG>(bottom, y0 + kCopyBandRows));
    });
    return;
  }
  // Source texels per destination pixel. The destination must not be empty, or this divides by
  // zero; PresentIntoWindow and SwapChain::Present both turn such rectangles away first.
  double sx = double(src.right - src.left) / double(dst.right - dst.left);
  double sy = double(src.bottom - src.top) / double(dst.bottom - dst.top);
  for (LONG y = std::max<LONG>(dst.top, 0); y < std::min<LONG>(dst.bottom, LONG(height)); ++y) {
    // Samples at the pixel's centre. Shrinking 4 rows to 2 gives sy = 2, so row 0 reads source row
    // 1 (0.5 * 2) and row 1 reads row 3. The half also keeps the last row below src.bottom. The
    // offset counts from dst.top even when the loop starts further down, so cutting does not
    // change the scale.
    auto by = uint32_t(src.top + LONG((double(y - dst.top) + 0.5) * sy));
    for (LONG x = std::max<LONG>(dst.left, 0); x < std::min<LONG>(dst.right, LONG(width)); ++x) {
      auto bx = uint32_t(src.left + LONG((double(x - dst.left) + 0.5) * sx));
      float rgba[4];
      LoadTexel(back.format, back.Row(by) + size_t(bx) * BytesPerTexel(back.format), rgba);
      out[size_t(y) * width + size_t(x)] = (ToUnorm(rgba[3], 255.0f) << 24) | (ToUnorm(rgba[0], 255.0f) << 16) |
                                           (ToUnorm(rgba[1], 255.0f) << 8) | ToUnorm(rgba[2], 255.0f);
    }
  }
}

// The client rectangle of the window, which a present fills when it names
// no destination; a handle the window system does not know, or an empty
// client area, takes the back buffer at its size (the presenter cuts it to
// the window).
RECT WindowClientRect(HWND window, const Image& back) {
  RECT client{};
  if (!GetClientRect(window, &client) || client.right <= client.left || client.bottom <= client.top)
    return {0, 0, LONG(back.width), LONG(back.height)};
  return client;
}

// Exclusive mode is the desktop full screen of the device window: the
// window covers its monitor, above the others, and the display mode stays.
void CoverMonitor(HWND window) {
  // Without a window, or without information on its monitor, nothing is changed and the swap chain
  // is still made.
  if (!window) return;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  placement.showCmd = SW_SHOWNOACTIVATE;
  // The whole monitor, not the work area, so the window also covers the space a taskbar keeps for
  // itself.
  placement.rcNormalPosition = info.rcMonitor;
  SetWindowPlacement(window, &placement);
  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | LONG_PTR(WS_EX_TOPMOST));
  ShowWindow(window, SW_SHOWNOACTIVATE);
}

// Copies the presented pixels into the window (COPY semantics: only the
// destination rectangle changes). The back buffer goes as it is when it
// needs neither scaling nor conversion. False when the window took no
// pixels.
bool PresentIntoWindow(HWND window, const Image& back, const RECT& src, const RECT* destRect, UINT interval) {
  RECT dest = destRect ? *destRect : WindowClientRect(window, back);
  LONG w = dest.right - dest.left, h = dest.bottom - dest.top;
  if (w <= 0 || h <= 0) return false;
  bool wait = interval != D3DPRESENT_INTERVAL_IMMEDIATE;
  bool fourBytes = back.format == D3DFMT_X8R8G8B8 || back.format == D3DFMT_A8R8G8B8;
  // The pixels are handed over in place: the pointer goes to the first source pixel (4 bytes
  // each), while the pitch stays that of the whole back buffer, so a source rectangle narrower
  // than the buffer still steps from row to row correctly.
  if (fourBytes && w == src.right - src.left && h == src.bottom - src.top)
    return PresentPixels(window, dest, back.Row(uint32_t(src.top)) + size_t(src.left) * 4, int(back.pitch), wait);
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  // The temporary picture is exactly as large as the destination, so its rectangle starts at 0,0
  // and the offset in the window is left to PresentPixels.
  ScaleInto(back, src, {0, 0, w, h}, pixels.data(), uint32_t(w), uint32_t(h));
  return PresentPixels(window, dest, pixels.data(), int(w * 4), wait);
}

// Counts the levels down to a largest side of 1, halving and rounding down: 256 x 64 has 9 (256,
// 128, ... 1), a side of 5 has 3 (5, 2, 1). Depth is 1 for flat textures and then has no
// influence.
UINT FullChain(UINT width, UINT height, UINT depth = 1) {
  UINT side = std::max({width, height, depth}), levels = 1;
  while (side > 1) {
    side >>= 1;
    ++levels;
  }
  return levels;
}

}  // namespace

// Uses up one of the failures ordered in invalidCallCount: with a count of 2 the next two callers
// fail and the third passes. The lock methods ask only after their own checks, so a call that is
// wrong by itself uses none up; SwapChain::Present asks before it looks at its rectangles.
HRESULT DeviceCore::TakeInvalidCall() {
  std::lock_guard<std::mutex> guard(faultLock);
  if (invalidCallCount <= 0) return D3D_OK;
  --invalidCallCount;
  return D3DERR_INVALIDCALL;
}

// Books bytes against the limit, where a limit of 0 means none. On success the caller must give
// the same number back through ReleaseVideoMemory; on failure nothing stays booked.
HRESULT DeviceCore::ReserveVideoMemory(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(faultLock);
    if (outOfMemoryCount > 0) {
      --outOfMemoryCount;
      return D3DERR_OUTOFVIDEOMEMORY;
    }
  }
  uint64_t limit = videoMemoryLimit.load();
  // Added first and checked after, so that two threads cannot both pass the check on the same free
  // space. With a limit of 100 and 90 in use, a request for 20 raises the count to 110, fails and
  // takes it back to 90. For that moment another thread can see the higher count.
  uint64_t used = videoMemoryUsed.fetch_add(bytes) + bytes;
  if (limit != 0 && used > limit) {
    videoMemoryUsed.fetch_sub(bytes);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return D3D_OK;
}

namespace {

// Shared by all devices of the process and read under each device's own faultLock, which does not
// guard them between devices; hence atomics. The generation only rises, by one for each loss that
// begins.
std::atomic<uint64_t> processLossGeneration{0};
std::atomic<bool> allDevicesLost{false};
std::atomic<bool> displayUnavailable{false};

}  // namespace

uint64_t CurrentLossGeneration() { return processLossGeneration.load(); }

void SetProcessFault(ProcessFault fault, bool on) {
  switch (fault) {
    case ProcessFault::DisplayUnavailable:
      displayUnavailable.store(on);
      break;
    case ProcessFault::AllDevicesLost:
      // The exchange makes only the change from off to on count, so switching on a loss that
      // already lasts does not start a new generation.
      if (on && !allDevicesLost.exchange(true)) processLossGeneration.fetch_add(1);
      if (!on) allDevicesLost.store(false);
      break;
  }
}

// The loss generation is left as it is: a device that lived through a loss still finds it above
// its own lossGeneration and reports that.
void ClearProcessFaults() {
  displayUnavailable.store(false);
  allDevicesLost.store(false);
}

// The first condition that holds decides, so loss hides occlusion and a mode change. forCheck
// tells a question about the state from a real present: after a loss has ended the question gets
// D3DERR_DEVICENOTRESET, while a present goes on getting D3DERR_DEVICELOST. notReset alone does
// not stop a present.
HRESULT DeviceCore::PresentStatus(bool forCheck) {
  std::lock_guard<std::mutex> guard(faultLock);
  if (lost || allDevicesLost.load()) return D3DERR_DEVICELOST;
  // Once the loss is over the device can be reset, and says so when asked.
  if (processLossGeneration.load() > lossGeneration) return forCheck ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
  if (displayUnavailable.load()) return S_PRESENT_OCCLUDED;
  if (forCheck && notReset) return D3DERR_DEVICENOTRESET;
  if (modeChanged) return S_PRESENT_MODE_CHANGED;
  if (occluded) return S_PRESENT_OCCLUDED;
  return D3D_OK;
}

// A surface over an image that its container owns: the image pointer is borrowed and must live as
// long as the container. texture is null for a back buffer, which keeps no dirty region.
Surface::Surface(std::shared_ptr<DeviceCore> core, Image* image, const D3DSURFACE_DESC& desc, bool lockable,
                 IUnknown* container, Texture* texture, UINT level)
    : core_(std::move(core)),
      image_(image),
      desc_(desc),
      lockable_(lockable),
      container_(container),
      texture_(texture),
      level_(level) {}

// A surface that stands alone and owns its image. image_ is read from own_, and members are
// initialised in the order of their declaration, so own_ must stay declared before image_.
// videoBytes is already reserved by the caller and is released in the destructor.
Surface::Surface(std::shared_ptr<DeviceCore> core, std::unique_ptr<Image> image, const D3DSURFACE_DESC& desc,
                 bool lockable, uint64_t videoBytes)
    : core_(std::move(core)),
      own_(std::move(image)),
      image_(own_.get()),
      desc_(desc),
      lockable_(lockable),
      videoBytes_(videoBytes) {}

Surface::~Surface() {
  if (videoBytes_) core_->ReleaseVideoMemory(videoBytes_);
}

// A surface inside a texture or swap chain has no lifetime of its own: its references count on the
// container, so holding one level keeps the whole texture alive, and the container's unique_ptr
// destroys the surface.
ULONG Surface::AddRef() { return container_ ? container_->AddRef() : ComObject::AddRef(); }

ULONG Surface::Release() { return container_ ? container_->Release() : ComObject::Release(); }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = desc_;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  // Draws that still wait may read or write this image, so they are finished before the caller
  // gets a pointer to its pixels.
  core_->FlushDraws();
  RECT r = rect ? *rect : FullRect(*image_);
  std::lock_guard<std::mutex> guard(lock_);
  if (!lockable_ || locked_ || !ValidRect(r, *image_)) return D3DERR_INVALIDCALL;
  if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
  // Set only after every check has passed, so a failed lock needs no UnlockRect. One lock at a
  // time is allowed for a surface, even for rectangles that do not overlap.
  locked_ = true;
  locked->Pitch = INT(image_->pitch);
  locked->pBits = image_->Row(uint32_t(r.top)) + size_t(r.left) * BytesPerTexel(image_->format);
  // The region is marked at the lock, since UnlockRect is not told the rectangle. MarkDirty takes
  // the texture's dirtyLock_ while lock_ is held here, so nothing may take the two in the opposite
  // order.
  if (texture_ && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) texture_->MarkDirty(level_, &r);
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

HRESULT Texture::Make(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, Texture** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  bool target = usage & D3DUSAGE_RENDERTARGET;
  // Render targets must be in the default pool and have a format that can be drawn to. Of the
  // pools only default, system memory and scratch are accepted, so the managed pool is refused.
  if (!IsTextureFormat(format) || (target && (pool != D3DPOOL_DEFAULT || !IsRenderTargetFormat(format))) ||
      (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH) || width == 0 || height == 0)
    return D3DERR_INVALIDCALL;
  UINT chain = FullChain(width, height);
  if (levels == 0) levels = chain;
  if (levels > chain) return D3DERR_INVALIDCALL;
  std::unique_ptr<Texture> t(new Texture);
  t->core_ = core;
  t->format_ = format;
  t->pool_ = pool;
  t->usage_ = usage;
  for (UINT l = 0; l < levels; ++l) {
    // Each side halves by itself and stops at 1: level 3 of a 16 x 4 texture is 2 x 1.
    auto image = MakeImage(format, std::max(1u, width >> l), std::max(1u, height >> l));
    if (!image) return D3DERR_INVALIDCALL;
    t->videoBytes_ += image->ByteSize();
    t->levels_.push_back(std::move(image));
  }
  if (pool == D3DPOOL_DEFAULT) {
    if (HRESULT hr = core->ReserveVideoMemory(t->videoBytes_); FAILED(hr)) {
      // The reservation was refused, so the destructor of t must not give these bytes back, or the
      // count would fall below what is in use.
      t->videoBytes_ = 0;
      return hr;
    }
  } else {
    t->videoBytes_ = 0;
  }
  // In the default pool only dynamic textures can be locked; in the other pools all can. The same
  // answer goes to every level.
  bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  for (UINT l = 0; l < levels; ++l) {
    D3DSURFACE_DESC desc = {format,   D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, t->levels_[l]->width,
                            t->levels_[l]->height};
    // The texture is passed twice: as the container that carries the references and as the texture
    // whose dirty region a lock marks. The images are held by pointer, so the addresses lent here
    // stay valid when levels_ moves.
    t->surfaces_.push_back(std::make_unique<Surface>(core, t->levels_[l].get(), desc, lockable, t.get(), t.get(), l));
  }
  t->dirtyRect_ = FullRect(*t->levels_[0]);
  *texture = t.release();
  return D3D_OK;
}

Texture::~Texture() {
  if (videoBytes_) core_->ReleaseVideoMemory(videoBytes_);
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return surfaces_[level]->GetDesc(desc);
}

// The reference handed out lands on the texture, through Surface::AddRef, and the caller has to
// release it.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface || level >= levels_.size()) return D3DERR_INVALIDCALL;
  *surface = surfaces_[level].get();
  (*surface)->AddRef();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return surfaces_[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return surfaces_[level]->UnlockRect();
}

// Null stands for the whole of level 0. A rectangle that leaves the level is refused here and not
// cut, unlike the scaled ones in MarkDirty.
HRESULT Texture::AddDirtyRect(const RECT* rect) {
  RECT r = rect ? *rect : FullRect(*levels_[0]);
  if (!ValidRect(r, *levels_[0])) return D3DERR_INVALIDCALL;
  MarkDirty(0, &r);
  return D3D_OK;
}

void Texture::MarkDirty(UINT level, const RECT* rect) {
  // The dirty region is kept for level 0; a lower level's rectangle covers
  // the level-0 texels it was made from.
  RECT r = {rect->left << level, rect->top << level, rect->right << level, rect->bottom << level};
  // Scaling can overshoot where a side had already stopped at 1: in a 256 x 4 texture, level 4 is
  // 16 x 1, and its bottom of 1 becomes 16, which is cut back to 4.
  r.right = std::min<LONG>(r.right, LONG(levels_[0]->width));
  r.bottom = std::min<LONG>(r.bottom, LONG(levels_[0]->height));
  // The levels have separate surface locks, so two of them can be locked at the same time by
  // different threads; this lock guards the one region they share.
  std::lock_guard<std::mutex> guard(dirtyLock_);
  if (dirty_)
    Union(dirtyRect_, r);
  else
    dirtyRect_ = r;
  dirty_ = true;
}

// Hands over the region gathered since the last call and starts afresh. Test and reset happen
// under one lock, so a rectangle marked meanwhile falls either into this region or into the next.
// When it returns false, rect is untouched.
bool Texture::TakeDirty(RECT* rect) {
  std::lock_guard<std::mutex> guard(dirtyLock_);
  if (!dirty_) return false;
  *rect = dirtyRect_;
  dirty_ = false;
  return true;
}

HRESULT VolumeTexture::Make(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT depth, UINT levels,
                            DWORD usage, D3DFORMAT format, D3DPOOL pool, VolumeTexture** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8 && format != D3DFMT_L8) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) || width == 0 || height == 0 || depth == 0 ||
      (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH))
    return D3DERR_INVALIDCALL;
  UINT chain = FullChain(width, height, depth);
  if (levels == 0) levels = chain;
  if (levels > chain) return D3DERR_INVALIDCALL;
  std::unique_ptr<VolumeTexture> t(new VolumeTexture);
  t->core_ = core;
  t->format_ = format;
  t->pool_ = pool;
  t->usage_ = usage;
  // Summed in a local and stored in videoBytes_ only once the reservation holds, since the
  // destructor releases whatever videoBytes_ says.
  uint64_t bytes = 0;
  for (UINT l = 0; l < levels; ++l) {
    auto image = MakeImage(format, std::max(1u, width >> l), std::max(1u, height >> l), std::max(1u, depth >> l));
    if (!image) return D3DERR_INVALIDCALL;
    bytes += image->ByteSize();
    t->levels_.push_back(std::move(image));
  }
  t->locked_.assign(levels, false);
  if (pool == D3DPOOL_DEFAULT) {
    if (HRESULT hr = core->ReserveVideoMemory(bytes); FAILED(hr)) return hr;
    t->videoBytes_ = bytes;
  }
  // D3DBOX lists Left, Top, Right, Bottom and then Front, Back, so the two depth values come last,
  // here and in the boxes below.
  t->dirtyBox_ = {0, 0, width, height, 0, depth};
  *texture = t.release();
  return D3D_OK;
}

VolumeTexture::~VolumeTexture() {
  if (videoBytes_) core_->ReleaseVideoMemory(videoBytes_);
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
  if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const Image& image = *levels_[level];
  *desc = {format_, D3DRTYPE_VOLUME, usage_, pool_, image.width, image.height, image.depth};
  return D3D_OK;
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (!locked || level >= levels_.size()) return D3DERR_INVALIDCALL;
  core_->FlushDraws();
  const Image& image = *levels_[level];
  // Unlike a surface rectangle the box has unsigned sides, so testing that it is not empty and
  // that its far sides lie inside the level is enough.
  D3DBOX b = box ? *box : D3DBOX{0, 0, image.width, image.height, 0, image.depth};
  if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > image.width ||
      b.Bottom > image.height || b.Back > image.depth)
    return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> guard(lock_);
  if (locked_[level] || (pool_ == D3DPOOL_DEFAULT && !(usage_ & D3DUSAGE_DYNAMIC))) return D3DERR_INVALIDCALL;
  if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
  locked_[level] = true;
  locked->RowPitch = INT(image.pitch);
  locked->SlicePitch = INT(image.slicePitch);
  // Front chooses the slice, Top the row in it and Left the texel. The caller steps on with
  // RowPitch and SlicePitch, which are those of the whole level and not of the box.
  locked->pBits = image.Row(b.Top, b.Front) + size_t(b.Left) * BytesPerTexel(format_);
  if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
    MarkDirty({b.Left << level, b.Top << level, b.Right << level, b.Bottom << level, b.Front << level,
               b.Back << level});
  return D3D_OK;
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
  std::lock_guard<std::mutex> guard(lock_);
  if (level >= levels_.size() || !locked_[level]) return D3DERR_INVALIDCALL;
  locked_[level] = false;
  return D3D_OK;
}

HRESULT VolumeTexture::AddDirtyBox(const D3DBOX* box) {
  const Image& top = *levels_[0];
  D3DBOX b = box ? *box : D3DBOX{0, 0, top.width, top.height, 0, top.depth};
  std::lock_guard<std::mutex> guard(lock_);
  MarkDirty(b);
  return D3D_OK;
}

// Must be called with lock_ held, as LockBox and AddDirtyBox do; the mutex is not recursive, so
// locking here would block them. The box is in level-0 texels, and its far sides are cut to that
// level because scaling up from a small level can overshoot.
void VolumeTexture::MarkDirty(const D3DBOX& box) {
  const Image& top = *levels_[0];
  D3DBOX b = box;
  b.Right = std::min(b.Right, top.width);
  b.Bottom = std::min(b.Bottom, top.height);
  b.Back = std::min(b.Back, top.depth);
  if (!dirty_) {
    dirtyBox_ = b;
  } else {
    dirtyBox_.Left = std::min(dirtyBox_.Left, b.Left);
    dirtyBox_.Top = std::min(dirtyBox_.Top, b.Top);
    dirtyBox_.Front = std::min(dirtyBox_.Front, b.Front);
    dirtyBox_.Right = std::max(dirtyBox_.Right, b.Right);
    dirtyBox_.Bottom = std::max(dirtyBox_.Bottom, b.Bottom);
    dirtyBox_.Back = std::max(dirtyBox_.Back, b.Back);
  }
  dirty_ = true;
}

bool VolumeTexture::TakeDirty(D3DBOX* box) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!dirty_) return false;
  *box = dirtyBox_;
  dirty_ = false;
  return true;
}

VertexBuffer::VertexBuffer(std::shared_ptr<DeviceCore> core, const D3DVERTEXBUFFER_DESC& desc, uint64_t videoBytes)
    : core_(std::move(core)), desc_(desc), data_(desc.Size), videoBytes_(videoBytes) {}

VertexBuffer::~VertexBuffer() {
  if (videoBytes_) core_->ReleaseVideoMemory(videoBytes_);
}

// No draws are flushed here: DrawQueue::Draw reads its vertices when it is called, so later writes
// do not reach a draw that waits. The flags are ignored.
HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD) {
  if (!data) return D3DERR_INVALIDCALL;
  if (offset == 0 && size == 0) size = desc_.Size;
  // Written as a subtraction because the sum could wrap: offset 16 with size 0xFFFFFFF8 would add
  // up to 8 and pass. The first test keeps desc_.Size - offset from going below zero.
  if (offset > desc_.Size || size > desc_.Size - offset) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> guard(lock_);
  if (locked_) return D3DERR_INVALIDCALL;
  if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
  locked_ = true;
  *data = data_.data() + offset;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = desc_;
  return D3D_OK;
}

// With a null data only the size in bytes is returned, so a caller can ask first and then come
// back with a large enough buffer: 20 tokens need 80 bytes.
HRESULT PixelShader::GetFunction(void* data, UINT* sizeOfData) {
  if (!sizeOfData) return D3DERR_INVALIDCALL;
  UINT size = UINT(program_->Tokens().size() * sizeof(uint32_t));
  if (data) {
    if (*sizeOfData < size) return D3DERR_INVALIDCALL;
    std::memcpy(data, program_->Tokens().data(), size);
  }
  *sizeOfData = size;
  return D3D_OK;
}

// Reports one adapter even when no monitor is known; AdapterDisplayMode then still fails for
// adapter 0.
UINT AdapterCount() { return UINT(std::max<size_t>(winport::CurrentMonitors().size(), 1)); }

bool AdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  std::vector<winport::MonitorModel> monitors = winport::CurrentMonitors();
  if (adapter >= monitors.size()) return false;
  const RECT& r = monitors[adapter].bounds;
  *mode = {UINT(r.right - r.left), UINT(r.bottom - r.top), UINT(std::max(monitors[adapter].refreshHz, 0)),
           kDisplayFormat};
  return true;
}

// Fills in defaults for what the caller left at zero and returns false for a format or swap effect
// that cannot be used. On false p may already be partly changed, so SwapChain::Make works on a
// copy.
bool NormalisePresentParameters(D3DPRESENT_PARAMETERS& p) {
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = kDisplayFormat;
  if (!IsRenderTargetFormat(p.BackBufferFormat) || p.BackBufferFormat == D3DFMT_A16B16G16R16) return false;
  if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_FLIPEX) return false;
  if (p.BackBufferWidth == 0) p.BackBufferWidth = 1;
  if (p.BackBufferHeight == 0) p.BackBufferHeight = 1;
  // GetBackBuffer compares its index with this count, so at 0 not even the first back buffer could
  // be fetched.
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  return true;
}

HRESULT SwapChain::Make(std::shared_ptr<DeviceCore> core, const D3DPRESENT_PARAMETERS& parameters,
                        SwapChain** chain) {
  if (!chain) return D3DERR_INVALIDCALL;
  *chain = nullptr;
  D3DPRESENT_PARAMETERS p = parameters;
  if (!NormalisePresentParameters(p)) return D3DERR_INVALIDCALL;
  auto image = MakeImage(p.BackBufferFormat, p.BackBufferWidth, p.BackBufferHeight);
  if (!image) return D3DERR_INVALIDCALL;
  // The image is made first, so parameters that cannot be met leave the window as it was.
  if (!p.Windowed) CoverMonitor(p.hDeviceWindow ? p.hDeviceWindow : core->focusWindow);
  std::unique_ptr<SwapChain> c(new SwapChain);
  c->core_ = core;
  c->parameters_ = p;
  c->backImage_ = std::move(image);
  D3DSURFACE_DESC desc = {p.BackBufferFormat,  D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                          D3DMULTISAMPLE_NONE, 0,                p.BackBufferWidth,     p.BackBufferHeight};
  // Not lockable, and with no texture behind it. There is a single image however many back buffers
  // were asked for, and GetBackBuffer returns this surface for every valid index.
  c->backBuffer_ = std::make_unique<Surface>(core, c->backImage_.get(), desc, false, c.get(), nullptr, 0);
  c->picture_.width = p.BackBufferWidth;
  c->picture_.height = p.BackBufferHeight;
  c->picture_.pixels.assign(size_t(p.BackBufferWidth) * p.BackBufferHeight, 0);
  *chain = c.release();
  return D3D_OK;
}

SwapChain::~SwapChain() = default;

HRESULT SwapChain::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const RGNDATA*,
                           DWORD) {
  // The back buffer must hold all that was drawn before the present. This comes before the status
  // check, so the waiting draws are finished even when the present then fails.
  core_->FlushDraws();
  HRESULT status = core_->PresentStatus(false);
  // Compared with D3D_OK and not tested with FAILED, because the occluded and mode-changed results
  // are success codes and also end the present. presentCount does not rise then.
  if (status != D3D_OK) return status;
  if (HRESULT hr = core_->TakeInvalidCall(); FAILED(hr)) return hr;
  Image& back = *backImage_;
  RECT src = sourceRect ? *sourceRect : RECT{0, 0, LONG(back.width), LONG(back.height)};
  RECT dst = destRect ? *destRect : RECT{0, 0, LONG(picture_.width), LONG(picture_.height)};
  if (src.left < 0 || src.top < 0 || src.right > LONG(back.width) || src.bottom > LONG(back.height) ||
      src.left >= src.right || src.top >= src.bottom || dst.left >= dst.right || dst.top >= dst.bottom)
    return D3DERR_INVALIDCALL;
  HWND window = destWindowOverride ? destWindowOverride
                                   : (parameters_.hDeviceWindow ? parameters_.hDeviceWindow : core_->focusWindow);
  // destRect goes on as given, so that null means the window's client area; dst, where null means
  // the size of the picture, serves only the copy below. The window gets its pixels even when
  // video::Active() is false, and the picture is then written as well.
  const bool onScreen =
      window && PresentIntoWindow(window, back, src, destRect, parameters_.PresentationInterval) && video::Active();
  // Taken only after the window has its pixels, so that Picture does not wait through a present
  // that waits for the display.
  std::lock_guard<std::mutex> guard(pictureLock_);
  ++picture_.presentCount;
  // Only a chain that no screen shows keeps its own copy of the picture:
  // on a screen the window's buffer has it already, and a second copy of
  // every frame would cost as much as bringing it to the screen.
  if (!onScreen) {
    // The window shows the source rectangle scaled into the destination
    // one; parts of the destination outside the window are cut off.
    ScaleInto(back, src, dst, picture_.pixels.data(), picture_.width, picture_.height);
  }
  return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  if (!surface || backBuffer >= parameters_.BackBufferCount || type != D3DBACKBUFFER_TYPE_MONO)
    return D3DERR_INVALIDCALL;
  *surface = backBuffer_.get();
  (*surface)->AddRef();
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = parameters_;
  return D3D_OK;
}

// Copies the picture under the lock, so that the caller does not get rows of two frames. After
// presents that reached a screen presentCount has risen, but the pixels are still those of the
// last present that did not.
bool SwapChain::Picture(PresentedPicture* picture) {
  if (!picture) return false;
  std::lock_guard<std::mutex> guard(pictureLock_);
  *picture = picture_;
  return true;
}

// Neither rectangle is cut or checked here: both must be non-empty and lie inside their images.
// Equal size and format take the plain copy; equal size with another format still goes through the
// loop, which converts each texel.
void StretchImage(const Image& source, const RECT& s, Image& destination, const RECT& d, bool linear) {
  LONG sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  if (sw == dw && sh == dh && source.format == destination.format) {
    CopyRect(source, uint32_t(s.left), uint32_t(s.top), destination, uint32_t(d.left), uint32_t(d.top), uint32_t(sw),
             uint32_t(sh));
    return;
  }
  uint32_t sbpp = BytesPerTexel(source.format), dbpp = BytesPerTexel(destination.format);
  auto texel = [&](LONG x, LONG y, float out[4]) {
    // Held to the source rectangle and not to the image, so that filtering at an edge does not mix
    // in texels from beside the rectangle.
    x = std::clamp(x, s.left, s.right - 1);
    y = std::clamp(y, s.top, s.bottom - 1);
    LoadTexel(source.format, source.Row(uint32_t(y)) + size_t(x) * sbpp, out);
  };
  double kx = double(sw) / double(dw), ky = double(sh) / double(dh);
  for (LONG y = 0; y < dh; ++y) {
    uint8_t* row = destination.Row(uint32_t(d.top + y)) + size_t(d.left) * dbpp;
    for (LONG x = 0; x < dw; ++x) {
      float out[4];
      double fx = s.left + (double(x) + 0.5) * kx, fy = s.top + (double(y) + 0.5) * ky;
      if (!linear) {
        texel(LONG(std::floor(fx)), LONG(std::floor(fy)), out);
      } else {
        // Moves from pixel edges to texel centres, where a whole number means exactly one texel.
        // Widening 2 texels to 4 gives kx = 0.5, so x = 1 has fx = 0.75, then 0.25: three quarters
        // of texel 0 and one quarter of texel 1.
        fx -= 0.5;
        fy -= 0.5;
        // floor and not a cast, since fx can be negative: x = 0 in the same example gives -0.25,
        // so x0 is -1 and ax 0.75, and the clamp turns both neighbours into texel 0. A cast would
        // give x0 = 0 and a weight of -0.25.
        auto x0 = LONG(std::floor(fx)), y0 = LONG(std::floor(fy));
        auto ax = float(fx - double(x0)), ay = float(fy - double(y0));
        float t00[4], t10[4], t01[4], t11[4];
        texel(x0, y0, t00);
        texel(x0 + 1, y0, t10);
        texel(x0, y0 + 1, t01);
        texel(x0 + 1, y0 + 1, t11);
        for (int c = 0; c < 4; ++c) {
          float top = t00[c] + (t10[c] - t00[c]) * ax, bottom = t01[c] + (t11[c] - t01[c]) * ax;
          out[c] = top + (bottom - top) * ay;
        }
      }
      StoreTexel(destination.format, row + size_t(x) * dbpp, out);
    }
  }
}

}  // namespace winport::d3d9

/*
 * Tests a Direct3D 9 implementation through its public interfaces, from adapter queries and device
 * creation to resources, drawing, presenting, injected faults and use from several threads. Apart
 * from the tests of creation itself, each test makes its own TestDevice with a small or
 * screen-sized back buffer, so device state does not carry over. Results are checked in two ways:
 * render targets are read back as Pixels, and what a swap chain showed is fetched with
 * GetPresentedPicture. The monitor model and the raster thread count are set without reference to
 * a device, so the tests that change them put them back at their end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/winport/d3d9TestDevice.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_monitors.h"
#include "winport/user32/user32_placement.h"

using namespace d3d9test;
using winport::d3d9::Fault;

namespace {

// The version is compared without its top bit: 31 is refused and leaves the pointer null, while
// 0x80000020 is 32 with the top bit set, the value the SDK header gives for D3D_SDK_VERSION in
// debug builds.
TEST(Direct3D, CreatesOnlyForItsSdkVersionAndReportsTheAdapter) {
  IDirect3D9Ex* d3d = nullptr;
  EXPECT_EQ(Direct3DCreate9Ex(31, &d3d), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d, nullptr);
  ASSERT_EQ(Direct3DCreate9Ex(0x80000020, &d3d), D3D_OK);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION);
  // Comparing with the whole mask requires both capability bits; a plain truth test would pass
  // with just one of them.
  EXPECT_EQ(caps.RasterCaps & (D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS),
            D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS);
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
  EXPECT_EQ(caps.MaxAnisotropy, 4u);
  EXPECT_GE(caps.MaxTextureWidth, 4096u);
  // Only adapter 0 exists here, so index 1 is the first one out of range.
  EXPECT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_NE(id.VendorId, 0x8086u);
  EXPECT_GT(std::strlen(id.Description), 0u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  EXPECT_NE(d3d->GetAdapterMonitor(0), nullptr);

  struct Case {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  };
  // The same format can be allowed for one use and refused for another: L8 may be sampled from a
  // texture but not rendered to, while A16B16G16R16 may do both. 77 stands for a format the device
  // does not offer.
  const Case cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFORMAT(77), D3DERR_NOTAVAILABLE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
        << c.format;
  d3d->Release();
}

// The adapters are the window system's monitors: their sizes, refresh rates
// and handles, and exclusive mode covers the device window's own monitor.
TEST(Direct3D, TheAdaptersAreTheMonitorsOfTheWindowSystem) {
  // The model is set before the Direct3D object is created, so that the object finds two adapters.
  // The second monitor starts where the first ends, and its size follows from its edges: 3200 -
  // 1920 = 1280 wide and 1024 high.
  winport::SetMonitorModel({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 60, 24, 96, 96},
                            {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1000}, 75, 24, 96, 96}});
  ComPtr<IDirect3D9Ex> d3d;
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), D3D_OK);
  ASSERT_EQ(d3d->GetAdapterCount(), 2u);
  struct Case {
    UINT adapter;
    UINT width, height, refresh;
    RECT monitor;
    const char* name;
  } cases[] = {{0, 1920, 1080, 60, {0, 0, 1920, 1080}, "\\\\.\\DISPLAY1"},
               {1, 1280, 1024, 75, {1920, 0, 3200, 1024}, "\\\\.\\DISPLAY2"}};
  for (const Case& c : cases) {
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(c.adapter, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, c.width);
    EXPECT_EQ(mode.Height, c.height);
    EXPECT_EQ(mode.RefreshRate, c.refresh);
    HMONITOR monitor = d3d->GetAdapterMonitor(c.adapter);
    // Monitor handles are the adapter index plus one, so adapter 0 gets handle 1 and no valid
    // adapter has a null handle.
    EXPECT_EQ(monitor, reinterpret_cast<HMONITOR>(uintptr_t(c.adapter) + 1));
    MONITORINFO info{};
    // GetMonitorInfoA tells the structure's variant by cbSize, so the field has to be set before
    // the call.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
    EXPECT_EQ(info.rcMonitor.left, c.monitor.left);
    EXPECT_EQ(info.rcMonitor.right, c.monitor.right);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(c.adapter, 0, &id), D3D_OK);
    EXPECT_STREQ(id.DeviceName, c.name);
  }
  D3DDISPLAYMODE mode{};
  // With two adapters, index 2 is the first invalid one; the mode query reports an error, and the
  // monitor query, which has no error code, returns null.
  EXPECT_EQ(d3d->GetAdapterDisplayMode(2, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterMonitor(2), nullptr);

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"CoverTest";
  RegisterClassW(&wc);
  // The window lies wholly on the second monitor, x from 2000 to 2300 and y from 100 to 300, and
  // does not fill it. Any change to that monitor's full rectangle must therefore come from the
  // exclusive device.
  HWND window = CreateWindowExW(0, u"CoverTest", nullptr, WS_POPUP, 2000, 100, 300, 200, nullptr, nullptr, nullptr,
                                nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = FALSE;
  pp.BackBufferWidth = 1280;
  pp.BackBufferHeight = 1024;
  {
    // The inner scope ends before the window is measured, so the checks below hold for a window
    // whose device pointer has already gone.
    ComPtr<IDirect3DDevice9Ex> exclusive;
    ASSERT_EQ(d3d->CreateDeviceEx(1, D3DDEVTYPE_HAL, window, 0x26, &pp, nullptr, &exclusive), D3D_OK);
  }
  RECT r{};
  GetWindowRect(window, &r);
  // The window must have moved to the second monitor's origin and grown to its full rectangle, not
  // to the work area, which ends at 1000 instead of 1024.
  EXPECT_EQ(r.left, 1920);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 3200);
  EXPECT_EQ(r.bottom, 1024);
  // Covering the monitor also makes the window topmost, and that style is still set here.
  EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  DestroyWindow(window);
  UnregisterClassW(u"CoverTest", nullptr);
  // An empty model puts back the state that later tests in the same process start from.
  winport::SetMonitorModel({});
}

// Each refused call differs from a valid one in a single respect, and the same parameter block is
// then corrected and used for devices that must be created.
TEST(Device, RefusesInconsistentPresentationParameters) {
  ComPtr<IDirect3D9Ex> d3d;
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), D3D_OK);
  D3DPRESENT_PARAMETERS pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  D3DDISPLAYMODEEX mode = {sizeof(mode), 640, 480, 60, D3DFMT_X8R8G8B8, D3DSCANLINEORDERING_PROGRESSIVE};
  ComPtr<IDirect3DDevice9Ex> device;
  // A full-screen display mode contradicts Windowed = TRUE, so the pair is refused although each
  // is well formed.
  EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, &pp, &mode, &device), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, nullptr, nullptr, &device), D3DERR_INVALIDCALL);
  // 9 is not a member of the D3DSWAPEFFECT enumeration.
  pp.SwapEffect = D3DSWAPEFFECT(9);
  EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, &pp, nullptr, &device), D3DERR_INVALIDCALL);
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  // Exclusive devices are made with or without a display mode.
  pp.Windowed = FALSE;
  pp.BackBufferWidth = 640;
  pp.BackBufferHeight = 480;
  {
    ComPtr<IDirect3DDevice9Ex> exclusive;
    EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, &pp, nullptr, &exclusive), D3D_OK);
  }
  // The block is both input and output. Clearing it removes the 640 x 480 size and anything the
  // exclusive creation wrote, so the values checked below can only come from the windowed
  // creation.
  pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, &pp, nullptr, &device), D3D_OK);
  // Unset fields are filled in and handed back.
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(pp.BackBufferCount, 1u);
}

TEST(Textures, CreateWithTheirLevelsAndRefuseWhatTheDeviceCannotHold) {
  TestDevice t(8, 8);
  struct Case {
    UINT width, height, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    HRESULT expected;
    DWORD levelCount;
  };
  // A level count of 0 asks for the full chain: 256 x 64 halves its longer side from 256 down to
  // 1, which gives 9 levels. A 16 x 16 texture has at most 5 (16, 8, 4, 2, 1), so 6 is refused.
  // The other refusals are a render target in system memory, a zero width, a width of 65536 and an
  // unknown format.
  const Case cases[] = {
      {256, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3D_OK, 9},
      {33, 10, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, D3D_OK, 1},
      {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16, D3DPOOL_DEFAULT, D3D_OK, 1},
      {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL, 0},
      {16, 16, 6, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {65536, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {16, 16, 1, 0, D3DFORMAT(99), D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
  };
  for (const Case& c : cases) {
    ComPtr<IDirect3DTexture9> texture;
    EXPECT_EQ(t.Device()->CreateTexture(c.width, c.height, c.levels, c.usage, c.format, c.pool, &texture, nullptr),
              c.expected)
        << c.width << "x" << c.height;
    if (c.expected == D3D_OK) {
      EXPECT_EQ(texture->GetLevelCount(), c.levelCount);
      D3DSURFACE_DESC desc;
      // Asking for the last level tests the count and the halving together, since the index is
      // valid only if the chain really has that many levels.
      ASSERT_EQ(texture->GetLevelDesc(texture->GetLevelCount() - 1, &desc), D3D_OK);
      // Each level halves the width, never going below 1: for the first case 256 >> 8 = 1, and for
      // a single level the width is unchanged, as with 33 >> 0.
      EXPECT_EQ(desc.Width, std::max(1u, c.width >> (c.levelCount - 1)));
      EXPECT_EQ(desc.Format, c.format);
      EXPECT_EQ(desc.Pool, c.pool);
    } else {
      // A refused creation must leave the caller's pointer null, so that nothing is released for
      // it later.
      EXPECT_EQ(texture.p, nullptr);
    }
  }
}

// Covers the identity and shared reference count of level surfaces, then the lock rules by pool
// and usage: the system memory texture locks, but the plain default-pool texture, the render
// target and the back buffer do not.
TEST(Textures, SurfacesLiveWithTheirTextureAndLockOnlyWhereAllowed) {
  TestDevice t(8, 8);
  ComPtr<IDirect3DTexture9> sys, def, target;
  ASSERT_EQ(t.Device()->CreateTexture(32, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(t.Device()->CreateTexture(32, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr), D3D_OK);
  ASSERT_EQ(t.Device()->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                      nullptr),
            D3D_OK);
  IDirect3DSurface9* a = nullptr;
  IDirect3DSurface9* b = nullptr;
  ASSERT_EQ(sys->GetSurfaceLevel(0, &a), D3D_OK);
  ASSERT_EQ(sys->GetSurfaceLevel(0, &b), D3D_OK);
  // Both requests give the same surface object, but each adds a reference that has to be released.
  EXPECT_EQ(a, b);
  // Level 1 does not exist in a one-level texture. The refused call must leave b untouched,
  // because b is still locked and released below.
  EXPECT_EQ(sys->GetSurfaceLevel(1, &b), D3DERR_INVALIDCALL);
  // The surface counts with its texture: the texture outlives the holder's
  // release of its own reference.
  sys->AddRef();
  // The count is shared: one reference from creation and one each from a and b make 3, AddRef
  // makes 4, and Release returns to 3.
  EXPECT_EQ(sys->Release(), 3u);
  a->Release();

  D3DLOCKED_RECT locked;
  RECT inner = {4, 2, 12, 6};
  ASSERT_EQ(b->LockRect(&locked, &inner, 0), D3D_OK);
  // A surface takes one lock at a time, so a second lock fails even though the first covers only
  // an inner rectangle.
  EXPECT_EQ(b->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(b->UnlockRect(), D3D_OK);
  // Unlocking is refused when no lock is held, so locks and unlocks have to pair exactly.
  EXPECT_EQ(b->UnlockRect(), D3DERR_INVALIDCALL);
  // The right edge of 33 passes the surface width of 32 by one texel.
  RECT outside = {30, 0, 33, 4};
  EXPECT_EQ(b->LockRect(&locked, &outside, 0), D3DERR_INVALIDCALL);
  // Left equals right, so the rectangle has height but no area; it is refused instead of being
  // treated as a lock of nothing.
  RECT empty = {4, 4, 4, 8};
  EXPECT_EQ(b->LockRect(&locked, &empty, 0), D3DERR_INVALIDCALL);
  b->Release();
  EXPECT_EQ(def->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  ComPtr<IDirect3DSurface9> back;
  ASSERT_EQ(t.Device()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(back->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
}

// Two uploads are needed: the first fills the destination with known values and uses up the
// source's dirty region, and the second then shows what was marked in between.
TEST(Textures, UpdateTextureCopiesOnlyTheDirtyRegionOfEveryLevel) {
  TestDevice t(8, 8);
  ComPtr<IDirect3DTexture9> sys, def;
  ASSERT_EQ(t.Device()->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(t.Device()->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr), D3D_OK);
  // Writes one value over a level or a rectangle of it. With a rectangle, pBits points at its top
  // left texel, so the loops count from zero in both cases. Rows are stepped by Pitch, which need
  // not equal the width times 4.
  auto fill = [&](UINT level, uint32_t value, const RECT* rect, DWORD flags) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(sys->LockRect(level, &locked, rect, flags), D3D_OK);
    D3DSURFACE_DESC desc;
    sys->GetLevelDesc(level, &desc);
    LONG w = rect ? rect->right - rect->left : LONG(desc.Width), h = rect ? rect->bottom - rect->top : LONG(desc.Height);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &value, 4);
    sys->UnlockRect(level);
  };
  // Each level gets its own number in the low byte, so a level uploaded to the wrong place would
  // show. The last value, for the 1 x 1 level, is 0xFF000004.
  for (UINT l = 0; l < sys->GetLevelCount(); ++l) fill(l, 0xFF000000u | l, nullptr, 0);
  ASSERT_EQ(t.Device()->UpdateTexture(sys, def), D3D_OK);
  // A write without a dirty mark is not uploaded; a marked one is, at its
  // level and at the matching texels of the other levels.
  RECT all = {0, 0, 16, 16};
  fill(0, 0xFF111111, &all, D3DLOCK_NO_DIRTY_UPDATE);
  RECT corner = {8, 8, 16, 16};
  fill(1, 0xFF222222, nullptr, D3DLOCK_NO_DIRTY_UPDATE);
  // This is the only marked write. Its corner from 8 to 16 on level 0 corresponds to 4 to 8 on
  // level 1, so the second upload takes 0xFF333333 there and also the unmarked 0xFF222222 from
  // that quarter of level 1.
  fill(0, 0xFF333333, &corner, 0);
  ASSERT_EQ(t.Device()->UpdateTexture(sys, def), D3D_OK);

  ComPtr<IDirect3DSurface9> level0, level1;
  def->GetSurfaceLevel(0, &level0);
  def->GetSurfaceLevel(1, &level1);
  // Reading back a default-pool texture goes through StretchRect into a
  // render target of the same size.
  auto read = [&](IDirect3DSurface9* surface, UINT size) {
    ComPtr<IDirect3DTexture9> target;
    EXPECT_EQ(t.Device()->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        &target, nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> rt;
    target->GetSurfaceLevel(0, &rt);
    EXPECT_EQ(t.Device()->StretchRect(surface, nullptr, rt, nullptr, D3DTEXF_NONE), D3D_OK);
    return t.Read(rt);
  };
  Pixels p0 = read(level0, 16);
  EXPECT_EQ(p0.At(0, 0), 0xFF000000u);
  // (7, 15) is just left of the dirty corner and must still hold the first upload; the unmarked
  // 0xFF111111 must not appear.
  EXPECT_EQ(p0.At(7, 15), 0xFF000000u);
  EXPECT_EQ(p0.At(8, 8), 0xFF333333u);
  EXPECT_EQ(p0.At(15, 15), 0xFF333333u);
  Pixels p1 = read(level1, 8);
  // Level 1 was overwritten completely in system memory, yet outside the quarter that starts at
  // (4, 4) it still shows the value of the first upload.
  EXPECT_EQ(p1.At(0, 0), 0xFF000001u);
  EXPECT_EQ(p1.At(4, 4), 0xFF222222u);
  ComPtr<IDirect3DTexture9> other;
  // An 8 x 8 texture with one level matches neither the size nor the five levels of the source, so
  // the update is refused.
  ASSERT_EQ(t.Device()->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other, nullptr), D3D_OK);
  EXPECT_EQ(t.Device()->UpdateTexture(sys, other), D3DERR_INVALIDCALL);
  // Updates go only from system memory to the default pool; the reverse order is refused.
  EXPECT_EQ(t.Device()->UpdateTexture(def, sys), D3DERR_INVALIDCALL);
}

TEST(VolumeTextures, LockBoxGivesSlicesAfterRowsAndUploadsTheDirtyBox) {
  TestDevice t(8, 8);
  ComPtr<IDirect3DVolumeTexture9> sys, def;
  ASSERT_EQ(t.Device()->CreateVolumeTexture(32, 32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
  ASSERT_EQ(t.Device()->CreateVolumeTexture(32, 32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr),
            D3D_OK);
  D3DLOCKED_BOX box;
  EXPECT_EQ(def->LockBox(0, &box, nullptr, 0), D3DERR_INVALIDCALL);
  // The members of D3DBOX run left, top, right, bottom, front, back, so the depth range is the
  // last pair.
  D3DBOX whole = {0, 0, 32, 32, 0, 32};
  ASSERT_EQ(sys->LockBox(0, &box, &whole, D3DLOCK_NOSYSLOCK), D3D_OK);
  // Slices follow each other without extra space: a slice is 32 rows, the height of the level, and
  // the next one starts right after it.
  EXPECT_EQ(box.SlicePitch, box.RowPitch * 32);
  // As with surfaces, a level that is already locked cannot be locked again until UnlockBox.
  EXPECT_EQ(sys->LockBox(0, &box, &whole, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(sys->UnlockBox(0), D3D_OK);
  // Only the back value of 33 is out of range, one slice past the depth of 32.
  D3DBOX outside = {0, 0, 32, 32, 0, 33};
  EXPECT_EQ(sys->LockBox(0, &box, &outside, 0), D3DERR_INVALIDCALL);
  D3DVOLUME_DESC desc;
  ASSERT_EQ(def->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Depth, 32u);
  EXPECT_EQ(t.Device()->UpdateTexture(sys, def), D3D_OK);
}

TEST(Surfaces, OffscreenCopiesAndReadBack) {
  TestDevice t(4, 4);
  t.Clear(0xFF102030);
  ComPtr<IDirect3DSurface9> back, sys, def, small;
  ASSERT_EQ(t.Device()->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(t.Device()->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(t.Device()->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr), D3D_OK);
  ASSERT_EQ(t.Device()->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr), D3D_OK);
  // The destination must have the size of the target, so 4 x 4 does not go into 2 x 2; no scaling
  // is done.
  EXPECT_EQ(t.Device()->GetRenderTargetData(back, small), D3DERR_INVALIDCALL);
  // The source has to be a render target, which a plain default-pool surface is not.
  EXPECT_EQ(t.Device()->GetRenderTargetData(def, sys), D3DERR_INVALIDCALL);
  ASSERT_EQ(t.Device()->GetRenderTargetData(back, sys), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(sys->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint32_t first;
  std::memcpy(&first, locked.pBits, 4);
  EXPECT_EQ(first, 0xFF102030u);
  sys->UnlockRect();
  // Default-pool plain surfaces can be locked; a target cannot be a system
  // memory surface.
  ASSERT_EQ(def->LockRect(&locked, nullptr, 0), D3D_OK);
  def->UnlockRect();
  EXPECT_EQ(t.Device()->SetRenderTarget(0, sys), D3DERR_INVALIDCALL);
  // StretchRect works between default-pool surfaces, so a system memory source is refused.
  EXPECT_EQ(t.Device()->StretchRect(sys, nullptr, back, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
}

// The 2 x 1 source is stretched to 4 x 1, so every destination pixel has a filter position that
// can be worked out by hand.
TEST(Surfaces, StretchRectScalesWithPointAndLinearFilters) {
  TestDevice t(4, 1);
  ComPtr<IDirect3DTexture9> source;
  // MakeTarget returns a raw pointer, which is stored directly in p without taking another
  // reference.
  source.p = t.MakeTarget(2, 1);
  ComPtr<IDirect3DSurface9> src, back;
  source->GetSurfaceLevel(0, &src);
  t.Device()->GetRenderTarget(0, &back);
  // Fill the 2 x 1 source through a clear of each half.
  t.Device()->SetRenderTarget(0, src);
  D3DRECT left = {0, 0, 1, 1}, right = {1, 0, 2, 1};
  t.Device()->Clear(1, &left, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  t.Device()->Clear(1, &right, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
  t.Device()->SetRenderTarget(0, back);
  ASSERT_EQ(t.Device()->StretchRect(src, nullptr, back, nullptr, D3DTEXF_POINT), D3D_OK);
  Pixels p = t.Read();
  // Point sampling doubles each source texel: columns 0 and 1 take the black one, 2 and 3 the
  // white one.
  EXPECT_EQ(p.data, (std::vector<uint32_t>{0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}));
  ASSERT_EQ(t.Device()->StretchRect(src, nullptr, back, nullptr, D3DTEXF_LINEAR), D3D_OK);
  p = t.Read();
  EXPECT_EQ(p.At(0, 0), 0xFF000000u);
  // Pixel centres map to (x + 0.5) * 2 / 4 - 0.5 in the source. Column 1 lands at 0.25, and 0.25 *
  // 255 rounds to 64, or 0x40; column 2 lands at 0.75, which gives 191, or 0xBF. Column 0 lands at
  // -0.25 and is clamped to the first texel.
  EXPECT_EQ(p.At(1, 0), 0xFF404040u);
  EXPECT_EQ(p.At(2, 0), 0xFFBFBFBFu);
  // The source rectangle is 3 wide on a surface of width 2; it is refused, not clipped.
  RECT bad = {0, 0, 3, 1};
  EXPECT_EQ(t.Device()->StretchRect(src, &bad, back, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
}

TEST(VertexBuffers, LockWithinTheBufferOnly) {
  TestDevice t(4, 4);
  ComPtr<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(t.Device()->CreateVertexBuffer(64, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void* data = nullptr;
  // 60 + 8 = 68 passes the end of the 64-byte buffer, while 48 + 16 = 64 below ends exactly on it
  // and is allowed.
  EXPECT_EQ(vb->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(vb->Lock(48, 16, &data, 0), D3D_OK);
  // Refused because the buffer is already locked, although Direct3D reads offset 0 and size 0 as a
  // request for the whole buffer.
  EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Size, 64u);
  EXPECT_EQ(desc.FVF, D3DFVF_XYZ | D3DFVF_DIFFUSE);
}

TEST(Drawing, RefusesDrawsItCannotRead) {
  TestDevice t(4, 4);
  ComPtr<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(t.Device()->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  IDirect3DDevice9Ex* d = t.Device();
  // Position codes are values in one field, not separate flags: D3DFVF_XYZ is 0x002, so adding
  // 0x004 gives 0x006, the code of a position with a blend weight, which is not supported.
  EXPECT_EQ(d->SetFVF(D3DFVF_XYZ | 0x004), D3DERR_INVALIDCALL);
  ASSERT_EQ(d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
  // A vertex is 12 bytes of position and 4 of colour, so the 64-byte buffer holds exactly four at
  // this stride.
  ASSERT_EQ(d->SetStreamSource(0, vb, 0, 16), D3D_OK);
  // The same draw succeeds below once BeginScene has been called, so here only the missing scene
  // is at fault.
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
  ASSERT_EQ(d->BeginScene(), D3D_OK);
  EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  // A strip of two triangles reads 2 + 2 = 4 vertices. From vertex 0 they fill the buffer; from
  // vertex 1 the last would end at byte 80, past the 64 available.
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1), D3DERR_INVALIDCALL);
  ComPtr<IDirect3DTexture9> sys;
  ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  // A system memory texture is caught by the draw that would sample it, and it has to be unset
  // again for later draws to work.
  d->SetTexture(0, sys);
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
  d->SetTexture(0, nullptr);
  ASSERT_EQ(d->EndScene(), D3D_OK);
  EXPECT_EQ(d->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_INVALIDCALL);
  // The viewport is one pixel wider than the 4 x 4 target.
  D3DVIEWPORT9 tooWide = {0, 0, 5, 4, 0, 1};
  EXPECT_EQ(d->SetViewport(&tooWide), D3DERR_INVALIDCALL);
  // Vertex shaders answer with E_NOTIMPL even for null arguments, not with the invalid call error
  // used elsewhere.
  EXPECT_EQ(d->CreateVertexShader(nullptr, nullptr), E_NOTIMPL);
}

TEST(Device, DefaultStatesAreThoseOfDirect3D) {
  TestDevice t(4, 4);
  IDirect3DDevice9Ex* d = t.Device();
  struct Case {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
  };
  // Stage 0 starts out modulating colour while stage 1 is disabled, so by default texturing ends
  // after the first stage. The coordinate index of a stage defaults to its own number, as stage 2
  // shows.
  const Case stages[] = {
      {0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {1, D3DTSS_COLOROP, D3DTOP_DISABLE},    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
      {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},   {3, D3DTSS_COLORARG2, D3DTA_CURRENT},
      {2, D3DTSS_TEXCOORDINDEX, 2},
  };
  for (const Case& c : stages) {
    DWORD value = 0;
    ASSERT_EQ(d->GetTextureStageState(c.stage, c.type, &value), D3D_OK);
    EXPECT_EQ(value, c.value) << c.stage << "/" << c.type;
  }
  DWORD value = 0;
  d->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
  EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
  d->GetSamplerState(5, D3DSAMP_ADDRESSU, &value);
  EXPECT_EQ(value, DWORD(D3DTADDRESS_WRAP));
  // Direct3D itself starts with D3DCULL_CCW, so this value is one the test device has changed.
  d->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, DWORD(D3DCULL_NONE));  // set by the test device
  d->GetRenderState(D3DRS_SRCBLEND, &value);
  EXPECT_EQ(value, DWORD(D3DBLEND_ONE));
  // Stages run from 0 to 7 and samplers from 0 to 15, so 8 and 16 are the first invalid indexes.
  EXPECT_EQ(d->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->SetSamplerState(16, D3DSAMP_MINFILTER, 1), D3DERR_INVALIDCALL);
}

TEST(SwapChains, PresentScalesTheSourceIntoTheDestinationRectangle) {
  TestDevice t(4, 4);
  t.Clear(0xFF0000FF);
  // The back buffer is now blue with a red top left quarter, which both presents below rely on;
  // its content must survive the first one.
  D3DRECT topLeft = {0, 0, 2, 2};
  t.Device()->Clear(1, &topLeft, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
  ComPtr<IDirect3DSwapChain9> chain;
  ASSERT_EQ(t.Device()->GetSwapChain(0, &chain), D3D_OK);
  // Only the red quarter is presented, scaled by two to the whole picture, so no blue may appear.
  RECT src = {0, 0, 2, 2}, dst = {0, 0, 4, 4};
  ASSERT_EQ(t.Device()->PresentEx(&src, &dst, nullptr, nullptr, 0), D3D_OK);
  winport::d3d9::PresentedPicture picture;
  ASSERT_TRUE(winport::d3d9::GetPresentedPicture(chain, &picture));
  EXPECT_EQ(picture.presentCount, 1u);
  for (uint32_t p : picture.pixels) EXPECT_EQ(p, 0xFFFF0000u);
  // The whole back buffer is shrunk into the lower right quarter. Pixels outside that rectangle
  // keep the earlier picture, so (0, 0) stays red; (2, 2) takes the red quarter and (3, 3) the
  // blue one below and right of it.
  RECT whole = {0, 0, 4, 4}, corner = {2, 2, 4, 4};
  ASSERT_EQ(t.Device()->PresentEx(&whole, &corner, nullptr, nullptr, 0), D3D_OK);
  ASSERT_TRUE(winport::d3d9::GetPresentedPicture(chain, &picture));
  EXPECT_EQ(picture.pixels[0], 0xFFFF0000u);
  EXPECT_EQ(picture.pixels[2 * 4 + 2], 0xFFFF0000u);
  EXPECT_EQ(picture.pixels[3 * 4 + 3], 0xFF0000FFu);
}

// A one-to-one present keeps every byte of every channel, with the alpha of
// a back buffer without one read as 255, also from an offset source.
TEST(SwapChains, OneToOnePresentKeepsEveryChannelByte) {
  struct Case {
    D3DFORMAT format;
    RECT src, dst;
  };
  // Source and destination have equal sizes in every case, so nothing is scaled: the third pair is
  // 11 x 13 and the fourth 9 x 7.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, {0, 0, 16, 16}, {0, 0, 16, 16}},
      {D3DFMT_X8R8G8B8, {0, 0, 16, 16}, {0, 0, 16, 16}},
      {D3DFMT_A8R8G8B8, {5, 3, 16, 16}, {0, 0, 11, 13}},
      {D3DFMT_X8R8G8B8, {0, 0, 9, 7}, {7, 9, 16, 16}},
  };
  // Over the 16 x 16 picture v takes each value from 0 to 255 once. The factors 7 and 13 are odd,
  // so their products modulo 256 also take each value once, and every channel goes through all its
  // bytes. For v = 1 the result is 0x0107FE12.
  const auto colour = [](uint32_t x, uint32_t y) {
    const uint32_t v = y * 16 + x;
    return (v << 24) | (((v * 7) & 0xFF) << 16) | (((255 - v) & 0xFF) << 8) | ((v * 13 + 5) & 0xFF);
  };
  for (const Case& c : cases) {
    TestDevice t(16, 16, c.format);
    t.Clear(0);
    for (LONG y = 0; y < 16; ++y)
      for (LONG x = 0; x < 16; ++x) {
        D3DRECT pixel = {x, y, x + 1, y + 1};
        // Clearing one pixel at a time stores the exact value without going through texturing or
        // blending.
        t.Device()->Clear(1, &pixel, D3DCLEAR_TARGET, colour(uint32_t(x), uint32_t(y)), 1, 0);
      }
    ComPtr<IDirect3DSwapChain9> chain;
    ASSERT_EQ(t.Device()->GetSwapChain(0, &chain), D3D_OK);
    ASSERT_EQ(t.Device()->PresentEx(&c.src, &c.dst, nullptr, nullptr, 0), D3D_OK);
    winport::d3d9::PresentedPicture picture;
    ASSERT_TRUE(winport::d3d9::GetPresentedPicture(chain, &picture));
    const uint32_t alpha = c.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
    for (LONG y = c.dst.top; y < c.dst.bottom; ++y)
      for (LONG x = c.dst.left; x < c.dst.right; ++x) {
        // Moves a destination pixel back to its source: in the third case (0, 0) comes from (5,
        // 3), where v is 3 * 16 + 5 = 53.
        const uint32_t want = colour(uint32_t(c.src.left + x - c.dst.left), uint32_t(c.src.top + y - c.dst.top));
        ASSERT_EQ(picture.pixels[size_t(y) * 16 + size_t(x)], want | alpha) << c.format << " at " << x << "," << y;
      }
  }
}

// A one-to-one present of a screen's size, which the raster threads copy
// in bands, gives the bytes of the back buffer on any number of threads,
// also shifted and cut at the picture's edges.
TEST(SwapChains, OneToOnePresentOfAScreenKeepsEveryByteOnAnyThreads) {
  constexpr UINT kW = 768, kH = 512;
  struct Case {
    D3DFORMAT format;
    unsigned threads;
    RECT src, dst;
  };
  // The destinations of the last two cases run over the picture's edges. A shift of 100, 50 leaves
  // the first 100 columns and 50 rows uncovered, and one of -30, -70 leaves the last 30 columns
  // and 70 rows.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 1, {0, 0, kW, kH}, {0, 0, kW, kH}},
      {D3DFMT_X8R8G8B8, 2, {0, 0, kW, kH}, {0, 0, kW, kH}},
      {D3DFMT_A8R8G8B8, 0, {5, 3, kW, kH}, {0, 0, kW - 5, kH - 3}},
      {D3DFMT_X8R8G8B8, 0, {0, 0, kW, kH}, {100, 50, kW + 100, kH + 50}},
      {D3DFMT_A8R8G8B8, 2, {0, 0, kW, kH}, {-30, -70, kW - 30, kH - 70}},
  };
  for (const Case& c : cases) {
    winport::d3d9::SetRasterThreadCount(c.threads);
    TestDevice t(kW, kH, c.format);
    ComPtr<IDirect3DTexture9> texture;
    texture.p = t.MakeTexture(kW, kH, RandomPixels(size_t(kW) * kH, 9));
    t.SetReplaceStates();
    t.Device()->SetTexture(0, texture);
    t.FullQuad();
    t.Device()->SetTexture(0, nullptr);
    // The expected bytes are those read from the back buffer, not those of the texture, so a
    // difference made in drawing cannot be mistaken for one made by the present.
    const Pixels back = t.Read();
    ComPtr<IDirect3DSwapChain9> chain;
    ASSERT_EQ(t.Device()->GetSwapChain(0, &chain), D3D_OK);
    ASSERT_EQ(t.Device()->PresentEx(&c.src, &c.dst, nullptr, nullptr, 0), D3D_OK);
    winport::d3d9::PresentedPicture picture;
    ASSERT_TRUE(winport::d3d9::GetPresentedPicture(chain, &picture));
    ASSERT_EQ(picture.width, kW);
    const uint32_t alpha = c.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
    // Mismatches are counted and checked once, which avoids a separate report for each of up to
    // 393216 pixels.
    int wrong = 0;
    for (LONG y = 0; y < LONG(kH); ++y)
      for (LONG x = 0; x < LONG(kW); ++x) {
        const bool inside = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom;
        // Each device is new and presents once, so pixels outside the destination must still be
        // zero, alpha included, even for a format without alpha.
        const uint32_t want =
            inside ? back.At(uint32_t(c.src.left + x - c.dst.left), uint32_t(c.src.top + y - c.dst.top)) | alpha : 0u;
        wrong += picture.pixels[size_t(y) * kW + size_t(x)] != want;
      }
    EXPECT_EQ(wrong, 0) << c.format << ", " << c.threads << " threads, at " << c.dst.left << "," << c.dst.top;
  }
  // The thread count is not tied to a device and would otherwise stay at the last case's value for
  // later tests.
  winport::d3d9::SetRasterThreadCount(0);
}

TEST(SwapChains, AdditionalChainsHaveTheirOwnBackBuffer) {
  TestDevice t(4, 4);
  D3DPRESENT_PARAMETERS pp = {};
  // 16 x 8 differs from the device's 4 x 4, so a chain that shared the device's back buffer would
  // show up in the size.
  pp.BackBufferWidth = 16;
  pp.BackBufferHeight = 8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  ComPtr<IDirect3DSwapChain9> chain;
  ASSERT_EQ(t.Device()->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
  ComPtr<IDirect3DSurface9> back;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 16u);
  EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
  ASSERT_EQ(t.Device()->SetRenderTarget(0, back), D3D_OK);
  t.Clear(0xFF00FF00);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  winport::d3d9::PresentedPicture picture;
  ASSERT_TRUE(winport::d3d9::GetPresentedPicture(chain, &picture));
  EXPECT_EQ(picture.width, 16u);
  // The index 16 * 8 - 1 = 127 is the last pixel, which is filled only if the clear covered the
  // whole of the larger buffer.
  EXPECT_EQ(picture.pixels[16 * 8 - 1], 0xFF00FF00u);
  // Additional chains belong to their creator and are not counted among the device's own, so index
  // 1 stays invalid while this one exists.
  EXPECT_EQ(t.Device()->GetSwapChain(1, &chain), D3DERR_INVALIDCALL);
}

// A fault injected without a count stays until it is replaced, cleared or, for a lost device,
// ended by a reset; one with a count fails that many calls and then ends by itself.
TEST(Faults, InjectedStatesAndFailuresReachTheCallers) {
  TestDevice t(8, 8);
  IDirect3DDevice9Ex* d = t.Device();
  EXPECT_EQ(d->CheckDeviceState(nullptr), D3D_OK);
  winport::d3d9::InjectFault(d, Fault::DeviceNotReset);
  EXPECT_EQ(d->CheckDeviceState(nullptr), D3DERR_DEVICENOTRESET);
  // The new state replaces the one before without a clear, and it is reported by more than one
  // call.
  winport::d3d9::InjectFault(d, Fault::DeviceLost);
  EXPECT_EQ(d->CheckDeviceState(nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 8;
  pp.BackBufferHeight = 8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  ASSERT_EQ(d->ResetEx(&pp, nullptr), D3D_OK);
  EXPECT_EQ(d->CheckDeviceState(nullptr), D3D_OK);
  winport::d3d9::InjectFault(d, Fault::Occluded);
  // S_PRESENT_OCCLUDED is a success code, so callers that test only for failure do not notice it.
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_PRESENT_OCCLUDED);
  winport::d3d9::ClearFaults(d);
  winport::d3d9::InjectFault(d, Fault::ModeChanged);
  EXPECT_EQ(d->CheckDeviceState(nullptr), S_PRESENT_MODE_CHANGED);
  winport::d3d9::ClearFaults(d);

  ComPtr<IDirect3DTexture9> a, b, c;
  // A count of 1 makes only the next creation fail; the identical call after it succeeds.
  winport::d3d9::InjectFault(d, Fault::OutOfVideoMemory, 1);
  EXPECT_EQ(d->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &a, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(d->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &a, nullptr), D3D_OK);
  winport::d3d9::InjectFault(d, Fault::InvalidCall, 2);
  EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
  // The two failed calls must not have opened a scene, because a nested BeginScene is refused and
  // this one would then fail too.
  EXPECT_EQ(d->BeginScene(), D3D_OK);
  EXPECT_EQ(d->EndScene(), D3D_OK);
}

TEST(Faults, TheVideoMemoryLimitRefusesDefaultPoolResourcesBeyondIt) {
  TestDevice t(8, 8);
  IDirect3DDevice9Ex* d = t.Device();
  // The use is measured first because the limit is absolute and has to include what the device
  // already holds.
  uint64_t base = winport::d3d9::VideoMemoryUsed(d);
  // A 64 x 64 texture at 4 bytes a texel takes 16384 bytes. The limit leaves room for one and 100
  // bytes more, so the second cannot fit.
  winport::d3d9::SetVideoMemoryLimit(d, base + 64 * 64 * 4 + 100);
  ComPtr<IDirect3DTexture9> a, b, sys;
  ASSERT_EQ(d->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &a, nullptr), D3D_OK);
  EXPECT_EQ(d->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &b, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(d->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  // The reference is dropped by hand so that the memory is returned now and not at the end of the
  // test; p is then set to null so it is not released a second time.
  a.p->Release();
  a.p = nullptr;
  EXPECT_EQ(winport::d3d9::VideoMemoryUsed(d), base);
  EXPECT_EQ(d->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &b, nullptr), D3D_OK);
}

// Four workers create, fill, upload and release their own textures while the main thread clears
// and draws, so the device is entered from five threads at once.
TEST(Threads, ResourcesAreUploadedFromWorkersWhileTheDeviceDraws) {
  TestDevice t(64, 64);
  IDirect3DDevice9Ex* d = t.Device();
  constexpr int kWorkers = 4;
  constexpr int kRounds = 20;
  // Workers only count their failures here, and the main thread checks the total after they have
  // ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // The worker number is captured by value, since the loop variable changes while the threads
    // are starting.
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        IDirect3DTexture9* sys = nullptr;
        IDirect3DTexture9* def = nullptr;
        if (d->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr) != D3D_OK ||
            d->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr) != D3D_OK) {
          ++failures;
          continue;
        }
        D3DLOCKED_RECT locked;
        if (sys->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
          // The fill byte reaches at most 3 * 40 + 19 = 139, so it fits in a byte, and the ranges
          // of the workers do not overlap.
          std::memset(locked.pBits, w * 40 + r, size_t(locked.Pitch) * 32);
          sys->UnlockRect(0);
        } else {
          ++failures;
        }
        if (d->UpdateTexture(sys, def) != D3D_OK) ++failures;
        sys->Release();
        def->Release();
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    t.Clear(0);
    t.FullQuad(0xFF808080);
  }
  // The join has to come before the checks: it makes the failure count final and ends all use of
  // the locals the workers hold by reference.
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  // The last round ends with the grey quad, so any other colour would mean the uploads had
  // disturbed the drawing.
  EXPECT_EQ(t.Read().At(10, 10), 0xFF808080u);
}

}  // namespace

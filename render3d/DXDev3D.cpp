/*
 * Runs the Direct3D 9 side of a show. The engine answers adapter questions and builds renderers; a
 * store attached to each draw device owns the device with its textures, vertex lists and shaders;
 * and a renderer works through frames that hold the device lock. Threads other than the main one
 * may have creation and release posted to it as events. A result code that means a lost device
 * marks the renderer, whereupon CheckLost frees the store and the resources' owners hear of it
 * through release callbacks. Pixels written to default-pool textures go through system-memory
 * staging copies, which are kept for reuse.
 */
#include "render3d/DXDev3D.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "core/SysLock.h"
#include "core/cvLog.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxThreads2.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "platform/win/winDwmAPI.h"
#include "platform/win/winVersion.h"
#include "render3d/DXWindows.h"
#include "winport/user32/user32_placement.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"DXDev3D";
constexpr UINT kSdkVersion = 32;
constexpr UINT kProbeSdkVersion = 0x80000020;
// FPU_PRESERVE keeps Direct3D from changing the calling thread's floating-point precision.
// MULTITHREADED is needed because Present calls the device without holding the device lock, so
// another thread may be inside the device at the same moment.
constexpr DWORD kBehaviourFlags = D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_SOFTWARE_VERTEXPROCESSING;
constexpr int32_t kHelperSide = 16;
constexpr uint32_t kIntelVendor = 0x8086;
constexpr int32_t kMaxAnisotropyUsed = 4;
// One less than the 512 characters of the identifier's Description array, which leaves out its
// terminating zero.
constexpr size_t kMaxDescriptionLength = 511;
constexpr int32_t kTexPoolBuckets = 512;
constexpr int32_t kTexPoolFirstCapacity = 32;
// Four vertices of 16 bytes: three floats for the position (12) and one colour word (4), as
// kOneQuadStride and kOneQuadFvf describe them.
constexpr UINT kOneQuadBytes = 64;
constexpr UINT kOneQuadStride = 16;
constexpr DWORD kOneQuadFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr int32_t kMaxLevelSurfaces = 16;
constexpr DWORD kLockFlags = D3DLOCK_NOSYSLOCK;
// A read lock adds no dirty region. UpdateTexture copies dirty regions, so merely reading a
// surface gives it nothing more to upload.
constexpr DWORD kReadOnlyLockFlags = D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NO_DIRTY_UPDATE;

HANDLE deviceLock;
// Set by the engine's constructor and read on whichever thread posts a request, hence atomic. It
// serves creation and release requests alike; HandleEvent tells them apart by the type of the
// data.
std::atomic<uint32_t> deviceRequestEventId{0};
// Shared by the engines of the process: the first MakeHelperDevice creates it, later ones reuse
// it, and the unit's destructor frees it.
TDumbWindow* helperWindow;

// True when the calling thread may create, reset or release devices itself: either it is the main
// thread or marshalling is turned off.
bool OnMainThreadOrUnmarshalled() { return !MarshalDeviceCalls.load() || IsMainThread(); }

bool IsEmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// An inverted rectangle counts as 0, not as a negative area or as the positive product of two
// negative sides. The product is taken in 64 bits, so large sides do not overflow it.
int64_t RectArea(const RECT& r) {
  if (IsEmptyRect(r)) return 0;
  return int64_t(r.right - r.left) * int64_t(r.bottom - r.top);
}

// Rectangles that do not meet give inverted edges: spans 0 to 10 and 20 to 30 yield left 20 and
// right 10, which IsEmptyRect then reports as empty.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The 16-bit target falls back to 8 bits per channel when the adapter offers no such texture
// format, so a caller that asks for it still gets a usable target. A kind not listed here is an
// assertion failure.
D3DFORMAT FormatOfKind(TTextureKind kind, bool sixteenBit) {
  switch (kind) {
    case tf_A8R8G8B8:
    case tf_A8R8G8B8Target:
      return D3DFMT_A8R8G8B8;
    case tf_X8R8G8B8Target:
      return D3DFMT_X8R8G8B8;
    case tf_L8:
      return D3DFMT_L8;
    case tf_R5G6B5:
      return D3DFMT_R5G6B5;
    case tf_A16B16G16R16Target:
      return sixteenBit ? D3DFMT_A16B16G16R16 : D3DFMT_A8R8G8B8;
    default:
      AssertFailure(u"Unknown texture kind", kUnit, 3100);
  }
}

// A value other than clamp or mirror is taken as wrap, with no assertion.
D3DTEXTUREADDRESS AddressOf(TTextureAddress a) {
  switch (a) {
    case ta_Clamp:
      return D3DTADDRESS_CLAMP;
    case ta_Mirror:
      return D3DTADDRESS_MIRROR;
    default:
      return D3DTADDRESS_WRAP;
  }
}

// SetSamplerState takes a DWORD even where the state is a float, so the bits must pass
// unconverted: 1.0f becomes 0x3F800000, not 1.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// A renderer's operation on the device: the device lock, the check that
// the renderer still has a device, and CheckLost at the end. The renderer
// is held for the whole operation, since a lost device may make its owner
// free it from inside CheckLost.
class TRendererFrame {
 public:
  // The lock is taken before the store is looked at, so another thread cannot drop the device
  // between the test and its use. Without a device the renderer is marked lost and the caller must
  // return without calling Device(). Frames nest on one thread: BeginScene holds one while
  // SetDefaultStates opens another.
  explicit TRendererFrame(T3DRenderer9* renderer) : renderer_(renderer) {
    EnterDeviceLock();
    renderer_->AddRef();
    ok_ = renderer_->store && renderer_->store->device;
    if (!ok_) renderer_->state = rs_Lost;
  }
  // The order matters: CheckLost may free the store and run callbacks that drop the renderer, so
  // the frame's own reference goes only after it, and the lock last of all. When an inner frame
  // has already dropped the store, CheckLost finds none and does nothing.
  ~TRendererFrame() {
    if (ok_) CheckLost(renderer_);
    renderer_->Release();
    LeaveDeviceLock();
  }
  TRendererFrame(const TRendererFrame&) = delete;
  TRendererFrame& operator=(const TRendererFrame&) = delete;
  bool Ok() const { return ok_; }
  // Valid only after Ok() returned true, as neither the store nor the device is tested here.
  IDirect3DDevice9Ex* Device() const { return renderer_->store->device; }

 private:
  T3DRenderer9* renderer_;
  bool ok_;
};

// The staging key registry, process-wide, with a lock of its own so that
// stores on several threads look keys up safely.
struct TTexPoolItem {
  // Index of the next entry in the same bucket plus one; 0 ends the chain.
  int32_t next;
  TTextureKind kind;
  int32_t width;
  int32_t height;
  uint8_t mipmaps;
};

// A hash table whose entries are only appended until TexPoolFinalize empties it, so an entry's
// index serves as a lasting number for its key. count is the number of entries in use, while the
// size of entries is the room there is. Buckets hold index plus one, which leaves 0 for an empty
// bucket.
struct TTexPool {
  std::mutex lock;
  int32_t count = 0;
  std::vector<TTexPoolItem> entries;
  std::vector<int32_t> buckets;
};

// Made at the first call and not destroyed with the other statics, so the unit's destructor can
// still reach it at exit, whatever the order of destruction.
TTexPool& TexPool() {
  static TTexPool* pool = new TTexPool;
  return *pool;
}

void ReleaseInterface(IUnknown* i) {
  if (i) i->Release();
}

// For fields: the pointer is null afterwards, so a second call on it does nothing.
// ReleaseInterface leaves the pointer as it was.
template <class T>
void ReleaseAndClear(T*& i) {
  if (i) i->Release();
  i = nullptr;
}

// The record belongs to the draw device, not to the store. What it remembers about exclusive mode
// therefore survives a lost device and the store freed with it. The result is null until
// InternalCreateRenderer has added one.
TRectangleWrapper* RectangleRecordOf(TDrawDevice* device) {
  return device ? device->FindAttachment<TRectangleWrapper>() : nullptr;
}

struct DXDev3DUnit {
  std::fenv_t savedEnvironment;
  // Installs the two hooks through which other code reaches Direct3D 9, and creates the device
  // lock that each engine needs from its constructor on.
  DXDev3DUnit() {
    // Floating-point exceptions stay masked for the whole program.
    std::feholdexcept(&savedEnvironment);
    // True only if the first adapter's hardware device reports hardware rasterization. The
    // interface is made for this one question and released again.
    HardwareProbe = [] {
      IDirect3D9Ex* d3d = nullptr;
      if (FAILED(Direct3DCreate9Ex(kProbeSdkVersion, &d3d)) || !d3d) return false;
      D3DCAPS9 caps{};
      bool ok = SUCCEEDED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps)) && (caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION);
      d3d->Release();
      return ok;
    };
    // The engine's constructor adds its own reference to the interface, so the one obtained here
    // is released before returning. Null tells the caller that Direct3D 9Ex is not to be had.
    EngineFactory = []() -> T3DEngine* {
      IDirect3D9Ex* d3d = nullptr;
      if (FAILED(Direct3DCreate9Ex(kSdkVersion, &d3d)) || !d3d) return nullptr;
      T3DEngine* engine = New<T3DEngine9>(d3d);
      d3d->Release();
      return engine;
    };
    CreateSysLock(deviceLock);
  }
  ~DXDev3DUnit() {
    // The window model outlives every unit, so the helper window can go.
    cv::Free(std::exchange(helperWindow, nullptr));
    std::fesetenv(&savedEnvironment);
    TexPoolFinalize();
  }
};

// The priority has this object built before statics with a higher number or none, and destroyed
// after them, so the lock and the hooks exist while ordinary static objects are set up and torn
// down.
__attribute__((init_priority(400))) DXDev3DUnit dxDev3DUnit;

}  // namespace

// While this is true, a thread other than the main one posts the creation and release of devices
// to the main thread; while false, it does them itself.
std::atomic<bool> MarshalDeviceCalls{true};
// When false, a full-screen draw device gets a windowed Direct3D device and its window is merely
// placed over the monitor.
std::atomic<bool> AllowExclusiveFullScreen{true};
// Read once, by the engine's constructor; a later change reaches only engines made after it.
std::atomic<TPresentIntervalMode> PresentIntervalMode{pi_Default};

void EnterDeviceLock() { EnterSysLock(deviceLock); }
void LeaveDeviceLock() { LeaveSysLock(deviceLock); }

uint32_t DeviceRequestEventId() { return deviceRequestEventId.load(); }

// Only 0 counts as success, and it is the one result that is not logged. The two codes that begin
// with 0x0876 have the top bit clear, so SUCCEEDED would accept them, yet here they are failures
// that set the lost flag, just as 0x88760868 does. Callers must therefore use this classification
// and not SUCCEEDED to learn of a lost device.
TDxErrorClass ClassifyDxResult(HRESULT code, uint8_t& lost) {
  lost = 0;
  TDxErrorClass result;
  switch (static_cast<uint32_t>(code)) {
    case 0:
      return de_Ok;
    case 0x80004001u:
    case 0x8876086Cu:
      result = de_InvalidCall;
      break;
    case 0x8876017Cu:
      result = de_OutOfVideoMemory;
      break;
    case 0x88760868u:
    case 0x08760877u:
    case 0x08760878u:
      result = de_Failed;
      lost = kDeviceLostFlag;
      break;
    default:
      result = de_Failed;
      break;
  }
  GetCurrentLog()->AddInt(u"Dx Error = ", code,
                          u"  $" + IntToHexDigits(static_cast<uint64_t>(static_cast<int64_t>(code)), 8));
  return result;
}

bool IsDwmCompositionEnabled() {
  BOOL enabled = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabledDyn(&enabled)) && enabled;
}

// With show false the window appears without being activated, so putting a window back after full
// screen does not take the focus from another program.
bool SetWindowPlacementLocal(HWND window, const RECT& rect, bool show) {
  GetCurrentLog()->AddRect(u"Setwndposlocal ", rect);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(WINDOWPLACEMENT);
  placement.showCmd = show ? SW_SHOW : SW_SHOWNOACTIVATE;
  placement.rcNormalPosition = rect;
  return SetWindowPlacement(window, &placement) != FALSE;
}

bool SetTopMost(HWND window, bool topMost) { return SetWindowTopMost(window, topMost); }

// ---------------------------------------------------------------------------
// The engine

T3DEngine9::T3DEngine9(IDirect3D9Ex* d3d) : direct3D(d3d) {
  // The engine keeps a reference of its own, released in Dispose; the caller still has to release
  // the one it came with.
  direct3D->AddRef();
  presentIntervalMode = PresentIntervalMode.load();
  if (TPostEventListEx* events = GetApplicationEvents()) {
    auto handler = TEventMethod::Of<&T3DEngine9::HandleEvent>(this);
    // The three events share one handler, which tells them apart by number. They are registered
    // before the helper device is made, since that step may already post one of them.
    deviceRequestEventId.store(events->AddEvent(handler));
    createHelperEventId = events->AddEvent(handler);
    resetHelperEventId = events->AddEvent(handler);
  }
  // Without an event list there is nobody to hand the work to, so the helper device is made on
  // this thread, whichever it is.
  if (OnMainThreadOrUnmarshalled() || !GetApplicationEvents())
    MakeHelperDevice();
  else
    GetApplicationEvents()->Post(createHelperEventId, nullptr);
}

// The handlers come off the event list before anything is released, so events do not reach an
// engine that is half torn down. The helper device goes under the device lock, because
// CheckDeviceState uses it under that lock.
void T3DEngine9::Dispose() {
  if (TPostEventListEx* events = GetApplicationEvents()) {
    auto handler = TEventMethod::Of<&T3DEngine9::HandleEvent>(this);
    events->Unregister(createHelperEventId, handler);
    events->Unregister(resetHelperEventId, handler);
    events->Unregister(deviceRequestEventId.load(), handler);
  }
  for (TCapsWrapper* caps : capabilities) delete caps;
  capabilities.clear();
  {
    TDeviceLockScope lock;
    ReleaseAndClear(helperDevice);
  }
  ReleaseAndClear(direct3D);
  T3DEngine::Dispose();
}

// Leaves the class of the last result in lastError. InternalCreateRenderer reads that field later,
// so a further Check in between would replace what it is meant to see.
bool T3DEngine9::Check(HRESULT code) {
  lastError = ClassifyDxResult(code, lost);
  return lastError == de_Ok;
}

// Creates a 16 by 16 windowed device on the first adapter that draws nothing for the show:
// CheckDeviceState asks it about the state of the display even when no renderer exists. Before
// Vista none is made, and CheckDeviceState then goes by the session alone. Called again, it
// replaces the earlier device but keeps the window.
void T3DEngine9::MakeHelperDevice() {
  if (GetWindowsVersionKind() < kVersionVista) return;
  D3DDISPLAYMODE mode{};
  direct3D->GetAdapterDisplayMode(0, &mode);
  if (!helperWindow) {
    helperWindow = New<TDumbWindow>();
    helperWindow->SetBoundsHidden({0, 0, kHelperSide, kHelperSide});
  }
  std::memset(&helperParameters, 0, sizeof(helperParameters));
  helperParameters.BackBufferWidth = kHelperSide;
  helperParameters.BackBufferHeight = kHelperSide;
  helperParameters.BackBufferFormat = mode.Format;
  helperParameters.BackBufferCount = 1;
  helperParameters.SwapEffect = D3DSWAPEFFECT_COPY;
  helperParameters.Windowed = TRUE;
  helperParameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
  TDeviceLockScope lock;
  ReleaseAndClear(helperDevice);
  // Direct3D may write into the parameters it is given. The copy keeps helperParameters as first
  // filled in, ready for each later Reset.
  D3DPRESENT_PARAMETERS p = helperParameters;
  Check(direct3D->CreateDeviceEx(0, D3DDEVTYPE_HAL, helperWindow->Handle(), kBehaviourFlags, &p, nullptr, &helperDevice));
}

// Asks the driver once for each adapter and keeps the answer until Dispose, so callers borrow the
// pointer and must not delete it. A failure gives null and is not kept, so the next call asks
// again.
TCapsWrapper* T3DEngine9::CapsOf(int32_t adapter) {
  for (TCapsWrapper* caps : capabilities)
    if (caps->adapter == adapter) return caps;
  auto* caps = new TCapsWrapper{};
  caps->adapter = adapter;
  bool ok = Check(direct3D->GetDeviceCaps(UINT(adapter), D3DDEVTYPE_HAL, &caps->caps));
  ok = Check(direct3D->GetAdapterIdentifier(UINT(adapter), 0, &caps->identifier)) && ok;
  if (!ok) {
    delete caps;
    return nullptr;
  }
  capabilities.push_back(caps);
  return caps;
}

RECT T3DEngine9::MonitorRect(int32_t adapter) { return AdapterMonitorRect(direct3D, adapter); }

// Picks the adapter whose monitor shares the largest area with the rectangle. For x from 1500 to
// 2500 and a height of 1000 across two monitors 1920 wide, the shares are 420 by 1000 and 580 by
// 1000, so adapter 1 wins. On a tie the lower number stays, and a rectangle outside all monitors
// gives 0.
int32_t T3DEngine9::ChooseAdapter(const RECT& rect) {
  CV_ASSERT(direct3D, u"Direct3D=nil", kUnit);
  int32_t best = 0;
  int64_t bestArea = 0;
  UINT count = direct3D->GetAdapterCount();
  for (UINT i = 0; i < count; ++i) {
    int64_t area = RectArea(Intersect(MonitorRect(int32_t(i)), rect));
    if (area > bestArea) {
      bestArea = area;
      best = int32_t(i);
    }
  }
  return best;
}

// The fields of mode are filled even when the query fails, so the return value must be tested
// before they are relied on.
bool T3DEngine9::GetDisplayMode(TDisplayMode& mode, int32_t adapter) {
  CV_ASSERT(direct3D, u"Direct3D=nil", kUnit);
  D3DDISPLAYMODE d{};
  bool ok = Check(direct3D->GetAdapterDisplayMode(UINT(adapter), &d));
  mode.monitor = MonitorRect(adapter);
  mode.refreshRate = int32_t(d.RefreshRate);
  mode.format = int32_t(d.Format);
  return ok;
}

// Names match without regard to case. An unknown name and an adapter whose capabilities cannot be
// read both give 0, which a caller cannot tell from a real 0.
int32_t T3DEngine9::GetCapsValue(const std::string& name, int32_t adapter) {
  CV_ASSERT(direct3D, u"Direct3D=nil", kUnit);
  TCapsWrapper* caps = CapsOf(adapter);
  if (!caps) return 0;
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "pixelshaderversion") return int32_t(caps->caps.PixelShaderVersion);
  if (lower == "maxtexwidth") return int32_t(caps->caps.MaxTextureWidth);
  if (lower == "maxtexheight") return int32_t(caps->caps.MaxTextureHeight);
  if (lower == "maxanisotropy") return int32_t(caps->caps.MaxAnisotropy);
  if (lower == "raster") return int32_t(caps->caps.RasterCaps);
  if (lower == "vendor") return int32_t(caps->identifier.VendorId);
  return 0;
}

// Here "vendor" yields the adapter's description text, whereas GetCapsValue gives the numeric
// vendor id for the same name. Any other name yields an empty string.
std::string T3DEngine9::GetCapsText(const std::string& name, int32_t adapter) {
  CV_ASSERT(direct3D, u"Direct3D=nil", kUnit);
  TCapsWrapper* caps = CapsOf(adapter);
  if (!caps) return {};
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "vendor") return {};
  const char* d = caps->identifier.Description;
  return std::string(d, strnlen(d, kMaxDescriptionLength));
}

// Shader versions compare as unsigned numbers: 2.0 is 0xFFFF0200 and 3.0 is 0xFFFF0300, both
// negative in the int32_t that GetCapsValue returns, hence the casts. With version 2.0 an Intel
// adapter is rated medium and another one high. Capabilities that cannot be read give version 0
// and so the low class.
TQualityClass T3DEngine9::GetQualityClass(int32_t adapter) {
  auto vendor = uint32_t(GetCapsValue("Vendor", adapter));
  auto version = uint32_t(GetCapsValue("PixelShaderVersion", adapter));
  if (vendor == kIntelVendor) {
    if (version >= D3DPS_VERSION(3, 0)) return qc_High;
    if (version >= D3DPS_VERSION(2, 0)) return qc_Medium;
    return qc_Low;
  }
  return version >= D3DPS_VERSION(2, 0) ? qc_High : qc_Low;
}

// Tells whether a device can be expected to work now. A locked session, a lost helper device or
// either of the two 0x0876 codes says no. Without a helper device only the session counts.
bool T3DEngine9::CheckDeviceState() {
  bool possible = !IsSessionLockedNow();
  TDeviceLockScope lock;
  if (possible && helperDevice) {
    HRESULT code = helperDevice->CheckDeviceState(helperWindow->Handle());
    switch (static_cast<uint32_t>(code)) {
      case 0x88760868u:  // D3DERR_DEVICELOST
        possible = false;
        break;
      case 0x88760869u:  // D3DERR_DEVICENOTRESET
        if (OnMainThreadOrUnmarshalled() || !GetApplicationEvents()) {
          D3DPRESENT_PARAMETERS p = helperParameters;
          possible = SUCCEEDED(helperDevice->Reset(&p));
        } else {
          // The reset happens later on the main thread, and this call does not wait for it: the
          // answer stays true.
          GetApplicationEvents()->Post(resetHelperEventId, nullptr);
        }
        break;
      case 0x08760877u:
      case 0x08760878u:
        possible = false;
        break;
      default:
        break;
    }
  }
  return possible;
}

TRendererDevice* T3DEngine9::CreateOffscreenDevice(int32_t width, int32_t height) {
  return New<TWinOffscreenDevice>(width, height);
}

// Off the main thread the caller gets a renderer in state rs_Pending at once, and it becomes
// usable when the main thread has handled the request. Otherwise the device is made before
// returning, and the result is null if that failed, because InternalCreateRenderer clears the
// pointer it is given.
T3DRenderer* T3DEngine9::CreateRenderer(TDrawDevice* device, const TRendererParams& params) {
  TPostEventListEx* events = GetApplicationEvents();
  if (MarshalDeviceCalls.load() && !IsMainThread() && events) {
    auto* request = New<TInitData>();
    auto* renderer = New<T3DRenderer9>(device);
    renderer->engine = this;
    renderer->offscreen = dynamic_cast<TWinOffscreenDevice*>(device) != nullptr;
    renderer->state = rs_Pending;
    request->device = device;
    request->params = params;
    {
      // Request and renderer point at each other, and whichever is disposed first clears the
      // other's pointer. Both links are made under the device lock and before the post, since the
      // main thread may take up the request immediately.
      TDeviceLockScope lock;
      request->renderer = renderer;
      renderer->pendingRequest = request;
    }
    events->Post(deviceRequestEventId.load(), request);
    return renderer;
  }
  auto* renderer = New<T3DRenderer9>(device);
  renderer->engine = this;
  renderer->offscreen = dynamic_cast<TWinOffscreenDevice*>(device) != nullptr;
  InternalCreateRenderer(device, params, renderer);
  return renderer;
}

// Does on the event list's side what other threads asked for: builds a pending renderer, releases
// a device and puts its window back, or makes or resets the helper device.
void T3DEngine9::HandleEvent(TRefObject*, uint32_t id, TRefObject* data) {
  if (id == deviceRequestEventId.load()) {
    if (auto* init = dynamic_cast<TInitData*>(data)) {
      TDeviceLockScope lock;
      // Null if the renderer was disposed while the request waited; then there is nothing left to
      // build.
      if (T3DRenderer9* renderer = init->renderer) {
        // The request is answered: the renderer no longer points at it.
        renderer->pendingRequest = nullptr;
        init->renderer = nullptr;
        InternalCreateRenderer(init->device, init->params, renderer);
      }
    } else if (auto* release = dynamic_cast<TReleaseData*>(data)) {
      // Dropping the request's reference releases the device once every
      // other holder has let it go; waiting for that here would hang the
      // main thread for as long as any holder keeps it.
      ReleaseAndClear(release->interface_);
      // If the session is locked or the device lost, the window is left where it is.
      if (release->window && CheckDeviceState()) SetWindowPlacementLocal(release->window, release->rect, false);
    }
  } else if (id == resetHelperEventId) {
    TDeviceLockScope lock;
    if (helperDevice) {
      D3DPRESENT_PARAMETERS p = helperParameters;
      Check(helperDevice->Reset(&p));
    }
  } else if (id == createHelperEventId) {
    MakeHelperDevice();
  }
}

// Gives the renderer a device: it creates one, resets the one the draw device already has, or adds
// a swap chain to it. If no device can be had, the renderer is passed to its release callback or
// freed, and the caller's pointer becomes null. The local d3dDevice holds one reference of its own
// throughout, apart from the store's, and drops it at the end on both paths.
void T3DEngine9::InternalCreateRenderer(TDrawDevice* device, const TRendererParams& params,
                                        T3DRenderer9*& renderer) {
  TDeviceLockScope lock;
  CV_ASSERT(direct3D, u"Direct3D=nil", kUnit);
  HWND window = device->handle;
  TRectangleWrapper* record = RectangleRecordOf(device);
  // Made once for each draw device and found again by later calls, which is how a failed attempt
  // at exclusive mode is remembered.
  if (!record) {
    record = New<TRectangleWrapper>();
    device->attachments->Add(record);
  }
  RECT clientArea;
  if (!device->fullScreen) {
    record->rectangle = device->bounds;
    clientArea = device->bounds;
  } else {
    // The record keeps the monitor's place on the desktop, while the client area starts at zero: a
    // monitor from x 1920 to 3840 and y 0 to 1080 gives a client area of 0, 0, 1920, 1080.
    record->rectangle = params.mode.monitor;
    clientArea = {0, 0, params.mode.monitor.right - params.mode.monitor.left,
                  params.mode.monitor.bottom - params.mode.monitor.top};
  }
  if (device->fullScreen && !AllowExclusiveFullScreen.load()) SetWindowPlacementLocal(window, record->rectangle, true);
  // skipExclusive holds for one creation only and is cleared just below; exclusiveFailed is not
  // cleared again and keeps this draw device windowed.
  bool exclusive =
      device->fullScreen && AllowExclusiveFullScreen.load() && !record->skipExclusive && !record->exclusiveFailed;
  record->skipExclusive = false;

  // In a window under desktop composition the chosen mode is passed over and the default interval
  // used. The mode counts for exclusive devices and where composition is off.
  auto intervalFor = [this](bool exclusiveDevice) -> UINT {
    if (!exclusiveDevice && IsDwmCompositionEnabled()) return D3DPRESENT_INTERVAL_DEFAULT;
    switch (presentIntervalMode) {
      case pi_Default:
        return D3DPRESENT_INTERVAL_DEFAULT;
      case pi_Immediate:
        return D3DPRESENT_INTERVAL_IMMEDIATE;
      case pi_One:
        return D3DPRESENT_INTERVAL_ONE;
      default:
        AssertFailure(u"Unknown present interval mode", kUnit, 1114);
    }
  };

  TDevStore* store = device->FindAttachment<TDevStore>();
  IDirect3DDevice9Ex* d3dDevice = nullptr;
  if (!store) {
    // The store's constructor attaches it to the draw device, so the next call finds it even if
    // making the device fails below. It then has no device, and the next call creates one.
    store = New<TDevStore>(this, device);
  } else if (store->device) {
    d3dDevice = store->device;
    d3dDevice->AddRef();
  }
  TWinPanel* panel = device->FindAttachment<TWinPanel>();
  // A panel made for an earlier window handle is a child of the wrong window, so it is replaced by
  // one under the present handle.
  if (panel && panel->parentWindow != device->handle) {
    device->DetachAttachment(panel);
    panel->Free();
    panel = nullptr;
  }
  if (!panel) panel = New<TWinPanel>(device);

  // Another windowed renderer of this draw device still draws through the
  // device's own swap chain; a reset would leave it an orphaned back buffer,
  // so a later one gets a swap chain of its own instead.
  bool implicitInUse = false;
  for (int32_t i = 0; i < store->renderers->Count(); ++i) {
    auto* other = static_cast<T3DRenderer9*>(store->renderers->GetItem(i));
    if (other != renderer && !other->swapChain && !other->madeExclusive) implicitInUse = true;
  }

  bool failed = false;
  // At most two rounds. An exclusive attempt that fails turns to windowed for the second; a
  // windowed one ends the loop at once, whether it worked or not.
  for (int attempt = 0; attempt < 2; ++attempt) {
    D3DPRESENT_PARAMETERS pp{};
    if (!exclusive) {
      GetCurrentLog()->AddRect(u"T3DEngine9.InternalCreateRenderer: init windowed device: ", record->rectangle);
      // Present may pass source and destination rectangles only to a swap chain with the COPY
      // effect, which in turn allows a single back buffer. The exclusive branch uses DISCARD, and
      // Present leaves the rectangles out there.
      pp.SwapEffect = D3DSWAPEFFECT_COPY;
      pp.BackBufferCount = 1;
      panel->SetBounds(clientArea);
      panel->SetVisible(!IsEmptyRect(clientArea));
    } else {
      GetCurrentLog()->AddLine(u"T3DEngine9.InternalCreateRenderer - exclusive");
      pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
      pp.FullScreen_RefreshRateInHz = UINT(params.mode.refreshRate);
      pp.BackBufferCount = UINT(exclusiveBackBufferCount);
    }
    pp.Windowed = exclusive ? FALSE : TRUE;
    // An inverted area becomes 0 and does not wrap round to a huge unsigned size. For a windowed
    // device Direct3D reads 0 as the size of the window.
    pp.BackBufferWidth = UINT(std::max<LONG>(0, clientArea.right - clientArea.left));
    pp.BackBufferHeight = UINT(std::max<LONG>(0, clientArea.bottom - clientArea.top));
    pp.BackBufferFormat = D3DFORMAT(params.mode.format);
    pp.PresentationInterval = intervalFor(exclusive);
    pp.EnableAutoDepthStencil = FALSE;

    HRESULT hr = D3D_OK;
    if (!exclusive) {
      // Three cases. Without a device one is created. An on-screen renderer that is alone on the
      // device resets it to the new size. Otherwise the device is left untouched, hr stays D3D_OK,
      // and the renderer gets a swap chain of its own below.
      if (!d3dDevice) {
        hr = direct3D->CreateDeviceEx(UINT(params.adapter), D3DDEVTYPE_HAL, panel->Handle(), kBehaviourFlags, &pp,
                                      nullptr, &d3dDevice);
      } else if (!renderer->offscreen && !implicitInUse) {
        GetCurrentLog()->AddLine(u"before reseteX");
        hr = d3dDevice->ResetEx(&pp, nullptr);
      }
      Check(hr);
      if ((renderer->offscreen || implicitInUse) && d3dDevice && lastError == de_Ok) {
        pp.hDeviceWindow = panel->Handle();
        Check(d3dDevice->CreateAdditionalSwapChain(&pp, &renderer->swapChain));
      }
    } else {
      // Only the local reference goes here. The store keeps its earlier device until the new one
      // has been made and takes its place.
      ReleaseAndClear(d3dDevice);
      pp.hDeviceWindow = window;
      Check(direct3D->CreateDeviceEx(UINT(params.adapter), D3DDEVTYPE_HAL, window, kBehaviourFlags, &pp, nullptr,
                                     &d3dDevice));
      // BeginScene insists on a swap chain for an off-screen renderer, so it gets the device's
      // own, number 0.
      if (renderer->offscreen && lastError == de_Ok) Check(d3dDevice->GetSwapChain(0, &renderer->swapChain));
    }
    GetCurrentLog()->AddInt(u"T3DEngine9.InternalCreateRenderer: create device res= ", lastError);
    failed = lastError != de_Ok;
    if (!failed || !exclusive) break;
    // Exclusive mode that cannot be had is given up for this draw device:
    // the device is made windowed now and stays so.
    record->exclusiveFailed = true;
    exclusive = false;
    // With the pointer null, the second round creates a fresh windowed device and does not try to
    // reset one.
    ReleaseAndClear(d3dDevice);
    ReleaseAndClear(renderer->swapChain);
  }

  if (!failed) {
    // After a reset both pointers are the same and the reference counts stay as they are. A new
    // device replaces the old one, and the store takes a reference of its own.
    if (store->device != d3dDevice) {
      ReleaseInterface(store->device);
      store->device = d3dDevice;
      store->device->AddRef();
    }
    store->renderers->Add(renderer);
    // Must come before GetBackBuffer below, whose frame finds the device through the renderer's
    // store.
    renderer->store = store;
    renderer->madeExclusive = exclusive;
    renderer->exclusiveNow = exclusive;
    renderer->fullScreen = device->fullScreen;
    renderer->blendMode = bm_Normal;
    T3DSurface* back = nullptr;
    if (renderer->GetBackBuffer(back)) renderer->backBuffer = static_cast<T3DSurfaceRT*>(back);
    renderer->currentTarget = renderer->backBuffer;
    renderer->state = rs_Ready;
    renderer->lastError = de_Ok;
    renderer->refreshRate = params.mode.refreshRate;
    renderer->pendingRequest = nullptr;
    renderer->maxAnisotropy = GetCapsValue("MaxAnisotropy", params.adapter);
    // The result lies between 1 and 4: an adapter that reports 16 gives 4, one that reports 3
    // keeps 3, and 0, for capabilities that could not be read, gives 1.
    if (renderer->maxAnisotropy > kMaxAnisotropyUsed - 1) renderer->maxAnisotropy = kMaxAnisotropyUsed;
    if (renderer->maxAnisotropy < 1) renderer->maxAnisotropy = 1;
    auto raster = uint32_t(GetCapsValue("Raster", params.adapter));
    // Kept in the store because its CreateTexture depends on it too: without anisotropic
    // filtering, textures are made with a single level and DrawInFrame uses no mip filter.
    store->anisotropy = (raster & D3DPRASTERCAPS_ANISOTROPY) != 0;
    renderer->mipLodBias = (raster & D3DPRASTERCAPS_MIPMAPLODBIAS) != 0;
    renderer->luminanceTextures = Check(direct3D->CheckDeviceFormat(
        UINT(params.adapter), D3DDEVTYPE_HAL, D3DFORMAT(params.mode.format), 0, D3DRTYPE_TEXTURE, D3DFMT_L8));
    // Belongs to the engine, so the renderer created last decides for all its stores how
    // FormatOfKind treats the 16-bit target.
    sixteenBitTextures.store(Check(direct3D->CheckDeviceFormat(UINT(params.adapter), D3DDEVTYPE_HAL,
                                                              D3DFORMAT(params.mode.format), 0, D3DRTYPE_TEXTURE,
                                                              D3DFMT_A16B16G16R16)));
    IDirect3DVertexBuffer9* quad = nullptr;
    // The quad is optional: if the buffer cannot be made, oneQuad stays as it was and
    // SetDefaultStates leaves out the steps that use it.
    if (SUCCEEDED(store->device->CreateVertexBuffer(kOneQuadBytes, 0, kOneQuadFvf, D3DPOOL_DEFAULT, &quad, nullptr))) {
      struct QuadVertex {
        float x, y, z;
        uint32_t color;
      };
      const QuadVertex vertices[4] = {
          {-0.05f, -0.05f, 0, 0}, {-0.05f, -0.0f, 0, 0}, {-0.0f, -0.05f, 0, 0}, {-0.0f, -0.0f, 0, 0}};
      void* data = nullptr;
      if (SUCCEEDED(quad->Lock(0, kOneQuadBytes, &data, 0)) && data) {
        std::memcpy(data, vertices, sizeof(vertices));
        quad->Unlock();
      }
      renderer->oneQuad = quad;
    }
    // Called with the device lock held, so a callback that waits for another thread which needs
    // that lock would hang.
    if (device->paintCallback.Assigned()) device->paintCallback(this);
  } else {
    // On this path the renderer was not entered in the store's list. An owner with a release
    // callback decides what becomes of it; without one it is freed here.
    ReleaseAndClear(renderer->swapChain);
    if (renderer->releaseCallback.Assigned())
      renderer->releaseCallback();
    else
      renderer->Free();
    renderer = nullptr;
  }
  ReleaseInterface(d3dDevice);
}

// ---------------------------------------------------------------------------
// Release requests, panel and off-screen device

void TInitData::Dispose() {
  {
    TDeviceLockScope lock;
    // Reached without the renderer having been built if the request was dropped unhandled.
    // Clearing the link keeps the renderer from writing into a freed request when it is disposed.
    if (renderer) renderer->pendingRequest = nullptr;
    renderer = nullptr;
  }
  TRefObject::Dispose();
}

// HandleEvent normally has released the device already. A request that is dropped unhandled gives
// up its reference here.
void TReleaseData::Dispose() {
  ReleaseAndClear(interface_);
  TRefObject::Dispose();
}

// The panel attaches itself to the draw device, where InternalCreateRenderer and BoundsChanged
// find it, and notes the parent handle so that a change of window can be noticed.
TWinPanel::TWinPanel(TDrawDevice* device) : TWinControl(device->handle), drawDevice(device) {
  device->attachments->Add(this);
  parentWindow = device->handle;
  notPainted = true;
}

void TWinPanel::FillWindowClass(WNDCLASSW& windowClass) { FillPanelWindowClass(windowClass); }

// The panel's own handler comes first; only what it declines goes on to the ordinary control.
void TWinPanel::WndProc(TWinMessage& message) {
  if (!HandlePanelMessage(this, message)) TWinControl::WndProc(message);
}

// Starts without a window handle; SetSize supplies that of a hidden window.
TWinOffscreenDevice::TWinOffscreenDevice(int32_t width, int32_t height) : TRendererDevice(nullptr) {
  SetSize(width, height);
}

// Does nothing when the size stays the same or one empty size follows another, so no hidden window
// is made before there is a real size. Going from a real size to an empty one is carried out.
void TWinOffscreenDevice::SetSize(int32_t width, int32_t height) {
  if (bounds.left == 0 && bounds.top == 0 && bounds.right == width && bounds.bottom == height) return;
  if (IsEmptyRect(bounds) && (width <= 0 || height <= 0)) return;
  RECT r{0, 0, width, height};
  if (!hiddenWindow) hiddenWindow = New<TDumbWindow>();
  hiddenWindow->SetBoundsHidden(r);
  handle = hiddenWindow->Handle();
  SetBounds(r, {0, 0}, false);
}

// The hidden window is freed last, because the panel attached to this device was created as a
// child of its handle and the base class is still tearing down until then.
void TWinOffscreenDevice::Dispose() {
  TDumbWindow* window = std::exchange(hiddenWindow, nullptr);
  TRendererDevice::Dispose();
  cv::Free(window);
}
// ---------------------------------------------------------------------------
// The renderer

T3DRenderer9::T3DRenderer9(TDrawDevice* device) : T3DRenderer(device) {}

IDirect3DDevice9Ex* T3DRenderer9::Device() const { return store ? store->device : nullptr; }

// Each call overwrites state, so a success after a loss would turn rs_Lost back into rs_Ready and
// CheckLost would miss it. Callers therefore stop at the first failure.
bool T3DRenderer9::Check(HRESULT code) {
  uint8_t lostFlag = 0;
  lastError = ClassifyDxResult(code, lostFlag);
  state = lostFlag ? rs_Lost : rs_Ready;
  return lastError == de_Ok;
}

// Call with the device lock and a reference to the renderer held. Freeing the store clears the
// renderer's store pointer and runs the release callbacks, and one of them may drop the last
// outside reference to this very renderer.
void CheckLost(T3DRenderer9* renderer) {
  if (renderer->state != rs_Lost || !renderer->store) return;
  TDevStore* store = renderer->store;
  if (TDrawDevice* device = store->drawDevice) {
    // The flag ends false only when the device state is bad and this renderer was exclusive, so
    // that the next creation may try exclusive mode again. In the other three combinations the
    // next creation is windowed, once.
    if (TRectangleWrapper* record = RectangleRecordOf(device))
      record->skipExclusive = !(!renderer->engine->CheckDeviceState() && renderer->madeExclusive);
    device->DetachAttachment(store);
  }
  GetCurrentLog()->AddLine(u"T3DRenderer9: DEVICE LOST!");
  store->Free();
}

// Only the panel follows the new bounds; the back buffer keeps the size it was created with.
void T3DRenderer9::BoundsChanged() {
  if (!device) return;
  if (TWinPanel* panel = device->FindAttachment<TWinPanel>()) {
    GetCurrentLog()->AddRect(u"Set DxPanel bounds: ", device->bounds);
    panel->SetBounds(device->bounds);
  }
}

// Compares the window's activation with exclusiveNow. Losing activation takes away the topmost
// state; gaining it drops the whole store, so that a new renderer can be made in exclusive mode. A
// draw device on which exclusive mode has failed is left alone, or it would lose its store at each
// activation.
void T3DRenderer9::ExclusiveSwitch() {
  if (!AllowExclusiveFullScreen.load() || !store || !store->drawDevice) return;
  TDrawDevice* drawDevice = store->drawDevice;
  TRectangleWrapper* record = RectangleRecordOf(drawDevice);
  if (record && record->exclusiveFailed) return;
  bool active = drawDevice->IsActive();
  if (!active && exclusiveNow && fullScreen) SetTopMost(drawDevice->handle, false);
  // Also true for a full-screen renderer that was made windowed through skipExclusive:
  // exclusiveNow starts false, so the first scene with an active window comes here. The store is
  // detached before it is freed so that the draw device no longer finds it.
  if (active && !exclusiveNow && fullScreen) {
    exclusiveNow = true;
    TDevStore* old = store;
    drawDevice->DetachAttachment(old);
    old->Free();
    return;
  }
  exclusiveNow = active;
}

// The extra reference keeps the renderer alive while ExclusiveSwitch may run release callbacks. If
// the store was there before and is gone after, the scene is given up; false then means that this
// renderer has no device any more.
bool T3DRenderer9::BeginScene() {
  TRef<T3DRenderer9> hold(this);
  {
    TDeviceLockScope lock;
    TDevStore* before = store;
    ExclusiveSwitch();
    if (before && !store) return false;
  }
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  CV_ASSERT(!offscreen || swapChain, u"Off-screen renderer without swap chain", kUnit);
  IDirect3DDevice9Ex* d = frame.Device();
  if (!Check(d->BeginScene())) return false;
  auto* target = dynamic_cast<T3DSurface9*>(currentTarget);
  // Bound anew for each scene: renderers on one device share its target 0, so the last one bound
  // may belong to another renderer.
  if (!Check(d->SetRenderTarget(0, target ? target->surface : nullptr))) return false;
  return SetDefaultStates() && lastError == de_Ok;
}

bool T3DRenderer9::EndScene() {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  return Check(frame.Device()->EndScene());
}

// Presenting may wait for the display, so it runs without the device lock and other threads can go
// on creating and filling textures. The device and the swap chain need references of their own for
// that time, since the store may be freed meanwhile.
bool T3DRenderer9::Present(const RECT* source, const RECT* destination) {
  if (offscreen && !swapChain) return false;
  TRef<T3DRenderer9> hold(this);
  IDirect3DDevice9Ex* d = nullptr;
  IDirect3DSwapChain9* chain = nullptr;
  {
    TDeviceLockScope lock;
    if (!store || !store->device) {
      state = rs_Lost;
      return false;
    }
    d = store->device;
    d->AddRef();
    chain = swapChain;
    if (chain) chain->AddRef();
  }
  // An exclusive device was made with the DISCARD effect, which takes no rectangles; the whole
  // picture is shown and the arguments are not used.
  const RECT* s = madeExclusive ? nullptr : source;
  const RECT* t = madeExclusive ? nullptr : destination;
  HRESULT hr = chain ? chain->Present(s, t, nullptr, nullptr, 0) : d->PresentEx(s, t, nullptr, nullptr, 0);
  ReleaseInterface(chain);
  ReleaseInterface(d);
  // The lock is taken again before the result is judged, as CheckLost may free the store. The
  // reference in hold outlasts this scope.
  TDeviceLockScope lock;
  bool ok = Check(hr);
  CheckLost(this);
  return ok;
}

// A count of 0 or less passes no list, which Direct3D takes as the whole target. Of the flags only
// cf_Target is looked at.
bool T3DRenderer9::Clear(const RECT* rects, int32_t count, uint32_t color, float depth, uint32_t flags) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  std::vector<D3DRECT> list(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) list[size_t(i)] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
  DWORD d3dFlags = (flags & cf_Target) ? D3DCLEAR_TARGET : 0;
  return Check(frame.Device()->Clear(DWORD(list.size()), list.empty() ? nullptr : list.data(), d3dFlags, color, depth, 0));
}

// Sets the states a scene starts from and draws the small quad, four strip vertices giving two
// triangles. DrawInFrame sets its own blend states again for each draw, so a change here does not
// reach them.
bool T3DRenderer9::SetDefaultStates() {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  IDirect3DDevice9Ex* d = frame.Device();
  if (!Check(d->SetFVF(kOneQuadFvf))) return false;
  if (oneQuad && !Check(d->SetStreamSource(0, oneQuad, 0, kOneQuadStride))) return false;
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
      {D3DRS_LIGHTING, FALSE},
      {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_FILLMODE, D3DFILL_SOLID},
      {D3DRS_ALPHABLENDENABLE, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD},
  };
  for (const auto& [state, value] : states)
    if (!Check(d->SetRenderState(state, value))) return false;
  if (oneQuad && !Check(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2))) return false;
  return true;
}

// currentTarget changes only once the device has accepted the surface, so after a failure the next
// BeginScene binds the earlier one. The surface is borrowed, not referenced, and must outlive its
// use as target.
bool T3DRenderer9::SetRenderTarget(T3DSurface* surface) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  T3DSurface9* s = nullptr;
  if (surface) {
    s = dynamic_cast<T3DSurface9*>(surface);
    CV_ASSERT(s, u"Not a Direct3D surface", kUnit);
  }
  if (!Check(frame.Device()->SetRenderTarget(0, s ? s->surface : nullptr))) return false;
  currentTarget = surface;
  return true;
}

T3DSurface* T3DRenderer9::GetRenderTarget() { return currentTarget; }

// Once InternalCreateRenderer has stored the back buffer, this returns that same surface, which
// the renderer owns and the caller must not free. Before that, each call makes a new surface that
// belongs to the caller.
bool T3DRenderer9::GetBackBuffer(T3DSurface*& surface) {
  surface = nullptr;
  if (offscreen && !swapChain) return false;
  if (backBuffer) {
    surface = backBuffer;
    return true;
  }
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  auto* back = New<T3DSurfaceRT>(0);
  back->store = store;
  HRESULT hr = swapChain ? swapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back->surface)
                         : frame.Device()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back->surface);
  if (!Check(hr)) {
    back->Free();
    return false;
  }
  surface = back;
  return true;
}

bool T3DRenderer9::SetViewport(const RECT& rect, float minZ, float maxZ) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  D3DVIEWPORT9 vp{DWORD(rect.left), DWORD(rect.top), DWORD(rect.right - rect.left), DWORD(rect.bottom - rect.top),
                  minZ, maxZ};
  return Check(frame.Device()->SetViewport(&vp));
}

// textures[i] goes to stage i, so the list must have exactly count entries. Entries that are not
// Direct3D textures are passed over and leave their stage as it is.
bool T3DRenderer9::DrawVertexList(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                                  uint32_t flags) {
  CV_ASSERT(int32_t(textures.size()) == count, u"Texture count mismatch", kUnit);
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  bool ok = DrawInFrame(textures, count, list, flags);
  // The stages are emptied even after a failed draw, so the device does not hold on to textures
  // their owners may free. The results bypass Check on purpose: a success here would wipe out a
  // loss that DrawInFrame has just noted in state.
  if (flags & df_Textured)
    for (int32_t i = 0; i < count; ++i) frame.Device()->SetTexture(DWORD(i), nullptr);
  return ok;
}

// Must run inside a frame whose Ok() was true, as it uses the store's device untested. It returns
// at the first failing call, which leaves the renderer's state for the frame to examine.
bool T3DRenderer9::DrawInFrame(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                               uint32_t flags) {
  IDirect3DDevice9Ex* d = store->device;
  auto* vl = dynamic_cast<T3DVertexList9*>(list);
  if (!vl || !vl->vertexBuffer) return false;
  if (!Check(d->SetFVF(DWORD(vl->fvf)))) return false;
  if (!Check(d->SetStreamSource(0, vl->vertexBuffer, 0, UINT(vl->stride)))) return false;
  bool premultiplied = false;
  if (flags & df_Textured) {
    for (int32_t i = 0; i < count; ++i) {
      auto* t = dynamic_cast<T3DTexture9*>(textures[size_t(i)]);
      if (!t) continue;
      auto stage = DWORD(i);
      // Pixels waiting in the staging copy go up before the texture is bound, so the draw shows
      // the latest finished write.
      if (t->HasPendingChanges()) t->Update();
      if (!Check(d->SetTexture(stage, t->texture))) return false;
      premultiplied = premultiplied || t->premultiplied;
      bool linear = t->filter == tfl_Linear;
      // All three are needed: a device with anisotropic filtering, mipmapping wanted for this
      // texture, and the linear filter.
      bool mip = store->anisotropy && t->mipmapping && linear;
      const std::pair<D3DSAMPLERSTATETYPE, DWORD> samplers[] = {
          {D3DSAMP_ADDRESSU, AddressOf(t->addressU)},
          {D3DSAMP_ADDRESSV, AddressOf(t->addressV)},
          {D3DSAMP_MINFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT},
          {D3DSAMP_MAGFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT},
      };
      for (const auto& [type, value] : samplers)
        if (!Check(d->SetSamplerState(stage, type, value))) return false;
      // Comes after the table above because it replaces the linear minification filter set there
      // by the anisotropic one.
      if (mip) {
        if (!Check(d->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, DWORD(maxAnisotropy)))) return false;
        if (!Check(d->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR))) return false;
        if (!Check(d->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC))) return false;
        if (mipLodBias && !Check(d->SetSamplerState(stage, D3DSAMP_MIPMAPLODBIAS, FloatBits(t->mipLodBias))))
          return false;
      } else if (!Check(d->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE))) {
        return false;
      }
      // Without vertex colours the texture's colour passes unchanged. With them it is multiplied
      // by the current colour, which at stage 0 is the vertex's diffuse colour and at later stages
      // the result of the stage before.
      if (!(flags & df_VertexColor)) {
        if (!Check(d->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_SELECTARG1))) return false;
        if (!Check(d->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE))) return false;
      } else {
        if (!Check(d->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE))) return false;
        if (!Check(d->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE))) return false;
        if (!Check(d->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT))) return false;
      }
      if (!(flags & df_VertexAlpha)) {
        if (!Check(d->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1))) return false;
        if (!Check(d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE))) return false;
      } else {
        // For these targets the texture's alpha is not used: SELECTARG2 passes on the current
        // alpha alone, so a picture drawn with vertex alpha 0.5 comes out half transparent
        // whatever its own alpha channel holds.
        bool alphaIgnored =
            t->kind == tf_X8R8G8B8Target || (t->kind == tf_A8R8G8B8Target && !t->premultiplied);
        if (!Check(d->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaIgnored ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE)))
          return false;
        if (!Check(d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE))) return false;
        if (!Check(d->SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT))) return false;
      }
    }
  }
  if (!Check(d->SetRenderState(D3DRS_LIGHTING, (flags & df_Lighting) ? TRUE : FALSE))) return false;
  if (flags & df_VertexColor) {
    if (!Check(d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD))) return false;
    if (!Check(d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID))) return false;
  }
  // The full set is written for each draw, so that nothing of an earlier mode stays behind, such
  // as the MAX operation. The switch below then makes only the changes its mode needs.
  const std::pair<D3DRENDERSTATETYPE, DWORD> blend[] = {
      {D3DRS_ALPHABLENDENABLE, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD},
  };
  for (const auto& [state, value] : blend)
    if (!Check(d->SetRenderState(state, value))) return false;
  auto* target = dynamic_cast<T3DSurface9*>(currentTarget);
  bool premultipliedTarget = target && target->owner && target->owner->premultiplied;
  // Blends alpha by a rule of its own: source plus destination times one minus source. Alpha 0.5
  // over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, the true coverage; the colour factors would give 0.25 +
  // 0.25 = 0.5 and make the target too transparent.
  auto separateAlpha = [&] {
    return Check(d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE)) &&
           Check(d->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE)) &&
           Check(d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA)) &&
           Check(d->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD));
  };
  switch (blendMode) {
    case bm_Normal:
      // The colours have been multiplied by alpha already, so the source factor is 1; SRCALPHA
      // would darken them a second time. One premultiplied texture among the stages is enough to
      // choose this. Alpha follows the same factors and needs no separate rule.
      if (premultiplied) {
        if (!Check(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE))) return false;
      } else if (premultipliedTarget && !separateAlpha()) {
        return false;
      }
      break;
    case bm_Max:
      if (!Check(d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_MAX))) return false;
      break;
    case bm_PremulAlpha:
      if (!separateAlpha()) return false;
      break;
    default:
      break;
  }
  if (!Check(d->SetRenderState(D3DRS_ZENABLE, FALSE))) return false;
  D3DPRIMITIVETYPE type;
  switch (vl->primitiveKind) {
    case pk_PointList:
      type = D3DPT_POINTLIST;
      break;
    case pk_LineList:
      type = D3DPT_LINELIST;
      break;
    case pk_LineStrip:
      type = D3DPT_LINESTRIP;
      break;
    case pk_TriangleList:
      type = D3DPT_TRIANGLELIST;
      break;
    case pk_TriangleStrip:
      type = D3DPT_TRIANGLESTRIP;
      break;
    case pk_TriangleFan:
      type = D3DPT_TRIANGLEFAN;
      break;
    default:
      AssertFailure(u"Unknown primitive kind", kUnit, 2021);
  }
  Check(d->DrawPrimitive(type, UINT(vl->startVertex), UINT(vl->primitiveCount)));
  return lastError == de_Ok;
}

// Binds a texture with linear filtering and clamped edges, whatever filter and address mode the
// texture itself has set; DrawInFrame is the one that follows those. Null or a foreign texture
// type empties the stage.
bool T3DRenderer9::SetTexture(int32_t stage, TBaseTexture* texture) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  IDirect3DDevice9Ex* d = frame.Device();
  auto s = DWORD(stage);
  if (auto* t = dynamic_cast<T3DTexture9*>(texture)) {
    if (t->HasPendingChanges()) t->Update();
    return Check(d->SetTexture(s, t->texture)) && Check(d->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR)) &&
           Check(d->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR)) &&
           Check(d->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP)) &&
           Check(d->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP));
  }
  if (auto* v = dynamic_cast<TVolumeTexture9*>(texture)) {
    // Unlike a flat texture, a volume keeps its staging copy after the upload, so the next LockBox
    // writes into the same one. After a failed upload changed stays set and the next call tries
    // again.
    if (v->changed) {
      CV_ASSERT(v->staging, u"Volume texture without system-memory copy", kUnit);
      if (!Check(d->UpdateTexture(v->staging->texture, v->texture))) return false;
      v->changed = false;
    }
    return Check(d->SetTexture(s, v->texture)) && Check(d->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR)) &&
           Check(d->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR)) &&
           Check(d->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP)) &&
           Check(d->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP)) &&
           Check(d->SetSamplerState(s, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP));
  }
  return Check(d->SetTexture(s, nullptr));
}

T3DTexture* T3DRenderer9::CreateTexture(TTextureKind kind, int32_t width, int32_t height, bool mipmaps) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return nullptr;
  T3DTexture9* t = store->CreateTexture(kind, width, height, mipmaps, false);
  // The store made the call, so its result is copied into the renderer; otherwise the frame's
  // CheckLost would not learn of a device lost in it.
  lastError = store->lastError;
  state = store->lastLost ? rs_Lost : rs_Ready;
  return t;
}

TVolumeTexture* T3DRenderer9::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return nullptr;
  TVolumeTexture9* t = store->CreateVolumeTexture(width, height, depth, false);
  lastError = store->lastError;
  state = store->lastLost ? rs_Lost : rs_Ready;
  return t;
}

// Lays out a vertex as position, normal, diffuse, specular and texture coordinates, leaving out
// what is not asked for. Direct3D derives the same offsets from the FVF code, so this order must
// not change. With diffuse and one coordinate set, diffuse lies at 12, the coordinates at 16, and
// the stride is 24.
T3DVertexList* T3DRenderer9::CreateVertexList(int32_t vertexCount, uint32_t vertexFlags, int32_t texCoordSets) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return nullptr;
  auto* list = New<T3DVertexList9>();
  int32_t offset = 12;
  int32_t fvf = D3DFVF_XYZ;
  list->hasNormal = (vertexFlags & vf_Normal) != 0;
  list->hasDiffuse = (vertexFlags & vf_Diffuse) != 0;
  list->hasSpecular = (vertexFlags & vf_Specular) != 0;
  if (list->hasNormal) {
    fvf |= D3DFVF_NORMAL;
    list->normalOffset = offset;
    offset += 12;
  }
  if (list->hasDiffuse) {
    fvf |= D3DFVF_DIFFUSE;
    list->diffuseOffset = offset;
    offset += 4;
  }
  if (list->hasSpecular) {
    fvf |= D3DFVF_SPECULAR;
    list->specularOffset = offset;
    offset += 4;
  }
  // A number of sets outside 1 to kMaxTexCoordSets is taken as none and not cut down to the limit.
  list->texCoordSets = (texCoordSets >= 1 && texCoordSets <= kMaxTexCoordSets) ? texCoordSets : 0;
  list->texCoordOffset = offset;
  fvf |= list->texCoordSets << D3DFVF_TEXCOUNT_SHIFT;
  offset += 8 * list->texCoordSets;
  list->fvf = fvf;
  list->stride = offset;
  // A count of 0 or less is refused before any device call. The list has no store yet, so freeing
  // it does not try to remove it from the store's list.
  if (vertexCount <= 0 || !Check(frame.Device()->CreateVertexBuffer(UINT(offset) * UINT(vertexCount), 0, DWORD(fvf),
                                                                    D3DPOOL_DEFAULT, &list->vertexBuffer, nullptr))) {
    list->Free();
    return nullptr;
  }
  list->store = store;
  store->vertexLists->Add(list);
  return list;
}

// Copies source rectangle i to destination rectangle i, so both arrays need count entries. At the
// first failure it stops, and the copies made so far remain.
bool T3DRenderer9::StretchRect(T3DSurface* source, T3DSurface* destination, const RECT* sourceRects,
                               const RECT* destRects, int32_t count) {
  auto* s = dynamic_cast<T3DSurface9*>(source);
  auto* t = dynamic_cast<T3DSurface9*>(destination);
  CV_ASSERT(s, u"Source is not a Direct3D surface", kUnit);
  CV_ASSERT(t, u"Destination is not a Direct3D surface", kUnit);
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!Check(frame.Device()->StretchRect(s->surface, &sourceRects[i], t->surface, &destRects[i], D3DTEXF_NONE)))
      return false;
  return true;
}

// Only noted here; DrawInFrame turns it into blend states at each draw, so it may be set outside a
// scene and without a device.
bool T3DRenderer9::SetBlendMode(TBlendMode mode) {
  blendMode = mode;
  return true;
}

bool T3DRenderer9::SetTransform(TTransformKind kind, const TMatrix4& matrix) {
  D3DTRANSFORMSTATETYPE type;
  switch (kind) {
    case tt_World:
      type = D3DTS_WORLD;
      break;
    case tt_View:
      type = D3DTS_VIEW;
      break;
    case tt_Projection:
      type = D3DTS_PROJECTION;
      break;
    default:
      AssertFailure(u"Unknown transform kind", kUnit, 2236);
  }
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  D3DMATRIX m;
  std::memcpy(m.m, matrix.m, sizeof(m.m));
  return Check(frame.Device()->SetTransform(type, &m));
}

bool T3DRenderer9::SetCullMode(bool noCulling) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  return Check(frame.Device()->SetRenderState(D3DRS_CULLMODE, noCulling ? D3DCULL_NONE : D3DCULL_CCW));
}

TFloatPoint T3DRenderer9::GetPixelCenterOffset() { return {0.5f, 0.5f}; }

// The string holds a 4-byte length and then that many bytes of shader tokens. The length must be a
// multiple of 4, not 0, and fit: a 24-byte string can carry at most 20 bytes, five tokens. The
// size is tested for 4 first, because size() - 4 would wrap round on a shorter string.
T3DShader* T3DRenderer9::CreateShader(const std::string& bytecode, bool vertexShader) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return nullptr;
  uint32_t length = 0;
  if (bytecode.size() < 4) return nullptr;
  std::memcpy(&length, bytecode.data(), 4);
  if (length == 0 || length % 4 != 0 || length > bytecode.size() - 4) return nullptr;
  // Copied into DWORDs because the bytes after the length have no assured alignment inside the
  // string.
  std::vector<DWORD> tokens(length / 4);
  std::memcpy(tokens.data(), bytecode.data() + 4, length);
  auto* shader = New<T3DShader9>();
  HRESULT hr = vertexShader ? frame.Device()->CreateVertexShader(tokens.data(), &shader->vertexShader)
                            : frame.Device()->CreatePixelShader(tokens.data(), &shader->pixelShader);
  if (!Check(hr)) {
    shader->Free();
    return nullptr;
  }
  shader->recreate = 1;
  shader->store = store;
  store->shaders->Add(shader);
  return shader;
}

// A shader object carries either a pixel or a vertex shader, and only that side is replaced; the
// other stays bound. Null takes both off.
bool T3DRenderer9::SetShader(T3DShader* shader) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  IDirect3DDevice9Ex* d = frame.Device();
  auto* s = dynamic_cast<T3DShader9*>(shader);
  if (!s) return Check(d->SetVertexShader(nullptr)) && Check(d->SetPixelShader(nullptr));
  if (!s->pixelShader) return Check(d->SetVertexShader(s->vertexShader));
  return Check(d->SetPixelShader(s->pixelShader));
}

// Direct3D counts constants in registers of four floats, so values must hold 4 * count of them.
bool T3DRenderer9::SetShaderConstants(int32_t firstRegister, const float* values, int32_t count, bool vertexShader) {
  TRendererFrame frame(this);
  if (!frame.Ok()) return false;
  IDirect3DDevice9Ex* d = frame.Device();
  return Check(vertexShader ? d->SetVertexShaderConstantF(UINT(firstRegister), values, UINT(count))
                            : d->SetPixelShaderConstantF(UINT(firstRegister), values, UINT(count)));
}

// The back buffer goes before the swap chain it came from. If the store is the one being torn
// down, it has already cleared the pointer here and the part about the store is passed over.
void T3DRenderer9::Dispose() {
  {
    TDeviceLockScope lock;
    cv::Free(std::exchange(backBuffer, nullptr));
    currentTarget = nullptr;
    // A request still waiting in the event list then finds no renderer and builds nothing.
    if (pendingRequest) pendingRequest->renderer = nullptr;
    pendingRequest = nullptr;
    if (TDevStore* s = std::exchange(store, nullptr)) {
      s->renderers->Remove(this);
      // A full-screen renderer takes the store's device with it, so that the display and the
      // window return to normal.
      if (fullScreen && s->drawDevice) s->ReleaseFullScreenDevice(s->drawDevice);
    }
    ReleaseAndClear(swapChain);
    ReleaseAndClear(oneQuad);
  }
  T3DRenderer::Dispose();
}

// ---------------------------------------------------------------------------
// Textures and surfaces

T3DTexture9::T3DTexture9() { levelSurfaces = New<TList>(); }

bool T3DTexture9::Check(HRESULT code) {
  lastError = ClassifyDxResult(code, lost);
  return lastError == de_Ok;
}

int32_t T3DTexture9::GetLevelCount() { return texture ? int32_t(texture->GetLevelCount()) : 0; }

// A level's surface is made at the first request and kept until Dispose, so callers borrow it and
// must not free it. Its owner link is what sends LockRect to the staging copy.
T3DSurface* T3DTexture9::GetSurface(int32_t level) {
  if (!texture || level < 0) return nullptr;
  if (auto* kept = static_cast<T3DSurface9*>(levelSurfaces->GetItem(level))) return kept;
  T3DSurface9* s = IsRenderTargetKind(kind) ? New<T3DSurfaceRT>(level) : New<T3DSurface9>(level);
  if (!Check(texture->GetSurfaceLevel(UINT(level), &s->surface))) {
    s->Free();
    return nullptr;
  }
  s->store = store;
  s->owner = this;
  levelSurfaces->Put(level, s);
  return s;
}

// Read under the staging lock, since a writer on another thread sets the flag in Unlock.
bool T3DTexture9::HasPendingChanges() {
  std::lock_guard<std::mutex> guard(stagingLock);
  return changed;
}

// Sends finished writes from the staging copy to the device texture, then gives the copy back to
// the store's pool. ReleaseStaging clears the pointer, so the next LockRect has to acquire a copy
// again.
void T3DTexture9::Update() {
  if (!store || !store->device || !texture) return;
  if (pool != D3DPOOL_DEFAULT) {
    texture->PreLoad();
    return;
  }
  std::lock_guard<std::mutex> guard(stagingLock);
  // A copy still being written on another thread is uploaded once its
  // writer has unlocked it; handing it back now would give it to another
  // texture while the writes go on.
  if (!changed || openLocks > 0) return;
  CV_ASSERT(staging, u"Texture changed without staging copy", kUnit);
  CV_ASSERT(staging->texture, u"Staging copy without texture", kUnit);
  CV_ASSERT(texture, u"Texture without device texture", kUnit);
  if (!Check(store->device->UpdateTexture(staging->texture, texture))) {
    // The writes stay pending in the staging copy and go up with the next
    // upload, so the picture the owner filled is never lost.
    GetCurrentLog()->AddLine(u"update tex fail");
    return;
  }
  store->ReleaseStaging(staging);
  changed = false;
}

void T3DTexture9::SetAddressMode(TTextureAddress u, TTextureAddress v) {
  addressU = u;
  addressV = v;
}

void T3DTexture9::GetAddressMode(TTextureAddress& u, TTextureAddress& v) {
  u = addressU;
  v = addressV;
}

void T3DTexture9::SetFilter(TTextureFilter value) { filter = value; }
void T3DTexture9::GetFilter(TTextureFilter& value) { value = filter; }
void T3DTexture9::SetMipmapping(bool on) { mipmapping = on; }
void T3DTexture9::SetMipLodBias(float bias) { mipLodBias = bias; }

// The texture leaves the store's list first, then its surfaces go before the texture they belong
// to. A staging copy still held is freed, not returned to the pool, and its unsent writes go with
// it.
void T3DTexture9::Dispose() {
  {
    TDeviceLockScope lock;
    if (store) store->textures->Remove(this);
    store = nullptr;
    levelSurfaces->FreeItems();
    cv::Free(std::exchange(levelSurfaces, nullptr));
    cv::Free(std::exchange(staging, nullptr));
    ReleaseAndClear(texture);
    cv::Free(std::exchange(stagingPool, nullptr));
  }
  T3DTexture::Dispose();
}

bool TVolumeTexture9::Check(HRESULT code) {
  lastError = ClassifyDxResult(code, lost);
  return lastError == de_Ok;
}

int32_t TVolumeTexture9::GetLevelCount() { return texture ? int32_t(texture->GetLevelCount()) : 0; }

TBitmap* TVolumeTexture9::LockBox(int32_t level, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
                                  int32_t z2) {
  if (!texture || x2 <= x1 || y2 <= y1 || z2 <= z1) return nullptr;
  IDirect3DVolumeTexture9* target = texture;
  if (pool == D3DPOOL_DEFAULT) {
    if (!staging && store) staging = store->CreateVolumeTexture(width, height, depth, true);
    if (!staging) return nullptr;
    target = staging->texture;
  }
  // D3DBOX lists left, top, right, bottom and only then front and back, so the z values come last.
  D3DBOX box{UINT(x1), UINT(y1), UINT(x2), UINT(y2), UINT(z1), UINT(z2)};
  D3DLOCKED_BOX locked{};
  if (!Check(target->LockBox(UINT(level), &locked, &box, kLockFlags))) return nullptr;
  int32_t rows = y2 - y1, slices = z2 - z1;
  TScanLines lines(size_t(rows) * size_t(slices));
  auto* bits = static_cast<uint8_t*>(locked.pBits);
  for (int32_t z = 0; z < slices; ++z)
    for (int32_t y = 0; y < rows; ++y)
      lines[size_t(z) * size_t(rows) + size_t(y)] =
          bits + ptrdiff_t(z) * locked.SlicePitch + ptrdiff_t(y) * locked.RowPitch;
  // One pitch describes the bitmap only if the slices follow each other without a gap. With a row
  // pitch of 16 and 3 rows, a slice pitch of 48 gives 16; one of 64 gives 0, and only the line
  // table is right.
  int32_t pitch = locked.SlicePitch == locked.RowPitch * rows ? locked.RowPitch : 0;
  return New<TSysBitmap>(TSize{x2 - x1, rows * slices}, A8R8G8B8, std::move(lines), pitch);
}

// Takes the bitmap from LockBox and frees it, so the caller's pointer is dead afterwards. The
// level must be the one that was locked. The upload itself waits until SetTexture binds the
// volume.
bool TVolumeTexture9::UnlockBox(int32_t level, TBitmap* bitmap) {
  CV_ASSERT(bitmap, u"UnlockBox without bitmap", kUnit);
  bool ok;
  if (pool == D3DPOOL_DEFAULT) {
    CV_ASSERT(staging, u"UnlockBox without staging copy", kUnit);
    ok = Check(staging->texture->UnlockBox(UINT(level)));
    changed = true;
  } else {
    ok = Check(texture->UnlockBox(UINT(level)));
  }
  bitmap->Free();
  return ok;
}

void TVolumeTexture9::Dispose() {
  {
    TDeviceLockScope lock;
    if (store) store->textures->Remove(this);
    store = nullptr;
    cv::Free(std::exchange(staging, nullptr));
    ReleaseAndClear(texture);
  }
  TVolumeTexture::Dispose();
}

T3DSurface9::T3DSurface9(int32_t level) : level(level) {}

bool T3DSurface9::Check(HRESULT code) {
  lastError = ClassifyDxResult(code, lost);
  return lastError == de_Ok;
}

TSize T3DSurface9::GetSize() {
  if (!surface) return {0, 0};
  D3DSURFACE_DESC desc{};
  if (!Check(surface->GetDesc(&desc))) return {0, 0};
  return {int32_t(desc.Width), int32_t(desc.Height)};
}

// Formats of equal byte layout share an entry: X8R8G8B8 is reported as A8R8G8B8, and the
// single-byte L8 as A8. A format not listed is an assertion failure.
TPixelFormat* T3DSurface9::GetPixelFormat() {
  D3DSURFACE_DESC desc{};
  CV_ASSERT(surface && Check(surface->GetDesc(&desc)), u"GetDesc failed", kUnit);
  switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return A8R8G8B8;
    case D3DFMT_R5G6B5:
      return B5G6R5;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      return PixelFormatByName(u"X1R5G5B5");
    case D3DFMT_A8:
    case D3DFMT_L8:
      return A8;
    case D3DFMT_A16B16G16R16:
      return A16R16G16B16;
    default:
      AssertFailure(u"Unknown surface format", kUnit, 2576);
  }
}

// Wraps the locked memory in a bitmap without copying it, so the bitmap is valid only until the
// unlock. Rows are found by the driver's pitch, which may exceed the visible width. The format is
// asked of this surface even when target lies in a staging copy, which was made for the same kind
// of texture.
TBitmap* T3DSurface9::LockDirect(IDirect3DSurface9* target, const RECT& rect, bool readOnly, TRefObject* bitmapOwner) {
  D3DLOCKED_RECT locked{};
  if (!Check(target->LockRect(&locked, &rect, readOnly ? kReadOnlyLockFlags : kLockFlags))) return nullptr;
  int32_t rows = rect.bottom - rect.top;
  TScanLines lines(size_t(std::max(rows, 0)));
  for (int32_t i = 0; i < rows; ++i) lines[size_t(i)] = static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(i) * locked.Pitch;
  CV_ASSERT(rows < 2 || lines[1] - lines[0] == locked.Pitch, u"invalid pitch", kUnit);
  D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  TPixelFormat* format = GetPixelFormat();
  return New<TRefBitmap>(TSize{rect.right - rect.left, rows}, format, std::move(lines), locked.Pitch, bitmapOwner,
                         false);
}

// A surface without an owning texture, or of a texture outside the default pool, is locked
// directly; other textures go through a staging copy. Each bitmap returned must be given to
// Unlock, or openLocks stays above 0 and Update never uploads.
TBitmap* T3DSurface9::LockRect(const RECT& rect, bool readOnly) {
  if (!surface) return nullptr;
  if (!owner || owner->pool != D3DPOOL_DEFAULT) return LockDirect(surface, rect, readOnly, this);
  // A default-pool level is written through the owner's staging copy.
  T3DTexture9* copy = nullptr;
  {
    // Counting the lock in the same step as fetching the copy keeps Update from handing the copy
    // back before it is locked.
    std::lock_guard<std::mutex> guard(owner->stagingLock);
    copy = owner->staging;
    if (copy) ++owner->openLocks;
  }
  if (!copy) {
    // Acquired without the staging lock held: making a copy takes the device lock, while a drawing
    // thread holds the device lock and then asks for the staging lock. Taking them here in the
    // opposite order could leave both threads waiting for ever.
    TDevStore* s = owner->store;
    T3DTexture9* acquired = s ? s->AcquireStaging(owner->kind, owner->width, owner->height, owner->mipmapsAsked)
                              : nullptr;
    if (!acquired) return nullptr;
    std::lock_guard<std::mutex> guard(owner->stagingLock);
    if (owner->staging) {
      // Another thread gave the texture its copy meanwhile.
      if (s) s->ReleaseStaging(acquired);
      cv::Free(acquired);
    } else {
      owner->staging = acquired;
    }
    copy = owner->staging;
    ++owner->openLocks;
  }
  auto* level0 = static_cast<T3DSurface9*>(copy->GetSurface(level));
  TBitmap* bitmap = level0 ? LockDirect(level0->surface, rect, readOnly, this) : nullptr;
  // No bitmap means that no Unlock will follow, so the count is taken back here.
  if (!bitmap) {
    std::lock_guard<std::mutex> guard(owner->stagingLock);
    --owner->openLocks;
  }
  return bitmap;
}

// Ends a lock made by LockRect, frees the bitmap and clears the caller's pointer, whether or not
// the device call succeeded.
bool T3DSurface9::Unlock(TBitmap*& bitmap) {
  CV_ASSERT(surface, u"Unlock without surface", kUnit);
  CV_ASSERT(bitmap, u"Unlock without bitmap", kUnit);
  bool ok;
  if (!owner || owner->pool != D3DPOOL_DEFAULT) {
    ok = Check(surface->UnlockRect());
  } else {
    T3DTexture9* copy;
    {
      std::lock_guard<std::mutex> guard(owner->stagingLock);
      // Still the copy that LockRect used: the open lock has kept Update from giving it away.
      copy = owner->staging;
    }
    CV_ASSERT(copy, u"Unlock without staging copy", kUnit);
    auto* s = static_cast<T3DSurface9*>(copy->GetSurface(level));
    ok = s && Check(s->surface->UnlockRect());
    // Only after the surface is unlocked may the texture count as changed with one writer fewer;
    // earlier, a drawing thread could start an upload from a surface that is still locked.
    std::lock_guard<std::mutex> guard(owner->stagingLock);
    owner->changed = true;
    --owner->openLocks;
  }
  cv::Free(std::exchange(bitmap, nullptr));
  return ok;
}

// A render target cannot be locked as it is, so its pixels are first read into a system-memory
// surface, which is freed at the end. Other surfaces are locked for reading themselves.
bool T3DSurface9::CopyToBitmap(TBitmap* destination) {
  if (!surface || !destination) return false;
  T3DSurface9* source = this;
  T3DSurface9* copy = nullptr;
  if (dynamic_cast<T3DSurfaceRT*>(this)) {
    if (!store || !store->ReadRenderTarget(this, copy)) return false;
    source = copy;
  }
  TSize size = source->GetSize();
  TBitmap* locked = source->LockRect({0, 0, size.cx, size.cy}, true);
  bool ok = false;
  if (locked) {
    TRect r{0, 0, size.cx, size.cy};
    if (auto* sys = dynamic_cast<TSysBitmap*>(destination))
      sys->CopyRect(r, locked, {0, 0}, 0);
    else if (auto* direct = dynamic_cast<TDirectBitmap*>(destination))
      direct->CopyRect(r, locked, {0, 0});
    ok = source->Unlock(locked);
  }
  cv::Free(copy);
  return ok;
}

void T3DSurface9::Dispose() {
  if (surface) {
    TDeviceLockScope lock;
    ReleaseAndClear(surface);
  }
  T3DSurface::Dispose();
}

// ---------------------------------------------------------------------------
// The staging key registry and the device store

int32_t TexPoolLookup(TTextureKind kind, int32_t width, int32_t height, bool mipmaps) {
  // Gives each combination of kind, size and mipmap wish a number, the same one at each call until
  // TexPoolFinalize. Stores use it to index their own lists of free staging copies.
  TTexPool& pool = TexPool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.buckets.empty()) {
    pool.buckets.assign(kTexPoolBuckets, 0);
    pool.entries.resize(kTexPoolFirstCapacity);
    pool.count = 0;
  }
  // Equal keys must hash alike, but different ones may collide, hence the full comparison below.
  // For a kind of value 0 at 640 by 480 with mipmaps the sum is 1440 + 1280 + 0 + 1 = 2721, which
  // modulo 512 gives bucket 161.
  uint32_t hash = uint32_t(height) * 3u + uint32_t(width) * 2u + uint32_t(kind) * 5u + (mipmaps ? 1u : 0u);
  uint32_t bucket = hash % uint32_t(kTexPoolBuckets);
  for (int32_t i = pool.buckets[bucket]; i != 0; i = pool.entries[size_t(i - 1)].next) {
    const TTexPoolItem& e = pool.entries[size_t(i - 1)];
    if (e.kind == kind && e.width == width && e.height == height && (e.mipmaps != 0) == mipmaps) return i - 1;
  }
  // The new number is the count before the increase. The 33rd key finds 32 entries full and
  // doubles them to 64; numbers already given out stay valid, since entries do not move to other
  // indexes.
  int32_t index = pool.count++;
  if (size_t(pool.count) > pool.entries.size()) pool.entries.resize(pool.entries.size() * 2);
  CV_ASSERT(size_t(pool.count) <= pool.entries.size(), u"Texture pool overflow", kUnit);
  // The new entry goes to the front of its chain: it takes over the bucket's former head as next
  // before the bucket is pointed at it.
  pool.entries[size_t(index)] = {pool.buckets[bucket], kind, width, height, uint8_t(mipmaps ? 1 : 0)};
  pool.buckets[bucket] = index + 1;
  return index;
}

void TexPoolFinalize() {
  TTexPool& pool = TexPool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.entries.clear();
  pool.buckets.clear();
  pool.count = 0;
}

TDevStore::TDevStore(T3DEngine9* engine, TDrawDevice* drawDevice) : drawDevice(drawDevice), engine(engine) {
  drawDevice->attachments->Add(this);
  renderers = New<TList>();
  textures = New<TList>();
  vertexLists = New<TList>();
  shaders = New<TList>();
  stagingPool = New<TStagingPool>();
}

// Makes a texture and enters it in the store's list. On failure the result is null, with the
// reason in lastError and lastLost, which the renderer copies.
T3DTexture9* TDevStore::CreateTexture(TTextureKind kind, int32_t width, int32_t height, bool mipmaps,
                                      bool systemMemory) {
  TDeviceLockScope lock;
  if (!device) return nullptr;
  auto* t = New<T3DTexture9>();
  // The wish is kept apart from the levels really made, because it is part of the staging key: the
  // copy then gets the same number of levels as the texture, as UpdateTexture requires.
  t->mipmapsAsked = mipmaps;
  t->width = width;
  t->height = height;
  bool target = IsRenderTargetKind(kind);
  D3DFORMAT format = FormatOfKind(kind, engine->sixteenBitTextures.load());
  // 0 asks Direct3D for the full chain down to 1 by 1. A render target, or a device without
  // anisotropic filtering, gets a single level even if mipmaps were asked for.
  UINT levels = (!target && mipmaps && anisotropy) ? 0 : 1;
  D3DPOOL pool = (systemMemory && !target) ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
  t->pool = int32_t(pool);
  HRESULT hr = device->CreateTexture(UINT(width), UINT(height), levels, target ? D3DUSAGE_RENDERTARGET : 0, format,
                                     pool, &t->texture, nullptr);
  lastError = ClassifyDxResult(hr, lastLost);
  t->lastError = lastError;
  t->lost = lastLost;
  if (lastError != de_Ok) {
    GetCurrentLog()->AddLine(u"create tex fail");
    t->Free();
    return nullptr;
  }
  // Set only after success, so that freeing a failed texture above does not reach for the store.
  // Each texture holds a reference to the staging pool, given up in its Dispose.
  t->kind = kind;
  t->store = this;
  t->stagingPool = stagingPool;
  stagingPool->AddRef();
  textures->Add(t);
  return t;
}

TVolumeTexture9* TDevStore::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth, bool systemMemory) {
  TDeviceLockScope lock;
  if (!device) return nullptr;
  auto* t = New<TVolumeTexture9>();
  D3DPOOL pool = systemMemory ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
  HRESULT hr = device->CreateVolumeTexture(UINT(width), UINT(height), UINT(depth), 1, 0, D3DFMT_A8R8G8B8, pool,
                                           &t->texture, nullptr);
  lastError = ClassifyDxResult(hr, lastLost);
  if (lastError != de_Ok) {
    t->Free();
    return nullptr;
  }
  t->width = width;
  t->height = height;
  t->depth = depth;
  t->pool = int32_t(pool);
  t->store = this;
  textures->Add(t);
  return t;
}

// Takes a free copy of the same key if there is one, else creates a new one. A reused copy still
// holds the pixels its last user wrote. Null means that the store is closing or the device
// refused.
T3DTexture9* TDevStore::AcquireStaging(TTextureKind kind, int32_t width, int32_t height, bool mipmaps) {
  {
    std::lock_guard<std::mutex> guard(stagingPool->lock);
    if (stagingPool->closed) return nullptr;
    int32_t id = TexPoolLookup(kind, width, height, mipmaps);
    // Registry numbers are shared by all stores, so this store may meet a number far beyond those
    // it has used; the gap is filled with empty lists.
    if (stagingPool->heads.size() <= size_t(id)) {
      stagingPool->heads.resize(size_t(id) + 1, nullptr);
      stagingPool->counts.resize(size_t(id) + 1, 0);
    }
    if (T3DTexture9* first = stagingPool->heads[size_t(id)]) {
      stagingPool->heads[size_t(id)] = first->nextStaging;
      --stagingPool->counts[size_t(id)];
      first->nextStaging = nullptr;
      return first;
    }
  }
  // Outside the pool lock, because CreateTexture takes the device lock, and a drawing thread that
  // holds the device lock may be waiting in ReleaseStaging for the pool lock.
  return CreateTexture(kind, width, height, mipmaps, true);
}

// Takes the copy over in any case and clears the caller's pointer. It is freed if the store has
// closed or enough copies of its key are kept, and each time the pool lock is let go first, since
// disposing a texture takes the device lock.
void TDevStore::ReleaseStaging(T3DTexture9*& texture) {
  if (!texture) return;
  std::unique_lock<std::mutex> guard(stagingPool->lock);
  if (stagingPool->closed) {
    guard.unlock();
    cv::Free(std::exchange(texture, nullptr));
    return;
  }
  int32_t id = TexPoolLookup(texture->kind, texture->width, texture->height, texture->mipmapsAsked);
  // Holds because AcquireStaging has already grown the lists for this key; kind, size and
  // mipmapsAsked of a copy must therefore not change while it is in use.
  CV_ASSERT(size_t(id) < stagingPool->heads.size(), u"Staging key outside the pool", kUnit);
  if (stagingPool->counts[size_t(id)] >= TStagingPool::kKeptPerKey) {
    guard.unlock();
    cv::Free(std::exchange(texture, nullptr));
    return;
  }
  texture->nextStaging = stagingPool->heads[size_t(id)];
  stagingPool->heads[size_t(id)] = texture;
  ++stagingPool->counts[size_t(id)];
  texture = nullptr;
}

// Reads a render target back into a new system-memory surface of the same size and format, which
// GetRenderTargetData demands. The caller frees the copy; on failure it is null. The copy has no
// owning texture, so LockRect locks it directly.
bool TDevStore::ReadRenderTarget(T3DSurface9* surface, T3DSurface9*& copy) {
  TDeviceLockScope lock;
  CV_ASSERT(surface, u"ReadRenderTarget without surface", kUnit);
  copy = nullptr;
  if (!device) return false;
  copy = New<T3DSurface9>(0);
  D3DSURFACE_DESC desc{};
  bool ok = copy->Check(surface->surface->GetDesc(&desc)) &&
            copy->Check(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                            &copy->surface, nullptr)) &&
            copy->Check(device->GetRenderTargetData(surface->surface, copy->surface));
  if (!ok) {
    cv::Free(std::exchange(copy, nullptr));
    return false;
  }
  return true;
}

// Gives up the device and puts the window back to its recorded rectangle, without activating it.
// The store has no device afterwards, so the next frame on it finds its renderer lost.
void TDevStore::ReleaseFullScreenDevice(TDrawDevice* device) {
  TRectangleWrapper* record = RectangleRecordOf(device);
  RECT rect = record ? record->rectangle : device->bounds;
  if (!OnMainThreadOrUnmarshalled() && GetApplicationEvents()) {
    auto* request = New<TReleaseData>();
    // The reference moves into the request, and the release itself happens on the main thread.
    request->interface_ = std::exchange(this->device, nullptr);
    request->window = device->handle;
    request->rect = rect;
    GetApplicationEvents()->Post(DeviceRequestEventId(), request);
    return;
  }
  ReleaseAndClear(this->device);
  SetWindowPlacementLocal(device->handle, rect, false);
}

void TDevStore::Dispose() {
  {
    // The pool object outlives the store for the textures that still hold
    // it; only its free copies go now, released outside its lock.
    std::vector<T3DTexture9*> free;
    {
      std::lock_guard<std::mutex> guard(stagingPool->lock);
      // From here on AcquireStaging gives nothing, and a copy that comes back late from another
      // thread is freed and not put in a list nobody will empty.
      stagingPool->closed = true;
      for (T3DTexture9*& head : stagingPool->heads)
        while (head) {
          T3DTexture9* t = head;
          head = std::exchange(t->nextStaging, nullptr);
          free.push_back(t);
        }
    }
    for (T3DTexture9* t : free) t->Free();
  }
  {
    TDeviceLockScope lock;
    auto* first = static_cast<T3DRenderer9*>(renderers->First());
    // The first renderer in the list stands for them all here. On the main thread the window is
    // put back at once and the device released at the end; on another thread both are left to a
    // release request.
    if (first && first->device && first->device->fullScreen && drawDevice) {
      TRectangleWrapper* record = RectangleRecordOf(drawDevice);
      RECT rect = record ? record->rectangle : drawDevice->bounds;
      GetCurrentLog()->AddRect(u"Store.Dispose FullScreen, R= ", rect);
      if (OnMainThreadOrUnmarshalled() || !GetApplicationEvents()) {
        SetWindowPlacementLocal(drawDevice->handle, rect, false);
      } else {
        auto* request = New<TReleaseData>();
        request->interface_ = std::exchange(device, nullptr);
        request->window = drawDevice->handle;
        request->rect = rect;
        GetCurrentLog()->AddLine(u"TDevStore.Dispose, not main thread");
        GetApplicationEvents()->Post(DeviceRequestEventId(), request);
      }
    }
    for (int32_t i = renderers->Count() - 1; i >= 0; --i) {
      auto* r = static_cast<T3DRenderer9*>(renderers->GetItem(i));
      if (!r) continue;
      // The store pointer is cleared before the callback, so a renderer that its owner frees there
      // does not remove itself from the list being walked. The loops over textures, vertex lists
      // and shaders below follow the same rule.
      r->store = nullptr;
      if (r->releaseCallback.Assigned()) r->releaseCallback();
    }
    for (int32_t i = textures->Count() - 1; i >= 0; --i) {
      auto* item = static_cast<TRefObject*>(textures->GetItem(i));
      if (auto* t = dynamic_cast<T3DTexture9*>(item)) {
        t->store = nullptr;
        if (t->releaseCallback.Assigned()) t->releaseCallback();
      } else if (auto* v = dynamic_cast<TVolumeTexture9*>(item)) {
        v->store = nullptr;
        if (v->releaseCallback.Assigned()) v->releaseCallback();
      }
    }
    for (int32_t i = vertexLists->Count() - 1; i >= 0; --i) {
      auto* l = static_cast<T3DVertexList9*>(vertexLists->GetItem(i));
      if (!l) continue;
      l->store = nullptr;
      if (l->releaseCallback.Assigned()) l->releaseCallback();
    }
    for (int32_t i = shaders->Count() - 1; i >= 0; --i) {
      auto* s = static_cast<T3DShader9*>(shaders->GetItem(i));
      if (!s) continue;
      s->store = nullptr;
      if (s->releaseCallback.Assigned()) s->releaseCallback();
    }
    cv::Free(std::exchange(renderers, nullptr));
    cv::Free(std::exchange(textures, nullptr));
    cv::Free(std::exchange(vertexLists, nullptr));
    cv::Free(std::exchange(shaders, nullptr));
    // After the callbacks, so that owners can release what they made on the device first. It is
    // null already if a request took the device over.
    ReleaseAndClear(device);
  }
  cv::Free(std::exchange(stagingPool, nullptr));
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Vertex lists and shaders

bool T3DVertexList9::SetPrimitive(int32_t start, int32_t count, TPrimitiveKind kind) {
  // The range is only noted, without a check against the buffer's size; DrawInFrame passes it on
  // at the draw.
  startVertex = start;
  primitiveCount = count;
  primitiveKind = kind;
  return true;
}

// Packs vertices into the layout that CreateVertexList chose, writing only the parts the list has.
// With a stride of 24, four vertices from number 10 lock 96 bytes at offset 240. The range must
// lie inside the buffer, and vertices must reach to firstSource + count.
bool T3DVertexList9::Write(int32_t firstDestination, const TVertexParams* vertices, int32_t firstSource,
                           int32_t count) {
  if (!vertexBuffer) return false;
  void* data = nullptr;
  lastError = ClassifyDxResult(
      vertexBuffer->Lock(UINT(firstDestination * stride), UINT(count * stride), &data, 0), lost);
  if (lastError != de_Ok) return false;
  CV_ASSERT(data, u"Vertex buffer lock without memory", kUnit);
  auto* out = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i, out += stride) {
    const TVertexParams& v = vertices[firstSource + i];
    std::memcpy(out, &v.position, 12);
    if (hasDiffuse) std::memcpy(out + diffuseOffset, &v.diffuse, 4);
    if (hasSpecular) std::memcpy(out + specularOffset, &v.specular, 4);
    if (hasNormal) std::memcpy(out + normalOffset, &v.normal, 12);
    for (int32_t t = 0; t < texCoordSets; ++t) std::memcpy(out + texCoordOffset + 8 * t, &v.texCoords[t], 8);
  }
  lastError = ClassifyDxResult(vertexBuffer->Unlock(), lost);
  return lastError == de_Ok;
}

// The device lock covers both steps, so a store being disposed on another thread cannot walk its
// list while this one leaves it. A store already gone has cleared the pointer.
void T3DVertexList9::Dispose() {
  {
    TDeviceLockScope lock;
    if (store) store->vertexLists->Remove(this);
    store = nullptr;
    ReleaseAndClear(vertexBuffer);
  }
  T3DVertexList::Dispose();
}

void T3DShader9::Dispose() {
  {
    TDeviceLockScope lock;
    if (store) store->shaders->Remove(this);
    store = nullptr;
    ReleaseAndClear(pixelShader);
    ReleaseAndClear(vertexShader);
  }
  T3DShader::Dispose();
}

}  // namespace cv

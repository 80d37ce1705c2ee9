// Inside the device: the objects behind the Direct3D interfaces. Each
// resource keeps the device's shared core (its lock, video-memory count and
// armed faults), so it stays usable, and harmless, after the device is gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "winport/d3d9/d3d9_interfaces.h"
#include "winport/d3d9/d3d9_testing.h"
#include "winport/d3d9/image.h"
#include "winport/d3d9/shader_program.h"

namespace winport::d3d9 {

// The count of times every device was lost by the process-wide switch.
uint64_t CurrentLossGeneration();

struct DeviceCore {
  std::recursive_mutex lock;
  std::mutex faultLock;
  bool lost = false;
  bool notReset = false;
  bool occluded = false;
  bool modeChanged = false;
  // Lost by the process-wide switch when the switch was set after this
  // generation (taken at creation and at every reset).
  uint64_t lossGeneration = CurrentLossGeneration();
  int outOfMemoryCount = 0;
  int invalidCallCount = 0;
  // The focus window of the device: presents go there when neither the
  // call nor the swap chain names a window.
  HWND focusWindow = nullptr;
  std::atomic<uint64_t> videoMemoryUsed{0};
  std::atomic<uint64_t> videoMemoryLimit{0};
  // Rasterises the device's draws that wait, set while the device lives:
  // called before anything reads or writes the pixels of a resource.
  std::function<void()> flushDraws;

  // D3DERR_INVALIDCALL when an invalid-call fault is armed (and uses it up).
  HRESULT TakeInvalidCall();
  // Counts bytes of a default-pool resource; the error when they do not fit.
  HRESULT ReserveVideoMemory(uint64_t bytes);
  void ReleaseVideoMemory(uint64_t bytes) { videoMemoryUsed.fetch_sub(bytes); }
  // The status that presents and CheckDeviceState report.
  HRESULT PresentStatus(bool forCheck);
  void FlushDraws() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (flushDraws) flushDraws();
  }
};

// The reference count of a Direct3D object.
template <class Interface>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    this->AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Texture;

// A surface: a level of a texture (counted with its texture), a back buffer
// (counted with its swap chain) or an off-screen plain surface of its own.
class Surface final : public ComObject<IDirect3DSurface9> {
 public:
  Surface(std::shared_ptr<DeviceCore> core, Image* image, const D3DSURFACE_DESC& desc, bool lockable,
          IUnknown* container, Texture* texture, UINT level);
  Surface(std::shared_ptr<DeviceCore> core, std::unique_ptr<Image> image, const D3DSURFACE_DESC& desc, bool lockable,
          uint64_t videoBytes);
  ~Surface() override;

  ULONG AddRef() override;
  ULONG Release() override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  void PreLoad() override {}
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Image& Pixels() const { return *image_; }
  const D3DSURFACE_DESC& Desc() const { return desc_; }
  Texture* OwnerTexture() const { return texture_; }
  const std::shared_ptr<DeviceCore>& Core() const { return core_; }

 private:
  std::shared_ptr<DeviceCore> core_;
  std::unique_ptr<Image> own_;
  Image* image_;
  D3DSURFACE_DESC desc_;
  bool lockable_;
  IUnknown* container_ = nullptr;
  Texture* texture_ = nullptr;
  UINT level_ = 0;
  uint64_t videoBytes_ = 0;
  std::mutex lock_;
  bool locked_ = false;
};

class Texture final : public ComObject<IDirect3DTexture9> {
 public:
  static HRESULT Make(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, Texture** texture);
  ~Texture() override;

  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  void PreLoad() override {}
  DWORD GetLevelCount() override { return DWORD(levels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override;

  // The region of level 0 written since the last upload (clears it).
  bool TakeDirty(RECT* rect);
  void MarkDirty(UINT level, const RECT* rect);
  Image& Level(UINT level) const { return *levels_[level]; }
  Surface* SurfaceAt(UINT level) const { return surfaces_[level].get(); }
  D3DFORMAT Format() const { return format_; }
  D3DPOOL Pool() const { return pool_; }
  DWORD Usage() const { return usage_; }

 private:
  Texture() = default;
  std::shared_ptr<DeviceCore> core_;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  D3DPOOL pool_ = D3DPOOL_DEFAULT;
  DWORD usage_ = 0;
  std::vector<std::unique_ptr<Image>> levels_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  uint64_t videoBytes_ = 0;
  std::mutex dirtyLock_;
  bool dirty_ = true;
  RECT dirtyRect_ = {};
};

class VolumeTexture final : public ComObject<IDirect3DVolumeTexture9> {
 public:
  static HRESULT Make(std::shared_ptr<DeviceCore> core, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, VolumeTexture** texture);
  ~VolumeTexture() override;

  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  void PreLoad() override {}
  DWORD GetLevelCount() override { return DWORD(levels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT AddDirtyBox(const D3DBOX* box) override;

  bool TakeDirty(D3DBOX* box);
  Image& Level(UINT level) const { return *levels_[level]; }
  D3DFORMAT Format() const { return format_; }
  D3DPOOL Pool() const { return pool_; }

 private:
  VolumeTexture() = default;
  void MarkDirty(const D3DBOX& box);
  std::shared_ptr<DeviceCore> core_;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  D3DPOOL pool_ = D3DPOOL_DEFAULT;
  DWORD usage_ = 0;
  std::vector<std::unique_ptr<Image>> levels_;
  std::vector<bool> locked_;
  uint64_t videoBytes_ = 0;
  std::mutex lock_;
  bool dirty_ = true;
  D3DBOX dirtyBox_ = {};
};

class VertexBuffer final : public ComObject<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(std::shared_ptr<DeviceCore> core, const D3DVERTEXBUFFER_DESC& desc, uint64_t videoBytes);
  ~VertexBuffer() override;

  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  void PreLoad() override {}
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  const uint8_t* Data() const { return data_.data(); }
  UINT Size() const { return desc_.Size; }

 private:
  std::shared_ptr<DeviceCore> core_;
  D3DVERTEXBUFFER_DESC desc_;
  std::vector<uint8_t> data_;
  uint64_t videoBytes_;
  std::mutex lock_;
  bool locked_ = false;
};

class PixelShader final : public ComObject<IDirect3DPixelShader9> {
 public:
  explicit PixelShader(std::unique_ptr<ShaderProgram> program) : program_(std::move(program)) {}
  HRESULT GetFunction(void* data, UINT* sizeOfData) override;
  const ShaderProgram& Program() const { return *program_; }

 private:
  std::unique_ptr<ShaderProgram> program_;
};

class SwapChain final : public ComObject<IDirect3DSwapChain9> {
 public:
  static HRESULT Make(std::shared_ptr<DeviceCore> core, const D3DPRESENT_PARAMETERS& parameters, SwapChain** chain);
  ~SwapChain() override;

  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const RGNDATA* dirtyRegion,
                  DWORD flags) override;
  HRESULT GetBackBuffer(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) override;

  Surface* BackBuffer() const { return backBuffer_.get(); }
  bool Picture(PresentedPicture* picture);

 private:
  SwapChain() = default;
  std::shared_ptr<DeviceCore> core_;
  D3DPRESENT_PARAMETERS parameters_ = {};
  std::unique_ptr<Image> backImage_;
  std::unique_ptr<Surface> backBuffer_;
  std::mutex pictureLock_;
  PresentedPicture picture_;
};

// Fills in the defaults of presentation parameters: a back buffer of at
// least 1 x 1 in the display format. False for parameters no device takes.
bool NormalisePresentParameters(D3DPRESENT_PARAMETERS& parameters);

// One adapter per monitor of the window system, in its order (the monitor
// of adapter n is the HMONITOR n + 1); always at least one.
UINT AdapterCount();
// The adapter's monitor size and refresh rate in the display format; false
// for an adapter that does not exist.
bool AdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode);
constexpr D3DFORMAT kDisplayFormat = D3DFMT_X8R8G8B8;

HRESULT CreateDevice(const D3DPRESENT_PARAMETERS& parameters, HWND focusWindow, IDirect3DDevice9Ex** device);

// Copies, with scaling, a rectangle between two levels (any formats).
void StretchImage(const Image& source, const RECT& sourceRect, Image& destination, const RECT& destRect, bool linear);

}  // namespace winport::d3d9

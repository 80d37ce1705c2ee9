// The 3D device on Direct3D 9Ex: the engine with its adapters, helper device
// and quality class, the renderer of one draw device, textures, volume
// textures and surfaces, the device store with its staging pool, vertex
// lists and shaders, the child panel that windowed devices present into and
// the off-screen draw device. Also the classification of device results,
// the process-wide device lock, the settings and the main-thread plumbing
// through which devices are made, reset and released.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvEventList.h"
#include "core/cvLists.h"
#include "platform/win/winDumbWindow.h"
#include "platform/win/winWinControl.h"
#include "render3d/Dev3DCore.h"
#include "winport/d3d9/d3d9.h"
#include "winport/user32/user32_windows.h"

namespace cv {

// Settings, process-wide.
extern std::atomic<bool> MarshalDeviceCalls;
extern std::atomic<bool> AllowExclusiveFullScreen;
using TPresentIntervalMode = uint8_t;
constexpr TPresentIntervalMode pi_Default = 0;
constexpr TPresentIntervalMode pi_Immediate = 1;
constexpr TPresentIntervalMode pi_One = 2;
extern std::atomic<TPresentIntervalMode> PresentIntervalMode;

// The device lock: around device creation and release, every renderer
// operation but present, the store's creations and lists, the helper
// device's check and resource disposal.
void EnterDeviceLock();
void LeaveDeviceLock();
class TDeviceLockScope {
 public:
  TDeviceLockScope() { EnterDeviceLock(); }
  ~TDeviceLockScope() { LeaveDeviceLock(); }
  TDeviceLockScope(const TDeviceLockScope&) = delete;
  TDeviceLockScope& operator=(const TDeviceLockScope&) = delete;
};

// Classifies a device result and writes "Dx Error = " for every failure.
TDxErrorClass ClassifyDxResult(HRESULT code, uint8_t& lost);
bool IsDwmCompositionEnabled();
bool SetWindowPlacementLocal(HWND window, const RECT& rect, bool show);
bool SetTopMost(HWND window, bool topMost);

class TDevStore;
class T3DRenderer9;
class TStagingPool;

struct TCapsWrapper {
  D3DCAPS9 caps;
  D3DADAPTER_IDENTIFIER9 identifier;
  int32_t adapter;
};

class T3DEngine9 : public T3DEngine {
 public:
  explicit T3DEngine9(IDirect3D9Ex* direct3D);

  IDirect3D9Ex* direct3D;
  std::vector<TCapsWrapper*> capabilities;
  IDirect3DDevice9Ex* helperDevice;
  D3DPRESENT_PARAMETERS helperParameters;
  uint32_t resetHelperEventId;
  uint32_t createHelperEventId;
  std::atomic<bool> sixteenBitTextures;
  TPresentIntervalMode presentIntervalMode;
  int32_t exclusiveBackBufferCount;

  TRendererDevice* CreateOffscreenDevice(int32_t width, int32_t height) override;
  int32_t ChooseAdapter(const RECT& rect) override;
  int32_t GetCapsValue(const std::string& name, int32_t adapter) override;
  std::string GetCapsText(const std::string& name, int32_t adapter) override;
  bool GetDisplayMode(TDisplayMode& mode, int32_t adapter) override;
  T3DRenderer* CreateRenderer(TDrawDevice* device, const TRendererParams& params) override;
  bool CheckDeviceState() override;
  TQualityClass GetQualityClass(int32_t adapter) override;

  // Runs on the main thread (or anywhere when calls are not marshalled).
  void InternalCreateRenderer(TDrawDevice* device, const TRendererParams& params, T3DRenderer9*& renderer);
  // Stores the class and the lost flag of a device result in the engine.
  bool Check(HRESULT code);

 protected:
  void Dispose() override;

 private:
  void HandleEvent(TRefObject* sender, uint32_t id, TRefObject* data);
  void MakeHelperDevice();
  TCapsWrapper* CapsOf(int32_t adapter);
  RECT MonitorRect(int32_t adapter);
};

// The event id under which the engine takes device requests.
uint32_t DeviceRequestEventId();

// One per draw device: the rectangle it was last made for, and whether the
// next device must be windowed.
class TRectangleWrapper : public TRefObject {
 public:
  RECT rectangle;
  bool skipExclusive;
  // Exclusive creation failed on this draw device: its devices stay
  // windowed, so a failing mode is not tried again on every frame.
  bool exclusiveFailed;
};

class TInitData : public TRefObject {
 public:
  TDrawDevice* device;
  T3DRenderer9* renderer;
  TRendererParams params;

 protected:
  // A request dropped unrun (the main loop ended first) leaves its
  // renderer pending without pointing at freed memory.
  void Dispose() override;
};

class TReleaseData : public TRefObject {
 public:
  IUnknown* interface_;
  HWND window;
  RECT rect;

 protected:
  void Dispose() override;
};

// The child window over a draw device's area that windowed devices present
// into. It paints through the draw device's paint callback, shows the
// button face until then, and passes cursor and mouse messages on.
class TWinPanel : public TWinControl {
 public:
  explicit TWinPanel(TDrawDevice* device);

  TDrawDevice* drawDevice;
  HWND parentWindow;
  bool notPainted;

  void FillWindowClass(WNDCLASSW& windowClass) override;
  void WndProc(TWinMessage& message) override;
};

// A draw device on a hidden window of its own, for drawing never shown.
class TWinOffscreenDevice : public TRendererDevice {
 public:
  TWinOffscreenDevice(int32_t width, int32_t height);

  TDumbWindow* hiddenWindow;

  void SetSize(int32_t width, int32_t height) override;

 protected:
  void Dispose() override;
};

class T3DSurface9;

class T3DTexture9 : public T3DTexture {
 public:
  T3DTexture9();

  IDirect3DTexture9* texture;
  TTextureAddress addressU, addressV;
  TTextureFilter filter;
  bool mipmapping;
  float mipLodBias;
  TList* levelSurfaces;
  TDevStore* store;
  // Outlives the store, so that a lock on another thread never touches a
  // freed pool.
  TStagingPool* stagingPool;
  bool mipmapsAsked;
  int32_t width, height;
  int32_t pool;
  T3DTexture9* staging;
  bool changed;
  T3DTexture9* nextStaging;
  // Locks of the staging copy not yet unlocked; the copy is not handed
  // back while any is open.
  int32_t openLocks;
  std::mutex stagingLock;

  int32_t GetLevelCount() override;
  T3DSurface* GetSurface(int32_t level) override;
  void Update() override;
  void SetAddressMode(TTextureAddress u, TTextureAddress v) override;
  void GetAddressMode(TTextureAddress& u, TTextureAddress& v) override;
  void SetFilter(TTextureFilter value) override;
  void GetFilter(TTextureFilter& value) override;
  void SetMipmapping(bool on) override;
  void SetMipLodBias(float bias) override;

  bool HasPendingChanges();
  bool Check(HRESULT code);

 protected:
  void Dispose() override;
};

class TVolumeTexture9 : public TVolumeTexture {
 public:
  IDirect3DVolumeTexture9* texture;
  TDevStore* store;
  int32_t width, height, depth;
  int32_t pool;
  TVolumeTexture9* staging;
  bool changed;

  int32_t GetLevelCount() override;
  TBitmap* LockBox(int32_t level, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2) override;
  bool UnlockBox(int32_t level, TBitmap* bitmap) override;

  bool Check(HRESULT code);

 protected:
  void Dispose() override;
};

class T3DSurface9 : public T3DSurface {
 public:
  explicit T3DSurface9(int32_t level);

  int32_t level;
  IDirect3DSurface9* surface;
  TDevStore* store;
  T3DTexture9* owner;

  bool CopyToBitmap(TBitmap* destination) override;
  TSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  TBitmap* LockRect(const RECT& rect, bool readOnly) override;
  bool Unlock(TBitmap*& bitmap) override;

  bool Check(HRESULT code);

 protected:
  void Dispose() override;

 private:
  TBitmap* LockDirect(IDirect3DSurface9* target, const RECT& rect, bool readOnly, TRefObject* bitmapOwner);
};

// A surface that cannot be locked: a render-target level, a back buffer.
class T3DSurfaceRT : public T3DSurface9 {
 public:
  using T3DSurface9::T3DSurface9;
};

// The process-wide staging key registry: a small id per (kind, width,
// height, mip-maps).
int32_t TexPoolLookup(TTextureKind kind, int32_t width, int32_t height, bool mipmaps);
void TexPoolFinalize();

// The free staging textures of one store, per key id. A key keeps at most
// kKeptPerKey of them: a steady writer (a video plane, a picture written
// again) takes one back each time, while a picture's tiles, filled all at
// once, would otherwise keep a copy of the whole picture in the pool.
class TStagingPool : public TRefObject {
 public:
  static constexpr int32_t kKeptPerKey = 2;
  std::mutex lock;
  std::vector<T3DTexture9*> heads;
  // The textures in each list.
  std::vector<int32_t> counts;
  bool closed;
};

class T3DVertexList9;
class T3DShader9;

class TDevStore : public TRefObject {
 public:
  TDevStore(T3DEngine9* engine, TDrawDevice* drawDevice);

  TDrawDevice* drawDevice;
  T3DEngine9* engine;
  bool anisotropy;
  TStagingPool* stagingPool;
  IDirect3DDevice9Ex* device;
  TList* renderers;
  TList* textures;
  TList* vertexLists;
  TList* shaders;
  // The class and lost flag of the last creation on the device.
  TDxErrorClass lastError;
  uint8_t lastLost;

  T3DTexture9* CreateTexture(TTextureKind kind, int32_t width, int32_t height, bool mipmaps, bool systemMemory);
  TVolumeTexture9* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth, bool systemMemory);
  T3DTexture9* AcquireStaging(TTextureKind kind, int32_t width, int32_t height, bool mipmaps);
  void ReleaseStaging(T3DTexture9*& texture);
  bool ReadRenderTarget(T3DSurface9* surface, T3DSurface9*& copy);
  // Releases the full-screen device of a renderer and puts the window back.
  void ReleaseFullScreenDevice(TDrawDevice* device);

 protected:
  void Dispose() override;
};

class T3DVertexList9 : public T3DVertexList {
 public:
  IDirect3DVertexBuffer9* vertexBuffer;
  TPrimitiveKind primitiveKind;
  int32_t startVertex, primitiveCount;
  int32_t fvf, stride;
  int32_t diffuseOffset, specularOffset, normalOffset, texCoordOffset;
  int32_t texCoordSets;
  bool hasDiffuse, hasSpecular, hasNormal;
  TDevStore* store;

  bool SetPrimitive(int32_t start, int32_t count, TPrimitiveKind kind) override;
  bool Write(int32_t firstDestination, const TVertexParams* vertices, int32_t firstSource, int32_t count) override;

 protected:
  void Dispose() override;
};

class T3DShader9 : public T3DShader {
 public:
  TDevStore* store;
  IDirect3DPixelShader9* pixelShader;
  IDirect3DVertexShader9* vertexShader;

 protected:
  void Dispose() override;
};

class T3DRenderer9 : public T3DRenderer {
 public:
  explicit T3DRenderer9(TDrawDevice* device);

  T3DEngine9* engine;
  bool offscreen;
  IDirect3DSwapChain9* swapChain;
  bool madeExclusive;
  int32_t maxAnisotropy;
  T3DSurface* currentTarget;
  T3DSurfaceRT* backBuffer;
  TBlendMode blendMode;
  bool mipLodBias;
  IDirect3DVertexBuffer9* oneQuad;
  TDevStore* store;
  int32_t refreshRate;
  TInitData* pendingRequest;
  bool exclusiveNow;
  bool fullScreen;

  void BoundsChanged() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const RECT* source, const RECT* destination) override;
  bool Clear(const RECT* rects, int32_t count, uint32_t color, float depth, uint32_t flags) override;
  bool SetDefaultStates() override;
  bool SetRenderTarget(T3DSurface* surface) override;
  T3DSurface* GetRenderTarget() override;
  bool GetBackBuffer(T3DSurface*& surface) override;
  bool SetViewport(const RECT& rect, float minZ, float maxZ) override;
  bool DrawVertexList(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                      uint32_t flags) override;
  bool SetTexture(int32_t stage, TBaseTexture* texture) override;
  T3DTexture* CreateTexture(TTextureKind kind, int32_t width, int32_t height, bool mipmaps) override;
  TVolumeTexture* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override;
  T3DVertexList* CreateVertexList(int32_t vertexCount, uint32_t vertexFlags, int32_t texCoordSets) override;
  bool StretchRect(T3DSurface* source, T3DSurface* destination, const RECT* sourceRects, const RECT* destRects,
                   int32_t count) override;
  bool SetBlendMode(TBlendMode mode) override;
  bool SetTransform(TTransformKind kind, const TMatrix4& matrix) override;
  bool SetCullMode(bool noCulling) override;
  TFloatPoint GetPixelCenterOffset() override;
  T3DShader* CreateShader(const std::string& bytecode, bool vertexShader) override;
  bool SetShader(T3DShader* shader) override;
  bool SetShaderConstants(int32_t firstRegister, const float* values, int32_t count, bool vertexShader) override;

  // Classifies a result into the renderer: last error, and state from the
  // lost flag. True for success.
  bool Check(HRESULT code);
  IDirect3DDevice9Ex* Device() const;

 protected:
  void Dispose() override;

 private:
  friend class T3DEngine9;
  bool DrawInFrame(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list, uint32_t flags);
  void ExclusiveSwitch();
};

// Drops a lost renderer's store; run after every renderer operation that
// reached the device.
void CheckLost(T3DRenderer9* renderer);

}  // namespace cv

// The Direct3D 9Ex interfaces the 3D layer calls: the Direct3D object, the
// device, swap chains, textures, volume textures, surfaces, vertex buffers
// and shaders. Each method has the documented arguments and results.
#pragma once

#include "winport/d3d9/d3d9_types.h"

// IDirect3DTexture9 names IDirect3DSurface9 before that interface is defined, and a pointer
// argument needs no more than this declaration.
struct IDirect3DSurface9;
struct IDirect3DBaseTexture9;
struct IDirect3DSwapChain9;

struct IDirect3DResource9 : IUnknown {
  virtual D3DRESOURCETYPE GetType() = 0;
  virtual void PreLoad() = 0;
};

// The type that SetTexture, GetTexture and UpdateTexture pass, so that flat and volume textures
// fit the same slots; the device tells them apart with dynamic_cast.
struct IDirect3DBaseTexture9 : IDirect3DResource9 {
  virtual DWORD GetLevelCount() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
  // The dirty area of a system-memory texture decides what UpdateTexture takes from it; with
  // nothing dirty the call still succeeds and copies nothing.
  virtual HRESULT AddDirtyRect(const RECT* rect) = 0;
};

struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
  virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
  virtual HRESULT UnlockBox(UINT level) = 0;
  // As for a flat texture, but Front and Back limit the slices too, so a small change need not
  // carry the whole volume across.
  virtual HRESULT AddDirtyBox(const D3DBOX* box) = 0;
};

// Back buffers and offscreen surfaces share this type, and the description decides where one may
// go: SetRenderTarget wants the render target usage, StretchRect the default pool at both ends,
// GetRenderTargetData a destination in system memory.
struct IDirect3DSurface9 : IDirect3DResource9 {
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

// Plain bytes to the device: a draw takes the vertex layout from SetFVF and the stride from
// SetStreamSource, not from the format given at creation.
struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
  virtual HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

struct IDirect3DPixelShader9 : IUnknown {
  // The token stream; with data nil only its size in bytes.
  virtual HRESULT GetFunction(void* data, UINT* sizeOfData) = 0;
};

// The device hands out no object of this type, because CreateVertexShader answers E_NOTIMPL;
// SetVertexShader accepts null alone.
struct IDirect3DVertexShader9 : IUnknown {
  virtual HRESULT GetFunction(void* data, UINT* sizeOfData) = 0;
};

struct IDirect3DSwapChain9 : IUnknown {
  virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                          const RGNDATA* dirtyRegion, DWORD flags) = 0;
  virtual HRESULT GetBackBuffer(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
  virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) = 0;
};

struct IDirect3DDevice9 : IUnknown {
  // Fails inside a scene. After success the states are back at their defaults and textures, stream
  // and shader are unbound, so the caller sets them again; after a failure the old ones remain.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  // On success the parameters are overwritten with those of the finished chain. The device does
  // not draw into it until its back buffer is passed to SetRenderTarget.
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) = 0;
  // Index 0, the chain the device was made or last reset with, is the one index accepted. The
  // caller must release the reference it receives.
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** surface) = 0;
  // Here and in the three other resource creation calls below, a sharedHandle that is not null
  // fails with D3DERR_INVALIDCALL.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** texture, HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                      HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
  // Copies from system memory to the default pool. Formats and top-level sizes must be equal, and
  // the destination may have fewer levels than the source but not more.
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) = 0;
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                              const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
  // Index 0 needs a surface and cannot be cleared with null. Success also resets the viewport to
  // the whole target, so SetViewport belongs after this call.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // Asking for depth or stencil fails, since the device has neither; z and stencil are ignored.
  // The viewport limits the cleared area even when no rectangles are given.
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                        DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  // Needs an open scene, a target, a stream and a vertex format. Success can mean that the draw is
  // queued, not that its pixels are written yet.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* data, UINT offsetInBytes,
                                  UINT stride) = 0;
  virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT SetVertexShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) = 0;
  virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) = 0;
};

struct IDirect3DDevice9Ex : IDirect3DDevice9 {
  virtual HRESULT PresentEx(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const RGNDATA* dirtyRegion, DWORD flags) = 0;
  virtual HRESULT CheckDeviceState(HWND destinationWindow) = 0;
  // The display mode must be null when the parameters ask for a window. Reset is this call with a
  // null mode.
  virtual HRESULT ResetEx(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenDisplayMode) = 0;
};

struct IDirect3D9 : IUnknown {
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
};

struct IDirect3D9Ex : IDirect3D9 {
  virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* presentationParameters,
                                 D3DDISPLAYMODEEX* fullscreenDisplayMode, IDirect3DDevice9Ex** device) = 0;
};

// Makes the Direct3D object. SDK version 32, optionally with the debug
// information bit 0x80000000; any other version fails.
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3D);

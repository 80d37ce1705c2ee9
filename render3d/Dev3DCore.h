// The platform-neutral 3D device: the process-wide engine, the windows it
// draws into, one renderer per window and the resources a renderer makes.
// Everything above programs against these classes; the Direct3D 9Ex unit
// installs the implementation through the two hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvFloatGeometry.h"
#include "winport/wingeometry.h"
#include "winport/wintypes.h"

namespace cv {

class T3DEngine;
class T3DRenderer;
class TRendererDevice;
class TBaseTexture;
class T3DTexture;
class TVolumeTexture;
class T3DSurface;
class T3DVertexList;
class T3DShader;

using THardwareProbe = bool (*)();
using TEngineFactory = T3DEngine* (*)();
// True when the 3D device can draw in hardware; false until the Direct3D
// unit installs its probe.
extern THardwareProbe HardwareProbe;
// Nil until the Direct3D unit installs it.
extern TEngineFactory EngineFactory;

// A release callback: code(data), nil code for none.
struct TReleaseCallback {
  void (*code)(void* data);
  void* data;
  bool Assigned() const { return code != nullptr; }
  void operator()() const { code(data); }
  template <auto Member, class T>
  static TReleaseCallback Of(T* target) {
    return {[](void* o) { (static_cast<T*>(o)->*Member)(); }, target};
  }
};

using TDxErrorClass = uint8_t;
constexpr TDxErrorClass de_Ok = 0;
constexpr TDxErrorClass de_InvalidCall = 1;
constexpr TDxErrorClass de_OutOfVideoMemory = 2;
constexpr TDxErrorClass de_Failed = 3;
// The lost flag after a call that found the device lost, occluded or its
// display mode changed.
constexpr uint8_t kDeviceLostFlag = 2;

using TQualityClass = uint8_t;
constexpr TQualityClass qc_Low = 0;
constexpr TQualityClass qc_Medium = 1;
constexpr TQualityClass qc_High = 2;

struct TDisplayMode {
  RECT monitor;
  int32_t refreshRate;
  int32_t format;
};
static_assert(sizeof(TDisplayMode) == 24);

struct TRendererParams {
  TDisplayMode mode;
  int32_t adapter;
};
static_assert(sizeof(TRendererParams) == 28);

class TDrawDevice;
class T3DRenderer;

// A paint callback: called as code(data, sender).
struct TPaintCallback {
  void (*code)(void* data, TRefObject* sender);
  void* data;
  bool Assigned() const { return code != nullptr; }
  void operator()(TRefObject* sender) const { code(data, sender); }
};

class T3DEngine : public TRefObject {
 public:
  TDxErrorClass lastError;
  uint8_t lost;

  virtual TRendererDevice* CreateOffscreenDevice(int32_t width, int32_t height) = 0;
  virtual int32_t ChooseAdapter(const RECT& rect) = 0;
  virtual int32_t GetCapsValue(const std::string& name, int32_t adapter) = 0;
  virtual std::string GetCapsText(const std::string& name, int32_t adapter) = 0;
  virtual bool GetDisplayMode(TDisplayMode& mode, int32_t adapter) = 0;
  virtual T3DRenderer* CreateRenderer(TDrawDevice* device, const TRendererParams& params) = 0;
  virtual bool CheckDeviceState() { return true; }
  virtual TQualityClass GetQualityClass(int32_t adapter) = 0;
};

class TDrawDevice : public TRefObject {
 public:
  explicit TDrawDevice(HWND handle);

  TList* renderers;
  bool fullScreen;
  RECT bounds;
  POINT origin;
  HWND handle;
  TPaintCallback paintCallback;
  // Changes when the window behind the device is made again; the 3D screen
  // then makes its renderer again.
  int32_t deviceNumber;
  // Owned by the device; owners find their entry by class.
  TList* attachments;

  // Notifies every renderer, in list order, unless nothing changed.
  virtual void SetBounds(const RECT& newBounds, POINT newOrigin, bool newFullScreen);
  virtual bool IsActive() { return true; }
  void GetScreenRect(RECT& rect) const;

  template <class T>
  T* FindAttachment() const {
    for (int32_t i = 0; i < attachments->Count(); ++i)
      if (auto* item = dynamic_cast<T*>(static_cast<TRefObject*>(attachments->GetItem(i)))) return item;
    return nullptr;
  }
  // Takes the entry out of the list without releasing it.
  void DetachAttachment(TRefObject* item);

 protected:
  void Dispose() override;
};

class TRendererDevice : public TDrawDevice {
 public:
  using TDrawDevice::TDrawDevice;
  virtual void SetSize(int32_t width, int32_t height) = 0;
};

using TRendererState = uint8_t;
constexpr TRendererState rs_Ready = 0;
constexpr TRendererState rs_Pending = 1;
constexpr TRendererState rs_Lost = 2;

constexpr uint32_t cf_Target = 1;
constexpr uint32_t cf_Depth = 2;

constexpr uint32_t df_Textured = 1;
constexpr uint32_t df_VertexColor = 2;
constexpr uint32_t df_VertexAlpha = 4;
constexpr uint32_t df_Lighting = 8;

using TBlendMode = uint8_t;
constexpr TBlendMode bm_Normal = 0;
constexpr TBlendMode bm_Max = 1;
constexpr TBlendMode bm_PremulAlpha = 2;

using TTransformKind = int32_t;
constexpr TTransformKind tt_World = 0;
constexpr TTransformKind tt_View = 1;
constexpr TTransformKind tt_Projection = 2;

using TTextureKind = uint8_t;
constexpr TTextureKind tf_A8R8G8B8 = 0;
constexpr TTextureKind tf_X8R8G8B8Target = 1;
constexpr TTextureKind tf_A8R8G8B8Target = 2;
constexpr TTextureKind tf_L8 = 3;
constexpr TTextureKind tf_R5G6B5 = 4;
constexpr TTextureKind tf_A16B16G16R16Target = 5;
bool IsRenderTargetKind(TTextureKind kind);

using TTextureAddress = uint8_t;
constexpr TTextureAddress ta_Wrap = 0;
constexpr TTextureAddress ta_Clamp = 1;
constexpr TTextureAddress ta_Mirror = 2;

using TTextureFilter = uint8_t;
constexpr TTextureFilter tfl_Point = 0;
constexpr TTextureFilter tfl_Linear = 1;

using TPrimitiveKind = uint8_t;
constexpr TPrimitiveKind pk_PointList = 0;
constexpr TPrimitiveKind pk_LineList = 1;
constexpr TPrimitiveKind pk_LineStrip = 2;
constexpr TPrimitiveKind pk_TriangleList = 3;
constexpr TPrimitiveKind pk_TriangleStrip = 4;
constexpr TPrimitiveKind pk_TriangleFan = 5;

constexpr uint32_t vf_Diffuse = 1;
constexpr uint32_t vf_Normal = 2;
constexpr uint32_t vf_Specular = 4;

constexpr int32_t kMaxTexCoordSets = 8;

struct TVertexParams {
  T3DPoint position;
  TFloatPoint texCoords[kMaxTexCoordSets];
  uint32_t diffuse;
  uint32_t specular;
  T3DPoint normal;
};

// A 4 x 4 single matrix in the row-vector convention, m[row][column].
struct TMatrix4 {
  float m[4][4];
};

class T3DRenderer : public TRefObject {
 public:
  explicit T3DRenderer(TDrawDevice* device);

  TDrawDevice* device;
  // Written by every device call and read by threads that preload
  // textures, so both are atomic.
  std::atomic<TRendererState> state;
  std::atomic<TDxErrorClass> lastError;
  bool luminanceTextures;
  TReleaseCallback releaseCallback;

  virtual void BoundsChanged() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene() = 0;
  virtual bool Present(const RECT* source, const RECT* destination) = 0;
  virtual bool Clear(const RECT* rects, int32_t count, uint32_t color, float depth, uint32_t flags) = 0;
  virtual bool SetDefaultStates() = 0;
  virtual bool SetRenderTarget(T3DSurface* surface) = 0;
  virtual T3DSurface* GetRenderTarget() = 0;
  virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
  virtual bool SetViewport(const RECT& rect, float minZ, float maxZ) = 0;
  // textures holds count entries (nil entries allowed).
  virtual bool DrawVertexList(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                              uint32_t flags) = 0;
  virtual bool SetTexture(int32_t stage, TBaseTexture* texture) = 0;
  virtual T3DTexture* CreateTexture(TTextureKind kind, int32_t width, int32_t height, bool mipmaps) = 0;
  virtual TVolumeTexture* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) = 0;
  virtual T3DVertexList* CreateVertexList(int32_t vertexCount, uint32_t vertexFlags, int32_t texCoordSets) = 0;
  virtual bool StretchRect(T3DSurface* source, T3DSurface* destination, const RECT* sourceRects,
                           const RECT* destRects, int32_t count) = 0;
  virtual bool SetBlendMode(TBlendMode mode) = 0;
  virtual bool SetTransform(TTransformKind kind, const TMatrix4& matrix) = 0;
  virtual bool SetCullMode(bool noCulling) = 0;
  virtual TFloatPoint GetPixelCenterOffset() = 0;
  // bytecode: a 4-byte length, then the shader's tokens.
  virtual T3DShader* CreateShader(const std::string& bytecode, bool vertexShader) = 0;
  virtual bool SetShader(T3DShader* shader) = 0;
  virtual bool SetShaderConstants(int32_t firstRegister, const float* values, int32_t count, bool vertexShader) = 0;

 protected:
  void Dispose() override;
};

class TBaseTexture : public TRefObject {
 public:
  TDxErrorClass lastError;
  uint8_t lost;
  TReleaseCallback releaseCallback;

  virtual int32_t GetLevelCount() = 0;
};

class T3DTexture : public TBaseTexture {
 public:
  TTextureKind kind;
  bool premultiplied;

  virtual T3DSurface* GetSurface(int32_t level) = 0;
  virtual void Update() = 0;
  virtual void SetAddressMode(TTextureAddress u, TTextureAddress v) = 0;
  virtual void GetAddressMode(TTextureAddress& u, TTextureAddress& v) = 0;
  virtual void SetFilter(TTextureFilter filter) = 0;
  virtual void GetFilter(TTextureFilter& filter) = 0;
  virtual void SetMipmapping(bool on) = 0;
  virtual void SetMipLodBias(float bias) = 0;
};

class TVolumeTexture : public TBaseTexture {
 public:
  // The slices one under the other, rows over the locked memory.
  virtual TBitmap* LockBox(int32_t level, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
                           int32_t z2) = 0;
  // Also frees the bitmap.
  virtual bool UnlockBox(int32_t level, TBitmap* bitmap) = 0;
};

class T3DSurface : public TRefObject {
 public:
  TDxErrorClass lastError;
  uint8_t lost;

  virtual bool CopyToBitmap(TBitmap* destination) = 0;
  // (0, 0) when unknown.
  virtual TSize GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  virtual TBitmap* LockRect(const RECT& rect, bool readOnly) = 0;
  // Frees the bitmap and sets the variable to nil.
  virtual bool Unlock(TBitmap*& bitmap) = 0;
};

class T3DVertexList : public TRefObject {
 public:
  TDxErrorClass lastError;
  uint8_t lost;
  TReleaseCallback releaseCallback;

  virtual bool SetPrimitive(int32_t startVertex, int32_t primitiveCount, TPrimitiveKind kind) = 0;
  virtual bool Write(int32_t firstDestination, const TVertexParams* vertices, int32_t firstSource,
                     int32_t count) = 0;
};

class T3DShader : public TRefObject {
 public:
  uint8_t recreate;
  TReleaseCallback releaseCallback;
};

}  // namespace cv

// The 3D screen: the drawing surface of one window on the 3D device, with
// the engine singleton, nested scenes, the paced present, the view and its
// matrices, the render-target stack, the plain, textured and soft-edged
// quads and the projection helpers; and its device-dependent objects:
// custom textures, colour-grading textures, the vertex buffer every quad
// goes through and pixel shaders from embedded bytecode.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvFloatGeometry.h"
#include "render3d/Dev3DCore.h"

namespace cv {

// The engine of the process, made on first use through EngineFactory.
T3DEngine* Get3DEngine();

// The sleep of the present pacing; tests install their own (nil restores
// the system's).
using TScreenSleep = void (*)(uint32_t ms);
void SetScreenSleep(TScreenSleep sleep);
// Sleeps through the installed sleep (the pacing and the tile uploads).
void ScreenSleepMs(uint32_t ms);

// The minimum time between presents for a display refresh rate.
int32_t PresentIntervalForRate(int32_t rate);

// The projection constant of every view: tan 30 degrees.
extern const double kProjectionFactor;

struct TView3D {
  RECT viewport;
  TFloatRect visible;
  float sizeW, sizeH;
  float originX, originY;
  double shiftX, shiftY;
};

class T3DScreen;
class TVertexBuffer;
class TCustomTexture;
class TShader;

using TScreenEventCallback = void (*)(void* userData, T3DScreen* screen, int32_t kind, int32_t value);
constexpr int32_t kScreenEventDeviceLost = 1;

class TScreenEvent : public TRefObject {
 public:
  TScreenEvent(T3DScreen* screen, TScreenEventCallback callback, void* userData);

  T3DScreen* screen;
  TScreenEvent* next;
  TScreenEventCallback callback;
  void* userData;

  virtual void Notify(int32_t kind, int32_t value);

 protected:
  void Dispose() override;
};

class TRenderTargetWrapper : public TRefObject {
 public:
  POINT origin;
  T3DSurface* surface;
};

// Bound to the draw device as an attachment: when the device goes, it
// unbinds its screen.
class TDeviceKilledMessenger : public TRefObject {
 public:
  T3DScreen* screen;

 protected:
  void Dispose() override;
};

// The soft-edge lattice: 4 x 4 points row by row; 5, 6, 9 and 10 are the
// picture's corners.
struct TSoftEdgeGrid {
  T3DPoint points[16];
  TFloatPoint texCoords[16];
};
constexpr uint32_t kEdgeLeft = 1;
constexpr uint32_t kEdgeTop = 2;
constexpr uint32_t kEdgeRight = 4;
constexpr uint32_t kEdgeBottom = 8;

class T3DScreen : public TRefObject {
 public:
  T3DScreen();

  T3DRenderer* renderer;
  TDrawDevice* drawDevice;
  RECT bounds;
  double invViewportW, invViewportH;
  uint8_t fullScreen;
  int32_t adapter;
  int32_t deviceNumber;
  POINT targetOrigin;
  TVertexBuffer* vertexBuffer;
  TList* targetStack;
  TList* deviceObjects;
  // Guards deviceObjects: textures are made and freed by preloading
  // threads while the user-interface thread walks the list.
  std::recursive_mutex deviceObjectsLock;
  TDeviceKilledMessenger* removalNotifier;
  TView3D view;
  double centreX, centreY, scaleX, scaleY, invScaleX, invScaleY;
  uint8_t shadersMade;
  TScreenEvent* events;
  int32_t sceneNesting;
  int32_t presentInterval;
  uint32_t lastPresentTime;
  // Outermost scenes in a row that found no renderer; only the first of
  // them logs, so a window that cannot draw does not fill the log.
  int32_t failedInits;
  // World to clip space as the device composes the view's transforms, and
  // whether the device took the view's viewport and transforms.
  double clipFromWorld[4][4];
  bool viewOnDevice;

  void AssignDevice(TDrawDevice* device);
  bool BeginScene();
  bool EndScene(bool present);
  bool Present(const RECT& rect);
  void Clear(uint32_t color, bool withDepth);
  void ClearRect(uint32_t color, const RECT& rect);
  // Whether a quad drawn through corners p0, p1, p2 and p1 + p2 - p0 reaches
  // every pixel of the view's viewport with a pixel to spare on each side:
  // in front of the camera, inside the depth range, not cut by any plane.
  bool QuadCoversViewport(T3DPoint p0, T3DPoint p1, T3DPoint p2) const;
  // The same quad when it lies upright on the screen with each edge beyond
  // the viewport or clear of the pixel centres: the pixels its draw reaches
  // within the viewport, none of them in doubt.
  bool QuadPixelRect(T3DPoint p0, T3DPoint p1, T3DPoint p2, RECT& pixels) const;
  void GetView(TView3D& out) const { out = view; }
  void SetView(const TView3D& newView);
  void SetRenderTarget(TCustomTexture* texture, int32_t x, int32_t y);
  RECT GetTargetRect();
  bool IsDeviceReady() const;
  // The largest texture side of the screen's adapter (0 when unknown).
  int32_t MaxTextureSide();

  void FillColorQuad(T3DPoint p0, T3DPoint p1, T3DPoint p2, T3DPoint p3, uint32_t c0, uint32_t c1, uint32_t c2,
                     uint32_t c3);
  void DrawTexturedQuad(const std::vector<TCustomTexture*>& textures, T3DPoint origin, TFloatPoint offset,
                        T3DPoint axisU, T3DPoint axisV, const std::vector<TFloatRect>& rects, uint32_t c0,
                        uint32_t c1, uint32_t c2, uint32_t c3);
  void DrawTextureQuad(TCustomTexture* texture, T3DPoint origin, TFloatPoint offset, T3DPoint axisU, T3DPoint axisV,
                       const TFloatRect& rect);
  void BuildSoftEdgeGrid(TSoftEdgeGrid& grid, const TBasis3F& basis, TFloatPoint offset, T3DPoint camera,
                         const TFloatRect& rect, uint32_t edges);
  void DrawSoftQuad(const std::vector<TCustomTexture*>& textures, const TSoftEdgeGrid& grid, uint32_t c0,
                    uint32_t c1, uint32_t c2, uint32_t c3, uint32_t edges);

  void DeviceLost();
  void ReleaseDeviceObjects();
  void AddDeviceObject(TRefObject* object);
  void RemoveDeviceObject(TRefObject* object);

 protected:
  void Dispose() override;

 private:
  // A world point in viewport pixels and its clip w; false when a clip
  // plane would cut it.
  bool ProjectToViewport(T3DPoint p, double& x, double& y, double& w) const;
  RECT WantedBounds(TDrawDevice* device);
  void InitDevice();
  void ApplyView(const TView3D& newView);
};

bool IsPlaneBackFacing(const TBasis3F& basis, T3DPoint camera);
TFloatPoint ProjectPointToScreen(T3DPoint p, T3DPoint camera, double factor);
T3DPoint UnprojectPointToPlane(TFloatPoint s, const TBasis3F& plane, T3DPoint camera, double factor);

// The next power of two at or above n, at least 32; 0 for n <= 0. With a
// maximum above 0 the side never exceeds it.
int32_t TextureSide(int32_t n, int32_t maximum = 0);
// Halves a 32-bit ARGB level into the next (2 x 2 mean, or bilinear).
void MakeHalfLevel(TBitmap* source, TBitmap* destination);

// A bitmap over locked texture memory in the premultiplied 32-bit format.
class TSysBitmapPrem : public TSysBitmap {
 public:
  using TSysBitmap::TSysBitmap;
};

class TCustomTexture : public TRefObject {
 public:
  explicit TCustomTexture(T3DScreen* screen);

  T3DScreen* screen;
  T3DTexture* deviceTexture;
  TTextureKind format;
  int32_t width, height;
  int32_t textureWidth, textureHeight;
  double invTextureWidth, invTextureHeight;
  uint8_t mipmaps;
  double mipLodBias;
  uint8_t mipLevelsMade;
  uint8_t premultiplied;
  uint8_t filled;
  uint8_t nearest;
  uint8_t opacity;
  // Locks of its levels held by another thread (video planes written by a
  // frame source); the memory-pressure retry leaves such textures alone.
  std::atomic<int32_t> externalLocks;

  virtual T3DTexture* GetTexture();
  virtual void SetSize(int32_t newWidth, int32_t newHeight);
  // Writes level 0 into the bitmap.
  virtual void Fill(TBitmap* bitmap) = 0;
  virtual void FillLevels();
  virtual void ReleaseTexture();
  virtual void UpdateTexture();

  void SetMipmaps(bool flag);
  void SetPremultiplied(bool flag);
  void SetFormat(TTextureKind code);
  // Locks a rectangle of a level in picture coordinates (upside down in the
  // texture); the surface is returned for the unlock.
  bool LockLevelRect(const RECT& rect, int32_t level, TBitmap*& bitmap, T3DSurface** surface = nullptr);

 protected:
  void Dispose() override;
};

class TCustomColoringTexture : public TRefObject {
 public:
  explicit TCustomColoringTexture(T3DScreen* screen);

  T3DScreen* screen;
  TBaseTexture* deviceTexture;

  virtual TBaseTexture* GetTexture() = 0;
  void ReleaseDeviceTexture();

 protected:
  void Dispose() override;
};

class TVertexBuffer : public TRefObject {
 public:
  static constexpr int32_t kMaxBatchTextures = 7;
  static constexpr int32_t kDefaultCapacity = 1024;

  explicit TVertexBuffer(T3DScreen* screen);

  T3DScreen* screen;
  T3DVertexList* vertexList;
  int32_t capacity;
  int32_t batchLimit;
  int32_t count;
  std::vector<TCustomTexture*> textures;
  int32_t textureCount;
  std::vector<TVertexParams> vertices;
  uint8_t blend;
  uint8_t vertexAlpha;

  void Reserve(int32_t triangles, int32_t textureSets);
  void BeginBatch(const std::vector<TCustomTexture*>& batchTextures, int32_t batchCount);
  // coords holds, per vertex, one point per batch texture (texel units).
  void AddTriangle(T3DPoint p0, T3DPoint p1, T3DPoint p2, const std::vector<TFloatPoint>& coords0,
                   const std::vector<TFloatPoint>& coords1, const std::vector<TFloatPoint>& coords2, uint32_t c0,
                   uint32_t c1, uint32_t c2);
  void Flush();
  void ReleaseVertexList();
  bool HoldsTexture(const TCustomTexture* texture) const;

 protected:
  void Dispose() override;
};

class TShader : public TRefObject {
 public:
  TShader(T3DScreen* screen, const std::string& bytecode, bool vertexShader);

  T3DScreen* screen;
  std::string bytecode;
  uint8_t vertexShader;
  T3DShader* deviceShader;

  void ReleaseDeviceShader();
  // Makes the device shader from the bytecode on the screen's renderer.
  void MakeDeviceShader();

 protected:
  void Dispose() override;
};

}  // namespace cv

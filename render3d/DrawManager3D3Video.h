// Video frames on the 3D device: the frame target that a frame source
// writes its planes into (Y, U and V, or one RGBA or 16-bit picture, each a
// texture locked for writing), and drawing a frame through the shader that
// converts YUV and grades colour through two lookup volumes on the way.
// The scene drawer owns the images it made and draws them through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "imaging/cvFloatGeometry.h"
#include "media/cvVideoSource.h"
#include "render3d/Dev3DApp2.h"

namespace cv {

class T3DYUV;
class T3DVideoImages;

// What drawing a video needs of the scene drawer that made it: its screen,
// whether the YUV shader path is there, its named shaders and shader stack,
// the camera and the dirty rectangle of a blur pass.
class TVideoDrawingHost {
 public:
  virtual T3DScreen* VideoScreen() = 0;
  virtual bool SupportsYUVShader() = 0;
  // One of the drawer's embedded shaders by name ("color_grade_video" ...),
  // built when missing; nil when it cannot be made.
  virtual TShader* NamedShader(std::string_view name) = 0;
  // Pushes a shader onto the drawer's stack; nil pops the top.
  virtual void SetShader(TShader* shader) = 0;
  virtual T3DPoint VideoCamera() = 0;
  // The four corners of a drawn quad, for the dirty rectangle.
  virtual void IncludeQuad(const T3DPoint corners[4]) = 0;

 protected:
  ~TVideoDrawingHost() = default;
};

// The planes' textures: made filled, never filled by the device layer (the
// frame source writes them through the image's locks); losing the device
// texture tells the owning image that its frame must be written again.
class TYUVPlaneTexture : public TCustomTexture {
 public:
  TYUVPlaneTexture(T3DScreen* screen, T3DYUV* owner, TTextureKind kind);

  T3DYUV* owner;

  void Fill(TBitmap* bitmap) override;
  void FillLevels() override;
  void ReleaseTexture() override;
};

// One 8-bit luminance channel: the Y, U and V planes.
class TVideoTexture : public TYUVPlaneTexture {
 public:
  TVideoTexture(T3DScreen* screen, T3DYUV* owner) : TYUVPlaneTexture(screen, owner, tf_L8) {}
};

// 16-bit RGB 5-6-5: the picture of devices without the shader path.
class TGrayScaleTexture : public TYUVPlaneTexture {
 public:
  TGrayScaleTexture(T3DScreen* screen, T3DYUV* owner) : TYUVPlaneTexture(screen, owner, tf_R5G6B5) {}
};

// 32-bit ARGB: the picture of videos with an alpha channel.
class TRGBATexture : public TYUVPlaneTexture {
 public:
  TRGBATexture(T3DScreen* screen, T3DYUV* owner) : TYUVPlaneTexture(screen, owner, tf_A8R8G8B8) {}
};

// The parameters of a drawn video frame.
struct TVideoParams3D {
  // Percent.
  float opacity;
  uint8_t softEdges;
  // 0 none, 1 first field, 2 second field.
  uint8_t deinterlace;
  // Texels of the frame: left, top, right, bottom.
  TFloatRect sourceRect;
  uint8_t chromaKey;
  // The key colour's U and V (0..1).
  float key[2];
  float threshold;
  float gradingAmount;
  TCustomColoringTexture* gradingTable1;
  TCustomColoringTexture* gradingTable2;
  // For RGBA frames: 0 none, 1 volume grading, 2 per-channel curves.
  uint8_t gradingMode;
};

// The frame target of one video on one drawer.
class T3DYUV : public TYUVImage {
 public:
  T3DYUV(int32_t width, int32_t height, TLayout layout, bool alpha);

  // How long disposal waits for a plane that a frame source still holds
  // locked, in 1 ms steps; a source that failed between its lock and its
  // unlock never comes back, and the user-interface thread must not hang.
  static constexpr int32_t kLockWaitSteps = 250;

  uint8_t alphaVideo;
  uint8_t picture16;
  // Set on the thread that released the device texture (often under the
  // device lock), reported to the source by the next draw.
  std::atomic<uint8_t> lost;
  TVideoDrawingHost* drawer;
  T3DVideoImages* images;
  TVideoTexture* planeY;
  TVideoTexture* planeU;
  TVideoTexture* planeV;
  TRGBATexture* pictureRGBA;
  TGrayScaleTexture* picture16Texture;
  int32_t lockCount;
  int32_t paddedWidth, paddedHeight;
  uint8_t disposing;

  // min(n + 8, the power of two at or above n).
  static int32_t PaddedSide(int32_t n);

  TBitmap* LockPlane(int32_t index) override;
  void UnlockPlane(int32_t index) override;
  void UnlockAll() override;

  // Frees every plane texture once no plane is locked (or the wait gave up)
  // and forgets the drawer.
  void ReleaseTextures();
  // A plane lost its device texture.
  void TextureLost();
  // Tells the source (OnContentLost) once that its frame must be written
  // again; on the drawing thread, holding no lock.
  void ReportLoss();
  TCustomTexture* PlaneTexture(int32_t index) const;

 protected:
  void Dispose() override;

 private:
  struct TLockedPlane {
    TBitmap* bitmap;
    T3DSurface* surface;
    // Held by the lock.
    T3DTexture* device;
    TCustomTexture* texture;
  };
  TLockedPlane locked_[5];
  // Written planes not yet pushed to the device by UnlockAll, held.
  T3DTexture* written_[5];
  std::atomic<bool> reported_;
  bool releasing_;

  void ClosePlane(int32_t index, bool replicate);
  void DropWritten();
};

// The frame targets made for one drawer, and their drawing.
class T3DVideoImages : public TRefObject {
 public:
  explicit T3DVideoImages(TVideoDrawingHost* host);

  // A w x h image: Y, U and V planes with the shader path and no alpha, else
  // the RGBA picture for alpha videos, else the 16-bit picture.
  T3DYUV* CreateYUVImage(int32_t width, int32_t height, bool alpha);
  // Draws the frame's part given by the parameters on the plane (origin, U,
  // V), the source rectangle's top-left at the position.
  void DrawVideo(TYUVImage* frame, T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV,
                 const TVideoParams3D& params);
  // The drawer goes: every image's textures are released and the images
  // forget it.
  void ReleaseAll();
  int32_t Count();

  // The image leaves the list (its Dispose).
  void Remove(T3DYUV* image);

 protected:
  void Dispose() override;

 private:
  TVideoDrawingHost* host_;
  TCriticalSection* lock_;
  std::vector<T3DYUV*> images_;

  void DrawPlanes(T3DYUV* image, T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV,
                  const TVideoParams3D& params, uint32_t colour);
  void DrawPicture(TCustomTexture* texture, uint8_t gradingMode, T3DPoint origin, TFloatPoint position,
                   T3DPoint axisU, T3DPoint axisV, const TVideoParams3D& params, uint32_t colour);
  void DrawQuad(const std::vector<TCustomTexture*>& textures, const std::vector<TFloatRect>& rects,
                T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV, bool soft, uint32_t colour);
};

}  // namespace cv

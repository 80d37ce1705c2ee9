// The scene drawing manager: the one way every picture, box, frame, blur
// and transition of a show reaches the 3D screen. The engine makes one
// drawer per screen; slide objects, the root item and the overlay are
// TDrawItem nodes that draw themselves with it. It owns the render-target
// pools, the embedded shaders and their stack, the texture source and the
// box antialiaser, tracks the view and the camera, and decides for each
// item whether it is drawn plainly, blurred or sharpened; the passes
// (blur, sharpen, motion blur, layers, masked layers, transitions) are
// here too. Video frames are drawn by the video planes' own unit through
// the seam at the end of this header.
#pragma once

#include <cstdint>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/cvImage.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DBoxExt2.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/DrawManager3D3Video.h"
#include "render3d/cvDrawFilter.h"

namespace cv {

class T3DDrawer;

class TDrawItem : public TRefObject {
 public:
  uint8_t changedA, changedB;
  // Set by the drawer while a slide-made transition renders the item.
  uint8_t transitionMode;

  virtual bool NeedsRedraw() { return changedA || changedB; }
  // From 1e-5 up the item's picture is blurred; below 0 it is sharpened.
  virtual float GetBlur() { return 0; }
  // After the item's outermost draw, present included.
  virtual void AfterDraw() {}
  virtual void Draw(T3DDrawer* drawer) = 0;
};

// Lets a transition filter draw its geometry from the controller into
// which the effecter rendered a slide.
class TEffectItem : public TDrawItem {
 public:
  TEffectItem(TDrawFilter* filter, TEffController* controller);

  TDrawFilter* filter;
  TEffController* controller;

  void Draw(T3DDrawer* drawer) override;
};

// A transition whose picture is made by a slide; the transitions' folder
// implements it.
class TSlideEffFilter : public TDrawFilter {
 public:
  // Copied to the two slides while they are rendered.
  uint8_t mode;

  TDrawFilterKind Kind() const override { return TDrawFilterKind::SlideEffect; }
  virtual void AttachBuffers(TCustomD3DEffecter* effecter) = 0;
  virtual void DetachBuffers() = 0;
  virtual void PrepareTextures(T3DScreen* screen) = 0;
  virtual void SetProgress(float progress) = 0;
  virtual void DrawSlides(TDrawItem* a, TDrawItem* b) = 0;
  // The filter's own slide, which the drawer draws.
  virtual TDrawItem* SlideNode() = 0;
};

enum TFilteringMode : uint8_t { fm_Nearest, fm_Bilinear, fm_Default };

struct TPictureParams {
  uint8_t softEdges;
  uint8_t premultiplied;
  // Percent, 0..100.
  float opacity;
  // Linear filtering; 0 = nearest.
  uint8_t smooth;
  // Picture pixels; empty = the whole picture.
  TFloatRect sourceRect;
  uint8_t tint;
  TFColor tintColor;
  int32_t mipLevel;
  float mipLodBias;
  uint8_t grid;
  int32_t gridColumns, gridRows;
  float reserved;
  float gradingAmount;
  TCustomColoringTexture* gradingTable1;
  TCustomColoringTexture* gradingTable2;
  // 0 none, 1 grading, 2 linear grading.
  uint8_t gradingMode;
};

struct TBoxParams {
  uint8_t softLeft, softTop, softRight, softBottom;
  int32_t fillMode;
  uint32_t color1, color2;
  float sizeX, sizeY;
  float opacity;
};
// All edges off, mode 8, both colours opaque black, sizes 1, opacity 100.
TBoxParams DefaultBoxParams();

// A show's transition as the drawer needs it (the show model's transition
// record hands its fields over): the effect, its timing and the slot in
// which the drawer caches the filter it made (owned by the record).
struct TTransitionState {
  TRefObject* effect;
  double duration;
  float softness;
  double time;
  TDrawFilter** filter;
};

class T3DDrawer : public TRefObject, public TVideoDrawingHost {
 public:
  static constexpr int32_t kShaderCount = 16;

  explicit T3DDrawer(T3DScreen* screen);

  TCriticalSection* lock;
  T3DScreen* screen;
  TRenderTargetManager* fullPool;
  TRenderTargetManager* halfPool;
  TRenderTargetManager* precisionPool;
  TTextureSource* textureSource;
  TBoxAntialiaser* boxAntialiaser;
  TView3D currentView;
  TView3D sharpenView, blurView, motionBlurView, transitionView;
  double scaleX, scaleY;
  int32_t drawNesting;
  uint8_t inPass;
  T3DPoint camera;
  TCustomD3DEffecter* effecter;
  TDrawItem* transitionNode;
  TRenderTargetTexture* sharpenTarget;
  TShader* unsharp;
  TShader* videomask;
  TShader* color_grading;
  TShader* color_grade_linear;
  TShader* color_grade_prem;
  TShader* color_grade_linear_prem;
  TShader* color_grade_video;
  TShader* color_grade_deinter;
  TShader* color_grade_chromakey;
  TShader* color_grade_chroma_deinter;
  TShader* motion_blur;
  TShader* premul4;
  TShader* premul3;
  TShader* gauss_blur_h7;
  TShader* gauss_blur_v7;
  TShader* gauss_mix;
  RECT screenArea;
  RECT dirtyRect;
  uint8_t transitionFlag;
  TRenderTargetTexture* motionBlurFrame;
  TRenderTargetTexture* motionBlurAccumulation;
  // The video frame targets made through this drawer.
  T3DVideoImages* videoPlanes;
  TList* shaderStack;
  // Set while a frame is drawn to be read back: the outermost EndScene
  // does not present.
  uint8_t captureFlag;

  void CreateShaders();
  void BeginScene();
  bool EndScene();
  void ClearRect(uint32_t color, const RECT& rect);
  // Nil pops.
  void SetShader(TShader* shader) override;
  void SetPixelConstant(int32_t reg, float x, float y = 0, float z = 0, float w = 0);
  bool IsDeviceReady() const;
  bool SupportsYUVShader() override;

  // Video frames: a w x h target for a frame source, and drawing its frame.
  T3DYUV* CreateYUVImage(int32_t width, int32_t height, bool alpha);
  void DrawVideo(TYUVImage* frame, T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV,
                 const TVideoParams3D& params);
  T3DScreen* VideoScreen() override { return screen; }
  TShader* NamedShader(std::string_view name) override;
  T3DPoint VideoCamera() override { return camera; }
  void IncludeQuad(const T3DPoint corners[4]) override { AddDirtyQuad(corners); }

  bool DrawItem(TDrawItem* item, const TView3D& view);
  void DrawPicture(TImage* picture, T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV,
                   const TPictureParams& params);
  void DrawBox(T3DPoint origin, TFloatPoint offset, T3DPoint axisU, T3DPoint axisV, const TBoxParams& box);
  void FillQuad(T3DPoint p, T3DPoint q, T3DPoint r, uint32_t color);
  void DrawFrame(const TBasis3F& basis, TFloatPoint position, TFloatPoint borderWidths, TFloatPoint size,
                 uint32_t color, int32_t fillMode, bool soft);
  void FillLetterbox(TFColor color);
  void InvalidateTexture(TImage* picture, const TPictureParams& params);
  // A picture of the screen's size (blank outside the capture flag) the
  // caller owns; nil when the back buffer cannot be read.
  TImage* CaptureToBitmap();
  // Draws the item in a scene of its own into a target of the size, cleared
  // to opaque black, under the view (its viewport the target's), and reads
  // the target back: a 24-bit bitmap of that size the caller owns. The
  // window's back buffer is neither drawn into nor presented. Nil when the
  // device cannot draw or read it, or a side is empty or beyond the
  // device's largest texture.
  TSysBitmap* CaptureItem(TDrawItem* item, const TView3D& view, TSize size);
  RECT GetViewportRect();
  void SetTargetView(TFloatPoint offset);
  TView3D MakeTargetView(const TView3D& view);
  TView3D MakeCenteredView(const TView3D& view);
  double GetZoom();
  // The quad's corners grow the dirty rectangle while a pass draws.
  void AddDirtyQuad(const T3DPoint corners[4]);

  // Passes.
  void BeginSharpen();
  void EndSharpen(double amount);
  void BeginMotionBlur();
  void AccumulateMotionBlur(float a, float b);
  void EndMotionBlur();
  TRenderTargetTexture* BeginLayer();
  void EndLayer();
  // The target goes back to the full-size pool.
  void DrawLayer(TRenderTargetTexture* target, uint8_t opacity, const TView3D& view);
  void DrawMaskedLayer(TDrawItem* mask, TDrawItem* content, TImage* background, float opacity);
  void DrawTransition(TDrawItem* a, TDrawItem* b, TTransitionState* transition, const TView3D& view,
                      TFloatPoint sceneSize);

  // The blur radius in half-size pixels is kept at most this, so that a
  // huge blur from a show costs a bounded number of passes.
  static constexpr double kMaxHalfRadius = 7.0 * 2048.0;
  // The tiles of a masked layer's background per side, at most.
  static constexpr int32_t kMaxBackgroundTiles = 64;

 protected:
  void Dispose() override;

 private:
  void PrepareFrame();
  bool PlainDraw(TDrawItem* item);
  void BlurPass(TDrawItem* item, double radius);
  void GaussPass(TRenderTargetTexture* source, TRenderTargetTexture* destination, int32_t step, bool vertical,
                 double weight, TPoint place);
  void ClearTarget(uint32_t color, bool withDepth = false);
  void DrawTarget(TRenderTargetTexture* target, TFloatPoint at);
  void PushTarget(TRenderTargetTexture* target);
  void PopTarget();
  void DrawThroughEffect(TDrawItem* node, const TView3D& view, TEffectItem* effect, TDrawFilter* filter);
  static void DrawTransitionNode(void* self, const TRect& area);
  TDrawItem* effectNode;
  TView3D effectView;
};

// How a blur of a radius in half-size pixels is drawn: from 1e-5 up to one
// pixel the sharp and the half-size picture are mixed by mixAmount;
// otherwise fullPairs pairs of passes at full weight with steps 1, 2, 4 ...,
// then a final pair with finalStep and weight (0 below 1e-5: the half-size
// picture enlarged). The radius is bounded first.
struct TBlurPlan {
  bool mix;
  double mixAmount;
  int32_t fullPairs;
  int32_t finalStep;
  double weight;
};
TBlurPlan PlanBlur(double halfRadius);
// The half radius from which on a blur of a picture of that extent in
// half-size pixels leaves no texel above one level: its spread has shared
// the picture out that thinly, so a larger radius changes no texel by more
// than a level. A radius of the kernel for an empty extent; at most
// T3DDrawer::kMaxHalfRadius.
double FadedHalfRadius(double halfWidth, double halfHeight);

TSize FitSizeNoEnlarge(TSize size, TSize box);
TSize FitSizeKeepAspect(TSize size, TSize box);
// The device texture a picture carries among its tags (a render target or
// a video texture), or nil.
TCustomTexture* PictureTexture(TImage* picture);

}  // namespace cv

// The drawable transition as the 3-D drawing manager sees it: the fields
// and operations every filter shares, with the kind through which the
// drawer tells the filters it treats specially apart. The concrete filters
// derive from it in the transitions' own folder, which also installs the
// maker through which the drawer turns a slide's transition into a filter.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/cvFloatGeometry.h"
#include "render3d/Dev3DApp2.h"

namespace cv {

// The tile grid a filter draws its triangles into, and a node of the drawn
// scene; both belong to other units and are only passed through here.
class TEffController;
class TDrawItem;

// How the drawer drives a filter (each frame, while the transition runs):
// plain filters get the first slide drawn plainly and the second through
// the filter.
enum class TDrawFilterKind : int32_t {
  Plain,
  // The first slide also goes through the filter, between two inversions.
  Push,
  // Only the first slide before half time, only the second from then on.
  Overturn,
  // Both slides are captured and drawn, the second last from half time on.
  TwoSlides,
  // Driven through the slide-made transition's own operations.
  SlideEffect,
};

class TDrawFilter : public TRefObject {
 public:
  float Duration;
  // 1 / Duration; 0 when Duration is 0.
  double InvDuration;
  // Kept inside 0 .. Duration.
  float Time;
  float EdgeWidth;
  TRect Rect;
  // The other slide goes through the filter.
  bool Reverse;
  // The captured picture gets its right and bottom edge replicated by one
  // pixel.
  bool CopyEdges;
  // Where the transition is shown; equal to Rect right after creation.
  TRect DrawRect;

  virtual void Setup(const TRect& rect, float duration, float edgeWidth);
  virtual void SetTime(float time);
  // A nil controller draws nothing.
  virtual void Draw(TEffController* controller) = 0;
  virtual void Prepare() {}
  virtual TDrawFilterKind Kind() const { return TDrawFilterKind::Plain; }
  // A push turns round for the outgoing slide (its time mirrored, its
  // direction reversed); a second call restores it.
  virtual void TurnRound() {}
  // Before each slide it feeds through a two-slide filter the drawer says
  // which one it is: 0 the outgoing slide, 1 the coming one.
  virtual void SelectSlide(int32_t /*slide*/) {}
};

// Turns a transition (the effect record of a slide, owned elsewhere) into a
// new filter owned by the caller, or nil for no transition. node is the
// drawn node of the second slide.
using TTransitionFilterMaker = TDrawFilter* (*)(const TRect& rect, TRefObject* effect, double duration,
                                                 float softness, TDrawItem* node);
// The previous maker is returned; nil uninstalls.
TTransitionFilterMaker SetTransitionFilterMaker(TTransitionFilterMaker maker);
// Nil without a maker installed.
TDrawFilter* MakeTransitionFilter(const TRect& rect, TRefObject* effect, double duration, float softness,
                                  TDrawItem* node);

class TRenderTargetManager;
class TRenderTargetTexture;

// What the effecter calls to have a node drawn into its current target;
// area is the part of the target that will be shown, relative to the
// effect rectangle's corner.
struct TEffecterDraw {
  void (*code)(void* data, const TRect& area);
  void* data;
  void operator()(const TRect& area) const {
    if (code) code(data, area);
  }
};

// The drawer's transition effecter: the render targets into which the
// slides of a running transition are drawn, and the tile controller the
// filters draw from. The transitions' folder implements it and installs
// its maker. Within one transition frame the drawer calls AcquireTargets,
// then CaptureNode (filters) or RenderToTarget and ToggleTarget (slide-made
// transitions), and ReleaseTargets at the end.
class TCustomD3DEffecter : public TRefObject {
 public:
  // Sizes the effecter's own pool to the rectangle and gives the
  // controller the rectangle as its one cell.
  virtual void SetRect(const TRect& rect) = 0;
  // Nothing needs drawing outside it; set every frame.
  virtual void SetClipRect(const TRect& rect) = 0;
  // True: two slide buffers from the shared full-size pool; false: one
  // target of the effecter's own pool.
  virtual void AcquireTargets(bool two) = 0;
  // Renders the node into the first target, cleared to grey 128 with
  // alpha 0, and returns the controller the filter draws into; copyEdges
  // replicates the picture's right and bottom edge by one pixel.
  virtual TEffController* CaptureNode(TEffecterDraw draw, bool copyEdges) = 0;
  // Renders into the target ToggleTarget selects, cleared to transparent.
  virtual void RenderToTarget(TEffecterDraw draw) = 0;
  virtual void ToggleTarget() = 0;
  // 0 the first target, 1 the second.
  virtual TRenderTargetTexture* GetTarget(int32_t index) = 0;
  // Gives every target back to its pool.
  virtual void ReleaseTargets() = 0;
};

using TEffecterMaker = TCustomD3DEffecter* (*)(T3DScreen* screen, TRenderTargetManager* fullPool);
// The previous maker is returned; nil uninstalls.
TEffecterMaker SetEffecterMaker(TEffecterMaker maker);
// Nil without a maker installed.
TCustomD3DEffecter* MakeEffecter(T3DScreen* screen, TRenderTargetManager* fullPool);

}  // namespace cv

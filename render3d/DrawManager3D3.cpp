/*
 * Draws show items, pictures, boxes and slide transitions on a 3D screen. DrawItem is the way in:
 * it sets the view and camera, then draws plainly inside a scene or sends the item through a blur
 * or sharpen pass, which calls DrawItem again into a pooled target. While a pass runs, picture and
 * box draws widen dirtyRect, which the Gauss passes use as their working area. The passes share
 * currentView, camera, the shader stack and the screen's render target, so pushes and pops must
 * pair up in reverse order. PrepareFrame has to have made the pools before a pass takes a target.
 */
#include "render3d/DrawManager3D3.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysImage.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/Dev3DShaders.h"

namespace cv {

namespace {

// Blurs from 0 up to this count as none in DrawItem, and a half radius below it gets weight 0 in
// PlanBlur.
constexpr float kMinBlur = 1e-5f;
constexpr double kOpacityToAlpha = 2.55;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kTransparent = 0;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr int32_t kMaxFillMode = 8;
constexpr int32_t kDefaultFillMode = 8;
// The 7-tap kernel's weights at full strength; they sum to 1.
constexpr double kGaussOuter = 0.065722, kGaussMiddle = 0.108356, kGaussInner = 0.17865, kGaussCentre = 0.294544;
// The largest half radius that a single pair of passes at step 1 handles, and the margin, times
// the step, by which GaussPass widens its source rectangle.
constexpr double kKernelRadius = 7;
// Equals 1 - kMinBlur, so the mix amount runs from 0 at the smallest half radius to 1 at a half
// radius of 1.
constexpr double kMixRange = 0.99999;
// The unsharp pass pushes a texel from the 3 x 3 binomial blur of its
// neighbours by amount / 100 times their difference; the smallest
// difference of 8-bit texels is 1/16 of a level, which this amount already
// pushes past the whole range, so a larger one draws the same picture.
constexpr double kMaxSharpenAmount = 100.0 * 255.0 * 16.0;
// Mip levels past this would make f = 2^n overflow the picture scale.
constexpr int32_t kMaxMipLevel = 30;

T3DPoint Add(T3DPoint a, T3DPoint b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint Sub(T3DPoint a, T3DPoint b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
T3DPoint Scale(T3DPoint a, float s) { return {a.X * s, a.Y * s, a.Z * s}; }
T3DPoint PlanePoint(T3DPoint o, T3DPoint u, T3DPoint v, float a, float b) { return Add(o, Add(Scale(u, a), Scale(v, b))); }

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Percent opacity as a vertex alpha: truncated, kept inside 0..255 (a
// project may ask for more than 100 %).
uint32_t AlphaOfPercent(double opacity) {
  double a = std::trunc(opacity * kOpacityToAlpha);
  if (!(a > 0)) return 0;
  return a >= 255 ? 255u : uint32_t(a);
}

// The same conversion to the nearest level: 25 % is 63.75, which gives 64 here and 63 when
// truncated. Zero, negative and not-a-number input gives 0.
uint32_t RoundedAlphaOfPercent(double opacity) {
  double a = std::nearbyint(opacity * kOpacityToAlpha);
  if (!(a > 0)) return 0;
  return a >= 255 ? 255u : uint32_t(a);
}

uint32_t WithAlpha(uint32_t c, uint32_t a) { return (c & 0x00FFFFFFu) | (a << 24); }

// Averages the four channels apart, so no carry runs from one into the next; halves are dropped,
// FF and 00 giving 7F.
uint32_t MixColours(uint32_t x, uint32_t y) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= ((((x >> shift) & 0xFF) + ((y >> shift) & 0xFF)) >> 1) << shift;
  return out;
}

// Limits before the cast, since converting a double outside the int range is undefined. The first
// test is written negated so that a value that is not a number also ends there, as INT_MIN.
int32_t RoundToInt(double v) {
  double r = std::nearbyint(v);
  if (!(r > double(INT_MIN))) return INT_MIN;
  if (r >= double(INT_MAX)) return INT_MAX;
  return int32_t(r);
}

int32_t TruncToInt(double v) {
  double r = std::trunc(v);
  if (!(r > double(INT_MIN))) return INT_MIN;
  if (r >= double(INT_MAX)) return INT_MAX;
  return int32_t(r);
}

// Rounds up first and leaves the range limits to TruncToInt, for which the value is then already
// whole.
int32_t CeilToInt(double v) { return TruncToInt(std::ceil(v)); }

RECT RoundRect(const TFloatRect& r) {
  return {RoundToInt(r.Left), RoundToInt(r.Top), RoundToInt(r.Right), RoundToInt(r.Bottom)};
}

// Ties a shader's embedded name to the drawer's field, so that making, finding and freeing the
// shaders walk one table.
struct TShaderSlot {
  const char* name;
  TShader* T3DDrawer::*field;
};

// The names must match the embedded ones exactly: EmbeddedShaderBytes answers an unknown name with
// an empty string, which would go to TShader as its program.
const TShaderSlot kShaderSlots[T3DDrawer::kShaderCount] = {
    {"unsharp", &T3DDrawer::unsharp},
    {"gauss_blur_h7", &T3DDrawer::gauss_blur_h7},
    {"gauss_blur_v7", &T3DDrawer::gauss_blur_v7},
    {"gauss_mix", &T3DDrawer::gauss_mix},
    {"premul3", &T3DDrawer::premul3},
    {"premul4", &T3DDrawer::premul4},
    {"color_grading", &T3DDrawer::color_grading},
    {"color_grade_linear", &T3DDrawer::color_grade_linear},
    {"color_grade_prem", &T3DDrawer::color_grade_prem},
    {"color_grade_linear_prem", &T3DDrawer::color_grade_linear_prem},
    {"motion_blur", &T3DDrawer::motion_blur},
    {"videomask", &T3DDrawer::videomask},
    {"color_grade_video", &T3DDrawer::color_grade_video},
    {"color_grade_deinter", &T3DDrawer::color_grade_deinter},
    {"color_grade_chromakey", &T3DDrawer::color_grade_chromakey},
    {"color_grade_chroma_deinter", &T3DDrawer::color_grade_chroma_deinter},
};

}  // namespace

// Starts from zeroes, so the soft edges are off. Fill mode 8 paints the four corners with color1,
// so callers that set just color1 get a plain box.
TBoxParams DefaultBoxParams() {
  TBoxParams p{};
  p.fillMode = kDefaultFillMode;
  p.color1 = p.color2 = kOpaqueBlack;
  p.sizeX = p.sizeY = 1;
  p.opacity = 100;
  return p;
}

// Nil when the picture carries no ready texture among its tags; DrawPicture then goes through the
// tiled textures instead.
TCustomTexture* PictureTexture(TImage* picture) {
  if (!picture || !picture->Tags) return nullptr;
  int32_t index;
  if (!picture->Tags->FindByClass<TCustomTexture>(index)) return nullptr;
  return static_cast<TCustomTexture*>(static_cast<TRefObject*>(picture->Tags->GetItem(index)));
}

// Turns a radius in half-size texels into passes: fullPairs pairs at full weight with steps 1, 2,
// 4 and so on, then one pair at finalStep with a partial weight. The weight grows smoothly between
// doublings, so an animated radius does not jump when a pair is added.
TBlurPlan PlanBlur(double half) {
  TBlurPlan plan{};
  plan.finalStep = 1;
  // Below the mixing range the passes run with weight 0: the half-size
  // copy enlarged.
  if (half < kMinBlur) return plan;
  if (!(half >= 1)) {
    // Up to one pixel the sharp and the half-size picture are mixed; a
    // radius that is not a number gives the sharp picture.
    plan.mix = true;
    // The test repeats kMinBlur because a half radius that is not a number arrives here too and
    // must give 0. A half radius of 0.5 gives about 0.5.
    plan.mixAmount = half >= kMinBlur ? (half - kMinBlur) / kMixRange : 0;
    return plan;
  }
  // Caps a huge or infinite radius before the logarithm, as the number of pairs and the shift
  // below grow with it.
  half = std::min(half, T3DDrawer::kMaxHalfRadius);
  if (half <= kKernelRadius) {
    // Maps 1..7 to a weight of 0..1 for the single pair: a half radius of 4 gives 0.5.
    plan.weight = half > 1 ? (half - 1) / 6 : 0;
    return plan;
  }
  // Counts the doublings beyond 7. For 20 this is 1.51, so n becomes 2: two full pairs at steps 1
  // and 2, then step 4 with weight 0.51. For 14 it is exactly 1: one full pair, then step 2 with
  // weight 1, since a fraction of 0 is turned into a full last pair.
  double h = std::log2(half / kKernelRadius);
  int32_t n = TruncToInt(h);
  double g = h - n;
  if (g > 0)
    ++n;
  else
    g += 1;
  plan.fullPairs = n;
  plan.finalStep = 1 << n;
  plan.weight = g;
  return plan;
}

// Doubles the half radius from 7 until no texel can stay above one level of 255, and returns that
// radius. For a 10 x 10 extent the limit is still 1.2 levels at 224 and falls to 0.3 at 448, so
// 448 comes back if the cap lies higher. The sides are those of the half-size picture.
double FadedHalfRadius(double halfWidth, double halfHeight) {
  // Each pass at step k spreads a texel with a variance of kKernelVariance
  // k^2 (times its weight); a picture of extent w x h with texels of at most
  // 255 spread with a deviation s has no texel above
  // 255 min(1, w / (s sqrt(2 pi))) min(1, h / (s sqrt(2 pi))).
  constexpr double kKernelVariance = 2 * (9 * kGaussOuter + 4 * kGaussMiddle + kGaussInner);
  constexpr double kTwoPi = 6.283185307179586;
  constexpr double kLevels = 255;
  if (!(halfWidth > 0) || !(halfHeight > 0)) return kKernelRadius;
  double half = kKernelRadius;
  for (; half < T3DDrawer::kMaxHalfRadius; half *= 2) {
    const TBlurPlan plan = PlanBlur(half);
    double variance = 0, step = 1;
    // Adds up the same steps that BlurPass will run, so a change to its pass sequence has to be
    // made here as well.
    for (int32_t i = 0; i < plan.fullPairs; ++i, step *= 2) variance += kKernelVariance * step * step;
    variance += plan.weight * kKernelVariance * double(plan.finalStep) * plan.finalStep;
    const double spread = std::sqrt(kTwoPi * variance);
    if (kLevels * std::min(1.0, halfWidth / spread) * std::min(1.0, halfHeight / spread) <= 1) return half;
  }
  return T3DDrawer::kMaxHalfRadius;
}

// Fits the size into the box with its aspect kept, but at most at its own size: 4000 x 3000 in
// 1920 x 1080 gives 1440 x 1080, while 800 x 600 stays as it is. The aspect comparison decides
// which side limits. Empty input gives 0 x 0.
TSize FitSizeNoEnlarge(TSize size, TSize box) {
  if (size.cx <= 0 || size.cy <= 0 || box.cy <= 0) return {0, 0};
  if (double(box.cx) / box.cy >= double(size.cx) / size.cy) {
    int32_t h = std::min(size.cy, box.cy);
    return {RoundToInt(double(size.cx) * h / size.cy), h};
  }
  int32_t w = std::min(size.cx, box.cx);
  return {w, RoundToInt(double(size.cy) * w / size.cx)};
}

// The same fit, but small sizes grow as well: 800 x 600 in 1920 x 1080 becomes 1440 x 1080.
TSize FitSizeKeepAspect(TSize size, TSize box) {
  if (size.cx <= 0 || size.cy <= 0 || box.cy <= 0) return {0, 0};
  if (double(box.cx) / box.cy >= double(size.cx) / size.cy) return {RoundToInt(double(size.cx) * box.cy / size.cy), box.cy};
  return {box.cx, RoundToInt(double(size.cy) * box.cx / size.cx)};
}

// ---------------------------------------------------------------------------
// Items

TEffectItem::TEffectItem(TDrawFilter* withFilter, TEffController* withController)
    : filter(withFilter), controller(withController) {}

// The drawer argument is not needed: the filter draws from the controller that DrawThroughEffect
// stored here just before. Without a filter nothing is drawn.
void TEffectItem::Draw(T3DDrawer*) {
  if (filter) filter->Draw(controller);
}

// ---------------------------------------------------------------------------
// The drawer

T3DDrawer::T3DDrawer(T3DScreen* owner) : screen(owner) {
  // Shaders, pools and the effecter are not made here; they come with CreateShaders and the first
  // PrepareFrame.
  lock = New<TCriticalSection>();
  textureSource = New<TTextureSource>(owner);
  videoPlanes = New<T3DVideoImages>(this);
  shaderStack = New<TList>();
  scaleX = scaleY = 1.0;
}

void T3DDrawer::Dispose() {
  // The images hold their list too; they must lose the drawer now.
  videoPlanes->ReleaseAll();
  cv::Free(std::exchange(videoPlanes, nullptr));
  cv::Free(std::exchange(shaderStack, nullptr));
  for (const TShaderSlot& slot : kShaderSlots) cv::Free(std::exchange(this->*slot.field, nullptr));
  // Returned while the pools still exist, so these targets go into the free lists and are released
  // with them.
  ReturnTarget(sharpenTarget);
  ReturnTarget(motionBlurFrame);
  ReturnTarget(motionBlurAccumulation);
  // The effecter may still give targets back to the full pool.
  cv::Free(std::exchange(effecter, nullptr));
  cv::Free(std::exchange(fullPool, nullptr));
  cv::Free(std::exchange(halfPool, nullptr));
  cv::Free(std::exchange(precisionPool, nullptr));
  cv::Free(std::exchange(boxAntialiaser, nullptr));
  cv::Free(std::exchange(textureSource, nullptr));
  cv::Free(std::exchange(lock, nullptr));
  TRefObject::Dispose();
}

void T3DDrawer::CreateShaders() {
  {
    TLockScope<TCriticalSection> scope(lock);
    // Fills empty slots only, so a repeated call keeps the shaders already made. The scope ends
    // before PrepareFrame, which therefore runs without the lock.
    for (const TShaderSlot& slot : kShaderSlots)
      if (!(this->*slot.field)) this->*slot.field = New<TShader>(screen, EmbeddedShaderBytes(slot.name), false);
  }
  PrepareFrame();
}

// The first request for a missing shader makes the whole set. An unknown name gives nil.
TShader* T3DDrawer::NamedShader(std::string_view name) {
  for (const TShaderSlot& slot : kShaderSlots) {
    if (name != slot.name) continue;
    if (!(this->*slot.field)) CreateShaders();
    return this->*slot.field;
  }
  return nullptr;
}

T3DYUV* T3DDrawer::CreateYUVImage(int32_t width, int32_t height, bool alpha) {
  return videoPlanes->CreateYUVImage(width, height, alpha);
}

void T3DDrawer::DrawVideo(TYUVImage* frame, T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV,
                          const TVideoParams3D& params) {
  videoPlanes->DrawVideo(frame, origin, position, axisU, axisV, params);
}

// Brings camera, pools and effecter in line with the screen's viewport. It runs at the start of
// each scene and from passes that find no pools yet; with an unchanged size it keeps the pooled
// targets.
void T3DDrawer::PrepareFrame() {
  const RECT& vp = screen->view.viewport;
  int32_t w = vp.right - vp.left, h = vp.bottom - vp.top;
  bool areaChanged = screenArea.right != w || screenArea.bottom != h;
  screenArea = {0, 0, w, h};
  // The eye stands over the middle of the viewport, one viewport height in front of the plane:
  // 1920 x 1080 at (0, 0) gives (960, 540, -1080).
  camera = {float(vp.left + w / 2.0), float(vp.top + h / 2.0), float(-h)};
  if (!fullPool) {
    fullPool = New<TRenderTargetManager>(true, false);
    halfPool = New<TRenderTargetManager>(true, false);
    precisionPool = New<TRenderTargetManager>(true, true);
  }
  // The pools round up by themselves: 1920 x 1080 gives full targets of 2048 x 2048, and half
  // targets of 1024 x 1024 from 960 x 540.
  fullPool->SetSize(w, h);
  precisionPool->SetSize(w, h);
  halfPool->SetSize(w / 2, h / 2);
  if (!effecter) {
    effecter = MakeEffecter(screen, fullPool);
    // A new effecter has no rectangle yet, so it is given one even though the area did not change.
    areaChanged = true;
  }
  if (effecter) {
    if (areaChanged) effecter->SetRect({0, 0, w, h});
    RECT visible = RoundRect(screen->view.visible);
    effecter->SetClipRect({visible.left, visible.top, visible.right, visible.bottom});
  }
}

void T3DDrawer::BeginScene() {
  PrepareFrame();
  screen->BeginScene();
}

// Passes false while captureFlag is set, the flag under which CaptureToBitmap reads the back
// buffer.
bool T3DDrawer::EndScene() { return screen->EndScene(!captureFlag); }

void T3DDrawer::ClearRect(uint32_t color, const RECT& rect) { screen->ClearRect(color, rect); }

bool T3DDrawer::IsDeviceReady() const { return screen && screen->IsDeviceReady(); }

bool T3DDrawer::SupportsYUVShader() {
  T3DEngine* e = Get3DEngine();
  return e && e->GetQualityClass(screen->adapter) != qc_Low;
}

// A shader is pushed, nil pops the last one, and whatever is then on top goes to the device, so an
// inner draw gives the outer shader back. The shader fields must be made before they are passed,
// because a nil one would pop. The stack is kept up even when the device is not ready, so pairs
// stay balanced if it is lost between them.
void T3DDrawer::SetShader(TShader* shader) {
  if (shader) {
    shaderStack->Add(shader);
  } else if (shaderStack->Count() > 0) {
    shaderStack->Delete(shaderStack->Count() - 1);
  }
  if (!IsDeviceReady()) return;
  auto* top = shaderStack->Count() > 0 ? static_cast<TShader*>(shaderStack->Last()) : nullptr;
  screen->renderer->SetShader(top ? top->deviceShader : nullptr);
}

void T3DDrawer::SetPixelConstant(int32_t reg, float x, float y, float z, float w) {
  if (!IsDeviceReady()) return;
  const float values[4] = {x, y, z, w};
  screen->renderer->SetShaderConstants(reg, values, 1, false);
}

RECT T3DDrawer::GetViewportRect() { return RoundRect(currentView.visible); }

// Screen pixels per scene unit: a scene 1920 wide shown 960 pixels wide gives 0.5. DrawItem scales
// blur and sharpening by it. An empty or invalid scene width gives 1.
double T3DDrawer::GetZoom() {
  if (!(currentView.sizeW > 0)) return 1.0;
  return (double(currentView.visible.Right) - currentView.visible.Left) / currentView.sizeW;
}

// Moves the view to the corner of an off-screen target: a viewport at (100, 50) with origin (110,
// 60) becomes (0, 0) with origin (10, 10). The visible rectangle and the scene size stay, so the
// zoom does not change.
TView3D T3DDrawer::MakeTargetView(const TView3D& view) {
  TView3D v = view;
  LONG w = view.viewport.right - view.viewport.left, h = view.viewport.bottom - view.viewport.top;
  v.viewport = {0, 0, w, h};
  v.originX = view.originX - float(view.viewport.left);
  v.originY = view.originY - float(view.viewport.top);
  return v;
}

// Builds a view at one unit per pixel whose visible area keeps its size but sits in the middle of
// the viewport: 1440 visible in a viewport of 1920 starts at 240.
TView3D T3DDrawer::MakeCenteredView(const TView3D& view) {
  TView3D v = view;
  float vw = view.visible.Right - view.visible.Left, vh = view.visible.Bottom - view.visible.Top;
  float left = float(view.viewport.left) + (float(view.viewport.right - view.viewport.left) - vw) / 2;
  float top = float(view.viewport.top) + (float(view.viewport.bottom - view.viewport.top) - vh) / 2;
  v.originX = float(view.viewport.left);
  v.originY = float(view.viewport.top);
  v.visible = {left, top, left + vw, top + vh};
  v.sizeW = vw;
  v.sizeH = vh;
  return v;
}

void T3DDrawer::SetTargetView(TFloatPoint offset) {
  int32_t w = screenArea.right - screenArea.left, h = screenArea.bottom - screenArea.top;
  // The device refuses a viewport larger than its target: in a half-size
  // target the view is cut to the target, one texel per pixel all the same.
  RECT target = screen->GetTargetRect();
  int32_t tw = target.right - target.left, th = target.bottom - target.top;
  // The target limit below applies to the part right of and below the offset: at offset 0, an area
  // 1920 wide in a target of 1024 is cut to 1024. An empty target rectangle leaves the size uncut.
  int32_t x = RoundToInt(offset.X), y = RoundToInt(offset.Y);
  if (tw > 0 && th > 0) {
    w = std::max(0, std::min(w, tw - std::max(0, x)));
    h = std::max(0, std::min(h, th - std::max(0, y)));
  }
  TView3D v{};
  v.viewport = {x, y, x + w, y + h};
  v.visible = {0, 0, float(w), float(h)};
  v.sizeW = float(w);
  v.sizeH = float(h);
  v.originX = offset.X;
  v.originY = offset.Y;
  // Both the screen's view and currentView change here and are not put back, so the passes that
  // call this have to restore the view themselves.
  screen->SetView(v);
  currentView = v;
}

// Widens dirtyRect by the projected corners of a quad. It works only inside a pass, where BlurPass
// later limits its work to that rectangle; anything drawn without a call here may be cut off by
// the blur.
void T3DDrawer::AddDirtyQuad(const T3DPoint corners[4]) {
  if (!inPass) return;
  const TView3D& v = currentView;
  // Scales from scene units to pixels of the visible rectangle, separately for both directions; an
  // empty scene size counts as scale 1.
  double sx = v.sizeW > 0 ? (double(v.visible.Right) - v.visible.Left) / v.sizeW : 1.0;
  double sy = v.sizeH > 0 ? (double(v.visible.Bottom) - v.visible.Top) / v.sizeH : 1.0;
  for (int i = 0; i < 4; ++i) {
    const T3DPoint& p = corners[i];
    double x, y;
    if (!(double(p.Z) * kProjectionFactor - camera.Z > 0)) {
      // Behind the camera: the point counts as the screen's edge on its side.
      x = p.X < camera.X ? screenArea.left : screenArea.right;
      y = p.Y < camera.Y ? screenArea.top : screenArea.bottom;
    } else {
      TFloatPoint s = ProjectPointToScreen(p, camera, kProjectionFactor);
      x = s.X * sx + v.visible.Left;
      y = s.Y * sy + v.visible.Top;
    }
    // Rounds outwards, so 10.4 marks pixel 10 to 11, and limits to the screen area from both
    // sides. A corner at -50 counts as 0 and one at 5000 in a 1920 area as 1920, so a partly
    // hidden quad still marks its visible part.
    int32_t l = std::max<int32_t>(TruncToInt(x), screenArea.left), t = std::max<int32_t>(TruncToInt(y), screenArea.top);
    int32_t r = std::min<int32_t>(CeilToInt(x), screenArea.right), b = std::min<int32_t>(CeilToInt(y), screenArea.bottom);
    dirtyRect.left = std::min<LONG>(dirtyRect.left, std::min<int32_t>(l, screenArea.right));
    dirtyRect.top = std::min<LONG>(dirtyRect.top, std::min<int32_t>(t, screenArea.bottom));
    dirtyRect.right = std::max<LONG>(dirtyRect.right, std::max<int32_t>(r, screenArea.left));
    dirtyRect.bottom = std::max<LONG>(dirtyRect.bottom, std::max<int32_t>(b, screenArea.top));
  }
}

// ---------------------------------------------------------------------------
// Items and plain draws

bool T3DDrawer::PlainDraw(TDrawItem* item) {
  // Counts nested calls and counts down on every exit, exceptions included. Just the outermost
  // call opens and closes a scene; items that draw other items go straight into the open one.
  struct Nesting {
    int32_t& n;
    ~Nesting() { --n; }
  } nesting{++drawNesting};
  bool ready = IsDeviceReady();
  if (drawNesting > 1) {
    if (!ready) return false;
    item->Draw(this);
    return true;
  }
  // Declared before the scene opens, so AfterDraw runs last, after the scene has ended, also when
  // the drawing throws. Nested items do not get this call.
  struct After {
    TDrawItem* item;
    ~After() { item->AfterDraw(); }
  } after{item};
  BeginScene();
  try {
    if (IsDeviceReady()) item->Draw(this);
  } catch (...) {
    // A scene left open would keep every later frame nested, and none would
    // be presented again.
    screen->EndScene(false);
    throw;
  }
  // EndScene stands first so that it runs even when the device was not ready at the start.
  return EndScene() && ready;
}

// Draws an item in a view and puts back the screen's view, currentView and camera afterwards, also
// on an exception. Passes rely on this: they call it again with a target view and find their own
// view unchanged.
bool T3DDrawer::DrawItem(TDrawItem* item, const TView3D& view) {
  TView3D savedScreen, savedCurrent = currentView;
  screen->GetView(savedScreen);
  T3DPoint savedCamera = camera;
  struct Restore {
    T3DDrawer* d;
    TView3D screenView, current;
    T3DPoint camera;
    ~Restore() {
      d->currentView = current;
      d->camera = camera;
      d->screen->SetView(screenView);
    }
  } restore{this, savedScreen, savedCurrent, savedCamera};
  currentView = view;
  screen->SetView(view);
  // Here the camera is in scene units, centred and one scene height away: 1920 x 1080 gives (960,
  // 540, -1080), whatever the zoom.
  camera = {view.sizeW / 2, view.sizeH / 2, -view.sizeH};
  // The sign chooses the effect: above zero blurs, below zero sharpens. Inside a running pass the
  // item is drawn plainly, which ends the recursion when the pass calls DrawItem with the same
  // item.
  float blur = item->GetBlur();
  // A blur that is not a number draws plainly.
  bool plain = inPass || std::isnan(blur) || (blur < kMinBlur && (blur >= 0 || sharpenTarget));
  if (plain) return PlainDraw(item);
  struct Pass {
    uint8_t& flag;
    ~Pass() { flag = 0; }
  } pass{inPass};
  inPass = 1;
  if (blur > 0) {
    // Starts inverted, so the first corner sets all four sides.
    dirtyRect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // The item's blur is in thousandths: 20000 at zoom 0.5 gives a radius of 10 pixels, hence a
    // half radius of 5 in the half-size target.
    BlurPass(item, GetZoom() * (double(blur) / 1000));
    return true;
  }
  // inPass is already set, so the DrawItem below draws plainly into the sharpen target. EndSharpen
  // then has to follow, since it is what pops and returns that target.
  BeginSharpen();
  bool result = DrawItem(item, MakeTargetView(sharpenView));
  EndSharpen(GetZoom() * -(double(blur) / 100));
  return result;
}

// ---------------------------------------------------------------------------
// Pictures, boxes, frames

void T3DDrawer::DrawPicture(TImage* picture, T3DPoint origin, TFloatPoint position, T3DPoint axisU, T3DPoint axisV,
                            const TPictureParams& params) {
  // Two ways lead through here: a picture tagged with a ready texture is drawn as one quad, any
  // other through its tiled textures. Both bring rectangle, position and axes into texels of what
  // is drawn, then share the dirty area and the choice of shader.
  if (!IsDeviceReady() || !picture) return;
  TCustomTexture* texture = PictureTexture(picture);
  TMultiTexture6* tiles = nullptr;
  TFloatRect rect;
  T3DPoint u = axisU, v = axisV;
  TFloatPoint p = position;
  if (texture) {
    // Dividing rectangle and position by the scale and stretching the axes by it leaves the quad
    // in place but changes the texels it shows: at scale 2, a rectangle 1920 wide reads 960
    // texels.
    float sx = float(scaleX), sy = float(scaleY);
    texture->nearest = !params.smooth;
    rect = IsEmptyRectF(params.sourceRect) ? TFloatRect{0, 0, float(texture->width), float(texture->height)}
                                           : params.sourceRect;
    rect = {rect.Left / sx, rect.Top / sy, rect.Right / sx, rect.Bottom / sy};
    p = {position.X / sx, position.Y / sy};
    u = Scale(axisU, sx);
    v = Scale(axisV, sy);
  } else {
    int32_t n = std::clamp(params.mipLevel, 0, kMaxMipLevel);
    // Texels of level n are 2^n source pixels wide. At level 2, position and rectangle are divided
    // by 4 and the axes multiplied by 4, so the picture keeps its place and size.
    float f = float(int64_t(1) << n);
    p = {position.X / f, position.Y / f};
    u = Scale(axisU, f);
    v = Scale(axisV, f);
    TTexKey key{n, params.gridColumns, params.gridRows, params.grid, params.premultiplied};
    tiles = textureSource ? textureSource->GetMultiTexture(picture, key) : nullptr;
    if (!tiles) return;
    // Draws with the same key share this multi-texture, so the settings are written anew before
    // each draw; one left out here would keep the value of the previous draw.
    tiles->tint = params.tint || params.gradingMode != 0;
    tiles->tintColor = params.tintColor;
    tiles->reserved = params.reserved;
    tiles->opacity = int32_t(RoundedAlphaOfPercent(params.opacity));
    tiles->nearest = !params.smooth;
    tiles->mipmaps = 1;
    tiles->lodBias = params.mipLodBias;
    tiles->softEdges = params.softEdges;
    rect = IsEmptyRectF(params.sourceRect)
               ? TFloatRect{0, 0, float(tiles->source ? tiles->source->Width : 0),
                            float(tiles->source ? tiles->source->Height : 0)}
               : TFloatRect{params.sourceRect.Left / f, params.sourceRect.Top / f, params.sourceRect.Right / f,
                            params.sourceRect.Bottom / f};
  }
  TBasis3F basis;
  basis.Init(origin, u, v, CrossVector3F(u, v));
  // The corners are taken from the converted values, so they are the points the quad really
  // covers, before projection.
  T3DPoint corners[4] = {PlanePoint(origin, u, v, rect.Left - p.X, rect.Top - p.Y),
                         PlanePoint(origin, u, v, rect.Right - p.X, rect.Top - p.Y),
                         PlanePoint(origin, u, v, rect.Left - p.X, rect.Bottom - p.Y),
                         PlanePoint(origin, u, v, rect.Right - p.X, rect.Bottom - p.Y)};
  AddDirtyQuad(corners);
  bool premultipliedDraw = params.premultiplied || (texture && texture->premultiplied);
  TShader* shader = nullptr;
  // Without grading, straight alpha needs no shader and premultiplied colour takes premul4. Mode 1
  // uses the plain grading shaders, any other non-zero mode the linear ones, each with a
  // premultiplied variant.
  if (params.gradingMode == 0) {
    if (premultipliedDraw) shader = premul4;
  } else if (params.gradingMode == 1) {
    shader = premultipliedDraw ? color_grade_prem : color_grading;
  } else {
    shader = premultipliedDraw ? color_grade_linear_prem : color_grade_linear;
  }
  bool grading = params.gradingMode != 0;
  if (shader) SetShader(shader);
  if (grading) {
    T3DRenderer* r = screen->renderer;
    // The picture itself is texture 0, so the two tables go to stages 1 and 2. They are bound
    // after SetShader and must be released again below, or later draws would keep them bound.
    r->SetTexture(1, params.gradingTable1 ? params.gradingTable1->GetTexture() : nullptr);
    r->SetTexture(2, params.gradingTable2 ? params.gradingTable2->GetTexture() : nullptr);
    SetPixelConstant(0, params.gradingAmount);
  }
  if (texture) {
    // A single texture gets its opacity through the vertex colours; the tiles got theirs in their
    // opacity field above.
    uint32_t c = WithAlpha(kWhite, AlphaOfPercent(params.opacity));
    if (params.softEdges) {
      TSoftEdgeGrid grid;
      screen->BuildSoftEdgeGrid(grid, basis, p, camera, rect, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom);
      screen->DrawSoftQuad({texture}, grid, c, c, c, c, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom);
    } else {
      screen->DrawTexturedQuad({texture}, origin, p, u, v, {rect}, c, c, c, c);
    }
  } else {
    tiles->Draw(basis, p, camera, rect);
  }
  if (shader) SetShader(nullptr);
  // Asks again because the device may have been lost during the draw.
  if (grading && IsDeviceReady()) {
    screen->renderer->SetTexture(1, nullptr);
    screen->renderer->SetTexture(2, nullptr);
  }
}

void T3DDrawer::DrawBox(T3DPoint origin, TFloatPoint offset, T3DPoint axisU, T3DPoint axisV, const TBoxParams& box) {
  // Written as a negated comparison so that an opacity that is not a number draws nothing as well.
  if (!(box.opacity > 0) || !IsDeviceReady()) return;
  // The offset is measured along the axes and subtracted, as in DrawPicture: a positive offset
  // moves the box against the axes.
  T3DPoint c0 = Sub(Sub(origin, Scale(axisU, offset.X)), Scale(axisV, offset.Y));
  T3DPoint u = Scale(axisU, box.sizeX), v = Scale(axisV, box.sizeY);
  T3DPoint corners[4] = {c0, Add(c0, u), Add(c0, v), Add(Add(c0, u), v)};
  AddDirtyQuad(corners);
  uint32_t k1 = box.color1, k2 = box.color2;
  // Opacity scales the alpha the colour already has: alpha 200 at 50 % becomes 100. From 100 % up
  // the colours stay as they are.
  if (box.opacity < 100) {
    k1 = WithAlpha(k1, uint32_t(std::trunc((k1 >> 24) * double(box.opacity) / 100)));
    k2 = WithAlpha(k2, uint32_t(std::trunc((k2 >> 24) * double(box.opacity) / 100)));
  }
  uint32_t m = MixColours(k1, k2);
  // A project's fill mode outside the table draws as the default box.
  int32_t mode = box.fillMode >= 0 && box.fillMode <= kMaxFillMode ? box.fillMode : kDefaultFillMode;
  // The entries follow the order of the corners: origin, along u, along v, opposite. Modes 0 to 3
  // run diagonally, with the mean colour in the other two corners, 4 and 5 run along v, 6 and 7
  // along u, and 8 is plain.
  const uint32_t table[kMaxFillMode + 1][4] = {{k1, m, m, k2},   {m, k1, k2, m},   {k2, m, m, k1},
                                               {m, k2, k1, m},   {k2, k2, k1, k1}, {k1, k1, k2, k2},
                                               {k1, k2, k1, k2}, {k2, k1, k2, k1}, {k1, k1, k1, k1}};
  const uint32_t* c = table[mode];
  uint32_t edges = (box.softLeft ? kEdgeLeft : 0) | (box.softTop ? kEdgeTop : 0) | (box.softRight ? kEdgeRight : 0) |
                   (box.softBottom ? kEdgeBottom : 0);
  if (!edges) {
    // An opaque box of one colour without a shader writes that colour to
    // every pixel it reaches whatever was there: over the whole viewport
    // (a slide's background, every frame) or upright on the screen, a clear
    // of those pixels does the same without shading each of them.
    const bool oneColour = c[0] == c[1] && c[0] == c[2] && c[0] == c[3];
    if (oneColour && (c[0] >> 24) == 0xFF && shaderStack->Count() == 0) {
      RECT pixels;
      if (screen->QuadCoversViewport(corners[0], corners[1], corners[2])) {
        screen->ClearRect(c[0], screen->view.viewport);
        return;
      }
      if (screen->QuadPixelRect(corners[0], corners[1], corners[2], pixels)) {
        screen->ClearRect(c[0], pixels);
        return;
      }
    }
    screen->FillColorQuad(corners[0], corners[1], corners[2], corners[3], c[0], c[1], c[2], c[3]);
    return;
  }
  // Made on the first box with a soft edge and kept until Dispose.
  if (!boxAntialiaser) boxAntialiaser = New<TBoxAntialiaser>(screen);
  boxAntialiaser->DrawBox(c0, camera, u, v, c[0], c[1], c[2], c[3], edges);
}

void T3DDrawer::FillQuad(T3DPoint p, T3DPoint q, T3DPoint r, uint32_t color) {
  TBoxParams box = DefaultBoxParams();
  box.color1 = color;
  box.opacity = float((color >> 24) / 255.0 * 100);
  DrawBox(p, {0, 0}, Sub(q, p), Sub(r, p), box);
}

void T3DDrawer::DrawFrame(const TBasis3F& basis, TFloatPoint pos, TFloatPoint widths, TFloatPoint size, uint32_t color,
                          int32_t fillMode, bool soft) {
  float wx = widths.X, wy = widths.Y, w = size.X, h = size.Y;
  // A frame needs both widths above zero; one that is not a number draws nothing.
  if (!(wx > 0) || !(wy > 0)) return;
  struct Band {
    TFloatPoint offset, size;
    bool left, top, right, bottom;
  };
  // The two upright bands take the full height and the level ones fit between them, so a
  // translucent colour is not laid twice in the corners: width 100 with bands of 10 leaves 80
  // between. Offsets are subtracted, so pos.X - w + wx puts the second band at the right edge. The
  // flags mark the outer sides only, since softened inner joints would show as seams.
  const Band bands[4] = {{{pos.X, pos.Y}, {wx, h}, true, true, false, true},
                         {{pos.X - w + wx, pos.Y}, {wx, h}, false, true, true, true},
                         {{pos.X - wx, pos.Y}, {w - 2 * wx, wy}, false, true, false, false},
                         {{pos.X - wx, pos.Y - h + wy}, {w - 2 * wx, wy}, false, false, false, true}};
  for (const Band& b : bands) {
    TBoxParams box = DefaultBoxParams();
    box.color1 = color;
    box.fillMode = fillMode;
    box.sizeX = b.size.X;
    box.sizeY = b.size.Y;
    if (soft) {
      box.softLeft = b.left;
      box.softTop = b.top;
      box.softRight = b.right;
      box.softBottom = b.bottom;
    }
    DrawBox(basis.Origin, b.offset, basis.AxisX, basis.AxisY, box);
  }
}

void T3DDrawer::FillLetterbox(TFColor color) {
  if (!IsDeviceReady()) return;
  const RECT& vp = screen->view.viewport;
  RECT r = RoundRect(currentView.visible);
  // The visible rectangle is relative to the viewport, while the clears take screen coordinates.
  r = {r.left + vp.left, r.top + vp.top, r.right + vp.left, r.bottom + vp.top};
  uint32_t c = kOpaqueBlack | (uint32_t(color.R) << 16) | (uint32_t(color.G) << 8) | color.B;
  // The bands reach one pixel past the viewport on its outer sides. Top and bottom take the full
  // width, and the side bands just the height between them. With a 1920 viewport at 0 and
  // 240..1680 visible, the sides are -1..240 and 1680..1921.
  const RECT bands[4] = {{vp.left - 1, vp.top - 1, vp.right + 1, r.top},
                         {vp.left - 1, r.top, r.left, r.bottom},
                         {r.right, r.top, vp.right + 1, r.bottom},
                         {vp.left - 1, r.bottom, vp.right + 1, vp.bottom + 1}};
  for (const RECT& band : bands)
    if (!IsEmpty(band)) screen->ClearRect(c, band);
}

void T3DDrawer::InvalidateTexture(TImage* picture, const TPictureParams& params) {
  if (!textureSource || !picture) return;
  // Must be built exactly as in DrawPicture, clamped level included; otherwise the tiles refreshed
  // here would belong to another entry than the one drawn later.
  TTexKey key{std::clamp(params.mipLevel, 0, kMaxMipLevel), params.gridColumns, params.gridRows, params.grid,
              params.premultiplied};
  TMultiTexture6* tiles = textureSource->GetMultiTexture(picture, key);
  if (!tiles) return;
  tiles->mipmaps = 1;
  tiles->Refresh();
}

TImage* T3DDrawer::CaptureToBitmap() {
  int32_t w = screen->bounds.right - screen->bounds.left, h = screen->bounds.bottom - screen->bounds.top;
  TSysBitmap* bitmap = CreateSysBitmap(std::max(w, 0), std::max(h, 0), R8G8B8);
  if (!bitmap) return nullptr;
  // The copy from the back buffer happens only under captureFlag; otherwise the bitmap is wrapped
  // as it was created. A failed copy frees the bitmap and gives nil.
  if (captureFlag) {
    T3DSurface* back = nullptr;
    if (!IsDeviceReady() || !screen->renderer->GetBackBuffer(back) || !back || !back->CopyToBitmap(bitmap)) {
      bitmap->Free();
      return nullptr;
    }
  }
  return WrapBitmapAsImage(bitmap, true, u"");
}

// Draws an item into a target of its own and copies that to a new bitmap, which the caller
// receives. Nil comes back for an empty size, a size above the device's texture limit, a device
// that is not ready or a failed copy.
TSysBitmap* T3DDrawer::CaptureItem(TDrawItem* item, const TView3D& view, TSize size) {
  if (!item || size.cx <= 0 || size.cy <= 0 || !IsDeviceReady()) return nullptr;
  const int32_t maximum = screen->MaxTextureSide();
  if (maximum > 0 && (size.cx > maximum || size.cy > maximum)) return nullptr;
  // Keeps a scene open around the whole capture, because the copy follows after DrawItem has
  // closed its own.
  BeginScene();
  struct Scene {
    T3DScreen* screen;
    ~Scene() { screen->EndScene(false); }
  } scene{screen};
  if (!IsDeviceReady()) return nullptr;
  // Made outside the pools, whose targets have power-of-two sides: the bitmap has to match the
  // requested size.
  TRef<TRenderTargetTexture> target = TRef<TRenderTargetTexture>::Adopt(
      New<TRenderTargetTexture>(screen, size, false, false));
  T3DTexture* texture = target->GetTexture();
  T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
  if (!surface) return nullptr;
  PushTarget(target.Get());
  // Declared last and therefore destroyed first: the target is popped before its reference goes,
  // and the scene ends after both.
  struct Pop {
    T3DDrawer* drawer;
    ~Pop() { drawer->PopTarget(); }
  } pop{this};
  ClearTarget(kOpaqueBlack);
  DrawItem(item, view);
  TSysBitmap* bitmap = CreateSysBitmap(size.cx, size.cy, R8G8B8);
  if (!bitmap) return nullptr;
  if (!surface->CopyToBitmap(bitmap)) {
    bitmap->Free();
    return nullptr;
  }
  return bitmap;
}

// ---------------------------------------------------------------------------
// Pass helpers

void T3DDrawer::PushTarget(TRenderTargetTexture* target) { screen->SetRenderTarget(target, 0, 0); }

// Each PushTarget needs one PopTarget. They may nest, as in AccumulateMotionBlur, which pushes
// while the motion blur frame is still set.
void T3DDrawer::PopTarget() { screen->SetRenderTarget(nullptr, 0, 0); }

void T3DDrawer::ClearTarget(uint32_t color, bool withDepth) {
  if (!IsDeviceReady()) return;
  RECT r = screen->GetTargetRect();
  // The rectangle is moved to (0, 0), since the clear works in the target's own coordinates.
  RECT local{0, 0, r.right - r.left, r.bottom - r.top};
  screen->renderer->Clear(&local, 1, color, withDepth ? 1.0f : 0.0f, withDepth ? (cf_Target | cf_Depth) : cf_Target);
}

void T3DDrawer::DrawTarget(TRenderTargetTexture* target, TFloatPoint at) {
  // The target is drawn one texel per pixel, its corner moved to the given point by the view
  // alone. The view stays changed afterwards.
  SetTargetView(at);
  screen->DrawTextureQuad(target, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                          {0, 0, float(target->width), float(target->height)});
}

// ---------------------------------------------------------------------------
// Blur and sharpen

void T3DDrawer::BlurPass(TDrawItem* item, double r) {
  // The item is drawn into full-size target a, its dirty area is shrunk by half into b, and the
  // Gauss passes swing between b and q before the last one enlarges the result onto the screen.
  // Working at half size gives twice the radius per pass at a quarter of the texels.
  if (!fullPool) PrepareFrame();
  screen->GetView(blurView);
  TRenderTargetTexture* a = fullPool->Acquire(screen);
  PushTarget(a);
  ClearTarget(kTransparent);
  DrawItem(item, MakeTargetView(blurView));
  PopTarget();
  // An item that drew nothing leaves the dirty rectangle inverted: there is
  // nothing to blur.
  if (dirtyRect.right <= dirtyRect.left || dirtyRect.bottom <= dirtyRect.top) {
    screen->SetView(blurView);
    ReturnTarget(a);
    return;
  }
  const RECT d = dirtyRect;
  double dw = d.right - d.left, dh = d.bottom - d.top;
  TRenderTargetTexture* b = halfPool->Acquire(screen);
  // Centres the shrunken area in b, so the blur has equal room on both sides: 600 dirty pixels in
  // a target 1024 wide start at (1024 - 300) / 2 = 362.
  TPoint place{TruncToInt((b->width - dw / 2) / 2), TruncToInt((b->height - dh / 2) / 2)};
  PushTarget(b);
  ClearTarget(kTransparent);
  SetTargetView({0, 0});
  // Subtracting the dirty corner and halving the axes puts that corner exactly at place, where the
  // later passes expect it.
  screen->DrawTextureQuad(a, {float(place.X), float(place.Y), 0}, {float(d.left), float(d.top)}, {0.5f, 0, 0},
                          {0, 0.5f, 0}, {float(d.left), float(d.top), float(d.right), float(d.bottom)});
  PopTarget();
  // Past the radius at which the picture has faded, a larger one would only
  // cost more passes over the whole target.
  TBlurPlan plan = PlanBlur(std::min(r / 2, FadedHalfRadius(dw / 2, dh / 2)));
  if (!plan.mix) {
    TRenderTargetTexture* q = halfPool->Acquire(screen);
    int32_t step = 1;
    // Each pair goes from b to q horizontally and back vertically, so the result lies in b again
    // for the next step: 1, 2, 4 and so on. The step after the loop equals plan.finalStep.
    for (int32_t i = 0; i < plan.fullPairs; ++i) {
      GaussPass(b, q, step, false, 1, place);
      GaussPass(q, b, step, true, 1, place);
      step *= 2;
    }
    GaussPass(b, q, plan.finalStep, false, plan.weight, place);
    // The nil destination sends the last vertical pass to the screen at double size.
    GaussPass(q, nullptr, plan.finalStep, true, plan.weight, place);
    ReturnTarget(q);
  } else {
    SetTargetView({float(blurView.viewport.left), float(blurView.viewport.top)});
    SetShader(gauss_mix);
    SetPixelConstant(0, float(plan.mixAmount));
    TFloatRect ra{float(d.left), float(d.top), float(d.right), float(d.bottom)};
    TFloatRect rb{float(place.X), float(place.Y), float(place.X + dw / 2), float(place.Y + dh / 2)};
    uint32_t c = kWhite;
    // Two textures share one quad: the sharp picture with its full-size texels and the shrunken
    // one with half as many over the same area. The shader blends them by mixAmount.
    screen->DrawTexturedQuad({a, b}, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {ra, rb}, c, c, c, c);
    SetShader(nullptr);
  }
  // SetTargetView moved the screen's view; currentView is put back by the DrawItem around this
  // pass.
  screen->SetView(blurView);
  ReturnTarget(b);
  ReturnTarget(a);
}

void T3DDrawer::GaussPass(TRenderTargetTexture* source, TRenderTargetTexture* destination, int32_t step,
                          bool vertical, double g, TPoint place) {
  const RECT& d = dirtyRect;
  double dw = d.right - d.left, dh = d.bottom - d.top;
  T3DPoint origin{0, 0, 0}, u{1, 0, 0}, v{0, 1, 0};
  TFloatPoint offset{0, 0};
  // Inside the half-size targets the texels keep their place. Towards the screen, place is mapped
  // back to the dirty corner and the axes are doubled, which undoes the shrinking in BlurPass.
  if (destination) {
    PushTarget(destination);
    ClearTarget(kTransparent);
    SetTargetView({0, 0});
  } else {
    SetTargetView({float(blurView.viewport.left), float(blurView.viewport.top)});
    u = {2, 0, 0};
    v = {0, 2, 0};
    origin = {float(d.left), float(d.top), 0};
    offset = {float(place.X), float(place.Y)};
  }
  SetShader(vertical ? gauss_blur_v7 : gauss_blur_h7);
  // Blends the kernel with an unchanged copy by g. The side weights count twice and the sum stays
  // 1, so brightness does not change: g = 0 copies the texel, and g = 0.5 gives a centre weight of
  // 0.647.
  SetPixelConstant(0, float(g * kGaussOuter), float(g * kGaussMiddle), float(g * kGaussInner),
                   float((1 - g) + g * kGaussCentre));
  // The shader steps in texture coordinates, so the distance is divided by the side along the
  // blur: step 4 in a 1024 texture is 0.0039.
  SetPixelConstant(1, float(step / double(vertical ? source->textureHeight : source->textureWidth)));
  double reach = kKernelRadius * step;
  // Widens the area by 7 texels per step, so that colour can spread beyond the picture's edge, and
  // stops at the borders of the target. Step 4 adds 28 on each side.
  TFloatRect texels{float(std::max(0.0, place.X - reach)), float(std::max(0.0, place.Y - reach)),
                    float(std::min(double(source->width), place.X + dw / 2 + reach)),
                    float(std::min(double(source->height), place.Y + dh / 2 + reach))};
  screen->DrawTextureQuad(source, origin, offset, u, v, texels);
  SetShader(nullptr);
  if (destination) PopTarget();
}

void T3DDrawer::BeginSharpen() {
  if (!fullPool) PrepareFrame();
  screen->GetView(sharpenView);
  // A set sharpenTarget also marks the pass as running: until EndSharpen, DrawItem draws items
  // with negative blur plainly.
  sharpenTarget = fullPool->Acquire(screen);
  PushTarget(sharpenTarget);
  ClearTarget(kTransparent);
}

void T3DDrawer::EndSharpen(double amount) {
  if (!sharpenTarget) return;
  // An amount from a show that is not a number sharpens nothing; an infinite
  // one would make every texel without a difference not a number (black).
  amount = std::isnan(amount) ? 0 : std::clamp(amount, -kMaxSharpenAmount, kMaxSharpenAmount);
  // The target has to be popped before it can be drawn as a texture.
  PopTarget();
  SetShader(unsharp);
  // The size of one texel, by which the shader finds the neighbours it compares with.
  SetPixelConstant(0, float(sharpenTarget->invTextureWidth), float(sharpenTarget->invTextureHeight));
  SetPixelConstant(1, 0);
  SetPixelConstant(2, float(amount / 100));
  DrawTarget(sharpenTarget, {float(sharpenView.viewport.left), float(sharpenView.viewport.top)});
  screen->SetView(sharpenView);
  // DrawTarget changed currentView too, and DrawItem reads the zoom from it.
  currentView = sharpenView;
  SetShader(nullptr);
  ReturnTarget(sharpenTarget);
}

// ---------------------------------------------------------------------------
// Motion blur

void T3DDrawer::BeginMotionBlur() {
  if (!fullPool) PrepareFrame();
  screen->GetView(motionBlurView);
  // Gives back what an unfinished earlier run may have left, since the variables are overwritten
  // below. Nil is ignored.
  ReturnTarget(motionBlurFrame);
  ReturnTarget(motionBlurAccumulation);
  motionBlurFrame = precisionPool->Acquire(screen);
  // This target stays set until EndMotionBlur, so draws in between land in it.
  PushTarget(motionBlurFrame);
  ClearTarget(kOpaqueBlack);
}

// Combines the sum so far with the current frame into a fresh target, because a target cannot be
// read while it is being written. The factors a and b go to the shader together. Without
// BeginMotionBlur it does nothing.
void T3DDrawer::AccumulateMotionBlur(float a, float b) {
  if (!motionBlurFrame) return;
  TRenderTargetTexture* next = precisionPool->Acquire(screen);
  PushTarget(next);
  ClearTarget(kOpaqueBlack);
  // The first call starts from a black sum. Its target is pushed on top of next, so the pop makes
  // next current again.
  if (!motionBlurAccumulation) {
    motionBlurAccumulation = precisionPool->Acquire(screen);
    PushTarget(motionBlurAccumulation);
    ClearTarget(kOpaqueBlack);
    PopTarget();
  }
  SetShader(motion_blur);
  SetPixelConstant(0, a, b);
  SetTargetView({float(motionBlurView.viewport.left), float(motionBlurView.viewport.top)});
  TRenderTargetTexture* m = motionBlurAccumulation;
  TRenderTargetTexture* f = motionBlurFrame;
  screen->DrawTexturedQuad({m, f}, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                           {{0, 0, float(m->width), float(m->height)}, {0, 0, float(f->width), float(f->height)}},
                           kWhite, kWhite, kWhite, kWhite);
  SetShader(nullptr);
  PopTarget();
  // The old sum goes back to the pool and next takes its place, so two or three precision targets
  // serve any number of frames.
  ReturnTarget(motionBlurAccumulation);
  motionBlurAccumulation = next;
}

void T3DDrawer::EndMotionBlur() {
  if (!motionBlurFrame) return;
  PopTarget();
  // If nothing was accumulated, the frame itself is shown: it moves into the other variable
  // without a copy, and the rest goes on alike.
  if (motionBlurAccumulation)
    ReturnTarget(motionBlurFrame);
  else
    motionBlurAccumulation = std::exchange(motionBlurFrame, nullptr);
  DrawTarget(motionBlurAccumulation, {float(motionBlurView.viewport.left), float(motionBlurView.viewport.top)});
  screen->SetView(motionBlurView);
  currentView = motionBlurView;
  ReturnTarget(motionBlurAccumulation);
}

// ---------------------------------------------------------------------------
// Layers

TRenderTargetTexture* T3DDrawer::BeginLayer() {
  // The layer target belongs to the caller from here on. EndLayer just stops drawing into it, and
  // DrawLayer gives it back.
  if (!fullPool) PrepareFrame();
  TRenderTargetTexture* target = fullPool->Acquire(screen);
  PushTarget(target);
  ClearTarget(kTransparent);
  return target;
}

void T3DDrawer::EndLayer() { PopTarget(); }

// Draws a finished layer and returns its target to the pool, so the caller must not use its
// pointer afterwards.
void T3DDrawer::DrawLayer(TRenderTargetTexture* target, uint8_t opacity, const TView3D& view) {
  if (!target) return;
  uint8_t saved = std::exchange(target->opacity, opacity);
  SetShader(premul4);
  DrawTarget(target, {float(view.viewport.left), float(view.viewport.top)});
  SetShader(nullptr);
  // The target will be reused for other passes, which must not inherit this opacity.
  target->opacity = saved;
  ReturnTarget(target);
}

// Builds the content over a tiled background in target m and the mask in target k, then draws both
// through premul3 as one quad. Without shader support or a ready device nothing is drawn.
void T3DDrawer::DrawMaskedLayer(TDrawItem* mask, TDrawItem* content, TImage* background, float opacity) {
  if (!SupportsYUVShader() || !IsDeviceReady()) return;
  if (!fullPool) PrepareFrame();
  TView3D v;
  screen->GetView(v);
  TRenderTargetTexture* m = fullPool->Acquire(screen);
  PushTarget(m);
  ClearTarget(kTransparent);
  TBitmap* level = background && background->Store ? background->GetBitmap() : nullptr;
  if (level && level->Width > 0 && level->Height > 0) {
    int32_t pw = level->Width, ph = level->Height;
    SetTargetView({0, 0});
    // A tiny picture would need a tile per pixel of the target: past the
    // bound it is stretched over the bounded count of tiles.
    int32_t columns = (m->width - 1) / pw + 1, rows = (m->height - 1) / ph + 1;
    // A tile has the picture's own size unless the bound below applies. The count is rounded up: a
    // target 1024 wide and a picture of 300 need 4 columns.
    float cw = float(pw), ch = float(ph);
    if (columns > kMaxBackgroundTiles) {
      columns = kMaxBackgroundTiles;
      cw = float(m->width) / float(columns - 1);
    }
    if (rows > kMaxBackgroundTiles) {
      rows = kMaxBackgroundTiles;
      ch = float(m->height) / float(rows - 1);
    }
    // The background is drawn opaque: a record left all zero would say
    // opacity 0.
    TPictureParams params{};
    params.opacity = 100;
    for (int32_t i = 0; i <= columns; ++i)
      for (int32_t j = 0; j <= rows; ++j)
        DrawPicture(background, {i * cw, j * ch, 0}, {0, 0}, {cw / float(pw), 0, 0}, {0, ch / float(ph), 0}, params);
  }
  DrawItem(content, MakeTargetView(v));
  PopTarget();
  TRenderTargetTexture* k = fullPool->Acquire(screen);
  PushTarget(k);
  ClearTarget(kOpaqueBlack, true);
  DrawItem(mask, MakeTargetView(v));
  PopTarget();
  // The composite is blended as premultiplied colour; normal blending is set again below for the
  // draws that follow.
  screen->renderer->SetBlendMode(bm_PremulAlpha);
  SetShader(premul3);
  uint32_t c = WithAlpha(kWhite, RoundedAlphaOfPercent(opacity));
  SetTargetView({float(v.viewport.left), float(v.viewport.top)});
  // m and k come from the same pool and have the same size, so one rectangle serves both.
  TFloatRect whole{0, 0, float(m->width), float(m->height)};
  screen->DrawTexturedQuad({k, m}, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {whole, whole}, c, c, c, c);
  SetShader(nullptr);
  if (IsDeviceReady()) screen->renderer->SetBlendMode(bm_Normal);
  screen->SetView(v);
  currentView = v;
  ReturnTarget(k);
  ReturnTarget(m);
}

// ---------------------------------------------------------------------------
// Transitions

void T3DDrawer::DrawTransitionNode(void* self, const TRect& /*area*/) {
  // The effecter calls back with a bare pointer, so the node and its view travel in effectNode and
  // effectView. A nil node leaves the target without a drawing.
  auto* d = static_cast<T3DDrawer*>(self);
  if (d->effectNode) d->DrawItem(d->effectNode, d->effectView);
}

// Captures the node into an effecter target and draws the filter with the result. effectNode is
// valid during the capture alone and is cleared before the effect item is drawn.
void T3DDrawer::DrawThroughEffect(TDrawItem* node, const TView3D& view, TEffectItem* effect, TDrawFilter* filter) {
  effectNode = node;
  effectView = MakeTargetView(view);
  effect->controller = effecter->CaptureNode({&T3DDrawer::DrawTransitionNode, this}, filter->CopyEdges);
  effectNode = nullptr;
  DrawItem(effect, MakeCenteredView(view));
}

// Draws one frame of the change from slide a to slide b. Most kinds of filter get one or both
// slides as captured pictures; a slide effect has both rendered first and then draws a node of its
// own. Without a transition a is shown alone, and without a usable filter b is.
void T3DDrawer::DrawTransition(TDrawItem* a, TDrawItem* b, TTransitionState* transition, const TView3D& view,
                               TFloatPoint sceneSize) {
  TView3D view2 = view;
  view2.sizeW = sceneSize.X;
  view2.sizeH = sceneSize.Y;
  // Centres the coming slide's scene in the viewport: a scene 1440 wide in a viewport of 1920
  // starts 240 from its left side.
  view2.originX = (float(view.viewport.right - view.viewport.left) - sceneSize.X) / 2 + float(view.viewport.left);
  view2.originY = (float(view.viewport.bottom - view.viewport.top) - sceneSize.Y) / 2 + float(view.viewport.top);
  if (!transition || !transition->filter) {
    if (a) DrawItem(a, view);
    return;
  }
  RECT rr = RoundRect(view.visible);
  TRect r{rr.left, rr.top, rr.right, rr.bottom};
  // A reference into the transition's state, so a filter made here is kept for the next frames and
  // an old one is replaced in place.
  TDrawFilter*& cached = *transition->filter;
  if (cached && cached->Kind() != TDrawFilterKind::SlideEffect) {
    const TRect& c = cached->Rect;
    // Two empty rectangles count as equal even with different numbers; otherwise the filter would
    // be made anew without need.
    bool bothEmpty = (c.Right <= c.Left || c.Bottom <= c.Top) && (r.Right <= r.Left || r.Bottom <= r.Top);
    bool same = c.Left == r.Left && c.Top == r.Top && c.Right == r.Right && c.Bottom == r.Bottom;
    if (!same && !bothEmpty) cv::Free(std::exchange(cached, nullptr));
  }
  if (!cached) {
    cached = MakeTransitionFilter(r, transition->effect, transition->duration, transition->softness, b);
    // The filters map their geometry into the rectangle they are shown in.
    if (cached) cached->DrawRect = cached->Rect = r;
  }
  TDrawFilter* filter = cached;
  // Tested after the filter was looked up, so a failed creation and a missing effecter end the
  // same way.
  if (!filter || !effecter) {
    if (b) DrawItem(b, view2);
    return;
  }
  filter->SetTime(float(transition->time));
  // The show's own time decides, before the filter clamps it: a frame
  // before the start or from the end on shows the coming slide alone.
  if (!(transition->time >= 0 && transition->time < filter->Duration)) {
    if (b) DrawItem(b, view2);
    return;
  }
  float p = float(filter->Time * filter->InvDuration);
  TDrawFilterKind kind = filter->Kind();
  if (kind != TDrawFilterKind::SlideEffect) {
    TRef<TEffectItem> e = TRef<TEffectItem>::Adopt(New<TEffectItem>(filter, nullptr));
    effecter->AcquireTargets(false);
    auto through = [&](TDrawItem* node, const TView3D& v) {
      if (node) DrawThroughEffect(node, v, e.Get(), filter);
    };
    auto plainly = [&](TDrawItem* node, const TView3D& v) {
      if (node) DrawItem(node, v);
    };
    bool reverse = filter->Reverse;
    switch (kind) {
      case TDrawFilterKind::Overturn:
        // Shows a single slide: a in the first half and b in the second, the other way round when
        // reversed. At p = 0.3 that is a, reversed b.
        if ((p < 0.5f) != reverse)
          through(a, view);
        else
          through(b, view2);
        break;
      case TDrawFilterKind::TwoSlides:
        // Both slides are drawn, and the later one comes on top: a in the first half of a forward
        // run, b in the second. SelectSlide must precede each draw, as it tells the filter which
        // slide it is handling.
        if ((p < 0.5f) != reverse) {
          filter->SelectSlide(1);
          through(b, view2);
          filter->SelectSlide(0);
          through(a, view);
        } else {
          filter->SelectSlide(0);
          through(a, view);
          filter->SelectSlide(1);
          through(b, view2);
        }
        break;
      case TDrawFilterKind::Push:
        if (!reverse) {
          // The outgoing slide is drawn with the filter turned round and the filter is then turned
          // back for the incoming one, so it is left as it was for the next frame.
          filter->TurnRound();
          through(a, view);
          filter->TurnRound();
          through(b, view2);
        } else {
          plainly(b, view2);
          through(a, view);
        }
        break;
      default:
        // The plain slide is the ground and the other is drawn over it through the filter: b comes
        // in over a, or reversed, a goes away over b.
        if (!reverse) {
          plainly(a, view);
          through(b, view2);
        } else {
          plainly(b, view2);
          through(a, view);
        }
        break;
    }
    effecter->ReleaseTargets();
    return;
  }
  auto* slide = static_cast<TSlideEffFilter*>(filter);
  // The slides carry the effect's mode just while they are rendered below; it is reset to 0
  // afterwards so that ordinary draws are not affected.
  if (a) a->transitionMode = slide->mode;
  if (b) b->transitionMode = slide->mode;
  transitionFlag = 1;
  effecter->AcquireTargets(true);
  // Renders a, then b, switching the effecter's target after each. A nil slide still takes its
  // turn, so b does not land in the place of a.
  for (int i = 0; i < 2; ++i) {
    TDrawItem* node = i == 0 ? a : b;
    transitionNode = node;
    transitionView = MakeTargetView(i == 0 ? view : view2);
    // The buffers cover just the transition rectangle, so the visible part starts at (0, 0) with
    // that size.
    transitionView.visible = {0, 0, float(r.Right - r.Left), float(r.Bottom - r.Top)};
    effectNode = node;
    effectView = transitionView;
    effecter->RenderToTarget({&T3DDrawer::DrawTransitionNode, this});
    effecter->ToggleTarget();
  }
  effectNode = nullptr;
  transitionNode = nullptr;
  transitionFlag = 0;
  if (a) a->transitionMode = 0;
  if (b) b->transitionMode = 0;
  slide->SetProgress(p);
  slide->DrawSlides(a, b);
  screen->ClearRect(kOpaqueBlack, view2.viewport);
  slide->AttachBuffers(effecter);
  double rw = r.Right - r.Left, rh = r.Bottom - r.Top;
  double savedX = scaleX, savedY = scaleY;
  // The effect's own node works in scene units while the buffers are as large as the rectangle on
  // the screen. With a scene of 1920 shown 960 wide the scale is 2, and DrawPicture divides by it
  // to reach the right texels. An empty rectangle gives 1.
  scaleX = rw > 0 ? sceneSize.X / rw : 1.0;
  scaleY = rh > 0 ? sceneSize.Y / rh : 1.0;
  if (TDrawItem* own = slide->SlideNode()) DrawItem(own, view2);
  scaleX = savedX;
  scaleY = savedY;
  // The filter lets go of the buffers before the effecter releases their targets.
  slide->DetachBuffers();
  effecter->ReleaseTargets();
}

}  // namespace cv

/*
 * Captures drawing into render targets and turns the triangles of filter tiles into vertex
 * batches. The effecter holds the rectangle, the targets, two vertex buffers and a controller. The
 * controller's tiles borrow those buffers and sample the first target. SetRect and AcquireTargets
 * come before CaptureNode or RenderToTarget, which skip the drawing when their target is missing
 * or the device is not ready. A tile expects BeginTriangles, then its triangles, then
 * EndTriangles, which flushes them.
 */
#include "effects/Dev3DEffects2.h"

#include <algorithm>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"Dev3DEffects2";
// Vertices on the effect rectangle's left or top edge move out this far,
// so that the top-left fill rule leaves no unlit rim.
constexpr float kEdgePull = 2.0f;
constexpr uint32_t kOpaqueWhiteRgb = 0x00FFFFFF;
constexpr uint32_t kAlphaShift = 24;
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kOpaque = 0xFF000000;

// Rectangles that merely touch give all zeros: 0..10 and 10..20 have Right 10 and Left 10. Callers
// can therefore detect an empty result from its width alone.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {0, 0, 0, 0};
  return r;
}

// A colour byte from a value, wrapping as the 8-bit mask of its integer
// part does.
uint32_t ByteOf(float value) { return uint32_t(TruncInt(value)) & kByteMask; }

// An opaque grey: 200 gives 0xFFC8C8C8, while 256 wraps to 0 and gives black.
uint32_t ShadeColor(float shade) {
  const uint32_t s = ByteOf(shade);
  return kOpaque | s << 16 | s << 8 | s;
}

T3DSurface* SurfaceOf(TRenderTargetTexture* target) {
  T3DTexture* t = target ? target->GetTexture() : nullptr;
  return t ? t->GetSurface(0) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The copy batch

TCopyBatch::TCopyBatch(TFlush withFlush, void* withData)
    : FreeWidth(Dev3DEffects2::TCustomD3DEffecter::kScratchSide),
      FreeHeight(Dev3DEffects2::TCustomD3DEffecter::kScratchSide),
      flush(withFlush),
      data(withData) {
  // Add flushes as soon as this count is reached, so the reserved space suffices.
  Pending.reserve(Dev3DEffects2::TCustomD3DEffecter::kCopyBatchSize);
}

// A 300 x 10 copy becomes pieces 256 and 44 wide, which the closing Flush sends together. An empty
// size adds no pieces and flushes nothing.
void TCopyBatch::Copy(int32_t x, int32_t y, int32_t width, int32_t height, int32_t toX, int32_t toY) {
  constexpr int32_t side = Dev3DEffects2::TCustomD3DEffecter::kScratchSide;
  for (int32_t dy = 0; dy < height; dy += side)
    for (int32_t dx = 0; dx < width; dx += side)
      Add(x + dx, y + dy, std::min(side, width - dx), std::min(side, height - dy), toX + dx, toY + dy);
  if (!Pending.empty()) Flush();
}

// Packs one piece of at most 256 x 256 into the free corner of the scratch. A piece narrower than
// high uses up a full column strip, any other a full row strip. After a 1 x 200 piece the next one
// starts at x = 1, y = 0 with 255 columns free.
void TCopyBatch::Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t toX, int32_t toY) {
  constexpr int32_t side = Dev3DEffects2::TCustomD3DEffecter::kScratchSide;
  if (width > FreeWidth || height > FreeHeight) Flush();
  const int32_t sx = side - FreeWidth, sy = side - FreeHeight;
  if (width < height)
    FreeWidth -= width;
  else
    FreeHeight -= height;
  Pending.push_back({{x, y, x + width, y + height}, {sx, sy, sx + width, sy + height},
                     {toX, toY, toX + width, toY + height}});
  if (int32_t(Pending.size()) == Dev3DEffects2::TCustomD3DEffecter::kCopyBatchSize) Flush();
}

// The free area starts over here, so the callback must have copied the pieces out of the scratch
// before it returns. Without a callback the pieces are dropped.
void TCopyBatch::Flush() {
  if (!Pending.empty() && flush) flush(data, Pending);
  Pending.clear();
  FreeWidth = FreeHeight = Dev3DEffects2::TCustomD3DEffecter::kScratchSide;
}

// ---------------------------------------------------------------------------
// The effecter

namespace Dev3DEffects2 {

namespace {

// Lets the check run in the initialiser list, before the constructor's body reads the screen's
// bounds.
T3DScreen* CheckedScreen(T3DScreen* screen) {
  CV_ASSERT(screen, u"The effecter needs a screen", kUnit);
  return screen;
}

// Borrowed pointers that live on the stack of CopyWithinTarget for the length of one copy.
struct TCopyContext {
  T3DRenderer* renderer;
  T3DSurface* target;
  T3DSurface* scratch;
};

// The whole batch is read into the scratch before any of it is written back, so pieces of one
// batch may overlap their destinations. The three arrays run in parallel: entry i of each belongs
// to the same piece.
void FlushThroughScratch(void* data, const std::vector<TCopyBatch::TPiece>& pieces) {
  auto* c = static_cast<TCopyContext*>(data);
  std::vector<RECT> source, scratch, destination;
  for (const TCopyBatch::TPiece& p : pieces) {
    source.push_back(p.Source);
    scratch.push_back(p.Scratch);
    destination.push_back(p.Destination);
  }
  const int32_t n = int32_t(pieces.size());
  c->renderer->StretchRect(c->target, c->scratch, source.data(), scratch.data(), n);
  c->renderer->StretchRect(c->scratch, c->target, scratch.data(), destination.data(), n);
}

}  // namespace

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool)
    : Screen(CheckedScreen(screen)), SharedPool(sharedPool) {
  OwnPool = New<TRenderTargetManager>(false, false);
  OwnPool->SetSize(screen->bounds.right - screen->bounds.left, screen->bounds.bottom - screen->bounds.top);
  TexturedBatch = New<TVertexBuffer>(screen);
  PlainBatch = New<TVertexBuffer>(screen);
  Controller = New<TD3DTriController>(this);
}

// The targets go back first, because they may belong to the own pool that is freed last here.
void TCustomD3DEffecter::Dispose() {
  ReleaseTargets();
  cv::Free(std::exchange(Controller, nullptr));
  cv::Free(std::exchange(TexturedBatch, nullptr));
  cv::Free(std::exchange(PlainBatch, nullptr));
  cv::Free(std::exchange(Scratch, nullptr));
  cv::Free(std::exchange(OwnPool, nullptr));
  cv::TCustomD3DEffecter::Dispose();
}

// AddAlphaTriangle later compares vertices with this rectangle for equality, so the controller's
// edges and Rect have to change together.
void TCustomD3DEffecter::SetRect(const TRect& rect) {
  OwnPool->SetSize(rect.Right - rect.Left, rect.Bottom - rect.Top);
  Rect = rect;
  Controller->SetEdges({float(rect.Left), float(rect.Right)}, {float(rect.Top), float(rect.Bottom)});
}

void TCustomD3DEffecter::SetClipRect(const TRect& rect) { ClipRect = rect; }

// A target already held is kept, so repeated calls acquire nothing twice. A pair comes from the
// shared pool; without that pool the fields stay as they are. A single target comes from the own
// pool.
void TCustomD3DEffecter::AcquireTargets(bool two) {
  if (two) {
    if (!SharedPool) return;
    if (!FirstTarget) FirstTarget = SharedPool->Acquire(Screen);
    if (!SecondTarget) SecondTarget = SharedPool->Acquire(Screen);
  } else if (!FirstTarget) {
    FirstTarget = OwnPool->Acquire(Screen);
  }
}

// Works in screen coordinates: a target 200 wide at Left 100 spans 100..300, and a clip of
// 150..250 leaves 150..250.
TRect TCustomD3DEffecter::CaptureArea(const TRenderTargetTexture* target) const {
  TRect whole{Rect.Left, Rect.Top, Rect.Left + target->width, Rect.Top + target->height};
  return Intersect(whole, ClipRect);
}

// The controller is returned even when nothing was captured. The whole target is cleared, but draw
// receives just the visible area, in screen coordinates.
TEffController* TCustomD3DEffecter::CaptureNode(TEffecterDraw draw, bool copyEdges) {
  if (!FirstTarget || !Screen->IsDeviceReady()) return Controller;
  const TRect area = CaptureArea(FirstTarget);
  Screen->SetRenderTarget(FirstTarget, Rect.Left, Rect.Top);
  RECT local{0, 0, FirstTarget->width, FirstTarget->height};
  Screen->renderer->Clear(&local, 1, kCaptureClearColor, 1.0f, cf_Target | cf_Depth);
  draw(area);
  Screen->SetRenderTarget(nullptr, 0, 0);
  // The border copy works in target coordinates, hence the subtraction of the rectangle's corner.
  if (copyEdges && area.Right > area.Left)
    ExtendBorders(FirstTarget, {area.Left - Rect.Left, area.Top - Rect.Top, area.Right - Rect.Left,
                                area.Bottom - Rect.Top});
  return Controller;
}

// Draws into the target that ToggleTarget selected, cleared to zero in colour and alpha, and
// leaves the borders alone.
void TCustomD3DEffecter::RenderToTarget(TEffecterDraw draw) {
  TRenderTargetTexture* target = UseSecond ? SecondTarget : FirstTarget;
  if (!target || !Screen->IsDeviceReady()) return;
  const TRect area = CaptureArea(target);
  Screen->SetRenderTarget(target, area.Left, area.Top);
  RECT local{0, 0, target->width, target->height};
  Screen->renderer->Clear(&local, 1, 0, 1.0f, cf_Target | cf_Depth);
  draw(area);
  Screen->SetRenderTarget(nullptr, 0, 0);
}

// Affects RenderToTarget alone; GetTarget goes by index, and textured tiles sample the first
// target.
void TCustomD3DEffecter::ToggleTarget() { UseSecond = !UseSecond; }

// The result is null for a target not yet acquired.
TRenderTargetTexture* TCustomD3DEffecter::GetTarget(int32_t index) {
  if (index == 0) return FirstTarget;
  if (index == 1) return SecondTarget;
  AssertFailure(u"Bad target index", kUnit, __LINE__);
}

void TCustomD3DEffecter::ReleaseTargets() {
  if (FirstTarget) ReturnTarget(FirstTarget);
  if (SecondTarget) ReturnTarget(SecondTarget);
}

// The column is copied first and the row is then one pixel wider, which fills the corner too. For
// an area of 100 x 50 in a 128 x 64 target, column 99 goes to column 100, then row 49, 101 pixels
// wide, goes to row 50.
void TCustomD3DEffecter::ExtendBorders(TRenderTargetTexture* target, const TRect& area) {
  const int32_t width = area.Right - area.Left, height = area.Bottom - area.Top;
  if (width <= 0 || height <= 0) return;
  int32_t e = width;
  if (area.Right < target->width) {
    CopyWithinTarget(target, area.Right - 1, area.Top, 1, height, area.Right, area.Top);
    ++e;
  }
  if (area.Bottom < target->height) CopyWithinTarget(target, area.Left, area.Bottom - 1, e, 1, area.Left, area.Bottom);
}

void TCustomD3DEffecter::CopyWithinTarget(TRenderTargetTexture* target, int32_t x, int32_t y, int32_t width,
                                          int32_t height, int32_t toX, int32_t toY) {
  if (!Screen->IsDeviceReady()) return;
  // Made once and kept until Dispose; its side has to match the one TCopyBatch plans with.
  if (!Scratch) Scratch = New<TRenderTargetTexture>(Screen, TSize{kScratchSide, kScratchSide}, true, false);
  TCopyContext context{Screen->renderer, SurfaceOf(target), SurfaceOf(Scratch)};
  if (!context.target || !context.scratch) return;
  TCopyBatch batch(&FlushThroughScratch, &context);
  batch.Copy(x, y, width, height, toX, toY);
}

}  // namespace Dev3DEffects2

// ---------------------------------------------------------------------------
// The controller and its tiles

TD3DTriController::TD3DTriController(Dev3DEffects2::TCustomD3DEffecter* effecter) : Effecter(effecter) {}

TEffTile* TD3DTriController::CreateTile(const TRect& rect, TPoint cell) {
  return New<TD3DTriTile>(this, rect, cell, Effecter);
}

TRect TD3DTriController::GetClipRect() { return Effecter->ClipRect; }

TD3DTriTile::TD3DTriTile(TEffController* owner, const TRect& rect, TPoint cell,
                         Dev3DEffects2::TCustomD3DEffecter* effecter)
    : TEffTile(owner, rect, cell), Effecter(effecter) {}

// The buffers belong to the effecter and serve all its tiles, while the check covers this tile
// alone. A tile should thus be ended before another begins a batch of the same kind.
void TD3DTriTile::BeginTriangles(bool textured, bool premultiplied) {
  CV_ASSERT(!Batch, u"The tile's batch is already open", kUnit);
  if (textured) {
    Batch = Effecter->TexturedBatch;
    Batch->BeginBatch({Effecter->FirstTarget}, 1);
  } else {
    Batch = Effecter->PlainBatch;
    Batch->BeginBatch({}, 0);
  }
  // Vertex colours carry the alpha and shade of every triangle.
  Batch->vertexAlpha = 1;
  // Kept for EndTriangles, since the blend mode matters when the batch is flushed.
  Premultiplied = premultiplied;
}

// A vertex needs as many texture points as the batch has textures. A plain colour triangle in a
// textured batch therefore gets a zero point for each.
void TD3DTriTile::Add(const T3DPoint p[3], const TEffVertex* texturePoints, const uint32_t colors[3]) {
  CV_ASSERT(Batch, u"The tile has no open batch", kUnit);
  if (Batch->textureCount == 0 || !texturePoints) {
    std::vector<TFloatPoint> none(size_t(Batch->textureCount), TFloatPoint{0, 0});
    Batch->AddTriangle(p[0], p[1], p[2], none, none, none, colors[0], colors[1], colors[2]);
    return;
  }
  std::vector<TFloatPoint> c[3];
  for (int k = 0; k < 3; ++k) c[k].assign(1, TFloatPoint{texturePoints[k].X, texturePoints[k].Y});
  Batch->AddTriangle(p[0], p[1], p[2], c[0], c[1], c[2], colors[0], colors[1], colors[2]);
}

// Position and texture point are pulled out together, so the picture does not shift: with Left 0,
// x = 0 becomes -2 in both. The vertex value becomes the alpha, so 128 gives 0x80FFFFFF.
void TD3DTriTile::AddAlphaTriangle(const TEffVertex tri[3]) {
  TEffVertex pulled[3];
  T3DPoint p[3];
  uint32_t colors[3];
  for (int k = 0; k < 3; ++k) {
    pulled[k] = tri[k];
    if (pulled[k].X == float(Effecter->Rect.Left)) pulled[k].X -= kEdgePull;
    if (pulled[k].Y == float(Effecter->Rect.Top)) pulled[k].Y -= kEdgePull;
    p[k] = {pulled[k].X, pulled[k].Y, 0};
    colors[k] = ByteOf(tri[k].Value) << kAlphaShift | kOpaqueWhiteRgb;
  }
  Add(p, pulled, colors);
}

void TD3DTriTile::AddColorTriangle(const TEffVertex tri[3], const uint32_t colors[3]) {
  const T3DPoint p[3] = {{tri[0].X, tri[0].Y, 0}, {tri[1].X, tri[1].Y, 0}, {tri[2].X, tri[2].Y, 0}};
  Add(p, nullptr, colors);
}

// The source supplies the texture points and the shade, the destination just the positions; its
// Value is not read.
void TD3DTriTile::AddMappedTriangle(const TEffVertex source[3], const TEffVertex destination[3]) {
  const T3DPoint p[3] = {{destination[0].X, destination[0].Y, 0},
                         {destination[1].X, destination[1].Y, 0},
                         {destination[2].X, destination[2].Y, 0}};
  const uint32_t colors[3] = {ShadeColor(source[0].Value), ShadeColor(source[1].Value), ShadeColor(source[2].Value)};
  Add(p, source, colors);
}

// Unlike the flat variants, this keeps the depth the caller gives.
void TD3DTriTile::AddColorTriangle3D(const T3DPoint positions[3], const uint32_t colors[3]) {
  Add(positions, nullptr, colors);
}

void TD3DTriTile::AddMappedTriangle3D(const TEffVertex source[3], const T3DPoint positions[3]) {
  const uint32_t colors[3] = {ShadeColor(source[0].Value), ShadeColor(source[1].Value), ShadeColor(source[2].Value)};
  Add(positions, source, colors);
}

// Batch is cleared before the flush, so the tile can be opened again. The flush runs even without
// a ready device; just the blend mode changes are skipped then.
void TD3DTriTile::EndTriangles() {
  CV_ASSERT(Batch, u"The tile has no open batch", kUnit);
  TVertexBuffer* batch = std::exchange(Batch, nullptr);
  T3DRenderer* renderer = Effecter->Screen->IsDeviceReady() ? Effecter->Screen->renderer : nullptr;
  // Premultiplied batches blend their alpha as premultiplied pictures do.
  if (Premultiplied && renderer) renderer->SetBlendMode(bm_PremulAlpha);
  batch->Flush();
  // The mode is renderer state that outlives this batch, so later drawing would inherit it.
  if (Premultiplied && renderer) renderer->SetBlendMode(bm_Normal);
}

// The drawer makes its effecter through this maker.
namespace {

cv::TCustomD3DEffecter* MakeD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool) {
  return New<Dev3DEffects2::TCustomD3DEffecter>(screen, sharedPool);
}

// The maker is registered during static initialisation; the constant exists to give that call a
// place to run.
const bool effecterInstalled = (SetEffecterMaker(&MakeD3DEffecter), true);

}  // namespace

}  // namespace cv

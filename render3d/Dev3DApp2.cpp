/*
 * Draws coloured and textured quads on a window through a renderer that can vanish and come back
 * at any frame. AssignDevice or the outermost BeginScene makes the renderer; SetView loads the
 * matrices and keeps their product, so that quads can also be measured on the CPU. The drawing
 * calls collect triangles in one shared vertex buffer, whose Flush resolves the textures and
 * draws, and the outermost EndScene presents. Textures, shaders and vertex buffers register with
 * the screen, which drops their device halves when needed; these are made again on later use.
 * BeginScene and EndScene must pair, because a nesting count decides which call does the work.
 */
#include "render3d/Dev3DApp2.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/SysLock.h"
#include "core/cvLog.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/Dev3DDisplay.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"Dev3DApp2";
constexpr int32_t kDefaultRefreshRate = 60;
constexpr int32_t kSlowDisplayInterval = 15;
constexpr int32_t kMinTextureSide = 32;
// Leaves room for a whole soft quad: 2 inner triangles, 8 for four edges and 8 for four corners
// make 18. A batch with several textures may not overflow, so a smaller reserve than that would
// trip the assertion in AddTriangle.
constexpr int32_t kSceneTriangles = 32;
constexpr int32_t kSceneTextureSets = 2;
constexpr int32_t kMaxTextureLevels = 16;
constexpr float kNearPlane = 0.01f;
constexpr float kFarPlane = 1000000.0f;
constexpr double kTinyDivisor = 1e-6;
constexpr double kHugeReciprocal = 1e6;
// A quad whose corners come nearer the camera plane than this is not taken
// for one that covers the viewport.
constexpr double kQuadMinW = 1e-6;
// An edge of an upright quad this near a pixel centre leaves that pixel in
// doubt (the device snaps corners to 1/256 pixel); upright within a small
// part of that, which the rounding of corners given in floats stays under.
constexpr double kEdgeClearance = 1.0 / 64;
constexpr double kUprightTolerance = 1.0 / 1024;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kDrawNoTextures = df_VertexColor | df_VertexAlpha;
constexpr uint32_t kDrawVertexAlpha = df_Textured | df_VertexColor | df_VertexAlpha;
constexpr uint32_t kDrawOneTexture = df_Textured | df_VertexAlpha;
constexpr uint32_t kDrawSeveralTextures = df_Textured;

// Guards the engine pointer while it is made and while it is freed at exit. Callers of Get3DEngine
// use the returned pointer after the lock is gone.
std::mutex engineLock;
T3DEngine* engine;

void SystemSleep(uint32_t ms) { SleepMs(ms); }
// Atomic, so that the sleep function can be replaced while another thread is about to present.
std::atomic<TScreenSleep> screenSleep{SystemSleep};

struct Dev3DApp2Unit {
  ~Dev3DApp2Unit() {
    std::lock_guard<std::mutex> guard(engineLock);
    cv::Free(std::exchange(engine, nullptr));
  }
};

// The priority puts its construction ahead of objects with a higher number or none, so at exit the
// engine is freed after those have been destroyed.
__attribute__((init_priority(410))) Dev3DApp2Unit dev3DApp2Unit;

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Two empty rectangles count as equal whatever their coordinates, so a window without area that
// still has its renderer is not set up anew when it merely moves.
bool SameRect(const RECT& a, const RECT& b) {
  if (IsEmpty(a) && IsEmpty(b)) return true;
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

uint32_t WithAlpha(uint32_t color, uint32_t alpha) { return (color & 0x00FFFFFFu) | (alpha << 24); }

T3DPoint PlanePoint(T3DPoint origin, T3DPoint u, T3DPoint v, float a, float b) {
  return {origin.X + u.X * a + v.X * b, origin.Y + u.Y * a + v.Y * b, origin.Z + u.Z * a + v.Z * b};
}

// A size usable as a divisor; a scene or picture without size counts as
// one unit, so that views of it stay finite.
double SafeSize(double size) { return std::fabs(size) > kSafeDivisorLimit ? size : 1.0; }

TMatrix4 Identity() {
  TMatrix4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

}  // namespace

// About 0.577. ApplyView scales depth by it and the soft-edge code projects with it on the CPU;
// both must use the same factor, or the soft edges would no longer match what the device draws.
const double kProjectionFactor = std::tan(30.0 * 3.14159265358979323846 / 180.0);

T3DEngine* Get3DEngine() {
  std::lock_guard<std::mutex> guard(engineLock);
  // Without an EngineFactory the result is null and nothing is remembered, so a later call tries
  // again once a factory is set.
  if (!engine && EngineFactory) engine = EngineFactory();
  return engine;
}

void SetScreenSleep(TScreenSleep sleep) { screenSleep.store(sleep ? sleep : SystemSleep); }

void ScreenSleepMs(uint32_t ms) { screenSleep.load()(ms); }

// Milliseconds to keep between two presents. Rates up to 60, and unknown ones, give 15; above that
// it is the whole milliseconds of a frame less one, at least 1. A rate of 144 gives 1000 / 144 =
// 6, less one is 5.
int32_t PresentIntervalForRate(int32_t rate) {
  if (rate <= 0) rate = kDefaultRefreshRate;
  if (rate <= kDefaultRefreshRate) return kSlowDisplayInterval;
  return std::max(1, 1000 / rate - 1);
}

// ---------------------------------------------------------------------------
// Events and the removal notifier

TScreenEvent::TScreenEvent(T3DScreen* screen, TScreenEventCallback callback, void* userData)
    : screen(screen), callback(callback), userData(userData) {
  // The screen's list holds bare pointers with the newest event first. Whichever side is disposed
  // first therefore has to undo the link: the event in its Dispose, or the screen by clearing the
  // event's screen pointer.
  if (screen) {
    next = screen->events;
    screen->events = this;
  }
}

void TScreenEvent::Notify(int32_t kind, int32_t value) {
  if (callback) callback(userData, screen, kind, value);
}

void TScreenEvent::Dispose() {
  if (screen) {
    // Walks the links rather than the events, so removing the head needs no case of its own.
    for (TScreenEvent** link = &screen->events; *link; link = &(*link)->next)
      if (*link == this) {
        *link = next;
        break;
      }
  }
  screen = nullptr;
  next = nullptr;
  TRefObject::Dispose();
}

void TDeviceKilledMessenger::Dispose() {
  // A messenger disposed while it still names a screen makes that screen forget both the draw
  // device and the messenger. The screen's own Dispose clears the link first, so this part is then
  // skipped.
  if (screen) {
    screen->drawDevice = nullptr;
    screen->removalNotifier = nullptr;
  }
  screen = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The screen

T3DScreen::T3DScreen() {
  targetStack = New<TList>();
  // Must exist before the vertex buffer is made, since that registers itself here in its
  // constructor.
  deviceObjects = New<TList>();
  vertexBuffer = New<TVertexBuffer>(this);
  presentInterval = PresentIntervalForRate(DisplayRefreshRate());
}

// Takes the screen apart in dependency order. Events and the notifier are cut off first so that
// nothing calls back, then the renderer and the screen's own vertex buffer go, and last the
// objects owned elsewhere are detached.
void T3DScreen::Dispose() {
  while (events) {
    TScreenEvent* e = events;
    events = e->next;
    e->screen = nullptr;
    e->next = nullptr;
  }
  if (removalNotifier) {
    TDeviceKilledMessenger* notifier = std::exchange(removalNotifier, nullptr);
    // Cleared before the detach, so that the messenger's Dispose does not write into a screen that
    // is being taken apart.
    notifier->screen = nullptr;
    if (drawDevice) drawDevice->DetachAttachment(notifier);
    notifier->Free();
  }
  cv::Free(std::exchange(renderer, nullptr));
  // The buffer's Dispose calls RemoveDeviceObject, so it has to be freed while deviceObjects is
  // still there.
  TVertexBuffer* buffer = std::exchange(vertexBuffer, nullptr);
  cv::Free(buffer);
  targetStack->FreeItems();
  cv::Free(std::exchange(targetStack, nullptr));
  std::unique_lock<std::recursive_mutex> objectsHold(deviceObjectsLock);
  // These objects belong to others and may live on. They lose their device half and their screen
  // pointer, so that their own Dispose later does not reach for a screen that is gone.
  for (int32_t i = 0; i < deviceObjects->Count(); ++i) {
    auto* item = static_cast<TRefObject*>(deviceObjects->GetItem(i));
    if (auto* t = dynamic_cast<TCustomTexture*>(item)) {
      t->ReleaseTexture();
      t->screen = nullptr;
    } else if (auto* c = dynamic_cast<TCustomColoringTexture*>(item)) {
      c->ReleaseDeviceTexture();
      c->screen = nullptr;
    } else if (auto* v = dynamic_cast<TVertexBuffer*>(item)) {
      v->ReleaseVertexList();
      v->screen = nullptr;
    } else if (auto* s = dynamic_cast<TShader*>(item)) {
      s->ReleaseDeviceShader();
      s->screen = nullptr;
    }
  }
  cv::Free(std::exchange(deviceObjects, nullptr));
  // The mutex is a member of this object, so it is released before the base class finishes the
  // disposal.
  objectsHold.unlock();
  drawDevice = nullptr;
  TRefObject::Dispose();
}

RECT T3DScreen::WantedBounds(TDrawDevice* device) {
  RECT r;
  device->GetScreenRect(r);
  // Full screen takes the whole monitor under the device, while a windowed device keeps the bounds
  // it reports itself.
  if (device->fullScreen) return MonitorRectFor(r);
  return device->bounds;
}

void T3DScreen::AssignDevice(TDrawDevice* device) {
  CV_ASSERT(device, u"DrawDevice=nil", kUnit);
  RECT wanted = WantedBounds(device);
  GetCurrentLog()->AddRect(u"T3DScreen.AssignDevice, bounds= ", wanted);
  bool full = device->fullScreen;
  // Assigning the same device with the same area and mode changes nothing, so callers may repeat
  // the call cheaply.
  if (device == drawDevice && uint8_t(full) == fullScreen && SameRect(wanted, bounds)) return;
  if (device != drawDevice) {
    // One messenger moves along from device to device. It is detached from the old one first,
    // otherwise the end of that device would make the screen forget the new one.
    if (!removalNotifier) {
      removalNotifier = New<TDeviceKilledMessenger>();
      removalNotifier->screen = this;
    } else if (drawDevice) {
      drawDevice->DetachAttachment(removalNotifier);
    }
    device->attachments->Add(removalNotifier);
  }
  // A plain change of bounds on the same windowed device skips this and leaves the device halves
  // of the textures in place.
  if (device != drawDevice || fullScreen || full) ReleaseDeviceObjects();
  bounds = wanted;
  drawDevice = device;
  fullScreen = full;
  deviceNumber = device->deviceNumber;
  failedInits = 0;
  InitDevice();
}

// Resets the view to show the bounds one to one, drops the old renderer and asks the engine for a
// new one. With empty bounds it returns before DeviceLost, so a renderer made earlier stays. On
// any failure the renderer is null, and the next outermost BeginScene tries again.
void T3DScreen::InitDevice() {
  viewOnDevice = false;
  if (IsEmpty(bounds)) return;
  int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  view = TView3D{};
  view.viewport = {0, 0, w, h};
  view.visible = {float(bounds.left), float(bounds.top), float(bounds.right), float(bounds.bottom)};
  view.sizeW = float(w);
  view.sizeH = float(h);
  DeviceLost();
  // BeginScene may come here on every frame while no renderer can be made, so failures are logged
  // for the first attempt only. The count returns to zero on success or when a device is assigned.
  bool quiet = failedInits > 0;
  ++failedInits;
  T3DEngine* e = Get3DEngine();
  if (!drawDevice) {
    if (!quiet) GetCurrentLog()->AddLine(u"No window to draw");
    return;
  }
  if (!e || !e->CheckDeviceState()) {
    if (!quiet) GetCurrentLog()->AddLine(u"Can't init");
    return;
  }
  RECT screenRect;
  drawDevice->GetScreenRect(screenRect);
  adapter = e->ChooseAdapter(screenRect);
  TRendererParams params{};
  if (!e->GetDisplayMode(params.mode, adapter)) {
    if (!quiet) GetCurrentLog()->AddLine(u"Can't GetDisplayMode");
    return;
  }
  params.adapter = adapter;
  renderer = e->CreateRenderer(drawDevice, params);
  if (renderer) {
    // Gives the renderer a way to call DeviceLost, which clears the pointer held here.
    renderer->releaseCallback = TReleaseCallback::Of<&T3DScreen::DeviceLost>(this);
    failedInits = 0;
  }
}

void T3DScreen::DeviceLost() {
  // The member is null before Free runs, so a release callback that comes back into this function
  // finds nothing to free a second time.
  cv::Free(std::exchange(renderer, nullptr));
  shadersMade = 0;
  // The wrappers refer to surfaces of the renderer just dropped. The next outermost BeginScene
  // puts a new bottom entry on the empty stack.
  targetStack->FreeItems();
  for (TScreenEvent* e = events; e && e->screen; e = e->next) e->Notify(kScreenEventDeviceLost, 0);
}

void T3DScreen::AddDeviceObject(TRefObject* object) {
  std::lock_guard<std::recursive_mutex> hold(deviceObjectsLock);
  deviceObjects->Add(object);
}

void T3DScreen::RemoveDeviceObject(TRefObject* object) {
  std::lock_guard<std::recursive_mutex> hold(deviceObjectsLock);
  if (deviceObjects) deviceObjects->Remove(object);
}

// Drops the device halves while the objects stay registered with their sizes and bytecode.
// Textures come back in GetTexture, shaders in BeginScene and the vertex list in Reserve.
void T3DScreen::ReleaseDeviceObjects() {
  std::lock_guard<std::recursive_mutex> hold(deviceObjectsLock);
  for (int32_t i = 0; i < deviceObjects->Count(); ++i) {
    auto* item = static_cast<TRefObject*>(deviceObjects->GetItem(i));
    if (auto* v = dynamic_cast<TVertexBuffer*>(item))
      v->ReleaseVertexList();
    else if (auto* t = dynamic_cast<TCustomTexture*>(item))
      t->ReleaseTexture();
    else if (auto* c = dynamic_cast<TCustomColoringTexture*>(item))
      c->ReleaseDeviceTexture();
    else if (auto* s = dynamic_cast<TShader*>(item))
      s->ReleaseDeviceShader();
  }
}

// A pending renderer already exists but cannot draw yet, so a plain null test is not enough before
// using it.
bool T3DScreen::IsDeviceReady() const { return renderer && renderer->state != rs_Pending; }

// The smaller of the two limits, or the larger when one of them is missing: 0 and 4096 give 4096.
// Zero means no known limit, and TextureSide takes it so.
int32_t T3DScreen::MaxTextureSide() {
  T3DEngine* e = Get3DEngine();
  if (!e) return 0;
  int32_t w = e->GetCapsValue("MaxTexWidth", adapter), h = e->GetCapsValue("MaxTexHeight", adapter);
  if (w <= 0 || h <= 0) return std::max(w, h);
  return std::min(w, h);
}

// The nesting count rises even when the result is false, so a failed call needs its EndScene too.
// Inner calls return true at once without testing the device.
bool T3DScreen::BeginScene() {
  if (++sceneNesting != 1) return true;
  if (drawDevice) {
    RECT wanted = WantedBounds(drawDevice);
    bool full = drawDevice->fullScreen;
    // Any difference in area, device number or mode replaces the renderer, and so does having
    // none. This is how a resized window or an earlier failed attempt is picked up, without any
    // message to the screen.
    bool keep = renderer && SameRect(wanted, bounds) && drawDevice->deviceNumber == deviceNumber &&
                uint8_t(full) == fullScreen;
    if (!keep) {
      if (failedInits == 0) GetCurrentLog()->AddRect(u"T3DScreen.BeginScene, R= ", wanted);
      if (fullScreen || full) ReleaseDeviceObjects();
      fullScreen = full;
      bounds = wanted;
      deviceNumber = drawDevice->deviceNumber;
      InitDevice();
    }
  }
  bool ready = IsDeviceReady();
  // Runs on the first ready frame after a loss or a pending renderer. A shader is skipped when it
  // still has a device half that does not ask to be made again.
  if (ready && !shadersMade) {
    std::lock_guard<std::recursive_mutex> hold(deviceObjectsLock);
    for (int32_t i = 0; i < deviceObjects->Count(); ++i)
      if (auto* s = dynamic_cast<TShader*>(static_cast<TRefObject*>(deviceObjects->GetItem(i))))
        if (!s->deviceShader || s->deviceShader->recreate) s->MakeDeviceShader();
  }
  shadersMade = ready;
  if (!ready) return false;
  renderer->SetCullMode(true);
  vertexBuffer->Reserve(kSceneTriangles, kSceneTextureSets);
  // The bottom entry remembers the renderer's own target, which SetRenderTarget returns to when
  // the last texture target is taken off.
  if (targetStack->Count() == 0 && renderer) {
    auto* bottom = New<TRenderTargetWrapper>();
    bottom->surface = renderer->GetRenderTarget();
    targetStack->Add(bottom);
    TView3D v = view;
    v.shiftX = v.shiftY = 0;
    SetView(v);
  }
  if (renderer) renderer->BeginScene();
  // Beginning a scene sets the target again, which gives the device the
  // target's whole viewport until the next view.
  viewOnDevice = false;
  return true;
}

// An inner call only lowers the count and returns true. The outermost one ends the scene and, if
// asked, presents; it returns false when the device is not ready.
bool T3DScreen::EndScene(bool present) {
  CV_ASSERT(sceneNesting > 0, u"EndScene without BeginScene", kUnit);
  --sceneNesting;
  if (sceneNesting > 0 || !IsDeviceReady()) return sceneNesting > 0;
  // Holds a reference, because EndScene may lead to DeviceLost, which frees the screen's own while
  // the call is still running.
  TRef<T3DRenderer> hold(renderer);
  bool ok = renderer->EndScene();
  // The bounds are moved to start at zero, as the back buffer does. Present tests the renderer
  // again, so one lost in EndScene gives false.
  if (present) ok = Present({0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top});
  return ok;
}

bool T3DScreen::Present(const RECT& rect) {
  // The unsigned difference stays right when the millisecond count wraps round.
  uint32_t elapsed = ReadMsClock() - lastPresentTime;
  // Waits for the rest of the interval less one millisecond: with 15 wanted and 5 gone it sleeps
  // 9. The test before it keeps the unsigned subtraction from going below zero.
  if (elapsed < uint32_t(presentInterval)) screenSleep.load()(uint32_t(presentInterval) - elapsed - 1);
  bool ok = renderer && renderer->Present(&rect, &rect);
  lastPresentTime = ReadMsClock();
  return ok;
}

void T3DScreen::Clear(uint32_t color, bool withDepth) {
  if (!IsDeviceReady()) return;
  int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  RECT r{-1, -1, w + 1, h + 1};
  renderer->Clear(&r, 1, color, withDepth ? 1.0f : 0.0f, withDepth ? (cf_Target | cf_Depth) : cf_Target);
}

void T3DScreen::ClearRect(uint32_t color, const RECT& rect) {
  if (!IsDeviceReady()) return;
  renderer->Clear(&rect, 1, color, 0.0f, cf_Target);
}

// The target's area in the coordinates of whoever set it: a 256 by 256 texture set with origin
// 100, 50 gives 100, 50, 356, 306.
RECT T3DScreen::GetTargetRect() {
  if (!renderer) return {0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
  T3DSurface* target = renderer->GetRenderTarget();
  TSize size = target ? target->GetSize() : TSize{0, 0};
  return {targetOrigin.x, targetOrigin.y, targetOrigin.x + size.cx, targetOrigin.y + size.cy};
}

void T3DScreen::SetView(const TView3D& newView) {
  // Dropping an empty viewport here keeps the divisions by its width and height in ApplyView
  // finite.
  if (!IsDeviceReady() || IsEmpty(newView.viewport)) return;
  ApplyView(newView);
}

void T3DScreen::ApplyView(const TView3D& v) {
  // Stays true only if the viewport and all three matrices reach the device. QuadPixelRect and
  // QuadCoversViewport give no answer without it, since clipFromWorld would not describe what is
  // drawn.
  viewOnDevice = renderer->SetViewport(v.viewport, 0.0f, 1.0f);
  view = v;
  double vw = v.viewport.right - v.viewport.left, vh = v.viewport.bottom - v.viewport.top;
  invViewportW = 1.0 / vw;
  invViewportH = 1.0 / vh;
  double visibleW = double(v.visible.Right) - v.visible.Left, visibleH = double(v.visible.Bottom) - v.visible.Top;
  // A view without scene size shows its visible area one to one.
  double sizeW = SafeSize(std::fabs(double(v.sizeW)) > kSafeDivisorLimit ? v.sizeW : visibleW);
  double sizeH = SafeSize(std::fabs(double(v.sizeH)) > kSafeDivisorLimit ? v.sizeH : visibleH);
  scaleX = visibleW / sizeW;
  scaleY = visibleH / sizeH;
  invScaleX = 1.0 / SafeSize(scaleX);
  invScaleY = 1.0 / SafeSize(scaleY);
  // With no shift, origin or pixel offset and a viewport starting at 0, scene x at depth 0 lands
  // on pixel x * scaleX + centreX. The viewport's middle thereby lands on the middle of the
  // visible area. For a viewport 300 wide, visible 0 to 400 and sizeW 200, scaleX is 2 and centreX
  // is 200 - 300 = -100, so x 150 lands on 200.
  centreX = v.visible.Left + visibleW / 2 - vw * scaleX / 2;
  centreY = v.visible.Top + visibleH / 2 - vh * scaleY / 2;
  TFloatPoint offset = renderer->GetPixelCenterOffset();
  double ox = offset.X, oy = offset.Y, invW = invViewportW, invH = invViewportH, t = kProjectionFactor;
  TMatrix4 world = Identity();
  // Maps pixels to the device's -1 to 1 range with y turned upwards: for a viewport 200 wide
  // starting at 0, and no offset or origin, x 0, 100 and 200 become -1, 0 and 1.
  world.m[0][0] = float(2 * invW);
  world.m[1][1] = float(-2 * invH);
  world.m[2][0] = float(-2 * ox * invW * invH);
  world.m[2][1] = float(2 * oy * invH * invH);
  world.m[2][2] = float(t / sizeH);
  world.m[3][0] = float(-2 * ox * invW - 2 * (v.viewport.left - v.originX) * invW - 1);
  world.m[3][1] = float(2 * oy * invH + 2 * (v.viewport.top - v.originY) * invH + 1);
  // Puts the plane z = 0 at view depth 1. The projection divides by that depth, so points on this
  // plane are drawn without any perspective change in size.
  world.m[3][2] = 1.0f;
  TMatrix4 viewMatrix = Identity();
  viewMatrix.m[2][0] = float(2 * centreX * invW * invScaleX + (1 - invScaleX));
  viewMatrix.m[2][1] = float((invScaleY - 1) - 2 * centreY * invH * invScaleY);
  viewMatrix.m[3][0] = float(v.shiftX);
  viewMatrix.m[3][1] = float(-v.shiftY);
  TMatrix4 projection = Identity();
  projection.m[0][0] = float(scaleX);
  projection.m[1][1] = float(scaleY);
  // The usual projection for row vectors: view depth kNearPlane becomes 0 and kFarPlane becomes 1,
  // and the depth itself becomes w through the 1 below.
  projection.m[2][2] = kFarPlane / (kFarPlane - kNearPlane);
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -kNearPlane * kFarPlane / (kFarPlane - kNearPlane);
  projection.m[3][3] = 0.0f;
  viewOnDevice = renderer->SetTransform(tt_World, world) && viewOnDevice;
  viewOnDevice = renderer->SetTransform(tt_View, viewMatrix) && viewOnDevice;
  viewOnDevice = renderer->SetTransform(tt_Projection, projection) && viewOnDevice;
  // Multiplied in doubles, but from the same rounded floats the device was given, so that CPU
  // results follow the device's closely. Points are row vectors, so the order is world, view,
  // projection and row 3 holds the translation.
  double worldView[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(world.m[r][k]) * double(viewMatrix.m[k][c]);
      worldView[r][c] = sum;
    }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += worldView[r][k] * double(projection.m[k][c]);
      clipFromWorld[r][c] = sum;
    }
}

// Takes a scene point through clipFromWorld to viewport pixels. It returns false, before setting
// any output, for a point on or outside the near or far plane; the negated comparisons turn away
// NaN as well.
bool T3DScreen::ProjectToViewport(T3DPoint p, double& x, double& y, double& w) const {
  const double in[3] = {p.X, p.Y, p.Z};
  double out[4];
  for (int c = 0; c < 4; ++c)
    out[c] = in[0] * clipFromWorld[0][c] + in[1] * clipFromWorld[1][c] + in[2] * clipFromWorld[2][c] +
             clipFromWorld[3][c];
  // Strictly inside the depth range and well in front: no plane cuts it.
  if (!(out[3] > kQuadMinW) || !(out[2] > 0) || !(out[2] < out[3])) return false;
  const double vx = view.viewport.left, vy = view.viewport.top;
  const double vw = double(view.viewport.right) - vx, vh = double(view.viewport.bottom) - vy;
  // As the device projects, step for step.
  const double rhw = 1.0 / out[3];
  // In a viewport 200 by 200 at 0, 0, a point with x and y 0.5 after the division lands on pixel
  // 150, 50, since y runs downwards on the screen.
  x = vx + (1.0 + out[0] * rhw) * vw * 0.5;
  y = vy + (1.0 - out[1] * rhw) * vh * 0.5;
  w = out[3];
  return std::isfinite(x) && std::isfinite(y);
}

// Finds the exact pixels that an upright quad fills. False means that the answer is in doubt or
// that there are no such pixels, and pixels is then left as it was, so a caller must not read
// false as an empty quad.
bool T3DScreen::QuadPixelRect(T3DPoint p0, T3DPoint p1, T3DPoint p2, RECT& pixels) const {
  if (!viewOnDevice) return false;
  // The fourth corner completes the parallelogram and stands between p1 and p2, so that the
  // corners run round the quad in order.
  const T3DPoint corners[4] = {p0, p1, {p1.X + p2.X - p0.X, p1.Y + p2.Y - p0.Y, p1.Z + p2.Z - p0.Z}, p2};
  double sx[4], sy[4], w[4];
  for (int i = 0; i < 4; ++i)
    if (!ProjectToViewport(corners[i], sx[i], sy[i], w[i])) return false;
  const double x0 = *std::min_element(sx, sx + 4), x1 = *std::max_element(sx, sx + 4);
  const double y0 = *std::min_element(sy, sy + 4), y1 = *std::max_element(sy, sy + 4);
  // Every corner has to lie on an extreme x and on an extreme y. A rotated or slanted quad has a
  // corner that fails one of the two.
  for (int i = 0; i < 4; ++i) {
    const bool onX = std::fabs(sx[i] - x0) <= kUprightTolerance || std::fabs(sx[i] - x1) <= kUprightTolerance;
    const bool onY = std::fabs(sy[i] - y0) <= kUprightTolerance || std::fabs(sy[i] - y1) <= kUprightTolerance;
    if (!onX || !onY) return false;
  }
  // A pixel is reached when its centre (whole coordinates) lies at or after
  // the left and top edges and before the right and bottom ones.
  const auto first = [](double edge, LONG low, LONG& at) {
    if (edge <= double(low) - 0.5) {
      at = low;
      return true;
    }
    if (std::fabs(edge - std::nearbyint(edge)) < kEdgeClearance) return false;
    at = LONG(std::ceil(edge));
    return true;
  };
  // The same for a right or bottom edge, giving an exclusive bound: 20.6 gives 21, so pixel 20 is
  // the last one filled.
  const auto last = [](double edge, LONG high, LONG& at) {
    if (edge >= double(high) - 0.5) {
      at = high;
      return true;
    }
    if (std::fabs(edge - std::nearbyint(edge)) < kEdgeClearance) return false;
    at = LONG(std::ceil(edge));
    return true;
  };
  const RECT& vp = view.viewport;
  if (!(x1 - x0 < 4.0 * (double(vp.right) - vp.left) + 4) || !(y1 - y0 < 4.0 * (double(vp.bottom) - vp.top) + 4))
    return false;
  RECT r{};
  if (!first(x0, vp.left, r.left) || !first(y0, vp.top, r.top) || !last(x1, vp.right, r.right) ||
      !last(y1, vp.bottom, r.bottom))
    return false;
  r.left = std::max(r.left, vp.left);
  r.top = std::max(r.top, vp.top);
  r.right = std::min(r.right, vp.right);
  r.bottom = std::min(r.bottom, vp.bottom);
  // A quad lying beside the viewport ends here with nothing left after clipping.
  if (r.left >= r.right || r.top >= r.bottom) return false;
  pixels = r;
  return true;
}

// Tells whether a quad, which may be rotated, covers the whole viewport with one pixel to spare on
// each side. False also stands for a quad that could not be projected.
bool T3DScreen::QuadCoversViewport(T3DPoint p0, T3DPoint p1, T3DPoint p2) const {
  if (!viewOnDevice) return false;
  const T3DPoint corners[4] = {p0, p1, {p1.X + p2.X - p0.X, p1.Y + p2.Y - p0.Y, p1.Z + p2.Z - p0.Z}, p2};
  const double vx = view.viewport.left, vy = view.viewport.top;
  const double vw = double(view.viewport.right) - vx, vh = double(view.viewport.bottom) - vy;
  double sx[4], sy[4], w;
  for (int i = 0; i < 4; ++i)
    if (!ProjectToViewport(corners[i], sx[i], sy[i], w)) return false;
  // Every corner of the widened viewport on the inner side of every edge of
  // the convex quad, whichever way round it turns.
  const double left = vx - 1, top = vy - 1, right = vx + vw + 1, bottom = vy + vh + 1;
  const double px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
  int sign = 0;
  for (int e = 0; e < 4; ++e) {
    const int f = (e + 1) % 4;
    const double ex = sx[f] - sx[e], ey = sy[f] - sy[e];
    for (int k = 0; k < 4; ++k) {
      // The sign tells on which side of the edge the point lies. It must be the same for all
      // sixteen pairs; zero, which a point on the edge or a quad without area gives, counts as not
      // covered.
      const double cross = ex * (py[k] - sy[e]) - ey * (px[k] - sx[e]);
      const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
      if (s == 0 || (sign != 0 && s != sign)) return false;
      sign = s;
    }
  }
  return true;
}

// A texture pushes a new target and null pops back to the one below. The view is then set again to
// span the whole new target, with the shift cleared.
void T3DScreen::SetRenderTarget(TCustomTexture* texture, int32_t x, int32_t y) {
  if (!IsDeviceReady()) return;
  if (targetStack->Count() == 0) {
    auto* bottom = New<TRenderTargetWrapper>();
    bottom->surface = renderer->GetRenderTarget();
    targetStack->Add(bottom);
  }
  if (texture) {
    T3DTexture* t = texture->GetTexture();
    T3DSurface* surface = t ? t->GetSurface(0) : nullptr;
    // Leaves before anything is pushed, so the stack and the device keep the current target.
    if (!surface) return;
    targetOrigin = {x, y};
    auto* wrapper = New<TRenderTargetWrapper>();
    wrapper->origin = targetOrigin;
    wrapper->surface = surface;
    targetStack->Add(wrapper);
    renderer->SetRenderTarget(surface);
    viewOnDevice = false;
  } else {
    // The bottom entry is not removed, so a null call too many simply sets the original target
    // again.
    if (targetStack->Count() > 1) {
      auto* top = dynamic_cast<TRenderTargetWrapper*>(static_cast<TRefObject*>(targetStack->Last()));
      CV_ASSERT(top, u"Render-target stack without wrapper", kUnit);
      targetStack->Delete(targetStack->Count() - 1);
      top->Free();
    }
    auto* top = dynamic_cast<TRenderTargetWrapper*>(static_cast<TRefObject*>(targetStack->Last()));
    CV_ASSERT(top, u"Render-target stack without wrapper", kUnit);
    renderer->SetRenderTarget(top->surface);
    viewOnDevice = false;
    targetOrigin = top->origin;
  }
  // Tested again because the calls above may have led to DeviceLost.
  if (!renderer) return;
  TView3D v = view;
  RECT r = GetTargetRect();
  // GetTargetRect adds the origin and this takes it off again, so the viewport runs from 0, 0 to
  // the size of the target.
  v.viewport = {r.left - targetOrigin.x, r.top - targetOrigin.y, r.right - targetOrigin.x, r.bottom - targetOrigin.y};
  v.shiftX = v.shiftY = 0;
  SetView(v);
}

void T3DScreen::FillColorQuad(T3DPoint p0, T3DPoint p1, T3DPoint p2, T3DPoint p3, uint32_t c0, uint32_t c1,
                              uint32_t c2, uint32_t c3) {
  if (!IsDeviceReady()) return;
  // The corners go in zigzag order: p1 and p2 form the diagonal shared by both triangles, with p0
  // and p3 on either side. The coordinate lists are empty because AddTriangle demands one entry
  // per texture and there are none.
  vertexBuffer->BeginBatch({}, 0);
  vertexBuffer->AddTriangle(p0, p1, p2, {}, {}, {}, c0, c1, c2);
  vertexBuffer->AddTriangle(p1, p3, p2, {}, {}, {}, c1, c3, c2);
  vertexBuffer->Flush();
}

void T3DScreen::DrawTexturedQuad(const std::vector<TCustomTexture*>& textures, T3DPoint origin, TFloatPoint offset,
                                 T3DPoint axisU, T3DPoint axisV, const std::vector<TFloatRect>& rects, uint32_t c0,
                                 uint32_t c1, uint32_t c2, uint32_t c3) {
  if (!IsDeviceReady() || rects.empty()) return;
  // The first rectangle gives both the shape of the quad and the coordinates of texture 0.
  // Textures without a rectangle of their own use it as well.
  const TFloatRect& r = rects[0];
  // The offset is the picture point that lands on the origin: a rectangle from 0 to 100 with
  // offset 50 runs from -50 to 50 along the axis. Texture coordinates are not moved by it.
  T3DPoint lb = PlanePoint(origin, axisU, axisV, r.Left - offset.X, r.Bottom - offset.Y);
  T3DPoint lt = PlanePoint(origin, axisU, axisV, r.Left - offset.X, r.Top - offset.Y);
  T3DPoint rb = PlanePoint(origin, axisU, axisV, r.Right - offset.X, r.Bottom - offset.Y);
  T3DPoint rt = PlanePoint(origin, axisU, axisV, r.Right - offset.X, r.Top - offset.Y);
  size_t n = textures.size();
  std::vector<TFloatPoint> clb(n), clt(n), crb(n), crt(n);
  for (size_t i = 0; i < n; ++i) {
    const TFloatRect& t = i < rects.size() ? rects[i] : rects[0];
    clb[i] = {t.Left, t.Bottom};
    clt[i] = {t.Left, t.Top};
    crb[i] = {t.Right, t.Bottom};
    crt[i] = {t.Right, t.Top};
  }
  vertexBuffer->BeginBatch(textures, int32_t(n));
  // The colours belong to left bottom, left top, right bottom and right top, in that order.
  vertexBuffer->AddTriangle(lb, lt, rb, clb, clt, crb, c0, c1, c2);
  vertexBuffer->AddTriangle(rb, lt, rt, crb, clt, crt, c2, c1, c3);
  vertexBuffer->Flush();
}

void T3DScreen::DrawTextureQuad(TCustomTexture* texture, T3DPoint origin, TFloatPoint offset, T3DPoint axisU,
                                T3DPoint axisV, const TFloatRect& rect) {
  CV_ASSERT(texture, u"DrawTextureQuad without texture", kUnit);
  if (texture->opacity == 0) return;
  // The opacity travels as the alpha of a white vertex colour: 128 gives 0x80FFFFFF.
  uint32_t c = WithAlpha(kWhite, texture->opacity);
  DrawTexturedQuad({texture}, origin, offset, axisU, axisV, {rect}, c, c, c, c);
}

// Builds a 4 by 4 grid, numbered row by row. Points 5, 6, 9 and 10 are the quad's corners, and the
// ring around them lies about one screen pixel further out, for DrawSoftQuad to fade across.
void T3DScreen::BuildSoftEdgeGrid(TSoftEdgeGrid& grid, const TBasis3F& basis, TFloatPoint offset, T3DPoint camera,
                                  const TFloatRect& r, uint32_t edges) {
  T3DPoint o = basis.Origin, u = basis.AxisX, v = basis.AxisY;
  T3DPoint& c5 = grid.points[5];
  T3DPoint& c6 = grid.points[6];
  T3DPoint& c9 = grid.points[9];
  T3DPoint& c10 = grid.points[10];
  c5 = PlanePoint(o, u, v, r.Left - offset.X, r.Top - offset.Y);
  c6 = PlanePoint(o, u, v, r.Right - offset.X, r.Top - offset.Y);
  c9 = PlanePoint(o, u, v, r.Left - offset.X, r.Bottom - offset.Y);
  c10 = PlanePoint(o, u, v, r.Right - offset.X, r.Bottom - offset.Y);
  double t = kProjectionFactor;
  TFloatPoint s5 = ProjectPointToScreen(c5, camera, t), s6 = ProjectPointToScreen(c6, camera, t);
  TFloatPoint s9 = ProjectPointToScreen(c9, camera, t), s10 = ProjectPointToScreen(c10, camera, t);
  bool back = IsPlaneBackFacing(basis, camera);
  auto normal = [&](uint32_t edge, TFloatPoint from, TFloatPoint to, double scale) -> TFloatPoint {
    // An edge that is not soft gets no normal, so its outer points fall on the corners.
    if (!(edges & edge)) return {0, 0};
    double dx = double(to.X) - from.X, dy = double(to.Y) - from.Y;
    // Turns the edge's screen direction by a right angle. A plane seen from behind runs the other
    // way round on the screen, so the turn is reversed to keep the normal pointing outwards.
    double nx = back ? dy : -dy, ny = back ? -dx : dx;
    // Dividing by the larger component makes the step exactly one unit along the main direction,
    // also for slanted edges.
    double m = std::max(std::fabs(nx), std::fabs(ny));
    if (m != 0) {
      nx /= m;
      ny /= m;
    }
    return {float(nx * scale), float(ny * scale)};
  };
  TFloatPoint nLeft = normal(kEdgeLeft, s9, s5, invScaleX);
  TFloatPoint nTop = normal(kEdgeTop, s5, s6, invScaleY);
  TFloatPoint nRight = normal(kEdgeRight, s6, s10, invScaleX);
  TFloatPoint nBottom = normal(kEdgeBottom, s10, s9, invScaleY);
  auto moved = [&](const T3DPoint& c, TFloatPoint n) -> T3DPoint {
    // Undoes the shrinking by depth, so that the ring looks equally wide everywhere. With camera.Z
    // -100 and c.Z * t = 100 the factor is 2, as that point is drawn at half size.
    double k = std::fabs(double(camera.Z)) > kSafeDivisorLimit ? 1.0 - double(c.Z) * t / camera.Z : 1.0;
    return {float(c.X + n.X * k), float(c.Y + n.Y * k), c.Z};
  };
  T3DPoint* p = grid.points;
  p[1] = moved(c5, nTop);
  p[4] = moved(c5, nLeft);
  p[2] = moved(c6, nTop);
  p[7] = moved(c6, nRight);
  p[8] = moved(c9, nLeft);
  p[13] = moved(c9, nBottom);
  p[11] = moved(c10, nRight);
  p[14] = moved(c10, nBottom);
  // A ring corner takes the steps of both its edges, added together.
  auto both = [](const T3DPoint& c, const T3DPoint& a, const T3DPoint& b) -> T3DPoint {
    return {c.X + (a.X - c.X) + (b.X - c.X), c.Y + (a.Y - c.Y) + (b.Y - c.Y), c.Z + (a.Z - c.Z) + (b.Z - c.Z)};
  };
  p[0] = both(c5, p[1], p[4]);
  p[3] = both(c6, p[2], p[7]);
  p[12] = both(c9, p[13], p[8]);
  p[15] = both(c10, p[14], p[11]);
  TFloatPoint* tc = grid.texCoords;
  // Each ring point repeats the texture coordinates of its corner, so the outermost texels are
  // stretched outwards and the ring never samples beyond the rectangle.
  tc[5] = tc[0] = tc[1] = tc[4] = {r.Left, r.Top};
  tc[6] = tc[2] = tc[3] = tc[7] = {r.Right, r.Top};
  tc[9] = tc[8] = tc[12] = tc[13] = {r.Left, r.Bottom};
  tc[10] = tc[11] = tc[14] = tc[15] = {r.Right, r.Bottom};
}

void T3DScreen::DrawSoftQuad(const std::vector<TCustomTexture*>& textures, const TSoftEdgeGrid& grid, uint32_t c0,
                             uint32_t c1, uint32_t c2, uint32_t c3, uint32_t edges) {
  size_t n = textures.size();
  CV_ASSERT(n == 0 || n == 1 || n == 3, u"Soft quad with a texture count other than 0, 1 or 3", kUnit);
  if (!IsDeviceReady()) return;
  vertexBuffer->BeginBatch(textures, int32_t(n));
  // Has to follow BeginBatch, whose Flush resets it. Without it the alpha of the ring would not
  // choose the blended drawing flags.
  vertexBuffer->vertexAlpha = 1;
  auto colourOf = [&](int index) {
    int row = index / 4, column = index % 4;
    uint32_t c = row < 2 ? (column < 2 ? c0 : c1) : (column < 2 ? c2 : c3);
    bool inner = index == 5 || index == 6 || index == 9 || index == 10;
    // The ring keeps the corner's colour with alpha 0, so an edge fades out without shifting in
    // colour.
    return inner ? c : WithAlpha(c, 0);
  };
  auto coordsOf = [&](int index) {
    std::vector<TFloatPoint> coords(n);
    for (size_t i = 0; i < n; ++i) {
      TFloatPoint c = grid.texCoords[index];
      // Textures after the first are addressed at half the coordinates, for planes of half the
      // size: 100 becomes 50.
      coords[i] = i == 0 ? c : TFloatPoint{c.X / 2, c.Y / 2};
    }
    return coords;
  };
  auto triangle = [&](int a, int b, int c) {
    vertexBuffer->AddTriangle(grid.points[a], grid.points[b], grid.points[c], coordsOf(a), coordsOf(b), coordsOf(c),
                              colourOf(a), colourOf(b), colourOf(c));
  };
  auto quad = [&](int q0, int q1, int q2, int q3) {
    triangle(q0, q1, q3);
    triangle(q3, q1, q2);
  };
  triangle(9, 5, 10);
  triangle(10, 5, 6);
  if (edges & kEdgeLeft) quad(8, 4, 5, 9);
  if (edges & kEdgeTop) quad(5, 1, 2, 6);
  if (edges & kEdgeRight) quad(10, 6, 7, 11);
  if (edges & kEdgeBottom) quad(13, 9, 10, 14);
  // A corner piece is drawn only when both of its edges are soft; next to a hard edge it would
  // have no width.
  if ((edges & kEdgeLeft) && (edges & kEdgeTop)) quad(4, 0, 1, 5);
  if ((edges & kEdgeTop) && (edges & kEdgeRight)) quad(6, 2, 3, 7);
  if ((edges & kEdgeLeft) && (edges & kEdgeBottom)) quad(12, 8, 9, 13);
  if ((edges & kEdgeRight) && (edges & kEdgeBottom)) quad(14, 10, 11, 15);
  vertexBuffer->Flush();
}

// ---------------------------------------------------------------------------
// Projection helpers

bool IsPlaneBackFacing(const TBasis3F& basis, T3DPoint camera) {
  // Camera.Z is measured in depths already multiplied by kProjectionFactor, so dividing gives the
  // eye's depth in scene units before the point is taken into the plane's own axes.
  T3DPoint p{camera.X, camera.Y, float(camera.Z / kProjectionFactor)};
  return basis.ToLocal(p).Z < 0;
}

TFloatPoint ProjectPointToScreen(T3DPoint p, T3DPoint camera, double factor) {
  // Points at depth 0 keep their x and y. With the camera at 0, 0, -100 and p.Z * factor = 100, x
  // 50 becomes 25. A point nearly level with the eye gets a large fixed reciprocal instead of a
  // division by zero.
  double x = p.Z * factor - camera.Z;
  double d = std::fabs(x) < kTinyDivisor ? kHugeReciprocal : 1.0 / x;
  return {float(camera.X + (double(camera.X) - p.X) * camera.Z * d),
          float(camera.Y + (double(camera.Y) - p.Y) * camera.Z * d)};
}

// Goes back from a screen point to the plane by cutting the line from the camera with it. X and Y
// come back in scene units, but the returned Z is the depth multiplied by factor, so it must not
// be passed to ProjectPointToScreen unchanged.
T3DPoint UnprojectPointToPlane(TFloatPoint s, const TBasis3F& plane, T3DPoint camera, double factor) {
  CV_ASSERT(camera.Z != 0, u"  Camera.Z = 0  ", kUnit);
  T3DPoint n = CrossVector3F(plane.AxisX, plane.AxisY);
  T3DPoint o = plane.Origin;
  double ez = -double(camera.Z);
  double b = ((s.X - camera.X) / ez) * factor * n.X + ((s.Y - camera.Y) / ez) * factor * n.Y + n.Z;
  // A plane seen edge-on has no clear crossing, so a tiny divisor keeps the result finite though
  // very far away.
  if (std::fabs(b) < kTinyDivisor) b = kTinyDivisor;
  double z = ((double(o.X) - s.X) * factor * n.X + (double(o.Y) - s.Y) * factor * n.Y + double(o.Z) * n.Z * factor) / b;
  return {float(camera.X + (double(s.X) - camera.X) * (z - camera.Z) / ez),
          float(camera.Y + (double(s.Y) - camera.Y) * (z - camera.Z) / ez), float(z)};
}

// ---------------------------------------------------------------------------
// Custom textures

int32_t TextureSide(int32_t n, int32_t maximum) {
  // Rounds up to a power of two from 32 and then applies the limit: 33 gives 64, and 5000 under a
  // limit of 4096 gives 4096.
  if (n <= 0) return 0;
  int64_t side = kMinTextureSide;
  while (side < n) side *= 2;
  if (maximum > 0 && side > maximum) side = maximum;
  return int32_t(side);
}

namespace {

// One row of the half level from two rows of the level above, each byte the
// rounded-down mean of its four; the rows are of different bitmaps.
void HalveRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out, int32_t width) {
  for (int32_t x = 0; x < width; ++x)
    for (int c = 0; c < 4; ++c) {
      // One output pixel takes two source pixels of 4 bytes from each row, hence the step of 8.
      // Each channel is averaged apart: 10, 11, 11 and 11 add up to 43 and give 10.
      size_t i = size_t(x) * 8 + size_t(c);
      out[size_t(x) * 4 + size_t(c)] = uint8_t((a[i] + a[i + 4] + b[i] + b[i + 4]) >> 2);
    }
}

}  // namespace

void MakeHalfLevel(TBitmap* source, TBitmap* destination) {
  CV_ASSERT(source && destination, u"MakeHalfLevel without bitmap", kUnit);
  CV_ASSERT(source->PixelFormat == destination->PixelFormat, u"MakeHalfLevel formats differ", kUnit);
  CV_ASSERT(source->PixelFormat == A8R8G8B8 || source->PixelFormat == A8r8g8b8, u"MakeHalfLevel needs 32-bit ARGB",
            kUnit);
  auto* s = dynamic_cast<TSysBitmap*>(source);
  auto* d = dynamic_cast<TSysBitmap*>(destination);
  // The direct path needs exact halves. A side that is already 1 cannot halve, so such levels go
  // through the bilinear resize below.
  if (s && d && d->Width * 2 == s->Width && d->Height * 2 == s->Height) {
    for (int32_t y = 0; y < d->Height; ++y)
      HalveRows(s->ScanLines[size_t(2 * y)], s->ScanLines[size_t(2 * y + 1)], d->ScanLines[size_t(y)], d->Width);
    return;
  }
  ResizeBitmapBilinear(destination, source);
}

TCustomTexture::TCustomTexture(T3DScreen* owner) : screen(owner) {
  CV_ASSERT(owner, u"Screen=nil", kUnit);
  // Registers a bare pointer, which Dispose has to take back unless the screen went first and
  // cleared the link.
  screen->AddDeviceObject(this);
  format = tf_A8R8G8B8;
  opacity = 255;
}

void TCustomTexture::Dispose() {
  ReleaseTexture();
  if (screen) screen->RemoveDeviceObject(this);
  screen = nullptr;
  TRefObject::Dispose();
}

void TCustomTexture::SetSize(int32_t newWidth, int32_t newHeight) {
  if (newWidth == width && newHeight == height) return;
  // Any new size drops the device texture, even when it rounds to the same sides, because the
  // content has to be filled again.
  ReleaseTexture();
  width = newWidth;
  height = newHeight;
  int32_t maximum = screen ? screen->MaxTextureSide() : 0;
  textureWidth = TextureSide(width, maximum);
  textureHeight = TextureSide(height, maximum);
  // AddTriangle multiplies by these to turn texels into fractions: a picture 100 wide sits in a
  // texture of 128, so texel 64 becomes 0.5.
  invTextureWidth = textureWidth > 0 ? 1.0 / textureWidth : 0.0;
  invTextureHeight = textureHeight > 0 ? 1.0 / textureHeight : 0.0;
}

void TCustomTexture::SetMipmaps(bool flag) {
  if (uint8_t(flag) == mipmaps) return;
  // A texture made without levels cannot gain them, so switching on drops it. Once mipLevelsMade
  // is set, the flag can be turned off and on without making the texture again.
  if (deviceTexture && !mipLevelsMade) ReleaseTexture();
  if (flag) mipLevelsMade = 1;
  mipmaps = flag;
}

void TCustomTexture::SetPremultiplied(bool flag) {
  premultiplied = flag;
  if (deviceTexture) deviceTexture->premultiplied = flag;
}

void TCustomTexture::SetFormat(TTextureKind code) {
  ReleaseTexture();
  format = code;
}

void TCustomTexture::ReleaseTexture() {
  cv::Free(std::exchange(deviceTexture, nullptr));
  // Clearing this makes the next GetTexture fill the new device texture.
  filled = 0;
}

void TCustomTexture::UpdateTexture() {
  if (T3DTexture* t = GetTexture()) t->Update();
}

// Makes and fills the device texture on first use, so callers may see null while the device is not
// ready or creation fails. A texture that is there but could not be filled is filled on the next
// call.
T3DTexture* TCustomTexture::GetTexture() {
  if (!deviceTexture && textureWidth > 0 && textureHeight > 0 && screen && screen->IsDeviceReady()) {
    T3DRenderer* r = screen->renderer;
    auto attempt = [&] {
      deviceTexture = r->CreateTexture(format, textureWidth, textureHeight, mipmaps != 0);
      if (deviceTexture) deviceTexture->premultiplied = premultiplied != 0;
      return deviceTexture != nullptr;
    };
    bool ok = attempt();
    bool target = format == tf_X8R8G8B8Target || format == tf_A8R8G8B8Target;
    if (target) GetCurrentLog()->AddBool(u"Rt Create First Attempt Ok= ", ok);
    if (!ok && target && r->lastError == de_OutOfVideoMemory) {
      // Pictures give way to the render target, newest first; a picture
      // being written on another thread or drawn by the batch under way
      // keeps its texture.
      std::vector<TCustomTexture*> collected;
      std::lock_guard<std::recursive_mutex> hold(screen->deviceObjectsLock);
      // Collected in the order of registration, so the newest stand at the end and are released
      // first below.
      for (int32_t i = 0; i < screen->deviceObjects->Count(); ++i) {
        auto* t = dynamic_cast<TCustomTexture*>(static_cast<TRefObject*>(screen->deviceObjects->GetItem(i)));
        if (!t || t == this || (t->format != tf_A8R8G8B8 && t->format != tf_L8)) continue;
        if (t->externalLocks.load() > 0) continue;
        bool inBatch = false;
        for (int32_t j = 0; j < screen->deviceObjects->Count() && !inBatch; ++j)
          if (auto* vb = dynamic_cast<TVertexBuffer*>(static_cast<TRefObject*>(screen->deviceObjects->GetItem(j))))
            inBatch = vb->HoldsTexture(t);
        if (!inBatch) collected.push_back(t);
      }
      auto n = int32_t(collected.size());
      GetCurrentLog()->AddInt(u"tmpTexListcount= ", n);
      // Releases about half of what is left in each round and stops as soon as the target can be
      // made. With 8 pictures the rounds release 7 to 4, then 3 to 2, then 1. The pictures make
      // themselves again when next drawn.
      for (int32_t k = 1; !deviceTexture && (int64_t(1) << (k - 1)) < n; ++k) {
        int32_t from = (n >> (k - 1)) - 1, to = n >> k;
        for (int32_t i = from; i >= to; --i) collected[size_t(i)]->ReleaseTexture();
        ok = attempt();
        GetCurrentLog()->AddLine(u"Released Managed Texs from " + IntToDecStr(from) + u" to " + IntToDecStr(to) +
                                 u"; Rt Create " + IntToDecStr(k) + u"nd Attempt Ok= " + (ok ? u"True" : u"False"));
      }
    }
    filled = 0;
    if (deviceTexture) deviceTexture->releaseCallback = TReleaseCallback::Of<&TCustomTexture::ReleaseTexture>(this);
  }
  if (deviceTexture && !filled) FillLevels();
  return deviceTexture;
}

bool TCustomTexture::LockLevelRect(const RECT& rect, int32_t level, TBitmap*& bitmap, T3DSurface** surfaceOut) {
  bitmap = nullptr;
  if (surfaceOut) *surfaceOut = nullptr;
  if (!deviceTexture) return false;
  // A picture of height h lies in the last h rows of the texture; mip-mapped
  // textures hold pictures that fill them, so each level's rectangle is the
  // whole of that level.
  RECT r{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0), std::min<LONG>(rect.right, textureWidth),
         std::min<LONG>(rect.bottom, textureHeight)};
  if (IsEmpty(r)) return false;
  // Turns the rectangle upside down: in a texture 128 high, rows 0 to 100 of the picture lie in
  // texture rows 28 to 128.
  RECT flipped{r.left, textureHeight - r.bottom, r.right, textureHeight - r.top};
  T3DSurface* surface = deviceTexture->GetSurface(level);
  if (!surface) return false;
  bitmap = surface->LockRect(flipped, false);
  // Handed out because the caller must unlock through the same surface; it is set even when the
  // lock gave no bitmap.
  if (surfaceOut) *surfaceOut = surface;
  return bitmap != nullptr;
}

void TCustomTexture::FillLevels() {
  if (filled) return;
  // Set before the work, so that a Fill which calls GetTexture does not start filling again.
  filled = 1;
  if (IsRenderTargetKind(format)) return;
  int32_t levels = deviceTexture->GetLevelCount();
  CV_ASSERT(levels <= kMaxTextureLevels, u"Too many texture levels", kUnit);
  std::vector<std::pair<T3DSurface*, TBitmap*>> locked;
  for (int32_t i = 0; i < levels; ++i) {
    // The rectangle is cut so that the flip in LockLevelRect lands on row 0 of the level. For a 64
    // by 64 picture, level 1 asks for rows 32 to 64, which flip to 0 to 32. The minimum and
    // maximum keep one row and one column for the smallest levels.
    RECT r{0, std::min(height - 1, height - (height >> i)), std::max(1, width >> i), height};
    TBitmap* bitmap = nullptr;
    T3DSurface* surface = nullptr;
    if (!LockLevelRect(r, i, bitmap, &surface)) {
      // The levels locked so far are still unlocked below, and the cleared flag lets the next
      // GetTexture try again.
      filled = 0;
      break;
    }
    locked.emplace_back(surface, bitmap);
    if (i == 0) {
      if (!premultiplied) {
        Fill(bitmap);
      } else {
        CV_ASSERT(bitmap->PixelFormat->BytesPerPixel == 4, u"Premultiplied texture needs 32-bit levels", kUnit);
        auto* sys = static_cast<TSysBitmap*>(bitmap);
        // A second bitmap over the same scan lines, so what Fill writes goes straight into the
        // locked level and only the wrapper is freed.
        auto* prem = New<TSysBitmapPrem>(TSize{sys->Width, sys->Height}, A8r8g8b8, sys->ScanLines, sys->Pitch);
        Fill(prem);
        prem->Free();
      }
    } else {
      // Reads the bitmap of the level above, which is why all levels stay locked until the loop
      // has ended.
      MakeHalfLevel(locked[size_t(i) - 1].second, bitmap);
    }
  }
  for (auto& [surface, bitmap] : locked) surface->Unlock(bitmap);
}

TCustomColoringTexture::TCustomColoringTexture(T3DScreen* owner) : screen(owner) {
  CV_ASSERT(owner, u"Screen=nil", kUnit);
  screen->AddDeviceObject(this);
}

void TCustomColoringTexture::ReleaseDeviceTexture() { cv::Free(std::exchange(deviceTexture, nullptr)); }

void TCustomColoringTexture::Dispose() {
  ReleaseDeviceTexture();
  if (screen) screen->RemoveDeviceObject(this);
  screen = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The vertex buffer

TVertexBuffer::TVertexBuffer(T3DScreen* owner) : screen(owner) {
  CV_ASSERT(owner, u"Screen=nil", kUnit);
  screen->AddDeviceObject(this);
  blend = 1;
}

void TVertexBuffer::Dispose() {
  ReleaseVertexList();
  if (screen) screen->RemoveDeviceObject(this);
  screen = nullptr;
  TRefObject::Dispose();
}

void TVertexBuffer::Reserve(int32_t triangles, int32_t textureSets) {
  // Draws what is pending first, while the list it was meant for still exists.
  Flush();
  if (vertexList && capacity >= triangles) {
    // A larger list is kept and merely used in part, so going back to fewer triangles costs
    // nothing.
    batchLimit = triangles;
    return;
  }
  cv::Free(std::exchange(vertexList, nullptr));
  // Recorded even if no list can be made now, so that a later BeginBatch reserves the same size
  // again.
  capacity = triangles;
  batchLimit = triangles;
  T3DRenderer* r = screen ? screen->renderer : nullptr;
  if (r && r->state != rs_Pending) {
    vertexList = r->CreateVertexList(3 * triangles, vf_Diffuse, textureSets);
    if (vertexList) vertexList->releaseCallback = TReleaseCallback::Of<&TVertexBuffer::ReleaseVertexList>(this);
  }
}

// Draws any earlier batch and names the textures for the next one. After a device loss there is no
// list, so one is reserved anew; if that fails, triangles are still collected but Flush draws
// nothing.
void TVertexBuffer::BeginBatch(const std::vector<TCustomTexture*>& batchTextures, int32_t batchCount) {
  if (vertexList)
    Flush();
  else
    Reserve(capacity > 0 ? capacity : kDefaultCapacity, batchCount);
  vertices.resize(size_t(3) * size_t(std::max(capacity, 0)));
  CV_ASSERT(int32_t(batchTextures.size()) >= batchCount, u"Batch with too few textures", kUnit);
  textures.assign(batchTextures.begin(), batchTextures.begin() + batchCount);
  textureCount = batchCount;
}

void TVertexBuffer::AddTriangle(T3DPoint p0, T3DPoint p1, T3DPoint p2, const std::vector<TFloatPoint>& coords0,
                                const std::vector<TFloatPoint>& coords1, const std::vector<TFloatPoint>& coords2,
                                uint32_t c0, uint32_t c1, uint32_t c2) {
  if (!screen || !screen->IsDeviceReady()) return;
  CV_ASSERT(int32_t(coords0.size()) == textureCount, u"Vertex 0 coordinates", kUnit);
  CV_ASSERT(int32_t(coords1.size()) == textureCount, u"Vertex 1 coordinates", kUnit);
  CV_ASSERT(int32_t(coords2.size()) == textureCount, u"Vertex 2 coordinates", kUnit);
  CV_ASSERT(coords0.size() < size_t(kMaxTexCoordSets), u"Too many coordinate pairs", kUnit);
  CV_ASSERT(int32_t(coords0.size()) <= textureCount, u"More coordinate pairs than textures", kUnit);
  // A full batch is drawn and then begun again with the same textures. They are copied first,
  // since Flush empties the list, and vertexAlpha is carried over for the same reason.
  if (count >= batchLimit || size_t(count + 1) * 3 > vertices.size()) {
    CV_ASSERT(textureCount <= 1, u"Multi-texture batch overflow", kUnit);
    std::vector<TCustomTexture*> same = textures;
    uint8_t alpha = vertexAlpha;
    Flush();
    BeginBatch(same, int32_t(same.size()));
    vertexAlpha = alpha;
    // Drops the triangle when even the fresh batch has no room for it.
    if (size_t(count + 1) * 3 > vertices.size()) return;
  }
  const T3DPoint* points[3] = {&p0, &p1, &p2};
  const std::vector<TFloatPoint>* coords[3] = {&coords0, &coords1, &coords2};
  const uint32_t colours[3] = {c0, c1, c2};
  for (int k = 0; k < 3; ++k) {
    TVertexParams& v = vertices[size_t(count) * 3 + size_t(k)];
    v = TVertexParams{};
    v.position = *points[k];
    v.diffuse = colours[k];
    for (int32_t t = 0; t < textureCount; ++t) {
      TCustomTexture* tex = textures[size_t(t)];
      TFloatPoint c = (*coords[k])[size_t(t)];
      // Coordinates arrive in texels and leave as fractions of the texture; without a texture they
      // pass unchanged.
      v.texCoords[t] = {float(c.X * (tex ? tex->invTextureWidth : 1.0)),
                        float(c.Y * (tex ? tex->invTextureHeight : 1.0))};
    }
  }
  ++count;
}

// Draws the collected triangles and ends the batch. The batch is cleared even when nothing could
// be drawn, so that no triangle is left over for a later renderer.
void TVertexBuffer::Flush() {
  if (vertexList && screen && screen->IsDeviceReady() && count > 0) {
    vertexList->Write(0, vertices.data(), 0, 3 * count);
    vertexList->SetPrimitive(0, count, pk_TriangleList);
    std::vector<T3DTexture*> device(size_t(textureCount), nullptr);
    bool anyPremultiplied = false;
    for (int32_t i = 0; i < textureCount; ++i) {
      TCustomTexture* t = textures[size_t(i)];
      // A texture released since it was named here is made and filled at this point. One that
      // fails leaves a null in its place, so that the others keep their stages.
      T3DTexture* d = t ? t->GetTexture() : nullptr;
      if (!d) continue;
      d->SetAddressMode(ta_Clamp, ta_Clamp);
      d->SetFilter(t->nearest ? tfl_Point : tfl_Linear);
      d->SetMipmapping(t->mipmaps != 0);
      d->SetMipLodBias(float(t->mipLodBias));
      anyPremultiplied = anyPremultiplied || d->premultiplied;
      device[size_t(i)] = d;
    }
    // Vertex alpha, set for soft edges or implied by a premultiplied texture, takes precedence
    // over the other textured cases. A single texture otherwise blends unless blend is off, and
    // several are drawn without vertex colour.
    uint32_t flags;
    if (textureCount == 0)
      flags = kDrawNoTextures;
    else if (vertexAlpha || anyPremultiplied)
      flags = kDrawVertexAlpha;
    else if (textureCount == 1 && blend)
      flags = kDrawOneTexture;
    else
      flags = kDrawSeveralTextures;
    // Read again here, because making the textures above may have changed the renderer.
    if (T3DRenderer* r = screen->renderer) r->DrawVertexList(device, textureCount, vertexList, flags);
  }
  textures.clear();
  textureCount = 0;
  count = 0;
  vertexAlpha = 0;
}

// Also runs as the list's release callback. Triangles not yet drawn are lost, but capacity stays,
// so the next BeginBatch can reserve the same size.
void TVertexBuffer::ReleaseVertexList() {
  cv::Free(std::exchange(vertexList, nullptr));
  textures.clear();
  vertices.clear();
  textureCount = 0;
  count = 0;
}

// GetTexture asks this before it releases pictures for a render target, so the textures of an
// unfinished batch are spared.
bool TVertexBuffer::HoldsTexture(const TCustomTexture* texture) const {
  return std::find(textures.begin(), textures.end(), texture) != textures.end();
}

// ---------------------------------------------------------------------------
// Shaders

TShader::TShader(T3DScreen* owner, const std::string& code, bool vertex)
    : screen(owner), bytecode(code), vertexShader(vertex) {
  // If the device is not ready the shader waits with its bytecode, and the next outermost
  // BeginScene that finds the device ready makes it.
  if (screen && screen->IsDeviceReady()) MakeDeviceShader();
  if (screen) screen->AddDeviceObject(this);
}

void TShader::MakeDeviceShader() {
  // The old device shader goes first, so after a failed creation the pointer is null rather than
  // left on a shader that asked to be remade.
  ReleaseDeviceShader();
  if (!screen || !screen->renderer) return;
  deviceShader = screen->renderer->CreateShader(bytecode, vertexShader != 0);
  if (deviceShader) deviceShader->releaseCallback = TReleaseCallback::Of<&TShader::ReleaseDeviceShader>(this);
}

void TShader::ReleaseDeviceShader() { cv::Free(std::exchange(deviceShader, nullptr)); }

void TShader::Dispose() {
  ReleaseDeviceShader();
  if (screen) screen->RemoveDeviceObject(this);
  screen = nullptr;
  TRefObject::Dispose();
}

}  // namespace cv

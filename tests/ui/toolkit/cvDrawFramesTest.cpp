/*
 * Tests the frame tree through a recording device: structure and indexes, layout with its invalid
 * areas, mouse routing with hover and capture, animation ticks, handler lifetime, and painting.
 * Most tests build the same small scene, lay it out, act, and compare the text log that handlers
 * and device share. Layout has to come before routing or painting, since it works out which frames
 * show and where. Reading the log or the invalid areas also empties them, so each check covers
 * what happened since the one before.
 */
#include "ui/toolkit/cvDrawFrames.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/imaging/ImagingTestUtils.h"
#include "ui/toolkit/cvDrawSurface.h"
#include "tests/ui/toolkit/FrameTreeTestUtils.h"

namespace cv {
namespace {

using frametest::RectText;
using frametest::TRecordingDevice;
using frametest::TRecordingHandler;

constexpr TRect kWindow{0, 0, 200, 100};

// Root; A and B overlapping (B above); container C clipped to 100 × 40
// holding D, which starts outside that clip.
struct Scene {
  // Members are destroyed in reverse order, so the device, which holds the log that the handlers
  // write to, outlives the tree.
  TRef<TRecordingDevice> device = Own(New<TRecordingDevice>());
  TRef<TDrawFrame> root = Own(TDrawFrame::CreateRoot(device.Get()));
  TDrawFrame* a;
  TDrawFrame* b;
  TDrawFrame* c;
  TDrawFrame* d;
  TRef<TRecordingHandler> ha, hb, hd;

  Scene() {
    a = root->InsertFrame(0);
    // B comes after A among the root's children, which puts it on top for both painting and hit
    // testing.
    b = root->InsertFrameAfter(a);
    c = root->InsertFrame(2);
    d = c->InsertFrame(0);
    a->SetPosition(10, 10);
    b->SetPosition(40, 15);
    c->SetPosition(0, 50);
    c->SetClip({0, 0, 100, 40}, true);
    d->SetPosition(120, 0);
    ha = Own(New<TRecordingHandler>("A", &device->Log, TRect{0, 0, 50, 20}));
    hb = Own(New<TRecordingHandler>("B", &device->Log, TRect{0, 0, 30, 30}));
    hd = Own(New<TRecordingHandler>("D", &device->Log, TRect{0, 0, 20, 20}));
    ha->SetFrame(a);
    hb->SetFrame(b);
    hd->SetFrame(d);
  }
  ~Scene() {
    // The handlers are released while their frames and the device still exist.
    ha.Reset();
    hb.Reset();
    hd.Reset();
  }
  void Layout() { device->Layout(root.Get(), {0, 0}, kWindow); }
  int32_t Route(int32_t x, int32_t y, uint32_t shift, int32_t kind = kMouseMove, int32_t button = 0) {
    // The screen point is the client point moved by (100, 200), the same offset that the screen
    // coordinates checked in the tests show.
    return device->RouteMouse(root.Get(), {x, y}, {x + 100, y + 200}, shift, kind, button, true);
  }
  // Returns the log and leaves it empty, so expectations do not pile up across steps.
  std::string TakeLog() { return std::exchange(device->Log, std::string()); }
};

TEST(FrameTree, BuildingAndRemovingKeepIndexes) {
  Scene s;
  // An index beyond the number of children, or a negative one, inserts nothing. An index equal to
  // that number appends, as the scene does for C.
  EXPECT_EQ(s.root->InsertFrame(9), nullptr);
  EXPECT_EQ(s.root->InsertFrame(-1), nullptr);
  TDrawFrame* first = s.root->InsertFrameBefore(s.a);
  EXPECT_EQ(first->Index, 0);
  EXPECT_EQ(s.a->Index, 1);
  EXPECT_EQ(s.c->Index, 3);
  EXPECT_EQ(s.root->InsertFrameAfter(s.d)->Index, 4);  // not a child: at the end
  EXPECT_EQ(s.root->RemoveChild(7), nullptr);
  // The removed frame is handed to the caller, who has to own it. Its parent is cleared and the
  // later siblings move down by one.
  auto removed = Own(s.root->RemoveChild(0));
  EXPECT_EQ(removed.Get(), first);
  EXPECT_EQ(removed->Parent, nullptr);
  EXPECT_EQ(s.a->Index, 0);
  EXPECT_EQ(s.c->Index, 2);
  EXPECT_EQ(s.a->GetScreenOrigin().X, 110);
  // 200 for the window, 50 for C, 0 for D and 2 for the point add up to 252.
  EXPECT_EQ(s.d->ClientToScreen({1, 2}).Y, 252);
}

TEST(FrameTree, LayoutInvalidatesOnlyWhatChanged) {
  Scene s;
  s.Layout();
  // A at (10, 10) with size 50 x 20 and B at (40, 15) with size 30 x 30. D starts at x = 120, past
  // C's clip at 100, and adds nothing.
  EXPECT_EQ(s.device->TakeInvalid(), "(10,10,60,30)(40,15,70,45)");
  EXPECT_EQ(s.TakeLog(), "A:show B:show ");
  // D lies wholly outside C's clip: partly clipped without showing.
  EXPECT_EQ(s.d->Flags & (kFrameShowing | kFramePartlyClipped), kFramePartlyClipped);
  s.Layout();
  EXPECT_EQ(s.device->TakeInvalid(), "");

  const int32_t requests = s.device->LayoutRequests;
  // Setting a value that is already in place must not ask for a layout. After these four calls a
  // real move together with a plain Invalidate adds one request.
  s.a->SetPosition(10, 10);
  s.c->SetClip({0, 0, 100, 40}, true);
  s.b->SetVisible(true);
  s.b->SetClipping(false);
  EXPECT_EQ(s.device->LayoutRequests, requests);
  s.a->SetPosition(20, 10);
  s.b->Invalidate();
  EXPECT_EQ(s.device->LayoutRequests, requests + 1);
  s.Layout();
  // The list starts with A's old place and its new one, since both have to be redrawn after a
  // move.
  EXPECT_EQ(s.device->TakeInvalid(), "(10,10,60,30)(20,10,70,30)(40,15,70,45)(40,15,70,45)");

  s.d->SetPosition(10, 0);
  s.Layout();
  EXPECT_EQ(s.device->TakeInvalid(), "(10,50,30,70)");
  EXPECT_EQ(s.TakeLog(), "D:show ");
  EXPECT_EQ(s.d->Flags & (kFrameShowing | kFramePartlyClipped), kFrameShowing);

  s.c->SetClip({0, 0, 15, 40}, true);
  s.Layout();
  // First D's whole former area, then the part left by the narrower clip, which ends at x = 15.
  EXPECT_EQ(s.device->TakeInvalid(), "(10,50,30,70)(10,50,15,70)");
  EXPECT_EQ(s.d->Flags & (kFrameShowing | kFramePartlyClipped), kFrameShowing | kFramePartlyClipped);

  // Hiding the parent hides D as well, and the area invalidated is just the 5 pixel wide strip
  // that was showing.
  s.c->SetVisible(false);
  s.Layout();
  EXPECT_EQ(s.device->TakeInvalid(), "(10,50,15,70)");
  EXPECT_EQ(s.TakeLog(), "D:hide ");
  s.c->SetVisible(true);
  s.Layout();
  EXPECT_EQ(s.device->TakeInvalid(), "(10,50,15,70)");
  EXPECT_EQ(s.TakeLog(), "D:show ");

  // A window without area clears the tree.
  s.device->Layout(s.root.Get(), {0, 0}, kZeroRect);
  EXPECT_EQ(s.TakeLog(), "A:hide B:hide D:hide ");
  // Without a window area the frame also gives up its region.
  EXPECT_EQ(s.a->Region, nullptr);
}

TEST(FrameTree, ClippedAwayFramesAreNeverHit) {
  Scene s;
  s.Layout();
  s.TakeLog();
  // D spans 120 to 140 across, so the point is inside its own rectangle, but C's clip ends at 100
  // and the hit must respect the ancestor.
  s.Route(125, 55, 0);  // over D, outside C's clip
  EXPECT_EQ(s.TakeLog(), "");
  s.d->SetPosition(10, 0);
  s.Layout();
  s.TakeLog();
  s.Route(15, 55, 0);
  EXPECT_EQ(s.TakeLog(), "D:move(5,5)h1 ");
}

TEST(FrameTree, RoutingHoverAndCapture) {
  Scene s;
  s.Layout();
  s.TakeLog();
  // The steps share one device, so each starts from the hover and capture left by the one before
  // and their order matters. Logged positions are relative to the handler's frame: (45, 20) over B
  // at (40, 15) is (5,5). The digit after h tells whether the handler's own hit test accepted the
  // point.
  struct Step {
    int32_t x, y;
    uint32_t shift;
    int32_t kind, button;
    const char* log;
  } steps[] = {
      // Overlapping siblings: the later one is hit first.
      {45, 20, 0, kMouseMove, 0, "B:move(5,5)h1 "},
      {15, 15, 0, kMouseMove, 0, "B:leave A:move(5,5)h1 "},
      {15, 15, kShiftLeftButton, kMouseDown, kButtonLeft, "A:down(5,5)h1 "},
      // Captured: moves outside keep coming, with no hit.
      {150, 80, kShiftLeftButton, kMouseMove, 0, "A:move(140,70)h0 "},
      // The release goes to the captor, which answers its own hit test
      // under B; then the event is a move, and B is on top.
      {45, 20, 0, kMouseUp, kButtonLeft, "A:up(35,10)h1 A:leave B:move(5,5)h1 "},
      {45, 20, kShiftRightButton, kMouseDown, kButtonRight, "B:down(5,5)h1 "},
      // The right button was released outside the window: the release comes
      // first, made up from the captured button.
      {5, 5, 0, kMouseMove, 0, "B:up(-35,-10)h0 B:leave "},
      {15, 15, 0, kMouseMove, 0, "A:move(5,5)h1 "},
      // A press on nothing captures too; what follows goes nowhere.
      {190, 5, kShiftLeftButton, kMouseDown, kButtonLeft, "A:leave "},
      {15, 15, kShiftLeftButton, kMouseMove, 0, ""},
      {15, 15, 0, kMouseUp, kButtonLeft, "A:move(5,5)h1 "},
  };
  for (const Step& step : steps) {
    s.Route(step.x, step.y, step.shift, step.kind, step.button);
    EXPECT_EQ(s.TakeLog(), step.log) << step.x << "," << step.y << " kind " << step.kind;
    // The device records the position even when no handler received the event.
    EXPECT_EQ(s.device->Mouse->Pos.X, step.x);
  }
  s.device->MouseLeave(s.root.Get(), {15, 15}, {115, 215});
  EXPECT_EQ(s.TakeLog(), "A:leave ");
  EXPECT_EQ(s.device->Hover, nullptr);
}

TEST(FrameTree, RoutingAnswersTheCursorAndWheelKeepsTheButtons) {
  Scene s;
  s.Layout();
  s.hb->Cursor = 5;
  // Routing returns the cursor of the frame under the pointer, and 0 where there is none.
  EXPECT_EQ(s.Route(45, 20, kShiftLeftButton), 5);
  EXPECT_EQ(s.Route(190, 90, 0), 0);
  // Leaves B hovered, which is where the wheel event goes.
  s.Route(45, 20, kShiftCtrl);
  s.TakeLog();
  // The stored state and the wheel call disagree on purpose. The result keeps the button from the
  // stored state and takes the modifier keys from the call: the right button stays, Ctrl gives way
  // to Shift, and the call's left button is dropped.
  s.device->Mouse->Shift = kShiftRightButton | kShiftCtrl;
  s.device->MouseWheel(s.root.Get(), kShiftShift | kShiftLeftButton, 120);
  EXPECT_EQ(s.TakeLog(), "B:wheel(5,5)h1 ");
  EXPECT_EQ(s.device->Mouse->Shift, kShiftRightButton | kShiftShift);
  EXPECT_EQ(s.device->Mouse->WheelDelta, 120);
  // Returns whether the bit changed, so setting it again gives false.
  EXPECT_TRUE(s.device->SetShiftBit(3, true));
  EXPECT_FALSE(s.device->SetShiftBit(3, true));
  EXPECT_EQ(s.device->Mouse->Shift & kShiftCtrl, kShiftCtrl);
}

TEST(FrameTree, EachRegistrationYieldsOneTick) {
  Scene s;
  EXPECT_TRUE(s.ha->StartAnimation());
  // A second registration before the tick still succeeds but does not earn a second tick.
  EXPECT_TRUE(s.ha->StartAnimation());
  s.hb->StartAnimation();
  // Makes B register once more from its tick, so B alone is in the second pass. The timer goes off
  // when a pass ends with nobody registered.
  s.hb->Again = 1;
  EXPECT_EQ(s.TakeLog(), "anim:on ");
  s.device->AnimationTick();
  EXPECT_EQ(s.TakeLog(), "A:tick B:tick ");
  s.device->AnimationTick();
  EXPECT_EQ(s.TakeLog(), "B:tick anim:off ");
  s.device->AnimationTick();
  EXPECT_EQ(s.TakeLog(), "");
  // A handler without a frame has no device to register with, so the request is refused.
  auto loose = Own(New<TRecordingHandler>("L", &s.device->Log, kZeroRect));
  EXPECT_FALSE(loose->StartAnimation());
}

// Releases its victim during its own tick.
class TKillingHandler : public TRecordingHandler {
 public:
  using TRecordingHandler::TRecordingHandler;
  void AnimationTick() override {
    TRecordingHandler::AnimationTick();
    // Runs after the base tick has been logged, so the killer's entry comes before the effect of
    // the release.
    Victim.Reset();
  }
  TRef<TRecordingHandler> Victim;
};

TEST(FrameTree, AHandlerReleasedDuringThePassIsNotTicked) {
  Scene s;
  auto killer = Own(New<TKillingHandler>("K", &s.device->Log, kZeroRect));
  killer->SetFrame(s.root->InsertFrame(0));
  killer->StartAnimation();
  s.ha->StartAnimation();
  // The victim takes its own reference before the scene drops the other, so resetting it during
  // the tick releases the last one. The killer registered first and is therefore ticked first,
  // while A is still waiting in the same pass.
  killer->Victim = s.ha;
  s.ha.Reset();
  s.device->AnimationTick();
  EXPECT_EQ(s.TakeLog(), "anim:on K:tick anim:off ");
  killer.Reset();
}

// Lets go of its own last reference when the button is released on it.
class TSelfReleasingHandler : public TRecordingHandler {
 public:
  using TRecordingHandler::TRecordingHandler;
  void MouseEvent(TMouseEx* mouse) override {
    TRecordingHandler::MouseEvent(mouse);
    // Presses and moves are logged and change nothing; the release is what triggers the
    // self-release.
    if (mouse->Kind != kMouseUp) return;
    Free();
    // Still ours until the outermost frame lock ends.
    Clicks += 1;
  }
  int32_t Clicks = 0;
};

TEST(FrameTree, AHandlerReleasedInsideItsOwnClickKeepsItsMemoryUntilTheLockEnds) {
  Scene s;
  // Kept as a plain pointer because the handler gives up its last reference itself.
  auto* handler = New<TSelfReleasingHandler>("S", &s.device->Log, TRect{0, 0, 10, 10});
  handler->SetFrame(s.root->InsertFrame(s.root->ChildCount()));
  s.Layout();
  s.TakeLog();
  // Two locks show that memory is kept until the outermost one ends, not just the inner one.
  BeginFrameLock();
  BeginFrameLock();
  s.Route(5, 5, kShiftLeftButton, kMouseDown, kButtonLeft);
  s.Route(5, 5, 0, kMouseUp, kButtonLeft);
  EXPECT_EQ(s.TakeLog(), "S:down(5,5)h1 S:up(5,5)h1 S:hide ");
  // The handler's frame has already left the tree, which is back to its three children, although
  // the handler's memory is still held.
  EXPECT_EQ(s.root->ChildCount(), 3);
  EndFrameLock();
  // The object has been disposed but can be read here, between the inner and the outer end. After
  // the next EndFrameLock the pointer must not be used.
  EXPECT_EQ(handler->Clicks, 1);
  EXPECT_NE(handler->Flags() & TRefObject::kDisposeRan, 0);
  EndFrameLock();
  EXPECT_EQ(FrameLockCount(), 0);
  EXPECT_EQ(AssertText([] { EndFrameLock(); }), u"EndFrameLock without BeginFrameLock");
}

TEST(FrameTree, HandlersMoveBetweenFramesAndDevices) {
  Scene s;
  s.Layout();
  s.TakeLog();
  s.device->TakeInvalid();
  // A frame holds one handler. B is refused because A's handler is still there.
  EXPECT_EQ(AssertText([&] { s.hb->SetFrame(s.a); }), u"TFrameHandler.SetFrame: the frame has a handler");
  s.ha->StartAnimation();
  auto other = Own(New<TRecordingDevice>());
  auto otherRoot = Own(TDrawFrame::CreateRoot(other.Get()));
  // Moving takes the handler out of the old device, which hides it and invalidates its place, and
  // carries its pending animation over to the new one.
  s.ha->SetFrame(otherRoot->InsertFrame(0));
  EXPECT_EQ(s.TakeLog(), "anim:on A:hide ");
  EXPECT_EQ(s.device->TakeInvalid(), "(10,10,60,30)");
  EXPECT_EQ(other->Log, "anim:on ");
  EXPECT_EQ(s.a->Handler, nullptr);
  // The old device finds nobody left to tick and goes off, while the other device delivers the
  // tick.
  s.device->AnimationTick();
  other->AnimationTick();
  // The handler still logs where it was made.
  EXPECT_EQ(s.TakeLog(), "anim:off A:tick ");
  EXPECT_EQ(other->Log, "anim:on anim:off ");
  s.ha.Reset();
  // Releasing the handler also removed its frame from the new tree.
  EXPECT_EQ(otherRoot->ChildCount(), 0);
}

// Records where each handler paints: its origin, the clip, and whether the
// surface let it paint at all.
class TRecordingSurface : public TDrawSurfaceEx {
 public:
  bool SetClip(const TRect& rect) override {
    // The rectangle arrives in the handler's coordinates. It is moved by Origin and then cut by
    // Clip, and false tells the caller that nothing of it would show. Clip itself is left as it
    // was.
    TRect r = OffsetRectBy(rect, Origin);
    const bool any = IntersectRectVar(r, Clip);
    if (!any) Log += "skip ";
    return any;
  }
  void FillRect(const TRect&, uint32_t) override {}
  void DrawText(TTextElement*, TPoint, const TRect&) override {}
  void DrawImageAt(TImage*, const TRect&, int32_t, int32_t) override {}
  void DrawImage(TImage*, const TRect&, TDrawTransform&) override {}
  std::string Log;
};

class TOriginHandler : public TRecordingHandler {
 public:
  using TRecordingHandler::TRecordingHandler;
  // Logs the state in which the device calls it, in place of the base class's plain paint entry.
  void Paint(TDrawSurfaceEx* surface) override {
    *Log += Name + "@" + std::to_string(surface->Origin.X) + "," + std::to_string(surface->Origin.Y) +
            RectText(surface->Clip) + " ";
  }
};

TEST(FrameTree, PaintingGoesInTreeOrderWithinTheClips) {
  Scene s;
  auto pa = Own(New<TOriginHandler>("PA", &s.device->Log, TRect{0, 0, 50, 20}));
  auto pd = Own(New<TOriginHandler>("PD", &s.device->Log, TRect{0, 0, 20, 20}));
  // Releasing a handler removes its frame, so s.a and s.d must not be used from here on. New
  // frames take their places, the first at index 0 to stay below B.
  s.ha.Reset();
  s.hd.Reset();
  TDrawFrame* a = s.root->InsertFrame(0);
  a->SetPosition(10, 10);
  pa->SetFrame(a);
  TDrawFrame* d = s.c->InsertFrame(0);
  // D spans 90 to 110 across, so the clip it is given ends at 100, the edge of C.
  d->SetPosition(90, 0);
  pd->SetFrame(d);
  s.Layout();
  s.TakeLog();
  auto surface = Own(New<TRecordingSurface>());
  // Arbitrary values that differ from what painting needs, to show that Paint puts the caller's
  // origin and clip back.
  surface->Origin = {7, 7};
  surface->Clip = {1, 2, 3, 4};
  s.device->Paint(surface.Get(), s.root.Get(), {0, 0}, kWindow);
  // A below B; D inside C's clip, which cuts it at x = 100.
  EXPECT_EQ(s.TakeLog(), "PA@10,10(0,0,200,100) B:paint PD@90,50(0,50,100,90) ");
  EXPECT_EQ(surface->Origin.X, 7);
  EXPECT_EQ(frametest::RectText(surface->Clip), "(1,2,3,4)");
  // A repaint of a small area: the frames outside it are not painted.
  s.device->Paint(surface.Get(), s.root.Get(), {0, 0}, {0, 0, 30, 12});
  // B starts at y = 15, below the painted area, which ends at 12, and D starts at 50. A begins at
  // (10, 10) and is reached. The surface's log covers both paints, so the full one refused
  // nothing.
  EXPECT_EQ(s.TakeLog(), "PA@10,10(0,0,30,12) ");
  EXPECT_EQ(surface->Log, "skip ");
  pa.Reset();
  pd.Reset();
}

}  // namespace
}  // namespace cv

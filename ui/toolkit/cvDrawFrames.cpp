/*
 * Keeps a tree of frames laid out, painted and supplied with mouse and animation events inside a
 * window. A change to a frame sets flag bits and climbs towards the root, where the device is
 * asked for a pass; the layout then walks down the marked or shifted branches, settles each
 * frame's window origin and clip region, and invalidates what showed before and what shows now.
 * Painting walks the same tree with the paint areas that layout stored. Frame and handler point at
 * each other and the handler holds a reference to its frame, so the disposal of either side cuts
 * both links. Hover, capture and animation lists live in the device, while handlers released under
 * a frame lock wait in one list shared by the whole program.
 */
#include "ui/toolkit/cvDrawFrames.h"

#include <algorithm>
#include <utility>

#include "core/cxExceptions.h"
#include "text/cvTextElement.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDrawFrames";
constexpr size_t kFirstChildCapacity = 4;
constexpr int32_t kShiftBitCount = 32;

// The handlers released while a frame lock is held: their disposal has run,
// their memory waits for the outermost EndFrameLock.
struct TPendingRelease {
  int32_t lockCount = 0;
  std::vector<TFrameHandler*> handlers;

  // Works on a local batch, so the loop stays valid if finishing a release queues more handlers;
  // the outer loop then collects those as well.
  void ReturnAll() {
    while (!handlers.empty()) {
      std::vector<TFrameHandler*> batch;
      batch.swap(handlers);
      for (TFrameHandler* handler : batch) handler->FinishRelease();
    }
  }
  ~TPendingRelease() { ReturnAll(); }
} pending;

// Adds in unsigned arithmetic, where overflow wraps around; a signed overflow would be undefined
// behaviour.
TPoint Shifted(TPoint p, int32_t dx, int32_t dy) {
  return {static_cast<int32_t>(static_cast<uint32_t>(p.X) + static_cast<uint32_t>(dx)),
          static_cast<int32_t>(static_cast<uint32_t>(p.Y) + static_cast<uint32_t>(dy))};
}

bool SamePoint(TPoint a, TPoint b) { return a.X == b.X && a.Y == b.Y; }

// Tells from the shift bits whether a button is still down. A button without a bit of its own
// counts as held.
bool ButtonHeld(int32_t button, uint32_t shift) {
  switch (button) {
    case kButtonLeft: return (shift & kShiftLeftButton) != 0;
    case kButtonRight: return (shift & kShiftRightButton) != 0;
    case kButtonMiddle: return (shift & kShiftMiddleButton) != 0;
    default: return true;
  }
}

bool CapturingButton(int32_t button) {
  return button == kButtonLeft || button == kButtonRight || button == kButtonMiddle;
}

// Regions equal when their rectangles are equal or both empty; a missing
// region equals nothing.
bool SameRegion(const TClipRef* a, const TClipRef* b) { return a && b && SameClipRect(a, b->Rect); }

// What the layout pass carries down the tree.
struct TLayoutContext {
  // Borrowed: either a frame or the TRef of the caller keeps it alive during the walk.
  TClipRef* region;
  TPoint origin;
  // Set when the origin handed down differs from the last layout, so the frames below must compare
  // theirs even if they did not move themselves.
  bool changed;
};

void LayoutFrame(TDrawFrame* frame, TLayoutContext& context);

// A frame that loses its device must not stay the device's hover.
void ForgetHover(TDrawFrame* frame) {
  if (frame->Device && frame->Device->Hover == frame) frame->Device->Hover = nullptr;
}

}  // namespace

// Frames.

TDrawFrame* TDrawFrame::CreateRoot(TFrameDevice* device) {
  TDrawFrame* root = New<TDrawFrame>();
  root->Device = device;
  root->Index = -1;
  // With the flags still clear this counts as a change, so it already asks the device for a first
  // layout pass.
  root->SetVisible(true);
  return root;
}

// The child starts visible but without a region or a pending flag, so inserting it asks for no
// layout. Attaching a handler does, through Invalidate. The array grows to 4, 8, 16 and so on.
TDrawFrame* TDrawFrame::NewChild(int32_t index) {
  if (index < 0 || index > ChildCount()) return nullptr;
  if (Children.capacity() == Children.size())
    Children.reserve(std::max(kFirstChildCapacity, 2 * Children.capacity()));
  TDrawFrame* child = New<TDrawFrame>();
  child->Flags = kFrameVisible;
  child->Device = Device;
  child->Parent = this;
  Children.insert(Children.begin() + index, child);
  // Index has to match the position in Children, because Dispose and Detach remove a frame by it;
  // the siblings behind the new child have moved up by one.
  for (int32_t i = index; i < ChildCount(); ++i) Children[static_cast<size_t>(i)]->Index = i;
  return child;
}

TDrawFrame* TDrawFrame::InsertFrame(int32_t index) { return NewChild(index); }

// A nil child, or one of another parent, puts the new frame on top of the z-order.
TDrawFrame* TDrawFrame::InsertFrameAfter(TDrawFrame* child) {
  return NewChild(child && child->Parent == this ? child->Index + 1 : ChildCount());
}

// A nil child, or one of another parent, puts the new frame at the bottom of the z-order.
TDrawFrame* TDrawFrame::InsertFrameBefore(TDrawFrame* child) {
  return NewChild(child && child->Parent == this ? child->Index : 0);
}

TDrawFrame* TDrawFrame::RemoveChild(int32_t index) {
  if (index < 0 || index >= ChildCount()) return nullptr;
  TDrawFrame* child = Children[static_cast<size_t>(index)];
  Children.erase(Children.begin() + index);
  for (int32_t i = index; i < ChildCount(); ++i) Children[static_cast<size_t>(i)]->Index = i;
  // What the subtree showed goes from the window with it.
  child->Clear();
  child->Parent = nullptr;
  child->Index = -1;
  return child;
}

void TDrawFrame::SetPosition(int32_t x, int32_t y) {
  if (x == X && y == Y) return;
  // The handler hears of the move twice: here with the new values while X and Y still hold the old
  // ones, and again once they are stored.
  if (Handler) Handler->PositionChanging(x, y);
  X = x;
  Y = y;
  Flags |= kFrameMoved;
  if (Region) RequestLayout();
  if (Handler) Handler->PositionChanged();
}

void TDrawFrame::SetVisible(bool on) {
  if (on == IsVisible()) return;
  if (on)
    Flags |= kFrameVisible;
  else
    Flags &= static_cast<uint8_t>(~kFrameVisible);
  // Hiding takes effect in the layout pass too, where LayoutFrame clears an invisible frame. Under
  // a parent without a region nothing shows, and once that parent gets one, its children are laid
  // out anyway.
  if (!Parent || Parent->Region) RequestLayout();
}

void TDrawFrame::SetClipping(bool on) { SetClip(ClipRect, on); }

void TDrawFrame::SetClipRect(const TRect& rect) { SetClip(rect, GetClipping()); }

// The rectangle is stored even with clipping off, so SetClipping(true) can bring it back later.
// Two different empty rectangles count as equal, since both hide everything.
void TDrawFrame::SetClip(const TRect& rect, bool on) {
  if (on) {
    if (GetClipping() && (SameRect(rect, ClipRect) || (IsRectEmpty(rect) && IsRectEmpty(ClipRect)))) return;
    ClipRect = rect;
    Flags |= kFrameClip;
  } else {
    ClipRect = rect;
    if (!GetClipping()) return;
    Flags &= static_cast<uint8_t>(~kFrameClip);
  }
  if (Region) RequestLayout();
}

// Marks the path upwards and stops at the first frame already pending, since the device was asked
// when that one was marked. For a leaf two levels below the root, the first change marks three
// frames and calls the device once; a later change in a sibling marks the sibling and stops at the
// parent.
void TDrawFrame::RequestLayout() {
  TDrawFrame* frame = this;
  TDrawFrame* last = this;
  while (frame && !(frame->Flags & kFrameLayoutPending)) {
    frame->Flags |= kFrameLayoutPending;
    last = frame;
    frame = frame->Parent;
  }
  if (!frame && last->Device) last->Device->InvalidateRect(kZeroRect);
}

// Dirty makes the next layout ask the handler for its paint area again and invalidate both the old
// area and the new one.
void TDrawFrame::Invalidate() {
  if (Flags & kFrameDirty) return;
  Flags |= kFrameDirty;
  RequestLayout();
}

// Sums the current offsets instead of using Origin, so the result is right even before a pending
// layout has run. A frame at (5,5) in a root at (10,20), with the device at (100,200), gives
// (115,225). Without a device the sum ends at the topmost frame.
TPoint TDrawFrame::GetScreenOrigin() const {
  TPoint sum{0, 0};
  const TDrawFrame* root = this;
  for (const TDrawFrame* frame = this; frame; frame = frame->Parent) {
    sum = Shifted(sum, frame->X, frame->Y);
    root = frame;
  }
  if (!root->Device) return sum;
  const TPoint device = root->Device->GetScreenOrigin(const_cast<TDrawFrame*>(root));
  return Shifted(sum, device.X, device.Y);
}

TPoint TDrawFrame::ClientToScreen(TPoint point) const {
  const TPoint origin = GetScreenOrigin();
  return Shifted(origin, point.X, point.Y);
}

void TDrawFrame::RefreshMouse() {
  TDrawFrame* root = this;
  while (root->Parent) root = root->Parent;
  if (root->Device) root->Device->RefreshMouse(root);
}

TTextElement* TDrawFrame::CreateTextElement(const std::u16string& text, int32_t start, int32_t length,
                                            const TFontParams& font, int32_t flags) {
  return Device ? Device->CreateTextElement(text, start, length, font, flags) : nullptr;
}

void TDrawFrame::GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) {
  // Reset first, so that the caller gets default metrics when there is no device.
  metrics = TTextFontMetrics{};
  if (Device) Device->GetFontMetrics(font, metrics);
}

void TDrawFrame::SetRegion(TClipRef* region) {
  if (region == Region) return;
  cv::AddRef(region);
  // The field is switched before the old region is released, so it does not point at a freed
  // object in between.
  cv::Free(std::exchange(Region, region));
}

// Works from the Origin, Region and ShowRect of the last layout, so it has to run before any of
// them changes; otherwise the old picture would stay in the window. The intersection is needed
// only for a partly clipped frame, as otherwise the whole area lay inside the region.
void TDrawFrame::InvalidateShowing() {
  if (!Device || !Region || !(Flags & kFrameShowing)) return;
  TRect r = OffsetRectBy(ShowRect, Origin);
  if ((Flags & kFramePartlyClipped) && !IntersectRectVar(r, Region->Rect)) return;
  Device->InvalidateRect(r);
}

// With a ShowRect of {0,0,50,20}, an origin of (90,0) and a region of {0,0,100,100}, the area
// {90,0,140,20} is cut to {90,0,100,20}: the frame is showing and partly clipped. An area wholly
// outside the region gets the partly clipped bit alone. The handler is told only when the showing
// state flips.
void TDrawFrame::UpdateShowing() {
  const bool wasShowing = (Flags & kFrameShowing) != 0;
  Flags &= static_cast<uint8_t>(~(kFrameShowing | kFramePartlyClipped));
  if (Region && !IsRectEmpty(ShowRect)) {
    const TRect r = OffsetRectBy(ShowRect, Origin);
    TRect visible = r;
    if (!IntersectRectVar(visible, Region->Rect)) {
      Flags |= kFramePartlyClipped;
    } else {
      Flags |= kFrameShowing;
      if (!SameRect(visible, r)) Flags |= kFramePartlyClipped;
      if (Device) Device->InvalidateRect(visible);
    }
  }
  const bool showing = (Flags & kFrameShowing) != 0;
  if (showing != wasShowing && Handler) Handler->ShowingChanged(showing);
}

// Forgets the paint area but keeps the region and invalidates nothing, so callers run
// InvalidateShowing first, and do so while the handler is still attached to hear of the change.
void TDrawFrame::ClearShowing() {
  const bool wasShowing = (Flags & kFrameShowing) != 0;
  ShowRect = kZeroRect;
  Flags &= static_cast<uint8_t>(~(kFrameShowing | kFramePartlyClipped));
  if (wasShowing && Handler) Handler->ShowingChanged(false);
}

// A frame with neither region nor pending flag was cleared before, together with its subtree, so
// the walk stops there. ShowRect is kept, which lets a frame that returns without being dirty show
// again without asking its handler.
void TDrawFrame::Clear() {
  if (Region) {
    InvalidateShowing();
    SetRegion(nullptr);
  } else if (!(Flags & kFrameLayoutPending)) {
    return;
  }
  const bool wasShowing = (Flags & kFrameShowing) != 0;
  // Dirty and moved survive, so the frame is repainted when it comes back.
  Flags &= static_cast<uint8_t>(~(kFrameLayoutPending | kFrameShowing | kFramePartlyClipped));
  if (wasShowing && Handler) Handler->ShowingChanged(false);
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->Clear();
}

void TDrawFrame::ReleaseChildren() {
  // The list is emptied first, so nothing reached while the children are freed can find them
  // through this frame.
  std::vector<TDrawFrame*> children;
  children.swap(Children);
  for (TDrawFrame* child : children) {
    if (TFrameHandler* handler = child->Handler) {
      child->Handler = nullptr;
      if (handler->Frame == child) {
        handler->Frame = nullptr;
        // Gives back the handler's reference; the one from the array still holds the child until
        // the end of the loop body.
        child->Free();
      }
    }
    // With no parent, the child's own Dispose does not try to remove itself from this frame.
    child->Parent = nullptr;
    child->Index = -1;
    ForgetHover(child);
    child->Device = nullptr;
    child->Free();
  }
}

void TDrawFrame::Dispose() {
  if (Device && Device->Hover == this) Device->Hover = nullptr;
  if (Parent) {
    TDrawFrame* removed = Parent->RemoveChild(Index);
    CV_ASSERT(removed == this, u"TDrawFrame.fIndex mismatch", kUnit);
  }
  if (Handler) {
    if (Device) Device->RemoveAnimation(Handler);
    // Needs the device and the region, so it comes before both are dropped.
    InvalidateShowing();
    Handler->Frame = nullptr;
    Handler = nullptr;
  }
  Device = nullptr;
  Flags = 0;
  SetRegion(nullptr);
  ReleaseChildren();
  TRefObject::Dispose();
}

// Handlers.

void TFrameHandler::SetFrame(TDrawFrame* frame) {
  CV_ASSERT(!frame || !frame->Handler, u"TFrameHandler.SetFrame: the frame has a handler", kUnit);
  CV_ASSERT(!Frame || Frame->Handler == this, u"TFrameHandler.SetFrame: the frame has another handler", kUnit);
  if (frame == Frame) return;
  TDrawFrame* old = Frame;
  TFrameDevice* oldDevice = old ? old->Device : nullptr;
  if (old) {
    // The old frame's area is invalidated and its showing state dropped while the handler is still
    // linked, so the handler gets its ShowingChanged(false).
    old->InvalidateShowing();
    old->ClearShowing();
    old->Handler = nullptr;
  }
  Frame = frame;
  if (frame) {
    frame->AddRef();
    frame->Handler = this;
    frame->Invalidate();
  }
  TFrameDevice* newDevice = frame ? frame->Device : nullptr;
  // A pending tick follows the handler to the new device. With a nil frame, or a frame without a
  // device, the registration just ends.
  if (AnimIndex != 0 && oldDevice && newDevice != oldDevice) {
    oldDevice->RemoveAnimation(this);
    if (newDevice) newDevice->AddAnimation(this);
  }
  // Released last, because this may dispose the old frame, which is used up to here.
  cv::Free(old);
}

void TFrameHandler::Invalidate() {
  if (Frame) Frame->Invalidate();
}

bool TFrameHandler::StartAnimation() {
  if (!Frame || !Frame->Device) return false;
  Frame->Device->AddAnimation(this);
  return true;
}

// The handler owns its frame: the frame leaves the tree with it.
void TFrameHandler::Detach() {
  // Unregisters and invalidates while the device is still known. Two references are then given up:
  // the one RemoveChild hands back from the array, and at the end the handler's own, which keeps
  // the frame alive through the steps between.
  TDrawFrame* frame = Frame;
  if (!frame) return;
  if (frame->Device) frame->Device->RemoveAnimation(this);
  frame->InvalidateShowing();
  frame->ClearShowing();
  frame->Handler = nullptr;
  Frame = nullptr;
  if (frame->Parent) cv::Free(frame->Parent->RemoveChild(frame->Index));
  ForgetHover(frame);
  frame->Device = nullptr;
  frame->Free();
}

void TFrameHandler::Dispose() {
  Detach();
  // Under a lock the object is cut off from its frame at once, but its memory stays for callers
  // further up the stack that still hold the pointer. The flag keeps it from being queued twice.
  if (pending.lockCount > 0 && !QueuedForRelease) {
    QueuedForRelease = 1;
    DeferFree();
    pending.handlers.push_back(this);
  }
  TEventHandler::Dispose();
}

void BeginFrameLock() { ++pending.lockCount; }

void EndFrameLock() {
  CV_ASSERT(pending.lockCount > 0, u"EndFrameLock without BeginFrameLock", kUnit);
  // The count is already 0 when the list is emptied, so a handler disposed during that is not
  // queued unless a new lock is taken.
  if (--pending.lockCount == 0) pending.ReturnAll();
}

int32_t FrameLockCount() { return pending.lockCount; }

// The layout pass.

namespace {

// Narrows the context to this frame, lays out its subtree with it and restores it on leaving, so
// the next sibling starts again from the parent's origin and region.
void LayoutFrame(TDrawFrame* frame, TLayoutContext& context) {
  if (!frame->IsVisible()) {
    frame->Clear();
    return;
  }
  const TLayoutContext saved = context;
  context.origin = Shifted(context.origin, frame->X, frame->Y);
  TRef<TClipRef> made;
  if (frame->GetClipping()) {
    TRect r = OffsetRectBy(frame->ClipRect, context.origin);
    if (!IntersectRectVar(r, context.region->Rect)) {
      frame->Clear();
      context = saved;
      return;
    }
    // Regions are shared by rectangle: the parent's is kept if the clip cuts nothing away, then
    // the frame's own if it still fits, and only otherwise is a new one made. Unchanged clips thus
    // cause no redo below.
    if (!SameClipRect(context.region, r)) {
      if (SameClipRect(frame->Region, r)) {
        context.region = frame->Region;
      } else {
        made = TRef<TClipRef>::Adopt(New<TClipRef>(r));
        context.region = made.Get();
      }
    }
  }
  const uint8_t flags = frame->Flags;
  // A move counts only if the window origin really differs. If the parent goes from 30 to 20 and
  // the frame from 5 to 15, it stays at 35 and its subtree need not be redone for that.
  context.changed = (saved.changed || (flags & kFrameMoved)) && !SamePoint(context.origin, frame->Origin);
  // A frame without a region, whether new or cleared, matches nothing here and is therefore
  // redone.
  const bool redo = context.changed || !SameRegion(frame->Region, context.region);
  if (flags & kFrameDirty) {
    frame->InvalidateShowing();
    frame->Origin = context.origin;
    frame->SetRegion(context.region);
    if (frame->Handler) {
      // Handlers union their area into the rectangle, so it must start empty or the old area would
      // stay part of it.
      frame->ShowRect = kZeroRect;
      frame->Handler->GetPaintRect(frame->ShowRect);
      frame->UpdateShowing();
    }
  } else if (redo) {
    // ShowRect is in frame coordinates and stays valid when only the place or the clip changed, so
    // the handler is not asked again. The old place is invalidated before Origin and Region are
    // replaced.
    frame->InvalidateShowing();
    frame->Origin = context.origin;
    frame->SetRegion(context.region);
    frame->UpdateShowing();
  }
  // After a redo every child is visited, since each depends on the new origin or region; otherwise
  // only the pending branches are.
  if (redo || (flags & kFrameLayoutPending)) {
    for (int32_t i = 0; i < frame->ChildCount(); ++i) {
      TDrawFrame* child = frame->Child(i);
      if (redo || (child->Flags & kFrameLayoutPending)) LayoutFrame(child, context);
    }
  }
  frame->Flags &= static_cast<uint8_t>(~(kFrameLayoutPending | kFrameDirty | kFrameMoved));
  context = saved;
}

// Paints the frame first and then its children from index 0 up, so later children cover earlier
// ones and all of them cover the parent.
void PaintFrame(TDrawSurfaceEx* surface, TDrawFrame* frame) {
  if (!frame->IsVisible() || (!frame->Handler && frame->ChildCount() == 0)) return;
  const TPoint savedOrigin = surface->Origin;
  const TRect savedClip = surface->Clip;
  const TPoint origin = Shifted(savedOrigin, frame->X, frame->Y);
  if (frame->GetClipping()) {
    TRect r = OffsetRectBy(frame->ClipRect, origin);
    // Nothing on the surface has been changed yet, so there is nothing to restore.
    if (!IntersectRectVar(r, savedClip)) return;
    surface->Clip = r;
  }
  surface->Origin = origin;
  if (TFrameHandler* handler = frame->Handler) {
    TRect area = frame->ShowRect;
    // The stored area is out of date, so a fresh one is asked for in a local. ShowRect stays as it
    // was, because the next layout needs it to invalidate the old area.
    if (frame->Flags & kFrameDirty) {
      area = kZeroRect;
      handler->GetPaintRect(area);
    }
    if (surface->SetClip(area)) handler->Paint(surface);
  }
  for (int32_t i = 0; i < frame->ChildCount(); ++i) PaintFrame(surface, frame->Child(i));
  surface->Origin = savedOrigin;
  surface->Clip = savedClip;
}

}  // namespace

// The device.

TFrameDevice::TFrameDevice(float dpiX, float dpiY) : Mouse(New<TMouseEx>()), DpiX(dpiX), DpiY(dpiY) {}

void TFrameDevice::Dispose() {
  // The indexes refer to this device's list and mean nothing once it is gone.
  for (int32_t i = 0; i < AnimationCount; ++i)
    if (TFrameHandler* handler = Animations[static_cast<size_t>(i)]) handler->AnimIndex = 0;
  AnimationCount = 0;
  Animations.clear();
  cv::Free(std::exchange(Mouse, nullptr));
  Hover = nullptr;
  TRefObject::Dispose();
}

void TFrameDevice::Layout(TDrawFrame* root, TPoint origin, const TRect& clip) {
  TRef<TClipRef> made;
  TClipRef* region = root->Region;
  if (!SameClipRect(region, clip)) {
    region = nullptr;
    if (!IsRectEmpty(clip)) {
      made = TRef<TClipRef>::Adopt(New<TClipRef>(clip));
      region = made.Get();
    }
  }
  // An empty clip leaves no region, so the whole tree is cleared instead of laid out.
  if (!region) {
    root->Clear();
    return;
  }
  // Starts as changed, so that the root compares its origin with the one passed in even if its own
  // offset is the same.
  TLayoutContext context{region, origin, true};
  LayoutFrame(root, context);
}

void TFrameDevice::Paint(TDrawSurfaceEx* surface, TDrawFrame* root, TPoint origin, const TRect& clip) {
  const TPoint savedOrigin = surface->Origin;
  const TRect savedClip = surface->Clip;
  surface->Origin = origin;
  surface->Clip = clip;
  PaintFrame(surface, root);
  surface->Origin = savedOrigin;
  surface->Clip = savedClip;
}

// Moves the record's position into the coordinates of each frame on the way down. A miss puts it
// back; a hit leaves it, as the handler expects its own coordinates. With (50,40), a root at
// (10,10) and a child at (5,5), the child sees (35,25).
TDrawFrame* TFrameDevice::HitTest(TDrawFrame* frame) {
  if (!frame->IsVisible()) return nullptr;
  const TPoint saved = Mouse->Pos;
  Mouse->Pos = Shifted(saved, -frame->X, -frame->Y);
  const TPoint p = Mouse->Pos;
  const TRect& clip = frame->ClipRect;
  // A point outside the clip misses the children as well. With a clip from 0 to 100, x = 99 is
  // inside and 100 is not.
  if (!frame->GetClipping() || (clip.Left <= p.X && p.X < clip.Right && clip.Top <= p.Y && p.Y < clip.Bottom)) {
    // Runs from the top of the z-order down, the reverse of painting, so the frame seen on top
    // gets the event.
    for (int32_t i = frame->ChildCount() - 1; i >= 0; --i)
      if (TDrawFrame* found = HitTest(frame->Child(i))) return found;
    if (frame->Handler) {
      const int32_t hit = frame->Handler->AcceptsMouse(Mouse);
      if (hit != 0) {
        Mouse->Hit = hit;
        return frame;
      }
    }
  }
  Mouse->Pos = saved;
  return nullptr;
}

int32_t TFrameDevice::RouteMouse(TDrawFrame* root, TPoint pos, TPoint screenPos, uint32_t shift, int32_t kind,
                                 int32_t buttonOrDelta, bool inside) {
  TMouseEx* m = Mouse;
  // Kept so that RefreshMouse and MouseWheel, which get no position, can route from the last one.
  LastPos = pos;
  m->Pos = pos;
  m->ScreenPos = screenPos;
  m->Kind = kind;
  m->Shift = shift;
  m->Button = kButtonNone;
  if (kind == kMouseWheel) {
    m->WheelDelta = buttonOrDelta;
  } else if (kind != kMouseMove) {
    m->Button = buttonOrDelta;
    m->WheelDelta = 0;
  }
  bool endedCapture = false;
  TDrawFrame* released = nullptr;
  if (m->Captured) {
    // In the coordinates the captured handler was hit in, the root's offset
    // included as hit testing counts it.
    for (TDrawFrame* frame = Hover; frame; frame = frame->Parent) m->Pos = Shifted(m->Pos, -frame->X, -frame->Y);
    if (Hover && Hover->Handler) m->Hit = Hover->Handler->AcceptsMouse(m);
    m->Cursor = DefaultCursor;
    // While the button is held, the capturing frame gets each event wherever the pointer is, and
    // Hover stays as it is.
    if (ButtonHeld(m->CapturedButton, shift)) {
      if (Hover && Hover->Handler) Hover->Handler->MouseEvent(m);
      const int32_t cursor = m->Cursor;
      m->Pos = pos;
      return cursor;
    }
    // The capture ends here. If this event is the awaited button up, the handler gets it and the
    // rest runs as a plain move. Otherwise, say a right button down arriving with the left bit
    // gone, the handler first gets a made-up left button up, and the right button down is then
    // routed normally.
    int32_t nextKind = kind, nextButton = m->Button;
    if (kind == kMouseUp && m->Button == m->CapturedButton) {
      nextKind = kMouseMove;
      nextButton = kButtonNone;
    } else {
      m->Kind = kMouseUp;
      m->Button = m->CapturedButton;
    }
    // Used only for comparison below, since the handler may let go of its frame during the event.
    released = Hover;
    if (Hover && Hover->Handler) Hover->Handler->MouseEvent(m);
    m->Captured = 0;
    m->CapturedHit = 0;
    m->Kind = nextKind;
    m->Button = nextButton;
    m->Pos = pos;
    endedCapture = true;
  }
  m->CapturedButton = kButtonNone;
  Inside = inside;
  m->Hit = 0;
  TDrawFrame* target = Inside ? HitTest(root) : nullptr;
  if (!endedCapture) m->Cursor = 0;
  if (target != Hover) {
    TDrawFrame* old = Hover;
    // Hover changes before the old handler is told. If that handler disposes the target, Hover is
    // reset to nil, and the comparison below keeps the dead frame from being used.
    Hover = target;
    if (old && old->Handler) old->Handler->MouseLeave();
  }
  // A frame that has just received its button up does not get a second event from the same call,
  // and the cursor it chose stands.
  if (target && target == Hover && target->Handler && !(endedCapture && target == released)) {
    m->Cursor = 0;
    target->Handler->MouseEvent(m);
  }
  // Capture starts even when nothing was hit; Hover is then nil and no handler gets events until
  // the button is released. A double click starts none.
  if (m->Kind == kMouseDown && CapturingButton(m->Button) && !endedCapture) {
    m->Captured = 1;
    m->CapturedButton = m->Button;
    m->CapturedHit = m->Hit;
  }
  const int32_t cursor = m->Cursor;
  m->Pos = pos;
  return cursor;
}

// Replays the last position as a move, so hover and cursor catch up when frames have changed under
// a resting pointer.
void TFrameDevice::RefreshMouse(TDrawFrame* root) {
  RouteMouse(root, LastPos, Mouse->ScreenPos, Mouse->Shift, kMouseMove, 0, Inside != 0);
}

int32_t TFrameDevice::MouseWheel(TDrawFrame* root, uint32_t shift, int32_t delta) {
  // Button bits come from the record and key bits from the caller: a record of 0x12 with a shift
  // of 0x08 gives 0x18.
  const uint32_t merged = (Mouse->Shift & kShiftButtons) | (shift & 0x0F);
  return RouteMouse(root, LastPos, Mouse->ScreenPos, merged, kMouseWheel, delta, Inside != 0);
}

int32_t TFrameDevice::MouseLeave(TDrawFrame* root, TPoint pos, TPoint screenPos) {
  // Outside the window nothing is hit, so the hovered handler gets MouseLeave, unless a held
  // capture sends it the move instead.
  return RouteMouse(root, pos, screenPos, Mouse->Shift, kMouseMove, 0, false);
}

bool TFrameDevice::SetShiftBit(int32_t bit, bool on) {
  if (bit < 0 || bit >= kShiftBitCount) return false;
  const uint32_t value = 1u << bit;
  const uint32_t before = Mouse->Shift;
  Mouse->Shift = on ? before | value : before & ~value;
  return Mouse->Shift != before;
}

// A handler has at most one registration. Its index may fit both the waiting list and the one
// being ticked, so the entry itself is compared. The list holds plain pointers, which is why
// Detach must unregister a handler before it goes.
void TFrameDevice::AddAnimation(TFrameHandler* handler) {
  const int32_t slot = handler->AnimIndex - 1;
  if (slot >= 0 && slot < AnimationCount && Animations[static_cast<size_t>(slot)] == handler) return;
  // Still waiting for its tick in the pass that runs: that tick answers it.
  if (slot >= 0 && slot < tickingCount_ && ticking_[static_cast<size_t>(slot)] == handler) return;
  if (static_cast<size_t>(AnimationCount) == Animations.size())
    Animations.resize(Animations.empty() ? static_cast<size_t>(kFirstAnimationCapacity) : 2 * Animations.size());
  Animations[static_cast<size_t>(AnimationCount)] = handler;
  handler->AnimIndex = ++AnimationCount;
  if (!Animating) {
    Animating = 1;
    SetAnimating(true);
  }
}

void TFrameDevice::RemoveAnimation(TFrameHandler* handler) {
  const int32_t slot = handler->AnimIndex - 1;
  if (slot < 0) return;
  if (slot < AnimationCount && Animations[static_cast<size_t>(slot)] == handler) {
    // The entry is emptied, not erased, so the indexes of the other handlers stay right. The next
    // tick skips it.
    Animations[static_cast<size_t>(slot)] = nullptr;
  } else if (slot < tickingCount_ && ticking_[static_cast<size_t>(slot)] == handler) {
    ticking_[static_cast<size_t>(slot)] = nullptr;
  } else {
    AssertFailure(u"TFrameDevice: animation index mismatch", kUnit, __LINE__);
  }
  handler->AnimIndex = 0;
}

void TFrameDevice::AnimationTick() {
  // A tick that arrives while one is running is ignored, as it would swap the lists under the
  // loop.
  if (!Animating || tickingCount_ > 0) return;
  // The waiting list becomes the running one and the spare buffer takes its place, so handlers
  // that register during the pass wait for the next tick. Afterwards the used buffer becomes the
  // spare, which saves allocating on each tick.
  ticking_.swap(Animations);
  tickingCount_ = AnimationCount;
  Animations.swap(SpareAnimations);
  AnimationCount = 0;
  for (int32_t i = 0; i < tickingCount_; ++i) {
    TFrameHandler* handler = ticking_[static_cast<size_t>(i)];
    if (!handler) continue;
    // Unregistered before the call, so the handler can start its next animation from inside it.
    // Nothing touches the handler afterwards, as it may release itself there.
    ticking_[static_cast<size_t>(i)] = nullptr;
    handler->AnimIndex = 0;
    handler->AnimationTick();
  }
  tickingCount_ = 0;
  SpareAnimations.swap(ticking_);
  // No handler asked for another tick, so the device stops until AddAnimation starts it again.
  if (AnimationCount == 0) {
    Animating = 0;
    SetAnimating(false);
  }
}

}  // namespace cv

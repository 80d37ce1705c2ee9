/*
 * Connects a drawn panel to the show engine: input and requests go down to the engine, and its
 * events come back as calls of the viewer's handlers or as changes to the window. Frames come from
 * two sources. While the show plays, the animator runs an engine frame first and then has the
 * window painted with the kept result; while it is paused, a paint runs the frame itself. The
 * engine exists only from the first OpenShow on, so methods that need it return quietly or skip
 * that part before then.
 */
#include "engine/cvOrvShowViewer.h"

#include "core/cvIni.h"
#include "core/cvThreadEventList.h"
#include "core/cxExceptions.h"
#include "engine/OrvThirdSlide3.h"
#include "engine/cvOrvEngine2.h"
#include "engine/cvOrvEngineUtils2.h"
#include "engine/cvOrvStartup.h"
#include "platform/win/cxScreen.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvProjectTreeLock.h"
#include "ui/toolkit/cvDrawFormServices.h"

namespace cv {

namespace {

constexpr int kCreateOwnerLine = 130;

}  // namespace

// The viewer starts paused, so the first SetPause(false) after a show is opened counts as a change
// and starts the animator.
TOrvShowViewer::TOrvShowViewer(TFrameControl* owner) : TFrame3DPanel(owner) {
  if (!owner) AssertFailure(u"Assertion failed", kShowViewerUnit, kCreateOwnerLine);
  SetAlignToOwner(true);
  owner->SetActiveChild(this);
  Paused = true;
  PlayAnimator = New<TPlayAnimator>(nullptr);
  PlayAnimator->OnTick = TAnimatorTickMethod::Of<&TOrvShowViewer::AnimatorTick>(this);
}

// The animator is stopped before the engine goes, because its tick calls into the engine.
void TOrvShowViewer::Dispose() {
  if (PlayAnimator) PlayAnimator->SetStopped(true);
  cv::Free(Engine);
  Engine = nullptr;
  cv::Free(PlayAnimator);
  PlayAnimator = nullptr;
  TFrame3DPanel::Dispose();
}

// The handlers are set before anything else is asked of the engine, so no event is missed. Without
// a project the engine is still made and told its rectangle, but the window stays where it is.
void TOrvShowViewer::CreateEngine(TIniFile* project) {
  Engine = New<TOrvEngine>(GetScreen(), true);
  Engine->OnPaused = TEngineNotifyMethod::Of<&TOrvShowViewer::EnginePaused>(this);
  Engine->OnFirstFrame = TOrvFirstFrameMethod::Of<&TOrvShowViewer::EngineFirstFrame>(this);
  Engine->OnPosition = TOrvPositionMethod::Of<&TOrvShowViewer::EnginePosition>(this);
  Engine->OnEvent = TOrvEngineEventMethod::Of<&TOrvShowViewer::EngineEvent>(this);
  UpdateLayout();
  if (!project) return;
  const TShowWindowRequest request = ShowWindowOfProject(project);
  PlaceWindow(request.Width, request.Height, request.Mode);
}

// Only the call that makes the engine places the window from the tree; later calls reuse the
// engine.
void TOrvShowViewer::OpenShow(TFileAccessor* accessor, TIniFile* tree, int32_t timeMs) {
  if (!Engine) CreateEngine(tree);
  TFileAccessor* accessorCopy = accessor->Clone();
  TIniFile* treeCopy = New<TIniFile>();
  {
    // The scope closes before ProjectOpening and the engine run, so the caller's tree is held only
    // for the copying. What ProjectOpening changes in the copy reaches the engine but not the
    // caller's tree.
    TProjectTreeRead scope(tree);
    treeCopy->Assign(tree);
  }
  ProjectOpening(treeCopy);
  Engine->OpenShow(accessorCopy, treeCopy, timeMs);
}

// Without an engine the request is dropped, not remembered: SetPause(false) before OpenShow leaves
// Paused true.
void TOrvShowViewer::SetPause(bool paused) {
  if (paused == Paused || !Engine) return;
  Paused = paused;
  Engine->SetPause(paused);
  PlayAnimator->SetStopped(paused);
  Invalidate();
  KeepAnimating();
}

// The position is stored even without an engine, but is then not passed on when one is made.
void TOrvShowViewer::SetPosition(int32_t ms) {
  if (ms < 0) return;
  if (Engine) Engine->SetPosition(ms);
  Position = ms;
}

void TOrvShowViewer::SetPositionAndPause(int32_t ms, bool paused) {
  // The time is set first, so a show that resumes does so from the new position. With a negative
  // time only the pause state changes.
  SetPosition(ms);
  SetPause(paused);
}

void TOrvShowViewer::HandleMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t event,
                                 const TOrvActionInfo& fallback) {
  if (!Engine) return;
  Engine->HandleMouse(TEngineMouse{shift, x, y, button, event}, fallback);
  KeepAnimating();
}

// The request is queued in the engine's event list rather than carried out here.
void TOrvShowViewer::PostToEngine(uint32_t id) {
  if (Engine) Engine->Events()->Post(id, nullptr);
}

void TOrvShowViewer::CapturePicture() { PostToEngine(kEngineCapture); }
void TOrvShowViewer::RequestHelp() { PostToEngine(kEngineHelpDialog); }
void TOrvShowViewer::CloseDialog() { PostToEngine(kEngineCloseDialog); }

// The play animator is stopped during a pause, so an overlay that moves needs another source of
// frames. Animate calls this again after each step, which keeps the animation going until the
// overlay needs no more frames or the show resumes.
void TOrvShowViewer::KeepAnimating() {
  if (Paused && Engine && Engine->OverlayNeedsFrames()) {
    Invalidate();
    StartAnimation();
  }
}

// The controller gets screen coordinates and the overlay only a size: an 800 x 600 viewer at
// origin (100, 50) gives the rectangle (100, 50, 900, 650).
void TOrvShowViewer::UpdateLayout() {
  if (!Engine) return;
  TPoint origin = Frame ? Frame->GetScreenOrigin() : TPoint{0, 0};
  TRect rect{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Engine->DrawController()->SetWindowRect(rect);
  if (TThirdSlide* overlay = Engine->Overlay()) overlay->SetWindowSize(TSize{Width, Height});
}

void TOrvShowViewer::PlaceWindow(int32_t width, int32_t height, int32_t mode) {
  if (!Services) return;
  // The offset stays zero when there is no form or controller to ask.
  TPoint frame{0, 0};
  if (auto* services = dynamic_cast<TDrawFormServices*>(Services))
    if (services->Form && services->Form->Controller()) frame = services->Form->Controller()->GetClientOffset();
  TShowWindowPlacement placement = PlaceShowWindow(width, height, mode, frame);
  // Full screen takes the frame away; the rectangle comes after it, so a
  // frameless window keeps its own size and a full-screen one the monitor
  // of "display" or, with "desktopalign", every monitor. The form's full
  // screen also maximizes it on the monitor it is on, which the rectangle
  // replaces.
  Services->SetFullScreen(placement.FullScreen);
  if (placement.FullScreen) Services->SetFormOption(kFormMaximized, false);
  Services->SetFormBounds(placement.Bounds);
}

void TOrvShowViewer::AnimatorTick(double, bool) {
  // The frame runs here, outside the paint; the window is painted only when
  // the frame has a picture for it.
  if (Engine && !Engine->TickFrame()) return;
  // The flag tells DrawScene that this tick has already run its frame; without it the paint would
  // run a second one. It is also cleared when the paint throws, or later window paints would show
  // only the kept picture.
  InAnimatorTick = true;
  try {
    Invalidate();
    if (Services) Services->Update();
  } catch (...) {
    InAnimatorTick = false;
    throw;
  }
  InAnimatorTick = false;
}

void TOrvShowViewer::EnginePaused(TOrvEngine*) {
  Invalidate();
  if (Services) Services->Update();
}

void TOrvShowViewer::EngineFirstFrame(TCustomOrvEngine*) {
  ReleaseFFmpegLoad();
  if (Services && !Services->GetVisible()) Services->Show();
}

// Both fields are updated before the handler runs, so it can read the new values from the viewer.
void TOrvShowViewer::EnginePosition(TCustomOrvEngine*, int32_t positionMs, int32_t lengthMs, bool ended) {
  Position = positionMs;
  Length = lengthMs;
  if (OnPosition.Assigned()) OnPosition(this, positionMs, ended);
}

void TOrvShowViewer::EngineEvent(TCustomOrvEngine*, TOrvEventData* event) {
  // Values the event does not carry read as 0. A window size event with only 800 and 600 therefore
  // gets mode 0, which is full screen.
  auto value = [event](size_t i) { return i < event->Values.size() ? event->Values[i] : 0; };
  switch (event->Kind) {
    case kEngineAction:
      if (OnAction.Assigned()) {
        TOrvActionInfo action{value(0), value(1), u""};
        if (auto* text = dynamic_cast<TStrValue*>(event->Data)) action.Text = text->Text;
        OnAction(this, action);
      }
      break;
    case kEngineCaptured:
      // The handler receives null when the event's data is not a bitmap.
      if (OnPicture.Assigned()) OnPicture(this, dynamic_cast<TSysBitmap*>(event->Data));
      break;
    case kEngineWindowSize:
      PlaceWindow(value(0), value(1), value(2));
      break;
    default:
      break;
  }
}

void TOrvShowViewer::MouseEvent(TMouseEx* mouse) {
  if (mouse->Kind == kMouseWheel) {
    if (OnWheel.Assigned()) OnWheel(this, mouse->Shift, mouse->Pos.X, mouse->Pos.Y, mouse->WheelDelta);
  } else if (OnMouse.Assigned()) {
    OnMouse(this, mouse->Shift, mouse->Pos.X, mouse->Pos.Y, mouse->Button, mouse->Kind);
  }
  TFrame3DPanel::MouseEvent(mouse);
  // Set after the inherited handling, so the viewer's cursor replaces one chosen there.
  mouse->Cursor = Cursor;
}

void TOrvShowViewer::Resized() {
  UpdateLayout();
  TFrame3DPanel::Resized();
}

void TOrvShowViewer::Animate() {
  TFrame3DPanel::Animate();
  KeepAnimating();
}

void TOrvShowViewer::KeyEvent(TKeyboardData* key) {
  KeyPassedOn = nullptr;
  if (OnKey.Assigned()) {
    // The handler works on a copy of the code, so setting it to 0 consumes the key without
    // altering the record for others.
    uint16_t code = key->Code;
    OnKey(this, key->Shift, code, key->Kind);
    if (code == 0) {
      key->Handled = 1;
      return;
    }
    // Set after the handler: a box it showed may have routed keys of its own.
    KeyPassedOn = key;
  }
  TFrame3DPanel::KeyEvent(key);
  // A key handled further down must not be offered again. The pointer refers to the caller's
  // record and is not owned here.
  if (key->Handled) KeyPassedOn = nullptr;
}

void TOrvShowViewer::DrawScene(T3DScreen* screen, const TRect& rect) {
  TFrame3DPanel::DrawScene(screen, rect);
  if (!Engine) return;
  // The play loop's paint draws the picture its frame kept; paints caused
  // by the window system run a frame of their own and draw it all.
  if (InAnimatorTick)
    Engine->DrawKeptPicture();
  else
    Engine->Frame(true);
}

}  // namespace cv

// A form component that paints itself through the form's Direct3D drawer,
// and the play animator: the frame pump that, while a show plays, runs a
// nested message loop and asks for one repaint per round.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "imaging/cvFloatGeometry.h"
#include "ui/toolkit/cvFormServices.h"

namespace cv {

class T3DScreen;

inline constexpr char16_t kFrame3DPanelUnit[] = u"cvFrame3DPanel";

using TPanelDrawMethod = TMethod<void(T3DScreen* screen, const TRect& rect)>;

class TFrame3DPanel : public TFormComponent {
 public:
  explicit TFrame3DPanel(TFrameControl* owner);

  // The 3-D screen of the form's drawer when the form paints through
  // Direct3D, else nil.
  T3DScreen* GetScreen();
  // Only for a surface of the Direct3D drawer: the panel's rectangle in
  // form coordinates, clipped to what is being painted, drawn with the
  // screen's view kept around it.
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseEx* mouse) override;
  // Sets a view whose content is the panel rectangle, then OnDraw.
  virtual void DrawScene(T3DScreen* screen, const TRect& rect);

  TPanelDrawMethod OnDraw;
};

using TAnimatorClock = double (*)();
using TAnimatorSleep = void (*)(uint32_t ms);
using TAnimatorTickMethod = TMethod<void(double animationTime, bool stopped)>;

// The wrap-safe millisecond clock as a double.
double QueryClockMs();

class TPlayAnimator : public TRefObject {
 public:
  // nil takes QueryClockMs.
  explicit TPlayAnimator(TAnimatorClock clock);

  // Starting posts the loop event unless a loop is scheduled already.
  void SetStopped(bool stopped);
  // The application event: runs the loop with a reference on itself.
  void RunEvent(TRefObject* sender, uint32_t id, TRefObject* data);
  void Loop();
  // 15 up to 60 Hz, else 1000 div rate - 1, at least 1.
  static int32_t FrameIntervalForRate(int32_t rate);

  TAnimatorClock Clock;
  // How the loop waits for the rest of a frame interval; tests replace it.
  TAnimatorSleep SleepFor;
  uint32_t EventId;
  double AnimationTime;
  bool Stopped;
  bool LoopScheduled;
  bool Resync;
  int32_t FrameInterval;
  TAnimatorTickMethod OnTick;

 protected:
  void Dispose() override;

 private:
  // True while Loop runs (as opposed to the event waiting in the queue).
  bool running_;
};

}  // namespace cv

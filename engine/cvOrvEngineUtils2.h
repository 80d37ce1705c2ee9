// The draw controller between the show engine and the 3-D drawing: the
// viewer's screen, the scene drawer made on it, the show panel's rectangle
// and the drawing-device state that the engine reads once per frame. Also
// the helpers that choose where the show window goes on the desktop.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvIni.h"
#include "imaging/cvFloatGeometry.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/DrawManager3D3.h"

namespace cv {

inline constexpr char16_t kEngineUtilsUnit[] = u"cvOrvEngineUtils2";

class TOrvDrawController;

// The link between the controller and its screen; its disposal forgets the
// screen.
class TDeviceKilledMessenger2 : public TRefObject {
 public:
  explicit TDeviceKilledMessenger2(TOrvDrawController* controller) : controller(controller) {}
  TOrvDrawController* controller;

 protected:
  void Dispose() override;
};

class TOrvDrawController : public TRefObject {
 public:
  // State bits of GetState.
  static constexpr uint32_t kDrawerReady = 1;
  static constexpr uint32_t kDeviceWasLost = 2;
  // A refresh was asked for since the last state.
  static constexpr uint32_t kFullRedraw = 4;
  static constexpr uint32_t kScreenReady = 8;

  // One reference taken on the screen.
  explicit TOrvDrawController(T3DScreen* screen);

  // Makes the drawer once and listens to its screen; builds the shaders.
  void InitDrawer();
  // A full redraw is wanted (an ordinary paint of the panel).
  void DeviceRefresh();
  uint32_t GetState();
  // Under the controller's lock: the loader reads it from its worker.
  TRect GetWindowRect();
  void SetWindowRect(const TRect& rect);
  // False without a drawer.
  bool Present(TDrawItem* item, const TView3D& view);

  T3DScreen* Screen() const { return screen_; }
  // Read by the loader's worker while the interface thread makes it.
  T3DDrawer* Drawer() const { return drawer_.load(); }
  bool DeviceLost() const { return deviceLost_; }
  // Frames handed to the drawer so far.
  int64_t PresentCount() const { return presents_; }
  // Presents that came later than one and a half refresh intervals after
  // the one before: in a show that moves, frames the display went without.
  int64_t LatePresentCount() const { return latePresents_; }

 protected:
  void Dispose() override;

 private:
  friend class TDeviceKilledMessenger2;
  static void OnScreenEvent(void* data, T3DScreen* sender, int32_t kind, int32_t value);

  T3DScreen* screen_;
  std::atomic<T3DDrawer*> drawer_;
  TDeviceKilledMessenger2* messenger_;
  bool refreshRequested_;
  bool deviceLost_;
  // The refresh line is written once: every paint while paused asks again.
  bool refreshLogged_;
  TRect windowRect_;
  TCriticalSection* lock_;
  TScreenEvent* screenListener_;
  int64_t presents_ = 0;
  int64_t latePresents_ = 0;
  uint32_t lastPresentMs_ = 0;
  // One and a half refresh intervals of the display, in milliseconds.
  uint32_t lateAfterMs_ = 25;
};

// Window modes of engine event 17.
inline constexpr int32_t kWindowModeFullScreen = 0;
inline constexpr int32_t kWindowModeFramed = 1;
inline constexpr int32_t kWindowModeFrameless = 2;

// The command line holds "desktopalign".
bool IsDesktopAlign();
// The monitor of the "display" switch (1 the first), else the primary one.
int32_t GetDisplayIndex();

// The window of a show that asks for a fixed size, bounded so that a
// damaged project cannot ask for an absurd window.
constexpr int32_t kMaxShowWindowSide = 16384;

// The window a project asks for, as the viewer announces it before the
// show opens: the primary screen in mode 0 when "opt_scr_full" is 1, else
// "opt_scr_width" x "opt_scr_height" in mode 2 when "opt_withoutborder"
// holds and mode 1 when it does not.
struct TShowWindowRequest {
  int32_t Width, Height, Mode;
};
TShowWindowRequest ShowWindowOfProject(TIniFile* project);

struct TShowWindowPlacement {
  TRect Bounds;
  // Modes 0 and 2: the form goes full screen (no frame).
  bool FullScreen;
};

// Where the show window goes for engine event 17 (width, height, mode);
// frame is the size of the form's frame at its left and top, used in mode 1.
// The area is the monitor of GetDisplayIndex, or every monitor with
// "desktopalign"; a size or area without extent gives the area itself.
TShowWindowPlacement PlaceShowWindow(int32_t width, int32_t height, int32_t mode, TPoint frame);
// The same with the area given.
TShowWindowPlacement PlaceShowWindowIn(const TRect& area, int32_t width, int32_t height, int32_t mode, TPoint frame);

}  // namespace cv

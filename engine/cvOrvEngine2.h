// The show engine: it plays one open show. Each frame, on the user-interface
// thread under the engine lock, it drains its events, reads the device
// state, decides whether the show clock runs, reads the clock from the music
// player through the frame filter, stops at barriers or loops back, holds at
// the end of the show, fires run-program events, draws the current slide,
// the running transition and the overlay, and posts position notices. The
// slide loader prepares the slides around the show time on its own worker.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "core/cvOrvThreads.h"
#include "engine/OrvRootItem.h"
#include "engine/OrvThirdSlide3.h"
#include "engine/cvFrameInterpolation.h"
#include "engine/cvOrvEngineTypes.h"
#include "engine/cvOrvEngineUtils2.h"
#include "engine/cvOrvSlideLoader2.h"
#include "slides/ActionCommands.h"

namespace cv {

inline constexpr char16_t kEngineUnit[] = u"cvOrvEngine2";

class TFileAccessor;
class TIniFile;
class TLog;
class TOrvMusicPlayer;
class TOrvSource;
class TSysBitmap;

// Events the engine posts to its viewer.
inline constexpr int32_t kEngineFirstFrame = 1;
inline constexpr int32_t kEnginePosition = 2;
inline constexpr int32_t kEngineAction = 12;
inline constexpr int32_t kEngineCaptured = 14;
inline constexpr int32_t kEngineWindowSize = 17;
// Events the viewer posts to the engine's Events.
inline constexpr uint32_t kEngineCapture = 13;
inline constexpr uint32_t kEngineCloseDialog = 15;
inline constexpr uint32_t kEngineHelpDialog = 16;

// No barrier and no run-program event: the single-precision number nearest
// to 3.4e38, widened.
inline constexpr double kNoEngineTime = static_cast<double>(3.4e38f);
inline constexpr int32_t kNoEngineIndex = 2147483646;
inline constexpr int32_t kForceNotice = -2147483647;
// The action of a value the navigation panel reports (a seek).
inline constexpr int32_t kSeekActionKind = 19;
// The music player gets this long to take a new time; past it the engine
// leaves the player and keeps the show on the millisecond clock.
inline constexpr uint32_t kMusicAnswerMs = 1000;

// One set-position request.
class TOpenParams : public TRefObject {
 public:
  bool Pause;
  int32_t RequestNumber;
  int32_t Time;
};

// The text of an action carried as event data.
class TStrValue : public TRefObject {
 public:
  explicit TStrValue(std::u16string text) : Text(std::move(text)) {}
  std::u16string Text;
};

struct TEngineMouse {
  uint32_t Shift;
  int32_t X, Y;
  int32_t Button;
  // 0 move, 1 press, 2 release, 3 double click.
  int32_t Event;
};

struct TEngineBarrier {
  bool HasBarrier;
  int32_t SlideIndex;
  double Time;
  double WrapLength;
};

struct TEngineTimeEvent {
  int32_t SlideIndex;
  double Time;
  std::u16string ProgramName;
};

class TOrvEngine;
using TEngineNotifyMethod = TMethod<void(TOrvEngine* engine)>;

class TOrvEngine : public TCustomOrvEngine {
 public:
  // Slides the engine holds and the loader keeps ready.
  static constexpr int32_t kSlideWindow = 3;
  // Position notices come when the time moved by more than this.
  static constexpr double kNoticeStepMs = 20;

  // Made paused or not, on the viewer's 3-D screen; the application's event
  // list is the listener.
  TOrvEngine(T3DScreen* screen, bool paused);

  // Steps instead of threads: a new loader gets no worker and a new music
  // player is not started, so the caller runs both (tests and showframes).
  void SetSteppedWorkers(bool stepped) { steppedWorkers_ = stepped; }
  bool SteppedWorkers() const { return steppedWorkers_; }

  // Both are handed over; the tree is asserted.
  void OpenShow(TFileAccessor* accessor, TIniFile* tree, int32_t timeMs);
  // Opens a source (the loader takes it over) at a time; runs paused.
  void Open(TOrvSource* source, double time);
  void Close();
  void Stop() override;
  // Ignored for a negative time.
  void SetPosition(int32_t timeMs);
  void SetPause(bool paused);
  void HandleMouse(const TEngineMouse& mouse, const TOrvActionInfo& fallback);
  // One frame under the engine lock; refresh asks for a full redraw.
  void Frame(bool refresh);
  // A frame of the play loop: the clock, barriers and notices as in Frame,
  // but the picture, when the change flags want one, is kept for the paint
  // that follows. True when there is a picture to draw: only then need the
  // window be painted, so a still slide costs neither drawing nor
  // presenting.
  bool TickFrame();
  // In that paint: draws the kept picture; nothing when none is kept.
  void DrawKeptPicture();
  bool PictureKept() const { return pictureKept_; }

  bool IsDialogOpen();
  bool OverlayNeedsFrames();
  bool PausedOverlayNeedsFrames();
  bool IsPlaying();
  void ReportValue(double value);
  void SetVolume(float volume);
  bool ExecuteAction(const TOrvActionInfo& action);
  // The slides' picture at the show's own size, a bitmap the caller owns,
  // or nil.
  TSysBitmap* CaptureFrame(TSlidesCache* slides);

  // The loader's show time; 0 without a show.
  double GetLoaderTime() const;
  double GetShowTime();
  bool Paused() const { return paused_; }
  bool Active() const { return active_; }
  bool Held() const { return held_; }
  bool EndNotified() const { return endNotified_; }
  bool HoverActive() const { return hoverActive_; }
  const std::u16string& HoverName() const { return hoverName_; }
  int32_t LastRequestNumber() const { return lastRequestNumber_; }
  const TEngineBarrier& Barrier() const { return barrier_; }
  const TEngineTimeEvent& TimeEvent() const { return timeEvent_; }
  // The music player was left after it did not answer or start.
  bool OnMillisecondClock() const { return msClock_; }

  TOrvSource* Source() const { return source_; }
  TOrvDrawController* DrawController() const { return drawController_; }
  TRootItem* RootItem() const { return rootItem_; }
  TOrvMusicPlayer* MusicPlayer() const { return musicPlayer_; }
  TThirdSlide* Overlay() const { return overlay_; }
  TOrvSlideLoader* Loader() const { return loader_; }
  TSlidesCache* Slides() const { return slides_; }
  TKillThread* KillThread() const { return killThread_; }
  TFrameInterpolator* Filter() const { return filter_; }
  TSafeCriticalSection* Lock() const { return lock_; }

  TEngineNotifyMethod OnPaused;

 protected:
  void Dispose() override;
  void Step() override {}

 private:
  void HandleEngineEvent(TRefObject* sender, uint32_t id, TRefObject* data, bool& handled);
  void MainLoop();
  bool Draw(bool force);
  void SetActive(bool on);
  bool SlidesReady();
  bool SlidesCoverTime();
  bool IsMusicReady();
  bool CheckEndOfShow();
  void FindBarrier(double t);
  void FindTimeEvent(double t);
  void PostRequest(TOpenParams* request);
  void ProcessPendingRequest();
  void CallOnPaused();
  void SlidesReadyEvent(TSlidesCache* slides);
  void PrepareSlide(TSlideCache* cache, TDrawContainer* container);
  void UpdateSlideFrame(TDrawContainer* container);
  bool MouseEvent(const TEngineMouse& mouse);
  void ReleaseSlides();
  // The music player's time, or the millisecond clock's once the player was
  // left.
  double MusicTime();
  // The player's SetTime with a bounded wait; false when it did not answer.
  void MusicSetTime(double time, double barrier);
  void LeaveMusicPlayer(const char16_t* reason);
  void PreloadHeldSlides();
  TView3D SlideView();

  TOrvSource* source_;
  bool paused_;
  TFrameInterpolator* filter_;
  int32_t lastRequestNumber_;
  TOpenParams* pendingRequest_;
  TOrvDrawController* drawController_;
  TRootItem* rootItem_;
  bool active_;
  double clockBase_;
  TOrvMusicPlayer* musicPlayer_;
  TThirdSlide* overlay_;
  TOrvSlideLoader* loader_;
  TKillThread* killThread_;
  TSlidesCache* slides_;
  bool firstFrameNotified_;
  int32_t lastNotifiedPosition_;
  TEngineMouse lastMouse_;
  TEngineBarrier barrier_;
  TEngineTimeEvent timeEvent_;
  bool held_;
  bool endNotified_;
  float volume_;
  TSafeCriticalSection* lock_;
  double lastDrawnTime_;
  double lastReportedValue_;
  bool hoverActive_;
  std::u16string hoverName_;
  bool steppedWorkers_;
  bool cover_;
  // The clock of a show whose music player was left.
  bool msClock_;
  bool msClockRunning_;
  double msClockBase_;
  // Held slides still to prepare after the clock started, a few per frame.
  int32_t preloadPending_;
  // The show passed its end, or its running clock stood at that bound.
  bool atEnd_ = false;
  // TickFrame's frame keeps its picture for the paint instead of drawing.
  bool keepPicture_ = false;
  bool pictureKept_ = false;
  double keptShift_ = 0;
};

// The command-line "cover" state the engine gives the loader of each show.
void SetEngineCover(bool cover);
bool EngineCover();

// The engine's private trace log; it discards lines unless one is set.
TLog* EngineLog();
void SetEngineLog(TLog* log);

}  // namespace cv

/*
 * Drives a slide show frame by frame: MainLoop delivers queued events, decides whether the show
 * may run, reads the time from the music player or a millisecond clock, hands it to the loader and
 * draws the slides held in slides_. Open builds the loader, music player and overlay for a source;
 * Close passes the first two to the disposal thread. SetActive starts and stops the clock, and
 * clockBase_ changes meaning with it: the show time while stopped, an offset to the music time
 * while running. The barrier (where the show next holds, loops or ends) and the time event (the
 * next program to run) are searched anew after an open or a seek. Frame, TickFrame and
 * DrawKeptPicture work under lock_.
 */
#include "engine/cvOrvEngine2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/SysLock.h"
#include "core/cvEventList.h"
#include "core/cvLog.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxLoadCallBack.h"
#include "core/cxLog.h"
#include "imaging/cvImage.h"
#include "music/cvOrvMusicPlayer2.h"
#include "slides/cvOrvSource2.h"

namespace cv {

namespace {

constexpr int kOpenShowLine = 368;
constexpr int kUnknownEventLine = 819;
constexpr int kIncorrectLoaderLine = 825;
constexpr uint8_t kYieldWhileRunning = 2;
constexpr uint8_t kNoYield = 0;
// A time of 0 counts as this when a slide's span is asked whether it holds it.
constexpr double kZeroTimeForHit = 0.1;

bool engineCover = false;

TLog* engineLog() {
  // Released when the process ends, so that a program that frees what it
  // made leaves no object behind.
  static TRef<TLog> log = TRef<TLog>::Adopt(New<TDumpLog>());
  return log.Get();
}

// Returned by reference so that SetEngineLog can swap the pointer; a function-local static is
// ready on first use, whatever the order of static initialisation.
TLog*& EngineLogSlot() {
  static TLog* log = nullptr;
  return log;
}

void Trace(const std::u16string& line) { EngineLog()->AddLine(line); }

// Casting a double outside the int32 range is undefined, so the value is clamped first and NaN
// becomes 0: 3000000000.0 gives 2147483647.
int32_t TruncToInt32(double value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

int32_t RoundToInt32(double value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(std::nearbyint(value), -2147483648.0, 2147483647.0));
}

// Start < t <= end + next transition; a time of 0 counts as a little after.
bool SpanHoldsTime(const TSlideSpan& span, double t) {
  // The lower bound is exclusive, so a first slide that starts at 0 would otherwise not hold time
  // 0.
  if (t == 0) t = kZeroTimeForHit;
  return span.Start < t && t <= SlideSpanEnd(span);
}

// Slide indices keep counting through repeats and may be negative; this maps them onto the
// source's slides. With 5 slides, 7 gives 2 and -1 gives 4. The count must not be 0.
int32_t PositiveMod(int64_t index, int32_t count) {
  const int64_t m = index % count;
  return static_cast<int32_t>(m < 0 ? m + count : m);
}

}  // namespace

// Open copies this into the new loader, so a change takes effect with the next show opened.
void SetEngineCover(bool cover) { engineCover = cover; }
bool EngineCover() { return engineCover; }

TLog* EngineLog() {
  TLog* log = EngineLogSlot();
  return log ? log : engineLog();
}

// Takes ownership of the log and frees the one installed before; null brings back the built-in
// log.
void SetEngineLog(TLog* log) { cv::Free(std::exchange(EngineLogSlot(), log)); }

// ---------------------------------------------------------------------------
// Creation and teardown

TOrvEngine::TOrvEngine(T3DScreen* screen, bool paused) : TCustomOrvEngine(GetApplicationEvents()) {
  slides_ = New<TSlidesCache>(nullptr);
  lock_ = New<TSafeCriticalSection>();
  filter_ = New<TFrameInterpolator>();
  volume_ = 1.0f;
  Events()->SetOnEvent(TThreadEventMethod::Of<&TOrvEngine::HandleEngineEvent>(this));
  drawController_ = New<TOrvDrawController>(screen);
  rootItem_ = New<TRootItem>(true);
  paused_ = paused;
  killThread_ = New<TKillThread>();
  lastNotifiedPosition_ = kForceNotice;
  barrier_ = {false, kNoEngineIndex, kNoEngineTime, 0};
  timeEvent_ = {kNoEngineIndex, kNoEngineTime, u""};
  lastReportedValue_ = -1.0;
}

// The thread is stopped before the show is closed, since Close itself takes no lock.
void TOrvEngine::Stop() {
  TOrvThread::Stop();
  Close();
}

void TOrvEngine::Dispose() {
  // Stop needs killThread_ alive, because Close hands the loader and the music player to it.
  Stop();
  // The loader handed to the disposal thread may still be in a round that
  // prepares slides through the draw controller: it ends first.
  if (TKillThread* kill = std::exchange(killThread_, nullptr)) {
    kill->Terminate();
    kill->WaitForThread();
    kill->Free();
  }
  // The root item must drop its layer pointers before it and the slides are freed; lock_ goes
  // last, after the base class has been disposed of.
  ReleaseSlides();
  cv::Free(std::exchange(rootItem_, nullptr));
  cv::Free(std::exchange(drawController_, nullptr));
  cv::Free(std::exchange(filter_, nullptr));
  cv::Free(std::exchange(slides_, nullptr));
  TCustomOrvEngine::Dispose();
  cv::Free(std::exchange(lock_, nullptr));
}

void TOrvEngine::ReleaseSlides() {
  if (slides_) slides_->Clear();
  // The root item keeps pointers to the layers of the last frame.
  if (rootItem_) rootItem_->Prepare(nullptr, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TOrvEngine::OpenShow(TFileAccessor* accessor, TIniFile* tree, int32_t timeMs) {
  if (!tree) AssertFailure(u"TOrvEngine.OpenShow: no project", kEngineUnit, kOpenShowLine);
  TOrvSource* source = CreateOrvSource(accessor, tree, true);
  // From here the source owns the accessor. A null source still goes on to Open, which then only
  // closes the current show.
  if (source) source->SetOwnsFileAccessor(true);
  Open(source, timeMs);
}

void TOrvEngine::Open(TOrvSource* source, double time) {
  endNotified_ = false;
  Trace(u"Open from pos " + FloatToStrTrimmed(time, 3));
  // Must come before Close: stopping a running show takes the stop time from the loader that Close
  // gives away.
  SetActive(false);
  const uint64_t closeStart = GetClockMs();
  Close();
  Trace(u"Open time: " + Int64ToDecStr(int64_t(GetClockMs() - closeStart)));
  source_ = source;
  if (!source) return;
  loader_ = New<TOrvSlideLoader>(source, true, drawController_, nullptr,
                                 TSlidePrepareMethod::Of<&TOrvEngine::PrepareSlide>(this),
                                 TSlidesReadyMethod::Of<&TOrvEngine::SlidesReadyEvent>(this), time, kSlideWindow,
                                 !steppedWorkers_);
  // The same source goes to both the loader and the music player, and a reference is added between
  // the two. source_ is a plain pointer that Close clears without releasing.
  cv::AddRef(source);
  musicPlayer_ = New<TOrvMusicPlayer>(source, true);
  msClock_ = false;
  // When the player does not start, LeaveMusicPlayer clears musicPlayer_ and the show goes by the
  // millisecond clock, hence the null tests that follow.
  if (!steppedWorkers_ && !musicPlayer_->Start()) LeaveMusicPlayer(u"TOrvEngine: the music player did not start");
  if (musicPlayer_) musicPlayer_->SetActive(false);
  const TRect window = drawController_->GetWindowRect();
  const int32_t values[] = {window.Right - window.Left, window.Bottom - window.Top, loader_->WindowMode()};
  // The number after the values is the index of the last one, not their count: three values are
  // passed with 2, and -1 means none.
  PostEvent(kEngineWindowSize, values, 2, nullptr, false);
  drawController_->InitDrawer();
  loader_->Cover.store(engineCover);
  // Built after the loader, whose producer supplies the output profile, and after the music
  // player, whose volume it starts with (0 without a player). The overlay calls back into the
  // engine for the play state, seeking and volume.
  overlay_ = TThirdSlide::CreateForShow(
      source->GetFileAccessor(), source->GetTree(), std::nearbyint(source->GetShowLength()),
      musicPlayer_ ? musicPlayer_->GetVolume() : 0, {window.Right - window.Left, window.Bottom - window.Top},
      TPlayStateMethod::Of<&TOrvEngine::IsPlaying>(this), TSeekMethod::Of<&TOrvEngine::ReportValue>(this),
      TVolumeMethod::Of<&TOrvEngine::SetVolume>(this), false, false, rootItem_,
      loader_->Producer->Host()->outputProfile);
  clockBase_ = time;
  loader_->SetTime(time);
  lastNotifiedPosition_ = kForceNotice;
  FindTimeEvent(time);
  FindBarrier(time);
  held_ = false;
  atEnd_ = false;
}

void TOrvEngine::Close() {
  // The loader marks an open show, so a second call does nothing.
  if (!loader_) return;
  ReleaseSlides();
  // The loader and the player are told to stop here but handed to the disposal thread, so this
  // call does not have to wait for their threads to finish.
  loader_->Terminate();
  if (musicPlayer_) {
    musicPlayer_->SetActive(false);
    killThread_->Add(std::exchange(musicPlayer_, nullptr));
  }
  killThread_->Add(std::exchange(loader_, nullptr));
  cv::Free(std::exchange(overlay_, nullptr));
  source_ = nullptr;
  msClock_ = false;
  atEnd_ = false;
  pictureKept_ = false;
  preloadPending_ = 0;
}

// ---------------------------------------------------------------------------
// The viewer's calls

void TOrvEngine::SetPosition(int32_t timeMs) {
  // Negative times are ignored without a new request number.
  if (timeMs < 0) return;
  auto* request = New<TOpenParams>();
  request->RequestNumber = int32_t(NextRequestNumber());
  request->Time = timeMs;
  PostRequest(request);
}

void TOrvEngine::PostRequest(TOpenParams* request) {
  Trace(u"TOrvEngine: SetPosition Async");
  // Takes ownership of the request and frees one still waiting. The new one is carried out before
  // this method returns, and it keeps the current pause state.
  cv::Free(std::exchange(pendingRequest_, request));
  request->Pause = paused_;
  ProcessPendingRequest();
  CallOnPaused();
}

void TOrvEngine::ProcessPendingRequest() {
  Trace(u"TOrvEngine: Begin ProcessAsyncOpen");
  TOpenParams* request = std::exchange(pendingRequest_, nullptr);
  if (!request) return;
  Trace(u"TOrvEngine: Process AsyncEvent SetPosition");
  // SetActive(false) overwrites clockBase_ with the loader's old time, so the new time has to be
  // stored after it. The music player is not moved here: IsMusicReady sees that its time differs
  // from the loader's and sends the seek.
  SetActive(false);
  clockBase_ = request->Time;
  if (loader_) loader_->SetTime(request->Time);
  lastNotifiedPosition_ = kForceNotice;
  FindTimeEvent(request->Time);
  FindBarrier(request->Time);
  held_ = false;
  atEnd_ = false;
  lastRequestNumber_ = request->RequestNumber;
  paused_ = request->Pause;
  request->Free();
}

void TOrvEngine::CallOnPaused() {
  if (paused_ && OnPaused.Assigned()) OnPaused(this);
}

void TOrvEngine::SetPause(bool paused) {
  Trace(u"TOrvEngine: Before Pause Status: " + std::u16string(paused_ ? u"True" : u"False"));
  // Only the flag changes here; the next MainLoop starts or stops the clock.
  paused_ = paused;
  Trace(u"TOrvEngine: SetPauseEvent Direct: " + std::u16string(paused ? u"True" : u"False"));
}

void TOrvEngine::Frame(bool refresh) {
  if (refresh) drawController_->DeviceRefresh();
  TLockScope<TSafeCriticalSection> guard(lock_);
  MainLoop();
}

bool TOrvEngine::TickFrame() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  // While this is set, Draw notes that a picture is wanted instead of presenting it. It must be
  // cleared on an exception too, or later calls of Frame would present nothing.
  keepPicture_ = true;
  try {
    MainLoop();
  } catch (...) {
    keepPicture_ = false;
    throw;
  }
  keepPicture_ = false;
  // May also be true because of an earlier tick whose picture has not been drawn yet.
  return pictureKept_;
}

void TOrvEngine::DrawKeptPicture() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  if (!pictureKept_) return;
  pictureKept_ = false;
  if (slides_->Count < 1) return;
  // The picture is drawn with the time shift that held when the tick asked for it. The shift goes
  // back to 0 on both ways out, so that it cannot leak into the next frame.
  rootItem_->TimeShift = keptShift_;
  try {
    Draw(true);
  } catch (...) {
    rootItem_->TimeShift = 0;
    throw;
  }
  rootItem_->TimeShift = 0;
}

bool TOrvEngine::IsDialogOpen() { return overlay_ && overlay_->TopDialog(); }
bool TOrvEngine::OverlayNeedsFrames() { return overlay_ && overlay_->NeedsFrames(); }
bool TOrvEngine::PausedOverlayNeedsFrames() { return paused_ && OverlayNeedsFrames(); }
bool TOrvEngine::IsPlaying() { return !paused_; }

void TOrvEngine::SetVolume(float volume) {
  // Remembered even without a player; MainLoop brings a player opened later to this volume.
  volume_ = volume;
  if (musicPlayer_) musicPlayer_->SetVolume(volume);
}

double TOrvEngine::GetLoaderTime() const { return loader_ ? loader_->GetTime() : 0; }

// ---------------------------------------------------------------------------
// Events to the engine

void TOrvEngine::HandleEngineEvent(TRefObject*, uint32_t id, TRefObject*, bool& handled) {
  handled = true;
  switch (id) {
    case kEngineCapture: {
      TSysBitmap* picture = CaptureFrame(slides_);
      // The capture gave the root item another view and the drawer's passes
      // another size: the show's own picture is drawn again even when
      // nothing in it changed.
      drawController_->DeviceRefresh();
      if (picture) {
        PostEvent(kEngineCaptured, nullptr, -1, picture, true);
      } else {
        Trace(u"********************* Image not Assigned");
      }
      break;
    }
    case kEngineCloseDialog:
      if (overlay_) overlay_->CloseDialog(-1);
      break;
    case kEngineHelpDialog:
      if (overlay_ && loader_) overlay_->AddDialog(loader_->Producer->CreateDialog(u"help"));
      break;
    default:
      AssertFailure(u"TOrvEngine: unknown engine event", kEngineUnit, kUnknownEventLine);
  }
}

// ---------------------------------------------------------------------------
// The clock

double TOrvEngine::MusicTime() {
  if (msClock_) {
    // msClockBase_ has two meanings: the show time while the clock stands, and the clock reading
    // at show time 0 while it runs. Stopped at 1500 and started at clock 10000, the base becomes
    // 8500; at clock 10200 the time is 1700, which is the base again after a stop.
    const double t = msClockRunning_ ? double(GetClockMs()) - msClockBase_ : msClockBase_;
    return std::min(t, barrier_.Time);
  }
  return musicPlayer_ ? musicPlayer_->GetTime() : 0;
}

void TOrvEngine::LeaveMusicPlayer(const char16_t* reason) {
  GetCurrentLog()->AddLine(reason);
  Trace(reason);
  msClock_ = true;
  // The callers here reach this while the engine is stopped, so the clock begins standing at the
  // loader's time and SetActive(true) starts it. musicPlayer_ is null afterwards, so callers must
  // test it again.
  msClockRunning_ = false;
  msClockBase_ = GetLoaderTime();
  if (TOrvMusicPlayer* player = std::exchange(musicPlayer_, nullptr)) killThread_->Add(player);
}

void TOrvEngine::MusicSetTime(double time, double barrier) {
  if (msClock_) {
    // A negative time leaves the clock as it is. The barrier argument is not needed here, because
    // MusicTime already limits this clock to barrier_.Time.
    if (time >= 0) {
      msClockRunning_ = false;
      msClockBase_ = time;
    }
    return;
  }
  if (!musicPlayer_) return;
  // The player's thread may be stuck; the frame runs under the engine lock
  // and must not wait for it for good.
  if (!musicPlayer_->TrySetTime(time, barrier, kMusicAnswerMs))
    LeaveMusicPlayer(u"TOrvEngine: the music player did not answer; the show goes on by the millisecond clock");
}

double TOrvEngine::GetShowTime() { return active_ ? filter_->Filter(MusicTime() - clockBase_) : clockBase_; }

void TOrvEngine::PreloadHeldSlides() {
  T3DDrawer* drawer = drawController_->Drawer();
  if (!drawer || preloadPending_ <= 0) return;
  // One slide a frame: textures of every held slide at once after each seek
  // or unpause would stall the interface thread for several frames' time.
  const int32_t index = slides_->Count - preloadPending_;
  // The index climbs as the pending count falls: with three slides held, 3 - 3 gives 0, then 1,
  // then 2. An empty entry still uses up its turn.
  --preloadPending_;
  TDrawContainer* c = slides_->Item(index);
  if (!c || !c->slide) return;
  c->slide->PrepareTextures(drawer->screen);
  const double t = clockBase_ - c->span.Start;
  Trace(u"PreloadEx Time: " + FloatToStrTrimmed(t, 3));
  c->slide->UpdateFrame(drawer->screen, t);
}

void TOrvEngine::SetActive(bool on) {
  if (active_ == on) return;
  if (on) {
    // The slide on screen is prepared now, the others in the next frames.
    preloadPending_ = slides_->Count;
    if (T3DDrawer* drawer = drawController_->Drawer()) {
      // clockBase_ is still the show time here, because active_ is not yet set. The search goes
      // from the last slide down, so where two spans overlap in a transition the later slide is
      // chosen.
      for (int32_t i = slides_->Count - 1; i >= 0; --i) {
        TDrawContainer* c = slides_->Item(i);
        if (c && c->slide && SpanHoldsTime(c->span, clockBase_)) {
          c->slide->PrepareTextures(drawer->screen);
          const double t = clockBase_ - c->span.Start;
          Trace(u"PreloadEx Time: " + FloatToStrTrimmed(t, 3));
          c->slide->UpdateFrame(drawer->screen, t);
          break;
        }
      }
    }
    // A player that still has an older barrier gets the new one with its time unchanged. The call
    // may drop the player, so musicPlayer_ is tested again before it is started.
    if (musicPlayer_ && musicPlayer_->GetLastBarrier() != barrier_.Time) MusicSetTime(kUnchangedTime, barrier_.Time);
    if (musicPlayer_) {
      musicPlayer_->SetActive(true);
    } else if (msClock_ && !msClockRunning_) {
      msClockRunning_ = true;
      msClockBase_ = double(GetClockMs()) - msClockBase_;
    }
    active_ = true;
    // active_ is already set, so GetShowTime returns the filtered difference between the music
    // time and the stopped position, which becomes the new offset. Stopped at 5000 with the music
    // at 5003, an unfiltered difference would be 3, and music time 5103 would then show as 5100.
    clockBase_ = GetShowTime();
    SetLoadYieldMode(kYieldWhileRunning);
    filter_->SetHold(false);
  } else {
    filter_->SetHold(true);
    active_ = false;
    if (musicPlayer_) {
      musicPlayer_->SetActive(false);
    } else if (msClock_ && msClockRunning_) {
      msClockRunning_ = false;
      msClockBase_ = double(GetClockMs()) - msClockBase_;
    }
    // The show resumes from the time last given to the loader, not from the music clock, which may
    // have moved on since. Without a loader this is 0.
    clockBase_ = GetLoaderTime();
    SetLoadYieldMode(kNoYield);
  }
}

bool TOrvEngine::SlidesReady() {
  // Slides can hold back a start but do not stop a show that already runs.
  if (active_) return true;
  if (!loader_ || slides_->Count < loader_->RequiredCount) return false;
  const double t = loader_->GetTime();
  // The held slides must enclose the loader's time: past the point where the first has finished
  // coming in, and not after the last one ends.
  if (t < SlideSpanInEnd(slides_->Item(0)->span)) return false;
  if (t > SlideSpanEnd(slides_->Item(slides_->Count - 1)->span)) return false;
  return true;
}

bool TOrvEngine::SlidesCoverTime() { return active_ || slides_->Covers(GetLoaderTime()); }

bool TOrvEngine::IsMusicReady() {
  if (msClock_) {
    if (!active_ && MusicTime() != GetLoaderTime()) MusicSetTime(GetLoaderTime(), barrier_.Time);
    return true;
  }
  if (!musicPlayer_) return false;
  // This is where a seek or a changed barrier reaches the stopped player: its time and barrier are
  // compared with the loader's and barrier_, and sent again when they differ.
  if (!active_ && (musicPlayer_->GetTime() != GetLoaderTime() || musicPlayer_->GetLastBarrier() != barrier_.Time)) {
    MusicSetTime(GetLoaderTime(), barrier_.Time);
    // MusicSetTime may just have given up the player, so it must not be touched below.
    if (msClock_) return true;
  }
  const bool ready = musicPlayer_->IsReady();
  if (active_ && !ready) Trace(u"TOrvEngine.IsMusicReady: False");
  return ready;
}

bool TOrvEngine::CheckEndOfShow() {
  if (!loader_ || !source_) return false;
  if (source_->GetRepeatMode() == kRepeatModeRepeat) return false;
  const double length = source_->GetShowLength();
  const double t = loader_->GetTime();
  // A time equal to the length counts as the end only once atEnd_ is set, which MainLoop does when
  // the music clock stands at its limit. With a length of 10000, 10001 ends the show at once, but
  // 10000 needs the flag.
  if (!(t > length) && !(atEnd_ && t >= length)) return false;
  atEnd_ = true;
  loader_->SetTime(length);
  // Posted once per opened show: Open clears the flag, a seek does not. The last value, 1, marks
  // the end; the running notices from MainLoop carry 0 there.
  if (!endNotified_) {
    endNotified_ = true;
    const int32_t l = TruncToInt32(double(TruncToInt32(length)));
    const int32_t values[] = {lastRequestNumber_, l, l, 1};
    PostEvent(kEnginePosition, values, 3, nullptr, false);
  }
  return true;
}

void TOrvEngine::FindBarrier(double t) {
  int32_t last = kNoEngineIndex;
  double defaultTime = kNoEngineTime;
  const int32_t count = source_ ? source_->GetSlideCount() : 0;
  const bool ends = source_ && source_->GetRepeatMode() != kRepeatModeRepeat;
  if (ends) {
    defaultTime = source_->GetShowLength();
    last = count - 1;
  }
  if (source_ && count > 0) {
    // Asked at the time of the current barrier, the search begins at that barrier's own slide. Its
    // end is not after t, so the loop steps on and finds the next barrier instead of the one just
    // reached.
    int64_t i = (t == barrier_.Time) ? barrier_.SlideIndex : source_->FindSlideAtTime(t);
    // Counts slides that end after t and have no end action, so a repeating show is searched for
    // one round at most. Take three slides ending at 1000, 2000 and 3000 in a show that ends, with
    // an action on the second: from 500 the barrier is 2000, and from 2000 no slide is left, so
    // the show's length is the limit.
    int32_t remaining = count;
    // The steps past spans that end before t are bounded too.
    int64_t steps = 0;
    const int64_t maxSteps = int64_t(count) * 2 + 2;
    while (remaining > 0 && i <= last && steps++ < maxSteps) {
      TSlideSpan span;
      source_->GetSlideSpan(int32_t(i), span);
      if (t < span.End) {
        double value = 0;
        // The time before the first slide never holds the show.
        if (i >= 0 && source_->GetEndAction(PositiveMod(i, count), value)) {
          barrier_ = {true, int32_t(i), span.End, value};
          return;
        }
        --remaining;
      }
      ++i;
    }
  }
  // HasBarrier is false, but the time still bounds the clock: the show's length for a show that
  // ends, kNoEngineTime for a repeating one.
  barrier_ = {false, last, defaultTime, 0};
}

void TOrvEngine::FindTimeEvent(double t) {
  const int32_t count = source_ ? source_->GetSlideCount() : 0;
  if (count > 0) {
    // At the time of the current event the search begins with the following slide, so the same
    // program is not found twice.
    const int64_t i = (t == timeEvent_.Time) ? int64_t(timeEvent_.SlideIndex) + 1 : source_->FindSlideAtTime(t);
    for (int64_t n = 0; n < count; ++n) {
      const int64_t index = i + n;
      // The index is 64 bits wide, so running past the largest index cannot overflow; such values
      // and those before the first slide are skipped.
      if (index < 0 || index > kNoEngineIndex) continue;
      std::u16string name;
      TSlideSpan span;
      source_->GetSlideSpan(int32_t(index), span);
      // A program is due 1.0 after its slide starts, so a slide starting at 4000 gives 4001. A
      // seek to 4001 or later on that slide does not run it.
      if (source_->GetRunApp(PositiveMod(index, count), name) && !name.empty() && t < span.Start + 1.0) {
        timeEvent_ = {int32_t(index), span.Start + 1.0, name};
        return;
      }
    }
  }
  timeEvent_ = {kNoEngineIndex, kNoEngineTime, u""};
}

// ---------------------------------------------------------------------------
// The frame

TView3D TOrvEngine::SlideView() {
  const TRect window = drawController_->GetWindowRect();
  const TSize size{window.Right - window.Left, window.Bottom - window.Top};
  // The viewport covers the whole window, while the visible part is the rectangle the producer
  // gives the slide within it, or the whole window without a loader.
  const TRect r = loader_ ? loader_->Producer->GetSlideRect(size) : TRect{0, 0, size.cx, size.cy};
  TView3D view{};
  view.viewport = {0, 0, size.cx, size.cy};
  view.visible = {float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)};
  view.sizeW = float(r.Right - r.Left);
  view.sizeH = float(r.Bottom - r.Top);
  view.originX = float(r.Left);
  view.originY = float(r.Top);
  return view;
}

void TOrvEngine::MainLoop() {
  if (musicPlayer_ && musicPlayer_->GetVolume() != volume_) musicPlayer_->SetVolume(volume_);
  if (Events()->IsClosed()) return;
  Events()->DispatchMessages();
  // Read after the events are delivered, since a capture among them asks the controller for a
  // refresh.
  uint32_t flags = drawController_->GetState();
  // The order matters: IsMusicReady may send a seek to the player and wait for its answer, so it
  // comes last, when nothing else holds the show.
  bool newActive = !paused_ && !held_ && !(overlay_ && overlay_->HasPausingDialog()) && SlidesReady() && IsMusicReady();
  if (!source_ || (source_->PausesWhenInactive() && !(flags & TOrvDrawController::kScreenReady))) newActive = false;
  if (active_ && CheckEndOfShow()) newActive = false;
  // A show that reached its end is held there until a seek or an open: a
  // clock started again would stand at the end and stop at once, frame
  // after frame.
  if (atEnd_) newActive = false;
  if (!newActive) {
    if (active_) {
      Trace(u"TOrvEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      // The frame in which the show stops is drawn even if the root item sees no change.
      flags |= TOrvDrawController::kFullRedraw;
    }
    SetActive(false);
  }
  const uint32_t reinited = TOrvDrawController::kDrawerReady | TOrvDrawController::kDeviceWasLost;
  if ((flags & reinited) == reinited) {
    // With the device set up again after a loss, the first-frame event is posted once more. The
    // show stops for this frame and can start again in a later one.
    firstFrameNotified_ = false;
    newActive = false;
    if (active_) Trace(u"TOrvEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    Trace(u"DrawDevice Reinited (Slides:" + IntToDecStr(slides_->Count) + u")");
  }
  if (newActive && !active_) {
    Trace(u"TOrvEngine.MainLoop: SetActive(True) - Start by NewActive");
    SetActive(true);
  }
  if (Terminated()) return;
  PreloadHeldSlides();
  // Read after the starts and stops above, because GetShowTime uses clockBase_ differently in each
  // state.
  double t = GetShowTime();
  // The music clock never passes its bound, the next barrier or the end of
  // a show that ends. Standing there, the show stands there too: the clock
  // offset may keep the show time a fraction below it, and only a warmed-up
  // filter would overshoot, so a short show would never end and a barrier
  // met early after a start would never be taken.
  if (active_ && loader_ && MusicTime() >= barrier_.Time) {
    t = std::max(t, barrier_.Time);
    if (!barrier_.HasBarrier) atEnd_ = true;
  }
  if (overlay_) overlay_->Animate(t);
  if (loader_) {
    if (active_ && barrier_.HasBarrier && t >= barrier_.Time) {
      Trace(u"TOrvEngine.MainLoop: SetActive(False) - Stop by Barrier");
      SetActive(false);
      // Copied because FindBarrier below replaces barrier_.
      const double barrierTime = barrier_.Time;
      const double wrap = barrier_.WrapLength;
      // A length that is not a positive number would loop for ever: such a
      // slide holds the show as a halting one does.
      if (!(wrap > 0) || !std::isfinite(wrap) || !std::isfinite(t)) {
        // The show now stands at the barrier until a seek or an open clears held_. The search for
        // the next barrier is already done, so this one is not taken again.
        held_ = true;
        loader_->SetTime(barrierTime);
        FindBarrier(barrierTime);
      } else {
        // As many whole lengths back as bring the time below the barrier,
        // at least one, in one step.
        t = barrierTime + std::fmod(t - barrierTime, wrap) - wrap;
        // With the barrier at 5000 and a wrap of 2000, a time of 5300 goes back to 3300, 5000 to
        // 3000 and 9100 to 3100. barrier_ stays as it is, so the same stretch loops again.
        loader_->SetTime(t);
      }
      // SetActive(false) stored the time from before the loader was moved, so it is taken again.
      // The clock restarts in a later frame, once the music is ready at the new time.
      clockBase_ = loader_->GetTime();
      MusicSetTime(loader_->GetTime(), barrier_.Time);
    } else {
      loader_->SetTime(t);
    }
  }
  // Checked again because the loader has just been given a new time. When this sets atEnd_, the
  // next frame stops the clock.
  CheckEndOfShow();
  if (active_ && loader_ && loader_->GetTime() >= timeEvent_.Time) {
    // The program name is copied first, since FindTimeEvent overwrites timeEvent_ with the next
    // event.
    TOrvActionInfo action{ak_RunApp, 0, timeEvent_.ProgramName};
    FindTimeEvent(timeEvent_.Time);
    if (!action.Text.empty()) ExecuteAction(action);
  }
  if (slides_->Count >= 1) {
    const bool force = (flags & (TOrvDrawController::kFullRedraw | TOrvDrawController::kDeviceWasLost)) != 0;
    if (SlidesCoverTime()) {
      Draw(force);
      lastDrawnTime_ = GetLoaderTime();
    } else {
      // After a seek the old slides stay until new ones arrive. The shift leads the loader's time
      // back to the last one drawn: drawn at 2000 and moved to 9000, it is -7000, so the old
      // picture stands still.
      rootItem_->TimeShift = lastDrawnTime_ - GetLoaderTime();
      try {
        Draw(force);
      } catch (...) {
        rootItem_->TimeShift = 0;
        throw;
      }
      rootItem_->TimeShift = 0;
    }
  }
  if (loader_ && std::fabs(loader_->GetTime() - lastNotifiedPosition_) > kNoticeStepMs) {
    lastNotifiedPosition_ = TruncToInt32(loader_->GetTime());
    const int32_t values[] = {lastRequestNumber_, lastNotifiedPosition_,
                              source_ ? TruncToInt32(source_->GetShowLength()) : 0, 0};
    PostEvent(kEnginePosition, values, 3, nullptr, false);
  }
}

bool TOrvEngine::Draw(bool force) {
  const TView3D view = SlideView();
  rootItem_->View = view;
  // False means that there was nothing to prepare; a picture that needed no redraw still counts as
  // success.
  if (!rootItem_->Prepare(slides_->Items, slides_->Count, overlay_)) return false;
  if (rootItem_->NeedsRedraw() || force) {
    if (keepPicture_) {
      // The paint that follows draws it; a kept picture stays wanted until
      // it is drawn, since the next frame compares with this one.
      pictureKept_ = true;
      keptShift_ = rootItem_->TimeShift;
      return true;
    }
    pictureKept_ = false;
    // The last pointer position is replayed before presenting, so the hover state follows slides
    // that move under a resting mouse. HandleMouse has turned it into a plain move without a
    // button, so a replay does not press again.
    MouseEvent(lastMouse_);
    if (source_) {
      rootItem_->HiderColor = source_->GetHiderColor();
      rootItem_->UnsharpAmount = source_->GetUnsharpAmount();
    }
    drawController_->Present(rootItem_, view);
    if (!firstFrameNotified_) {
      PostEvent(kEngineFirstFrame, nullptr, -1, nullptr, false);
      firstFrameNotified_ = true;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Slides from the loader

void TOrvEngine::SlidesReadyEvent(TSlidesCache* slides) {
  // Slides must come from the loader in use now; a set from one already replaced is refused here.
  if (!slides || slides->Owner != loader_ || !loader_)
    AssertFailure(u"Incorrect loader", kEngineUnit, kIncorrectLoaderLine);
  // In pause a set that does not hold the current time is left with the loader, and the picture on
  // screen keeps its slides.
  if (paused_ && !slides->Covers(loader_->GetTime())) return;
  slides_->Clear();
  slides_->TakeFrom(slides, false);
  // slides_ holds these slides now, so the loader's cache is emptied without releasing them.
  slides->ClearNoRelease();
  std::u16string line = u"Slides ";
  for (int32_t i = 0; i < slides_->Count; ++i) line += IntToDecStr(slides_->Item(i)->index) + u" ";
  Trace(line);
  // New slides were not prepared by an unpause: they were on the loader.
  preloadPending_ = 0;
  CallOnPaused();
}

// Called by the loader for a slide it has loaded, so that textures and first frame are ready
// before the slide is shown.
void TOrvEngine::PrepareSlide(TSlideCache*, TDrawContainer* container) {
  T3DDrawer* drawer = drawController_->Drawer();
  if (drawer && container->slide) container->slide->PrepareTextures(drawer->screen);
  UpdateSlideFrame(container);
}

void TOrvEngine::UpdateSlideFrame(TDrawContainer* container) {
  T3DDrawer* drawer = drawController_->Drawer();
  if (!drawer || !container->slide) return;
  const double start = container->span.Start;
  // Not below 0, because std::clamp needs its lower bound to be no greater than its upper. For a
  // span from 4000 to 7000, time 3900 gives 0 and 7500 gives 3000.
  const double upper = std::max(0.0, SlideSpanEnd(container->span) - start);
  const double t = std::clamp(container->ShowTime() - start, 0.0, upper);
  container->slide->UpdateFrame(drawer->screen, t);
}

// ---------------------------------------------------------------------------
// Input and actions

void TOrvEngine::HandleMouse(const TEngineMouse& mouse, const TOrvActionInfo& fallback) {
  lastMouse_ = mouse;
  // A new press may report the same value as the one before; without this reset ReportValue would
  // drop it as a repeat.
  if (mouse.Event == kMouseDown) lastReportedValue_ = -1.0;
  if (!MouseEvent(lastMouse_) && fallback.Kind != ak_None) ExecuteAction(fallback);
  lastMouse_.Button = 0;
  lastMouse_.Event = kMouseMove;
  // After a press the same spot is handled again as a plain move, so the hover state is worked out
  // anew.
  if (mouse.Event == kMouseDown) MouseEvent(lastMouse_);
}

bool TOrvEngine::MouseEvent(const TEngineMouse& mouse) {
  TOrvActionInfo action = EmptyActionInfo;
  hoverActive_ = false;
  hoverName_.clear();
  bool handled = false;
  if (overlay_) {
    TOrvObject* hit = nullptr;
    overlay_->HandleMouse(mouse.Shift, mouse.X, mouse.Y, mouse.Button, mouse.Event, action, hit, handled);
    if (handled && hit && !hit->actionText.empty()) {
      hoverActive_ = true;
      hoverName_ = hit->ClassName();
    } else if (overlay_->PanelState() == 2) {
      hoverName_ = u"NavPanel";
    }
  }
  // The overlay comes first; slides see the mouse only when it did not take the event.
  if (!handled && loader_) {
    const TRect window = drawController_->GetWindowRect();
    const TSize windowSize{window.Right - window.Left, window.Bottom - window.Top};
    const double t = loader_->GetTime();
    for (int32_t i = slides_->Count - 1; i >= 0; --i) {
      TDrawContainer* c = slides_->Item(i);
      if (!c->slide || !SpanHoldsTime(c->span, t)) continue;
      const TSize size{RoundToInt32(c->slide->width), RoundToInt32(c->slide->height)};
      const TSize fitted = FitSizeKeepAspect(size, windowSize);
      // Guards the divisions below.
      if (fitted.cx <= 0 || fitted.cy <= 0) continue;
      // Takes off the margin around the fitted slide, then scales to slide units. A 2000 by 1000
      // slide in a 1000 by 800 window is 1000 by 500 with 150 above it, so the mouse at (500, 400)
      // lands on (1000, 500).
      const float x = float(RoundToInt32((mouse.X - (windowSize.cx - fitted.cx) * 0.5) / fitted.cx * size.cx));
      const float y = float(RoundToInt32((mouse.Y - (windowSize.cy - fitted.cy) * 0.5) / fitted.cy * size.cy));
      TOrvObject* hit =
          TOrvSlide::HitTestAndButtonState(c->slide, mouse.Shift, {x, y}, mouse.Button, mouse.Event, action, true);
      if (hit && !hit->actionText.empty()) {
        hoverActive_ = true;
        hoverName_ = hit->ClassName();
      }
      // In a transition the later slide is asked first, and the one below it only if that gave no
      // action.
      if (action.Kind != ak_None) break;
    }
  }
  return ExecuteAction(action);
}

bool TOrvEngine::ExecuteAction(const TOrvActionInfo& action) {
  if (action.Kind == ak_None) return false;
  // An open pausing dialog keeps MainLoop from running the show, so moving to another slide closes
  // such dialogs first.
  if (overlay_ && (action.Kind == ak_PrevSlide || action.Kind == ak_NextSlide || action.Kind == ak_GotoSlide ||
                   action.Kind == ak_RunPresentation))
    overlay_->ClosePausingDialogs();
  if (action.Kind == ak_Help && overlay_ && loader_) {
    overlay_->AddDialog(loader_->Producer->CreateDialog(u"help"));
    return true;
  }
  if (action.Kind == ak_OpenDialog && overlay_ && loader_) {
    overlay_->AddDialog(loader_->Producer->CreateDialog(action.Text));
    return true;
  }
  if (action.Kind == ak_CloseDialog && overlay_ && overlay_->TopDialog()) {
    overlay_->CloseDialog(-1);
    return true;
  }
  // Whatever is not a dialog handled above goes out as an event, including dialog actions that
  // arrive without an overlay.
  const int32_t values[] = {action.Kind, action.Number};
  TRefObject* text = action.Text.empty() ? nullptr : New<TStrValue>(action.Text);
  PostEvent(kEngineAction, values, 1, text, text != nullptr);
  return true;
}

void TOrvEngine::ReportValue(double value) {
  // Dragging calls this repeatedly; only a changed value becomes a seek action.
  if (value == lastReportedValue_) return;
  lastReportedValue_ = value;
  ExecuteAction({kSeekActionKind, RoundToInt32(value), u""});
}

TSysBitmap* TOrvEngine::CaptureFrame(TSlidesCache* slides) {
  T3DDrawer* drawer = drawController_->Drawer();
  if (!drawer || !slides || slides->Count == 0) return nullptr;
  // The picture is the slide at the show's own size, whatever the size of
  // the window: drawn into a target of that size, not read from the window.
  TSize size = loader_ ? loader_->Producer->GetShowSize() : TSize{0, 0};
  // Without a usable show size, the slide's size in the window is taken.
  if (size.cx <= 0 || size.cy <= 0) {
    const TView3D shown = SlideView();
    size = {RoundToInt32(shown.visible.Right - shown.visible.Left),
            RoundToInt32(shown.visible.Bottom - shown.visible.Top)};
  }
  TView3D view{};
  view.viewport = {0, 0, size.cx, size.cy};
  view.visible = {0, 0, float(size.cx), float(size.cy)};
  view.sizeW = float(size.cx);
  view.sizeH = float(size.cy);
  // The overlay's flag is set for the capture and put back on both ways out, so the next frame
  // shows it as before.
  const bool hidden = overlay_ ? overlay_->CaptureHidden : false;
  if (overlay_) overlay_->CaptureHidden = true;
  TSysBitmap* picture = nullptr;
  // This view is left in place afterwards; Draw sets its own before each frame.
  rootItem_->View = view;
  try {
    if (rootItem_->Prepare(slides->Items, slides->Count, overlay_)) {
      if (source_) {
        rootItem_->HiderColor = source_->GetHiderColor();
        rootItem_->UnsharpAmount = source_->GetUnsharpAmount();
      }
      drawer->captureFlag = 1;
      try {
        picture = drawer->CaptureItem(rootItem_, view, size);
      } catch (...) {
        // The drawer is shared with normal frames, so the flag must not outlive a failed capture.
        drawer->captureFlag = 0;
        throw;
      }
      drawer->captureFlag = 0;
    }
  } catch (...) {
    if (overlay_) overlay_->CaptureHidden = hidden;
    throw;
  }
  if (overlay_) overlay_->CaptureHidden = hidden;
  return picture;
}

}  // namespace cv

// The show music player: the show's audio timeline and its clock. Every
// 5 ms its thread looks at the show time, makes playback for what sounds
// within the next five seconds (the music play list and the slides' voice
// comments), has the music loader prepare their channels ahead, starts
// each channel when the show reaches it and stops and releases it at its
// end, and pauses, resumes and seeks at the engine's requests. The engine
// reads the show time from GetTime: the audio device's clock through the
// audio player's timer channel, or the millisecond clock without a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "core/cvOrvThreads.h"
#include "media/cxMusic3.h"
#include "music/cvOrvMusicLoader2.h"

namespace cv {

class TOrvSource;
class TOrvMusicSource;
class TOrvMusicPlayer;
class TPlayList;
class TFileAccessor;

// Events of the player's list beside the loader's answer.
constexpr uint32_t kPlayerRunEvent = 10;
constexpr uint32_t kPlayerPauseEvent = 11;
constexpr uint32_t kPlayerSetTimeEvent = 12;
constexpr uint32_t kPlayerStepMs = 5;
// Playback is made and channels prepared this far ahead.
constexpr double kScheduleAheadMs = 5000;
constexpr double kNoBarrier = 2147483647;
// SetBarrier's time, which leaves the time as it is.
constexpr double kUnchangedTime = -2147483647;
// A comment is stopped this long before its end.
constexpr double kCommentEndMarginMs = 10;
// Passes of a repeating show that one schedule range makes at most.
constexpr int64_t kMaxPassesPerRange = 64;

class TPlayItem : public TRefObject {
 public:
  explicit TPlayItem(TOrvMusicPlayer* player);

  virtual void Stop(bool force);
  virtual void OnChannelReady(TOrvChannel* channel) = 0;
  virtual void Update(double time, bool active) = 0;

  TOrvMusicPlayer* Player;
  int32_t Id;
  bool Ready;
  bool Finished;

 protected:
  // Stops, then leaves the player's item list.
  void Dispose() override;
};

class TPlayComment : public TPlayItem {
 public:
  using TPlayItem::TPlayItem;

  // Makes the comment's channel and asks the loader for it.
  void Setup(const std::u16string& name, int64_t fileOffset, double start, double end);
  void Stop(bool force) override;
  void OnChannelReady(TOrvChannel* channel) override;
  void Update(double time, bool active) override;

  TOrvChannel* Channel;
  bool StopWhenPaused;

 protected:
  void Dispose() override;
};

class TPlaySequence : public TPlayItem {
 public:
  TPlaySequence(TOrvMusicPlayer* player, TPlayList* playList, bool syncMode);

  void Stop(bool force) override;
  void OnChannelReady(TOrvChannel* channel) override;
  void Update(double time, bool active) override;
  // t in play-list time.
  void Schedule(double t);

  TList* Channels;
  TPlayList* PlayList;
  bool OwnsPlayList;
  int32_t NextIndex;
  bool Running;
  bool FreeRunning;
  double StartClock;
  double StartTime;
  double Offset;

 protected:
  void Dispose() override;

 private:
  void AddChannel(double start, double offset, double duration, const std::u16string& name, double d);
};

class TTimeData : public TRefObject {
 public:
  TTimeData(double time, double barrier) : Time(time), Barrier(barrier) {}
  double Time;
  double Barrier;
  // Signalled once the player took the time; nil for a plain send.
  TEvent* Done = nullptr;

 protected:
  void Dispose() override;
};

// The clock of every show music player in milliseconds; tests and the frame
// tool install their own (nil restores the audio device's or the tick count).
using TMusicClockSource = double (*)();
void SetMusicClockSource(TMusicClockSource source);

class TOrvMusicPlayer : public TOrvThread {
 public:
  // The show source is required.
  TOrvMusicPlayer(TOrvSource* show, bool ownsShow);

  // The loader's thread, then the player's.
  bool Start() override;
  // Stops the player's thread, frees the play items (their releases go to
  // the loader), then stops the loader and frees the audio player.
  void Stop() override;

  // Engine side, any thread.
  bool SetActive(bool on);
  // Waits until the player handled it; runs on the calling thread when the
  // player's thread does not run, so it never waits for a thread that
  // never started.
  void SetTime(double time, double barrier);
  void SetBarrier(double barrier) { SetTime(kUnchangedTime, barrier); }
  // As SetTime, waiting at most timeoutMs for a running thread; false when
  // the player did not take the time within it (it still takes it later).
  bool TrySetTime(double time, double barrier, uint32_t timeoutMs);
  double GetTime();
  float GetVolume();
  void SetVolume(float volume);
  bool IsReady() const { return ready_.load(); }
  double GetLastBarrier() const { return lastBarrier_.load(); }

  // One pass of the step without its pause, for a caller that drives the
  // player instead of its thread.
  void RunStep();
  // The milliseconds of the player's clock.
  double Clock();

  TOrvSource* Show() const { return show_; }
  TOrvMusicSource* Settings() const { return settings_; }
  TMusicPlayer* AudioPlayer() const { return audioPlayer_; }
  TMusicLoader* Loader() const { return loader_; }
  TChannelOperator* Operator() const { return operator_; }
  TList* Items() const { return items_; }
  TPlaySequence* CurrentSequence;
  TPlayComment* CurrentComment;
  bool SyncMode() const { return syncMode_; }
  double Barrier() const { return barrier_.load(); }
  bool IsClockRunning() const;
  int32_t NewItemId() { return ++itemCounter_; }

 protected:
  TRefObject* HandleEvent(TRefObject* sender, uint32_t id, TRefObject* data) override;
  void Step() override;
  void Dispose() override;

 private:
  void SetRunning(bool on);
  void SetTimeInternal(double t, bool restart);
  void ScheduleRange(double from, double to, bool initial);
  void ScheduleComments(double from, double to, bool initial);
  void FreeItems();

  TOrvSource* show_;
  bool ownsShow_;
  TFileAccessor* fileAccessor_;
  TOrvMusicSource* settings_;
  TMusicPlayer* audioPlayer_;
  TMusicLoader* loader_;
  TChannelOperator* operator_;
  TList* items_;
  int32_t currentSlide_;
  std::atomic<bool> activeRequested_;
  bool running_;
  TSafeCriticalSection* lock_;
  double base_;
  double scheduledUntil_;
  std::atomic<bool> ready_;
  std::atomic<double> barrier_;
  bool syncMode_;
  std::atomic<double> lastBarrier_;
  int32_t itemCounter_;
  bool stopped_;
};

}  // namespace cv

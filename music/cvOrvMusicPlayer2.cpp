/*
 * Keeps a show's music and voice comments in step with its clock. Each step handles posted events,
 * reads the show time, makes play items for the stretch newly within reach, updates the items,
 * starts the channels they queued and frees the finished ones. An item asks the loader for its
 * channels, and the answer returns as an event matched to the item by OwnerId. The item list is
 * worked on by the player's thread, or by the caller when that thread does not run, while clock
 * state is shared under the lock or in atomics. Stopping runs from player thread to items to
 * loader to audio player.
 */
#include "music/cvOrvMusicPlayer2.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "media/MusicTypes.h"
#include "music/cvOrvMusicSource2.h"
#include "show/cvOrvFileAccessor2.h"
#include "slides/cvOrvSource2.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"cvOrvMusicPlayer2";
constexpr int kForeignChannelLine = 287;
constexpr int kNoChannelLine = 298;
constexpr int kSequenceChannelLine = 376;
constexpr int kNoShowLine = 561;
constexpr int kUnknownEventLine = 934;
// Between the steps of stopping, so that the last fades are heard.
constexpr uint32_t kStopPauseMs = 15;
// A part of a step that takes longer than this is logged.
constexpr uint32_t kSlowPartMs = 1;

std::u16string Number(double value) {
  if (!std::isfinite(value)) return u"0";
  return Utf8ToUtf16(std::to_string(RoundToInt64(value)));
}

void LogSlow(const char16_t* what, uint32_t ms) {
  if (ms > kSlowPartMs) AudioTraceLog()->AddLine(what + Number(ms));
}

// NaN gives 0, and the clamp keeps the cast inside the 64-bit range, where an overflowing
// conversion would be undefined. The fraction is dropped toward zero, so 2.9 gives 2.
int64_t Truncated(double value) {
  if (!(value == value)) return 0;
  return static_cast<int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

}  // namespace

// Play items

TPlayItem::TPlayItem(TOrvMusicPlayer* player) : Player(player) { Id = player->NewItemId(); }

void TPlayItem::Stop(bool) { Finished = true; }

// Stop is virtual, so a derived item gives its channels back to the loader here. Leaving the
// player's list is part of disposal, and FreeItems and RunStep rely on it.
void TPlayItem::Dispose() {
  Stop(true);
  if (Player) Player->Items()->Remove(this);
  TRefObject::Dispose();
}

void TPlayComment::Setup(const std::u16string& name, int64_t fileOffset, double start, double end) {
  StopWhenPaused = true;
  Channel = New<TOrvChannel>();
  Channel->Operator = Player->Operator();
  // The item's id travels with the channel, and HandleEvent uses it to find the item when the
  // loader answers.
  Channel->OwnerId.store(Id);
  Channel->Name = name;
  Channel->StartOffset = fileOffset;
  Channel->StartTime = start;
  Channel->EndTime = end;
  // Comes last, since the loader's thread may read the record as soon as it is requested.
  Player->Loader()->RequestChannel(Channel);
}

void TPlayComment::OnChannelReady(TOrvChannel* channel) {
  if (channel != Channel) AssertFailure(u"", kUnit, kForeignChannelLine);
  channel->Ready = true;
  Ready = true;
}

// Does nothing until the loader has answered. A comment running from 1000 to 4000 is stopped at
// 3990. A pause stops the sound but keeps the channel and leaves the item unfinished.
void TPlayComment::Update(double time, bool active) {
  if (!Ready || Finished) return;
  if (!Channel) AssertFailure(u"", kUnit, kNoChannelLine);
  if (time >= Channel->EndTime - kCommentEndMarginMs) {
    Stop(true);
  } else if (Channel->Playing) {
    if (!active) Channel->Stop();
  } else if (active && time >= Channel->StartTime) {
    Channel->Start();
    Player->CurrentComment = this;
  }
}

// Taking the pointer out first makes a second call, such as the one from Dispose, do nothing. The
// channel must not be touched after ReleaseChannel, which takes the item's reference.
void TPlayComment::Stop(bool) {
  Finished = true;
  TOrvChannel* channel = std::exchange(Channel, nullptr);
  if (!channel) return;
  if (channel->Playing) {
    channel->Stop();
  } else {
    // Not playing means it may still be waiting in the loader: -1 cancels the making, and an
    // answer already on its way then matches no item.
    channel->OwnerId.store(-1);
  }
  Player->Loader()->ReleaseChannel(channel);
}

// The player's pointer is cleared before the item goes, so that it never refers to a disposed
// comment.
void TPlayComment::Dispose() {
  if (Player->CurrentComment == this) {
    Player->CurrentComment = nullptr;
    AudioTraceLog()->AddLine(u"Clear CurComment !!!!!!!!!!!");
  } else {
    AudioTraceLog()->AddLine(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
  TPlayItem::Dispose();
}

TPlaySequence::TPlaySequence(TOrvMusicPlayer* player, TPlayList* playList, bool syncMode)
    : TPlayItem(player), PlayList(playList) {
  Channels = New<TList>();
  FreeRunning = !syncMode;
}

void TPlaySequence::Dispose() {
  const bool current = Player->CurrentSequence == this;
  if (current) {
    Player->CurrentSequence = nullptr;
    AudioTraceLog()->AddLine(u"Clear CurSequence");
  }
  TPlayItem::Dispose();
  // Freed only after the base disposal, whose Stop still walks this list.
  cv::Free(std::exchange(Channels, nullptr));
  AudioTraceLog()->AddLine(u"TPlaySequence.Disposed");
}

// Before its start, or while paused, the sequence only prepares channels; once Running it also
// starts and ends them. A pause stops the channels in sync mode, while a free-running sequence
// plays on.
void TPlaySequence::Update(double time, bool active) {
  if (Finished) return;
  if (Running) {
    if (!active && !FreeRunning) {
      for (int32_t i = 0; i < Channels->Count(); ++i) static_cast<TOrvChannel*>(Channels->GetItem(i))->Stop();
      Running = false;
      return;
    }
    // Play-list time comes from the player's clock when free-running and from the show time in
    // sync mode. With StartTime 25000 and Offset 5000, show time 26000 gives 6000.
    Schedule(FreeRunning ? Player->Clock() - StartClock + Offset : time - StartTime + Offset);
    return;
  }
  if (time < StartTime) {
    // Prepares the opening channels ahead of the start; nothing sounds, as Running is still false.
    Schedule(Offset);
    return;
  }
  if (active) {
    Running = true;
    if (FreeRunning) StartClock = Player->Clock();
    AudioTraceLog()->AddLine(u"Sequence started at abs Time " + Number(time));
  }
  Schedule(FreeRunning ? Offset : time - StartTime + Offset);
  // Schedule may have finished the sequence at the end of its list, hence the check. Otherwise it
  // takes over as current and stops the one before it, so two passes do not go on playing over
  // each other. The stopped one is freed at the end of a step.
  if ((active || !FreeRunning) && !Finished && Player->CurrentSequence != this) {
    TPlaySequence* previous = std::exchange(Player->CurrentSequence, this);
    if (previous) previous->Stop(true);
  }
}

// d is how far into the item playback begins. It moves the start and the file offset but not the
// end: start 10000, offset 500, duration 30000 and d 4000 give StartTime 14000, StartOffset 4500
// and EndTime 40000.
void TPlaySequence::AddChannel(double start, double offset, double duration, const std::u16string& name, double d) {
  if (d > duration) return;
  auto* channel = New<TOrvChannel>();
  channel->Operator = Player->Operator();
  channel->OwnerId.store(Id);
  channel->Name = name;
  channel->StartOffset = Truncated(offset + d);
  channel->StartTime = start + d;
  channel->EndTime = start + duration;
  // The list keeps the reference made above until ReleaseChannel takes it.
  Channels->Add(channel);
  Player->Loader()->RequestChannel(channel);
}

// Makes channels for items that begin within the next five seconds, then, when running, starts
// those that are due and releases those that have ended. For a repeating list the index runs on
// past the count, and only the look-ahead test ends the loop.
void TPlaySequence::Schedule(double t) {
  int32_t end = INT32_MAX;
  if (PlayList->Repeat()) {
    // A list without length would never reach a later item; having nothing
    // to wait for, it is ready.
    if (PlayList->Count() == 0 || !(PlayList->Total() > 0)) {
      Ready = Channels->Count() == 0;
      return;
    }
  } else {
    if (PlayList->Total() < t) {
      Stop(true);
      return;
    }
    end = PlayList->Count();
  }
  int32_t i = NextIndex;
  for (; i < end; ++i) {
    TPlayListItem item = PlayList->GetItem(i);
    // Relies on items coming in order of Start. At t 2000 an item at 6999 is made and one at 7000
    // waits for a later step.
    if (t + kScheduleAheadMs <= item.Start) break;
    if (t >= item.Start + item.Duration) continue;
    AudioTraceLog()->AddLine(u"Preload " + item.Name);
    AudioTraceLog()->AddLine(u"Preload to time start " + Number(item.Start));
    // An item already under way is joined in the middle: at t 14000 an item that began at 10000
    // gets d 4000.
    AddChannel(item.Start, item.Offset, item.Duration, item.Name, std::max(t - item.Start, 0.0));
  }
  // Items before this index were made or had already ended, so none is made twice.
  NextIndex = i;
  // Ready once every channel it waits for is: a show without music has none.
  bool all = true;
  for (int32_t c = 0; c < Channels->Count(); ++c) all = all && static_cast<TOrvChannel*>(Channels->GetItem(c))->Ready;
  Ready = all;
  if (!Running) return;
  const uint32_t begin = ReadMsClock();
  // Runs backwards because ended channels are deleted from the list on the way.
  for (int32_t c = Channels->Count() - 1; c >= 0; --c) {
    auto* channel = static_cast<TOrvChannel*>(Channels->GetItem(c));
    if (t < channel->EndTime) {
      // A channel that comes back late starts at the first step that finds it ready.
      if (channel->Ready && !channel->Playing && t >= channel->StartTime) {
        const uint32_t startedAt = ReadMsClock();
        AudioTraceLog()->AddLine(u"Start Channel: " + channel->Name);
        channel->Start();
        AudioTraceLog()->AddLine(u"   IntTime: " + Number(t) + u" " + Number(ReadMsClock() - startedAt));
      }
      continue;
    }
    const uint32_t releasedAt = ReadMsClock();
    Channels->Delete(c);
    if (channel->Playing) {
      channel->Stop();
      AudioTraceLog()->AddLine(u"Stop Channel: " + channel->Name);
    } else {
      channel->OwnerId.store(-1);
    }
    Player->Loader()->ReleaseChannel(channel);
    AudioTraceLog()->AddLine(u"Release Channel Time " + Number(ReadMsClock() - releasedAt));
  }
  LogSlow(u"|||||||||||||||||||||||||| Watch Synch Time ", ReadMsClock() - begin);
}

void TPlaySequence::OnChannelReady(TOrvChannel* channel) {
  if (Channels->IndexOf(channel) < 0) AssertFailure(u"", kUnit, kSequenceChannelLine);
  channel->Ready = true;
  bool all = true;
  for (int32_t i = 0; i < Channels->Count(); ++i) all = all && static_cast<TOrvChannel*>(Channels->GetItem(i))->Ready;
  Ready = all;
}

// Without force a free-running sequence ignores the call, so a seek leaves its music playing.
// Finished guards against releasing the channels twice.
void TPlaySequence::Stop(bool force) {
  if (Finished || !(force || !FreeRunning)) return;
  Finished = true;
  AudioTraceLog()->AddLine(u"Finally sequence stop " + Number(Player->Clock() - StartClock));
  for (int32_t i = 0; i < Channels->Count(); ++i) {
    auto* channel = static_cast<TOrvChannel*>(Channels->GetItem(i));
    if (channel->Playing) {
      AudioTraceLog()->AddLine(u"Stop Channel: " + channel->Name);
      channel->Stop();
    } else {
      channel->OwnerId.store(-1);
    }
    Player->Loader()->ReleaseChannel(channel);
  }
  Channels->Clear();
}

// The player

TOrvMusicPlayer::TOrvMusicPlayer(TOrvSource* show, bool ownsShow) {
  barrier_.store(kNoBarrier);
  lock_ = New<TSafeCriticalSection>();
  if (!show) AssertFailure(u"No OrvSource for OrvMusicPlayer", kUnit, kNoShowLine);
  show_ = show;
  ownsShow_ = ownsShow;
  fileAccessor_ = show->GetFileAccessor();
  if (!fileAccessor_) AssertFailure(u"No OrvSource for OrvMusicPlayer", kUnit, kNoShowLine);
  // Own reference, given back in Dispose.
  cv::AddRef(fileAccessor_);
  settings_ = New<TOrvMusicSource>(show);
  syncMode_ = settings_->SyncMode();
  LoadShowPlugins(fileAccessor_, show->GetTree());
  if (TMusicPlayerFactoryHook factory = GetMusicPlayerFactoryHook()) audioPlayer_ = factory();
  // A player that is not ready is dropped, and the show then runs silently on the millisecond
  // count.
  if (audioPlayer_ && !audioPlayer_->IsReady()) cv::Free(std::exchange(audioPlayer_, nullptr));
  loader_ = New<TMusicLoader>(fileAccessor_, audioPlayer_, Events());
  operator_ = New<TChannelOperator>();
  items_ = New<TList>();
  currentSlide_ = -1;
  // In sync mode every pass of the show makes its own sequence when it is
  // scheduled; the free-running one is made once, here.
  if (settings_->Enabled() && !syncMode_) {
    auto* sequence = New<TPlaySequence>(this, settings_->PlayList(), syncMode_);
    items_->Add(sequence);
    CurrentSequence = sequence;
  }
  // Schedules the first five seconds, so it has to follow the making of the settings, the loader,
  // the operator and the item list. Without restart the sequence made above is left alone.
  SetTimeInternal(0, false);
}

void TOrvMusicPlayer::Dispose() {
  Stop();
  cv::Free(std::exchange(items_, nullptr));
  cv::Free(std::exchange(operator_, nullptr));
  cv::Free(std::exchange(loader_, nullptr));
  cv::Free(std::exchange(settings_, nullptr));
  cv::Free(std::exchange(fileAccessor_, nullptr));
  if (ownsShow_) cv::Free(show_);
  show_ = nullptr;
  cv::Free(std::exchange(lock_, nullptr));
  TOrvThread::Dispose();
}

// The loader goes first, as the constructor may already have queued channel requests for it.
bool TOrvMusicPlayer::Start() {
  loader_->Start();
  return TOrvThread::Start();
}

// The loop ends because disposing an item takes it out of the list.
void TOrvMusicPlayer::FreeItems() {
  while (items_ && items_->Count() > 0) static_cast<TPlayItem*>(items_->Last())->Free();
}

void TOrvMusicPlayer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Once this thread has ended, the items can be freed here without a step using them at the same
  // time.
  TOrvThread::Stop();
  // The items post their releases to the loader, which still takes them.
  FreeItems();
  if (loader_) {
    loader_->Flush();
    loader_->Stop();
  }
  SleepMs(kStopPauseMs);
  // Goes after the loader, whose channels belong to this player. From here on Clock falls back to
  // the millisecond count, or to an installed source.
  cv::Free(std::exchange(audioPlayer_, nullptr));
  SleepMs(kStopPauseMs);
}

namespace {

std::atomic<TMusicClockSource> musicClockSource{nullptr};

}  // namespace

void SetMusicClockSource(TMusicClockSource source) { musicClockSource.store(source); }

void TTimeData::Dispose() {
  cv::Free(std::exchange(Done, nullptr));
  TRefObject::Dispose();
}

// While the show runs, base_ holds a reading of this clock, so a change of source in between makes
// the show time jump by the difference.
double TOrvMusicPlayer::Clock() {
  if (TMusicClockSource source = musicClockSource.load()) return source();
  if (audioPlayer_) return audioPlayer_->GetClockTime();
  // The 64-bit count: the 32-bit tick would wrap after 49.7 days.
  return static_cast<double>(GetClockMs());
}

bool TOrvMusicPlayer::IsClockRunning() const {
  TLockScope<TSafeCriticalSection> guard(lock_);
  return running_;
}

double TOrvMusicPlayer::GetTime() {
  double time;
  {
    TLockScope<TSafeCriticalSection> guard(lock_);
    time = running_ ? Clock() - base_ : base_;
  }
  // The reported time stands still at the barrier although the clock behind it goes on.
  return std::min(time, barrier_.load());
}

void TOrvMusicPlayer::SetRunning(bool on) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  if (running_ == on) return;
  // Base switches between the clock at show time 0 and the show time.
  base_ = Clock() - base_;
  running_ = on;
}

// Leaves the clock paused at t, so a run event must follow before time moves. Stopped items are
// only marked finished here and are freed by the next RunStep.
void TOrvMusicPlayer::SetTimeInternal(double t, bool restart) {
  {
    TLockScope<TSafeCriticalSection> guard(lock_);
    running_ = false;
    base_ = t;
  }
  if (restart)
    for (int32_t i = items_->Count() - 1; i >= 0; --i)
      if (i < items_->Count()) static_cast<TPlayItem*>(items_->GetItem(i))->Stop(false);
  // The next range begins where this one ends, so nothing is scheduled twice.
  scheduledUntil_ = t + kScheduleAheadMs;
  ScheduleRange(t, t + kScheduleAheadMs, true);
}

// Returns the state requested before. Only a change is posted, and it takes effect when the player
// handles the event.
bool TOrvMusicPlayer::SetActive(bool on) {
  const bool previous = activeRequested_.load();
  if (on != previous) {
    activeRequested_.store(on);
    if (TThreadEventList* events = Events()) events->Post(on ? kPlayerRunEvent : kPlayerPauseEvent, nullptr);
  }
  return previous;
}

void TOrvMusicPlayer::SetTime(double time, double barrier) {
  // Setting a time pauses the clock. Clearing the request here makes a later SetActive(true) count
  // as a change and post its event. Negative times and barriers leave their value as it is.
  if (time >= 0) activeRequested_.store(false);
  ready_.store(false);
  if (barrier >= 0) lastBarrier_.store(barrier);
  TThreadEventList* events = Events();
  if (!events || events->IsClosed()) return;
  auto data = TRef<TTimeData>::Adopt(New<TTimeData>(time, barrier));
  if (Running()) {
    events->Send(kPlayerSetTimeEvent, data.Get());
    return;
  }
  // No thread would ever run the send: what was posted before runs first,
  // here, as the thread would have run it.
  events->DispatchMessages();
  HandleEvent(this, kPlayerSetTimeEvent, data.Get());
}

bool TOrvMusicPlayer::TrySetTime(double time, double barrier, uint32_t timeoutMs) {
  if (!Running()) {
    SetTime(time, barrier);
    return true;
  }
  if (time >= 0) activeRequested_.store(false);
  ready_.store(false);
  if (barrier >= 0) lastBarrier_.store(barrier);
  TThreadEventList* events = Events();
  if (!events || events->IsClosed()) return true;
  auto data = TRef<TTimeData>::Adopt(New<TTimeData>(time, barrier));
  data->Done = New<TEvent>();
  // Holds the event for the wait, since the player may handle and drop the record first.
  TRef<TEvent> done(data->Done);
  // The queue owns the posted reference; this one keeps the record for the wait.
  cv::AddRef(data.Get());
  // A refused post would never be signalled, so there is no wait.
  if (!events->Post(kPlayerSetTimeEvent, data.Get())) return true;
  return done->WaitFor(timeoutMs);
}

float TOrvMusicPlayer::GetVolume() { return audioPlayer_ ? audioPlayer_->GetVolume() : 0.0f; }

void TOrvMusicPlayer::SetVolume(float volume) {
  if (audioPlayer_) audioPlayer_->SetVolume(volume);
}

TRefObject* TOrvMusicPlayer::HandleEvent(TRefObject*, uint32_t id, TRefObject* data) {
  switch (id) {
    case kPlayerChannelReadyEvent: {
      auto* container = dynamic_cast<TChannelContainer*>(data);
      TOrvChannel* channel = container ? container->Channel() : nullptr;
      if (!channel) break;
      AudioTraceLog()->AddLine(u"Receive Channel: " + channel->Name);
      // A file shorter than planned ends its channel early: a planned end of 40000 with the sound
      // ending at 35000 becomes 35000.
      if (channel->HasFileEnd) channel->EndTime = std::min(channel->EndTime, channel->FileEndTime);
      // A channel given up before it played carries -1 and finds no item, so its late answer is
      // ignored.
      const int32_t owner = channel->OwnerId.load();
      for (int32_t i = 0; i < items_->Count(); ++i) {
        auto* item = static_cast<TPlayItem*>(items_->GetItem(i));
        if (item->Id == owner) {
          item->OnChannelReady(channel);
          break;
        }
      }
      break;
    }
    case kPlayerRunEvent:
      SetRunning(true);
      break;
    case kPlayerPauseEvent:
      SetRunning(false);
      break;
    case kPlayerSetTimeEvent: {
      auto* timeData = dynamic_cast<TTimeData*>(data);
      if (!timeData) break;
      AudioTraceLog()->AddLine(u"Set Time " + Number(timeData->Time));
      if (timeData->Barrier >= 0) barrier_.store(timeData->Barrier);
      if (timeData->Time >= 0) SetTimeInternal(timeData->Time, true);
      // Signalled last, so that the waiting caller finds barrier and time already applied.
      if (timeData->Done) timeData->Done->Signal();
      break;
    }
    default:
      AssertFailure(u"Unknown EventID", kUnit, kUnknownEventLine);
  }
  return data;
}

// Makes one sequence for each pass of the show that begins in the range; the first range also
// takes the pass already under way at from. With length 20000, a later range from 18000 to 23000
// makes pass 1 only, and the next one, from 23000, makes none until it reaches 40000.
void TOrvMusicPlayer::ScheduleRange(double from, double to, bool initial) {
  if (!settings_->Enabled()) return;
  TPlayList* playList = settings_->PlayList();
  if (syncMode_ && playList) {
    const double length = show_->GetShowLength();
    const bool repeats = show_->GetRepeatMode() == kRepeatModeRepeat;
    int64_t first, last;
    if (length > 0) {
      first = Truncated(from / length) + (initial ? 0 : 1);
      last = repeats ? Truncated(to / length) : 0;
    } else {
      // A show without length has its one pass only.
      first = initial ? 0 : 1;
      last = 0;
    }
    // Bounds the work for very short shows: with length 10, a first range from 0 to 5000 would
    // reach pass 500 but ends at pass 63.
    last = std::min(last, first + kMaxPassesPerRange - 1);
    for (int64_t g = first; g <= last; ++g) {
      auto* sequence = New<TPlaySequence>(this, playList, true);
      items_->Add(sequence);
      const double passStart = static_cast<double>(g) * length;
      sequence->StartTime = passStart;
      // Joins a pass already under way: from 25000 with length 20000 gives pass 1 the StartTime
      // 25000 and the Offset 5000.
      if (from >= passStart) {
        sequence->StartTime = from;
        sequence->Offset = from - passStart;
      }
    }
  }
  ScheduleComments(from, to, initial);
}

// Slides are counted on through the passes: with 10 slides, k 12 is slide 2 of pass 1, one show
// length later.
void TOrvMusicPlayer::ScheduleComments(double from, double to, bool initial) {
  const int32_t count = settings_->GetSlideInfoCount();
  if (count < 1) return;
  const double length = show_->GetShowLength();
  currentSlide_ = show_->FindSlideAtTime(from);
  // The first range looks back a whole count of slides, since a comment may outlast its slide and
  // still be sounding at from.
  int64_t first = initial ? std::max<int64_t>(int64_t{currentSlide_} - count, 0) : int64_t{currentSlide_} + 1;
  int64_t last = show_->FindSlideAtTime(to);
  // A show that does not repeat has no later passes to comment on.
  if (show_->GetRepeatMode() != kRepeatModeRepeat) last = std::min<int64_t>(last, count - 1);
  // Far beyond the show the search answers the largest index.
  last = std::min<int64_t>(last, first + 2 * int64_t{count});
  for (int64_t k = first; k <= last; ++k) {
    TSlideMusicInfo* info = settings_->GetSlideInfo(static_cast<int32_t>(k % count));
    if (!info || info->CommentName.empty()) continue;
    AudioTraceLog()->AddLine(u"New Comment begin " + info->CommentName);
    double start = info->Start + static_cast<double>(k / count) * length;
    double elapsed = 0;
    // Joins a comment in the middle: start 8000, length 5000, offset 100 and from 10000 give start
    // 10000, offset 2100 and the unchanged end 13000.
    if (from > start) {
      elapsed = from - start;
      start = from;
    }
    // Drops comments that are already over, and those without length.
    if (!(elapsed < info->CommentLength)) continue;
    auto* comment = New<TPlayComment>(this);
    items_->Add(comment);
    const int64_t offset = RoundToInt64(info->CommentOffset + elapsed);
    const double end = start + info->CommentLength - elapsed;
    comment->Setup(info->CommentName, offset, start, end);
    AudioTraceLog()->AddLine(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params " + Number(static_cast<double>(offset)) +
                             u" " + Number(start) + u" " + Number(end));
  }
}

void TOrvMusicPlayer::RunStep() {
  const uint32_t begin = ReadMsClock();
  if (TThreadEventList* events = Events()) events->DispatchMessages();
  // Items stay 1 ms short of the barrier: with a barrier at 20000 they see at most 19999, so one
  // that begins at 20000 is prepared but not started.
  const double time = std::min(GetTime(), barrier_.load() - 1);
  bool running;
  {
    TLockScope<TSafeCriticalSection> guard(lock_);
    running = running_;
  }
  if (running) {
    ScheduleRange(scheduledUntil_, time + kScheduleAheadMs, false);
    scheduledUntil_ = time + kScheduleAheadMs;
  }
  const uint32_t scheduled = ReadMsClock();
  LogSlow(u"+++++++++++++++++++ Main Synch Time ", scheduled - begin);
  for (int32_t i = 0; i < items_->Count(); ++i) {
    auto* item = static_cast<TPlayItem*>(items_->GetItem(i));
    if (!item->Finished) item->Update(time, running);
  }
  const uint32_t updated = ReadMsClock();
  LogSlow(u"+++++++++++++++++++ Total Synch Time ", updated - scheduled);
  // Runs after the updates, so that channels queued by different items start together, and before
  // finished items are freed.
  operator_->StartAll();
  bool allReady = true;
  for (int32_t i = items_->Count() - 1; i >= 0; --i) {
    // Freeing an item shortens the list, so the index is checked again.
    if (i >= items_->Count()) continue;
    auto* item = static_cast<TPlayItem*>(items_->GetItem(i));
    if (item->Finished) {
      item->Free();
    } else {
      allReady = allReady && item->Ready;
    }
  }
  // While paused, ready means that the remaining items have their channels; with no items left it
  // is true.
  ready_.store(running || allReady);
  LogSlow(u"+++++++++++++++++++ Total Free and Pack Time ", ReadMsClock() - updated);
}

void TOrvMusicPlayer::Step() {
  RunStep();
  SleepMs(kPlayerStepMs);
}

}  // namespace cv

/*
 * Keeps a millisecond clock in step with a looping DirectSound buffer. Readers get the system's
 * millisecond clock minus base_, while Poll, run by a TDSEventThread, compares that with a second
 * clock built from the play cursor and moves base_ by one towards it. Play leaves the clock
 * waiting until a poll or a reader finds the cursor off zero, or until the time-out lets it go on
 * without the device. Stop keeps the time reached as the start of the next Play. The lock guards
 * the cursor state and is taken again by nested calls, so it has to be re-entrant.
 */
#include "media/winTimerChannel.h"

#include <string>

#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "media/MusicTypes.h"
#include "media/winWaveOutDevice.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

// Source lines of the trace: each call's line before it, and two further
// the line after it.
constexpr int kLineLock = 140;
constexpr int kLineUnlock = 145;
constexpr int kLinePlay = 160;
constexpr int kLineRestore = 165;
constexpr int kLineCursorPoll = 200;
constexpr int kLineCursorStart = 205;
constexpr int kLineCursorRead = 210;
constexpr int kLineStop = 230;
constexpr int kLineSetPosition = 235;
constexpr int kLineDestroyStop = 250;

constexpr const char16_t* kFallbackText =
    u"TimerChannel: the audio device did not start within 1000 ms; the clock runs on the millisecond timer";
constexpr const char16_t* kResumedText = u"TimerChannel: the audio device started; the clock follows it again";

// The line after a call is numbered two higher than the one before it: Lock is traced as 140 and
// then 142.
void TraceCall(bool before, const char16_t* call, int line) {
  std::u16string text = before ? u"-> FDirectSoundBuffer." : u"<- FDirectSoundBuffer.";
  text += call;
  text += u" [TimerChannel, ";
  std::string number = std::to_string(before ? line : line + 2);
  text.append(number.begin(), number.end());
  text += u"]";
  AudioTraceLog()->AddLine(text);
}

// Brackets one DirectSound call in the trace.
template <class Call>
auto Traced(const char16_t* name, int line, Call call) {
  TraceCall(true, name, line);
  auto result = call();
  TraceCall(false, name, line);
  return result;
}

// Divides by the bytes in 10 ms, with a 64-bit factor so that the product cannot overflow. At
// 176400 bytes per second, for example, cursor 88200 gives 882000 / 1764 = 500 ms.
uint32_t CursorMs(uint32_t cursor) {
  return static_cast<uint32_t>(cursor * 10ull / (StandardWaveFormat.nAvgBytesPerSec / 100));
}

}  // namespace

TwinTimerChannel::TwinTimerChannel(TWaveOutDevice* device) {
  waiting_.store(true);
  auto* win = dynamic_cast<TWinWaveOutDevice*>(device);
  if (!win) throw TCommonException(u"WaveOutDevice is not TwinWaveOutDevice");
  // UINT32_MAX stands for no cursor read yet; GetCursorTime and Poll leave the cursor out of their
  // sums while it is set.
  lastCursor_ = UINT32_MAX;
  cursorTick_ = ReadMsClock();
  size_ = 2 * StandardWaveFormat.nAvgBytesPerSec;
  IDirectSound8* directSound = win->DirectSound();
  IDirectSoundBuffer* made = nullptr;
  if (directSound) {
    WAVEFORMATEX format = StandardWaveFormat;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = kBufferFlags;
    desc.dwBufferBytes = size_;
    desc.lpwfxFormat = &format;
    AudioTraceLog()->AddLine(u"-> FDirectSound.CreateSoundBuffer [TimerChannel, 129]");
    if (FAILED(directSound->CreateSoundBuffer(&desc, &made, nullptr))) made = nullptr;
    AudioTraceLog()->AddLine(u"<- FDirectSound.CreateSoundBuffer [TimerChannel, 131]");
  }
  if (!made) {
    AudioTraceLog()->AddLine(u"!!! SoundBuffer = nil [TimerChannel, 133]");
    throw TCommonException(u"SoundBuffer = nil");
  }
  void* first = nullptr;
  DWORD firstBytes = 0;
  if (SUCCEEDED(Traced(u"Lock", kLineLock, [&] {
        return made->Lock(0, size_, &first, &firstBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
      }))) {
    std::fill_n(static_cast<uint8_t*>(first), firstBytes, 0);
    Traced(u"Unlock", kLineUnlock, [&] { return made->Unlock(first, firstBytes, nullptr, 0); });
  }
  // The channel holds its own reference until Dispose, so the interface stays valid even if the
  // device object releases its own first.
  directSound_ = directSound;
  directSound_->AddRef();
  soundBuffer_ = made;
  lock_ = New<TCriticalSection>();
}

void TwinTimerChannel::SetTime(int32_t ms) {
  TLockScope<TCriticalSection> guard(lock_);
  accumulated_ = static_cast<uint32_t>(ms);
  startTime_ = static_cast<uint32_t>(ms);
  // base_ is the timer value at which the clock would read 0. With the timer at 50000, setting
  // 1200 stores 48800, and ten milliseconds later GetTime gives 50010 - 48800 = 1210.
  base_.store(static_cast<int32_t>(ReadMsClock() - static_cast<uint32_t>(ms)));
}

int32_t TwinTimerChannel::GetTime() {
  // A running clock is read from atomics without the lock; only a reader that finds it waiting
  // goes on to take the lock.
  if (waiting_.load() && !StartWhenHeard()) return 0;
  return static_cast<int32_t>(ReadMsClock() - static_cast<uint32_t>(base_.load()));
}

bool TwinTimerChannel::StartWhenHeard() {
  if (!soundBuffer_ || !playing_.load()) return false;
  TLockScope<TCriticalSection> guard(lock_);
  // Looks at waiting_ again under the lock, since Poll may have started the clock in the meantime.
  return !waiting_.load() || StartLocked(ReadMsClock());
}

bool TwinTimerChannel::StartLocked(uint32_t now) {
  DWORD cursor = ReadPlayCursor(kLineCursorStart);
  // Zero means not begun. A failed position call also leaves zero, so it too ends in the time-out.
  if (cursor == 0) {
    if (now - playTick_ < kStartTimeoutMs) return false;
    base_.store(static_cast<int32_t>(now - startTime_));
    fallback_.store(true);
    waiting_.store(false);
    AudioTraceLog()->AddLine(kFallbackText);
    GetCurrentLog()->AddLine(kFallbackText);
    return true;
  }
  lastCursor_ = cursor;
  cursorTick_ = now;
  // The cursor tells how long ago the first frame was heard: the clock is
  // StartTime at that moment, so it reads what has been heard however late
  // this look came, and the cursor clock agrees with it from the start.
  base_.store(static_cast<int32_t>(now - startTime_ - CursorMs(cursor)));
  cursorOffset_ = 0;
  waiting_.store(false);
  return true;
}

DWORD TwinTimerChannel::ReadPlayCursor(int line) {
  DWORD play = 0;
  Traced(u"GetCurrentPosition", line, [&] { return soundBuffer_->GetCurrentPosition(&play, nullptr); });
  return play;
}

uint32_t TwinTimerChannel::GetCursorTime() {
  if (!soundBuffer_) return 0;
  TLockScope<TCriticalSection> guard(lock_);
  if (!playing_.load()) return startTime_;
  uint32_t time = accumulated_;
  // The time since the last cursor read is added, so the value moves on between reads: 4000
  // accumulated, a cursor at 500 ms and a read 30 ms ago give 4530.
  if (lastCursor_ != UINT32_MAX) time += CursorMs(lastCursor_) + (ReadMsClock() - cursorTick_);
  return time;
}

void TwinTimerChannel::PlayBuffer() {
  for (;;) {
    HRESULT played = Traced(u"Play", kLinePlay, [&] { return soundBuffer_->Play(0, 0, DSBPLAY_LOOPING); });
    // Only a lost buffer is retried; success and other errors both end the loop.
    if (played != DSERR_BUFFERLOST) return;
    Traced(u"Restore", kLineRestore, [&] { return soundBuffer_->Restore(); });
    Sleep(kLostRetryMs);
  }
}

void TwinTimerChannel::Play() {
  if (!soundBuffer_) return;
  {
    TLockScope<TCriticalSection> guard(lock_);
    // A reader may look for the first heard frame from now on: its
    // time-out counts from here, not from an earlier run.
    playTick_ = ReadMsClock();
    playing_.store(true);
  }
  PlayBuffer();
  {
    TLockScope<TCriticalSection> guard(lock_);
    pollCount_ = 0;
    fallback_.store(false);
    waiting_.store(false);
    // Also puts accumulated_ back to the start time, so ring turns counted in an earlier run are
    // not added twice.
    SetTime(static_cast<int32_t>(startTime_));
    Poll();
    // Set after the Poll above, which would otherwise go into StartLocked. From here the next poll
    // or reader that finds the cursor moving sets base_ afresh.
    waiting_.store(true);
    playTick_ = ReadMsClock();
  }
  if (!thread_) {
    thread_ = New<TDSEventThread>(TDSEventMethod(), TDSEventMethod::Of<&TwinTimerChannel::Poll>(this), kPollPeriodMs);
    thread_->Resume();
  }
}

void TwinTimerChannel::Poll() {
  if (!soundBuffer_) return;
  TLockScope<TCriticalSection> guard(lock_);
  uint32_t now = ReadMsClock();
  // A start that has just fallen back leaves here too, as there is no cursor to compare with yet.
  if (waiting_.load() && (!StartLocked(now) || fallback_.load())) return;
  if (fallback_.load()) {
    // A device that begins late is followed from its first move on, from
    // where the millisecond clock has got to.
    if (++pollCount_ < kPollsPerRead) return;
    pollCount_ = 0;
    DWORD cursor = ReadPlayCursor(kLineCursorRead);
    if (cursor == 0) return;
    lastCursor_ = cursor;
    cursorTick_ = now;
    // lastCursor_ and cursorTick_ must be set first, because GetCursorTime uses them. If the
    // cursor clock reads 20 and the timer clock 1500, the offset is -1480 in wrapping arithmetic,
    // and subtracting it brings the cursor clock to 1500.
    cursorOffset_ = GetCursorTime() - static_cast<uint32_t>(GetTime());
    fallback_.store(false);
    AudioTraceLog()->AddLine(kResumedText);
    return;
  }
  auto cursorClock = static_cast<int32_t>(GetCursorTime() - cursorOffset_);
  int32_t readClock = GetTime();
  int64_t ahead = static_cast<int64_t>(cursorClock) - readClock;
  // A smaller base_ makes the clock read later. If the cursor clock is at 1005 and readers see
  // 1000, about five polls close the gap, one millisecond each.
  if (ahead >= 1) {
    base_.fetch_sub(1);
  } else if (ahead <= -1) {
    base_.fetch_add(1);
  }
  if (++pollCount_ < kPollsPerRead) return;
  pollCount_ = 0;
  // Read only on every tenth poll; in between, GetCursorTime extrapolates from the last read. When
  // the cursor goes from 1900 ms to 100 ms in one wrap, accumulated_ grows by 2000, so the sum
  // moves on by 200 instead of falling back.
  DWORD cursor = ReadPlayCursor(kLineCursorPoll);
  // Wraps that a stalled poll did not see are counted from the clock.
  if (lastCursor_ != UINT32_MAX)
    accumulated_ += kRingMs * RingWrapsBetween(CursorMs(lastCursor_), CursorMs(cursor), kRingMs, now - cursorTick_);
  cursorTick_ = now;
  lastCursor_ = cursor;
}

void TwinTimerChannel::StopPollThread() { cv::Free(std::exchange(thread_, nullptr)); }

void TwinTimerChannel::Stop() {
  if (!soundBuffer_) return;
  {
    TLockScope<TCriticalSection> guard(lock_);
    // Must come before playing_ is cleared, since GetCursorTime answers the old startTime_ once
    // the channel is not playing.
    startTime_ = GetCursorTime();
    playing_.store(false);
  }
  // Without the lock: Poll takes it.
  StopPollThread();
  TLockScope<TCriticalSection> guard(lock_);
  Traced(u"Stop", kLineStop, [&] { return soundBuffer_->Stop(); });
  Traced(u"SetCurrentPosition", kLineSetPosition, [&] { return soundBuffer_->SetCurrentPosition(0); });
  lastCursor_ = UINT32_MAX;
}

void TwinTimerChannel::Dispose() {
  if (soundBuffer_) Traced(u"Stop", kLineDestroyStop, [&] { return soundBuffer_->Stop(); });
  // The thread has to end before the buffer and the lock go, because Poll uses both.
  StopPollThread();
  if (soundBuffer_) soundBuffer_->Release();
  soundBuffer_ = nullptr;
  if (directSound_) directSound_->Release();
  directSound_ = nullptr;
  cv::Free(std::exchange(lock_, nullptr));
  TTimerChannel::Dispose();
}

}  // namespace cv

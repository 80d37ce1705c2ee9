/*
 * Plays PCM through DirectSound: a device object owns the interface and makes ring buffers and
 * timer channels, and each ring buffer has a TDSEventThread that keeps it filled. StartStep fills
 * the first part of the ring and starts looping playback; FillThreadProc then tops up the space
 * behind the play cursor and, on request, has the queued part rewritten. Both work under lock_,
 * which Dispose also takes to set stopped_ before it waits for the thread. The played time has its
 * own lock, so that asking for it does not wait for a fill handler.
 */
#include "media/winWaveOutDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "media/MusicTypes.h"
#include "media/winTimerChannel.h"
#include "platform/win/winDumbWindow.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/ole32/ole32.h"
#include "winport/user32/user32_windows.h"

namespace cv {

namespace {

// The hidden window lies just off the screen's corner.
constexpr int kDumbWindowLeft = -16;
constexpr int kDumbWindowTop = -16;
constexpr int kDumbWindowRight = 12;
constexpr int kDumbWindowBottom = 12;

constexpr LONG kSilenceHundredths = DSBVOLUME_MIN;
// 6 dB per halving of the gain.
constexpr double kHundredthsPerHalving = 600.0;

std::mutex dumbWindowLock;
TDumbWindow* dumbWindow = nullptr;

// The window goes with the unit: the window model outlives every unit.
struct DumbWindowUnit {
  ~DumbWindowUnit() {
    std::lock_guard<std::mutex> guard(dumbWindowLock);
    cv::Free(std::exchange(dumbWindow, nullptr));
  }
} dumbWindowUnit;

// The cooperative-level window of every device, made with the first one:
// the platform's hidden window, whose class the 3-D helper device shares.
HWND DumbWindow() {
  std::lock_guard<std::mutex> guard(dumbWindowLock);
  if (!dumbWindow) {
    dumbWindow = New<TDumbWindow>();
    dumbWindow->SetBoundsHidden(RECT{kDumbWindowLeft, kDumbWindowTop, kDumbWindowRight, kDumbWindowBottom});
  }
  return dumbWindow->Handle();
}

void Trace(const char16_t* line) { AudioTraceLog()->AddLine(line); }

// Without a sound device the show's clock is the steady clock of the
// system: the player's log says so once.
void SayClockFromSystem() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) GetCurrentLog()->WriteText(u"No sound device: the show's clock runs from the system clock");
}

// Its constructor runs during static initialisation, so the factory hook is set without a call
// from elsewhere.
const struct InstallDeviceFactory {
  InstallDeviceFactory() { SetWaveOutDeviceFactoryHook(&CreateWinWaveOutDevice); }
} installDeviceFactory;

}  // namespace

TWaveOutDevice* CreateWinWaveOutDevice() { return New<TWinWaveOutDevice>(); }

TWinWaveOutDevice::TWinWaveOutDevice() {
  CoInitialize(nullptr);
  HWND window = DumbWindow();
  TDirectSoundCreate8 create = GetDirectSoundCreate8();
  if (!create) {
    SayClockFromSystem();
    return;
  }
  Trace(u"-> DirectSoundCreate8 [MusicClasses, 158]");
  IDirectSound8* made = nullptr;
  // A failed call is brought down to a null pointer, which is what sends the code on to the older
  // DirectSoundCreate below.
  if (FAILED(create(nullptr, &made, nullptr))) made = nullptr;
  Trace(u"<- DirectSoundCreate8 [MusicClasses, 160]");
  if (made) {
    Trace(u"DirectSound8 <> nil [MusicClasses, 163]");
  } else {
    Trace(u"-> DirectSoundCreate [MusicClasses, 167]");
    if (FAILED(DirectSoundCreate(nullptr, &made, nullptr))) made = nullptr;
    Trace(u"<- DirectSoundCreate [MusicClasses, 169]");
  }
  directSound_ = made;
  if (!directSound_) {
    Trace(u"!!! FDirectSound = nil [MusicClasses, 173]");
    SayClockFromSystem();
    return;
  }
  // Here only the log line is written; the device is still set up and used.
  if (winport::dsound::OutputIsPacedByClock()) SayClockFromSystem();
  Trace(u"-> FDirectSound.SetCooperativeLevel [MusicClasses, 184]");
  if (FAILED(directSound_->SetCooperativeLevel(window, DSSCL_PRIORITY))) {
    Trace(u"<- !!! FDirectSound.SetCooperativeLevel [MusicClasses, 186]");
    // directSound_ is kept although ready_ is not set, so Dispose still has it to release.
    return;
  }
  ready_ = true;
  Trace(u"<- FDirectSound.SetCooperativeLevel [MusicClasses, 189]");
}

TWaveOutBuffer* TWinWaveOutDevice::CreateBuffer(const WAVEFORMATEX& format) {
  WAVEFORMATEX played = format;
  if (!NormalizePcmFormat(played)) return nullptr;
  // Two seconds of sound, computed in 64 bits so that doubling a high byte rate cannot wrap round
  // and slip under the limit. A refused format, an oversized ring and an unusable buffer all
  // answer null.
  uint64_t size = 2ull * played.nAvgBytesPerSec;
  if (size > TWinWaveOutBuffer::kMaxRingBytes) return nullptr;
  auto* buffer = New<TWinWaveOutBuffer>(this, static_cast<uint32_t>(size), played);
  if (!buffer->IsUsable()) {
    buffer->Free();
    return nullptr;
  }
  return buffer;
}

TTimerChannel* TWinWaveOutDevice::CreateTimerChannel() { return New<TwinTimerChannel>(this); }

void TWinWaveOutDevice::Dispose() {
  if (directSound_) {
    Trace(u"-> FDirectSound := nil [MusicClasses, 216]");
    directSound_->Release();
    directSound_ = nullptr;
    Trace(u"<- FDirectSound := nil [MusicClasses, 218]");
  }
  TWaveOutDevice::Dispose();
}

TWinWaveOutBuffer::TWinWaveOutBuffer(TWaveOutDevice* device, uint32_t size, const WAVEFORMATEX& format) {
  device_ = dynamic_cast<TWinWaveOutDevice*>(device);
  if (!device_) throw TCommonException(u"WaveOutDevice is not TWinWaveOutDevice");
  // A negative value means that no gain has been set, and GetVolume then asks the sound buffer.
  volume_.store(-1.0f);
  format_ = format;
  NormalizePcmFormat(format_);
  format_.cbSize = 0;
  size_ = RoundToBlock(size);
  // One tick writes at most half a second, so a larger gap is filled over several ticks.
  maxChunk_ = RoundToBlock(format_.nAvgBytesPerSec / 2);
  lastCursor_ = UINT32_MAX;
  playedMs_ = 0;
  directSound_ = device_->DirectSound();
  // Returning here or after a failed creation leaves soundBuffer_ and both locks unset; Start and
  // Dispose test the buffer before they use lock_.
  if (!directSound_ || size_ == 0 || size_ > kMaxRingBytes) return;
  directSound_->AddRef();
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = kBufferFlags;
  desc.dwBufferBytes = size_;
  desc.lpwfxFormat = &format_;
  IDirectSoundBuffer* made = nullptr;
  if (FAILED(directSound_->CreateSoundBuffer(&desc, &made, nullptr))) {
    Trace(u"!!! CreateSoundBuffer failed [MusicClasses, 262]");
    return;
  }
  soundBuffer_ = made;
  lock_ = New<TCriticalSection>();
  positionLock_ = New<TSafeCriticalSection>();
}

uint32_t TWinWaveOutBuffer::RoundToBlock(uint32_t bytes) const {
  // Rounds down to whole sample frames: with 4-byte blocks 1003 becomes 1000. A block size of zero
  // gives 0 instead of a division by zero.
  return format_.nBlockAlign ? bytes / format_.nBlockAlign * format_.nBlockAlign : 0;
}

uint32_t TWinWaveOutBuffer::RewriteLead() const {
  // The division comes before the multiplication, so the lead is a whole number of blocks.
  return format_.nBlockAlign * (format_.nSamplesPerSec / kRewriteLeadDivisor);
}

// Three quarters of the ring, which is a second and a half of a two-second one: 264600 of 352800
// bytes.
uint32_t TWinWaveOutBuffer::GetInitialFillSize() { return RoundToBlock(static_cast<uint32_t>(size_ * 3ull / 4)); }

float TWinWaveOutBuffer::GetVolume() {
  float stored = volume_.load();
  if (stored >= 0) return stored;
  LONG hundredths = 0;
  if (!soundBuffer_ || FAILED(soundBuffer_->GetVolume(&hundredths))) return 1.0f;
  if (hundredths == 0) return 1.0f;
  if (hundredths <= kSilenceHundredths) return 0.0f;
  // The inverse of the formula in SetVolume: -600 hundredths of a decibel gives 0.5, and -1200
  // gives 0.25.
  return static_cast<float>(1.0 / std::pow(2.0, -hundredths / kHundredthsPerHalving));
}

void TWinWaveOutBuffer::SetVolume(float gain) {
  volume_.store(gain);
  // A gain of 0.5 gives -600. A gain above 1 comes out positive and is clamped to DSBVOLUME_MAX,
  // while volume_ keeps the gain as it was passed. Zero and below skip the logarithm and mean
  // silence.
  int64_t hundredths = gain > 0 ? RoundToInt64(-kHundredthsPerHalving * std::log(1.0 / gain) / std::log(2.0))
                                : static_cast<int64_t>(kSilenceHundredths);
  hundredths = std::clamp<int64_t>(hundredths, kSilenceHundredths, DSBVOLUME_MAX);
  if (soundBuffer_) soundBuffer_->SetVolume(static_cast<LONG>(hundredths));
}

void TWinWaveOutBuffer::Start() {
  if (!soundBuffer_ || thread_) return;
  thread_ = New<TDSEventThread>(TDSEventMethod::Of<&TWinWaveOutBuffer::StartStep>(this),
                                TDSEventMethod::Of<&TWinWaveOutBuffer::FillThreadProc>(this));
  thread_->Resume();
}

void TWinWaveOutBuffer::RequestRewrite() {
  // The flag is set before the wake-up, so the tick that follows finds it. Requests made before
  // that tick merge into one rewrite.
  rewritePending_.store(true);
  if (thread_) thread_->Notify();
}

// A range that runs past the ring's end comes back from Lock as two pieces, and the handler is
// called once for each. writeMark_ is set before each call because GetQueuedBytes measures from
// it. If Lock fails, the handler is not called.
void TWinWaveOutBuffer::CallRegions(const TWaveOutFillMethod& handler, uint32_t from, uint32_t length,
                                    uint32_t firstMark) {
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0;
  DWORD secondBytes = 0;
  if (FAILED(soundBuffer_->Lock(from, length, &first, &firstBytes, &second, &secondBytes, 0))) return;
  writeMark_.store(firstMark);
  if (handler.Assigned()) handler(this, first, firstBytes);
  if (second) {
    writeMark_.store(0);
    if (handler.Assigned()) handler(this, second, secondBytes);
  }
  soundBuffer_->Unlock(first, firstBytes, second, secondBytes);
}

void TWinWaveOutBuffer::StartStep() {
  {
    TLockScope<TCriticalSection> guard(lock_);
    // The object may be disposed before its thread first runs; the handlers and the buffer are
    // then left alone.
    if (stopped_.load()) return;
    uint32_t n = GetInitialFillSize();
    // The write position and the written total start level here; later the position wraps at
    // size_, while written_ and played_ go on counting.
    writePos_ = n;
    written_ = n;
    played_ = 0;
    playedCursor_ = 0;
    playedTick_ = ReadMsClock();
    if (n > 0) CallRegions(OnInitialFill, 0, n, 0);
  }
  for (;;) {
    {
      TLockScope<TCriticalSection> guard(lock_);
      if (stopped_.load()) return;
      if (soundBuffer_->Play(0, 0, DSBPLAY_LOOPING) != DSERR_BUFFERLOST) return;
      soundBuffer_->Restore();
    }
    // Sleeps without the lock, so Dispose can get in and set stopped_, which ends the loop on its
    // next turn.
    Sleep(kLostRetryMs);
  }
}

void TWinWaveOutBuffer::FillThreadProc() {
  if (stopped_.load()) return;
  TLockScope<TCriticalSection> guard(lock_);
  // Checked again because Dispose may have set it while this thread waited for the lock.
  if (stopped_.load()) return;
  DWORD play = 0;
  DWORD write = 0;
  if (rewritePending_.exchange(false)) {
    soundBuffer_->GetCurrentPosition(&play, &write);
    // Starts past the write cursor by the lead, as the bytes before it may already be committed to
    // the device.
    uint32_t from = write + RewriteLead();
    if (from >= size_) from -= size_;
    // Only what is queued and not yet audible: after an underrun the play
    // cursor has passed the write position and nothing is left to rewrite.
    uint32_t queued = QueuedAhead(play);
    // Distance from the play cursor to the start of the rewrite. In a ring of 1000 with play at
    // 900, from at 970 and 300 queued, it is 70, so 230 bytes are rewritten and they wrap past the
    // end.
    uint32_t offset = (from + size_ - play) % size_;
    if (offset < queued) CallRegions(OnRewrite, from, queued - offset, from);
  }
  // Read again because the rewrite handler may have taken time. QueuedAhead is called here just to
  // bring played_ up to date.
  soundBuffer_->GetCurrentPosition(&play, &write);
  QueuedAhead(play);
  // Equal positions count as a full ring, so nothing is written.
  if (writePos_ == play) return;
  // Bytes from the write position forward to the play cursor. In a ring of 1000, play 200 and
  // write 800 leave 400; play 800 and write 200 leave 600.
  uint32_t free = play < writePos_ ? play + size_ - writePos_ : play - writePos_;
  uint32_t length = RoundToBlock(std::min(free, maxChunk_));
  if (length > 0) {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    if (SUCCEEDED(soundBuffer_->Lock(writePos_, length, &first, &firstBytes, &second, &secondBytes, 0))) {
      writeMark_.store(writePos_ + length);
      if (OnFill.Assigned()) OnFill(this, first, firstBytes);
      if (second) {
        writeMark_.store(0);
        if (OnFill.Assigned()) OnFill(this, second, secondBytes);
      }
      soundBuffer_->Unlock(first, firstBytes, second, secondBytes);
      written_ += firstBytes + secondBytes;
      // After a wrap the new position is the length of the second piece. A single piece that ends
      // exactly at the ring's end gives size_, which the next line turns into 0.
      writePos_ = second ? secondBytes : writePos_ + firstBytes;
      if (writePos_ >= size_) writePos_ -= size_;
    }
  }
  UpdatePositionClock();
}

uint32_t TWinWaveOutBuffer::QueuedAhead(DWORD play) {
  uint32_t now = ReadMsClock();
  const uint64_t rate = format_.nAvgBytesPerSec;
  auto oldMs = static_cast<uint32_t>(playedCursor_ * 1000ull / rate);
  auto newMs = static_cast<uint32_t>(play * 1000ull / rate);
  uint32_t wraps = RingWrapsBetween(oldMs, newMs, kRingMs, now - playedTick_);
  // Adds whole turns and the cursor's movement in 64 bits. In a ring of 1000, going from 900 to
  // 100 with one wrap adds 1000 + 100 - 900 = 200. Adding before subtracting keeps the unsigned
  // sum from going below zero.
  played_ = played_ + static_cast<uint64_t>(wraps) * size_ + play - playedCursor_;
  playedCursor_ = play;
  playedTick_ = now;
  // More played than written is an underrun, which leaves nothing queued.
  if (written_ <= played_) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(written_ - played_, size_));
}

void TWinWaveOutBuffer::UpdatePositionClock() {
  DWORD play = 0;
  soundBuffer_->GetCurrentPosition(&play, nullptr);
  TLockScope<TSafeCriticalSection> guard(positionLock_);
  uint32_t now = ReadMsClock();
  const uint64_t rate = format_.nAvgBytesPerSec;
  if (lastCursor_ != UINT32_MAX) {
    auto oldMs = static_cast<uint32_t>(lastCursor_ * 1000ull / rate);
    auto newMs = static_cast<uint32_t>(play * 1000ull / rate);
    // Holds only completed turns of the ring; GetPlayedTime adds the place within the current one.
    playedMs_ += kRingMs * RingWrapsBetween(oldMs, newMs, kRingMs, now - cursorTick_);
  }
  cursorTick_ = now;
  lastCursor_ = play;
}

uint32_t TWinWaveOutBuffer::GetQueuedBytes() {
  DWORD play = 0;
  if (soundBuffer_) soundBuffer_->GetCurrentPosition(&play, nullptr);
  uint32_t mark = writeMark_.load();
  // A mark at or behind the cursor belongs to the next turn. With a ring of 352800, play at 300000
  // and the mark at 50000, the answer is 402800 - 300000 = 102800.
  if (play >= mark) mark += size_;
  return mark - play;
}

uint32_t TWinWaveOutBuffer::GetPlayedTime() {
  if (!positionLock_) return 0;
  TLockScope<TSafeCriticalSection> guard(positionLock_);
  // The time since the last cursor read is added on top: 2000 ms of turns, a cursor at 700 ms and
  // a read 40 ms ago give 2740.
  uint32_t played = playedMs_;
  if (lastCursor_ != UINT32_MAX)
    played += static_cast<uint32_t>(lastCursor_ * 1000ull / format_.nAvgBytesPerSec) + (ReadMsClock() - cursorTick_);
  return played;
}

void TWinWaveOutBuffer::Dispose() {
  if (soundBuffer_) {
    TLockScope<TCriticalSection> guard(lock_);
    soundBuffer_->Stop();
    // Set under the lock, so no fill is half done at this point, and a tick that gets the lock
    // later returns before it touches the buffer.
    stopped_.store(true);
  }
  // Without the lock: the fill thread may be waiting for it.
  cv::Free(std::exchange(thread_, nullptr));
  // The buffer and the locks are let go only now that the thread, which uses them, has ended.
  if (soundBuffer_) soundBuffer_->Release();
  soundBuffer_ = nullptr;
  if (directSound_) directSound_->Release();
  directSound_ = nullptr;
  cv::Free(std::exchange(lock_, nullptr));
  cv::Free(std::exchange(positionLock_, nullptr));
  TWaveOutBuffer::Dispose();
}

}  // namespace cv

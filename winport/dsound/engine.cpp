#include "winport/dsound/engine.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace winport::dsound {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000u;
// An SDL device that has not called back for this long is taken as gone,
// and the mixer goes on by the clock. A busy system can hold a device's
// thread back for a few tenths of a second (a tenth was seen to drop
// stretches of sound from SDL's disk driver while every core was loaded):
// until then the clock waits for the sound instead of skipping it.
constexpr uint64_t kStallNs = 500000000u;
constexpr float kVolumeDecibelSteps = 2000.0f;
// The SDL driver that discards the sound.
constexpr char kDummyDriver[] = "dummy";
// SDL's drivers that are no choice unless SDL_AUDIODRIVER names them: the
// one that writes the sound into a file, and sndio, which on Linux reaches
// the ALSA devices that SDL's own ALSA driver has already tried and writes
// its failure to open them to standard error whatever ALSA is told.
constexpr const char* kUnchosenDrivers[] = {"disk", "sndio"};

// Whole output frames in ns, without overflow for long gaps.
uint64_t FramesIn(uint64_t ns) {
  return ns / kNsPerSecond * kOutputRate + ns % kNsPerSecond * kOutputRate / kNsPerSecond;
}

uint64_t SteadyNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

// ALSA writes its errors to standard error unless told otherwise: on a
// machine without a sound card each probe of SDL's drivers answers with
// lines of them. While the drivers are probed those errors are dropped;
// after it, they go to standard error again.
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

class AlsaErrorsDropped {
 public:
  AlsaErrorsDropped() {
    library_ = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library_) setHandler_ = reinterpret_cast<SetHandler>(::dlsym(library_, "snd_lib_error_set_handler"));
    if (setHandler_) setHandler_(&DropAlsaError);
  }
  ~AlsaErrorsDropped() {
    if (setHandler_) setHandler_(nullptr);
    if (library_) ::dlclose(library_);
  }
  AlsaErrorsDropped(const AlsaErrorsDropped&) = delete;
  AlsaErrorsDropped& operator=(const AlsaErrorsDropped&) = delete;

 private:
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);

  void* library_ = nullptr;
  SetHandler setHandler_ = nullptr;
};

// The drivers to try, in SDL's order of preference, with the one that
// plays nothing last; empty when SDL_AUDIODRIVER names the choice.
std::vector<std::string> DriverChoices() {
  const char* asked = SDL_getenv("SDL_AUDIODRIVER");
  if (asked && *asked) return {};
  auto chosen = [](const char* name) {
    if (std::strcmp(name, kDummyDriver) == 0) return false;
    for (const char* unchosen : kUnchosenDrivers)
      if (std::strcmp(name, unchosen) == 0) return false;
    return true;
  };
  std::vector<std::string> choices;
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
    const char* name = SDL_GetAudioDriver(i);
    if (name && chosen(name)) choices.push_back(name);
  }
  choices.push_back(kDummyDriver);
  return choices;
}

// Starts SDL's audio on the first driver whose default device opens; 0 when
// none does (SDL's audio then stopped again).
SDL_AudioDeviceID OpenSdlDevice(const SDL_AudioSpec& want, SDL_AudioSpec& have) {
  auto open = [&want, &have]() -> SDL_AudioDeviceID {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return device;
  };
  const std::vector<std::string> choices = DriverChoices();
  if (choices.empty()) return open();
  AlsaErrorsDropped quiet;
  SDL_AudioDeviceID device = 0;
  for (const std::string& name : choices) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, name.c_str());
    device = open();
    if (device != 0) break;
  }
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  return device;
}

void SdlCallback(void*, Uint8* stream, int length) {
  Engine::Get().Mix(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(length) / (kOutputChannels * 2));
}

template <int Bits, int Channels>
inline void ReadFrame(const uint8_t* ring, uint32_t frame, int32_t& left, int32_t& right) {
  const uint8_t* p = ring + static_cast<size_t>(frame) * (Bits / 8 * Channels);
  if constexpr (Bits == 16) {
    int16_t s;
    std::memcpy(&s, p, 2);
    left = s;
    if constexpr (Channels == 2) {
      std::memcpy(&s, p + 2, 2);
      right = s;
    } else {
      right = left;
    }
  } else {
    left = (static_cast<int32_t>(p[0]) - 128) * 256;
    right = Channels == 2 ? (static_cast<int32_t>(p[1]) - 128) * 256 : left;
  }
}

// Adds frames of one buffer to the sums. Linear interpolation between
// source frames where the rates differ; at equal rates the phase stays 0
// and the samples pass unchanged. False when a buffer played once reached
// its end.
template <int Bits, int Channels>
bool MixBuffer(BufferState& b, int32_t* sums, uint32_t frames) {
  const uint8_t* ring = b.ring.data();
  const uint32_t whole = b.rate / kOutputRate;
  const uint32_t rest = b.rate % kOutputRate;
  const float gain = b.gain;
  const bool unity = gain == 1.0f;
  constexpr float kPhaseScale = 1.0f / static_cast<float>(kOutputRate);
  for (uint32_t i = 0; i < frames; ++i) {
    int32_t left, right;
    ReadFrame<Bits, Channels>(ring, b.pos, left, right);
    if (b.phase != 0) {
      uint32_t next = b.pos + 1;
      if (next >= b.ringFrames) next = b.looping ? 0 : b.pos;
      int32_t left2, right2;
      ReadFrame<Bits, Channels>(ring, next, left2, right2);
      float t = static_cast<float>(b.phase) * kPhaseScale;
      left = static_cast<int32_t>(std::lrintf(static_cast<float>(left) + static_cast<float>(left2 - left) * t));
      right = static_cast<int32_t>(std::lrintf(static_cast<float>(right) + static_cast<float>(right2 - right) * t));
    }
    if (!unity) {
      left = static_cast<int32_t>(std::lrintf(static_cast<float>(left) * gain));
      right = static_cast<int32_t>(std::lrintf(static_cast<float>(right) * gain));
    }
    sums[2 * i] += left;
    sums[2 * i + 1] += right;
    b.pos += whole;
    b.phase += rest;
    if (b.phase >= kOutputRate) {
      b.phase -= kOutputRate;
      ++b.pos;
    }
    if (b.pos >= b.ringFrames) {
      if (!b.looping) return false;
      b.pos %= b.ringFrames;
    }
  }
  return true;
}

// Moves a buffer on by frames of output without reading it.
bool SkipBuffer(BufferState& b, uint64_t frames) {
  uint64_t total = static_cast<uint64_t>(b.phase) + frames * b.rate;
  uint64_t pos = b.pos + total / kOutputRate;
  b.phase = static_cast<uint32_t>(total % kOutputRate);
  if (pos >= b.ringFrames && !b.looping) return false;
  b.pos = static_cast<uint32_t>(pos % b.ringFrames);
  return true;
}

bool MixAny(BufferState& b, int32_t* sums, uint32_t frames) {
  if (b.bits == 16) return b.channels == 2 ? MixBuffer<16, 2>(b, sums, frames) : MixBuffer<16, 1>(b, sums, frames);
  return b.channels == 2 ? MixBuffer<8, 2>(b, sums, frames) : MixBuffer<8, 1>(b, sums, frames);
}

}  // namespace

float GainOfVolume(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  if (volume >= DSBVOLUME_MAX) return 1.0f;
  return std::pow(10.0f, static_cast<float>(volume) / kVolumeDecibelSteps);
}

Engine& Engine::Get() {
  static auto* engine = new Engine;
  return *engine;
}

uint64_t Engine::NowNs() { return clock_ ? clock_() : SteadyNs(); }

HRESULT Engine::OpenOutput() {
  std::lock_guard<std::mutex> output(outputLock_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (openCount_ > 0) {
      ++openCount_;
      return DS_OK;
    }
    manual_ = manualWanted_;
    removed_ = false;
    called_ = false;
    mixed_ = mixedAtCallback_ = heard_ = 0;
    callbackNs_ = 0;
    paced_ = false;
    if (manual_) {
      paced_ = manualClocklessWanted_;
      openCount_ = 1;
      return DS_OK;
    }
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kOutputRate);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(kOutputChannels);
  want.samples = static_cast<Uint16>(kBlockFrames);
  want.callback = SdlCallback;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID device = OpenSdlDevice(want, have);
  if (device == 0) return DSERR_NODRIVER;
  const char* driver = SDL_GetCurrentAudioDriver();
  {
    std::lock_guard<std::mutex> guard(lock_);
    sdlDevice_ = device;
    paced_ = driver && std::strcmp(driver, kDummyDriver) == 0;
    openCount_ = 1;
  }
  SDL_PauseAudioDevice(device, 0);
  return DS_OK;
}

void Engine::CloseOutput() {
  std::lock_guard<std::mutex> output(outputLock_);
  SDL_AudioDeviceID device = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (openCount_ == 0 || --openCount_ > 0) return;
    device = sdlDevice_;
    sdlDevice_ = 0;
    manual_ = false;
  }
  if (device != 0) {
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

bool Engine::StalledLocked(uint64_t now) {
  if (removed_) return true;
  return !manual_ && called_ && now > callbackNs_ && now - callbackNs_ > kStallNs;
}

uint64_t Engine::HeardLocked() {
  if (!called_) return heard_;
  uint64_t now = NowNs();
  uint64_t elapsed = now > callbackNs_ ? now - callbackNs_ : 0;
  uint64_t reached = mixedAtCallback_ + FramesIn(elapsed);
  uint64_t heard = reached > latency_ ? reached - latency_ : 0;
  heard_ = std::max(heard_, heard);
  return heard_;
}

void Engine::CatchUpLocked() {
  if (openCount_ == 0 || !StalledLocked(NowNs())) return;
  uint64_t due = HeardLocked() + latency_;
  if (due > mixed_) MixLocked(nullptr, static_cast<uint32_t>(std::min<uint64_t>(due - mixed_, UINT32_MAX)));
}

void Engine::AddLocked(BufferState* buffer) { buffers_.push_back(buffer); }

void Engine::RemoveLocked(BufferState* buffer) { std::erase(buffers_, buffer); }

uint32_t Engine::PlayFrameLocked(const BufferState& b) {
  if (!b.playing) return b.pos;
  uint64_t heard = std::min(HeardLocked(), mixed_);
  if (heard <= b.startOutputFrame) return b.startPos;
  uint64_t frame = b.startPos + (heard - b.startOutputFrame) * b.rate / kOutputRate;
  return b.looping ? static_cast<uint32_t>(frame % b.ringFrames)
                   : static_cast<uint32_t>(std::min<uint64_t>(frame, b.ringFrames - 1));
}

void Engine::StartLocked(BufferState& b) {
  b.playing = true;
  b.phase = 0;
  b.startPos = b.pos;
  b.startOutputFrame = mixed_;
}

void Engine::StopLocked(BufferState& b) {
  // What was mixed but not yet heard is played again on the next start.
  b.pos = PlayFrameLocked(b);
  b.phase = 0;
  b.playing = false;
}

void Engine::MoveToLocked(BufferState& b, uint32_t frame) {
  b.pos = frame;
  b.phase = 0;
  b.startPos = frame;
  b.startOutputFrame = mixed_;
}

void Engine::Mix(int16_t* out, uint32_t frames) {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t now = NowNs();
  // Heard frames never go back, even when the new callback says less.
  HeardLocked();
  if (paced_) {
    MixPacedLocked(out, frames, now);
  } else {
    MixLocked(out, frames);
  }
  mixedAtCallback_ = mixed_;
  callbackNs_ = now;
  called_ = true;
}

void Engine::MixLocked(int16_t* out, uint32_t frames) {
  if (out) {
    sums_.assign(static_cast<size_t>(frames) * kOutputChannels, 0);
  }
  for (BufferState* b : buffers_) {
    if (!b->playing) continue;
    bool goesOn = out ? MixAny(*b, sums_.data(), frames) : SkipBuffer(*b, frames);
    if (!goesOn) {
      b->playing = false;
      b->pos = 0;
      b->phase = 0;
    }
  }
  if (out) {
    for (size_t i = 0; i < sums_.size(); ++i)
      out[i] = static_cast<int16_t>(std::clamp<int32_t>(sums_[i], INT16_MIN, INT16_MAX));
  }
  mixed_ += frames;
}

void Engine::MixPacedLocked(int16_t* out, uint32_t frames, uint64_t now) {
  if (!called_) {
    paceOriginNs_ = now;
    paceOriginFrames_ = mixed_ + frames;
  }
  uint64_t due = paceOriginFrames_ + FramesIn(now > paceOriginNs_ ? now - paceOriginNs_ : 0);
  uint64_t owed = due > mixed_ ? due - mixed_ : 0;
  auto into = static_cast<uint32_t>(std::min<uint64_t>(owed, frames));
  MixLocked(out, into);
  // The rest of a callback that came early is silence; what a late one
  // could not take is mixed without being kept.
  if (out) {
    std::fill_n(out + static_cast<size_t>(into) * kOutputChannels, static_cast<size_t>(frames - into) * kOutputChannels,
                int16_t{0});
  }
  if (owed > into) MixLocked(nullptr, static_cast<uint32_t>(std::min<uint64_t>(owed - into, UINT32_MAX)));
}

bool Engine::UseManual(bool manual) {
  std::lock_guard<std::mutex> guard(lock_);
  if (openCount_ > 0) return false;
  manualWanted_ = manual;
  return true;
}

void Engine::SetManualClockless(bool clockless) {
  std::lock_guard<std::mutex> guard(lock_);
  manualClocklessWanted_ = clockless;
}

bool Engine::IsPacedByClock() {
  std::lock_guard<std::mutex> guard(lock_);
  return openCount_ > 0 && paced_;
}

bool Engine::IsOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return openCount_ > 0;
}

bool Engine::IsManualOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return openCount_ > 0 && manual_ && !removed_;
}

void Engine::SetLatency(uint32_t frames) {
  std::lock_guard<std::mutex> guard(lock_);
  latency_ = frames;
}

void Engine::SetClock(MonotonicClockSource source) {
  std::lock_guard<std::mutex> guard(lock_);
  clock_ = source;
}

void Engine::Remove() {
  std::lock_guard<std::mutex> guard(lock_);
  if (openCount_ > 0) removed_ = true;
}

void Engine::LoseAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (BufferState* b : buffers_) {
    b->lost = true;
    b->playing = false;
  }
}

bool UseManualDevice(bool manual) { return Engine::Get().UseManual(manual); }
bool OutputIsOpen() { return Engine::Get().IsOpen(); }
void UseClocklessManualDevice(bool clockless) { Engine::Get().SetManualClockless(clockless); }
bool OutputIsPacedByClock() { return Engine::Get().IsPacedByClock(); }
void SetLatencyFrames(uint32_t frames) { Engine::Get().SetLatency(frames); }
void SetMonotonicClockSource(MonotonicClockSource source) { Engine::Get().SetClock(source); }
void RemoveDevice() { Engine::Get().Remove(); }
void LoseAllBuffers() { Engine::Get().LoseAll(); }

bool MixManualDevice(int16_t* out, uint32_t frames) {
  Engine& engine = Engine::Get();
  if (!engine.IsManualOpen()) return false;
  // Without an output the buffers move on as the mix would move them, and
  // nothing is allocated for the frames thrown away.
  engine.Mix(out, frames);
  return true;
}

uint64_t MixedFrames() {
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> guard(engine.Lock());
  engine.CatchUpLocked();
  return engine.MixedLocked();
}

uint64_t HeardFrames() {
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> guard(engine.Lock());
  return engine.HeardLocked();
}

}  // namespace winport::dsound

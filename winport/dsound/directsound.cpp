/*
 * Implements the DirectSound device and its secondary buffers on top of the shared Engine, which
 * does the mixing and keeps time. DirectSoundCreate8 opens the engine's output and hands out a
 * device; the device checks a format and creates buffers, each registering its BufferState with
 * the engine. From then on that state is shared with the mixer, so buffer methods change it under
 * the engine's lock, and those that depend on cursors or play state first let the engine catch up.
 * Sound data travels from Lock's staging copy through Unlock into the ring the mixer reads.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "winport/dsound/dsound.h"
#include "winport/dsound/engine.h"

namespace winport::dsound {

namespace {

template <class Interface>
class ComObject : public Interface {
 public:
  // Release deletes through this base class, so the destructor must be virtual for the buffer or
  // device cleanup to run.
  virtual ~ComObject() = default;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    this->AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    // The result is kept in a local because refs_ is gone once the object deletes itself.
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1: the creator already holds a reference and passes it to the caller without AddRef.
  std::atomic<ULONG> refs_{1};
};

bool PlayableFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
  // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes a frame, so 44100 Hz needs 176400 bytes a
  // second. A format that passes has a nonzero nBlockAlign, which later divisions rely on.
  uint32_t align = f.nChannels * f.wBitsPerSample / 8u;
  return f.nBlockAlign == align && f.nAvgBytesPerSec == f.nSamplesPerSec * align;
}

class SoundBuffer final : public ComObject<IDirectSoundBuffer> {
 public:
  SoundBuffer(IDirectSound8* owner, DWORD flags, DWORD bytes, const WAVEFORMATEX& format) : owner_(owner), flags_(flags) {
    owner_->AddRef();
    // Silence is 0x80 for 8-bit PCM, which is unsigned around 128, and 0 for signed 16-bit.
    // Neither vector is resized afterwards, so sizes and staging pointers can be checked without
    // the lock.
    state_.ring.assign(bytes, format.wBitsPerSample == 8 ? 0x80 : 0);
    staging_.assign(bytes, 0);
    state_.frameBytes = format.nBlockAlign;
    state_.ringFrames = bytes / format.nBlockAlign;
    state_.rate = format.nSamplesPerSec;
    state_.channels = format.nChannels;
    state_.bits = format.wBitsPerSample;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    // Registered last, since the mixer may visit the state as soon as the lock is released. The
    // engine keeps this raw pointer until the destructor removes it.
    engine.AddLocked(&state_);
  }

  ~SoundBuffer() override {
    Engine& engine = Engine::Get();
    {
      std::lock_guard<std::mutex> guard(engine.Lock());
      engine.RemoveLocked(&state_);
    }
    // Must come after the guard's scope: this may drop the last device reference, and the device's
    // destructor calls CloseOutput, which takes the same non-recursive lock.
    owner_->Release();
  }

  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    engine.CatchUpLocked();
    if (play) *play = engine.PlayFrameLocked(state_) * state_.frameBytes;
    if (write) *write = state_.pos * state_.frameBytes;
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD position) override {
    if (position >= state_.ring.size()) return DSERR_INVALIDPARAM;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    engine.CatchUpLocked();
    // The division drops a partial frame: with 4-byte frames, position 10 becomes frame 2.
    engine.MoveToLocked(state_, position / state_.frameBytes);
    return DS_OK;
  }

  HRESULT Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2, DWORD* bytes2,
               DWORD flags) override {
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    const DWORD size = static_cast<DWORD>(state_.ring.size());
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    engine.CatchUpLocked();
    // With both flags set, the range is the whole ring starting at the write cursor, usually in
    // two regions.
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = state_.pos * state_.frameBytes;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    // In a ring of 1000 bytes, 300 bytes from offset 800 give a first region of 200 and a second
    // of 100 at the ring's start.
    DWORD first = std::min(bytes, size - offset);
    DWORD second = bytes - first;
    if (second > 0 && (!ptr2 || !bytes2)) return DSERR_INVALIDPARAM;
    // The caller writes a copy, so the mixer never reads bytes while they
    // are being written; Unlock brings them into the ring.
    std::memcpy(staging_.data() + offset, state_.ring.data() + offset, first);
    std::memcpy(staging_.data(), state_.ring.data(), second);
    *ptr1 = staging_.data() + offset;
    *bytes1 = first;
    if (ptr2) *ptr2 = second > 0 ? staging_.data() : nullptr;
    if (bytes2) *bytes2 = second;
    return DS_OK;
  }

  HRESULT Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) override {
    if (!InStaging(ptr1, bytes1) || (ptr2 && !InStaging(ptr2, bytes2))) return DSERR_INVALIDPARAM;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    CopyBack(ptr1, bytes1);
    if (ptr2) CopyBack(ptr2, bytes2);
    return DS_OK;
  }

  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    if (reserved != 0 || priority != 0 || (flags & ~DSBPLAY_LOOPING) != 0) return DSERR_INVALIDPARAM;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    if (state_.lost) return DSERR_BUFFERLOST;
    engine.CatchUpLocked();
    // Changed after catching up, so output time already past is accounted for under the old
    // looping mode. A buffer already playing just takes the new mode and keeps its position.
    state_.looping = (flags & DSBPLAY_LOOPING) != 0;
    if (!state_.playing) engine.StartLocked(state_);
    return DS_OK;
  }

  HRESULT Stop() override {
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    engine.CatchUpLocked();
    if (state_.playing) engine.StopLocked(state_);
    return DS_OK;
  }

  HRESULT Restore() override {
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    // Clears the mark alone: the ring's contents stay, and playback, which the loss stopped, needs
    // a new Play.
    state_.lost = false;
    return DS_OK;
  }

  HRESULT GetVolume(LONG* volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    *volume = state_.volume;
    return DS_OK;
  }

  HRESULT SetVolume(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    state_.volume = volume;
    // Worked out once here so the mixer just multiplies; -2000 (-20 dB) gives a gain of 0.1.
    state_.gain = GainOfVolume(volume);
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.Lock());
    // Catching up can bring a buffer played once to its end, so it has to precede the look at
    // playing.
    engine.CatchUpLocked();
    *status = 0;
    if (state_.playing) *status |= DSBSTATUS_PLAYING | (state_.looping ? DSBSTATUS_LOOPING : 0);
    if (state_.lost) *status |= DSBSTATUS_BUFFERLOST;
    return DS_OK;
  }

 private:
  bool InStaging(void* p, DWORD bytes) const {
    auto* b = static_cast<uint8_t*>(p);
    // Testing bytes against the size first keeps the subtraction below from wrapping. For 1000
    // bytes of staging, a region of 100 may start at 900 at the latest.
    return b >= staging_.data() && bytes <= staging_.size() &&
           static_cast<size_t>(b - staging_.data()) <= staging_.size() - bytes;
  }

  void CopyBack(void* p, DWORD bytes) {
    // Staging and ring have the same layout, so an offset in one is valid in the other.
    size_t offset = static_cast<uint8_t*>(p) - staging_.data();
    std::memcpy(state_.ring.data() + offset, p, bytes);
  }

  IDirectSound8* owner_;
  const DWORD flags_;
  BufferState state_;
  std::vector<uint8_t> staging_;
};

class DirectSound final : public ComObject<IDirectSound8> {
 public:
  DirectSound() = default;
  // Balances the OpenOutput of DirectSoundCreate8. Buffers hold a reference to their device, so
  // the output outlasts them even if the caller releases the device first.
  ~DirectSound() override { Engine::Get().CloseOutput(); }

  HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
    if (!window || (level != DSSCL_NORMAL && level != DSSCL_PRIORITY)) return DSERR_INVALIDPARAM;
    return DS_OK;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer || !desc || desc->dwSize != sizeof(DSBUFFERDESC) || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& format = *desc->lpwfxFormat;
    if (!PlayableFormat(format)) return DSERR_BADFORMAT;
    DWORD bytes = desc->dwBufferBytes;
    // Whole frames are required so that the ring wraps on a frame boundary. The minimum of 4 bytes
    // holds at least one frame of the largest accepted format, so ringFrames is never zero.
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX || bytes % format.nBlockAlign != 0) return DSERR_INVALIDPARAM;
    auto* made = new (std::nothrow) SoundBuffer(this, desc->dwFlags, bytes, format);
    if (!made) return DSERR_OUTOFMEMORY;
    *buffer = made;
    return DS_OK;
  }
};

}  // namespace

}  // namespace winport::dsound

HRESULT DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* directSound, IUnknown* outer) {
  if (!directSound) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (device || outer) return DSERR_INVALIDPARAM;
  // Opened before the device object exists, so a failure leaves nothing to undo and the caller's
  // pointer stays null.
  HRESULT opened = winport::dsound::Engine::Get().OpenOutput();
  if (FAILED(opened)) return opened;
  *directSound = new winport::dsound::DirectSound;
  return DS_OK;
}

HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* directSound, IUnknown* outer) {
  return DirectSoundCreate8(device, directSound, outer);
}

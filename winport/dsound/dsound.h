// DirectSound 8 as the sound code calls it: a device object, its looping
// secondary buffers, their cursors and volume. Every buffer of the process is
// mixed into one output (44100 Hz, 16-bit stereo): the SDL audio device, or
// the manual device of dsound_testing.h.
#pragma once

#include "winport/mmreg.h"
#include "winport/wintypes.h"

constexpr HRESULT DS_OK = S_OK;
// The buffer's memory was lost; Restore it and play again.
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
// The wave format is not one the device can play.
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
// No sound device could be opened.
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
// A buffer was asked for before the cooperative level was set.
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
// The flags ask for a control the buffer does not have.
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001u;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008u;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080u;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000u;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000u;

constexpr DWORD DSBPLAY_LOOPING = 0x00000001u;

constexpr DWORD DSBSTATUS_PLAYING = 0x00000001u;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002u;
constexpr DWORD DSBSTATUS_LOOPING = 0x00000004u;

constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001u;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002u;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;

// Buffer lengths and rates a secondary buffer may have.
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFFu;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;

// 40 bytes.
struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;
static_assert(sizeof(DSBUFFERDESC) == 40);

// A secondary buffer: a ring of PCM that loops while it plays. The play
// cursor is the byte being heard, the write cursor the first byte the mixer
// has not read yet; data from the write cursor on may still be changed.
struct IDirectSoundBuffer : IUnknown {
  virtual HRESULT GetCurrentPosition(DWORD* currentPlayCursor, DWORD* currentWriteCursor) = 0;
  // Whole frames only: a position inside a frame moves to the frame's start.
  virtual HRESULT SetCurrentPosition(DWORD newPosition) = 0;
  // Up to two regions: the second is nil unless the range wraps.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1, void** audioPtr2,
                       DWORD* audioBytes2, DWORD flags) = 0;
  // What was written into the regions takes effect here.
  virtual HRESULT Unlock(void* audioPtr1, DWORD audioBytes1, void* audioPtr2, DWORD audioBytes2) = 0;
  // Only flags 0 (once to the ring's end) and DSBPLAY_LOOPING; reserved and
  // priority must be 0.
  virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
  // The play cursor stays where it was; Play goes on from there.
  virtual HRESULT Stop() = 0;
  virtual HRESULT Restore() = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN (silence) to DSBVOLUME_MAX.
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

struct IDirectSound8 : IUnknown {
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  // Secondary buffers of 8- or 16-bit PCM, one or two channels, rates
  // DSBFREQUENCY_MIN to DSBFREQUENCY_MAX; anything else is DSERR_BADFORMAT.
  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) = 0;
};
using LPDIRECTSOUND8 = IDirectSound8*;
using IDirectSound = IDirectSound8;
using LPDIRECTSOUND = IDirectSound8*;

// Only the default device (nil) exists. DSERR_NODRIVER when no output
// opens; the output opens with the first device object and closes with the
// last. The output plays on the first of SDL's drivers whose default device
// opens, in SDL's order, on its "dummy" driver (no sound, what is heard
// kept by the steady clock) only when none of the others does, and never
// on its "disk" and "sndio" drivers; SDL_AUDIODRIVER, when set, makes the
// choice. ALSA's own error lines are dropped while the drivers are tried.
HRESULT DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* directSound, IUnknown* outer);
HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* directSound, IUnknown* outer);

namespace winport::dsound {

// Not of Windows: whether the open output keeps to the steady clock instead
// of a device's callbacks (SDL's dummy driver, or a clockless manual
// device of the tests).
bool OutputIsPacedByClock();

}  // namespace winport::dsound

// The seams of the sound output for tests and benchmarks: the manual device,
// whose mixing and time the caller steps, the clock that interpolates what
// has been heard, the device latency, and a removed device.
#pragma once

#include <cstdint>

#include "winport/dsound/dsound.h"

namespace winport::dsound {

constexpr uint32_t kOutputRate = 44100;
constexpr uint32_t kOutputChannels = 2;
constexpr uint32_t kBlockFrames = 512;
// Frames between the mixer and the ear: the block being mixed and the one
// being played.
constexpr uint32_t kDefaultLatencyFrames = 2 * kBlockFrames;

// The next output opened is the manual device (true) or the SDL audio
// device (false, the default). Refused (false) while an output is open.
bool UseManualDevice(bool manual);
bool OutputIsOpen();

// The manual devices opened from now on have no clock of their own, as
// SDL's dummy driver: whatever frames a mix asks for, the frames mixed and
// heard keep to the steady clock at kOutputRate from the first mix on.
void UseClocklessManualDevice(bool clockless);
// OutputIsPacedByClock (dsound.h) tells whether the open output keeps to
// the steady clock.

// Frames at kOutputRate counted from mixing to hearing. Takes effect at once.
void SetLatencyFrames(uint32_t frames);

// Nanoseconds of a steady clock; nil restores CLOCK_MONOTONIC.
using MonotonicClockSource = uint64_t (*)();
void SetMonotonicClockSource(MonotonicClockSource source);

// Mixes the next frames of the manual device into out (interleaved stereo,
// 16 bits) as the device's callback would at the clock's present time; out
// may be nil to mix without keeping the result. False without an open
// manual device.
bool MixManualDevice(int16_t* out, uint32_t frames);

// The open device is gone: no more callbacks come, and the cursors go on by
// the clock from the last one.
void RemoveDevice();

// Marks every buffer's memory lost: Play fails with DSERR_BUFFERLOST until
// the buffer is restored.
void LoseAllBuffers();

// Frames mixed so far, and frames heard at the clock's present time.
uint64_t MixedFrames();
uint64_t HeardFrames();

}  // namespace winport::dsound

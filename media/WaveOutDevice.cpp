/*
 * Keeps the process-wide pointer to the device factory, atomic so that threads can swap and read
 * it, and does the integer arithmetic for PCM headers and ring cursors.
 */
#include "media/WaveOutDevice.h"

#include <atomic>

namespace cv {

namespace {

std::atomic<TWaveOutDeviceFactoryHook> deviceFactoryHook{nullptr};

}  // namespace

TWaveOutDeviceFactoryHook GetWaveOutDeviceFactoryHook() { return deviceFactoryHook.load(); }

void SetWaveOutDeviceFactoryHook(TWaveOutDeviceFactoryHook hook) { deviceFactoryHook.store(hook); }

bool NormalizePcmFormat(WAVEFORMATEX& format) {
  if (format.nChannels == 0 || format.nSamplesPerSec == 0 || format.wBitsPerSample == 0 ||
      format.wBitsPerSample % 8 != 0)
    return false;
  uint32_t align = static_cast<uint32_t>(format.nChannels) * format.wBitsPerSample / 8u;
  // The header field has 16 bits, so the product is tested before the cast could cut it.
  if (align > UINT16_MAX) return false;
  format.nBlockAlign = static_cast<WORD>(align);
  uint64_t rate = static_cast<uint64_t>(format.nSamplesPerSec) * align;
  if (rate > UINT32_MAX) return false;
  format.nAvgBytesPerSec = static_cast<DWORD>(rate);
  return true;
}

uint32_t RingWrapsBetween(uint32_t oldPositionMs, uint32_t newPositionMs, uint32_t ringMs, uint32_t elapsedMs) {
  if (ringMs == 0) return 0;
  uint32_t wraps = newPositionMs < oldPositionMs ? 1 : 0;
  uint32_t forward = wraps ? ringMs - oldPositionMs + newPositionMs : newPositionMs - oldPositionMs;
  // Rounds unseen turns to the nearest whole one: ring 1000, cursor 900 to 100, elapsed 2200 gives
  // forward 200, then 1 + 2500 / 1000 = 3.
  if (elapsedMs > forward) wraps += (elapsedMs - forward + ringMs / 2) / ringMs;
  return wraps;
}

}  // namespace cv

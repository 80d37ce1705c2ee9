// Wave formats as the sound code hands them between the file readers, the
// Audio Compression Manager and the sound output: the packed little-endian
// WAVEFORMATEX header and the format tags the system converts.
#pragma once

#include "winport/wintypes.h"

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;

// 18 bytes without padding, as stored in a RIFF "fmt " chunk; cbSize extra
// bytes of the format follow it in memory.
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

using LPWAVEFORMATEX = WAVEFORMATEX*;

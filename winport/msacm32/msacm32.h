// The Audio Compression Manager's conversion streams, through which the
// sound code turns ADPCM WAVE data into 16-bit PCM. Our own Microsoft ADPCM
// and IMA ADPCM decoders stand behind them; there are no other drivers.
#pragma once

#include "winport/mmreg.h"
#include "winport/mmresult.h"

using HACMDRIVER = struct HACMDRIVER__*;
using HACMSTREAM = struct HACMSTREAM__*;
using LPHACMSTREAM = HACMSTREAM*;

// Filters are not supported; the type exists for the open call's signature.
struct WAVEFILTER;
using LPWAVEFILTER = WAVEFILTER*;

constexpr MMRESULT ACMERR_BASE = 512;
// The formats cannot be converted, or the data is not valid for its format.
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;

constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;

// Converts whole blocks only; a partial block stays unused in the source.
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
// The source ends with this buffer: a short last block is decoded as far
// as it goes.
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

struct ACMSTREAMHEADER {
  DWORD cbStruct;
  DWORD fdwStatus;
  DWORD_PTR dwUser;
  BYTE* pbSrc;
  DWORD cbSrcLength;
  DWORD cbSrcLengthUsed;
  DWORD_PTR dwSrcUser;
  BYTE* pbDst;
  DWORD cbDstLength;
  DWORD cbDstLengthUsed;
  DWORD_PTR dwDstUser;
  DWORD dwReservedDriver[10];
};
using LPACMSTREAMHEADER = ACMSTREAMHEADER*;

// Opens a conversion from an ADPCM source (the WAVEFORMATEX and its cbSize
// extra bytes) to 16-bit PCM of the same rate and channels. Only a
// synchronous open without driver, filter or flags is supported; the
// callback and its instance data are unused then.
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                       LPWAVEFILTER pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
// The destination bytes that converting cbInput source bytes gives at most.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare);
// Fills cbSrcLengthUsed and cbDstLengthUsed with what was really converted.
MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// Arbitrary ADPCM format headers and data through the compression manager's
// streams: open, size, a conversion into a destination that may be too
// small, and the header protocol around it. Input layout: the 18-byte
// format header and as many of its extra bytes as follow, then one byte of
// conversion flags, one byte that shortens the destination, then the data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winport/msacm32/msacm32.h"

namespace {

constexpr BYTE kUntouched = 0x5A;
constexpr size_t kControlBytes = 2;
// Keeps one run's allocation small; bigger inputs add nothing new.
constexpr DWORD kMaxDestinationBytes = 1u << 22;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(WAVEFORMATEX) + kControlBytes) return 0;
  WAVEFORMATEX head;
  std::memcpy(&head, data, sizeof(head));
  // The open call reads cbSize extra bytes: never more than the input has.
  size_t extra = std::min<size_t>(head.cbSize, size - sizeof(head) - kControlBytes);
  head.cbSize = static_cast<WORD>(extra);
  std::vector<BYTE> format(sizeof(head) + extra);
  std::memcpy(format.data(), &head, sizeof(head));
  std::memcpy(format.data() + sizeof(head), data + sizeof(head), extra);
  const uint8_t* rest = data + sizeof(head) + extra;
  const DWORD flags = (rest[0] & 1 ? ACM_STREAMCONVERTF_BLOCKALIGN : 0) | (rest[0] & 2 ? ACM_STREAMCONVERTF_END : 0);
  const BYTE shorten = rest[1];
  std::vector<BYTE> source(rest + kControlBytes, data + size);

  WAVEFORMATEX destination{};
  destination.wFormatTag = WAVE_FORMAT_PCM;
  destination.nChannels = head.nChannels;
  destination.nSamplesPerSec = head.nSamplesPerSec;
  destination.nBlockAlign = static_cast<WORD>(head.nChannels * 2);
  destination.nAvgBytesPerSec = head.nSamplesPerSec * destination.nBlockAlign;
  destination.wBitsPerSample = 16;

  HACMSTREAM stream;
  if (acmStreamOpen(&stream, nullptr, reinterpret_cast<LPWAVEFORMATEX>(format.data()), &destination, nullptr, 0, 0,
                    0) != MMSYSERR_NOERROR)
    return 0;
  DWORD needed = 0;
  if (acmStreamSize(stream, static_cast<DWORD>(source.size()), &needed, ACM_STREAMSIZEF_SOURCE) ==
          MMSYSERR_NOERROR &&
      needed <= kMaxDestinationBytes) {
    std::vector<BYTE> out(needed - static_cast<DWORD>(uint64_t{needed} * shorten / 512), kUntouched);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = source.data();
    h.cbSrcLength = static_cast<DWORD>(source.size());
    h.pbDst = out.data();
    h.cbDstLength = static_cast<DWORD>(out.size());
    Check(acmStreamPrepareHeader(stream, &h, 0) == MMSYSERR_NOERROR);
    MMRESULT result = acmStreamConvert(stream, &h, flags);
    Check(result == MMSYSERR_NOERROR || result == ACMERR_NOTPOSSIBLE);
    Check(h.cbSrcLengthUsed <= h.cbSrcLength && h.cbDstLengthUsed <= h.cbDstLength);
    for (size_t i = h.cbDstLengthUsed; i < out.size(); ++i) Check(out[i] == kUntouched);
    Check(acmStreamUnprepareHeader(stream, &h, 0) == MMSYSERR_NOERROR);
  }
  Check(acmStreamClose(stream, 0) == MMSYSERR_NOERROR);
  return 0;
}

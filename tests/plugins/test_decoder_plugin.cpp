// A decoder plug-in for the tests: it plays the "CVTS" test sound (a
// 10-byte header of magic, rate and channel count, then 16-bit PCM),
// reading it only through the player's callbacks. Seeks land on the
// 20 ms grid below the wanted position, as a real decoder lands on frames.
// Built with CV_PLUGIN_WITHOUT_SET_POSITION it lacks that export, as a
// broken plug-in would.
#include <cstring>
#include <new>

#include "tests/plugins/decoder_plugin_abi.h"
#include "winport/mmreg.h"

// C linkage and default visibility let the loader find each export by its plain name.
#define CV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kMagic[4] = {'C', 'V', 'T', 'S'};
constexpr uint32_t kHeaderBytes = 10;
constexpr uint32_t kSeekGridMs = 20;
constexpr int64_t kDecodeChunkBytes = 4096;
constexpr uint32_t kOriginStart = 0;

struct SoundHeader {
  uint32_t rate;
  uint16_t channels;
};

// Rewinds and reads the header, which leaves the stream at byte 10, the first PCM byte, where
// decoding starts. A short read, a wrong magic, a rate of 0 or a channel count other than 1 or 2
// fails, so later divisions have a nonzero divisor.
bool ReadHeader(void* handle, const DecoderCallbacks* cb, SoundHeader& header) {
  unsigned char raw[kHeaderBytes];
  if (cb->Seek64(handle, 0, kOriginStart) != 0 || cb->Read32(handle, raw, kHeaderBytes) != kHeaderBytes ||
      std::memcmp(raw, kMagic, sizeof(kMagic)) != 0)
    return false;
  std::memcpy(&header.rate, raw + 4, 4);
  std::memcpy(&header.channels, raw + 8, 2);
  return header.rate > 0 && (header.channels == 1 || header.channels == 2);
}

// Owns none of its pointers: the stream object and the callback table must stay valid while the
// decoder is in use.
struct Decoder {
  void* handle;
  const DecoderCallbacks* callbacks;
  void* userData;
  DecoderWriteFunction write;
  SoundHeader header;

  uint32_t FrameBytes() const { return header.channels * 2u; }
};

}  // namespace

CV_PLUGIN_EXPORT uint8_t GetMediaInfo(void* handle, const DecoderCallbacks* callbacks, uint32_t* lengthMs,
                                      uint32_t* dataOffset, void* format) {
  SoundHeader header;
  if (!ReadHeader(handle, callbacks, header)) return 0;
  // Counts whole frames: 176410 bytes of 44100 Hz stereo give 176400 / 4 = 44100 frames, which is
  // 1000 ms.
  int64_t frames = (callbacks->Size64(handle) - kHeaderBytes) / (header.channels * 2);
  *lengthMs = static_cast<uint32_t>(frames * 1000 / header.rate);
  *dataOffset = kHeaderBytes;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = header.channels;
  wfx.nSamplesPerSec = header.rate;
  wfx.nBlockAlign = static_cast<WORD>(header.channels * 2);
  wfx.nAvgBytesPerSec = header.rate * wfx.nBlockAlign;
  wfx.wBitsPerSample = 16;
  std::memcpy(format, &wfx, sizeof(wfx));
  return 1;
}

CV_PLUGIN_EXPORT void* CreateDecoder(void* handle, const DecoderCallbacks* callbacks, uint32_t, void* userData,
                                     DecoderWriteFunction write) {
  SoundHeader header;
  if (!ReadHeader(handle, callbacks, header)) return nullptr;
  // Running out of memory gives null, so no exception crosses the C interface.
  return new (std::nothrow) Decoder{handle, callbacks, userData, write, header};
}

CV_PLUGIN_EXPORT void DestroyDecoder(void* decoder) { delete static_cast<Decoder*>(decoder); }

CV_PLUGIN_EXPORT void Decode(void* decoder) {
  auto* d = static_cast<Decoder*>(decoder);
  unsigned char chunk[kDecodeChunkBytes];
  int64_t wanted = kDecodeChunkBytes / d->FrameBytes() * d->FrameBytes();
  int64_t got = d->callbacks->Read64(d->handle, chunk, wanted);
  // At the end of the stream, or on an error of -1, nothing is written.
  if (got > 0) d->write(d->userData, chunk, static_cast<uint32_t>(got));
}

#ifndef CV_PLUGIN_WITHOUT_SET_POSITION
CV_PLUGIN_EXPORT void SetPosition(void* decoder, uint32_t* positionMs) {
  auto* d = static_cast<Decoder*>(decoder);
  // A wish of 47 ms lands on 40. At 44100 Hz that is frame 1764, in stereo byte 10 + 1764 * 4 =
  // 7066. The product is taken in 64 bits, as 32 would overflow after about 97 seconds.
  uint32_t landed = *positionMs - *positionMs % kSeekGridMs;
  int64_t frame = int64_t{landed} * d->header.rate / 1000;
  d->callbacks->Seek64(d->handle, kHeaderBytes + frame * d->FrameBytes(), kOriginStart);
  *positionMs = landed;
}
#endif

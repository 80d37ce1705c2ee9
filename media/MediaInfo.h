// What a sound file holds: where its audio data lies, how long it plays, its
// wave format and which converter decodes it. RIFF WAVE and MPEG audio files
// are read here; everything else goes to the media-information hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "winport/mmreg.h"

namespace cv {

// Format codes: which converter plays a sound.
constexpr uint8_t kFormatUnknown = 0;
constexpr uint8_t kFormatPcmWave = 1;
constexpr uint8_t kFormatAdpcmWave = 2;
constexpr uint8_t kFormatFloatWave = 3;
constexpr uint8_t kFormatMpeg = 4;
constexpr uint8_t kFormatWma = 5;
constexpr uint8_t kFormatOgg = 6;
constexpr uint8_t kFormatApe = 7;
constexpr uint8_t kFormatAac = 8;
constexpr uint8_t kFormatFfmpeg = 10;

// The bytes of the format area that a decoder plug-in may fill: the wave
// format and its extra bytes.
constexpr size_t kFormatAreaBytes = 56;

// 96 bytes, zero-filled before every detection.
#pragma pack(push, 1)
struct TMediaInfo {
  // The first audio byte: the content of the "data" chunk, or the first
  // MPEG frame.
  uint32_t DataOffset;
  uint32_t DataLength;
  int32_t DurationMs;
  uint8_t Reserved[20];
  // 1 for MPEG audio inside a RIFF file.
  uint32_t WrappedMpeg;
  uint8_t FormatCode;
  uint8_t Padding[3];
  WAVEFORMATEX Format;
  // Microsoft ADPCM: the samples per block, the coefficient count and the
  // seven coefficient pairs that follow the format's extra-size word.
  uint8_t FormatExtra[kFormatAreaBytes - sizeof(WAVEFORMATEX)];
};
#pragma pack(pop)
static_assert(sizeof(TMediaInfo) == 96);
static_assert(offsetof(TMediaInfo, Format) == 40);
static_assert(offsetof(TMediaInfo, FormatExtra) == 58);

// Asked for what the readers here do not recognise: the decoder plug-ins
// and FFmpeg by extension. nil (the answer is false) until one is
// installed.
using TMediaInfoHook = bool (*)(TStream* stream, const std::u16string& extension, TMediaInfo& info);
TMediaInfoHook GetMediaInfoHook();
void SetMediaInfoHook(TMediaInfoHook hook);

class TMediaInfoExtractor : public TRefObject {
 public:
  // Only the extension of the name counts; the name may be the extension
  // alone. A nil stream gives false. The stream's position is restored
  // whenever the hook is asked.
  bool GetMediaInfo(TStream* stream, const std::u16string& name, TMediaInfo& info);
};

// Reads a RIFF WAVE header: PCM, Microsoft ADPCM, IEEE float and MPEG audio
// inside RIFF. Headers that would divide by zero (no rate, channels, block
// align or byte rate) are refused.
class TRiffInfo : public TRefObject {
 public:
  bool Read(TStream* stream, TMediaInfo& info);
};

// Finds the first of two consecutive MPEG audio frame headers behind an
// optional ID3v2 tag and takes the duration from a Xing or VBRI header, the
// bit-rate hint (bit/s, 0 for none) or the frame's bit rate.
class TMpegInfo : public TRefObject {
 public:
  struct TVbrHeader {
    bool Present;
    char Tag[4];
    uint32_t Frames;
    uint32_t Bytes;
    uint8_t Quality;
  };
  struct TFrameHeader {
    bool Found;
    uint32_t AudioBytes;
    uint8_t Raw[4];
    // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1.
    uint8_t Version;
    // 1 Layer III, 2 Layer II, 3 Layer I.
    uint8_t Layer;
    bool Protected;
    uint8_t BitrateIndex;
    uint8_t SampleRateIndex;
    bool Padding;
    // 3 is mono.
    uint8_t ChannelMode;
  };

  bool Read(TStream* stream, TMediaInfo& info, uint32_t bitrateHint);

  const TVbrHeader& Vbr() const { return vbr_; }
  bool IsVbr() const { return isVbr_; }
  const TFrameHeader& Header() const { return header_; }
  uint32_t DurationMs() const { return durationMs_; }
  uint32_t FirstFrameOffset() const { return firstFrameOffset_; }

 private:
  TVbrHeader vbr_;
  bool isVbr_;
  TFrameHeader header_;
  uint32_t durationMs_;
  uint32_t firstFrameOffset_;
};

}  // namespace cv

/*
 * Works out a sound stream's format, data range and duration from its headers, without decoding
 * audio. The extractor looks at the content first: a RIFF start goes to the chunk walk, otherwise
 * an MPEG extension goes to the frame search, and the installed hook gets what is left. The chunk
 * walk hands MPEG Layer III wrapped in a wave file to the same frame search, with a bit-rate hint.
 * Stream reads go through ReadAt, which seeks each time, so the parsers depend on absolute offsets
 * and not on the current position.
 */
#include "media/MediaInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/cvCaseFolding.h"
#include "core/cxFileUtils.h"
#include "media/MusicTypes.h"

namespace cv {

namespace {

constexpr size_t kRiffProbeBytes = 8;
constexpr int64_t kRiffLayoutStart = 8;
// Form type, a chunk header and the first 16 bytes of the chunk's content.
constexpr size_t kRiffLayoutBytes = 28;
// The next layout is read the chunk's size minus this after the end of the
// last one, so that the next chunk's header lands in the header place.
constexpr int64_t kLayoutToNextChunk = 20;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFormatFieldBytes = 16;
constexpr size_t kExtraSizeWordBytes = 2;
constexpr WORD kAdpcmExtraBytes = 32;
// The format fields, the extra-size word and the ADPCM extra bytes.
constexpr uint32_t kAdpcmFormatChunkBytes = kFormatFieldBytes + kExtraSizeWordBytes + kAdpcmExtraBytes;
constexpr double kMsPerSecond = 1000.0;
constexpr uint32_t kBitsPerByte = 8;

constexpr size_t kId3ProbeBytes = 10;
constexpr size_t kId3HeaderBytes = 10;
constexpr uint8_t kSyncSafeTopBit = 0x80;
constexpr int kSyncSafeBits = 7;
constexpr size_t kFrameHeaderBytes = 4;
// The largest MPEG-1 frame, read at once to find a VBR header.
constexpr size_t kVbrProbeBytes = 1729;
constexpr size_t kXingBytes = 120;
constexpr size_t kXingFramesAt = 8;
constexpr size_t kXingBytesAt = 12;
constexpr size_t kXingQualityAt = 119;
constexpr size_t kVbriBytes = 18;
constexpr size_t kVbriFramesAt = 14;
constexpr size_t kVbriBytesAt = 10;
constexpr size_t kVbriQualityAt = 9;
// Counted from the start of the frame: the 4 header bytes plus Layer III side information of 32,
// 17 or 9 bytes.
constexpr size_t kVbrOffsetMpeg1Stereo = 36;
constexpr size_t kVbrOffsetMpeg1MonoOrMpeg2Stereo = 21;
constexpr size_t kVbrOffsetMpeg2Mono = 13;
constexpr int64_t kId3v1Bytes = 128;
constexpr uint32_t kBitrateHintDivisor = 1000;

constexpr uint8_t kVersionMpeg25 = 0;
constexpr uint8_t kVersionReserved = 1;
constexpr uint8_t kVersionMpeg2 = 2;
constexpr uint8_t kVersionMpeg1 = 3;
constexpr uint8_t kLayerReserved = 0;
constexpr uint8_t kLayer3 = 1;
constexpr uint8_t kLayer2 = 2;
constexpr uint8_t kLayer1 = 3;
constexpr uint8_t kBitrateFree = 0;
constexpr uint8_t kBitrateBad = 15;
constexpr uint8_t kSampleRateReserved = 3;
constexpr uint8_t kEmphasisReserved = 2;
constexpr uint8_t kChannelModeMono = 3;
constexpr uint32_t kLayer1PaddingBytes = 4;
constexpr uint32_t kSamplesLayer1 = 384;
constexpr uint32_t kSamplesLayer2 = 1152;
constexpr uint32_t kSamplesLayer3Mpeg1 = 1152;
constexpr uint32_t kSamplesLayer3Mpeg2 = 576;
// The frame search reads the stream in blocks this big.
constexpr size_t kSearchBlockBytes = 65536;

// kbit/s by the MPEG-1 layer (I, II, III) or by the MPEG-2 layer group
// (I; II and III), bit-rate index 1 to 14.
constexpr uint16_t kBitratesMpeg1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr uint16_t kBitratesMpeg2[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t kSampleRatesMpeg1[3] = {44100, 48000, 32000};
constexpr uint32_t kSampleRatesMpeg2[3] = {22050, 24000, 16000};
constexpr uint32_t kSampleRatesMpeg25[3] = {11025, 12000, 8000};

// Atomic, so the hook can be replaced while another thread is asking for it.
std::atomic<TMediaInfoHook> mediaInfoHook{nullptr};

// The top byte is widened before its shift, since as an int a value of 0x80 or more would reach
// the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
bool IsTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Reads count bytes at position through the decoder-stream wrapper.
size_t ReadAt(TStream* stream, int64_t position, void* buffer, size_t count) {
  TStreamWrapperClass* wrapper = DecoderStreamWrapper();
  // Held over both the seek and the read, so that no other holder of this lock moves the position
  // in between. A failed seek or read counts as 0 bytes, and a short read returns its smaller
  // count, so callers compare the result with what they need.
  TStreamWrapperLock lock(wrapper);
  if (wrapper->Seek(stream, position, TStreamWrapperClass::kOriginStart) != position) return 0;
  int32_t got = wrapper->Read(stream, buffer, static_cast<int32_t>(count));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// A 32-bit chunk size with its pad byte: RIFF chunks of odd size are
// followed by one.
int64_t PaddedChunkSize(uint32_t size) { return int64_t{size} + (size & 1); }

bool AskHook(TStream* stream, const std::u16string& extension, TMediaInfo& info) {
  // Loaded once into a local, so the pointer tested below is the one called even if the hook is
  // cleared meanwhile.
  TMediaInfoHook hook = GetMediaInfoHook();
  // Wipes what a parser filled in before it failed, so the hook starts from zeros.
  std::memset(&info, 0, sizeof(info));
  return hook && hook(stream, extension, info);
}

uint32_t MpegBitrateKbps(uint8_t version, uint8_t layer, uint8_t index) {
  // Layer bits 3, 2, 1 become rows 0, 1, 2. For MPEG-1 Layer III, index 9 reads row 2 and gives
  // 128. The index must be at most 14, which IsFrameHeader has checked, because a row has 15
  // entries.
  if (version == kVersionMpeg1) return kBitratesMpeg1[kLayer1 - layer][index];
  // MPEG-2 and MPEG-2.5 share these rows.
  return kBitratesMpeg2[layer == kLayer1 ? 0 : 1][index];
}

uint32_t MpegSampleRate(uint8_t version, uint8_t index) {
  if (index >= kSampleRateReserved) return 0;
  if (version == kVersionMpeg1) return kSampleRatesMpeg1[index];
  if (version == kVersionMpeg2) return kSampleRatesMpeg2[index];
  return kSampleRatesMpeg25[index];
}

uint32_t MpegSamplesPerFrame(uint8_t version, uint8_t layer) {
  if (layer == kLayer1) return kSamplesLayer1;
  if (layer == kLayer2) return kSamplesLayer2;
  return version == kVersionMpeg1 ? kSamplesLayer3Mpeg1 : kSamplesLayer3Mpeg2;
}

// Tests the 11 sync bits and rejects reserved field values. Bytes FF FB 90 00 pass as MPEG-1 (3),
// Layer III (1), bit-rate index 9 and sample-rate index 0. The free bit rate must fail too: its
// table entry is 0, so no frame length could be computed and the search could not find the
// following header.
bool IsFrameHeader(const uint8_t* h) {
  const uint8_t version = (h[1] >> 3) & 3;
  const uint8_t layer = (h[1] >> 1) & 3;
  const uint8_t bitrate = h[2] >> 4;
  const uint8_t rate = (h[2] >> 2) & 3;
  return h[0] == 0xFF && h[1] >= 0xE0 && version != kVersionReserved && layer != kLayerReserved &&
         bitrate != kBitrateFree && bitrate != kBitrateBad && rate != kSampleRateReserved &&
         (h[3] & 3) != kEmphasisReserved;
}

// Only splits the bits and checks nothing, so the bytes should have passed IsFrameHeader first.
TMpegInfo::TFrameHeader DecodeFrameHeader(const uint8_t* h) {
  TMpegInfo::TFrameHeader f{};
  std::memcpy(f.Raw, h, sizeof(f.Raw));
  f.Version = (h[1] >> 3) & 3;
  f.Layer = (h[1] >> 1) & 3;
  // The header bit is inverted: 0 means that a checksum is present.
  f.Protected = (h[1] & 1) == 0;
  f.BitrateIndex = h[2] >> 4;
  f.SampleRateIndex = (h[2] >> 2) & 3;
  f.Padding = (h[2] >> 1) & 1;
  f.ChannelMode = h[3] >> 6;
  return f;
}

uint32_t FrameLength(const TMpegInfo::TFrameHeader& f) {
  uint32_t rate = MpegSampleRate(f.Version, f.SampleRateIndex);
  if (rate == 0) return 0;
  uint32_t padding = f.Padding ? (f.Layer == kLayer1 ? kLayer1PaddingBytes : 1) : 0;
  uint64_t bitsPerSecond = uint64_t{MpegBitrateKbps(f.Version, f.Layer, f.BitrateIndex)} * 1000;
  // An MPEG-1 Layer III frame of 128 kbit/s at 44100 Hz gives 1152 / 8 = 144, times 128000,
  // divided by 44100 = 417 bytes, or 418 with padding.
  return static_cast<uint32_t>(MpegSamplesPerFrame(f.Version, f.Layer) / kBitsPerByte * bitsPerSecond / rate) +
         padding;
}

size_t VbrHeaderOffset(const TMpegInfo::TFrameHeader& f) {
  const bool mono = f.ChannelMode == kChannelModeMono;
  if (f.Version == kVersionMpeg1) return mono ? kVbrOffsetMpeg1MonoOrMpeg2Stereo : kVbrOffsetMpeg1Stereo;
  return mono ? kVbrOffsetMpeg2Mono : kVbrOffsetMpeg1MonoOrMpeg2Stereo;
}

// A window on the stream for the frame search, so that testing each
// position costs no stream call (and no lock) of its own.
class SearchWindow {
 public:
  explicit SearchWindow(TStream* stream) : stream_(stream) {}

  // The bytes from position on, at least span of them where the stream
  // holds that many; returns how many are available.
  size_t At(int64_t position, size_t span, const uint8_t*& bytes) {
    const int64_t end = start_ + static_cast<int64_t>(count_);
    const bool inside = position >= start_ && position < end;
    // Loads again when the span runs past the window, unless the last load already came up short,
    // as another would bring nothing more. With a full block loaded at 0, position 65533 and a
    // span of 4 need byte 65536, so the window moves to start at 65533.
    if (!inside || (position + static_cast<int64_t>(span) > end && !atEnd_)) Load(position, span);
    if (position < start_ || position >= start_ + static_cast<int64_t>(count_)) return 0;
    auto skip = static_cast<size_t>(position - start_);
    // Points into buffer_, so it holds only until the next call, which may load again.
    bytes = buffer_.data() + skip;
    return count_ - skip;
  }

 private:
  void Load(int64_t position, size_t span) {
    // A span larger than the usual block enlarges the buffer, so one load can always hold it.
    buffer_.resize(std::max(kSearchBlockBytes, span));
    start_ = position;
    count_ = ReadAt(stream_, position, buffer_.data(), buffer_.size());
    atEnd_ = count_ < buffer_.size();
  }

  TStream* stream_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;
  size_t count_ = 0;
  bool atEnd_ = false;
};

}  // namespace

TMediaInfoHook GetMediaInfoHook() { return mediaInfoHook.load(); }

void SetMediaInfoHook(TMediaInfoHook hook) { mediaInfoHook.store(hook); }

// Content wins over the name: a RIFF stream called ".mp3" still goes to the chunk walk. The hook
// is asked after a failed RIFF parse or for an extension not listed here, but a failed MPEG parse
// returns false directly.
bool TMediaInfoExtractor::GetMediaInfo(TStream* stream, const std::u16string& name, TMediaInfo& info) {
  if (!stream) return false;
  TStreamWrapperClass* wrapper = DecoderStreamWrapper();
  const int64_t saved = wrapper->GetPosition(stream);
  const std::u16string extension = ExtractExtension(name);
  // The parsers set only the fields they know, so the others must already be zero.
  std::memset(&info, 0, sizeof(info));
  auto restore = [&] { wrapper->Seek(stream, saved, TStreamWrapperClass::kOriginStart); };

  uint8_t probe[kRiffProbeBytes];
  if (ReadAt(stream, 0, probe, sizeof(probe)) == sizeof(probe) && IsTag(probe, "RIFF")) {
    if (TRef<TRiffInfo>::Adopt(New<TRiffInfo>())->Read(stream, info)) return true;
    restore();
    return AskHook(stream, extension, info);
  }
  restore();
  for (const char16_t* mpeg : {u".mp3", u".mp2", u".mp1"}) {
    if (SameTextFolded(extension, mpeg)) return TRef<TMpegInfo>::Adopt(New<TMpegInfo>())->Read(stream, info, 0);
  }
  return AskHook(stream, extension, info);
}

// Walks the chunks to "fmt ", takes the format, then walks on to "data". False can come after the
// format is partly filled in, so info counts only when the result is true.
bool TRiffInfo::Read(TStream* stream, TMediaInfo& info) {
  const int64_t size = DecoderStreamWrapper()->GetSize(stream);
  uint8_t layout[kRiffLayoutBytes];
  int64_t at = kRiffLayoutStart;
  if (ReadAt(stream, at, layout, sizeof(layout)) != sizeof(layout) || !IsTag(layout, "WAVE")) return false;
  // The layout's chunk header sits 4 bytes after the read position.
  while (!IsTag(layout + 4, "fmt ")) {
    // Steps over the 8 header bytes and the padded content. A 27-byte chunk whose header is at 12
    // is seen with at = 8; the step is 8 + 28, so at becomes 44 and the next header is expected at
    // 48.
    at += kRiffLayoutBytes - kLayoutToNextChunk + PaddedChunkSize(Le32(layout + 8));
    // A negative size sets no bound here; the walk then ends at the first short read.
    if (size >= 0 && at >= size) return false;
    if (ReadAt(stream, at, layout, sizeof(layout)) != sizeof(layout)) return false;
  }
  const int64_t formatContent = at + 4 + kChunkHeaderBytes;
  const uint32_t formatSize = Le32(layout + 8);
  const uint8_t* fields = layout + 12;
  WAVEFORMATEX& format = info.Format;
  format.wFormatTag = Le16(fields);
  format.nChannels = Le16(fields + 2);
  format.nSamplesPerSec = Le32(fields + 4);
  format.nAvgBytesPerSec = Le32(fields + 8);
  format.nBlockAlign = Le16(fields + 12);
  format.wBitsPerSample = Le16(fields + 14);
  format.cbSize = 0;

  switch (format.wFormatTag) {
    case WAVE_FORMAT_PCM: info.FormatCode = kFormatPcmWave; break;
    case kWaveTagIeeeFloat: info.FormatCode = kFormatFloatWave; break;
    case WAVE_FORMAT_ADPCM:
      info.FormatCode = kFormatAdpcmWave;
      format.cbSize = kAdpcmExtraBytes;
      // The chunk must hold 16 + 2 + 32 = 50 bytes, or the extra bytes would be taken from
      // whatever follows it.
      if (formatSize < kAdpcmFormatChunkBytes ||
          ReadAt(stream, formatContent + kFormatFieldBytes + kExtraSizeWordBytes, info.FormatExtra,
                 kAdpcmExtraBytes) != kAdpcmExtraBytes)
        return false;
      break;
    case kWaveTagMpegLayer3: {
      // Turns bytes per second into bits per second: 16000 becomes 128000, which the MPEG parser
      // uses as 128 kbit/s.
      uint32_t hint = format.nAvgBytesPerSec * kBitsPerByte;
      info.WrappedMpeg = 1;
      // The frame search begins again at the start of the stream and passes over the RIFF headers,
      // so the data chunk is not looked up. On success it replaces the wave format read above.
      return TRef<TMpegInfo>::Adopt(New<TMpegInfo>())->Read(stream, info, hint);
    }
    default: return false;
  }
  // The average byte rate divides the data length below, so it must not be zero.
  if (format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nAvgBytesPerSec == 0 ||
      format.nBlockAlign == 0 || format.wBitsPerSample == 0)
    return false;

  int64_t chunk = formatContent + PaddedChunkSize(formatSize);
  uint8_t header[kChunkHeaderBytes];
  for (;;) {
    // Each round moves on by at least 8 bytes, so without a data chunk the walk ends in a short
    // read here.
    if (ReadAt(stream, chunk, header, sizeof(header)) != sizeof(header)) return false;
    if (IsTag(header, "data")) break;
    chunk += kChunkHeaderBytes + PaddedChunkSize(Le32(header + 4));
  }
  const int64_t dataOffset = chunk + kChunkHeaderBytes;
  if (dataOffset > UINT32_MAX) return false;
  // Writers that stream put a placeholder size there: only the bytes the
  // file holds count.
  int64_t dataLength = Le32(header + 4);
  // A stated size of 0xFFFFFFFF at data offset 44 in a file of 1044 bytes counts as 1000 bytes.
  if (size >= dataOffset) dataLength = std::min(dataLength, size - dataOffset);
  info.DataOffset = static_cast<uint32_t>(dataOffset);
  info.DataLength = static_cast<uint32_t>(dataLength);
  // 352800 bytes at 176400 bytes per second give 2000 ms. A low byte rate can push the result past
  // 32 bits, hence the limit before the cast.
  info.DurationMs = static_cast<int32_t>(
      std::min<int64_t>(RoundToInt64(static_cast<double>(dataLength) / format.nAvgBytesPerSec * kMsPerSecond),
                        INT32_MAX));
  return true;
}

// Skips a leading ID3 tag, finds the first frame, looks for a VBR header inside it and then
// derives the duration. The output fields are written at the very end, so a failed search leaves
// info as the caller passed it.
bool TMpegInfo::Read(TStream* stream, TMediaInfo& info, uint32_t bitrateHint) {
  const int64_t size = DecoderStreamWrapper()->GetSize(stream);
  uint8_t id3[kId3ProbeBytes];
  int64_t start = 0;
  if (ReadAt(stream, 0, id3, sizeof(id3)) == sizeof(id3) && std::memcmp(id3, "ID3", 3) == 0 && id3[3] != 0xFF &&
      id3[4] != 0xFF) {
    uint32_t tagSize = 0;
    bool syncSafe = true;
    for (int i = 6; i < 10; ++i) {
      syncSafe = syncSafe && !(id3[i] & kSyncSafeTopBit);
      // Each size byte carries 7 bits: 00 00 02 01 gives 2 * 128 + 1 = 257, so the search starts
      // at 267. If a top bit is set, the size is ignored and the search starts right after the 10
      // header bytes.
      tagSize = tagSize << kSyncSafeBits | id3[i];
    }
    start = kId3HeaderBytes + (syncSafe ? tagSize : 0);
  }

  SearchWindow window(stream);
  int64_t candidate = start;
  const uint8_t* bytes = nullptr;
  for (;; ++candidate) {
    if (window.At(candidate, kFrameHeaderBytes, bytes) < kFrameHeaderBytes) return false;
    if (!IsFrameHeader(bytes)) continue;
    const uint32_t length = FrameLength(DecodeFrameHeader(bytes));
    const size_t span = length + kFrameHeaderBytes;
    // Asks again with the longer span, since the window may have to move and bytes with it. The
    // span takes in the next frame's header, so a frame with nothing behind it is not accepted.
    if (window.At(candidate, span, bytes) < span) return false;
    // Sync patterns also turn up by chance in other data, so a second header must stand exactly
    // one frame length further on.
    if (IsFrameHeader(bytes + length)) break;
  }
  header_ = DecodeFrameHeader(bytes);
  header_.Found = true;
  if (candidate > UINT32_MAX) return false;
  firstFrameOffset_ = static_cast<uint32_t>(candidate);

  std::vector<uint8_t> frame(kVbrProbeBytes);
  // May come up short in a small file, so both tag tests below check how much arrived.
  const size_t got = ReadAt(stream, candidate, frame.data(), frame.size());
  const size_t at = VbrHeaderOffset(header_);
  vbr_ = {};
  if (got >= at + kXingBytes && IsTag(&frame[at], "Xing")) {
    vbr_ = {true, {'X', 'i', 'n', 'g'}, Be32(&frame[at + kXingFramesAt]), Be32(&frame[at + kXingBytesAt]),
            frame[at + kXingQualityAt]};
  } else if (got >= at + kVbriBytes && IsTag(&frame[at], "VBRI")) {
    vbr_ = {true, {'V', 'B', 'R', 'I'}, Be32(&frame[at + kVbriFramesAt]), Be32(&frame[at + kVbriBytesAt]),
            frame[at + kVbriQualityAt]};
  }
  isVbr_ = vbr_.Present;

  int64_t audioBytes = size - candidate;
  uint8_t tag[3];
  // A closing ID3v1 tag is not audio; left in, its 128 bytes would add 8 ms at 128 kbit/s.
  if (size >= kId3v1Bytes && ReadAt(stream, size - kId3v1Bytes, tag, sizeof(tag)) == sizeof(tag) &&
      std::memcmp(tag, "TAG", 3) == 0)
    audioBytes -= kId3v1Bytes;
  // Keeps a negative difference from wrapping to a huge count in the cast.
  audioBytes = std::clamp<int64_t>(audioBytes, 0, UINT32_MAX);
  header_.AudioBytes = static_cast<uint32_t>(audioBytes);

  const uint32_t rate = MpegSampleRate(header_.Version, header_.SampleRateIndex);
  int64_t duration;
  if (vbr_.Present && vbr_.Frames > 0) {
    // 1000 frames of 1152 samples at 44100 Hz give 26122 ms. The rate cannot be zero, because
    // IsFrameHeader refused the reserved index.
    duration = RoundToInt64(static_cast<double>(vbr_.Frames) * MpegSamplesPerFrame(header_.Version, header_.Layer) /
                            rate * kMsPerSecond);
  } else {
    // A hint below 1 kbit/s says nothing; the frame's own rate serves then.
    uint32_t kbps = bitrateHint / kBitrateHintDivisor;
    if (kbps == 0) kbps = MpegBitrateKbps(header_.Version, header_.Layer, header_.BitrateIndex);
    // Bits divided by kbit/s are milliseconds: 1000000 bytes at 128 kbit/s give 62500. The divisor
    // is not zero, because the accepted header has a bit-rate index from 1 to 14.
    duration = audioBytes * kBitsPerByte / kbps;
  }
  durationMs_ = static_cast<uint32_t>(std::clamp<int64_t>(duration, 0, INT32_MAX));

  // Only mode 3 is a single channel; stereo, joint stereo and dual channel count as two.
  const WORD channels = header_.ChannelMode == kChannelModeMono ? 1 : 2;
  info.FormatCode = kFormatMpeg;
  // Describes 16-bit PCM at the stream's sample rate and not the compressed bytes: 44100 Hz stereo
  // gives 176400 bytes per second in blocks of 4, while DataLength still counts MPEG bytes.
  info.Format = {WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, static_cast<WORD>(channels * 2), 16, 0};
  info.DataOffset = firstFrameOffset_;
  info.DataLength = header_.AudioBytes;
  info.DurationMs = static_cast<int32_t>(durationMs_);
  return true;
}

}  // namespace cv

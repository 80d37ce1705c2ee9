// Inside the platform layer only: the ADPCM block decoders behind the
// compression manager's streams. A codec checks its source format once and
// then decodes self-contained blocks into interleaved 16-bit PCM.
#pragma once

#include <memory>

#include "winport/mmreg.h"

namespace winport::acm {

class AdpcmCodec {
 public:
  virtual ~AdpcmCodec() = default;

  WORD Channels() const { return channels_; }
  // Bytes of one whole block: the source format's block align.
  WORD BlockBytes() const { return blockBytes_; }
  // Frames that a block of `bytes` bytes (at most BlockBytes) decodes to;
  // 0 when it cannot even hold the block header.
  virtual DWORD FramesIn(DWORD bytes) const = 0;
  // Decodes one block of `bytes` bytes into FramesIn(bytes) frames of
  // little-endian samples at `out`. False, with nothing written, when the
  // block header is not valid for the format.
  virtual bool DecodeBlock(const BYTE* block, DWORD bytes, BYTE* out) const = 0;

 protected:
  AdpcmCodec(WORD channels, WORD blockBytes) : channels_(channels), blockBytes_(blockBytes) {}

 private:
  WORD channels_;
  WORD blockBytes_;
};

// The codec that converts `source` (the header and its cbSize extra bytes)
// into `destination`, or null when that is not a conversion we can do:
// another format pair, or a source header that is malformed.
std::unique_ptr<AdpcmCodec> MakeAdpcmCodec(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);

}  // namespace winport::acm

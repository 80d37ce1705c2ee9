/*
 * Turns ADPCM buffers into 16-bit PCM through open, size, prepare, convert, unprepare and close
 * calls. Opening picks a codec and puts it in a stream object, which a registry maps to the
 * caller's handle; the later calls look the stream up by that handle first. Preparing records a
 * header's buffers in the stream, converting checks the header against that record and decodes
 * block by block, and unpreparing drops the record. The stream's lock is held for a whole
 * conversion, so conversions on one stream run one after another.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "winport/internal/handle_registry.h"
#include "winport/msacm32/adpcm_codecs.h"
#include "winport/msacm32/msacm32.h"

namespace winport::acm {

namespace {

constexpr DWORD kPcmBytesPerSample = 2;
constexpr DWORD kConvertFlags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END;

// The buffers a header had when it was prepared; a conversion may shorten
// them but not move them, and unpreparing needs them restored.
struct PreparedBuffers {
  BYTE* source;
  DWORD sourceLength;
  BYTE* destination;
  DWORD destinationLength;
};

// The codec is set at opening and not replaced, so acmStreamSize uses it without the lock. The
// lock guards the prepared map, whose key is the header's address: a copy of a prepared header
// counts as unprepared.
struct Stream {
  explicit Stream(std::unique_ptr<AdpcmCodec> c) : codec(std::move(c)) {}

  std::unique_ptr<AdpcmCodec> codec;
  std::mutex lock;
  std::unordered_map<const ACMSTREAMHEADER*, PreparedBuffers> prepared;
};

// Open streams by handle, so that a closed or foreign handle is refused.
HandleRegistry<Stream>& Streams() {
  // Allocated once and not destroyed, so that static destructors running at exit can still reach
  // it.
  static auto* streams = new HandleRegistry<Stream>;
  return *streams;
}

// The shared pointer keeps the stream alive until the calling function ends, even if another
// thread closes the handle meanwhile.
std::shared_ptr<Stream> FindStream(HACMSTREAM handle) { return Streams().Find(reinterpret_cast<uintptr_t>(handle)); }

bool HasBuffers(const ACMSTREAMHEADER& h, const PreparedBuffers& b) {
  return h.pbSrc == b.source && h.pbDst == b.destination;
}

// Decodes block after block while the source holds one and the destination
// has room for its samples. A partial block at the end is decoded only when
// the caller says the source ends there.
MMRESULT ConvertBlocks(const AdpcmCodec& codec, ACMSTREAMHEADER& h, bool decodeShortBlock) {
  const DWORD frameBytes = codec.Channels() * kPcmBytesPerSample;
  MMRESULT result = MMSYSERR_NOERROR;
  DWORD sourceUsed = 0;
  DWORD destinationUsed = 0;
  while (sourceUsed < h.cbSrcLength) {
    // With 1000 source bytes and blocks of 256, three blocks use 768 bytes and 232 remain: they
    // are tried under ACM_STREAMCONVERTF_END and stay unused without it.
    DWORD bytes = std::min<DWORD>(h.cbSrcLength - sourceUsed, codec.BlockBytes());
    if (bytes < codec.BlockBytes() && !decodeShortBlock) break;
    DWORD frames = codec.FramesIn(bytes);
    // Without this stop, DecodeBlock would be handed a tail too short for a block header.
    if (frames == 0) break;
    DWORD outputBytes = frames * frameBytes;
    // destinationUsed cannot exceed cbDstLength, so the subtraction does not wrap. Blocks are not
    // split: one that lacks room stays in the source, and the call still succeeds.
    if (h.cbDstLength - destinationUsed < outputBytes) break;
    if (!codec.DecodeBlock(h.pbSrc + sourceUsed, bytes, h.pbDst + destinationUsed)) {
      result = ACMERR_NOTPOSSIBLE;
      break;
    }
    sourceUsed += bytes;
    destinationUsed += outputBytes;
  }
  // Set after a bad block too; the counts then cover the blocks decoded before it.
  h.cbSrcLengthUsed = sourceUsed;
  h.cbDstLengthUsed = destinationUsed;
  return result;
}

}  // namespace

}  // namespace winport::acm

using winport::acm::FindStream;

MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                       LPWAVEFILTER pwfltr, DWORD_PTR, DWORD_PTR, DWORD fdwOpen) {
  // Cleared before the checks, so that each failure below leaves a null handle.
  if (phas) *phas = nullptr;
  if (!phas || !pwfxSrc || !pwfxDst) return MMSYSERR_INVALPARAM;
  if (fdwOpen != 0) return MMSYSERR_INVALFLAG;
  if (had) return MMSYSERR_INVALHANDLE;
  if (pwfltr) return ACMERR_NOTPOSSIBLE;
  auto codec = winport::acm::MakeAdpcmCodec(*pwfxSrc, *pwfxDst);
  if (!codec) return ACMERR_NOTPOSSIBLE;
  *phas = reinterpret_cast<HACMSTREAM>(
      winport::acm::Streams().Add(std::make_shared<winport::acm::Stream>(std::move(codec))));
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize) {
  auto stream = FindStream(has);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
  if (fdwSize != ACM_STREAMSIZEF_SOURCE) return MMSYSERR_INVALFLAG;
  const auto& codec = *stream->codec;
  // Whole blocks plus the frames of a short last one, as ACM_STREAMCONVERTF_END would decode it.
  // Two whole stereo blocks of 500 frames need 2 * 500 * 2 * 2 = 4000 bytes. Counting in 64 bits
  // lets the check below see a total that a DWORD cannot hold.
  uint64_t frames = uint64_t{cbInput / codec.BlockBytes()} * codec.FramesIn(codec.BlockBytes()) +
                    codec.FramesIn(cbInput % codec.BlockBytes());
  uint64_t bytes = frames * codec.Channels() * winport::acm::kPcmBytesPerSample;
  if (bytes > std::numeric_limits<DWORD>::max()) return ACMERR_NOTPOSSIBLE;
  *pdwOutputBytes = static_cast<DWORD>(bytes);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare) {
  auto stream = FindStream(has);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
  if ((!pash->pbSrc && pash->cbSrcLength) || (!pash->pbDst && pash->cbDstLength)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(stream->lock);
  // Preparing the same header again replaces its record.
  stream->prepared[pash] = {pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength};
  pash->fdwStatus = (pash->fdwStatus & ~ACMSTREAMHEADER_STATUSF_DONE) | ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
  auto stream = FindStream(has);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (fdwConvert & ~winport::acm::kConvertFlags) return MMSYSERR_INVALFLAG;
  std::lock_guard<std::mutex> guard(stream->lock);
  auto it = stream->prepared.find(pash);
  if (it == stream->prepared.end() || !(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
    return ACMERR_UNPREPARED;
  const auto& buffers = it->second;
  // The recorded lengths are upper limits: a header prepared with 4096 source bytes may convert
  // 1000 of them, but not 5000.
  if (!winport::acm::HasBuffers(*pash, buffers) || pash->cbSrcLength > buffers.sourceLength ||
      pash->cbDstLength > buffers.destinationLength)
    return MMSYSERR_INVALPARAM;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  MMRESULT result = winport::acm::ConvertBlocks(*stream->codec, *pash, fdwConvert & ACM_STREAMCONVERTF_END);
  // Set after a failed decode as well: the flag says that the call has finished, the result
  // whether it worked.
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return result;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare) {
  auto stream = FindStream(has);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!pash) return MMSYSERR_INVALPARAM;
  if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
  std::lock_guard<std::mutex> guard(stream->lock);
  auto it = stream->prepared.find(pash);
  if (it == stream->prepared.end()) return ACMERR_UNPREPARED;
  const auto& buffers = it->second;
  // Stricter than a conversion: a caller that shortened a length for its last buffer must put the
  // prepared value back first.
  if (!winport::acm::HasBuffers(*pash, buffers) || pash->cbSrcLength != buffers.sourceLength ||
      pash->cbDstLength != buffers.destinationLength)
    return MMSYSERR_INVALPARAM;
  stream->prepared.erase(it);
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
  if (!FindStream(has)) return MMSYSERR_INVALHANDLE;
  if (fdwClose != 0) return MMSYSERR_INVALFLAG;
  // The handle may have been closed by another thread since the lookup, so the result of the
  // removal decides.
  return winport::acm::Streams().Remove(reinterpret_cast<uintptr_t>(has)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

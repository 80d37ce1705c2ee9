/*
 * Decodes MP3 data with libmpg123 and feeds it to a channel as 16-bit PCM. The library pulls its
 * bytes through ReadStream and SeekStream, which serve them from a cached block of the channel's
 * stream. TMP3Decoder owns the library handle and that reader, and must be opened before it can
 * read or seek. TMPG123Convertor2 drives the decoder: each ConvertStep decodes one block, either
 * directly into the output buffer or through decoded_ and the base class's resampling.
 */
#include "media/mpg123convertor.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <limits>

#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "media/MusicTypes.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"mpg123convertor";
constexpr int kNoDecoderLine = 151;
constexpr int32_t kBytesPerSample = 2;
constexpr int kOutputEncoding = MPG123_ENC_SIGNED_16;
constexpr double kMsPerSecond = 1000.0;
constexpr uint32_t kWordBytes = 4;
constexpr mpg123_ssize_t kReaderError = -1;
constexpr long kSeekPreframes = 16;

struct Mpg123Unit {
  bool initFailed = false;
  Mpg123Unit() {
    if (mpg123_init() != MPG123_OK) {
      AudioTraceLog()->AddLine(u"mpg123_init() failed");
      initFailed = true;
    }
  }
};

// The priority runs this ahead of static objects without one, so the library is initialised before
// they could create a decoder.
__attribute__((init_priority(310))) Mpg123Unit mpg123Unit;

// Asked for every decoded block: the text is made once per thread.
const std::u16string& ThreadIdText() {
  thread_local const std::u16string text = IntToDecStr(static_cast<int32_t>(GetCurrentThreadId()));
  return text;
}

void Trace(const std::u16string& text) { AudioTraceLog()->AddLine(text); }

// Asked twice for every decoded block: the line is only made when the log
// goes somewhere.
void TraceWithThread(const char16_t* text) {
  if (AudioTraceLog()->Writes()) Trace(text + ThreadIdText());
}

void TraceWithThread(const std::u16string& text) {
  if (AudioTraceLog()->Writes()) Trace(text + ThreadIdText());
}

void TraceResult(const std::u16string& text, int result) { Trace(text + IntToDecStr(result)); }

}  // namespace

// libmpg123's view of the stream: it reads in small pieces, so they are
// served from a block that is read through the decoder-stream lock, like
// every other reader, so streams that share a file never interleave.
struct TMP3Decoder::TReader {
  static constexpr size_t kBlockBytes = 65536;

  // Borrowed: the reader does not free it.
  TStream* stream;
  std::vector<uint8_t> block;
  // The stream position of the block's first byte, and the reader's own.
  int64_t blockStart;
  // Less than the block's size near the end of the stream; 0 means that nothing is cached.
  size_t blockCount;
  int64_t position;

  explicit TReader(TStream* s) : stream(s), block(kBlockBytes), blockStart(0), blockCount(0), position(0) {}
};

namespace {

// Errors are answered with -1; nothing may unwind through the library.
mpg123_ssize_t ReadStream(void* handle, void* buffer, size_t count) {
  auto& r = *static_cast<TMP3Decoder::TReader*>(handle);
  try {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // A request may span blocks: with 65536 bytes cached from 0, position 65000 and count 1000,
    // the first pass copies 536, the next loads the block at 65536, and the third copies the other
    // 464.
    while (done < count) {
      const int64_t end = r.blockStart + static_cast<int64_t>(r.blockCount);
      // An empty block has end equal to blockStart, so the very first read also lands here.
      if (r.position < r.blockStart || r.position >= end) {
        TStreamWrapperClass* wrapper = DecoderStreamWrapper();
        // Seek and read stay under one lock, and the seek is repeated for each block, because
        // another reader may have moved the shared file in between.
        TStreamWrapperLock lock(wrapper);
        wrapper->Seek(r.stream, r.position, TStreamWrapperClass::kOriginStart);
        int32_t got = wrapper->Read(r.stream, r.block.data(), static_cast<int32_t>(r.block.size()));
        r.blockStart = r.position;
        r.blockCount = got > 0 ? static_cast<size_t>(got) : 0;
        // End of the source: the bytes copied so far are returned, and a count of 0 tells the
        // library that the stream is over.
        if (r.blockCount == 0) break;
        continue;
      }
      const size_t n = std::min(count - done, static_cast<size_t>(end - r.position));
      std::memcpy(out + done, r.block.data() + (r.position - r.blockStart), n);
      done += n;
      r.position += static_cast<int64_t>(n);
    }
    return static_cast<mpg123_ssize_t>(done);
  } catch (const Exception&) {
    return kReaderError;
  }
}

// Moves the reader's own position without seeking the stream, so a jump inside the cached block
// costs no read. A target beyond the end is accepted; the next read there finds no bytes.
off_t SeekStream(void* handle, off_t offset, int whence) {
  auto& r = *static_cast<TMP3Decoder::TReader*>(handle);
  try {
    int64_t target;
    switch (whence) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = r.position + offset; break;
      case SEEK_END: target = DecoderStreamWrapper()->GetSize(r.stream) + offset; break;
      default: return -1;
    }
    if (target < 0) return -1;
    r.position = target;
    return static_cast<off_t>(target);
  } catch (const Exception&) {
    return -1;
  }
}

}  // namespace

TMP3Decoder::TMP3Decoder() : initFailed_(mpg123Unit.initFailed) {
  TraceWithThread(u"Create. Begin. ThreadID: ");
  Trace(u"Create. End");
}

void TMP3Decoder::Dispose() {
  TraceWithThread(u"Dispose. Begin. ThreadID: ");
  Close();
  Trace(u"Dispose. End");
  TRefObject::Dispose();
}

// Can be called again on an open decoder, as it closes the old handle first. When a step after
// mpg123_new fails, the handle stays until the next Open or Close, so callers must go by the
// result.
bool TMP3Decoder::Open(TStream* stream, const std::u16string&) {
  TraceWithThread(u"Open. Begin. ThreadID: ");
  if (initFailed_) return false;
  uint32_t started;
  MarkTime(started);
  Close();
  stream_ = stream;
  DecoderStreamWrapper()->Seek(stream_, 0, TStreamWrapperClass::kOriginStart);
  reader_ = std::make_unique<TReader>(stream_);

  int error = MPG123_OK;
  handle_ = mpg123_new(nullptr, &error);
  if (!handle_) {
    Trace(u"mpg123_new() failed, result is nil");
    return false;
  }
  // Failures are logged from the result codes; the library stays silent.
  mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // A seek decodes this many frames ahead, enough to refill the largest bit
  // reservoir, so it lands on exactly the samples a continuous decode gives.
  mpg123_param(handle_, MPG123_PREFRAMES, kSeekPreframes, 0);
  // The callbacks have to be in place before mpg123_open_handle, which starts using them. No
  // cleanup function is given, because reader_ owns the object passed as handle.
  int result = mpg123_replace_reader_handle(handle_, ReadStream, SeekStream, nullptr);
  if (result != MPG123_OK) {
    TraceResult(u"mpg123_replace_reader_handle() failed: ", result);
    return false;
  }
  if ((result = mpg123_open_handle(handle_, reader_.get())) != MPG123_OK) {
    TraceResult(u"mpg123_open_handle() failed: ", result);
    return false;
  }
  // The scan walks all frames so that mpg123_length can be exact instead of estimated. Its failure
  // is only logged; the length test further down decides whether the file is usable.
  if ((result = mpg123_scan(handle_)) != MPG123_OK) TraceResult(u"mpg123_scan() failed: ", result);

  long rate = 0;
  int channels = 0;
  int encoding = 0;
  // Reads as far as the first frame to learn the rate and channels, which the format pinned below
  // needs.
  if ((result = mpg123_getformat(handle_, &rate, &channels, &encoding)) != MPG123_OK) {
    TraceResult(u"mpg123_getformat() failed: ", result);
    return false;
  }
  // Empties the list of allowed formats, so that the one added next is the only one the library
  // may deliver.
  if ((result = mpg123_format_none(handle_)) != MPG123_OK) {
    TraceResult(u"mpg123_format_none() failed: ", result);
    return false;
  }
  // The output is pinned to signed 16-bit whatever the library's default.
  if ((result = mpg123_format(handle_, rate, channels, kOutputEncoding)) != MPG123_OK) {
    TraceResult(u"mpg123_format() failed: ", result);
    return false;
  }
  mpg123_frameinfo frame{};
  if ((result = mpg123_info(handle_, &frame)) != MPG123_OK) {
    TraceResult(u"mpg123_info() failed: ", result);
    return false;
  }
  sampleRate_ = static_cast<int32_t>(rate);
  channels_ = channels;
  encoding_ = kOutputEncoding;
  bitrateKbps_ = frame.bitrate;
  bytesPerSample_ = kBytesPerSample;
  // Counted per channel, so a stereo pair is one sample here and in positionSamples_.
  lengthSamples_ = mpg123_length(handle_);
  if (lengthSamples_ <= 0 || sampleRate_ <= 0) {
    Trace(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }
  // Rounded to whole milliseconds: 100000 samples at 44100 Hz are 2267.57 ms, stored as 2268.
  durationMs_ = static_cast<double>(RoundToInt64(static_cast<double>(lengthSamples_) * kMsPerSecond / sampleRate_));

  const size_t outBlock = mpg123_outblock(handle_);
  // The upper limit leaves room for the rounding below, which adds 3 before it divides and would
  // otherwise wrap.
  if (outBlock == 0 || outBlock > std::numeric_limits<uint32_t>::max() - kWordBytes) {
    Trace(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  outBlockBytes_ = static_cast<uint32_t>(outBlock);
  // Rounds up to whole words: 4608 bytes take 1152 words, 4609 take 1153.
  buffer_.assign((outBlockBytes_ + kWordBytes - 1) / kWordBytes, 0);

  uint32_t now;
  MarkTime(now);
  Trace(u"Open. End (" + IntToDecStr(static_cast<int32_t>(now - started)) + u" ms). ThreadID: " + ThreadIdText());
  return true;
}

bool TMP3Decoder::ReadBlock() { return ReadBlockInto(reinterpret_cast<uint8_t*>(buffer_.data())); }

// The caller must provide OutBlockBytes() of room at out. True can come with no bytes at the end
// of the stream, so BytesProduced() has to be looked at as well.
bool TMP3Decoder::ReadBlockInto(uint8_t* out) {
  TraceWithThread(u"Decode. Begin. ThreadID: ");
  if (initFailed_ || !handle_) return false;
  size_t done = 0;
  int result = mpg123_read(handle_, out, outBlockBytes_, &done);
  // MPG123_DONE is not an error: the call that reports the end may still deliver the last bytes.
  if (result != MPG123_OK && result != MPG123_DONE) {
    bytesProduced_ = 0;
    TraceResult(u"mpg123_read() failed: ", result);
    return false;
  }
  if (result == MPG123_DONE) endOfStream_ = true;
  bytesProduced_ = static_cast<uint32_t>(std::min<size_t>(done, outBlockBytes_));
  // 4608 bytes of 16-bit stereo advance the position by 4608 / 2 / 2 = 1152 samples.
  positionSamples_ += bytesProduced_ / channels_ / bytesPerSample_;
  TraceWithThread(u"Decode. End. ThreadID: ");
  return true;
}

bool TMP3Decoder::SeekSamples(int64_t sample) {
  if (!handle_) return false;
  off_t result = mpg123_seek(handle_, static_cast<off_t>(sample), SEEK_SET);
  if (result < 0) {
    TraceResult(u"mpg123_seek() failed: ", static_cast<int>(result));
    return false;
  }
  positionSamples_ = sample;
  // Lets a decoder that had reached the end go on from the new place.
  endOfStream_ = false;
  return true;
}

void TMP3Decoder::SeekMs(uint32_t ms) {
  TraceWithThread(u"Seek(" + Int64ToDecStr(ms) + u" ms). Begin. ThreadID: ");
  // 1500 ms at 44100 Hz become sample 66150. A failed seek is logged there and not reported to the
  // caller.
  SeekSamples(RoundToInt64(static_cast<double>(sampleRate_) * ms / kMsPerSecond));
  TraceWithThread(u"Seek. End. ThreadID: ");
}

// The position and end flag are reset even without a handle, and a second call then returns early.
// The reader is released last, since the library holds a pointer to it until the handle is
// deleted.
void TMP3Decoder::Close() {
  endOfStream_ = false;
  positionSamples_ = 0;
  if (!handle_) return;
  int result = mpg123_close(handle_);
  if (result != MPG123_OK) TraceResult(u"mpg123_close() failed: ", result);
  mpg123_delete(handle_);
  handle_ = nullptr;
  reader_.reset();
}

TMPG123Convertor2::TMPG123Convertor2(const std::u16string& fileName)
    : fileName_(fileName), decoded_(New<TLocalBuffer>()) {}

void TMPG123Convertor2::Dispose() {
  // Both objects belong to the converter and go before the base class disposes of its own part;
  // the stream they read stays the channel's.
  cv::Free(decoder_);
  cv::Free(decoded_);
  decoder_ = nullptr;
  decoded_ = nullptr;
  TWavConverter::Dispose();
}

void TMPG123Convertor2::Seek(uint32_t ms) {
  // Before a successful Open there is no length to seek in, so the buffers and the time stay
  // untouched.
  if (!decoder_ || decoder_->DurationMs() <= 0) return;
  // All three stages are emptied, or sound decoded before the jump would still be played after it.
  InBuffer()->Clear();
  decoded_->Clear();
  OutBuffer()->Clear();
  decoder_->SeekMs(ms);
  SetTimeMs(ms);
}

bool TMPG123Convertor2::ConvertStep(TLocalBuffer*) {
  // The decoder is made in Open, so a step before that is a programming error.
  if (!decoder_) AssertFailure(u"", kUnitName, kNoDecoderLine);
  // Samples that need no resampling are decoded straight behind the
  // output's bytes instead of through two copies.
  if (decoded_->Count() == 0 && (!HasResampler() || SameWaveFormat(decoded_->Format(), TargetFormat()))) {
    // This path requires an empty decoded_, because bytes waiting there are older and must go out
    // first.
    TLocalBuffer* out = OutBuffer();
    // ReadBlockInto does not check the room, so a full block is reserved before the pointer is
    // taken.
    out->EnsureFree(decoder_->OutBlockBytes());
    if (!decoder_->ReadBlockInto(out->WritePointer())) return false;
    const uint32_t produced = decoder_->BytesProduced();
    // A successful read without bytes is the end of the sound.
    if (produced == 0) return false;
    out->Commit(produced);
    const DWORD bytesPerSecond = out->Format().nAvgBytesPerSec;
    // 4608 bytes at 176400 bytes per second move the time on by about 26.12 ms.
    if (bytesPerSecond) SetTimeMs(TimeMs() + produced * kMsPerSecond / bytesPerSecond);
    return true;
  }
  if (decoder_->ReadBlock()) {
    const uint32_t bytes = decoder_->BytesProduced();
    decoded_->EnsureFree(bytes);
    std::copy_n(decoder_->Output(), bytes, decoded_->WritePointer());
    decoded_->Commit(bytes);
  }
  // Tested after the read rather than on its result, so that bytes left from earlier steps are
  // still converted when the decoder has no more.
  if (decoded_->Count() == 0) return false;
  return TWavConverter::ConvertStep(decoded_);
}

bool TMPG123Convertor2::Open(const TMediaInfo& info) {
  if (!TWavConverter::Open(info)) return false;
  // A converter opened again keeps its decoder, whose Open closes the previous handle.
  if (!decoder_) decoder_ = New<TMP3Decoder>();
  if (!decoder_->Open(Stream(), fileName_) || decoder_->DurationMs() <= 0) return false;
  const auto channels = static_cast<WORD>(decoder_->Channels());
  const auto blockAlign = static_cast<WORD>(channels * kBytesPerSample);
  const auto rate = static_cast<DWORD>(decoder_->SampleRate());
  // The format follows the decoder's output, not the media info: 44100 Hz stereo gives block align
  // 4 and 176400 bytes per second. ConvertStep compares it with the target format to choose its
  // path.
  decoded_->SetFormat({WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, 16, 0});
  decoded_->Grow(BlockSize());
  return true;
}

}  // namespace cv

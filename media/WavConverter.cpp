/*
 * Turns the sound data of an opened stream into a steady supply of bytes in outBuffer_. Read
 * drives the work: Fill brings source bytes into inBuffer_, and ConvertStep moves or resamples
 * them into outBuffer_ until enough are there or the data ends. Open must store the media info
 * before anything else, because seeking, filling and the time count depend on it. The caller takes
 * the finished bytes from outBuffer_.
 */
#include "media/WavConverter.h"

#include <atomic>
#include <cstring>

#include "media/MusicTypes.h"

namespace cv {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr uint8_t kSilence8Bit = 128;
constexpr uint8_t kSilence = 0;
constexpr WORD kWideSampleBits = 24;
constexpr WORD kFloatSampleBits = 32;

std::atomic<TConverterFactoryHook> converterFactoryHook{nullptr};

// Fills OutBuffer's free space with the byte and makes it hold count bytes.
void PadTo(TLocalBuffer* buffer, uint32_t count, uint8_t fill) {
  // Grow takes the number of bytes to add, not the new capacity.
  if (buffer->Capacity() < count) buffer->Grow(count - buffer->Capacity());
  std::memset(buffer->WritePointer(), fill, buffer->FreeSpace());
  buffer->SetCount(count);
}

}  // namespace

TConverterFactoryHook GetConverterFactoryHook() { return converterFactoryHook.load(); }

void SetConverterFactoryHook(TConverterFactoryHook hook) { converterFactoryHook.store(hook); }

TWavConverter::TWavConverter()
    : inBuffer_(New<TLocalBuffer>()), outBuffer_(New<TLocalBuffer>()), blockSize_(kDefaultBlockSize) {}

void TWavConverter::Dispose() {
  cv::Free(resampler_);
  cv::Free(inBuffer_);
  cv::Free(outBuffer_);
  resampler_ = nullptr;
  inBuffer_ = outBuffer_ = nullptr;
  TRefObject::Dispose();
}

int64_t TWavConverter::SeekStream(int64_t offset, uint32_t origin) {
  return DecoderStreamWrapper()->Seek(stream_, offset, origin);
}

void TWavConverter::SetTargetFormat(const WAVEFORMATEX& format) {
  if (!resampler_) resampler_ = New<TPcmResampler>();
  targetFormat_ = format;
  // The output buffer's format follows the target, because ConvertStep computes time and Read
  // picks the silence byte from it.
  outBuffer_->SetFormat(format);
}

bool TWavConverter::Open(const TMediaInfo& info) {
  if (info.Format.wBitsPerSample == kWideSampleBits) blockSize_ = kWideSampleBlockSize;
  for (TLocalBuffer* buffer : {inBuffer_, outBuffer_}) {
    buffer->SetFormat(info.Format);
    buffer->Grow(blockSize_);
  }
  // Must be set before Seek, which takes the data offset, block size and byte rate from it.
  info_ = info;
  Seek(0);
  const WORD bits = info.Format.wBitsPerSample;
  // Comes after both buffers received the source format, since SetTargetFormat replaces the output
  // buffer's. Other formats pass through unchanged while no resampler exists.
  if (info.FormatCode == kFormatFloatWave || bits == kWideSampleBits || bits == kFloatSampleBits)
    SetTargetFormat(StandardWaveFormat);
  return true;
}

void TWavConverter::Seek(uint32_t ms) {
  inBuffer_->Clear();
  outBuffer_->Clear();
  const WORD blockAlign = info_.Format.nBlockAlign;
  const DWORD bytesPerSecond = info_.Format.nAvgBytesPerSec;
  if (blockAlign == 0 || bytesPerSecond == 0) return;
  int64_t byte = RoundToInt64(static_cast<double>(bytesPerSecond) * ms / kMsPerSecond);
  // Rounds down to a whole frame, as starting inside one would mix up bytes and channels: 3 ms at
  // 176400 bytes per second is byte 529, which becomes 528 with 4-byte frames.
  byte -= byte % blockAlign;
  SeekStream(int64_t{info_.DataOffset} + byte, TStreamWrapperClass::kOriginStart);
  timeMs_ = ms;
}

bool TWavConverter::Fill() {
  if (!stream_) return false;
  // The limit is the stream position where the sound data ends, so whatever follows it in the
  // stream is not taken for samples.
  return inBuffer_->ReadFromStream(stream_, int64_t{info_.DataOffset} + info_.DataLength);
}

bool TWavConverter::ConvertStep(TLocalBuffer* input) {
  uint32_t produced = 0;
  if (!resampler_ || SameWaveFormat(input->Format(), targetFormat_)) {
    // Counted before AppendFrom, because the amount is still needed for the time below.
    produced = input->Count();
    outBuffer_->EnsureFree(produced);
    outBuffer_->AppendFrom(input);
  } else {
    // Whole frames only: a frame cut by the end of a read waits for the rest.
    const uint32_t frameBytes = TPcmResampler::FrameBytes(input->Format());
    // With 6-byte frames and 4096 bytes waiting, 4092 are converted and 4 stay in the input
    // buffer.
    const uint32_t whole = frameBytes ? input->Count() / frameBytes * frameBytes : 0;
    produced = resampler_->Setup(input->Format(), targetFormat_, whole);
    // When Setup announces nothing, the input stays and the phase does not move, so the same
    // frames are counted again with the next read.
    if (produced > 0) {
      outBuffer_->EnsureFree(produced);
      resampler_->Process(input->Data(), outBuffer_->WritePointer());
      outBuffer_->Commit(produced);
      input->Consume(whole);
    }
  }
  const DWORD bytesPerSecond = outBuffer_->Format().nAvgBytesPerSec;
  // Time advances with the bytes produced, not with those taken by the caller: 17640 bytes at
  // 176400 per second add 100 ms.
  if (bytesPerSecond) timeMs_ += produced * kMsPerSecond / bytesPerSecond;
  return true;
}

bool TWavConverter::Read(uint32_t count) {
  bool result = outBuffer_->Count() >= count;
  while (outBuffer_->Count() < count) {
    if (!Fill()) {
      // The last piece of sound still counts as success: with 1000 of 4096 bytes left, 3096 bytes
      // of silence follow and the result is true. With nothing left the buffer is all silence and
      // the result is false.
      result = outBuffer_->Count() > 0;
      PadTo(outBuffer_, count, outBuffer_->Format().wBitsPerSample == 8 ? kSilence8Bit : kSilence);
      break;
    }
    result = true;
    if (!ConvertStep(inBuffer_)) {
      result = false;
      PadTo(outBuffer_, count, kSilence);
      break;
    }
  }
  return result;
}

}  // namespace cv

/*
 * Plays a stream through TFFMpegAudio and offers itself to the converter factory. A static object
 * installs the factory function and the audio probe as hooks and clears them at exit; both ask
 * FfmpegAvailable, so the libraries load at the first request and not at start. In playback
 * ConvertStep pulls one decoded piece into decoded_ and lets the base converter carry it on. Open
 * has to succeed before ConvertStep is called.
 */
#include "media/FFMpegConverter2.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/cxExceptions.h"
#include "media/ConfigMusic.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"FFMpegConverter2";
constexpr int kNoDecoderLine = 152;
constexpr int64_t kMicrosecondsPerMs = 1000;

enum TAvailability : int32_t { kUndecided, kAvailable, kUnavailable };
std::atomic<int32_t> availability{kUndecided};

bool FfmpegAvailable() {
  int32_t state = availability.load();
  if (state == kUndecided) {
    state = EnsureFFmpegLoaded() ? kAvailable : kUnavailable;
    int32_t expected = kUndecided;
    // When another thread decided first, the failed exchange leaves its answer in expected, and
    // this caller takes that one so that both agree.
    if (!availability.compare_exchange_strong(expected, state)) state = expected;
  }
  return state == kAvailable;
}

// Opens the stream with a temporary decoder, which is freed on success and failure alike. An
// unknown duration is negative and is reported as 0; durationUs is left alone when the answer is
// false.
bool ProbeAudio(TStream* stream, const std::u16string& probeName, int64_t& durationUs) {
  if (!stream || !FfmpegAvailable()) return false;
  auto* audio = New<TFFMpegAudio>();
  bool ok = audio->Open(stream, probeName) && audio->AudioStreamCount() > 0;
  if (ok) durationUs = audio->ContainerDuration() > 0 ? audio->ContainerDuration() : 0;
  audio->Free();
  return ok;
}

// Fills the FFmpeg half of the converter factory while the unit lives.
struct FfmpegConverterUnit {
  FfmpegConverterUnit() { SetFfmpegAudioHooks(&CreateFfmpegConverter2, &ProbeAudio); }
  ~FfmpegConverterUnit() { SetFfmpegAudioHooks(nullptr, nullptr); }
} ffmpegConverterUnit;

}  // namespace

TWavConverter* CreateFfmpegConverter2(const std::u16string& fileName) {
  if (!FfmpegAvailable()) return nullptr;
  return New<TFFMpegConverter2>(fileName);
}

void ResetFfmpegConverterAvailability() { availability.store(kUndecided); }

TFFMpegConverter2::TFFMpegConverter2(const std::u16string& fileName) : fileName_(fileName) {
  SetBlockSize(kBlockSize);
}

void TFFMpegConverter2::Dispose() {
  cv::Free(std::exchange(decoder_, nullptr));
  cv::Free(std::exchange(decoded_, nullptr));
  TWavConverter::Dispose();
}

bool TFFMpegConverter2::Open(const TMediaInfo& info) {
  if (!TWavConverter::Open(info)) return false;
  // A second Open keeps the decoder object, whose own Open closes the previous input.
  if (!decoder_) decoder_ = New<TFFMpegAudio>();
  if (!Stream() || !decoder_->Open(Stream(), fileName_) || decoder_->SelectStream(-1) < 0) return false;
  if (!decoded_) decoded_ = New<TLocalBuffer>();
  // Describes the decoder's output after resampling, not the file: stereo 16 bit at 48000 gives a
  // block of 4 bytes and 192000 bytes a second.
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(decoder_->OutputChannels());
  format.nSamplesPerSec = static_cast<DWORD>(decoder_->OutputRate());
  format.nBlockAlign = static_cast<WORD>(decoder_->OutputChannels() * decoder_->BytesPerSample());
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.wBitsPerSample = static_cast<WORD>(decoder_->BytesPerSample() * 8);
  decoded_->SetFormat(format);
  decoded_->Grow(kBlockSize);
  return true;
}

bool TFFMpegConverter2::ConvertStep(TLocalBuffer*) {
  if (!decoder_) AssertFailure(u"", kUnit, kNoDecoderLine);
  // DecodeNext can succeed without bytes while samples are held back or at the end; then just what
  // already waits in decoded_ is passed on.
  if (decoder_->DecodeNext() && decoder_->OutputBytes() > 0) {
    uint32_t n = decoder_->OutputBytes();
    if (decoded_->FreeSpace() < n) decoded_->Grow(std::max(n, kBlockSize));
    std::memcpy(decoded_->WritePointer(), decoder_->Output(), n);
    decoded_->Commit(n);
  }
  if (decoded_->Count() == 0) return false;
  return TWavConverter::ConvertStep(decoded_);
}

void TFFMpegConverter2::Seek(uint32_t ms) {
  if (!decoder_ || decoder_->SelectStream(-1) < 0) return;
  InBuffer()->Clear();
  decoded_->Clear();
  OutBuffer()->Clear();
  // 1500 ms are asked for as 1500000 microseconds.
  decoder_->SeekToTime(int64_t(ms) * kMicrosecondsPerMs);
  SetTimeMs(ms);
}

}  // namespace cv

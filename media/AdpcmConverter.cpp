#include "media/AdpcmConverter.h"

#include <cfenv>

#include "media/MusicTypes.h"
#include "winport/msacm32/msacm32.h"

namespace cv {

namespace {

constexpr WORD kPcmBits = 16;
constexpr WORD kPcmBytesPerSample = kPcmBits / 8;

// The floating-point state as it was before a conversion, put back after it.
class FloatStateScope {
 public:
  FloatStateScope() { std::fegetenv(&saved_); }
  ~FloatStateScope() { std::fesetenv(&saved_); }
  FloatStateScope(const FloatStateScope&) = delete;
  FloatStateScope& operator=(const FloatStateScope&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace

TAdpcmConverter::TAdpcmConverter() : decoded_(New<TLocalBuffer>()) { SetBlockSize(kAdpcmBlockSize); }

void TAdpcmConverter::Dispose() {
  cv::Free(decoded_);
  decoded_ = nullptr;
  TWavConverter::Dispose();
}

bool TAdpcmConverter::Open(const TMediaInfo& info) {
  bool result = TWavConverter::Open(info);
  const WORD channels = info.Format.nChannels;
  const auto blockAlign = static_cast<WORD>(channels * kPcmBytesPerSample);
  const DWORD rate = info.Format.nSamplesPerSec;
  const WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, kPcmBits, 0};
  decoded_->SetFormat(pcm);
  decoded_->Grow(BlockSize());
  // Room for a whole source block, which can be larger than one read.
  InBuffer()->EnsureFree(info.Format.nBlockAlign);
  // What leaves the converter is the decoded PCM, and its time is counted
  // in PCM bytes.
  if (!HasResampler()) OutBuffer()->SetFormat(pcm);
  return result;
}

bool TAdpcmConverter::ConvertStep(TLocalBuffer*) {
  // The blocks decoded before a damaged one still play.
  const bool decoded = Decode();
  if (decoded_->Count() > 0) TWavConverter::ConvertStep(decoded_);
  return decoded;
}

bool TAdpcmConverter::Decode() {
  TLocalBuffer* source = InBuffer();
  // Both formats are copies: the compression manager takes them as writable.
  TMediaInfo info = Info();
  WAVEFORMATEX pcm = decoded_->Format();
  HACMSTREAM stream = nullptr;
  if (acmStreamOpen(&stream, nullptr, &info.Format, &pcm, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) return false;
  DWORD size = 0;
  bool success = false;
  if (acmStreamSize(stream, source->Count(), &size, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR && size > 0) {
    decoded_->EnsureFree(size);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = source->Data();
    header.cbSrcLength = source->Count();
    header.pbDst = decoded_->WritePointer();
    header.cbDstLength = decoded_->FreeSpace();
    // The data chunk ends in this buffer: its short last block is decoded too.
    const int64_t position = DecoderStreamWrapper()->GetPosition(Stream());
    const bool atEnd = position >= int64_t{Info().DataOffset} + Info().DataLength ||
                       position >= DecoderStreamWrapper()->GetSize(Stream());
    const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | (atEnd ? ACM_STREAMCONVERTF_END : 0);
    if (acmStreamPrepareHeader(stream, &header, 0) == MMSYSERR_NOERROR) {
      {
        FloatStateScope floatState;
        success = acmStreamConvert(stream, &header, flags) == MMSYSERR_NOERROR;
      }
      acmStreamUnprepareHeader(stream, &header, 0);
      // Only what was really converted counts; a partial block stays for
      // the next step.
      decoded_->Commit(header.cbDstLengthUsed);
      source->Consume(header.cbSrcLengthUsed);
    }
  }
  acmStreamClose(stream, 0);
  return success;
}

}  // namespace cv

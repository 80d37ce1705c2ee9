// The converter for the audio that only FFmpeg decodes (AAC, Vorbis, FLAC,
// the sound of video files ...): the stream is decoded and resampled to the
// FFmpeg output format, which media detection reports for such files, so the
// base converter passes the bytes on unchanged. Its unit fills the FFmpeg
// slots of the converter factory and of media detection.
#pragma once

#include <string>

#include "media/FFMpegDll2.h"
#include "media/LocalBuffer.h"
#include "media/WavConverter.h"

namespace cv {

class TFFMpegConverter2 : public TWavConverter {
 public:
  static constexpr uint32_t kBlockSize = 4096;

  explicit TFFMpegConverter2(const std::u16string& fileName);

  bool Open(const TMediaInfo& info) override;
  bool ConvertStep(TLocalBuffer* input) override;
  bool Fill() override { return true; }
  void Seek(uint32_t ms) override;

  TFFMpegAudio* Decoder() const { return decoder_; }

 protected:
  void Dispose() override;

 private:
  std::u16string fileName_;
  TFFMpegAudio* decoder_;
  TLocalBuffer* decoded_;
};

// nil while FFmpeg is unavailable; availability is decided by the first
// request and kept for the life of the process.
TWavConverter* CreateFfmpegConverter2(const std::u16string& fileName);
// For tests: decide availability anew at the next request.
void ResetFfmpegConverterAvailability();

}  // namespace cv

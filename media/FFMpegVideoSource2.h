// The FFmpeg frame source: a clip decoded frame by frame, forwards without
// delivering the frames it passes and by time for longer jumps, on the
// hardware device for heavy streams while a slot is free, with the copy and
// conversion of decoded frames into the renderer's planes or a bitmap.
#pragma once

#include <cstdint>
#include <string>

#include "media/FFMpegDll2.h"
#include "media/cvVideoSource.h"

namespace cv {

// At most this many sources decode on the hardware device at once.
constexpr int32_t kMaxHardwareSlots = 10;
bool TakeHwSlot();
void ReleaseHwSlot();
int32_t HardwareSlotsInUse();

// "YUV420P", "YUVJ420P", "NV12", "YUV420P10LE", "None", else "Unknown #n".
std::u16string VideoPixelFormatName(int32_t format);
// "MPEG2", "MPEG4", "H264", "VP9", "HEVC", else "OTHER".
std::u16string VideoCodecName(int32_t codecId);
// Streams worth the hardware device: H.264, VP9 and HEVC above 30 million
// pixels a second (30 frames a second when the rate is unknown).
bool IsHeavyStream(int32_t codecId, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen);
int32_t DecoderThreads(int32_t codecId, bool multithreading, int32_t processors);

// Converts frames with swscale (bicubic) into YUV420P or BGR24.
class TFFVideoFormatConvertor : public TRefObject {
 public:
  explicit TFFVideoFormatConvertor(AVPixelFormat destination);

  // Into the given planes; nil planes convert into the converter's own picture.
  bool Convert(const AVFrame* frame, uint8_t* const planes[], const int lineSizes[]);
  uint8_t* const* Planes() const { return planes_; }
  const int* LineSizes() const { return lineSizes_; }

 protected:
  void Dispose() override;

 private:
  bool EnsurePicture(int32_t width, int32_t height);

  AVPixelFormat destination_;
  uint8_t* buffer_;
  int32_t bufferWidth_, bufferHeight_;
  SwsContext* context_;
  uint8_t* planes_[8];
  int lineSizes_[8];
};

class TVideoSource2 : public TFrameSource {
 public:
  TVideoSource2(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading, bool hardware);

  bool SeekToFrame(int32_t frame) override;
  std::u16string GetPixelFormatName() override;
  bool RenderToYuv(TYUVImage* target) override;
  bool RenderToBitmap(TBitmap* bitmap) override;
  bool IsHardwareDecoded() override { return holdsSlot_; }

  bool HasDecoder() const { return decoder_ != nullptr; }
  TFFMpegVideo* Decoder() const { return decoder_; }
  int32_t CurrentFrame() const { return current_; }
  int32_t LastReachableFrame() const { return lastReachable_; }
  int32_t RequestedThreads() const { return threads_; }

 protected:
  void Dispose() override;

 private:
  bool OpenDecoder();
  void FreeDecoder();
  bool SeekByTime(int32_t frame);

  std::u16string name_;
  int64_t startPosition_;
  TStream* stream_;
  bool ownsStream_;
  bool holdsSlot_;
  bool firstDecoded_;
  bool multithreading_;
  TFFMpegVideo* decoder_;
  int32_t reserved_;
  double frameDuration_;
  double framesPerUs_;
  int32_t current_;
  int32_t lastReachable_;
  int32_t hwErrors_;
  int32_t threads_;
  TFFVideoFormatConvertor* yuvConvertor_;
  TFFVideoFormatConvertor* bitmapConvertor_;
};

}  // namespace cv

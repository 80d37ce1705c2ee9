// FFmpeg for video clips and for the audio no other converter plays: the
// libraries loaded at run time by name with the entry points the system
// calls resolved into pointers, the optional hardware decoding device, a
// demultiplexer that reads a container from one of the system's streams
// through custom I/O, and the video and audio decoders on top of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "winport/kernel32/kernel32.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cv {

// The libraries of the loader's table; bit i of a mask selects value i.
enum TLibrary : int32_t {
  avUtil,
  swScale,
  swResample,
  avCodec,
  avFormat,
  avFilter,
  avDevice,
  myUtil,
  SDL2,
  libSoundTouch,
  libMFX,
  kLibraryCount
};

struct TLibInfo {
  HMODULE Handle;
  std::u16string BaseName;
  int32_t Reserved;
  int32_t Major;
  void (*Resolve)(HMODULE module);
  void (*Clear)();
  std::u16string FirstBaseName;
  int32_t FirstMajor;
};

class TFFLoader : public TRefObject {
 public:
  TFFLoader();
  TLibInfo Libraries[kLibraryCount];
  std::u16string Folder;

  // The file a library is loaded from: its shared-object name on this
  // platform ("libavcodec.so.59"); empty for the entries without a library.
  static std::u16string FileName(const std::u16string& baseName, int32_t major);
};

// Library masks. The system calls nothing of avfilter, so the default takes
// the five libraries it does call.
constexpr uint32_t kDefaultLibraryMask = 0x1F;
constexpr uint32_t kAllLibrariesMask = 0x3F;

// The settings. An empty folder loads the libraries by name from the
// system's library folders; a folder (tests use one) loads only from there.
// Nothing a show carries is ever a folder here.
struct TFFmpegSettings {
  std::u16string Folder;
  uint32_t LibraryMask = kDefaultLibraryMask;
  bool HardwareDecoding = true;
  // The hardware device type by FFmpeg's name; there is no GPU device here
  // by default, so creation fails once, quietly, and decoding is software.
  std::string HardwareDeviceName = "vaapi";
  int32_t OutputChannels = 2;
  int32_t OutputSampleRate = 44100;
  AVSampleFormat OutputSampleFormat = AV_SAMPLE_FMT_S16;
};
TFFmpegSettings& FFmpegSettings();

// The single gate of every FFmpeg user: true when the libraries of the mask
// are loaded. A failed attempt is retried only for another folder. A library
// lacking a required entry point counts as failed for that folder.
bool EnsureFFmpegLoaded();
bool LoadFfmpegLibraries(TFFLoader* loader, uint32_t mask);
// A missing required entry point fails the assertion "Load function NAME error".
void ResolveFfmpegFunction(HMODULE module, const char* name, void** pointer, bool optional);
void SetupHardwareDevice();
void ReleaseHardwareDevice();
// "name: text" for an FFmpeg error code, the text alone without a name.
std::u16string FfmpegErrorText(const std::u16string& name, int code);

// For tests: how modules are loaded and their entry points found (nil
// restores LoadLibraryW and GetProcAddress), and forgetting the attempts.
using TModuleLoader = HMODULE (*)(const std::u16string& path);
using TProcResolver = void* (*)(HMODULE module, const char* name);
void SetFfmpegModuleFunctions(TModuleLoader loader, TProcResolver resolver);
void ResetFfmpegLoadState();
// The hardware device: available, its pixel format and state text.
bool HardwareDeviceAvailable();
AVPixelFormat HardwarePixelFormat();
std::u16string HardwareDeviceText();
int32_t HardwareDeviceUsers();
// For tests: the device creation call (nil restores FFmpeg's).
using THwDeviceCreate = int (*)(AVBufferRef** context, AVHWDeviceType type);
void SetHardwareDeviceCreate(THwDeviceCreate create);

// The entry points, resolved when their library loads; nil before.
namespace ff {
#define CV_FF_ENTRY(library, name) extern decltype(&::name) name;
#include "media/FFMpegEntries.inc"
#undef CV_FF_ENTRY
}  // namespace ff

// Kinds of the demultiplexer's user.
constexpr int32_t kFFUserNone = 0;
constexpr int32_t kFFUserVideo = 1;
constexpr int32_t kFFUserAudio = 2;
// Seek flag: the time is already in the stream's time base.
constexpr int32_t kFFSeekStreamTime = 2;
constexpr int32_t kFFIOBufferSize = 32832;

// Where ReadPacket sends what it reads.
struct TFFPacketTarget {
  int32_t StreamIndex;
  AVCodecContext* Codec;
};

class TFFAVStream : public TRefObject {
 public:
  explicit TFFAVStream(int32_t user);

  // The name is only a hint for the container probe.
  bool Open(TStream* stream, const std::u16string& name);
  void Close();
  bool IsOpen() const { return context_ != nullptr; }
  // True when a packet of the target's stream waits in its decoder.
  bool ReadPacket(const TFFPacketTarget& target);
  // time in microseconds unless flags has kFFSeekStreamTime.
  bool Seek(AVCodecContext* codec, int32_t streamIndex, int64_t time, int32_t flags);
  void ReleasePending();

  AVFormatContext* Context() const { return context_; }
  const std::u16string& ErrorText() const { return errorText_; }
  bool EndOfInput() const { return endOfInput_; }
  bool PacketPending() const { return pending_; }

  // The custom I/O over the system's stream.
  static int ReadCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

 protected:
  void Dispose() override;

 private:
  TStream* stream_;
  AVFormatContext* context_;
  AVIOContext* io_;
  AVPacket* packet_;
  std::u16string errorText_;
  int32_t user_;
  bool pending_;
  bool endOfInput_;
  bool secondChance_;
  // The decoder was told that the input has ended.
  bool drained_;
  int64_t lastPacketTime_;
};

struct TVideoStreamInfo {
  std::u16string Language;
  int32_t CodecId;
  std::u16string CodecName;
  int64_t StartTime;
  int64_t StartTimeUs;
  int64_t Duration;
  int64_t DurationUs;
  int64_t BitRate;
  int32_t Height;
  int32_t Width;
  double FrameRate;
  double AspectRatio;
  AVRational FrameRateQ;
  AVRational AspectQ;
  int32_t PixelFormat;
  bool IsBgra32;
  int32_t Rotation;
};

struct TFileStreamInfo {
  int64_t StartTime;
  int64_t Duration;
  int64_t BitRate;
  std::vector<std::pair<std::u16string, std::u16string>> Tags;
};

// "H.264", "MPEG2", else the decoder's name upper-cased.
std::u16string FFCodecDisplayName(const char* decoderName);

class TFFMpegVideo : public TRefObject {
 public:
  TFFMpegVideo();

  bool Open(TStream* stream, const std::u16string& name);
  // -1 takes the current stream, else the first video stream.
  int32_t SelectStream(int32_t index);
  AVCodecContext* OpenDecoder(int32_t index);
  // Skips (answers true without a frame) frames before minimumTime.
  bool DecodeFrame(int64_t minimumTime);
  bool SeekToTime(int64_t time);

  // The frame to deliver: nil when none.
  AVFrame* Frame() const { return deliver_; }
  int64_t FrameTime() const { return frameTime_; }
  int32_t FrameWidth() const { return frameWidth_; }
  int32_t FrameHeight() const { return frameHeight_; }
  int32_t FramePixelFormat() const { return framePixelFormat_; }
  bool FrameKey() const { return frameKey_; }
  bool FrameInterlaced() const { return frameInterlaced_; }
  bool FrameTopFieldFirst() const { return frameTopFirst_; }
  bool EndOfStream() const { return endOfStream_; }
  int64_t FrameCount() const { return frameCount_; }
  int64_t ContainerDuration() const { return duration_; }
  int32_t StreamCount() const { return streamCount_; }
  int32_t VideoStreamCount() const { return videoStreamCount_; }
  int32_t SelectedStream() const { return selected_; }
  const TVideoStreamInfo& StreamInfo() const { return info_; }
  TFileStreamInfo FileInfo() const;
  TFFAVStream* Demux() const { return stream_; }

  bool RequestHardware = false;
  int32_t RequestedThreads = 1;

 protected:
  void Dispose() override;

 private:
  void ResetFrameState();
  void FillStreamInfo(AVStream* stream);

  TFFAVStream* stream_;
  int32_t streamCount_;
  int64_t duration_;
  bool hardwareUse_;
  bool decodedOnce_;
  int32_t threads_;
  int32_t selected_;
  AVCodecContext* codec_;
  int32_t codecStream_;
  int32_t frameWidth_, frameHeight_, framePixelFormat_;
  bool frameKey_, frameInterlaced_, frameTopFirst_;
  int64_t frameTime_;
  int64_t lastFrameTime_;
  AVFrame* decodeFrame_;
  AVFrame* transferFrame_;
  AVFrame* deliver_;
  int32_t seekStream_;
  int32_t firstVideo_;
  int32_t videoStreamCount_;
  int64_t frameCount_;
  TVideoStreamInfo info_;
  bool endOfStream_;
  bool usesDevice_;
};

class TFFMpegAudio : public TRefObject {
 public:
  TFFMpegAudio();

  bool Open(TStream* stream, const std::u16string& name);
  int32_t SelectStream(int32_t index);
  AVCodecContext* OpenDecoder(int32_t index);
  bool DecodeNext();
  bool SeekToTime(int64_t time);

  const uint8_t* Output() const { return output_.data(); }
  uint32_t OutputBytes() const { return outputBytes_; }
  int32_t OutputChannels() const { return channels_; }
  int32_t OutputRate() const { return rate_; }
  int32_t BytesPerSample() const { return bytesPerSample_; }
  int32_t AudioStreamCount() const { return audioStreamCount_; }
  int32_t SelectedStream() const { return selected_; }
  int64_t ContainerDuration() const { return duration_; }
  // The decoded time in microseconds.
  int64_t DecodedTime() const { return decodedTime_; }
  // Duration of the last output in microseconds.
  int64_t OutputDuration() const;
  TFFAVStream* Demux() const { return stream_; }

 protected:
  void Dispose() override;

 private:
  void ResetOutput();
  // Appends one frame's samples; negative on a failure.
  int ConvertFrame(AVFrame* frame);
  void FlushResampler();

  TFFAVStream* stream_;
  int32_t channels_;
  int32_t rate_;
  AVSampleFormat format_;
  int32_t streamCount_;
  int64_t duration_;
  int32_t audioStreamCount_;
  int32_t firstAudio_;
  int32_t selected_;
  AVCodecContext* codec_;
  int32_t bytesPerSample_;
  int32_t bytesPerSecond_;
  int64_t decodedTime_;
  int32_t inFormat_;
  AVChannelLayout inLayout_;
  int32_t inRate_;
  SwrContext* swr_;
  uint8_t* convertBuffer_;
  unsigned int convertSize_;
  std::vector<uint8_t> output_;
  uint32_t outputBytes_;
  AVFrame* frame_;
  int64_t decodeCount_;
  bool flushed_;
};

}  // namespace cv

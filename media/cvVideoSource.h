// Every video a slide shows, an FFmpeg clip or an animated GIF, seen through
// one class: a frame source that seeks to a frame number and renders it into
// the YUV planes of the 3D renderer or into a 24-bit bitmap. Sources are made
// through a chain of openers that each frame-source unit extends.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "core/cvMonitors.h"
#include "core/cvStream.h"
#include "imaging/cvBitmap.h"

namespace cv {

struct TVideoParams {
  int32_t Width;
  int32_t Height;
  // 2 for 16:9, 1 for 4:3, else 0.
  uint8_t AspectKind;
  uint8_t Interlaced;
  uint8_t TopFieldFirst;
  double FrameRate;
  int32_t RateNum;
  int32_t RateDen;
  uint8_t HasTransparency;
  int32_t TotalDuration;
  int32_t FrameCount;
  std::u16string CodecName;
  int32_t Rotation;
};

// The aspect kind of a display aspect ratio.
uint8_t AspectKindOf(double ratio);

class TYUVImage;
using TContentLostMethod = TMethod<void(TYUVImage* image)>;

// The planes a renderer offers a source: Y, U and V (0, 1, 2; U and V at
// half width and height), or one grey plane of 16-bit pixels (3), or one
// 32-bit RGBA plane (4). The renderer decides which when it makes it.
class TYUVImage : public cvMonitors::TMonitor {
 public:
  static constexpr int32_t kPlaneY = 0;
  static constexpr int32_t kPlaneU = 1;
  static constexpr int32_t kPlaneV = 2;
  static constexpr int32_t kPlaneGrey = 3;
  static constexpr int32_t kPlaneRgba = 4;

  // Which planes the image offers.
  enum TLayout : int32_t { kLayoutYuv, kLayoutGrey, kLayoutRgba };

  TYUVImage(int32_t width, int32_t height, TLayout layout = kLayoutYuv)
      : Width(width), Height(height), Layout(layout) {}

  virtual TBitmap* LockPlane(int32_t index) = 0;
  virtual void UnlockPlane(int32_t index) = 0;
  virtual void UnlockAll() = 0;

  int32_t Width;
  int32_t Height;
  TLayout Layout;
  // Set by the renderer when the planes lost their content.
  bool ContentLost;
  TContentLostMethod OnContentLost;
};

class TFrameSource : public TRefObject {
 public:
  TFrameSource();

  // Positions the source on a frame and decodes it.
  virtual bool SeekToFrame(int32_t frame) = 0;
  virtual std::u16string GetPixelFormatName() { return u"PF_BGRA8"; }
  virtual bool RenderToYuv(TYUVImage* target) = 0;
  // Into a 24-bit bitmap.
  virtual bool RenderToBitmap(TBitmap* bitmap) = 0;
  virtual bool IsHardwareDecoded() { return false; }

  const TVideoParams& Params() const { return params_; }
  // Objects the source owns; freed with it.
  TList* Attached() const { return attached_; }

 protected:
  void Dispose() override;
  TVideoParams params_;

 private:
  TList* attached_;
};

// The order in which the frame-source units join the chain at start-up: a
// later one is asked first, so the GIF opener sits in front of FFmpeg's.
constexpr int kFfmpegOpenerPriority = 1000;
constexpr int kGifOpenerPriority = 1001;

using TVideoOpenerFunc = TFrameSource* (*)(TStream* stream, bool ownsStream, const std::u16string& name,
                                           bool multithreading, bool hardware);
using TVideoAcceptFunc = bool (*)(const std::u16string& name);

// Each frame-source unit puts its opener and acceptance test in front while
// it lives and hands on what it does not handle.
class TVideoOpenerLink {
 public:
  TVideoOpenerLink(TVideoOpenerFunc opener, TVideoAcceptFunc accept);
  ~TVideoOpenerLink();
  TVideoOpenerLink(const TVideoOpenerLink&) = delete;
  TVideoOpenerLink& operator=(const TVideoOpenerLink&) = delete;

  TFrameSource* HandOn(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                       bool hardware) const;
  // No earlier test: accepted.
  bool HandOnAccept(const std::u16string& name) const;

 private:
  TVideoOpenerFunc previousOpener_;
  TVideoAcceptFunc previousAccept_;
  bool replacesAccept_;
};

// nil without an opener, when the name is refused (an owned stream is
// freed) or when no source opens (the stream stays the caller's).
TFrameSource* OpenVideoSource(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                              bool hardware);
// The parameters stored under "name:DD.MM.YYYY" of the file's time stamp.
bool FindStoredVideoParams(const std::string& key, TVideoParams& params);
std::string VideoParamsKey(const std::u16string& name);

}  // namespace cv

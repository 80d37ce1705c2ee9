/*
 * Decodes a video stream through FFmpeg and hands its frames on as YUV, grey or RGBA planes, or as
 * a 24-bit bitmap. The constructor opens the decoder and decodes a first frame, trying again
 * without the hardware device if an attempt that still holds a slot fails. From then on a caller
 * seeks first and renders next: SeekToFrame leaves the wanted frame in the decoder, and the render
 * methods copy it from there or send it through a converter when its pixel format does not fit.
 * Hardware slots are counted for the whole process, so a source holding one must give it back.
 */
#include "media/FFMpegVideoSource2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/SysLock.h"
#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"FFMpegVideoSource2";
constexpr int kNilStreamLine = 118;
constexpr int64_t kHeavyPixelRate = 30000000;
constexpr int32_t kUnknownFps = 30;
// A clip without a known frame rate is taken as 25 frames a second, so that
// seeks still reach their frame instead of all landing on frame 0.
constexpr double kFallbackFrameDurationUs = 40000;
// How far ahead a request may lie and still be reached by decoding on. At 25 frames a second this
// is 2.5 frame durations, cut to 2 frames.
constexpr double kForwardWindowUs = 100000;
constexpr int64_t kSkipAll = 2147483647;
constexpr int64_t kTakeAll = -2147483647;
constexpr int32_t kMaxHwErrors = 5;
constexpr int32_t kEightProcessors = 8;
constexpr int32_t kThreadsOnEight = 6;
constexpr int kBicubic = SWS_BICUBIC;

// Slots held across the process. Atomic, so that sources on different threads can take and return
// slots without a lock.
std::atomic<int32_t> hwSlots{0};

// The grey 5-6-5 pixel of each luma value, in the 16..235 range.
const uint16_t* GreyTable() {
  // Filled on the first call; the language runs the initialiser of a local static once, even when
  // several threads arrive together.
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      int a = static_cast<int>(16 + i * 0.8588235294117647);
      // Multiplying by 32 moves the six-bit level into the green field, and 2049 = 2048 + 1 puts
      // the five-bit level into red and blue at once. Luma 128 gives a = 125, levels 31 and 15,
      // and the pixel 31 * 32 + 15 * 2049 = 31727.
      t[static_cast<size_t>(i)] = static_cast<uint16_t>((a * 64 / 256) * 32 + (a * 32 / 256) * 2049);
    }
    return t;
  }();
  return table.data();
}

// The first row of a plane and the byte step between rows.
bool PlaneRows(TBitmap* bitmap, uint8_t*& first, std::ptrdiff_t& pitch) {
  // Succeeds for a TSysBitmap with evenly spaced rows; other bitmaps return false and the callers
  // copy row by row instead. The pitch is negative when the first row lies highest in memory.
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
    if (sys->ScanLines.empty()) return false;
    first = sys->ScanLines[0];
    // With a single row there is no second address to measure from, so the step is taken from the
    // width.
    pitch = sys->ScanLines.size() > 1 ? sys->ScanLines[1] - sys->ScanLines[0]
                                      : static_cast<std::ptrdiff_t>(sys->Width) * sys->GetBytesPerPixel();
    // Rows must be evenly spaced for a straight conversion.
    for (size_t y = 2; y < sys->ScanLines.size(); ++y)
      if (sys->ScanLines[y] - sys->ScanLines[y - 1] != pitch) return false;
    return true;
  }
  return false;
}

// The cast to size_t turns a negative y into a huge number, so for a TSysBitmap one comparison
// rejects rows on both sides of the range with a null pointer.
uint8_t* RowOf(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap))
    return static_cast<size_t>(y) < sys->ScanLines.size() ? sys->ScanLines[static_cast<size_t>(y)] : nullptr;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->RowAddress(y);
  return nullptr;
}

// Copies rows of a plane: width bytes of height rows, clipped to the target.
void CopyPlane(TBitmap* target, const uint8_t* source, int sourcePitch, int32_t width, int32_t height) {
  // Widths are compared in bytes, not pixels, so the caller multiplies by the pixel size first: w
  // * 4 for BGRA, w * 3 for BGR24.
  int32_t w = std::min(width, target->Width * target->GetBytesPerPixel());
  int32_t h = std::min(height, target->Height);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = RowOf(target, y);
    // The row offset is computed as ptrdiff_t, which keeps it right for a negative source pitch as
    // FFmpeg uses for bottom-up frames. A negative width becomes zero bytes rather than a huge
    // size.
    if (row) std::memcpy(row, source + std::ptrdiff_t(y) * sourcePitch, static_cast<size_t>(std::max(w, 0)));
  }
}

// Width and height count chroma samples, not bytes: a source row holds U and V in turn, so sample
// x sits at bytes 2x and 2x + 1. The smaller of the two targets sets the limit for both.
void SplitInterleaved(TBitmap* u, TBitmap* v, const uint8_t* source, int pitch, int32_t width, int32_t height) {
  int32_t w = std::min({width, u->Width, v->Width});
  int32_t h = std::min({height, u->Height, v->Height});
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = source + std::ptrdiff_t(y) * pitch;
    uint8_t* ur = RowOf(u, y);
    uint8_t* vr = RowOf(v, y);
    if (!ur || !vr) continue;
    for (int32_t x = 0; x < w; ++x) {
      ur[x] = s[2 * x];
      vr[x] = s[2 * x + 1];
    }
  }
}

void GreyPlane(TBitmap* target, const uint8_t* source, int pitch, int32_t width, int32_t height) {
  const uint16_t* grey = GreyTable();
  int32_t w = std::min(width, target->Width);
  int32_t h = std::min(height, target->Height);
  for (int32_t y = 0; y < h; ++y) {
    // Pixels are written as 16-bit values, so the target plane must have two bytes a pixel.
    auto* row = reinterpret_cast<uint16_t*>(RowOf(target, y));
    if (!row) continue;
    const uint8_t* s = source + std::ptrdiff_t(y) * pitch;
    for (int32_t x = 0; x < w; ++x) row[x] = grey[s[x]];
  }
}

}  // namespace

bool TakeHwSlot() {
  // Adds first and checks afterwards, so two threads cannot both get the last slot. With 10 slots
  // taken, the next caller counts to 11, is refused and takes its own count back;
  // HardwareSlotsInUse can show that 11 for a moment.
  if (hwSlots.fetch_add(1) + 1 <= kMaxHardwareSlots) return true;
  hwSlots.fetch_sub(1);
  return false;
}
void ReleaseHwSlot() { hwSlots.fetch_sub(1); }
int32_t HardwareSlotsInUse() { return hwSlots.load(); }

std::u16string VideoPixelFormatName(int32_t format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P: return u"YUVJ420P";
    case AV_PIX_FMT_NV12: return u"NV12";
    case AV_PIX_FMT_YUV420P10LE: return u"YUV420P10LE";
    case AV_PIX_FMT_NONE: return u"None";
    default: {
      // The digits are plain ASCII, so widening them one by one to char16_t is enough: format 200
      // becomes "Unknown #200".
      std::string n = std::to_string(format);
      return u"Unknown #" + std::u16string(n.begin(), n.end());
    }
  }
}

std::u16string VideoCodecName(int32_t codecId) {
  switch (codecId) {
    case AV_CODEC_ID_MPEG2VIDEO: return u"MPEG2";
    case AV_CODEC_ID_MPEG4: return u"MPEG4";
    case AV_CODEC_ID_H264: return u"H264";
    case AV_CODEC_ID_VP9: return u"VP9";
    case AV_CODEC_ID_HEVC: return u"HEVC";
    default: return u"OTHER";
  }
}

bool IsHeavyStream(int32_t codecId, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen) {
  if (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_VP9 && codecId != AV_CODEC_ID_HEVC) return false;
  // The rate is rounded to whole frames, so 30000/1001 counts as 30. A zero or negative part makes
  // the rate unknown and keeps the division away from zero.
  int64_t fps = rateNum > 0 && rateDen > 0 ? std::llround(static_cast<double>(rateNum) / rateDen) : kUnknownFps;
  // Widened before the first multiplication, since the product can pass 32 bits. 1280 x 720 at 30
  // gives 27648000 and is not heavy; 1920 x 1080 at 30 gives 62208000 and is.
  return int64_t(width) * height * fps > kHeavyPixelRate;
}

int32_t DecoderThreads(int32_t codecId, bool multithreading, int32_t processors) {
  // AV1 is threaded here although IsHeavyStream turns it down, so such a stream decodes in
  // software on several threads.
  bool threaded = codecId == AV_CODEC_ID_H264 || codecId == AV_CODEC_ID_VP9 || codecId == AV_CODEC_ID_HEVC ||
                  codecId == AV_CODEC_ID_AV1;
  if (!threaded || !multithreading) return 1;
  // Eight processors give 6 threads; other counts are used as they are, 4 giving 4 and 16 giving
  // 16.
  return processors == kEightProcessors ? kThreadsOnEight : processors;
}

// ---- conversion -----------------------------------------------------------

TFFVideoFormatConvertor::TFFVideoFormatConvertor(AVPixelFormat destination) : destination_(destination) {}

void TFFVideoFormatConvertor::Dispose() {
  if (context_) ff::sws_freeContext(context_);
  context_ = nullptr;
  if (buffer_) ff::av_freep(&buffer_);
  TRefObject::Dispose();
}

// Keeps the picture between frames and allocates again only when the size changes. The old buffer
// is freed first and av_freep clears the pointer, so after a failure the next call cannot mistake
// the remembered size for a usable picture.
bool TFFVideoFormatConvertor::EnsurePicture(int32_t width, int32_t height) {
  if (buffer_ && width == bufferWidth_ && height == bufferHeight_) return true;
  if (buffer_) ff::av_freep(&buffer_);
  // Alignment 1 packs the rows without padding: a YUV420P picture of 5 x 3 takes 15 bytes of luma
  // and 3 x 2 bytes for each chroma plane, 27 in total. The fill below must use the same
  // alignment, or the planes would run past the buffer.
  int size = ff::av_image_get_buffer_size(destination_, width, height, 1);
  if (size <= 0) return false;
  buffer_ = static_cast<uint8_t*>(ff::av_malloc(static_cast<size_t>(size)));
  if (!buffer_) return false;
  std::memset(planes_, 0, sizeof planes_);
  std::memset(lineSizes_, 0, sizeof lineSizes_);
  ff::av_image_fill_arrays(planes_, lineSizes_, buffer_, destination_, width, height, 1);
  bufferWidth_ = width;
  bufferHeight_ = height;
  return true;
}

// Changes the pixel format and keeps the size. Given planes must hold the whole frame, because
// swscale does not clip; the converter's own picture is overwritten by the next conversion into
// it.
bool TFFVideoFormatConvertor::Convert(const AVFrame* frame, uint8_t* const planes[], const int lineSizes[]) {
  if (!frame || frame->format < 0 || frame->width <= 0 || frame->height <= 0) return false;
  // Returns the same context while sizes and formats stay the same, else frees it and makes
  // another. The result has to be stored back, since the old pointer may be gone.
  context_ = ff::sws_getCachedContext(context_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, destination_, kBicubic, nullptr, nullptr, nullptr);
  if (!context_) return false;
  if (!planes) {
    if (!EnsurePicture(frame->width, frame->height)) return false;
    planes = planes_;
    lineSizes = lineSizes_;
  }
  // swscale returns the number of rows written, so zero and negative error codes both count as
  // failure.
  return ff::sws_scale(context_, frame->data, frame->linesize, 0, frame->height, planes, lineSizes) > 0;
}

// ---- the source -------------------------------------------------------------

TVideoSource2::TVideoSource2(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                             bool hardware)
    : name_(name), stream_(stream), ownsStream_(ownsStream), multithreading_(multithreading), reserved_(-1),
      current_(-1) {
  if (!stream) AssertFailure(u"", kUnit, kNilStreamLine);
  startPosition_ = stream->GetPosition();
  // A slot is only worth taking while there is a device to decode on.
  holdsSlot_ = hardware && HardwareDeviceAvailable() && TakeHwSlot();
  // Runs at most twice. A failed attempt that still holds a slot is repeated in software; one
  // without a slot ends the loop and leaves decoder_ null, which HasDecoder reports.
  for (;;) {
    if (OpenDecoder()) break;
    FreeDecoder();
    if (!holdsSlot_) {
      // The stream is not ours to free after a failed open.
      stream_ = nullptr;
      ownsStream_ = false;
      break;
    }
    ReleaseHwSlot();
    holdsSlot_ = false;
    // The failed attempt has read from the stream, so the second one must start from the recorded
    // position again.
    stream_->SetPosition(startPosition_);
  }
}

void TVideoSource2::Dispose() {
  cv::Free(std::exchange(yuvConvertor_, nullptr));
  cv::Free(std::exchange(bitmapConvertor_, nullptr));
  // The decoder reads from the stream, so it goes before the stream is freed.
  FreeDecoder();
  if (ownsStream_) cv::Free(std::exchange(stream_, nullptr));
  if (holdsSlot_) ReleaseHwSlot();
  holdsSlot_ = false;
  TFrameSource::Dispose();
}

void TVideoSource2::FreeDecoder() { cv::Free(std::exchange(decoder_, nullptr)); }

// On failure decoder_ may stay set; the constructor frees it before it tries again or gives up.
bool TVideoSource2::OpenDecoder() {
  decoder_ = New<TFFMpegVideo>();
  if (!decoder_->Open(stream_, name_)) return false;
  const TVideoStreamInfo& info = decoder_->StreamInfo();
  // Codec, size and rate are known only after Open, so the slot is taken beforehand and handed
  // back here when the stream is too light to deserve it.
  if (holdsSlot_ && !IsHeavyStream(info.CodecId, info.Width, info.Height, info.FrameRateQ.num, info.FrameRateQ.den)) {
    ReleaseHwSlot();
    holdsSlot_ = false;
  }
  // Hardware and thread count are requested before the first DecodeFrame below.
  decoder_->RequestHardware = holdsSlot_;
  threads_ = DecoderThreads(info.CodecId, multithreading_, GetProcessorCount());
  decoder_->RequestedThreads = threads_;
  params_.Width = info.Width;
  params_.Height = info.Height;
  params_.HasTransparency = info.IsBgra32 ? 1 : 0;
  params_.Rotation = info.Rotation;
  params_.AspectKind = AspectKindOf(info.AspectRatio);
  if (info.FrameRateQ.num != 0 && info.FrameRateQ.den != 0) {
    params_.FrameRate = static_cast<double>(info.FrameRateQ.num) / info.FrameRateQ.den;
    params_.RateNum = info.FrameRateQ.num;
    params_.RateDen = info.FrameRateQ.den;
    // Microseconds for one frame: 25/1 gives 40000, 30000/1001 gives about 33366.67.
    frameDuration_ = static_cast<double>(info.FrameRateQ.den) * 1000000.0 / info.FrameRateQ.num;
  } else {
    // The parameters report an unknown rate as 0, while the seek arithmetic goes on with the
    // fallback duration and so does not divide by zero.
    params_.FrameRate = 0;
    frameDuration_ = kFallbackFrameDurationUs;
  }
  framesPerUs_ = 1.0 / frameDuration_;
  params_.FrameCount = static_cast<int32_t>(std::clamp<int64_t>(decoder_->FrameCount(), 0, INT32_MAX));
  // One frame is decoded at once, because interlacing is read from a frame. A stream that delivers
  // none counts as not opened.
  if (!decoder_->DecodeFrame(kTakeAll) || !decoder_->Frame() || decoder_->FramePixelFormat() < 0) return false;
  firstDecoded_ = true;
  params_.Interlaced = decoder_->FrameInterlaced() ? 1 : 0;
  params_.TopFieldFirst = decoder_->FrameTopFieldFirst() ? 1 : 0;
  current_ = 0;
  params_.CodecName = VideoCodecName(info.CodecId);
  hwErrors_ = 0;
  reserved_ = -1;
  return true;
}

// Seeks by timestamp and then works out which frame arrived. On success current_ is that frame,
// which need not be n; on failure it is -1, which sends the next request here again.
bool TVideoSource2::SeekByTime(int32_t n) {
  hwErrors_ = 0;
  decoder_->SeekToTime(static_cast<int64_t>(n * frameDuration_));
  // The cast cuts the fraction off, so frame 1 at 33366.67 microseconds is sought at 33366. If no
  // frame comes and the stream has not ended, one microsecond more is tried.
  if (!decoder_->Frame() && !decoder_->EndOfStream()) decoder_->SeekToTime(static_cast<int64_t>(n * frameDuration_) + 1);
  if (!decoder_->Frame() && decoder_->EndOfStream() && decoder_->FrameTime() >= 0) {
    // Past the last decodable frame: land on the one after the last decoded.
    int32_t next = static_cast<int32_t>((0.5 * frameDuration_ + decoder_->FrameTime()) * framesPerUs_);
    if (decoder_->SeekToTime(static_cast<int64_t>(next * frameDuration_))) lastReachable_ = next;
  }
  if (!decoder_->Frame()) {
    current_ = -1;
    return false;
  }
  // Half a frame is added so that the cut rounds to the nearest number: at 40000 microseconds a
  // frame, time 399990 gives 10.49 and so frame 10, where a plain division would give 9.
  current_ = static_cast<int32_t>((0.5 * frameDuration_ + decoder_->FrameTime()) * framesPerUs_);
  return true;
}

bool TVideoSource2::SeekToFrame(int32_t n) {
  if (!decoder_) return false;
  n = std::max(n, 0);
  // Zero means that no end has been found yet. Once it is known, requests beyond it are answered
  // with that last frame.
  if (lastReachable_ > 0 && n > lastReachable_) n = lastReachable_;
  bool ok;
  int32_t window = static_cast<int32_t>(kForwardWindowUs * framesPerUs_);
  // Going back, jumping beyond the window or having no valid position needs a seek by time; short
  // steps forward decode on. At 25 frames a second a step from 10 to 12 decodes on and one from 10
  // to 13 seeks. A request for the current frame decodes nothing, as the decoder still holds it.
  if (n < current_ || n - current_ > window || current_ < 0) {
    ok = SeekByTime(n);
  } else {
    ok = true;
    int64_t lastTime = decoder_->FrameTime();
    while (current_ < n) {
      ++current_;
      // Frames on the way are decoded with kSkipAll, because later ones may be predicted from
      // them; the wanted one is decoded with kTakeAll.
      if (!decoder_->DecodeFrame(current_ < n ? kSkipAll : kTakeAll)) {
        current_ = -1;
        ok = false;
        break;
      }
      if (current_ == n && !decoder_->Frame()) {
        ok = false;
        current_ = -1;
      }
    }
    // The end came first: the last frame decoded is as far as the clip goes.
    if (!ok && decoder_->EndOfStream() && lastTime >= 0) {
      lastReachable_ = static_cast<int32_t>((0.5 * frameDuration_ + lastTime) * framesPerUs_);
      ok = SeekByTime(lastReachable_);
    }
  }
  if (!ok && !decoder_->EndOfStream() && firstDecoded_ && holdsSlot_) {
    ++hwErrors_;
    std::string count = std::to_string(hwErrors_);
    GetCurrentLog()->AddLine(u"ffmpeg. fHWErrors = " + std::u16string(count.begin(), count.end()));
    if (hwErrors_ > kMaxHwErrors) {
      GetCurrentLog()->AddLine(u"ffmpeg. Fallback to software decoder");
      FreeDecoder();
      ReleaseHwSlot();
      holdsSlot_ = false;
      stream_->SetPosition(startPosition_);
      if (!OpenDecoder()) return false;
      return SeekToFrame(n);
    }
  }
  return ok;
}

std::u16string TVideoSource2::GetPixelFormatName() {
  return VideoPixelFormatName(decoder_ ? decoder_->FramePixelFormat() : AV_PIX_FMT_NONE);
}

bool TVideoSource2::RenderToYuv(TYUVImage* target) {
  if (!decoder_ || !target) return false;
  AVFrame* frame = decoder_->Frame();
  if (!frame || frame->format < 0) return false;
  // Halves are rounded up: a 5 x 3 frame has chroma planes of 3 x 2.
  const int32_t w = frame->width, h = frame->height;
  // Odd sizes have a chroma column and row that a plain half would lose.
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int32_t format = frame->format;
  bool ok = false;
  if (target->Layout == TYUVImage::kLayoutRgba) {
    // A BGRA frame is copied as it is; there is no conversion from other formats into this layout.
    if (format != AV_PIX_FMT_BGRA) return false;
    TBitmap* plane = target->LockPlane(TYUVImage::kPlaneRgba);
    if (!plane) return false;
    CopyPlane(plane, frame->data[0], frame->linesize[0], w * 4, h);
    target->UnlockPlane(TYUVImage::kPlaneRgba);
    return true;
  }
  if (target->Layout == TYUVImage::kLayoutGrey) {
    TBitmap* plane = target->LockPlane(TYUVImage::kPlaneGrey);
    if (!plane) return false;
    // These three formats share the same luma plane and differ in chroma or range, and grey needs
    // luma alone.
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12) {
      GreyPlane(plane, frame->data[0], frame->linesize[0], w, h);
      ok = true;
    } else {
      // Made on first need and kept until Dispose; the three-plane path below uses the same
      // converter.
      if (!yuvConvertor_) yuvConvertor_ = New<TFFVideoFormatConvertor>(AV_PIX_FMT_YUV420P);
      ok = yuvConvertor_->Convert(frame, nullptr, nullptr);
      if (ok) GreyPlane(plane, yuvConvertor_->Planes()[0], yuvConvertor_->LineSizes()[0], w, h);
    }
    target->UnlockPlane(TYUVImage::kPlaneGrey);
    return ok;
  }
  TBitmap* planes[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    planes[i] = target->LockPlane(i);
    if (!planes[i]) {
      // Planes locked so far are released again, so a failed call leaves no lock behind.
      for (int32_t j = 0; j < i; ++j) target->UnlockPlane(j);
      return false;
    }
  }
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    CopyPlane(planes[0], frame->data[0], frame->linesize[0], w, h);
    CopyPlane(planes[1], frame->data[1], frame->linesize[1], cw, ch);
    CopyPlane(planes[2], frame->data[2], frame->linesize[2], cw, ch);
    ok = true;
  } else if (format == AV_PIX_FMT_NV12) {
    CopyPlane(planes[0], frame->data[0], frame->linesize[0], w, h);
    SplitInterleaved(planes[1], planes[2], frame->data[1], frame->linesize[1], cw, ch);
    ok = true;
  } else if (format != AV_PIX_FMT_BGRA) {
    if (!yuvConvertor_) yuvConvertor_ = New<TFFVideoFormatConvertor>(AV_PIX_FMT_YUV420P);
    uint8_t* direct[4] = {};
    std::ptrdiff_t pitch[3] = {};
    bool straight = true;
    for (int i = 0; i < 3; ++i) {
      int32_t pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
      // swscale can write straight into the target if each plane is large enough and evenly
      // spaced. Otherwise the frame goes through the converter's own picture, and CopyPlane clips
      // it row by row.
      straight = straight && planes[i]->Width >= pw && planes[i]->Height >= ph && PlaneRows(planes[i], direct[i], pitch[i]);
    }
    if (straight) {
      int lines[4] = {static_cast<int>(pitch[0]), static_cast<int>(pitch[1]), static_cast<int>(pitch[2]), 0};
      ok = yuvConvertor_->Convert(frame, direct, lines);
    } else if ((ok = yuvConvertor_->Convert(frame, nullptr, nullptr))) {
      CopyPlane(planes[0], yuvConvertor_->Planes()[0], yuvConvertor_->LineSizes()[0], w, h);
      CopyPlane(planes[1], yuvConvertor_->Planes()[1], yuvConvertor_->LineSizes()[1], cw, ch);
      CopyPlane(planes[2], yuvConvertor_->Planes()[2], yuvConvertor_->LineSizes()[2], cw, ch);
    }
  }
  // Reached with ok still false too, as for a BGRA frame, so the locks are released either way.
  target->UnlockAll();
  return ok;
}

bool TVideoSource2::RenderToBitmap(TBitmap* bitmap) {
  if (!decoder_ || !bitmap || bitmap->GetBytesPerPixel() != 3) return false;
  AVFrame* frame = decoder_->Frame();
  if (!frame || frame->format < 0) return false;
  if (!bitmapConvertor_) bitmapConvertor_ = New<TFFVideoFormatConvertor>(AV_PIX_FMT_BGR24);
  uint8_t* first = nullptr;
  std::ptrdiff_t pitch = 0;
  // A bottom-up bitmap has a negative pitch and takes the slower path below, where CopyPlane finds
  // each row by its own address.
  if (bitmap->Width >= frame->width && bitmap->Height >= frame->height && PlaneRows(bitmap, first, pitch) && pitch > 0) {
    uint8_t* planes[4] = {first, nullptr, nullptr, nullptr};
    int lines[4] = {static_cast<int>(pitch), 0, 0, 0};
    return bitmapConvertor_->Convert(frame, planes, lines);
  }
  if (!bitmapConvertor_->Convert(frame, nullptr, nullptr)) return false;
  CopyPlane(bitmap, bitmapConvertor_->Planes()[0], bitmapConvertor_->LineSizes()[0], frame->width * 3, frame->height);
  return true;
}

namespace {

TFrameSource* OpenFfmpegSource(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                               bool hardware) {
  // Null tells the caller that no source was made; the stream then remains the caller's, since the
  // constructor drops it after a failed open.
  if (!stream || !EnsureFFmpegLoaded()) return nullptr;
  auto* source = New<TVideoSource2>(stream, ownsStream, name, multithreading, hardware);
  if (!source->HasDecoder()) {
    source->Free();
    return nullptr;
  }
  return source;
}

// Registers the opener during static initialisation; init_priority fixes its place among the
// initialisers of other files.
[[gnu::init_priority(kFfmpegOpenerPriority)]] TVideoOpenerLink ffmpegOpener(&OpenFfmpegSource, nullptr);

}  // namespace

}  // namespace cv

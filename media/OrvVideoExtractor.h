// Decodes the frames of a video clip ahead of the show on a worker thread:
// the video object hands in a small pool of YUV images, asks for the frame
// of a time and takes back the decoded image nearest to it; after each take
// the worker decodes the next frame into the image least likely needed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cvMonitors.h"
#include "media/cvVideoSource.h"

namespace cv {

// An image of the pool and the frames it stands for.
struct TVideoItem {
  TYUVImage* Image;
  // The frame the taker asked for.
  int32_t Aux;
  // The frame the image holds; kNoFrame for none.
  int32_t Frame;
};

class TOrvVideoExtractor : public TActiveMonitor {
 public:
  static constexpr int32_t kNoFrame = -2;
  // An image whose content was lost: the farthest frame from any request.
  static constexpr int32_t kLostFrame = -2147483647;

  TOrvVideoExtractor(TFrameSource* source, bool ownsSource);

  // The pool grows by the image; the extractor takes a reference.
  void AddImage(TYUVImage* image);
  int32_t FrameIndexAtTime(double ms) const;
  void FrameTimeRange(int32_t index, double& startMs, double& endMs) const;
  // With wait, returns once the frame is in the pool, the worker ended, or
  // waitLimitMs passed (0: no limit).
  void RequestFrameAt(double ms, bool wait, uint32_t waitLimitMs = 0);
  // True when the item holds exactly the frame of ms; rate is the caller's
  // drawing rate, used to ask for the next frame ahead.
  bool TakeFrameAt(double ms, double rate, TVideoItem& item);
  void ReturnFrame(TVideoItem& item);
  void Shutdown();

  bool Loop = false;
  int32_t Requested();
  int32_t CachedCount();
  bool Finished() const { return finished_.load(); }
  const TVideoParams& Params() const { return params_; }

 protected:
  void Dispose() override;

 private:
  // The worker, with a reference of its own to the source.
  void Run(TFrameSource* source);
  void ContentLost(TYUVImage* image);
  // Index in the cache of the item holding frame, -1 when none.
  int32_t FindCached(int32_t frame) const;
  void ReleaseCache();

  TFrameSource* source_;
  bool ownsSource_;
  TVideoParams params_;
  std::vector<TVideoItem> cache_;
  int32_t requested_;
  std::atomic<bool> finished_;
  bool lowered_;
};

}  // namespace cv

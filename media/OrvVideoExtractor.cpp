/*
 * Keeps a pool of YUV images filled with decoded frames by a worker thread while a drawing thread
 * takes and returns them. The two sides meet in cache_ and requested_, both guarded by the
 * object's monitor: RequestFrameAt and TakeFrameAt post a frame number, and Run decodes it into
 * the pooled image farthest from it. An image taken out by either side is absent from cache_ until
 * it is pushed back, so seeking and rendering can run without the monitor. Images must be added
 * before the worker can decode.
 */
#include "media/OrvVideoExtractor.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"OrvVideoExtractor";
constexpr int kNilSourceLine = 73;
constexpr int kCacheGrowthLine = 137;
constexpr int kNotYuvImageLine = 280;
constexpr size_t kFirstCacheCapacity = 4;

// Leaves the monitor at the end of the scope but does not enter it, so Enter must come directly
// before it.
struct Entered {
  cvMonitors::TMonitor* monitor;
  ~Entered() { monitor->Leave(); }
};

// Computed in 64 bits because kLostFrame to frame 2147483647 is 4294967294 apart, which overflows
// an int32_t.
int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

}  // namespace

TOrvVideoExtractor::TOrvVideoExtractor(TFrameSource* source, bool ownsSource)
    : source_(source), ownsSource_(ownsSource), requested_(kNoFrame) {
  if (!source_) AssertFailure(u"", kUnit, kNilSourceLine);
  params_ = source_->Params();
  // The worker holds its own reference, dropped when it ends.
  cv::AddRef(source_);
  // Holding the monitor while the thread starts makes Run stop at its first Enter until lowered_
  // is set and the priority is changed.
  Enter();
  {
    Entered guard{this};
    TFrameSource* workerSource = source_;
    if (StartThread([this, workerSource] { Run(workerSource); }, false)) {
      // Below the drawing thread until its first frame is decoded.
      if (TThread* worker = Worker()) worker->SetPriority(worker->GetPriority() - 1);
      lowered_ = true;
    } else {
      // Without a worker nobody else would drop the extra reference or end a waiting
      // RequestFrameAt, so both are settled here.
      finished_.store(true);
      workerSource->Free();
    }
  }
}

void TOrvVideoExtractor::Dispose() {
  if (ownsSource_) cv::Free(std::exchange(source_, nullptr));
  ReleaseCache();
  TActiveMonitor::Dispose();
}

void TOrvVideoExtractor::ReleaseCache() {
  for (TVideoItem& item : cache_) cv::Free(std::exchange(item.Image, nullptr));
  cache_.clear();
}

// The caller must hold the monitor, and the index is valid only until cache_ next changes.
int32_t TOrvVideoExtractor::FindCached(int32_t frame) const {
  for (size_t i = 0; i < cache_.size(); ++i)
    if (cache_[i].Frame == frame) return static_cast<int32_t>(i);
  return -1;
}

void TOrvVideoExtractor::AddImage(TYUVImage* image) {
  if (!image) return;
  Enter();
  Entered guard{this};
  image->OnContentLost = TContentLostMethod::Of<&TOrvVideoExtractor::ContentLost>(this);
  if (cache_.size() == cache_.capacity()) {
    size_t capacity = cache_.empty() ? kFirstCacheCapacity : cache_.capacity() * 2;
    if (capacity <= cache_.size()) AssertFailure(u"", kUnit, kCacheGrowthLine);
    cache_.reserve(capacity);
  }
  cv::AddRef(image);
  // The image starts with no frame. As an entry in cache_ it also lets Run go past its wait once a
  // frame is requested.
  cache_.push_back({image, kNoFrame, kNoFrame});
}

int32_t TOrvVideoExtractor::FrameIndexAtTime(double ms) const {
  // Rounds to the nearest frame: at 25 frames per second 1000 ms gives 25. With 100 frames, an
  // index of 130 becomes 30 when Loop is set and 99 otherwise; a FrameCount of 0 or less sets no
  // upper end.
  double v = std::nearbyint(ms * params_.FrameRate * 0.001);
  int64_t f = std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, 0.0, 2147483647.0)) : 0;
  int64_t count = params_.FrameCount;
  if (count > 0 && f >= count) f = Loop ? f % count : count - 1;
  return static_cast<int32_t>(f);
}

void TOrvVideoExtractor::FrameTimeRange(int32_t index, double& startMs, double& endMs) const {
  double rate = params_.FrameRate > 0 ? params_.FrameRate : 1;
  // The half frame on both sides matches the rounding in FrameIndexAtTime: frame 10 at 25 frames
  // per second covers 380 to 420 ms.
  startMs = (index - 0.5) * 1000.0 / rate;
  endMs = (index + 0.5) * 1000.0 / rate;
}

void TOrvVideoExtractor::RequestFrameAt(double ms, bool wait, uint32_t waitLimitMs) {
  Enter();
  Entered guard{this};
  // Relabelling lost images first keeps FindCached from reporting a frame whose picture is gone,
  // and makes them the first choice for reuse in Run.
  for (TVideoItem& item : cache_)
    if (item.Image && item.Image->ContentLost) item.Frame = kLostFrame;
  int32_t f = FrameIndexAtTime(ms);
  if (FindCached(f) >= 0) return;
  requested_ = f;
  if (!wait) return;
  uint32_t start = ReadMsClock();
  // Ends when the frame came, when the worker was told to stop or ended,
  // and after the limit, so a drawing thread never waits for ever.
  while (!TerminateRequested() && !finished_.load() && requested_ == f) {
    if (waitLimitMs && ReadMsClock() - start >= waitLimitMs) break;
    // The monitor is given up during the sleep, or the worker could never store the frame. It is
    // entered again before the loop condition reads requested_ and before the guard leaves it.
    Leave();
    SleepMs(1);
    Enter();
  }
}

bool TOrvVideoExtractor::TakeFrameAt(double ms, double rate, TVideoItem& item) {
  Enter();
  Entered guard{this};
  item = {nullptr, kNoFrame, kNoFrame};
  int32_t f = FrameIndexAtTime(ms);
  if (cache_.empty()) return false;
  size_t best = 0;
  for (size_t i = 1; i < cache_.size(); ++i) {
    int64_t d = Distance(cache_[i].Frame, f), bestD = Distance(cache_[best].Frame, f);
    // On equal distance the earlier frame wins: for frame 10 with 8 and 12 in the pool, 8 is
    // taken.
    if (d < bestD || (d == bestD && cache_[i].Frame < cache_[best].Frame)) best = i;
  }
  item = cache_[best];
  cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(best));
  item.Aux = f;
  // The frame due at the next drawing. At 25 frames per second and 400 ms, a drawing rate of 12.5
  // looks 80 ms ahead and gives 12; a rate of 100 gives 10 again, which is raised to 11.
  int32_t next = rate > 0 ? FrameIndexAtTime(ms + 1000.0 / rate) : f + 1;
  if (next == f) next = f + 1;
  // The taken item has already left cache_, so FindCached cannot see it and its frame is compared
  // separately.
  if (item.Frame != next && FindCached(next) < 0) requested_ = next;
  return item.Frame == f;
}

void TOrvVideoExtractor::ReturnFrame(TVideoItem& item) {
  if (!item.Image) return;
  Enter();
  Entered guard{this};
  cache_.push_back(item);
  // Emptying the caller's item makes a second return of it do nothing.
  item = {nullptr, kNoFrame, kNoFrame};
}

void TOrvVideoExtractor::ContentLost(TYUVImage* image) {
  if (!image) AssertFailure(u"", kUnit, kNotYuvImageLine);
  Enter();
  Entered guard{this};
  for (TVideoItem& item : cache_) {
    if (item.Image != image) continue;
    int32_t former = item.Frame;
    item.Frame = kNoFrame;
    // Asks for the lost frame again; negative marks such as kNoFrame are no frames and are not
    // requested.
    if (former >= 0) requested_ = former;
  }
}

int32_t TOrvVideoExtractor::Requested() {
  Enter();
  Entered guard{this};
  return requested_;
}

int32_t TOrvVideoExtractor::CachedCount() {
  Enter();
  Entered guard{this};
  return static_cast<int32_t>(cache_.size());
}

void TOrvVideoExtractor::Run(TFrameSource* source) {
  bool firstDecoded = false;
  for (;;) {
    int32_t r;
    {
      Enter();
      Entered guard{this};
      while (!TerminateRequested() && (requested_ == kNoFrame || cache_.empty())) Wait();
      if (TerminateRequested()) break;
      r = requested_;
    }
    Sleep(0);
    // Runs without the monitor, so a slow seek does not hold up the drawing thread. All that was
    // known about the pool must be checked again afterwards.
    bool ok = source->SeekToFrame(r);
    TVideoItem item{};
    {
      Enter();
      Entered guard{this};
      if (FindCached(r) >= 0) {
        // A request made while the source sought is a newer one: it stays.
        if (requested_ == r) requested_ = kNoFrame;
        continue;
      }
      // The taker may have taken every image while the source sought: the
      // request waits for one to come back.
      if (cache_.empty()) continue;
      size_t far = 0;
      for (size_t i = 1; i < cache_.size(); ++i) {
        int64_t d = Distance(cache_[i].Frame, r), farD = Distance(cache_[far].Frame, r);
        // Equal distances give up the later frame: for request 10 with 8 and 12 in the pool, 12 is
        // overwritten. For request 11 with 8, 9 and 10 it is 8.
        if (d > farD || (d == farD && cache_[i].Frame > cache_[far].Frame)) far = i;
      }
      item = cache_[far];
      cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(far));
    }
    // The image takes number r even when seeking or rendering failed, so a waiting request still
    // ends; ContentLost is cleared only on success.
    item.Frame = r;
    if (ok && source->RenderToYuv(item.Image)) item.Image->ContentLost = false;
    {
      Enter();
      Entered guard{this};
      if (!firstDecoded && lowered_) {
        if (TThread* worker = Worker()) worker->SetPriority(worker->GetPriority() + 1);
        firstDecoded = true;
      }
      cache_.push_back(item);
      // A different number means a newer request arrived during decoding, and it must survive for
      // the next round.
      if (requested_ == r) requested_ = kNoFrame;
    }
  }
  finished_.store(true);
  source->Free();
}

void TOrvVideoExtractor::Shutdown() {
  Enter();
  Entered guard{this};
  Terminate();
  // An image the worker is rendering at this moment is not in cache_ and may be pushed back later;
  // Dispose calls ReleaseCache again for it.
  ReleaseCache();
}

}  // namespace cv

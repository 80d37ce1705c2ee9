#include "media/OrvVideoExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/SysLock.h"
#include "tests/media/VideoTestSupport.h"

namespace cv::testing {
namespace {

// A source whose frames are their own numbers, written into the Y plane.
class TCountingSource : public TFrameSource {
 public:
  TCountingSource(double rate, int32_t count) {
    params_.FrameRate = rate;
    params_.FrameCount = count;
    params_.Width = params_.Height = 2;
  }
  bool SeekToFrame(int32_t frame) override {
    std::lock_guard<std::mutex> guard(lock);
    seeks.push_back(frame);
    current_ = frame;
    return true;
  }
  bool RenderToYuv(TYUVImage* target) override {
    ++renders;
    TBitmap* y = target->LockPlane(TYUVImage::kPlaneY);
    if (!y) return false;
    auto* d = static_cast<TDirectBitmap*>(y);
    d->RowAddress(0)[0] = static_cast<uint8_t>(current_);
    d->RowAddress(0)[1] = static_cast<uint8_t>(current_ >> 8);
    target->UnlockAll();
    return true;
  }
  bool RenderToBitmap(TBitmap*) override { return false; }
  std::atomic<int32_t> renders{0};
  std::vector<int32_t> Seeks() {
    std::lock_guard<std::mutex> guard(lock);
    return seeks;
  }

 private:
  std::mutex lock;
  std::vector<int32_t> seeks;
  int32_t current_ = -1;
};

int32_t Shown(const TVideoItem& item) {
  auto* image = static_cast<TMemoryYUV*>(item.Image);
  const uint8_t* row = image->Plane(0)->RowAddress(0);
  return row[0] | row[1] << 8;
}

struct Extractor {
  TCountingSource* source;
  TOrvVideoExtractor* extractor;
  Extractor(double rate, int32_t count, int images) {
    source = New<TCountingSource>(rate, count);
    extractor = New<TOrvVideoExtractor>(source, true);
    for (int i = 0; i < images; ++i) {
      auto* image = New<TMemoryYUV>(2, 2, TYUVImage::kLayoutYuv);
      extractor->AddImage(image);
      image->Free();
    }
  }
  ~Extractor() {
    extractor->Shutdown();
    extractor->WaitForThread();
    extractor->Free();
  }
  // Waits (bounded) until the worker has nothing left to do.
  void Settle() {
    for (int i = 0; i < 2000 && extractor->Requested() != TOrvVideoExtractor::kNoFrame; ++i) SleepMs(1);
  }
};

TEST(OrvVideoExtractor, FrameIndicesAndTimeRanges) {
  Extractor e(25, 100, 0);
  EXPECT_EQ(e.extractor->FrameIndexAtTime(1000), 25);
  EXPECT_EQ(e.extractor->FrameIndexAtTime(5000), 99);
  EXPECT_EQ(e.extractor->FrameIndexAtTime(-50), 0);
  e.extractor->Loop = true;
  EXPECT_EQ(e.extractor->FrameIndexAtTime(5000), 25);
  double start, end;
  e.extractor->FrameTimeRange(10, start, end);
  EXPECT_DOUBLE_EQ(start, 380);
  EXPECT_DOUBLE_EQ(end, 420);
}

TEST(OrvVideoExtractor, TakesTheNearestFrameAndAsksForTheNextOne) {
  Extractor e(25, 100, 2);
  TVideoItem item{};
  e.extractor->RequestFrameAt(4 * 40, true, 2000);
  e.extractor->RequestFrameAt(6 * 40, true, 2000);
  // Wanted 5: frames 4 and 6 are as near, the earlier wins.
  EXPECT_FALSE(e.extractor->TakeFrameAt(5 * 40, 0, item));
  EXPECT_EQ(item.Frame, 4);
  EXPECT_EQ(item.Aux, 5);
  EXPECT_EQ(Shown(item), 4);
  EXPECT_EQ(e.extractor->Requested(), TOrvVideoExtractor::kNoFrame) << "6 is cached already";
  e.extractor->ReturnFrame(item);
  EXPECT_EQ(item.Image, nullptr);
  // Taking 6 at 25 frames a second asks for 7.
  EXPECT_TRUE(e.extractor->TakeFrameAt(6 * 40, 25, item));
  EXPECT_EQ(Shown(item), 6);
  // The worker may have decoded 7 already; taking it below shows it was asked for.
  const int32_t asked = e.extractor->Requested();
  EXPECT_TRUE(asked == 7 || asked == TOrvVideoExtractor::kNoFrame) << asked;
  e.extractor->ReturnFrame(item);
  e.Settle();
  EXPECT_TRUE(e.extractor->TakeFrameAt(7 * 40, 25, item));
  EXPECT_EQ(Shown(item), 7);
  e.extractor->ReturnFrame(item);
}

TEST(OrvVideoExtractor, ADrawerAtSixtyHertzGetsEveryFrameOfItsTime) {
  Extractor e(25, 1000, 3);
  e.extractor->RequestFrameAt(0, true, 2000);
  int exact = 0, draws = 0;
  for (int tick = 0; tick < 120; ++tick) {
    double ms = tick * 1000.0 / 60;
    // The drawer waits (bounded) for its frame, as a show paused for the
    // decoder would; the frame it then takes is the one of its time.
    e.extractor->RequestFrameAt(ms, true, 2000);
    TVideoItem item{};
    if (e.extractor->TakeFrameAt(ms, 60, item)) ++exact;
    ++draws;
    EXPECT_EQ(Shown(item), e.extractor->FrameIndexAtTime(ms)) << tick;
    e.extractor->ReturnFrame(item);
  }
  EXPECT_EQ(exact, draws);
  // Consecutive draws of one frame never decode it twice.
  std::vector<int32_t> seeks = e.source->Seeks();
  std::vector<int32_t> sorted = seeks;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(OrvVideoExtractor, LostContentIsDecodedAgainAndAnEmptyCacheGivesNothing) {
  Extractor e(25, 100, 1);
  e.extractor->RequestFrameAt(7 * 40, true, 2000);
  TVideoItem item{};
  ASSERT_TRUE(e.extractor->TakeFrameAt(7 * 40, 0, item));
  TYUVImage* image = item.Image;
  // Returned, the one image goes on to frame 8, asked for ahead.
  e.extractor->ReturnFrame(item);
  e.Settle();
  // The loss asks for the frame again; the worker may already have decoded
  // it when the test looks, so the decodes are counted.
  const int32_t rendered = e.source->renders;
  image->OnContentLost(image);
  for (int i = 0; i < 2000 && e.source->renders == rendered; ++i) SleepMs(1);
  e.Settle();
  EXPECT_EQ(e.source->renders, rendered + 1);
  ASSERT_TRUE(e.extractor->TakeFrameAt(8 * 40, 0, item));
  TVideoItem none{};
  EXPECT_FALSE(e.extractor->TakeFrameAt(0, 0, none)) << "the only image is taken";
  EXPECT_EQ(none.Image, nullptr);
  e.extractor->ReturnFrame(item);
  e.extractor->Shutdown();
  EXPECT_FALSE(e.extractor->TakeFrameAt(0, 0, none));
}

TEST(OrvVideoExtractor, AWaitForAFrameEndsWhenTheWorkerHasFinished) {
  Extractor e(25, 100, 1);
  e.extractor->Shutdown();
  e.extractor->WaitForThread();
  // Would wait for ever without the finished test; no limit given here.
  e.extractor->RequestFrameAt(1000, true);
  EXPECT_TRUE(e.extractor->Finished());
}

TEST(OrvVideoExtractor, TakesRacingTheWorkerKeepItRunning) {
  Extractor e(25, 100000, 2);
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    for (int i = 0; i < 3000 && !stop; ++i) {
      TVideoItem a{}, b{};
      e.extractor->TakeFrameAt(i * 7.0, 0, a);
      e.extractor->TakeFrameAt(i * 7.0 + 40, 0, b);
      e.extractor->ReturnFrame(a);
      e.extractor->ReturnFrame(b);
    }
  });
  drawer.join();
  EXPECT_FALSE(e.extractor->Finished()) << "the worker survived takes during its seeks";
  e.extractor->RequestFrameAt(123 * 40, true, 5000);
  TVideoItem item{};
  EXPECT_TRUE(e.extractor->TakeFrameAt(123 * 40, 0, item));
  e.extractor->ReturnFrame(item);
}

}  // namespace
}  // namespace cv::testing

/*
 * Measures and draws six different fonts from four threads through the shared font service, and
 * compares the widths with those measured beforehand on one thread. For drawing it only requires
 * that an image comes back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "imaging/cvImage.h"
#include "text/winFontUtils.h"

namespace {

using namespace cv;

// Every routine takes its own screen DC and the font engine serialises the
// face work, so threads that measure and draw at once get the figures one
// thread alone gets.
TEST(FontUtilsThreads, MeasuringAndDrawingFromManyThreads) {
  struct Job {
    TFontParams font;
    std::u16string text;
  };
  std::vector<Job> jobs;
  const char16_t* faces[] = {u"Arial", u"Times New Roman", u"Courier New"};
  for (int i = 0; i < 6; ++i) {
    TFontParams font;
    // Faces repeat after three jobs while sizes run from 8 to 23 points, so no two jobs share a
    // font: job 5 is Courier New, 23 points, opaque.
    InitFontParams(font, faces[i % 3], 8.0f + 3 * i, static_cast<TFontStyles>(i % 4), MakeFColor(255, 255, 255),
                   MakeFColor(0, 0, 0), i % 2 == 0);
    jobs.push_back({font, u"Quick brown fox " + std::u16string(1, char16_t(u'a' + i))});
  }
  TFontUtils* service = GetFontUtils();
  std::vector<int32_t> expected;
  for (const auto& job : jobs) expected.push_back(service->MeasureText(job.font, job.text, 1, int32_t(job.text.size())));

  std::atomic<int> mismatches{0}, missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads start one job apart, so in a given round the four work on different jobs: in
        // round 4 they take 4, 5, 0 and 1.
        size_t i = static_cast<size_t>(t + round) % jobs.size();
        const Job& job = jobs[i];
        if (service->MeasureText(job.font, job.text, 1, int32_t(job.text.size())) != expected[i]) ++mismatches;
        TPoint offset{};
        TImage* image = service->RenderText(job.font, job.text, 1, int32_t(job.text.size()), offset);
        if (!image) ++missing;
        // The caller owns the image RenderText returns.
        Free(image);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(missing.load(), 0);
}

}  // namespace

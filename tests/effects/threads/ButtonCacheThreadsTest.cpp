// Producers of two shows render buttons of one theme at once, as the loader
// and the image-task worker do: the process-wide picture cache is shared,
// each theme picture is kept once, and every button comes out whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/cvStream.h"
#include "effects/ButtonGenerator2.h"
#include "tests/effects/ButtonTestTools.h"

namespace cv::effects {
namespace {

struct TLoader {
  std::atomic<int> loads{0};
  TImage* Load(const std::u16string&) {
    ++loads;
    return buttontest::ThemePicture(0);
  }
};

TEST(ButtonCacheThreads, ConcurrentRendersShareTheCache) {
  TLoader loader;
  constexpr int kThreads = 4, kRounds = 20;
  std::vector<TRef<TButtonProducer>> producers;
  for (int i = 0; i < kThreads; ++i) {
    producers.push_back(TRef<TButtonProducer>::Adopt(New<TButtonProducer>()));
    producers.back()->pictureLoader = TButtonPictureLoader::Of<&TLoader::Load>(&loader);
    TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(buttontest::ThemeIni()));
    producers.back()->LoadTheme(stream.Get(), u"threads");
  }
  std::atomic<int> whole{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        TRef<TImage> b = TRef<TImage>::Adopt(producers[size_t(i)]->RenderButton(0, 60 + round, 0, 0, 0));
        if (b && b->GetTextureBitmap(true, false, false)->Width == 60 + round &&
            buttontest::PixelOf(b.Get(), 0, 0) == buttontest::ThemePixel(0, 0, 0))
          ++whole;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(whole.load(), kThreads * kRounds);
  // The normal state's one picture is loaded at most once per thread that
  // missed it at the same time, kept once, and never loaded again.
  TRef<TImage> again = TRef<TImage>::Adopt(producers[0]->RenderButton(0, 60, 0, 0, 0));
  const int loads = loader.loads.load();
  EXPECT_GE(loads, 1);
  EXPECT_LE(loads, kThreads);
  producers[1]->RenderButton(0, 61, 0, 0, 0)->Release();
  EXPECT_EQ(loader.loads.load(), loads);
}

}  // namespace
}  // namespace cv::effects

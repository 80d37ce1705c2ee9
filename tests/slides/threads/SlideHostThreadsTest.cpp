// Pseudo file names of one slide host resolved at once on the loader and the
// user-interface thread: both go through the host's one text producer and
// mask generator, which the host's lock keeps to one name at a time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/cvStream.h"
#include "slides/cvOrvObjects4.h"

namespace cv {
namespace {

class TNoFiles : public TFileSource {
 public:
  TStream* Open(const std::u16string&) override { return nullptr; }
};

struct TSizes {
  TSize Get() { return {32, 16}; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

TEST(SlideHostThreads, GeneratorsServeOneNameAtATime) {
  TSizes sizes;
  TRef<TNoFiles> source = TRef<TNoFiles>::Adopt(New<TNoFiles>());
  TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(source.Get()));
  TRef<TOrvSlideHost> host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
      accessor.Get(), false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TSizes::Get>(&sizes),
      TOrvSlideHost::TSectionProc::Of<&TSizes::Section>(&sizes), TOrvSlideHost::TEffectResourceProc{}));
  constexpr int kRounds = 8;
  auto work = [&](int thread) {
    for (int i = 0; i < kRounds; ++i) {
      const std::u16string text = u"TextWithSize:48:24:t" + std::u16string(1, char16_t(u'a' + thread)) +
                                  std::u16string(1, char16_t(u'0' + i));
      TRef<TImage> frame = TRef<TImage>::Adopt(host->ResolveGeneratedResource(source.Get(), text));
      EXPECT_TRUE(frame);
      TRef<TImage> mask = TRef<TImage>::Adopt(host->ResolveGeneratedResource(
          source.Get(), u"PresetedMask:" + std::u16string(1, char16_t(u'1' + i)) + u"0:8:1:10:0"));
      EXPECT_TRUE(mask);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace cv

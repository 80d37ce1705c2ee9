// The slide host's extractors shared across threads: the loader builds and
// releases slides whose video objects name the clip of a slide the engine
// draws meanwhile (one extractor, one clip description, read and reloaded
// at once), and wrappers of a few keys are taken and let go on two threads
// while their last references go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvProjectUtils.h"
#include "slides/OrvVideoObject.h"
#include "slides/cvOrvObjects4.h"
#include "tests/core/IniTestUtils.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// These tests share one slide host between threads and check that its extractor wrappers are
// shared by key and leave its list with their last holder. The struct holds the project tree and
// answers the host's two callbacks, the slide size and the lookup of a section. The fixture makes
// a short clip with ffmpeg and a project whose slide has two video objects on that clip. One test
// draws a slide while another thread builds and drops more of them; the other takes and frees
// wrappers directly.
struct TShowFiles {
  TRef<TIniFile> tree;
  TSize Get() { return {32, 24}; }
  TIniList* Section(std::u16string_view name) { return FindSection(tree.Get(), name); }
};

class VideoExtractorsThreads : public r3dtest::DrawerTest {
 protected:
  void SetUp() override {
    // The limit is static and so outlives the fixture; TearDown puts the default back for later
    // tests.
    TExtractorWrapper::SetFrameWaitLimit(120000);
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("cvtest-video-threads-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    clip = (dir / "clip.mp4").string();
    // One second at 25 frames per second, so a frame lasts 40 ms, the step both loops below use.
    // It needs ffmpeg on the path; if the command fails, the fatal check ends SetUp and the test
    // body is not run.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=s=32x24:r=25:d=1 -c:v libx264 -pix_fmt yuv420p '" +
                           clip + "'")
                              .c_str()),
              0);
    // Objects a and b name the same ClipGUID, so either of them leads to the one extractor.
    files.tree = LoadIni(
        "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Tracks]\nobject c:VideoClip\nClipGUID={C}\n"
        "FileName=" + clip + "\nDuration=1000\nend\n[Slide1]\nobject Container:Root\nGUID={R}\n"
        "object a:Video\nGUID={A}\nClipGUID={C}\nFitMode=None\nend\nobject b:Video\nGUID={B}\nClipGUID={C}\n"
        "FitMode=None\nend\nend\n");
    TRef<TRealFileSource> source = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        New<TFileAccessor>(source.Get()), true, u"", TOrvSlideHost::TSlideSizeProc::Of<&TShowFiles::Get>(&files),
        TOrvSlideHost::TSectionProc::Of<&TShowFiles::Section>(&files), TOrvSlideHost::TEffectResourceProc{}));
  }
  void TearDown() override {
    TExtractorWrapper::SetFrameWaitLimit(TExtractorWrapper::kFrameWaitMs);
    // The host goes before the tree, since its section callback reads files.tree. The folder is
    // removed last, after the decoder threads have closed the clip.
    host.Reset();
    files.tree.Reset();
    // The decoders' threads end on their own after their extractors went;
    // they close their files, so they must be done before the process ends.
    EXPECT_EQ(WaitActiveThreadsDone(60000), 0);
    r3dtest::DrawerTest::TearDown();
    fs::remove_all(dir);
  }
  // Builds a new slide from the same section at each call. Slides made this way share nothing but
  // the host and the tree, so whatever their videos have in common comes from the host.
  TRef<TOrvSlide> Slide() {
    TRef<TOrvSlide> slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 0, nullptr));
    slide->Load(FindSection(files.tree.Get(), u"Main"), FindSection(files.tree.Get(), u"Slide1"),
                FindSection(files.tree.Get(), u"Times"), false, 0, 0, 0, false);
    return slide;
  }

  fs::path dir;
  std::string clip;
  TShowFiles files;
  // Holds callbacks bound to the address of files, so it is declared after it and destroyed before
  // it.
  TRef<TOrvSlideHost> host;
};

TEST_F(VideoExtractorsThreads, TheLoaderBuildsSlidesOfAClipTheEngineDraws) {
  Open(32, 24);
  TRef<TOrvSlide> shown = Slide();
  auto* video = dynamic_cast<TOrvVideo*>(shown->Child(0));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->extractor->extractor, nullptr);
  std::thread loader([&] {
    for (int i = 0; i < 12; ++i) {
      TRef<TOrvSlide> next = Slide();
      // Child 1 is object b, while the drawn slide uses object a. The same wrapper and clip
      // pointers show that sharing goes by the clip, not by the object or the slide.
      auto* other = dynamic_cast<TOrvVideo*>(next->Child(1));
      EXPECT_EQ(other->extractor, video->extractor);
      EXPECT_EQ(other->clip, video->clip);
      // Asks the shared extractor for times from 0 to 440 while the main thread asks for 0 to 920,
      // so the two compete for different positions in one clip.
      next->UpdateFrame(screen, 40.0 * i);
    }
  });
  for (int frame = 0; frame < 24; ++frame) {
    const double t = 40.0 * frame;
    // Update takes the time in the show, hence the added start; UpdateFrame takes the time within
    // the slide.
    shown->Update(shown->start + t, true);
    shown->UpdateFrame(screen, t);
    drawer->BeginScene();
    screen->Clear(0xFF000000u, true);
    drawer->DrawItem(shown.Get(), ScreenView());
    drawer->EndScene();
  }
  loader.join();
  // The loader's slides are gone by now, and the shown slide still holds the single wrapper.
  // Dropping that slide as well must empty the list.
  EXPECT_EQ(host->extractors->Count(), 1);
  shown.Reset();
  EXPECT_EQ(host->extractors->Count(), 0);
}

TEST_F(VideoExtractorsThreads, WrappersTakenAndLetGoOnTwoThreads) {
  auto work = [&](int thread) {
    for (int i = 0; i < 400; ++i) {
      // Three names and two indexes give six keys. Threads 0 and 2 use the same three, as do 1 and
      // 3, so a wrapper's last reference can go on one thread while another asks for its key. For
      // example, thread 3 at i = 4 takes "{K1}" with index 1.
      const std::u16string key = JoinIndexAndName(u"{K" + std::u16string(1, char16_t(u'0' + i % 3)) + u"}", thread % 2);
      TExtractorWrapper* wrapper = host->GetExtractor(key);
      EXPECT_EQ(wrapper->key, key);
      TExtractorWrapper* again = host->GetExtractor(key);
      EXPECT_EQ(again, wrapper) << "one wrapper per key while it is held";
      // Each GetExtractor is matched by one Free. The wrapper must not be touched after the
      // second, which may have been the last reference.
      again->Free();
      wrapper->Free();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(host->extractors->Count(), 0);
}

}  // namespace
}  // namespace cv

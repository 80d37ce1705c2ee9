// Slides loaded on the loader thread from the open show's project tree,
// half of them without a "Root" container, which their load appends, while
// the engine's thread walks the slide sections under its read scope and an
// editor writes keyframe values back: every read of the load holds the
// tree's lock, and the append holds it as the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/cvIni.h"
#include "core/cvStrings.h"
#include "core/cvUtils.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjectProps.h"
#include "slides/cvOrvSlideUtils3.h"
#include "slides/cvOrvTimings2.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

constexpr int kSlides = 24;

bool HasRoot(int number) { return number % 2 == 0; }

std::string Project() {
  std::string text = "[Main]\nopt_scr_width=1920\nopt_scr_height=1080\nopt_bstyle=1\nopt_bcolor=255\n[Times]\n"
                     "opt_slidescount=" + std::to_string(kSlides) + "\n";
  for (int i = 1; i <= kSlides; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 3000) + "\n";
  for (int i = 1; i <= kSlides; ++i) {
    text += "[Slide" + std::to_string(i) + "]\n";
    if (!HasRoot(i)) {
      // Its own gradient and a time scale, read from the section itself.
      text += "bstyle=3\nbcolorstyle=1\nbcolor1=16711680\nbcolor2=65280\nScaleMode=1\nScaleTimes=1500,0,0\n";
      continue;
    }
    text += "object Container:Root\nGUID={R" + std::to_string(i) + "}\n";
    for (int o = 0; o < 3; ++o) {
      text += "object i" + std::to_string(o) + ":Image\nGUID={I" + std::to_string(i) + "-" + std::to_string(o) +
              "}\nFitMode=None\n";
      for (int k = 0; k < 3; ++k)
        text += "object k:KeyPoint\nTime=" + std::to_string(k * 1000) + "\nOpacity=" + std::to_string(k * 40) +
                "\nend\n";
      text += "end\n";
    }
    text += "end\n";
  }
  return text;
}

int64_t ReadAll(TIniList* node) {
  int64_t sum = 0;
  for (int32_t i = 0; i < node->Count(); ++i) {
    TIniItem* child = node->Child(i);
    sum += int64_t(GetValue(child).size()) + 1;
    if (auto* list = dynamic_cast<TIniList*>(child)) sum += ReadAll(list);
  }
  return sum;
}

int32_t RootsOf(TIniList* section) {
  int32_t roots = 0;
  for (TIniObject* o = section->FirstObject(); o; o = section->NextObject(o))
    if (o->ValueBytes().ToUnicode() == u"Root") ++roots;
  return roots;
}

TEST(SlideLoadThreads, SlidesLoadUnderTheTreeLockWhileOthersReadAndWrite) {
  TRef<TIniFile> tree = LoadIni(Project());
  TRef<TProjectTreeLock> lock = TRef<TProjectTreeLock>::Adopt(New<TProjectTreeLock>());
  BindProjectTreeLock(tree.Get(), lock.Get());
  {
    TRef<TFileAccessor> accessor = DiskAccessor();
    TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, false));
    TRef<TSlideProducer> producer = TRef<TSlideProducer>::Adopt(
        New<TSlideProducer>(source.Get(), false, TOrvSlideHost::TEffectResourceProc{}, nullptr));
    TRef<TTiming> timing = TRef<TTiming>::Adopt(New<TTiming>(0));
    producer->SetCurrentTiming(timing.Get());
    producer->SetWindowSize({1920, 1080}, 100, 100, false);

    std::atomic<bool> done{false};
    std::atomic<int> gradients{0};
    std::atomic<int64_t> walks{0};
    std::thread loader([&] {
      for (int round = 0; round < 3; ++round)
        for (int32_t i = -1; i < kSlides; ++i) {
          TRef<TDrawContainer> container = TRef<TDrawContainer>::Adopt(producer->BuildContainer(i));
          if (i >= 0 && !HasRoot(i + 1) && container->slide && container->slide->background.style == kBackGradient5)
            ++gradients;
        }
      done = true;
    });
    std::thread engine([&] {
      while (!done.load()) {
        TProjectTreeRead scope(tree.Get());
        for (int i = 1; i <= kSlides; ++i) walks += ReadAll(FindSection(tree.Get(), u"Slide" + IntToDecStr(i)));
      }
    });
    std::thread editor([&] {
      TIniObject* root;
      {
        TProjectTreeRead scope(tree.Get());
        root = FindSection(tree.Get(), u"Slide2")->FirstObject();
      }
      TRef<TOrvObjectProps> props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());
      LoadObjectProps(props.Get(), root, {3000, 0, 0});
      for (int n = 0; !done.load() || n < 30; ++n) {
        TOrvObjectProps* object = props->Child(n % props->ChildCount());
        object->KeyFrame(n % object->KeyFrameCount())->SetRowValue(0, n % 100);
      }
    });
    loader.join();
    engine.join();
    editor.join();
    EXPECT_EQ(gradients.load(), 3 * kSlides / 2) << "the slides' own backgrounds";
    EXPECT_GT(walks.load(), 0);
  }
  // One "Root" each: the first load appended it, the later ones found it.
  for (int i = 1; i <= kSlides; ++i)
    EXPECT_EQ(RootsOf(FindSection(tree.Get(), u"Slide" + IntToDecStr(i))), 1) << "Slide" << i;
  UnbindProjectTree(tree.Get());
}

}  // namespace
}  // namespace cv

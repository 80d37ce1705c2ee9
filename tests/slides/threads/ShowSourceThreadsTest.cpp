// The show source of an opened show, read by the slide loader, the engine
// and the music player at once while another unit writes into the project
// tree under its lock, as slides write their missing "Root" containers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "core/cvUtils.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvSource2.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

// A show of 24 slides is built as text, parsed into a tree bound to a reader-writer lock, and read
// through one TOrvSource by three threads while a fourth adds a container to each slide section.
// The loader and the writer do a fixed amount of work; the engine and music threads repeat until
// the stop flag is set. The test checks that slide lookups stay right during the writes, that some
// transitions were read and that each section ends up with its "Root".
constexpr int kSlides = 24;

std::string Project() {
  std::string text =
      "[Main]\nobject TheEffect:AnEffect\n  time=800\n"
      "  object hourhand:hourhand\n    stdidx=4\n    key=action\n    action=11\n    direction=100000001\n  end\n"
      "  object Fancy:custom\n    sectionfield=a\n    a=11\n    checked=1\n    slide_10=F0\n    slide_01=F1\n  end\n"
      "end\n[Times]\nopt_slidescount=" +
      std::to_string(kSlides) + "\n";
  // Slide i ends at i*3000, which makes each slide 3000 long and lets the engine thread work out
  // the expected index from a time.
  for (int i = 1; i <= kSlides; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 3000) + "\n";
  const char* refs[] = {"default", "defowntime", "fancy", "mosaic", "push"};
  for (int i = 1; i <= kSlides; ++i) {
    text += "[Slide" + std::to_string(i) + "]\nPers_EndAction=" + (i % 3 ? "timer" : "loop") + "\n";
    // Slides 5, 10, 15 and 20 get no effect object, so the readers also meet sections without one;
    // the others take refs[1] to refs[4] in turn.
    if (i % 5 != 0) text += "object TheEffect:AnEffect\n  ref=" + std::string(refs[i % 5]) + "\n  direction=0100\nend\n";
  }
  return text;
}

TEST(ShowSourceThreads, ReadersAndATreeWriter) {
  TRef<TIniFile> tree = LoadIni(Project());
  TRef<TProjectTreeLock> lock = TRef<TProjectTreeLock>::Adopt(New<TProjectTreeLock>());
  BindProjectTreeLock(tree.Get(), lock.Get());
  {
    TRef<TFileAccessor> accessor = DiskAccessor();
    TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, false));
    std::atomic<bool> stop{false};
    std::atomic<int> transitions{0};

    std::thread loader([&] {
      for (int round = 0; round < 15; ++round)
        for (int32_t i = 0; i < kSlides; ++i) {
          double length;
          float softness;
          TRef<TOrvEffect> effect = TRef<TOrvEffect>::Adopt(ReadSlideTransition(source.Get(), i, length, softness));
          // A slide may yield no effect, so only the non-null results are counted.
          if (effect) ++transitions;
        }
    });
    std::thread engine([&] {
      while (!stop.load())
        for (int32_t i = 0; i < kSlides; ++i) {
          double value;
          source->GetEndAction(i, value);
          std::u16string program;
          source->GetRunApp(i, program);
          // One past the start keeps the time clear of the boundary between two slides: for i = 2,
          // 6001 falls in the slide from 6000 to 9000.
          EXPECT_EQ(source->FindSlideAtTime(i * 3000.0 + 1), i);
        }
    });
    std::thread music([&] {
      while (!stop.load())
        for (int32_t i = -1; i <= kSlides; ++i) {
          source->GetEffectManager()->GetTransitionTime(i);
          if (TEffectProp* entry = source->GetEffectManager()->GetSlideEffect(i)) entry->GetValue(u"time");
        }
    });
    std::thread writer([&] {
      for (int32_t i = 0; i < kSlides; ++i) {
        // The write scope is taken anew for each slide, so the readers can get in between two
        // changes. The container and its item are added under one scope, and no reader holding the
        // lock sees the one without the other.
        TProjectTreeWrite scope(tree.Get());
        auto* root = New<TIniObject>(tree->FindSection(u"Slide" + IntToDecStr(i + 1)), u"Container", u"Root");
        SetValue(FindOrAddItem(root, u"written"), u"1");
      }
    });
    // The two threads with a fixed amount of work are joined first. Setting stop before that could
    // end the readers while the tree is still being written; joining the readers before setting it
    // would wait forever.
    loader.join();
    writer.join();
    stop.store(true);
    engine.join();
    music.join();
    EXPECT_GT(transitions.load(), 0);
  }
  for (int32_t i = 0; i < kSlides; ++i)
    EXPECT_NE(tree->FindSection(u"Slide" + IntToDecStr(i + 1))->FindObjectOfType(u"Container", u"Root"), nullptr);
  // The lock is declared after the tree and so is destroyed first; the binding has to be removed
  // while both still exist.
  UnbindProjectTree(tree.Get());
}

}  // namespace
}  // namespace cv

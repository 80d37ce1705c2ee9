// The effect manager read by several threads at once, as the engine, the
// slide loader and the music player read it: once the tree is completed
// when the show opens, reading leaves the tree as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "effects/OrvEffManager.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

std::string Project(int slides) {
  std::string text =
      "[Main]\nobject TheEffect:AnEffect\n  time=1000\n"
      "  object dissolve:dissolve\n    stdidx=2\n    checked=1\n  end\n"
      "  object Fancy:custom\n    sectionfield=a\n    a=11\n    checked=1\n"
      "    slide_10=F0\n    slide_01=F1\n    userprops=1\n    prop1=id:speed\n    speed=3\n  end\n"
      "  object Plain:custom\n    sectionfield=checked\n    checked=1\n  end\n"
      "end\n[Times]\nopt_slidescount=" +
      std::to_string(slides) + "\n";
  const char* refs[] = {"default", "defowntime", "fancy", "plain", "dissolve", "quick"};
  for (int i = 1; i <= slides; ++i)
    text += "[Slide" + std::to_string(i) + "]\n" + (i % 7 == 0 ? std::string() :
            "object TheEffect:AnEffect\n  ref=" + std::string(refs[i % 6]) + "\nend\n");
  return text;
}

TEST(EffectManagerThreads, ReadersLeaveTheCompletedTreeAlone) {
  constexpr int kSlides = 40;
  TRef<TIniFile> tree = LoadIni(Project(kSlides));
  TRef<TORVEffectManager> manager = TRef<TORVEffectManager>::Adopt(CreateEffectManager(tree.Get(), 0, 0));
  manager->CompleteTree();
  const std::string before = SaveIni(tree.Get());

  std::vector<std::vector<int32_t>> times(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < times.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Every index from -1 to kSlides once, each thread from elsewhere.
        for (int32_t i = 0; i < kSlides + 2; ++i) {
          const int32_t slide = (i + static_cast<int32_t>(t) * 11) % (kSlides + 2) - 1;
          times[t].push_back(manager->GetTransitionTime(slide));
          if (TEffectProp* entry = manager->GetSlideEffect(slide)) {
            entry->GetValue(u"time");
            entry->GetCheckState();
            for (int32_t v = 0; v < entry->GetVariantCount(); ++v)
              if (entry->IsVariantEnabled(v)) Free(entry->GetVariantSection(v));
          }
        }
        manager->HasEnabledDefinitions();
        for (int32_t d = 0; d < manager->GetDefinitionCount(); ++d) manager->GetDefinition(d)->GetTypeName();
      }
    });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(SaveIni(tree.Get()), before);
  for (size_t t = 1; t < times.size(); ++t) {
    std::vector<int32_t> a = times[0], b = times[t];
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(manager->GetTransitionTime(0), 1000);  // defowntime, written back when opened
  EXPECT_NE(tree->FindSection(u"effect_F0"), nullptr);
  EXPECT_NE(tree->FindSection(u"effect_plain"), nullptr);
}

}  // namespace
}  // namespace cv

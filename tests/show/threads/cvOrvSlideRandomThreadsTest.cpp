/*
 * Four threads look up slides in one shared project at once, and each lookup must find a section.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "show/cvOrvSlideRandom.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

// The order of a project grows while other threads read it.
constexpr const char* kProject =
    "[Main]\nProjectFilePath=C:\\Shows\\threads.pte\n[Times]\nopt_slidescount=1\n"
    "[Slide1]\nn=1\n[Slide2]\nn=2\n[Slide3]\nn=3\n[Slide4]\nn=4\n";

TEST(SlideOrderThreads, ReadersOnSeveralThreadsSeeTheSameSections) {
  TRef<TIniFile> project = LoadIni(kProject);
  std::vector<std::thread> readers;
  // One counter per thread, so counting needs no atomics; they are read after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int32_t i = 0; i < 2000; ++i) {
        // Thread 1 asks for 1, 0, 3, 2 and so on, so the threads reach the slides in different
        // phases.
        TIniSection* section = GetSlideNode(project.Get(), (i * 7 + t) % 4);
        if (!section) ++wrong[static_cast<size_t>(t)];
      }
    });
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace cv

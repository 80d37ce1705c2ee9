#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "core/cvUtils.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

// The first lookups of a fresh tree make its key buckets; several threads
// may make them at once and all find every key.
TEST(IniThreads, FirstLookupsFromSeveralThreadsFindEveryKey) {
  std::string text = "[Main]\n";
  for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  for (int round = 0; round < 20; ++round) {
    TRef<TIniFile> tree = LoadIni(text);
    TIniSection* main = FindSection(tree.Get(), u"Main");
    ASSERT_NE(main, nullptr);
    std::vector<int> missing(4, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i)
          if (!FindItem(main, u"key" + IntToDecStr(i))) ++missing[static_cast<size_t>(t)];
      });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(missing, std::vector<int>(4, 0));
  }
}

}  // namespace
}  // namespace cv

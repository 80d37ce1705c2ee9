/*
 * Checks that SplitRun can run on several threads at once through the shared replacer. Each text
 * is first split on the main thread to get the expected pieces, then every text gets its own
 * thread that splits it twenty times and compares. Failures are counted in atomics and judged
 * after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "text/winFontSubstitute.h"

namespace {

using namespace cv;

struct Piece {
  int32_t start;
  int32_t count;
  std::u16string face;
  bool supported;
  bool operator==(const Piece&) const = default;
};

// The sink is the replacer's one callback while a split runs, so splits
// from several threads at once must still each reach only their own sink,
// with the pieces one thread alone gets.
TEST(FontSubstitutionThreads, SplitsFromManyThreadsReachTheirOwnSinks) {
  TFontReplacer* replacer = GetFontReplacer();
  ASSERT_NE(replacer, nullptr);
  TFontParams font;
  InitFontParams(font, u"Arial", 12, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  const std::u16string texts[] = {u"plain Latin", u"ab\u0633\u0644\u0627\u0645cd", u"xe\u0301y\u4E2D",
                                  u"ab \u05D0\u05D1\u05D2 cd"};
  // The text comes by reference because the sink tells its own text by address, which a copy would
  // change.
  auto split = [&](const std::u16string& text, bool& strayText) {
    std::vector<Piece> pieces;
    replacer->SplitRun(text, 1, static_cast<int32_t>(text.size()), font,
                       [&](const std::u16string& seen, int32_t start, int32_t count, const TFontParams& used,
                           bool supported, bool&) {
                         // Compares addresses, not contents: a sink called for another thread's
                         // split would see another string object.
                         if (&seen != &text) strayText = true;
                         pieces.push_back({start, count, used.Name, supported});
                       });
    return pieces;
  };
  // Filled before the threads start and only read by them, so it needs no lock.
  std::vector<std::vector<Piece>> expected;
  for (const std::u16string& text : texts) {
    bool stray = false;
    expected.push_back(split(text, stray));
    ASSERT_FALSE(expected.back().empty());
  }

  std::atomic<int> mismatches{0}, strays{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(texts); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        bool stray = false;
        if (split(texts[t], stray) != expected[t]) ++mismatches;
        if (stray) ++strays;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(strays.load(), 0);
}

}  // namespace

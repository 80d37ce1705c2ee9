#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "show/cvOrvLoader2.h"
#include "show/cvProjectTreeLock.h"
#include "tests/show/AccessorTestTools.h"

namespace cv {
namespace {

using namespace accessortest;

class ProjectTreeThreadsTest : public TFolderTest {};

// The project tree of an opened show, written by one thread (as the slide
// loader adds what a slide lacks) and read by four others (engine, music,
// interface), each under the tree's lock.
TEST_F(ProjectTreeThreadsTest, ReadersAndAWriterShareTheTreeUnderItsLock) {
  constexpr int kReaders = 4;
  constexpr int kWrites = 300;
  auto locator = Own(OpenProjectShow(WriteFile("p.orv", "[Main]\r\nopt_scr_width=800\r\n[Times]\r\nopt_slidescount=1\r\n")));
  ASSERT_TRUE(locator);
  TIniFile* tree = locator->ProjectTree;
  std::atomic<bool> done{false};
  std::atomic<int> wrongWidth{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        TProjectTreeRead read(tree);
        if (IniReadInteger(tree, u"Main", u"opt_scr_width", 0) != 800) ++wrongWidth;
        TIniSection* slides = tree->FindSection(u"Slides");
        if (slides) (void)GetValue(slides->FindItem(u"last"));
        TIniSection* times = tree->FindSection(u"Times");
        if (times) (void)times->Count();
      }
    });
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      TProjectTreeWrite write(tree);
      TIniSection* slides = tree->FindOrAddSection(u"Slides");
      WriteString(slides, u"last", std::u16string(u"slide") + char16_t(u'0' + i % 10));
      WriteString(tree->FindOrAddSection(u"Times"), u"opt_synchpos" + std::u16string(1, char16_t(u'A' + i % 26)), u"1");
      // A writer reads back inside its own hold.
      TProjectTreeRead nested(tree);
      (void)IniReadInteger(tree, u"Main", u"opt_scr_width", 0);
    }
  });
  writer.join();
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrongWidth.load(), 0);
  TProjectTreeRead read(tree);
  EXPECT_EQ(tree->FindSection(u"Times")->Count(), 1 + 26);
}

TEST(ProjectTreeLock, AReaderNeverBecomesAWriter) {
  auto lock = Own(New<TProjectTreeLock>());
  lock->BeginRead();
  lock->BeginRead();
  EXPECT_THROW(lock->BeginWrite(), EAssertionFailed);
  lock->EndRead();
  lock->EndRead();
  lock->BeginWrite();
  EXPECT_TRUE(lock->HeldForWriting());
  lock->BeginWrite();
  lock->EndWrite();
  EXPECT_TRUE(lock->HeldForWriting());
  lock->EndWrite();
  EXPECT_FALSE(lock->HeldForWriting());
  // A tree no locator opened is nobody else's: its scopes lock nothing.
  auto tree = Own(New<TIniFile>());
  TProjectTreeWrite write(tree.Get());
  TProjectTreeRead read(tree.Get());
}

}  // namespace
}  // namespace cv

/*
 * Checks how a show's settings text turns into a music play list and a table of per-slide sound
 * comments. The text builders write the sections, TestSource makes a show of the joined text, and
 * Settings builds the music source that the tests read back. The play list test works on a list of
 * its own, without a show. Times throughout are in the same unit as the slide positions.
 */
#include "music/cvOrvMusicSource2.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"
#include "show/cvOrvSlideRandom.h"
#include "tests/music/MusicTestSupport.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

// Position n is where slide n ends, so a slide starts at the position before it. With a step of
// 1000, slide 3 runs from 2000 to 3000.
std::string SlideTimes(int count, int step) {
  std::string text = "[Times]\nopt_slidescount=" + std::to_string(count) + "\n";
  for (int n = 1; n <= count; ++n) text += "opt_synchpos" + std::to_string(n) + "=" + std::to_string(n * step) + "\n";
  return text;
}

std::string Comment(int slide, int duration) {
  return "[Slide" + std::to_string(slide) + "]\nobject M:Music\nobject C:TSoundComment\nFileName=c" +
         std::to_string(slide) + ".wav\nDuration=" + std::to_string(duration) + "\nend\nend\n";
}

// The extra lines go directly into the Music object, ahead of the nested options object, so a
// property such as music_disable belongs to the music itself.
std::string Music(int duration, bool repeat, const std::string& extra = "") {
  return "object Music1:Music\n" + extra + "object O:TMusicOptions\nIsRepeat=" + (repeat ? "1" : "0") +
         "\nend\nobject T:TMusicTrack\nobject I:TMusicItem\nFileName=m.wav\nDuration=" + std::to_string(duration) +
         "\nend\nend\nend\n";
}

// Callers declare the show before the settings, so the settings are released while their show
// still exists.
TRef<TOrvMusicSource> Settings(const TestSource& show) {
  return TRef<TOrvMusicSource>::Adopt(New<TOrvMusicSource>(show.source.Get()));
}

TEST(PlayList, ItemsPastTheEndPlayInLaterPasses) {
  auto list = TRef<TPlayList>::Adopt(New<TPlayList>());
  EXPECT_EQ(list->GetItem(3).Name, u"");
  list->AddFile(u"a", 40000);
  EXPECT_EQ(list->Capacity(), 1u);
  list->AddFile(u"b", 60000);
  EXPECT_EQ(list->Capacity(), 8u);
  EXPECT_EQ(list->Total(), 100000);
  TPlayListItem item = list->GetItem(5);
  EXPECT_EQ(item.Name, u"b");
  // Index 5 in a list of two is the second file in the third pass: two full passes of 100000 plus
  // the 40000 of the first file.
  EXPECT_EQ(item.Start, 240000);
  EXPECT_THROW(list->GetItem(-1), EAssertionFailed);
}

TEST(MusicSettings, MusicDisableDropsCommentsToo) {
  TestSource show("[Main]\n" + Music(5000, false, "music_disable=1\n") + SlideTimes(2, 4000) + Comment(1, 3000));
  auto settings = Settings(show);
  EXPECT_FALSE(settings->Enabled());
  EXPECT_EQ(settings->GetSlideInfoCount(), 0);
  EXPECT_EQ(settings->PlayList()->Count(), 0);
}

TEST(MusicSettings, SyncModeRepeatNeedsRoomInTheShow) {
  // The show lasts 60000. In sync mode the repeat survives with music of 59800, 200 short of the
  // end, and is dropped at 59801. Without sync mode even music longer than the show keeps its
  // repeat.
  struct Case {
    int music;
    bool sync;
    bool repeat;
  } cases[] = {{70000, true, false}, {59800, true, true}, {59801, true, false}, {70000, false, true}};
  for (const Case& c : cases) {
    TestSource show("[Main]\nopt_syncmode=" + std::string(c.sync ? "1" : "0") + "\n" + Music(c.music, true) +
                    SlideTimes(1, 60000));
    auto settings = Settings(show);
    ASSERT_TRUE(settings->Enabled());
    ASSERT_EQ(settings->PlayList()->Count(), 1);
    EXPECT_EQ(settings->PlayList()->Total(), c.music);
    EXPECT_EQ(settings->Repeat(), c.repeat) << c.music;
    EXPECT_EQ(settings->PlayList()->Repeat(), c.repeat);
  }
}

TEST(MusicSettings, CommentLimits) {
  // The comment of slide 3 asks for 100000. Normally it is cut to its own slide, 1000. When sounds
  // play fully it may run on to the next slide that has a comment: slide 7 starts at 6000, so 6000
  // - 2000 leaves 4000.
  struct Case {
    bool fullyPlay;
    double length;
  } cases[] = {{false, 1000}, {true, 4000}};
  for (const Case& c : cases) {
    TestSource show("[Main]\nopt_fullyplaysound=" + std::string(c.fullyPlay ? "1" : "0") + "\n" +
                    SlideTimes(10, 1000) + Comment(3, 100000) + Comment(7, 500));
    auto settings = Settings(show);
    ASSERT_EQ(settings->GetSlideInfoCount(), 10);
    TSlideMusicInfo* info = settings->GetSlideInfo(2);
    EXPECT_EQ(info->Start, 2000);
    EXPECT_EQ(info->NextSlide, 3);
    EXPECT_EQ(info->CommentLength, c.length);
    EXPECT_FALSE(info->CommentName.empty());
    EXPECT_EQ(settings->GetSlideInfo(6)->CommentLength, 500);
    // NextSlide is a zero-based index. The last of ten slides gives 0, not 10, which would lie
    // past the table.
    EXPECT_EQ(settings->GetSlideInfo(9)->NextSlide, 0);
    EXPECT_TRUE(settings->GetSlideInfo(0)->CommentName.empty());
  }
}

TEST(MusicSettings, MissingSlideNodeHasNoMusicAndTheShowGoesOn) {
  testing::LogCapture log;
  TestSource show("[Main]\nopt_fullyplaysound=1\n" + SlideTimes(4, 1000) + Comment(1, 9000) + Comment(4, 500));
  ASSERT_TRUE(show.source);
  ASSERT_EQ(GetSlideNode(show.tree.Get(), 1), nullptr);
  auto settings = Settings(show);
  ASSERT_EQ(settings->GetSlideInfoCount(), 4);
  // The comment may cross slides 2 and 3, which have no section, and stops where slide 4 starts
  // its own at 3000.
  EXPECT_EQ(settings->GetSlideInfo(0)->CommentLength, 3000);
  EXPECT_TRUE(settings->GetSlideInfo(1)->CommentName.empty());
  EXPECT_EQ(settings->GetSlideInfo(1)->Start, 1000);
  EXPECT_EQ(settings->GetSlideInfo(3)->CommentLength, 500);
  EXPECT_TRUE(log.Has(u"Slide not Found: slide 2"));
}

TEST(MusicSettings, ShowIsRequired) { EXPECT_THROW(New<TOrvMusicSource>(nullptr), EAssertionFailed); }

}  // namespace
}  // namespace cv

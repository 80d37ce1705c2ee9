/*
 * Builds small show projects as INI text, converts their music and slide comments into composite
 * descriptions, and checks where the items land, how long they last and how their volume envelopes
 * run. Item, MainMusic and Times produce the text; Convert runs the reader over the parsed tree
 * and loads both descriptions back by the names the reader left behind. The last test goes on to
 * sound: it mixes the converted composites to PCM and compares them with files that sox builds
 * from the same timings. Project times are in milliseconds, sox arguments in seconds.
 */
#include "music/MusicConverterUnit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvIni.h"
#include "music/CompositeDecoder.h"
#include "tests/core/IniTestUtils.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/music/MusicTestSupport.h"

namespace cv {
namespace {

using testing::Path16;
using testing::Pcm;

// The keys must end with a newline, because the closing end is appended straight after them.
std::string Item(const std::string& name, const std::string& keys) {
  return "object " + name + ":TMusicItem\n" + keys + "end\n";
}

// The body lands inside Track1; the two ends after it close the track and then Music1.
std::string MainMusic(const std::string& body) {
  return "[Main]\nobject Music1:Music\nobject Track1:TMusicTrack\n" + body + "end\nend\n";
}

// Slide n ends at n * step, so Times(3, 1000) writes 1000, 2000 and 3000, and slide 3 starts at
// 2000.
std::string Times(int count, int step) {
  std::string text = "[Times]\nopt_slidescount=" + std::to_string(count) + "\n";
  for (int n = 1; n <= count; ++n) text += "opt_synchpos" + std::to_string(n) + "=" + std::to_string(n * step) + "\n";
  return text;
}

// Keeps the reader beside the two loaded descriptions, so a test can set its lengths and linked
// slides against the items.
struct Converted {
  TRef<TCompositeParams> music;
  TRef<TCompositeParams> comment;
  TRef<TMusicOptionsReader> reader;
};

// The tree may be null when only a slide comment is converted; musicOwner is where the Music
// object is looked up. A maxComment of 0 means no limit.
Converted Convert(TIniFile* tree, TIniList* musicOwner, int32_t maxComment = 0) {
  Converted out;
  out.reader = TRef<TMusicOptionsReader>::Adopt(New<TMusicOptionsReader>(tree));
  // Has to be set before ConvertMusic, which works out the cut lengths.
  out.reader->MaxCommentLength = maxComment;
  out.reader->ConvertMusic(FindObjectByType(musicOwner, kMusicObjectType), {}, -1, true);
  out.music = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
  out.music->LoadFromName(out.reader->MusicName);
  out.comment = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
  out.comment->LoadFromName(out.reader->CommentName);
  return out;
}

// Point times count from the start of the item, not of the show: a fade-in at the head of an item
// placed at 8000 still begins at 0. The envelope index has to exist, so check the count first
// where that is in doubt.
std::vector<TVolumeItem> PointsOf(TCompositeItem* item, int envelope) {
  return item->Envelopes->Envelope(envelope)->Points();
}

// B enters 2000 ms before A ends: 10000 - 2000 = 8000, and the whole lasts 8000 + 10000 = 18000.
// Both fades cover that same stretch, written as 8000 to 10000 in A's own time and 0 to 2000 in
// B's.
TEST(MusicConverter, CrossFadeOfTwoItems) {
  TRef<TIniFile> tree = LoadIni(MainMusic(Item("A", "FileName=a.wav\nDuration=10000\n") +
                                          Item("B", "FileName=b.wav\nDuration=10000\nCrossMode=0\nCross=2000\n")));
  Converted c = Convert(tree.Get(), FindSection(tree.Get(), u"Main"));
  EXPECT_EQ(c.reader->MusicLength, 18000);
  ASSERT_EQ(c.music->Count(), 2);
  TCompositeItem* a = c.music->Item(0);
  TCompositeItem* b = c.music->Item(1);
  EXPECT_EQ(a->TimeLine, 0);
  EXPECT_EQ(b->TimeLine, 8000);
  ASSERT_EQ(a->Envelopes->Count(), 1);
  auto fadeOut = PointsOf(a, 0);
  ASSERT_EQ(fadeOut.size(), 2u);
  EXPECT_EQ(fadeOut[0].Time, 8000);
  EXPECT_EQ(fadeOut[0].Value, 1000);
  EXPECT_EQ(fadeOut[1].Time, 10000);
  EXPECT_EQ(fadeOut[1].Value, 0);
  ASSERT_EQ(b->Envelopes->Count(), 1);
  auto fadeIn = PointsOf(b, 0);
  ASSERT_EQ(fadeIn.size(), 2u);
  EXPECT_EQ(fadeIn[0].Value, 0);
  EXPECT_EQ(fadeIn[1].Time, 2000);
  EXPECT_EQ(fadeIn[1].Value, 1000);
}

// A fills 0 to 3000 and the silent item 3000 to 5000, so P starts at 5000 + 1000 = 6000. Slide 3
// starts at 8000, which puts L at 8000 + 300 = 8300, leaves P 8300 - 6000 = 2300 and ends the
// music at 8300 + 1000 = 9300.
TEST(MusicConverter, SilentItemsLinkedItemsAndPauses) {
  const std::string items = Item("A", "FileName=a.wav\nDuration=3000\n") +
                            Item("Mute", "FileName=m.wav\nDuration=2000\nVolume=0\n") +
                            Item("P", "FileName=p.wav\nDuration=5000\nCrossMode=1\nPause=1000\n") +
                            Item("L", "FileName=l.wav\nDuration=1000\nGUID={L1}\nCrossMode=1\nPause=300\n");
  TRef<TIniFile> tree = LoadIni(MainMusic(items) + Times(4, 4000) + "[Slide3]\nLinkedAudio={X}{L1}\n");
  Converted c = Convert(tree.Get(), FindSection(tree.Get(), u"Main"));
  ASSERT_EQ(c.music->Count(), 3);
  // The silent item is gone, but its time went by: the paused item starts
  // after it and its pause.
  EXPECT_EQ(c.music->Item(1)->FileName, u"p.wav");
  EXPECT_EQ(c.music->Item(1)->TimeLine, 6000);
  // The linked item starts with slide 3 (8000 ms, its pause added) and cuts
  // the item before it there.
  EXPECT_EQ(c.music->Item(1)->Duration, 2300);
  EXPECT_EQ(c.music->Item(2)->TimeLine, 8300);
  EXPECT_EQ(c.reader->MusicLength, 9300);
  // {X} is recorded although no item carries that GUID. Slides count from 0 here, so [Slide3] is
  // stored as 2.
  EXPECT_EQ(c.reader->LinkedSlides.count("{X}"), 1u);
  EXPECT_EQ(c.reader->LinkedSlides.at("{L1}"), 2);
}

// Creating the reader is enough to fill the links and slide starts; ConvertMusic is not called. A
// value that does not open with a brace gives no link at all, while a last group without its
// closing brace is kept as written.
TEST(MusicConverter, LinkedAudioGroups) {
  TRef<TIniFile> tree = LoadIni(Times(3, 1000) + "[Slide1]\nLinkedAudio={a}{b}\n[Slide2]\nLinkedAudio=x{c}\n"
                                                 "[Slide3]\nLinkedAudio={d\n");
  auto reader = TRef<TMusicOptionsReader>::Adopt(New<TMusicOptionsReader>(tree.Get()));
  EXPECT_EQ(reader->LinkedSlides.size(), 3u);
  EXPECT_EQ(reader->LinkedSlides.at("{a}"), 0);
  EXPECT_EQ(reader->LinkedSlides.at("{b}"), 0);
  EXPECT_EQ(reader->LinkedSlides.count("{c}"), 0u);
  EXPECT_EQ(reader->LinkedSlides.at("{d"), 2);
  ASSERT_EQ(reader->SlideStarts.size(), 3u);
  EXPECT_EQ(reader->SlideStarts[2], 2000);
}

// The pause counts towards the limit. With 4000, the item keeps 4000 - 1000 = 3000; with 800 the
// pause alone exceeds the limit, so no item is made and the length is 0.
TEST(MusicConverter, CommentWithPauseKeepsItsOwnDuration) {
  struct Case {
    int32_t limit;
    int32_t itemDuration;
    int32_t commentLength;
  } cases[] = {{0, 5000, 6000}, {4000, 3000, 4000}, {800, 0, 0}};
  TRef<TIniFile> tree = LoadIni("[Slide1]\nobject M:Music\nobject C:TSoundComment\nFileName=c.wav\nPause=1000\n"
                                "Duration=5000\nFadeOut=500\nend\nend\n");
  for (const Case& test : cases) {
    Converted c = Convert(nullptr, FindSection(tree.Get(), u"Slide1"), test.limit);
    EXPECT_EQ(c.reader->CommentLength, test.commentLength) << test.limit;
    if (test.itemDuration == 0) {
      EXPECT_EQ(c.comment->Count(), 0);
      continue;
    }
    ASSERT_EQ(c.comment->Count(), 1);
    TCompositeItem* item = c.comment->Item(0);
    EXPECT_EQ(item->TimeLine, 1000);
    EXPECT_EQ(item->Duration, test.itemDuration);
    auto fade = PointsOf(item, 0);
    ASSERT_EQ(fade.size(), 2u);
    // The fade-out stays tied to the end of the cut item: 4500 to 5000 without a limit, 2500 to
    // 3000 with the limit of 4000.
    EXPECT_EQ(fade[0].Time, test.itemDuration - 500);
    EXPECT_EQ(fade[1].Time, test.itemDuration);
  }
  // A file name of ERROR gives no comment time, in spite of the 5000 ms the item declares.
  TRef<TIniFile> error = LoadIni("[S]\nobject M:Music\nobject C:TSoundComment\nFileName=ERROR\nDuration=5000\nend\nend\n");
  EXPECT_EQ(Convert(nullptr, FindSection(error.Get(), u"S")).reader->CommentLength, 0);
}

// Of the four clips the GIF and the muted one are left out, while the one nested inside a KeyPoint
// is still found.
TEST(MusicConverter, VideoClipsGiveSoundButGifsDoNot) {
  TRef<TIniFile> tree = LoadIni(Times(2, 10000) +
                                "[Slide2]\nobject Root:Container\nobject V1:Video\nFileName=clip.mp4\n"
                                "StartORVTime=500\nStartVideoTime=250\nDuration=3000\nLoadFromDisk=1\nend\n"
                                "object V2:Video\nFileName=anim.gif\nDuration=3000\nend\n"
                                "object V3:Video\nFileName=muted.mp4\nMute=1\nDuration=3000\nend\n"
                                "object K:KeyPoint\nobject V4:Video\nFileName=deep.mp4\nDuration=99000\nend\nend\n"
                                "end\n");
  TVideoSounds sounds = CollectVideoSounds(tree.Get(), nullptr, FindSection(tree.Get(), u"Slide2"));
  ASSERT_EQ(sounds.size(), 2u);
  // LoadFromDisk=1 turns into a prefix of the name. Start counts from the start of the slide: 500,
  // not 10500.
  EXPECT_EQ(sounds[0].Name, u"LoadFromDisk:clip.mp4");
  EXPECT_EQ(sounds[0].Start, 500);
  EXPECT_EQ(sounds[0].Offset, 250);
  EXPECT_EQ(sounds[0].Duration, 3000);
  // Cut to the slide: it lasts from 10000 to 20000 ms.
  EXPECT_EQ(sounds[1].Name, u"deep.mp4");
  EXPECT_EQ(sounds[1].Duration, 10000);
}

// Adds the sox side of the comparison: source tones, reference items put in place by effects, and
// a tolerant sample check.
class MusicMixTest : public testing::MediaTest {
 protected:
  // At a volume of 0.3, two tones sounding together stay within 0.6 of full scale, so the mix
  // cannot clip.
  bool Tone(const std::string& name, int hz, double seconds) {
    return Sox(name, "-r 44100 -c 2 -b 16 -e signed-integer",
               "synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.3");
  }
  // sox's version of one item: trimmed, faded and padded to its place.
  bool Place(const std::string& from, const std::string& to, const std::string& effects) {
    // -R keeps sox's random numbers repeatable and -D turns off its automatic dither, which would
    // otherwise add noise to the reference.
    return Run("sox -V1 -R -D " + File(from) + " " + File(to) + " " + effects);
  }
  void ExpectClose(const Pcm& ours, const std::string& reference) {
    Pcm theirs = testing::ReadWavData(dir_ / reference);
    ASSERT_FALSE(theirs.empty());
    // Our mix may be longer; what goes beyond the reference is not compared.
    ASSERT_GE(ours.size(), theirs.size());
    // Receives an index into interleaved samples, so the message halves it to get frames before
    // working out milliseconds.
    size_t at = 0;
    // The fades of both sides step their gains one frame apart, and the
    // mixer leaves gains within 1 % of unity as they are; a cross-fade or an
    // item placed a frame off would differ by hundreds.
    EXPECT_LE(testing::MaxDifference(ours, theirs, at, 0.0102), 40) << "at sample " << at << " (" << at / 2 * 1000 / 44100
                                                            << " ms)";
  }
};

TEST_F(MusicMixTest, ConvertedProjectMixesAsSoxDoes) {
  ASSERT_TRUE(Tone("a.wav", 440, 6));
  ASSERT_TRUE(Tone("b.wav", 660, 5));
  ASSERT_TRUE(Tone("c.wav", 330, 3));
  ASSERT_TRUE(Tone("d.wav", 550, 2));
  auto path = [&](const char* name) { return (dir_ / name).string(); };
  // B starts at 6000 - 2000 = 4000. C is linked to slide 3 and starts at 8000, which cuts B from
  // 5000 to 4000 ms; the music ends at 8000 + 3000 = 11000.
  TRef<TIniFile> tree =
      LoadIni(MainMusic(Item("A", "FileName=" + path("a.wav") + "\nDuration=6000\n") +
                        Item("B", "FileName=" + path("b.wav") + "\nDuration=5000\nCrossMode=0\nCross=2000\n") +
                        Item("C", "FileName=" + path("c.wav") + "\nDuration=3000\nGUID={C}\n")) +
              Times(3, 4000) + "[Slide2]\nobject M:Music\nobject V:TSoundComment\nFileName=" + path("d.wav") +
              "\nPause=1000\nDuration=2000\nFadeOut=500\nend\nend\n[Slide3]\nLinkedAudio={C}\n");
  Converted music = Convert(tree.Get(), FindSection(tree.Get(), u"Main"));
  ASSERT_EQ(music.reader->MusicLength, 11000);
  ASSERT_TRUE(Place("a.wav", "A.wav", "trim 0 6 fade t 0.01 6 0.01 fade t 0 6 2"));
  // Padding comes last, so the fade times count from the item's own start: B fades in over the 2 s
  // it shares with A and is then moved to 4 s.
  ASSERT_TRUE(Place("b.wav", "B.wav", "trim 0 4 fade t 0.01 4 0.01 fade t 2 pad 4"));
  ASSERT_TRUE(Place("c.wav", "C.wav", "trim 0 3 fade t 0.01 3 0.01 pad 8"));
  // The explicit -v 1 matters: when mixing without it, sox scales its inputs down by their number.
  ASSERT_TRUE(Run("sox -V1 -R -D -m -v 1 " + File("A.wav") + " -v 1 " + File("B.wav") + " -v 1 " + File("C.wav") +
                  " " + File("music.wav")));
  ExpectClose(testing::MixComposite(music.reader->MusicName, 11000), "music.wav");

  // The limit of 4000 cuts nothing here, as pause and item together take 1000 + 2000 = 3000.
  Converted comment = Convert(tree.Get(), FindSection(tree.Get(), u"Slide2"), 4000);
  ASSERT_EQ(comment.reader->CommentLength, 3000);
  ASSERT_TRUE(Place("d.wav", "comment.wav", "trim 0 2 fade t 0.01 2 0.01 fade t 0 2 0.5 pad 1"));
  ExpectClose(testing::MixComposite(comment.reader->CommentName, 3000), "comment.wav");
}

}  // namespace
}  // namespace cv

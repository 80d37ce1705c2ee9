/*
 * Checks how sounds described by a text are mixed into one 16-bit stereo stream. The mixing tests
 * write small WAV files of constant level into a test folder, describe them as timed items with
 * volume envelopes, and turn the description into a name with SaveToName. MixComposite decodes
 * that name, so the text form is exercised along with the mixer, and single samples of the result
 * are compared. Further tests look at the description itself: loading, joining, limits on
 * hand-written text, and the parsing of volume curves.
 */
#include "music/CompositeDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "tests/core/IniTestUtils.h"
#include "tests/music/MusicTestSupport.h"

namespace cv {
namespace {

using testing::Level;
using testing::Path16;
using testing::Pcm;
using testing::WriteWav;

// With 10000 as the level, a gain in thousandths can be read off the result: 980 gives 9800 and 2
// gives 20.
constexpr int16_t kLevel = 10000;

// Sample of the left channel at a time of the mix.
int16_t At(const Pcm& pcm, int ms) { return pcm[static_cast<size_t>(CompositeBytes(ms) / 2)]; }

class CompositeTest : public testing::TestFolder {
 protected:
  // The path is returned as UTF-16, as items store it. Using a name again in one test means the
  // same file.
  std::u16string Wav(const std::string& name, const Pcm& samples) {
    WriteWav(dir_ / name, samples);
    return Path16(dir_ / name);
  }
  // Adopt takes over the reference that New returns. Tests that load a description pass 0, because
  // LoadFromName sets the duration.
  TRef<TCompositeParams> Params(int32_t duration) {
    auto params = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
    params->Duration = duration;
    return params;
  }
};

// The cases near the limits matter here: 995 must give 10000 rather than 9950, and a master of 1
// must give 0 rather than 10, while 2 is already applied.
TEST_F(CompositeTest, GainsOfItemAndMasterEnvelopes) {
  struct Case {
    std::vector<int32_t> itemValues;
    int32_t master;  // -1: no master envelope
    int16_t expected;
  } cases[] = {
      {{}, -1, kLevel},
      {{995}, -1, kLevel},       // 0.995 counts as unity
      {{980}, -1, 9800},         // scaled
      {{1200}, -1, 12000},       // above unity
      {{5, 1}, -1, 0},           // 0.000005: the item's samples are dropped
      {{500, 500}, -1, 2500},    // envelopes multiply
      {{}, 1, 0},                // a master gain of 0.001 silences
      {{}, 2, 20},
      {{}, 500, 5000},
  };
  const std::u16string file = Wav("level.wav", Level(kLevel, 1000));
  for (const Case& c : cases) {
    auto params = Params(1000);
    TCompositeItem* item = params->AddItem(file, 0);
    item->Duration = 1000;
    // Each value gets an envelope of its own with a single point at 0, which still holds at 500
    // ms. So {500, 500} gives 0.5 * 0.5 * 10000 = 2500.
    for (int32_t v : c.itemValues) item->AddEnvelope()->AddPoint(0, v);
    if (c.master >= 0) params->MasterList()->AddEnvelope()->AddPoint(0, c.master);
    Pcm mix = testing::MixComposite(params->SaveToName(), 1000);
    EXPECT_EQ(At(mix, 500), c.expected) << "item values " << c.itemValues.size() << " master " << c.master;
  }
}

TEST_F(CompositeTest, FullScaleItemsClipInsteadOfWrapping) {
  // Two items of 30000 add up to 60000, which would wrap to -5536 in 16 bits; the mix must stop at
  // 32767, or at -32768 on the negative side.
  for (int16_t level : {int16_t{30000}, int16_t{-30000}}) {
    const std::u16string file = Wav("loud.wav", Level(level, 1000));
    auto params = Params(1000);
    for (int i = 0; i < 2; ++i) params->AddItem(file, 0)->Duration = 1000;
    Pcm mix = testing::MixComposite(params->SaveToName(), 1000);
    EXPECT_EQ(At(mix, 500), level > 0 ? 32767 : -32768);
  }
  // A gain a show may write that no 32-bit sum could hold.
  auto params = Params(1000);
  TCompositeItem* item = params->AddItem(Wav("level.wav", Level(kLevel, 1000)), 0);
  item->Duration = 1000;
  // In thousandths this is a gain of 2000000, so a sample of 10000 becomes 20000000000 before the
  // second item is added.
  item->AddEnvelope()->AddPoint(0, 2000000000);
  params->AddItem(Wav("level.wav", Level(kLevel, 1000)), 0)->Duration = 1000;
  EXPECT_EQ(At(testing::MixComposite(params->SaveToName(), 1000), 500), 32767);
}

TEST_F(CompositeTest, ItemStartsAtItsByteWithTheGeneratedFades) {
  const std::u16string file = Wav("level.wav", Level(kLevel, 2000));
  auto params = Params(3000);
  params->AddItem(file, 1000)->Duration = 1000;
  Pcm mix = testing::MixComposite(params->SaveToName(), 3000);
  // A second is 44100 frames of 4 bytes, hence 176400 bytes or 88200 samples. The index is even
  // and so falls on the left channel; start - 2 is the left sample one frame earlier.
  const size_t start = 176400 / 2;  // 1000 ms, in samples
  EXPECT_EQ(mix[start - 2], 0);
  EXPECT_GT(mix[start], 0);
  EXPECT_LT(mix[start], kLevel / 100);
  // Half way through the 10 ms fade-in, full level after it, silent again
  // after the fade-out at the item's end.
  EXPECT_NEAR(mix[start + 220 * 2], kLevel / 2, kLevel / 50);
  // 10 ms are 441 frames, and the factor 2 steps over both channels. From this frame on the level
  // must be exact, not just near.
  EXPECT_EQ(mix[start + 441 * 2], kLevel);
  EXPECT_NEAR(At(mix, 1995), kLevel / 2, kLevel / 50);
  EXPECT_EQ(At(mix, 2000), 0);
  EXPECT_EQ(At(mix, 2500), 0);
}

// Joining is plain concatenation of two names. Loading adds the durations and moves the second
// part's items by the first part's 1000 ms, so its item at 0 lands at 1000.
TEST_F(CompositeTest, JoinedDescriptionsPlayOneAfterTheOther) {
  auto first = Params(1000);
  first->AddItem(Wav("a.wav", Level(1000, 1000)), 0)->Duration = 1000;
  auto second = Params(1000);
  second->AddItem(Wav("b.wav", Level(2000, 1000)), 0)->Duration = 1000;
  const std::u16string joined = first->SaveToName() + second->SaveToName();
  auto loaded = Params(0);
  ASSERT_TRUE(loaded->LoadFromName(joined));
  EXPECT_EQ(loaded->Duration, 2000);
  ASSERT_EQ(loaded->Count(), 2);
  EXPECT_EQ(loaded->Item(1)->TimeLine, 1000);
  Pcm mix = testing::MixComposite(joined, 2000);
  EXPECT_EQ(At(mix, 500), 1000);
  EXPECT_EQ(At(mix, 1500), 2000);
}

TEST_F(CompositeTest, AnItemThatDoesNotOpenLeavesTheLaterOnesPlaying) {
  auto params = Params(7000);
  params->AddItem(Path16(dir_ / "missing.wav"), 0)->Duration = 3000;
  params->AddItem(Wav("not-a-sound.wav", Pcm{}), 500)->Duration = 3000;
  // Starts more than the 5 s look-ahead after the failed items.
  params->AddItem(Wav("level.wav", Level(kLevel, 1000)), 6000)->Duration = 1000;
  Pcm mix = testing::MixComposite(params->SaveToName(), 7000);
  // Both broken items would be sounding at 1000 ms, so the silence shows that they add nothing.
  EXPECT_EQ(At(mix, 1000), 0);
  EXPECT_EQ(At(mix, 6500), kLevel);
}

TEST_F(CompositeTest, EnvelopeWithoutPointsIsUnity) {
  auto params = Params(1000);
  TCompositeItem* item = params->AddItem(Wav("level.wav", Level(kLevel, 1000)), 0);
  item->Duration = 1000;
  item->AddEnvelope();
  item->AddEnvelope()->AddPoint(0, 500);
  Pcm mix = testing::MixComposite(params->SaveToName(), 1000);
  EXPECT_EQ(At(mix, 500), kLevel / 2);

  // The same rule on a list used directly, without the mixer: after Prepare, SeekGain and Advance
  // the gain is still exactly 1.0.
  auto lone = TRef<TVolumeParamsList>::Adopt(New<TVolumeParamsList>());
  lone->AddEnvelope();
  lone->Prepare(1000);
  lone->SeekGain(0);
  lone->Advance(4);
  EXPECT_TRUE(lone->AllUnity());
  EXPECT_EQ(lone->Gain(), 1.0);
}

// A description text written by hand, as a show could carry it.
std::u16string NameOf(const std::string& ini) {
  // The text is parsed and saved again in its value form, since a name is the marker followed by
  // that form, not the raw lines.
  TRef<TIniFile> tree = LoadIni(ini);
  TByteString value;
  tree->SaveToValue(value);
  return kCompositeMarker + Utf8ToUtf16(value.View());
}

TEST_F(CompositeTest, FadeCountIsBoundedByWhatTheTextHolds) {
  const std::string file = (dir_ / "level.wav").string();
  WriteWav(dir_ / "level.wav", Level(kLevel, 1000));
  auto text = [&](const std::string& fadeCount) {
    return "[Main]\nDuration=1000\n[0]\nFileName=" + file + "\nTimeLine=0\nBeginTime=0\nDuration=1000\nFadeCount=" +
           fadeCount + "\n[Vol_0_3_0]\n0=0\n1=500\n";
  };
  auto params = Params(0);
  ASSERT_TRUE(params->LoadFromName(NameOf(text("1000000"))));
  ASSERT_EQ(params->Count(), 1);
  // The text claims a million envelopes but its highest section belongs to envelope 3, so four are
  // made. Envelopes 0 to 2 have no points and count as unity, which leaves the 500 of the last one
  // to halve the level.
  EXPECT_EQ(params->Item(0)->Envelopes->Count(), 4);
  EXPECT_EQ(At(testing::MixComposite(NameOf(text("1000000")), 1000), 500), kLevel / 2);
  // One above the limit or below zero refuses the whole description instead of being clamped.
  for (const char* invalid : {"1000001", "-1"}) EXPECT_FALSE(params->LoadFromName(NameOf(text(invalid))));
  // Points are read until "1" is missing or negative.
  auto points = Params(0);
  ASSERT_TRUE(points->LoadFromName(NameOf(text("4") + "[Vol_0_3_1]\n0=10\n1=-1\n")));
  EXPECT_EQ(points->Item(0)->Envelopes->Envelope(3)->Points().size(), 1u);
}

TEST_F(CompositeTest, SavedDescriptionLoadsBack) {
  auto params = Params(4000);
  TCompositeItem* item = params->AddItem(u"a\\b.wav", 250);
  item->BeginTime = 100;
  item->Duration = 3000;
  TVolumeParams* envelope = item->AddEnvelope();
  envelope->AddPoint(0, 0);
  envelope->AddPoint(2000, 1000);
  params->MasterList()->AddEnvelope()->AddPoint(0, 800);
  const std::u16string name = params->SaveToName();
  ASSERT_TRUE(IsCompositeName(name));
  EXPECT_EQ(name.find(u'\n'), std::u16string::npos);
  auto loaded = Params(0);
  // Loading reads only the text: no file a\b.wav is written here, and the load must still succeed.
  ASSERT_TRUE(loaded->LoadFromName(name));
  ASSERT_EQ(loaded->Count(), 1);
  EXPECT_EQ(loaded->Item(0)->FileName, u"a\\b.wav");
  EXPECT_EQ(loaded->Item(0)->TimeLine, 250);
  EXPECT_EQ(loaded->Item(0)->BeginTime, 100u);
  EXPECT_EQ(loaded->Item(0)->Duration, 3000);
  ASSERT_EQ(loaded->Item(0)->Envelopes->Count(), 1);
  EXPECT_EQ(loaded->Item(0)->Envelopes->Envelope(0)->Points().size(), 2u);
  ASSERT_TRUE(loaded->Master);
  EXPECT_EQ(loaded->Master->Count(), 1);
  EXPECT_EQ(loaded->SaveToName(), name);
  TMediaInfo info{};
  ASSERT_TRUE(CompositeChannelInfo(name, info));
  EXPECT_EQ(info.FormatCode, kFormatComposite);
  EXPECT_EQ(info.DurationMs, 4000);
  EXPECT_FALSE(CompositeChannelInfo(u"plain.wav", info));
  auto empty = Params(0);
  // A description without items does not load, even with a duration of 1000.
  EXPECT_FALSE(empty->LoadFromName(Params(1000)->SaveToName()));
}

TEST(VolumeCurve, PairsBecomePointsUpToTheDuration) {
  auto params = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
  TCompositeItem* item = params->AddItem(u"x.wav", 0);
  item->Duration = 2000;
  // Times 1000, 1000 (made 1001), 2000 and 3000 ms from a file start of
  // 1000 ms; the pair beyond the duration is interpolated, later ones are
  // ignored.
  ParseVolumeParams(item, u"44100:65536,44100:32768,88200:32768,132300:0,176400:65536", 1000);
  ASSERT_EQ(item->Envelopes->Count(), 1);
  const auto& points = item->Envelopes->Envelope(0)->Points();
  // Positions count 44100 to the second and 65536 is full volume, stored as 1000. Less the file
  // start, 132300 lands at 2000 ms, exactly the duration, and closes the curve with 0; 176400
  // would be 3000 ms and adds no point.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].Time, 0);
  EXPECT_EQ(points[0].Value, 1000);
  EXPECT_EQ(points[1].Time, 1);
  EXPECT_EQ(points[1].Value, 500);
  EXPECT_EQ(points[2].Time, 1000);
  EXPECT_EQ(points[3].Time, 2000);
  EXPECT_EQ(points[3].Value, 0);
}

}  // namespace
}  // namespace cv

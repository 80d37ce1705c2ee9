// The music show (tests/shows/music) played by the player on SDL's disk
// audio driver: when its MP3 items sound and how loud, and how a cross-fade
// hands one to the next, measured in the file the driver writes;
// music/rules.md says the rules in words.
#include <cmath>

#include "tests/shows/ShowsTestUtils.h"

namespace cv::showstest {
namespace {

constexpr double kRate = 44100;

// The left channel of 16-bit stereo samples.
std::vector<int16_t> LeftChannel(const std::string& bytes) {
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i)
    left[i] = int16_t(uint16_t(uint8_t(bytes[4 * i])) | uint16_t(uint8_t(bytes[4 * i + 1])) << 8);
  return left;
}

double Rms(const std::vector<int16_t>& s, double fromMs, double toMs) {
  const size_t a = size_t(fromMs * kRate / 1000), b = std::min(s.size(), size_t(toMs * kRate / 1000));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// The first sample from fromMs on whose magnitude passes the level, in ms;
// -1 when none does.
double Onset(const std::vector<int16_t>& s, double fromMs, double level) {
  for (size_t i = size_t(fromMs * kRate / 1000); i < s.size(); ++i)
    if (std::abs(double(s[i])) > level) return double(i) * 1000 / kRate;
  return -1;
}

// The last sample before toMs whose magnitude passes the level, in ms.
double Offset(const std::vector<int16_t>& s, double toMs, double level) {
  for (size_t i = std::min(s.size(), size_t(toMs * kRate / 1000)); i-- > 0;)
    if (std::abs(double(s[i])) > level) return double(i + 1) * 1000 / kRate;
  return -1;
}

// The amplitude of the frequency in the samples from fromMs to toMs: the
// magnitude of their correlation with the sine, times 2 / N.
double Amplitude(const std::vector<int16_t>& s, double frequency, double fromMs, double toMs) {
  const size_t a = size_t(fromMs * kRate / 1000), b = std::min(s.size(), size_t(toMs * kRate / 1000));
  double re = 0, im = 0;
  for (size_t i = a; i < b; ++i) {
    const double phase = 2 * 3.14159265358979323846 * frequency * double(i) / kRate;
    re += s[i] * std::cos(phase);
    im += s[i] * std::sin(phase);
  }
  return b > a ? 2 * std::hypot(re, im) / double(b - a) : 0;
}

class MusicShow : public ShowsTest {
 protected:
  // The show played once for the tests of this program: the left channel
  // of what the device played.
  const std::vector<int16_t>& Recorded() {
    static const std::vector<int16_t> recorded = [this] {
      const std::string file = (dir_ / "sound.raw").string();
      const TRun run = Player({"-exename", Pack("music.ovshow", Project("music"), Media("music"))},
                              {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file}});
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      return LeftChannel(ReadText(file));
    }();
    return recorded;
  }
};

TEST_F(MusicShow, TwoItemsSoundAtTheirTrackTimesAndVolumes) {
#if defined(__SANITIZE_ADDRESS__)
  // Once, in a loaded sanitizer run, the second item sounded 1250 ms after
  // the first instead of 1500; it never came back in quiet or loaded runs.
  // A disk-driver thread that calls back late enough for the device to
  // count as gone makes the sound clock go on by the system clock without
  // writing that stretch, so a slow build's recording can lose sound.
  GTEST_SKIP() << "a recording through SDL's disk driver in a slow sanitizer build can lose the stretches its thread "
                  "was late for";
#endif
  const fs::path media = Media("music");
  const std::vector<int16_t> reference = LeftChannel(ReadText(media / "tone.s16.ref"));
  ASSERT_GT(reference.size(), size_t(kRate / 2)) << "ffmpeg decoded the MP3";
  const double level = Rms(reference, 200, 800);
  const double peak = level * std::sqrt(2.0);

  const std::vector<int16_t>& out = Recorded();
  // Where the show's time 0 lies in the recording depends on when the
  // device opened; the rules fix the times from the first onset on.
  const double first = Onset(out, 0, peak / 4);
  ASSERT_GE(first, 0) << "the first tone sounds";
  const double second = Onset(out, first + 1250, peak / 8);
  ASSERT_GE(second, 0) << "the second tone sounds";
  EXPECT_NEAR(second - first, 1000 + 500, 20);
  EXPECT_NEAR(Offset(out, first + 1250, peak / 4) - first, 1000, 20);
  const double loud = Rms(out, first + 200, first + 800), soft = Rms(out, second + 200, second + 800);
  EXPECT_NEAR(loud / level, 1.0, 0.01);
  EXPECT_NEAR(soft / level, 0.5, 0.01);
}

TEST_F(MusicShow, ACrossFadeHandsOneItemToTheNextOverItsCrossTime) {
  const fs::path media = Media("music");
  const std::vector<int16_t> high = LeftChannel(ReadText(media / "high.s16.ref")),
                             low = LeftChannel(ReadText(media / "low.s16.ref"));
  ASSERT_GT(high.size(), size_t(kRate)) << "ffmpeg decoded the MP3s";
  ASSERT_GT(low.size(), size_t(kRate));
  const double highLevel = Amplitude(high, 1500, 500, 1500), lowLevel = Amplitude(low, 600, 500, 1500);
  const std::vector<int16_t>& out = Recorded();
  ASSERT_GT(out.size(), size_t(kRate));
  // The third item follows the second (1500 to 2500) after its pause of
  // 500 ms, at 3000; the fourth cross-fades into it over 1000 ms from
  // 3000 + 2000 - 1000 = 4000. Times are taken from the third's onset
  // (its 10 ms fade-in passes a quarter of the level after 2.5 ms).
  const double first = Onset(out, 0, Rms(LeftChannel(ReadText(media / "tone.s16.ref")), 200, 800) * std::sqrt(2.0) / 4);
  ASSERT_GE(first, 0);
  const double onset = Onset(out, first + 2750, highLevel / 4);
  ASSERT_GE(onset, 0) << "the third item sounds";
#if !defined(__SANITIZE_ADDRESS__)
  // The first item starts late in the address-sanitizer build (see above).
  EXPECT_NEAR(onset - first, 3000, 20);
#endif
  const double third = onset - 2.5;
  // Alone before the cross-fade and after it.
  EXPECT_NEAR(Amplitude(out, 1500, third + 300, third + 800) / highLevel, 1.0, 0.01);
  EXPECT_NEAR(Amplitude(out, 600, third + 300, third + 800) / lowLevel, 0.0, 0.01);
  EXPECT_NEAR(Amplitude(out, 1500, third + 2200, third + 2700) / highLevel, 0.0, 0.01);
  EXPECT_NEAR(Amplitude(out, 600, third + 2200, third + 2700) / lowLevel, 1.0, 0.01);
  // Within it the gains run linearly: the third's from 1 to 0, the
  // fourth's from 0 to 1 (20 ms windows: 30 and 12 whole periods).
  for (double f : {0.25, 0.5, 0.75}) {
    SCOPED_TRACE(f);
    const double at = third + 1000 + 1000 * f;
    EXPECT_NEAR(Amplitude(out, 1500, at - 10, at + 10) / highLevel, 1 - f, 0.01);
    EXPECT_NEAR(Amplitude(out, 600, at - 10, at + 10) / lowLevel, f, 0.01);
  }
  // The two are equally loud half-way through the cross-fade.
  double equal = -1;
  for (double at = third + 1000; at < third + 2000 && equal < 0; at += 1)
    if (Amplitude(out, 600, at - 10, at + 10) / lowLevel >= Amplitude(out, 1500, at - 10, at + 10) / highLevel) equal = at;
  EXPECT_NEAR(equal - third, 1500, 20);
}

TEST_F(MusicShow, AVoiceCommentSoundsOverTheMusicAtItsSlideTime) {
  const fs::path media = Media("music");
  const std::vector<int16_t> voice = LeftChannel(ReadText(media / "voice.s16.ref")),
                             low = LeftChannel(ReadText(media / "low.s16.ref")),
                             high = LeftChannel(ReadText(media / "high.s16.ref"));
  ASSERT_GT(voice.size(), size_t(kRate / 2)) << "ffmpeg decoded the MP3s";
  const double voiceLevel = Amplitude(voice, 2500, 200, 800), lowLevel = Amplitude(low, 600, 500, 1500);
  const std::vector<int16_t>& out = Recorded();
  ASSERT_GT(out.size(), size_t(kRate));
  // Times from the third music item's onset at 3000 (see above); the
  // comment of slide 1 begins after its "Pause" at 0 + 5000 and lasts its
  // "Duration" of 1000 ms, while the fourth item plays alone at 600 Hz.
  const double first = Onset(out, 0, Rms(LeftChannel(ReadText(media / "tone.s16.ref")), 200, 800) * std::sqrt(2.0) / 4);
  ASSERT_GE(first, 0);
  const double onset = Onset(out, first + 2750, Amplitude(high, 1500, 500, 1500) / 4);
  ASSERT_GE(onset, 0);
  const double third = onset - 2.5;
  // The comment's own onset: where its tone's amplitude (5 ms windows,
  // 12.5 periods, so only near) first passes half its level.
  double begins = -1, ends = -1;
  for (double at = third + 1500; at < third + 3500; at += 1) {
    const double a = Amplitude(out, 2500, at - 2.5, at + 2.5) / voiceLevel;
    if (begins < 0 && a > 0.5) begins = at;
    if (begins >= 0 && a > 0.5) ends = at;
  }
  ASSERT_GE(begins, 0) << "the comment sounds";
  EXPECT_NEAR(begins - third, 5000 - 3000, 20);
  EXPECT_NEAR(ends - begins, 1000, 20);
  // Over the music, each at its own level: the comment does not change the
  // music, and sounds as its file decodes.
  EXPECT_NEAR(Amplitude(out, 2500, begins + 200, begins + 800) / voiceLevel, 1.0, 0.01);
  EXPECT_NEAR(Amplitude(out, 600, begins + 200, begins + 800) / lowLevel, 1.0, 0.01);
}

}  // namespace
}  // namespace cv::showstest

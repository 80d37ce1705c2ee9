/*
 * Drives the music player step by step on a manually advanced sound device and checks when
 * channels start, how show time follows the heard output, and what seeking, barriers and stopping
 * do. PlayerTest writes two WAV files of constant level, opens a show made by ShowText and moves
 * time on in Run, where the device and its event threads go first, then the player, then the
 * loader's events. Open has to come before Run or Play. The last test works without an audio
 * player and steers the millisecond clock itself.
 */
#include "music/cvOrvMusicPlayer2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "core/SysLock.h"
#include "media/MusicClasses.h"
#include "music/cvOrvMusicSource2.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/music/MusicTestSupport.h"
#include "tests/slides/SourceTestUtils.h"
#include "winport/dsound/dsound_testing.h"

namespace cv {
namespace {

using testing::Level;
using testing::Path16;
using testing::WriteWav;

// Both levels together make 10000, well inside the 16-bit range when music and comment overlap.
constexpr int16_t kMusicLevel = 3000;
constexpr int16_t kCommentLevel = 7000;

// Slides end at 1000, 3000 and 4000 ms; the music plays 3 s from the start
// and slide 2 has a 2 s comment.
std::string ShowText(const std::string& dir, const std::string& mainKeys = "", const std::string& times = "") {
  // mainKeys must end with a newline, as the first object follows directly. A non-empty times
  // replaces the whole [Times] section, header included.
  return "[Main]\n" + mainKeys + "object Music1:Music\nobject T:TMusicTrack\nobject I:TMusicItem\nFileName=" + dir +
         "/music.wav\nDuration=3000\nend\nend\nend\n" +
         (times.empty() ? "[Times]\nopt_slidescount=3\nopt_synchpos1=1000\nopt_synchpos2=3000\nopt_synchpos3=4000\n"
                        : times) +
         "[Slide2]\nobject M:Music\nobject C:TSoundComment\nFileName=" + dir +
         "/comment.wav\nDuration=2000\nend\nend\n";
}

// Picks the player's items of one type and takes no reference to them. Finished items can still be
// in the list, so callers filter on Finished.
template <class T>
std::vector<T*> ItemsOf(TOrvMusicPlayer* player) {
  std::vector<T*> out;
  for (int32_t i = 0; i < player->Items()->Count(); ++i)
    if (auto* item = dynamic_cast<T*>(static_cast<TRefObject*>(player->Items()->GetItem(i)))) out.push_back(item);
  return out;
}

class PlayerTest : public testing::TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    WriteWav(dir_ / "music.wav", Level(kMusicLevel, 3000));
    WriteWav(dir_ / "comment.wav", Level(kCommentLevel, 2000));
    // The stepped sound has to be in place before Open creates a player, which then plays into it.
    sound_.emplace();
  }
  // Takes things down in reverse order of use: the player works on the show's source and the sound
  // output, so it goes before both.
  void TearDown() override {
    StopPlayer();
    show_.reset();
    sound_.reset();
    TestFolder::TearDown();
  }

  // The show is kept in a member because the player is built on its source. A failed assertion
  // leaves this method only, with player_ still empty.
  void Open(const std::string& text) {
    show_.emplace(text);
    ASSERT_TRUE(show_->source);
    player_ = TRef<TOrvMusicPlayer>::Adopt(New<TOrvMusicPlayer>(show_->source.Get(), false));
  }
  std::string Dir() const { return dir_.string(); }

  // The device mixes ms of time (nothing before the first buffer opened
  // the output, or after the player closed it), then every fill and poll
  // thread takes one step.
  void SoundStep(uint32_t ms) {
    // The clock and the mixed frames advance by the same time, so the two cannot drift apart.
    testsound::ManualDevice::AdvanceNs(uint64_t{ms} * 1000000u);
    // A millisecond is 44.1 frames, and the fraction is carried over to the next call. Steps of 5
    // ms give 220.5 frames, mixed as 220 and then 221.
    due_ += ms * 44.1;
    auto frames = static_cast<uint32_t>(due_);
    due_ -= frames;
    winport::dsound::MixManualDevice(nullptr, frames);
    StepDSEventThreads();
  }

  // Time goes on in steps of the player, which the loader and the sound
  // output follow.
  void Run(uint32_t ms, const std::function<void()>& afterStep = nullptr) {
    // Rounds up to whole player steps, so the time run can be slightly more than ms.
    for (uint32_t t = 0; t < ms; t += kPlayerStepMs) {
      SoundStep(kPlayerStepMs);
      player_->RunStep();
      player_->Loader()->RunEvents();
      if (afterStep) afterStep();
    }
  }
  // The one step after activation means that tests take their starting values from a player that
  // has already run while active.
  void Play() {
    player_->SetActive(true);
    Run(kPlayerStepMs);
  }

  // Disposing a channel waits until its fade has been heard, so the output
  // goes on while another thread stops the player.
  void StopPlayer() {
    // Does nothing without a player, so TearDown can call it after a test has already stopped its
    // own.
    if (!player_) return;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      player_->Stop();
      done.store(true);
    });
    while (!done.load()) SoundStep(10);
    // The thread uses player_, so it has to be finished before the reference is dropped.
    stopper.join();
    player_ = TRef<TOrvMusicPlayer>();
  }

  std::optional<testing::SteppedSound> sound_;
  std::optional<TestSource> show_;
  TRef<TOrvMusicPlayer> player_;
  // Share of a frame, below 1, that SoundStep has not mixed yet.
  double due_ = 0;
};

TEST_F(PlayerTest, ShowTimeFollowsTheHeardPosition) {
  Open(ShowText(Dir()));
  ASSERT_TRUE(player_->AudioPlayer());
  // Sound steps go by while the player is inactive: it becomes ready, but show time stays at 0.
  Run(200);
  EXPECT_TRUE(player_->IsReady());
  EXPECT_EQ(player_->GetTime(), 0);
  Play();
  // Frames are turned into milliseconds, and both starting points are taken at the same moment, so
  // the comparison covers just the 2000 ms that follow.
  const double heard0 = winport::dsound::HeardFrames() * 1000.0 / 44100;
  const double time0 = player_->GetTime();
  Run(2000);
  const double heard = winport::dsound::HeardFrames() * 1000.0 / 44100 - heard0;
  EXPECT_NEAR(player_->GetTime() - time0, heard, 25);
  // Paused, the show time holds.
  player_->SetActive(false);
  // Gives the pause time to settle before the value that must hold is read.
  Run(50);
  const double paused = player_->GetTime();
  Run(500);
  EXPECT_EQ(player_->GetTime(), paused);
}

TEST_F(PlayerTest, ChannelStartsWithinOneStepOfItsTime) {
  Open(ShowText(Dir()));
  Run(100);
  Play();
  double startedAt = -1;
  // Checked after each step, so startedAt is the show time at the end of the first step that has a
  // comment. The comment is due at 1000, where slide 2 begins.
  Run(1500, [&] {
    if (startedAt < 0 && player_->CurrentComment) startedAt = player_->GetTime();
  });
  ASSERT_GE(startedAt, 1000);
  EXPECT_LT(startedAt, 1000 + kPlayerStepMs);
  // The music sequence started at once.
  ASSERT_TRUE(player_->CurrentSequence);
  EXPECT_TRUE(player_->CurrentSequence->Running);
}

// Slide 2 starts at 1000, so a seek to 1500 needs a comment that begins 1500 - 1000 = 500 into its
// file and still ends at 3000. The clock stands still after the seek until the show is played
// again.
TEST_F(PlayerTest, SeekRecreatesTheComment) {
  Open(ShowText(Dir(), "opt_repeat=close\n"));
  Run(100);
  Play();
  Run(1200);
  ASSERT_TRUE(player_->CurrentComment);
  TPlayComment* before = player_->CurrentComment;
  player_->SetTime(1500, -1);
  EXPECT_FALSE(player_->IsClockRunning());
  EXPECT_EQ(player_->GetTime(), 1500);
  TPlayComment* fresh = nullptr;
  for (TPlayComment* comment : ItemsOf<TPlayComment>(player_.Get()))
    if (!comment->Finished && comment != before) fresh = comment;
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->Channel);
  EXPECT_EQ(fresh->Channel->StartOffset, 500);
  EXPECT_EQ(fresh->Channel->StartTime, 1500);
  EXPECT_EQ(fresh->Channel->EndTime, 3000);
  // Lets the loader deal with the new channel before the show goes on.
  Run(100);
  Play();
  Run(50);
  EXPECT_EQ(player_->CurrentComment, fresh);
}

TEST_F(PlayerTest, TimeNeverPassesTheBarrier) {
  Open(ShowText(Dir()));
  Run(100);
  player_->SetBarrier(1200);
  EXPECT_EQ(player_->GetLastBarrier(), 1200);
  Play();
  double highest = 0;
  // Takes the highest value over all steps, so a time that passed the barrier and was then set
  // back would still show.
  Run(2000, [&] { highest = std::max(highest, player_->GetTime()); });
  EXPECT_EQ(highest, 1200);
  EXPECT_EQ(player_->GetTime(), 1200);
}

// The show is 60000 ms long, so 65000 lies 5000 into the second pass. Item times do not wrap: both
// start at 65000 with an offset of 5000, and the 8000 ms comment has 3000 left, ending at 68000.
TEST_F(PlayerTest, SeekInARepeatingSyncShow) {
  const std::string times = "[Times]\nopt_slidescount=2\nopt_synchpos1=30000\nopt_synchpos2=60000\n";
  std::string text = ShowText(Dir(), "opt_syncmode=1\nopt_repeat=repeat\n", times);
  // The comment moves to slide 1, 8 s long; the music repeats.
  text.replace(text.find("[Slide2]"), 8, "[Slide1]");
  // Finds the comment's duration, as the music item has 3000.
  text.replace(text.find("Duration=2000"), 13, "Duration=8000");
  // A length of 0 replaces nothing, so the options object is inserted in front of the track.
  text.replace(text.find("object T:TMusicTrack"), 0, "object O:TMusicOptions\nIsRepeat=1\nend\n");
  Open(text);
  ASSERT_TRUE(player_->SyncMode());
  ASSERT_TRUE(player_->Settings()->Repeat());
  player_->SetTime(65000, -1);
  TPlaySequence* pass = nullptr;
  for (TPlaySequence* sequence : ItemsOf<TPlaySequence>(player_.Get()))
    if (!sequence->Finished) pass = sequence;
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->StartTime, 65000);
  EXPECT_EQ(pass->Offset, 5000);
  TPlayComment* comment = nullptr;
  for (TPlayComment* item : ItemsOf<TPlayComment>(player_.Get()))
    if (!item->Finished) comment = item;
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->Channel->StartTime, 65000);
  EXPECT_EQ(comment->Channel->StartOffset, 5000);
  EXPECT_EQ(comment->Channel->EndTime, 68000);
  Run(100);
  Play();
  Run(100);
  EXPECT_EQ(player_->CurrentComment, comment);
  EXPECT_EQ(player_->CurrentSequence, pass);
}

// A pass of length 0 ends where it starts, so a repeating show could keep adding passes; the bound
// on the item count would reveal that.
TEST_F(PlayerTest, ShowOfLengthZeroInSyncMode) {
  Open(ShowText(Dir(), "opt_syncmode=1\nopt_repeat=repeat\n", "[Times]\nopt_slidescount=1\nopt_synchpos1=0\n"));
  Play();
  Run(200);
  EXPECT_LE(player_->Items()->Count(), 2);
}

// Before any step has run, a seek already sets both time and barrier. After Stop a further seek is
// ignored and the time stays at 2500.
TEST_F(PlayerTest, StopBeforeStartAndSetTimeWithoutAThread) {
  Open(ShowText(Dir()));
  player_->SetTime(2500, 2600);
  EXPECT_EQ(player_->GetTime(), 2500);
  EXPECT_EQ(player_->Barrier(), 2600);
  player_->Stop();
  player_->SetTime(100, -1);
  EXPECT_EQ(player_->GetTime(), 2500);
}

TEST_F(PlayerTest, StopDestroysEveryChannelItMade) {
  // Created before the player, so that the log holds its channels from the first one on.
  testing::LogCapture log;
  Open(ShowText(Dir()));
  Run(100);
  Play();
  Run(1500);
  // Requests that ended in an error made no channel and are subtracted. The music and the comment
  // account for the minimum of 2.
  const int made = log.Count(u"Receive Channel: ") - log.Count(u"Channel Create ERROR");
  ASSERT_GE(made, 2);
  StopPlayer();
  EXPECT_EQ(log.Count(u"+++++++++++++++++++ Destroy Channel "), made);
}

TEST_F(PlayerTest, ChannelStoppedBeforeItsStepEndsNeverPlays) {
  Open(ShowText(Dir()));
  auto channel = TRef<TOrvChannel>::Adopt(New<TOrvChannel>());
  channel->Operator = player_->Operator();
  channel->Music = player_->AudioPlayer()->CreateMusicChannel(Path16(dir_ / "music.wav"), 0);
  ASSERT_TRUE(channel->Music);
  // Set by hand, since this channel did not come through the loader.
  channel->Ready = true;
  channel->Start();
  EXPECT_EQ(player_->Operator()->Count(), 1);
  channel->Stop();
  // Start has only queued the channel with the operator, and StartAll is what would make it sound.
  // Stop came in between, so nothing may play.
  player_->Operator()->StartAll();
  EXPECT_FALSE(channel->Music->IsPlaying());
  EXPECT_FALSE(channel->StopIssued);
}

// Global because the clock source is a plain function, which has no object to read from.
uint32_t nearWrap = 0;
uint32_t NearWrap() { return nearWrap; }
TMusicPlayer* NoAudioPlayer() { return nullptr; }

TEST(PlayerWithoutDevice, MillisecondClockAcrossItsWrap) {
  TMusicPlayerFactoryHook previous = GetMusicPlayerFactoryHook();
  SetMusicPlayerFactoryHook(&NoAudioPlayer);
  // 256 ms before the 32-bit wrap. Adding 1000 leaves 744, yet the player must still see 1000 ms
  // pass.
  nearWrap = 0xFFFFFF00u;
  SetMsClockSource(&NearWrap);
  {
    TestSource show(ShowText("/nowhere"));
    auto player = TRef<TOrvMusicPlayer>::Adopt(New<TOrvMusicPlayer>(show.source.Get(), false));
    EXPECT_FALSE(player->AudioPlayer());
    player->SetActive(true);
    player->RunStep();
    EXPECT_TRUE(player->IsReady());
    nearWrap += 1000;  // past the 32-bit wrap
    EXPECT_EQ(player->GetTime(), 1000);
    player->RunStep();
    player->SetActive(false);
    player->RunStep();
    // Time that passes while inactive must not be added to the show time.
    nearWrap += 500;
    EXPECT_EQ(player->GetTime(), 1000);
    player->Stop();
  }
  // Reset after the inner block has destroyed the player and the show, so both use the test clock
  // to their end.
  SetMsClockSource(nullptr);
  SetMusicPlayerFactoryHook(previous);
}

}  // namespace
}  // namespace cv

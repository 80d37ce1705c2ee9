// The show music player with all its threads at once: the player's and the
// loader's, the fill threads of the channels, the timer channel's poll
// thread and the channel killer, on SDL's dummy audio driver, while an
// engine thread plays, pauses and seeks and another reads the clock.
#include "music/cvOrvMusicPlayer2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/music/MusicTestSupport.h"
#include "tests/slides/SourceTestUtils.h"
#include "tests/winport/env_guard.h"

namespace cv {
namespace {

using testing::Level;
using testing::WriteWav;

// Waits for a condition of the running threads, never for a duration.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

class PlayerThreadsTest : public testing::TestFolder {};

TEST_F(PlayerThreadsTest, PlayPauseSeekAndCloseTogether) {
  testenv::EnvGuard env;
  env.Set("SDL_AUDIODRIVER", "dummy");
  WriteWav(dir_ / "music.wav", Level(3000, 3000));
  WriteWav(dir_ / "comment.wav", Level(7000, 1000));
  const std::string dir = dir_.string();
  TestSource show("[Main]\nobject Music1:Music\nobject T:TMusicTrack\nobject I:TMusicItem\nFileName=" + dir +
                  "/music.wav\nDuration=3000\nend\nend\nend\n[Times]\nopt_slidescount=2\nopt_synchpos1=200\n"
                  "opt_synchpos2=3000\n[Slide2]\nobject M:Music\nobject C:TSoundComment\nFileName=" +
                  dir + "/comment.wav\nDuration=1000\nend\nend\n");
  testing::LogCapture log;
  auto player = TRef<TOrvMusicPlayer>::Adopt(New<TOrvMusicPlayer>(show.source.Get(), false));
  if (!player->AudioPlayer()) GTEST_SKIP() << "SDL's dummy audio driver did not open";
  ASSERT_TRUE(player->Start());

  std::atomic<bool> closing{false};
  std::atomic<double> backwards{0};
  // Odd while the engine seeks or sets the barrier: the show time may go
  // back then, as the clock may have run past the seek's target or the
  // barrier before.
  std::atomic<int> seeking{0};
  std::thread reader([&] {
    double last = 0;
    int lastPhase = -1;
    while (!closing.load()) {
      const int phase = seeking.load();
      double t = player->GetTime();
      const bool steady = phase % 2 == 0 && seeking.load() == phase;
      // Otherwise the show time only moves on; the slewed clock of the
      // device may take back at most its 1 ms correction.
      if (steady && phase == lastPhase && t < last - 1 && t > 1000) backwards.store(last - t);
      last = t;
      lastPhase = steady ? phase : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread engine([&] {
    EXPECT_TRUE(Eventually([&] { return player->IsReady(); })) << "ready";
    player->SetActive(true);
    EXPECT_TRUE(Eventually([&] { return player->GetTime() > 400; })) << "played";
    EXPECT_TRUE(Eventually([&] { return log.Has(u"Play Channel"); })) << "a channel played";
    seeking.fetch_add(1);
    player->SetActive(false);
    player->SetTime(1500, -1);
    EXPECT_EQ(player->GetTime(), 1500);
    seeking.fetch_add(1);
    player->SetActive(true);
    EXPECT_TRUE(Eventually([&] { return player->GetTime() > 1700; })) << "played after the seek";
    seeking.fetch_add(1);
    player->SetBarrier(1800);
    seeking.fetch_add(1);
    EXPECT_TRUE(Eventually([&] { return player->GetTime() == 1800; })) << "held at the barrier";
  });
  engine.join();
  // The engine stops reading the clock before it closes the player.
  closing.store(true);
  reader.join();
  player->Stop();
  EXPECT_EQ(backwards.load(), 0) << "ms the show time went back";
  const int made = log.Count(u"Receive Channel: ") - log.Count(u"Channel Create ERROR");
  EXPECT_GE(made, 2) << "channels made";
  // A channel the loader finishes while the player stops is destroyed
  // without the player having received it, so there may be more.
  EXPECT_GE(log.Count(u"+++++++++++++++++++ Destroy Channel "), made) << "channels destroyed of those received";
}

}  // namespace
}  // namespace cv

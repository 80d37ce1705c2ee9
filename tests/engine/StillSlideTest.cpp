// The frames the engine draws and the end of its shows: a still slide is
// not drawn again until something changes (a paint of the window, a seek,
// the mouse over an object with an action, a new slide, a transition, a
// moving object), the play loop paints only for a frame with a picture, and
// shows without sound run on the millisecond clock and end however short.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "media/cxMusic3.h"
#include "music/cvOrvMusicPlayer2.h"
#include "tests/engine/ShowTestUtils.h"

namespace cv::enginetest {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kGrey = 0xFF808080u;

int64_t Presents(const showframes::TShowPlayer& player) { return player.Engine()->DrawController()->PresentCount(); }

// A still slide costs no drawing once nothing changes; a change draws again:
// a paint of the window (after a pause, say), a seek, the mouse over an
// object with an action and off it again, a new slide, a transition, and a
// slide whose content moves draws every frame.
TEST_F(ShowTest, AStillSlideStopsDrawingUntilSomethingChanges) {
  const std::string text =
      "object t:Text\nGUID={T}\nText=\"Go on\"\nAction=nextslide\nobject k:KeyPoint\nTime=0\nScaleX=90\nScaleY=90\n"
      "end\nend\n";
  const std::string moving = "object m:Box\nGUID={M}\nSize=40,20\nColor1=#808080\nobject k:KeyPoint\nTime=0\n"
                             "ScaleX=100\nScaleY=100\nend\nobject k:KeyPoint\nTime=2000\nScaleX=300\nScaleY=300\nend\nend\n";
  auto player = Play(ShowProject({{kRed}, {kGreen, 0, "", text}, {kBlue, 1000}, {kGrey, 0, "", moving}}));
  showframes::TShowPlayer& p = *player;
  TOrvEngine* engine = p.Engine();
  const TEngineMouse centre{0, kW / 2, kH / 2, 0, 0}, corner{0, 1, 1, 0, 0};
  struct Case {
    const char* what;
    std::function<void()> change;
    int rounds;
    // Pictures presented over the change and the rounds after it.
    int64_t least, most;
  };
  const Case cases[] = {
      {"the first slide, still", [] {}, 30, 0, 0},
      {"a paint of the window", [&] { engine->Frame(true); }, 30, 1, 1},
      {"still again", [] {}, 30, 0, 0},
      {"a seek to the second slide", [&] { engine->SetPosition(2500); }, 30, 1, 2},
      {"still on the second slide", [] {}, 30, 0, 0},
      {"the mouse over its text", [&] { engine->HandleMouse(centre, EmptyActionInfo); }, 30, 1, 2},
      {"the mouse still there", [] {}, 30, 0, 0},
      {"the mouse off the text", [&] { engine->HandleMouse(corner, EmptyActionInfo); }, 30, 1, 2},
      {"a seek into the third slide's cross-fade", [&] { engine->SetPosition(4100); }, 30, 29, 31},
      {"the third slide after its cross-fade", [&] { engine->SetPosition(5200); }, 30, 1, 2},
      {"still on the third slide", [] {}, 30, 0, 0},
      {"a slide whose box grows", [&] { engine->SetPosition(6500); }, 30, 25, 31},
  };
  ASSERT_TRUE(p.RunTo(500));
  p.Settle(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t before = Presents(p);
    c.change();
    for (int i = 0; i < c.rounds; ++i) p.Round();
    const int64_t drawn = Presents(p) - before;
    EXPECT_GE(drawn, c.least);
    EXPECT_LE(drawn, c.most);
  }
  // What was drawn last is still the picture: the moving box over grey.
  EXPECT_EQ(Centre(p.Frame()), kGrey);
}

// The play loop's frame keeps its picture for the paint that follows: on a
// still slide there is none, so the window is not painted at all; on a
// moving one there is one each frame, drawn by that paint.
TEST_F(ShowTest, ThePlayLoopPaintsOnlyWhenTheFrameHasAPicture) {
  const std::string moving = "object m:Box\nGUID={M}\nSize=40,20\nColor1=#808080\nobject k:KeyPoint\nTime=0\n"
                             "ScaleX=100\nScaleY=100\nend\nobject k:KeyPoint\nTime=2000\nScaleX=300\nScaleY=300\nend\nend\n";
  auto player = Play(ShowProject({{kRed}, {kGreen, 0, "", moving}}));
  showframes::TShowPlayer& p = *player;
  TOrvEngine* engine = p.Engine();
  ASSERT_TRUE(p.RunTo(1000));
  p.Settle(5);
  struct Case {
    const char* what;
    int32_t seekTo;
    bool picture;
  };
  const Case cases[] = {{"a still slide", -1, false}, {"a moving slide", 2500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.seekTo >= 0) {
      engine->SetPosition(c.seekTo);
      p.Settle(10);
      for (int i = 0; i < 5; ++i) p.Round();
    }
    for (int i = 0; i < 10; ++i) {
      const int64_t before = Presents(p);
      EXPECT_EQ(engine->TickFrame(), c.picture);
      EXPECT_EQ(Presents(p), before);
      engine->DrawKeptPicture();
      EXPECT_EQ(Presents(p) - before, c.picture ? 1 : 0);
      EXPECT_FALSE(engine->PictureKept());
    }
  }
}

// Without a sound device and without music the show runs on the millisecond
// clock, and a "close" show ends however short it is: once, at its length,
// and stays there. The clock never passes the show's length, so the end
// once came only from the clock filter's overshoot, which a short show
// never reaches.
TEST_F(ShowTest, ShowsWithoutSoundRunOnTheMillisecondClockAndEnd) {
  struct Case {
    int32_t lengthMs;
  };
  const Case cases[] = {{500}, {1000}, {3000}};
  const TMusicPlayerFactoryHook factory = GetMusicPlayerFactoryHook();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengthMs);
    auto player = std::make_unique<showframes::TShowPlayer>(TSize{kW, kH});
    // No audio player: the music player's clock is the millisecond clock,
    // which the frame tool steps.
    SetMusicPlayerFactoryHook(nullptr);
    SetMusicClockSource(nullptr);
    std::u16string error;
    const bool opened =
        player->Open(testing::U16(Pack(ShowProject({{kRed}, {kGreen}}, "opt_repeat=close\n", c.lengthMs / 2))), error);
    SetMusicPlayerFactoryHook(factory);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(player->Engine()->MusicPlayer());
    EXPECT_FALSE(player->Engine()->MusicPlayer()->AudioPlayer());
    // Frames of 25 ms: the clock filter passes its first 48 readings
    // through unsmoothed, so these shows end within them.
    player->SetStep(25);
    ASSERT_TRUE(player->RunTo(c.lengthMs / 4));
    const double quarter = player->Engine()->GetLoaderTime();
    EXPECT_GE(quarter, c.lengthMs / 4 - 50);
    EXPECT_LE(quarter, c.lengthMs / 4);
    EXPECT_EQ(Centre(player->Frame()), kRed);
    ASSERT_TRUE(player->RunTo(c.lengthMs * 3 / 4));
    EXPECT_EQ(Centre(player->Frame()), kGreen);
    EXPECT_EQ(player->EndedNotices(), 0);
    ASSERT_TRUE(player->RunTo(c.lengthMs + 100));
    EXPECT_EQ(player->EndedNotices(), 1);
    EXPECT_TRUE(player->Engine()->EndNotified());
    EXPECT_EQ(player->Engine()->GetLoaderTime(), c.lengthMs);
    ASSERT_TRUE(player->RunTo(c.lengthMs + 1000));
    EXPECT_EQ(player->EndedNotices(), 1);
    EXPECT_FALSE(player->Engine()->Active());
  }
}

}  // namespace
}  // namespace cv::enginetest

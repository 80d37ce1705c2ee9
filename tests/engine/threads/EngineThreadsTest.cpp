// The engine with its workers on their own threads, as the player runs it:
// the slide loader, the music player and the disposal thread through open,
// play, seek, pause and close, and a second show opened over the first.
// Run under ThreadSanitizer by scripts/test.sh --tsan.
#include <gtest/gtest.h>

#include "tests/engine/ShowTestUtils.h"

namespace cv::enginetest {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

TEST_F(ShowTest, WorkersOnTheirThreadsThroughOpenPlaySeekPauseAndClose) {
  const std::string first = Pack(ShowProject({{kRed, 500}, {kGreen, 500}, {kBlue, 500}}));
  auto player = std::make_unique<showframes::TShowPlayer>(TSize{kW, kH});
  player->SetThreaded(true);
  std::u16string error;
  ASSERT_TRUE(player->Open(testing::U16(first), error));
  ASSERT_TRUE(player->RunTo(1000));
  EXPECT_TRUE(player->Engine()->Active());
  player->Engine()->SetPosition(3000);
  ASSERT_TRUE(player->RunTo(1500));
  player->Engine()->SetPause(true);
  player->Engine()->SetPosition(4200);
  player->Settle(50);
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 4200);
  player->Engine()->SetPause(false);
  ASSERT_TRUE(player->RunTo(2000));
  // A second show over the first: the old loader and music player go to the
  // disposal thread while the new ones start.
  MakeFile("second.orv", ShowProject({{kBlue}, {kRed}}));
  ASSERT_TRUE(player->Open(Name("second.orv"), error));
  ASSERT_TRUE(player->RunTo(1000));
  player->Engine()->Close();
  player->Settle(5);
  EXPECT_FALSE(player->Engine()->Loader());
}

}  // namespace
}  // namespace cv::enginetest

// The player's error box run modally on a virtual X server: the box on the
// screen is the golden picture of the headless test, and the Enter key
// that a person presses closes it with its default button.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/winApplication.h"
#include "tests/ui/controls/PlayerBoxFixture.h"
#include "tests/winport/video/xvfb_suite.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_testing.h"

namespace cv {
namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kMaxCaptures = 100;

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// The binary PPM the headless test wrote.
Picture ReadGolden() {
  Picture p;
  std::ifstream in(playerbox::GoldenFile(), std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> p.width >> p.height >> maxValue;
  in.get();
  if (magic != "P6" || maxValue != 255) return {};
  p.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) return {};
  return p;
}

// Whether the golden stands anywhere on the screen shot.
bool ShowsGolden(const std::vector<unsigned char>& screen, const Picture& golden) {
  if (screen.size() != static_cast<size_t>(kScreenWidth) * kScreenHeight * 3) return false;
  const size_t row = static_cast<size_t>(golden.width) * 3;
  for (int y = 0; y + golden.height <= kScreenHeight; ++y)
    for (int x = 0; x + golden.width <= kScreenWidth; ++x) {
      bool same = true;
      for (int gy = 0; gy < golden.height && same; ++gy) {
        const unsigned char* s = &screen[(static_cast<size_t>(y + gy) * kScreenWidth + x) * 3];
        same = std::equal(s, s + row, &golden.rgb[gy * row]);
      }
      if (same) return true;
    }
  return false;
}

class MessageBoxVideoTest : public xvfb::ScreenSuite<kScreenWidth, kScreenHeight> {
 protected:
  void SetUp() override {
    ScreenSuite::SetUp();
    if (IsSkipped()) return;
    if (!xvfb::HaveProgram("xdotool")) GTEST_SKIP() << "no xdotool";
  }
};

// The player's box run modally while a person waits until it is on the
// screen and then answers it; the box's result.
template <class Answer>
int32_t RunAnswered(const Picture& golden, bool& seen, Answer answer) {
  ApplicationFactory();
  auto* app = static_cast<TWinApplication*>(GetApplication());
  std::atomic<bool> shown{false};
  std::thread person([&] {
    for (int i = 0; i < kMaxCaptures && !shown; ++i) {
      if (ShowsGolden(xvfb::CaptureRoot(0, 0, kScreenWidth, kScreenHeight), golden))
        shown = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    answer();
  });
  const int32_t result =
      FrameMessageBox(nullptr, playerbox::kText, playerbox::kCaption, playerbox::kButtons,
                      GetDialogIconPicture(kDialogIconError), playerbox::kDefaultIndex, playerbox::kCancelIndex);
  person.join();
  seen = shown;
  app->Terminate();
  app->Run();
  app->Free();
  return result;
}

TEST_F(MessageBoxVideoTest, TheBoxOnScreenIsTheGoldenAndEnterClosesIt) {
  const Picture golden = ReadGolden();
  ASSERT_FALSE(golden.rgb.empty()) << "no golden picture";
  bool seen = false;
  const int32_t result = RunAnswered(golden, seen, [] { xvfb::Run({"xdotool", "key", "Return"}); });
  EXPECT_TRUE(seen) << "the box on the screen differs from the golden picture";
  EXPECT_EQ(result, playerbox::kDefaultIndex);
}

TEST_F(MessageBoxVideoTest, ClosingTheWindowGivesTheCancelIndex) {
  const Picture golden = ReadGolden();
  ASSERT_FALSE(golden.rgb.empty()) << "no golden picture";
  bool seen = false;
  const int32_t result = RunAnswered(golden, seen, [] { PostMessageW(GetForegroundWindow(), WM_CLOSE, 0, 0); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(result, playerbox::kCancelIndex);
}

}  // namespace
}  // namespace cv

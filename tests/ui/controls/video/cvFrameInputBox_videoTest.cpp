// The show's password prompt run modally on a virtual X server: the box on
// the screen is the golden picture of the headless test, the password a
// person types shows as six dots, and Return gives it back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/winApplication.h"
#include "tests/ui/controls/PasswordPromptFixture.h"
#include "tests/ui/controls/video/ControlsScreenSuite.h"
#include "tests/winport/video/xvfb_suite.h"
#include "ui/controls/cvFrameInputBox.h"
#include "ui/controls/cvStdFrameEdit.h"

namespace cv {
namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kMaxCaptures = 100;

// Three bytes per pixel, row after row. An empty rgb means that the picture could not be read.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// Reads a binary PPM with 8-bit channels. A missing file, another format or a wrong amount of
// pixel data gives an empty Picture, which the tests check for before they start the box.
Picture ReadGolden(bool typed) {
  Picture p;
  std::ifstream in(prompt::GoldenFile(typed), std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> p.width >> p.height >> maxValue;
  // Exactly one whitespace byte separates the header from the pixels. Left in, it would shift the
  // data by one and fail the size check.
  in.get();
  if (magic != "P6" || maxValue != 255) return {};
  p.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) return {};
  return p;
}

// Tries every position where the golden fits and compares row by row, exactly. The box may
// therefore stand anywhere, but a single differing byte rules a position out.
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

// Gives up after 100 captures with 50 milliseconds between them, so a box that never matches costs
// at least 5 seconds.
bool WaitFor(const Picture& golden) {
  for (int i = 0; i < kMaxCaptures; ++i) {
    if (ShowsGolden(xvfb::CaptureRoot(0, 0, kScreenWidth, kScreenHeight), golden)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

using InputBoxVideoTest = controlstest::StillScreenSuite<kScreenWidth, kScreenHeight>;

TEST_F(InputBoxVideoTest, TheTypedPasswordShowsAsDotsAndReturnGivesItBack) {
  const Picture empty = ReadGolden(false), typed = ReadGolden(true);
  ASSERT_FALSE(empty.rgb.empty() || typed.rgb.empty()) << "no golden pictures";
  ApplicationFactory();
  auto* app = static_cast<TWinApplication*>(GetApplication());
  std::atomic<bool> emptySeen{false}, typedSeen{false};
  // The prompt blocks this thread until it is answered, so the typing comes from a second one. It
  // goes on to Return even when a picture never matched; otherwise the box would stay open and the
  // test would hang.
  std::thread person([&] {
    emptySeen = WaitFor(empty);
    xvfb::Run({"xdotool", "type", "secret"});
    typedSeen = WaitFor(typed);
    xvfb::Run({"xdotool", "key", "Return"});
  });
  std::u16string value;
  const bool result = FrameInputBox(nullptr, value, u"", prompt::kPrompt, prompt::kCaption, u"", u"", true);
  // Joined before the locals that the thread holds by reference are read or go away.
  person.join();
  app->Terminate();
  app->Run();
  app->Free();
  EXPECT_TRUE(emptySeen) << "the empty prompt on the screen differs from its golden";
  EXPECT_TRUE(typedSeen) << "the typed prompt on the screen differs from its golden";
  EXPECT_TRUE(result);
  EXPECT_EQ(value, u"secret");
}

TEST_F(InputBoxVideoTest, EscapeCancelsAndKeepsTheValue) {
  const Picture empty = ReadGolden(false);
  ASSERT_FALSE(empty.rgb.empty());
  ApplicationFactory();
  auto* app = static_cast<TWinApplication*>(GetApplication());
  std::atomic<bool> seen{false};
  std::thread person([&] {
    seen = WaitFor(empty);
    // Text is typed before Escape so that a cancelled box can be told from an accepted one, which
    // would hand back "abc".
    xvfb::Run({"xdotool", "type", "abc"});
    xvfb::Run({"xdotool", "key", "Escape"});
  });
  std::u16string value;
  const bool result = FrameInputBox(nullptr, value, u"", prompt::kPrompt, prompt::kCaption, u"", u"", true);
  person.join();
  app->Terminate();
  app->Run();
  app->Free();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(result);
  EXPECT_EQ(value, u"");
}

}  // namespace
}  // namespace cv

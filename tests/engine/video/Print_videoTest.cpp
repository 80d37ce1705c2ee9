// The print action of a playing show in a real window on a virtual X
// server, with a fake "lp" on PATH that records the file it is given, keeps
// a copy and then sleeps: the file is a BMP of the slide at the show's own
// size with the slide's pixels of the moment of the click, the window goes
// on drawing while the spooler runs, and the file goes once it has ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/video/ShowMedia.h"
#include "tests/winport/video/xvfb_server.h"
#include "tools/orvpack/OrvPacker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The show's size and the screen: a full-screen show of a fixed slide size
// builds its slides at 320 x 180 and shows them enlarged to 640 x 360 at
// (0, 60) of the 640 x 480 monitor, whose back buffer is its own size.
constexpr int kSlideWidth = 320, kSlideHeight = 180;
constexpr int kWidth = 640, kHeight = 480;
constexpr int kLetterboxTop = 60;
constexpr int kScale = 2;

struct TRgb {
  int r, g, b;
  bool Near(const TRgb& o) const { return std::abs(r - o.r) <= 1 && std::abs(g - o.g) <= 1 && std::abs(b - o.b) <= 1; }
};
std::ostream& operator<<(std::ostream& out, const TRgb& c) { return out << c.r << "," << c.g << "," << c.b; }

constexpr TRgb kBlue{0x20, 0x40, 0xE0}, kYellow{0xF0, 0xF0, 0x20}, kRed{0xE0, 0x40, 0x20};

// The mark of the first slide: 80 x 46 pixels whose centre lies 40 % of
// the slide's half width right of its centre and 30 % of its half height
// below it, (224, 117), so covering x 184..264 and y 94..140.
constexpr int kMarkLeft = 184, kMarkTop = 94, kMarkRight = 264, kMarkBottom = 140;
// How far from the mark's edges a pixel is taken as clearly in or out.
constexpr int kEdgeMargin = 3;

using cv::enginevideo::Bytes;
using cv::enginevideo::SilentWav;

// A full-screen show on a looping silent tune: a blue slide of 3 s with the
// yellow mark whose whole-slide box prints when clicked, then a red slide.
std::string PrintProject() {
  return "[Main]\nOrvVersion=5.6\nopt_scr_full=1\nopt_scr_fullfixedsize=1\nopt_scr_width=320\n"
         "opt_scr_height=180\nopt_repeat=close\n"
         "object Music:Music\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n"
         "  object t:TMusicTrack\n    object i:TMusicItem\n      FileName=silence.wav\n      Duration=3000\n    end\n"
         "  end\nend\n[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=13000\n"
         "[Slide1]\nobject Container:Root\n  GUID={R1}\n  object b:Box\n    GUID={B1}\n    Size=320,180\n"
         "    FitMode=None\n    Color1=#2040E0\n    Action=print\n  end\n  object m:Box\n    GUID={M1}\n"
         "    Size=80,46\n    FitMode=None\n    Color1=#F0F020\n    object k:KeyPoint\n      Time=0\n"
         "      Position=40,30\n    end\n  end\nend\n"
         "[Slide2]\nobject Container:Root\n  GUID={R2}\n  object b:Box\n    GUID={B2}\n    Size=320,180\n"
         "    FitMode=None\n    Color1=#E04020\n  end\nend\n";
}

uint32_t ReadLE(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<size_t>(i)];
  return v;
}

class PrintAction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new xvfb::Server;
    started_ = server_->Start(kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no Xvfb to show windows on";
    if (!xvfb::HaveProgram("xdotool") || !xvfb::HaveProgram("import")) GTEST_SKIP() << "no xdotool or ImageMagick";
    dir_ = fs::temp_directory_path() / ("printaction-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // The fake spooler: its file name, a copy of the file and its process
    // id, then ten seconds of sleep as the same process.
    std::ofstream lp(dir_ / "bin" / "lp");
    lp << "#!/bin/sh\n"
       << "printf '%s\\n' \"$@\" > " << (dir_ / "lp.args.tmp").string() << "\n"
       << "cp \"$1\" " << (dir_ / "printed.bmp").string() << "\n"
       << "echo $$ > " << (dir_ / "lp.pid.tmp").string() << "\n"
       << "mv " << (dir_ / "lp.args.tmp").string() << " " << (dir_ / "lp.args").string() << "\n"
       << "mv " << (dir_ / "lp.pid.tmp").string() << " " << (dir_ / "lp.pid").string() << "\n"
       << "exec sleep 10\n";
    lp.close();
    fs::permissions(dir_ / "bin" / "lp", fs::perms::owner_all);
  }
  void TearDown() override {
    if (lpPid_ > 0) kill(lpPid_, SIGKILL);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  void Start(const std::string& show) {
    const std::string path = (dir_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    pid_ = fork();
    if (pid_ == 0) {
      setenv("PATH", path.c_str(), 1);
      setenv("CV_ANSWER_BOXES", "1", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (chdir(dir_.c_str()) != 0) _exit(98);
      std::string program = std::string(CV_BINARY_DIR) + "/slideshow";
      std::vector<std::string> argv = {program, "-exename", show};
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(97);
    }
  }

  // The screen's pixel at the point of the slide's pixel.
  static TRgb ScreenAtSlide(int x, int y) {
    std::vector<unsigned char> rgb = xvfb::CaptureRoot(x * kScale, kLetterboxTop + y * kScale, 1, 1);
    if (rgb.size() != 3) return {-1, -1, -1};
    return {rgb[0], rgb[1], rgb[2]};
  }

  // Waits up to the bound until the screen shows the colour at the slide's
  // pixel.
  static bool WaitForScreen(const TRgb& colour, int x, int y, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (ScreenAtSlide(x, y).Near(colour)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool WaitForFile(const fs::path& file, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until && !fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file);
  }

  inline static xvfb::Server* server_ = nullptr;
  inline static bool started_ = false;
  fs::path dir_;
  pid_t pid_ = 0;
  pid_t lpPid_ = 0;
};

TEST_F(PrintAction, TheSlidePrintsAsABmpWhileTheWindowGoesOnDrawing) {
  cv::orvpack::TPackOptions options;
  options.version = u"5.6";
  std::vector<uint8_t> bytes = cv::orvpack::PackContainer(
      {}, {{u"Project.orv", Bytes(PrintProject()), 1, true}, {u"silence.wav", SilentWav(3), 1, true}}, options);
  const std::string show = (dir_ / "show.ovshow").string();
  std::ofstream(show, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  Start(show);
  // The first slide on the screen and its clock running, then a click on
  // its box, away from the mark.
  ASSERT_TRUE(WaitForScreen(kBlue, 40, 40, std::chrono::seconds(20))) << "the first slide never showed";
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  xvfb::Run({"xdotool", "mousemove", std::to_string(40 * kScale), std::to_string(kLetterboxTop + 40 * kScale)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xvfb::Run({"xdotool", "click", "1"});
  ASSERT_TRUE(WaitForFile(dir_ / "lp.pid", std::chrono::seconds(5))) << "the spooler was not started";
  const auto spoolerStarted = Clock::now();
  std::ifstream(dir_ / "lp.pid") >> lpPid_;
  ASSERT_GT(lpPid_, 0);
  std::vector<std::string> args;
  {
    std::ifstream in(dir_ / "lp.args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
  }
  ASSERT_EQ(args.size(), 1u) << "lp is given the one file";
  const fs::path printed = args[0];
  EXPECT_EQ(printed.extension(), ".bmp");

  // While the spooler sleeps, the show goes on to its red slide.
  EXPECT_TRUE(WaitForScreen(kRed, 40, 40, std::chrono::seconds(7))) << "the window stopped drawing";
  EXPECT_LT(Clock::now() - spoolerStarted, std::chrono::seconds(10));
  EXPECT_EQ(kill(lpPid_, 0), 0) << "the spooler ended early";
  EXPECT_TRUE(fs::exists(printed)) << "the file went while the spooler runs";

  // The file: a 24-bit BMP of the slide's size, rows bottom-up, each padded
  // to a multiple of 4 bytes, with the first slide's pixels.
  std::ifstream in(dir_ / "printed.bmp", std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t rowBytes = (kSlideWidth * 3 + 3) / 4 * 4;
  ASSERT_EQ(bmp.size(), 54 + rowBytes * kSlideHeight);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(ReadLE(bmp, 2, 4), bmp.size());
  EXPECT_EQ(ReadLE(bmp, 10, 4), 54u);
  EXPECT_EQ(ReadLE(bmp, 18, 4), uint32_t(kSlideWidth));
  EXPECT_EQ(ReadLE(bmp, 22, 4), uint32_t(kSlideHeight));
  EXPECT_EQ(ReadLE(bmp, 28, 2), 24u);
  int wrong = 0;
  for (int y = 0; y < kSlideHeight; ++y)
    for (int x = 0; x < kSlideWidth; ++x) {
      const bool inMark = x >= kMarkLeft + kEdgeMargin && x < kMarkRight - kEdgeMargin &&
                          y >= kMarkTop + kEdgeMargin && y < kMarkBottom - kEdgeMargin;
      const bool outside = x < kMarkLeft - kEdgeMargin || x >= kMarkRight + kEdgeMargin ||
                           y < kMarkTop - kEdgeMargin || y >= kMarkBottom + kEdgeMargin;
      if (!inMark && !outside) continue;
      const size_t at = 54 + size_t(kSlideHeight - 1 - y) * rowBytes + size_t(x) * 3;
      const TRgb pixel{bmp[at + 2], bmp[at + 1], bmp[at]};
      const TRgb expected = inMark ? kYellow : kBlue;
      if (!pixel.Near(expected) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << pixel << ", not " << expected;
    }
  EXPECT_EQ(wrong, 0);

  // The spooler ends: the file goes.
  kill(lpPid_, SIGTERM);
  lpPid_ = 0;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until && fs::exists(printed)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(printed)) << "the printed file stays behind";
}

}  // namespace

// The slideshow program in a real window on a virtual X server: the window's
// screenshots against the showframes pictures of the same show, the window's
// place on the screen and the logo in it, the keys and clicks of xdotool
// acting on the playing show, a nested show returning to its caller, and how
// the program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/cvUTF8.h"
#include "tests/engine/video/ShowMedia.h"
#include "tests/winport/video/xvfb_server.h"
#include "tools/orvpack/OrvPacker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The project's slide size, and the virtual screen: a frameless show
// window sits at the slide's size in the middle of its monitor.
constexpr int kSlideWidth = 320, kSlideHeight = 180;
constexpr int kWidth = 640, kHeight = 480;

using cv::enginevideo::Bytes;
using cv::enginevideo::SilentWav;

// A slide of the fixture shows: a box of one colour over the whole slide
// and a smaller box of another colour off its centre, so that a picture
// shows the slide's place, size and colours.
struct TSlide {
  std::string colour;
  std::string mark;
  int markX, markY;
  int lengthMs;
  // More keys of the slide's section ("Pers_EndAction=pause" holds the
  // show at the slide's end).
  std::string keys = "";
  // More keys of the whole-slide box ("Action=...").
  std::string boxKeys = "";
  // More objects of the smaller box (a second key point that moves it).
  std::string markKeys = "";
};

// The size of a show's slides and the window that shows them, and more
// keys of its section "Main".
struct TShowSize {
  int width = kSlideWidth, height = kSlideHeight;
  std::string mainKeys = "";
};

// A frameless window of the slides' size; the show clock runs on a silent
// sound track that loops.
std::string ShowProject(const std::vector<TSlide>& slides, const std::string& repeat, const TShowSize& size = {}) {
  std::string text = "[Main]\nOrvVersion=5.6\nopt_scr_full=0\nopt_scr_width=" + std::to_string(size.width) +
                     "\nopt_scr_height=" + std::to_string(size.height) + "\nopt_withoutborder=1\n" + size.mainKeys +
                     "opt_repeat=" + repeat +
                     "\nobject Music:Music\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n"
                     "  object t:TMusicTrack\n    object i:TMusicItem\n      FileName=silence.wav\n"
                     "      Duration=3000\n    end\n  end\nend\n[Times]\nopt_slidescount=" +
                     std::to_string(slides.size()) + "\n";
  int end = 0;
  for (size_t i = 0; i < slides.size(); ++i) {
    end += slides[i].lengthMs;
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(end) + "\n";
  }
  for (size_t i = 0; i < slides.size(); ++i) {
    const TSlide& s = slides[i];
    const std::string n = std::to_string(i + 1);
    text += "[Slide" + n + "]\n" + s.keys + "object Container:Root\n  GUID={R" + n + "}\n  object b:Box\n    GUID={B" +
            n + "}\n    Size=" + std::to_string(size.width) + "," + std::to_string(size.height) +
            "\n    FitMode=None\n    Color1=" + s.colour + "\n" + s.boxKeys + "  end\n  object m:Box\n    GUID={M" + n +
            "}\n    Size=80,45\n    FitMode=None\n    Color1=" + s.mark +
            "\n    object k:KeyPoint\n      Time=0\n      Position=" + std::to_string(s.markX) + "," +
            std::to_string(s.markY) + "\n    end\n" + s.markKeys + "  end\nend\n";
  }
  return text;
}

// The start of each slide, ms.
std::vector<int> SlideStarts(const std::vector<TSlide>& slides) {
  std::vector<int> starts;
  int t = 0;
  for (const TSlide& s : slides) {
    starts.push_back(t);
    t += s.lengthMs;
  }
  return starts;
}

// RGB bytes, rows top down.
struct TPicture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool Empty() const { return rgb.empty(); }
  std::string Centre() const {
    const size_t at = (size_t(height / 2) * size_t(width) + size_t(width / 2)) * 3;
    if (at + 2 >= rgb.size()) return "none";
    return std::to_string(rgb[at]) + "," + std::to_string(rgb[at + 1]) + "," + std::to_string(rgb[at + 2]);
  }
};

// The window and the showframes pictures come from the same software
// rasteriser, and Xvfb keeps 8 bits per channel: they agree pixel for
// pixel here; one step per channel is left for a rounding in the window's
// colour conversion, far below what tells two slides apart.
constexpr int kChannelTolerance = 1;

bool Same(const TPicture& a, const TPicture& b) {
  if (a.Empty() || a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return false;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) > kChannelTolerance) return false;
  return true;
}

std::string Describe(const TPicture& p) {
  return p.Empty() ? "no picture" : std::to_string(p.width) + "x" + std::to_string(p.height) + " centre " + p.Centre();
}

// The program on a screen of the given size; its show window is found by
// the size it must have.
template <int ScreenWidth, int ScreenHeight>
class PlayerOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new xvfb::Server;
    started_ = server_->Start(ScreenWidth, ScreenHeight);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no Xvfb to show windows on";
    if (!xvfb::HaveProgram("xdotool") || !xvfb::HaveProgram("import")) GTEST_SKIP() << "no xdotool or ImageMagick";
    dir_ = fs::temp_directory_path() / ("playerwindow-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (pid_ > 0) WaitFor(0);
    fs::remove_all(dir_);
  }

  // More files of the show: name and bytes.
  using TFiles = std::vector<std::pair<std::u16string, std::vector<uint8_t>>>;

  std::string Pack(const std::string& project, const std::string& name = "show.ovshow", const TFiles& more = {}) {
    cv::orvpack::TPackOptions options;
    options.version = u"5.6";
    std::vector<cv::orvpack::TPackEntry> files = {{u"Project.orv", Bytes(project), 1, true},
                                                 {u"silence.wav", SilentWav(3), 1, true}};
    for (const auto& [fileName, bytes] : more) files.push_back({fileName, bytes, 1, true});
    std::vector<uint8_t> bytes = cv::orvpack::PackContainer({}, files, options);
    std::string file = (dir_ / name).string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  void Start(const std::string& show, const std::vector<std::string>& switches = {}) {
    std::vector<std::string> argv = {std::string(CV_BINARY_DIR) + "/slideshow", "-exename", show};
    argv.insert(argv.end(), switches.begin(), switches.end());
    pid_ = fork();
    if (pid_ == 0) {
      setenv("CV_ANSWER_BOXES", "1", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (chdir(dir_.c_str()) != 0) _exit(98);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(97);
    }
    window_ = 0;
  }

  // The exit code, or -1 when the program was still running after the wait
  // (it is then ended).
  int WaitFor(int seconds) {
    const pid_t pid = std::exchange(pid_, 0);
    for (int i = 0; i < seconds * 10; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  bool Running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

  // The show window: the visible window of the program that covers the
  // screen.
  bool FindWindow() {
    if (window_ != 0) return true;
    bool ok = false;
    std::istringstream ids(xvfb::Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)}, &ok));
    std::string id;
    while (ok && ids >> id) {
      std::istringstream lines(xvfb::Run({"xdotool", "getwindowgeometry", "--shell", id}));
      std::string line;
      int x = -1, y = -1, w = 0, h = 0;
      while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") x = value;
        if (key == "Y") y = value;
        if (key == "WIDTH") w = value;
        if (key == "HEIGHT") h = value;
      }
      if (w == windowWidth_ && h == windowHeight_ && x >= 0 && y >= 0) {
        window_ = std::stoul(id);
        x_ = x, y_ = y;
        return true;
      }
    }
    return false;
  }

  TPicture Screenshot() {
    if (!FindWindow()) return {};
    TPicture p{windowWidth_, windowHeight_, xvfb::CaptureRoot(x_, y_, windowWidth_, windowHeight_)};
    return p;
  }

  // Waits, within a bound generous enough for a slow start under the
  // sanitizers, until the window shows the picture; the last screenshot
  // when it never does.
  bool WaitForScreen(const TPicture& expected, int seconds, TPicture& last) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until && Running()) {
      last = Screenshot();
      if (Same(last, expected)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Typed as a person types them, with the pointer over the window (which
  // has the focus without a window manager).
  void Keys(const std::vector<std::string>& keys) {
    if (FindWindow())
      xvfb::Run({"xdotool", "mousemove", std::to_string(x_ + windowWidth_ / 2), std::to_string(y_ + windowHeight_ / 2)});
    std::vector<std::string> argv = {"xdotool", "key"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    xvfb::Run(argv);
  }

  // The pictures showframes draws of the show at the times, ms: the
  // window's client area.
  std::vector<TPicture> ShowFrames(const std::string& show, const std::vector<int>& times) {
    const fs::path out = dir_ / "frames";
    fs::create_directories(out);
    std::vector<std::string> argv = {std::string(CV_BINARY_DIR) + "/tools/showframes", show, out.string()};
    for (int t : times) argv.push_back(std::to_string(t));
    bool ok = false;
    xvfb::Run(argv, &ok);
    EXPECT_TRUE(ok) << "showframes failed";
    std::vector<TPicture> pictures;
    for (int t : times) {
      std::string raw = xvfb::Run({"convert", (out / (std::to_string(t) + ".png")).string(), "-depth", "8", "rgb:-"});
      TPicture p{windowWidth_, windowHeight_, std::vector<unsigned char>(raw.begin(), raw.end())};
      EXPECT_EQ(raw.size(), size_t(windowWidth_) * windowHeight_ * 3) << "frame " << t;
      pictures.push_back(std::move(p));
    }
    return pictures;
  }

  // One showframes picture per slide, from the middle of the slide; the
  // slide is checked to be still (the same picture 300 ms after its start
  // and 300 ms before its end), so that a screenshot taken at any moment
  // of that stretch shows the same picture. A halting slide holds the
  // frame tool at its end as it holds the player, so the pictures come
  // from the same slides played through: the keys of the slide's section
  // stop the clock and leave the picture alone.
  std::vector<TPicture> StillFrames(const std::vector<TSlide>& slides) {
    std::vector<TSlide> through = slides;
    for (TSlide& s : through) s.keys.clear();
    const std::string show = Pack(ShowProject(through, "close"), "through.ovshow");
    std::vector<int> times;
    const std::vector<int> starts = SlideStarts(slides);
    for (size_t i = 0; i < slides.size(); ++i)
      times.insert(times.end(), {starts[i] + 300, starts[i] + slides[i].lengthMs / 2,
                                 starts[i] + slides[i].lengthMs - 300});
    std::vector<TPicture> frames = ShowFrames(show, times);
    std::vector<TPicture> middles;
    for (size_t i = 0; i < slides.size() && frames.size() == times.size(); ++i) {
      EXPECT_TRUE(Same(frames[3 * i], frames[3 * i + 1]) && Same(frames[3 * i + 1], frames[3 * i + 2]))
          << "slide " << i + 1 << " is not still";
      middles.push_back(frames[3 * i + 1]);
    }
    // Each slide looks different from the others.
    for (size_t i = 0; i + 1 < middles.size(); ++i) EXPECT_FALSE(Same(middles[i], middles[i + 1])) << i;
    return middles;
  }

  inline static xvfb::Server* server_ = nullptr;
  inline static bool started_ = false;
  fs::path dir_;
  pid_t pid_ = 0;
  unsigned long window_ = 0;
  int x_ = 0, y_ = 0;
  int windowWidth_ = kSlideWidth, windowHeight_ = kSlideHeight;
};

using PlayerWindow = PlayerOnScreen<kWidth, kHeight>;

// Generous: the player's start, under the sanitizers above all.
constexpr int kStartSeconds = 120;
constexpr int kStepSeconds = 60;
// Clicks given to a show that may still be in its first second.
constexpr int kClicks = 4;

const std::vector<TSlide> kThreeSlides = {
    {"#2040E0", "#F0F020", -20, -15, 2500},
    {"#E04020", "#20F0F0", 25, 10, 2500},
    {"#20A040", "#F020F0", 0, 15, 2500},
};

TEST_F(PlayerWindow, AClosingShowEndsByItselfWithZero) {
  const std::string show = Pack(ShowProject({{"#2040E0", "#F0F020", 0, 0, 1500}, {"#E04020", "#20F0F0", 0, 0, 1500}},
                                            "close"));
  Start(show);
  EXPECT_EQ(WaitFor(60), 0);
}

// The window passes through the slides' pictures in their order, each
// equal to showframes' picture of the same show in that slide's still
// stretch, and the show ends by itself.
TEST_F(PlayerWindow, TheWindowShowsTheFramesOfTheShowInOrder) {
  const std::string show = Pack(ShowProject(kThreeSlides, "close"));
  const std::vector<TPicture> frames = StillFrames(kThreeSlides);
  ASSERT_EQ(frames.size(), kThreeSlides.size());
  Start(show);
  for (size_t i = 0; i < frames.size(); ++i) {
    TPicture last;
    EXPECT_TRUE(WaitForScreen(frames[i], i == 0 ? kStartSeconds : kStepSeconds, last))
        << "slide " << i + 1 << ": expected " << Describe(frames[i]) << ", the window shows " << Describe(last);
  }
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// Right goes to the next slide of a show held at its first slide's end;
// Space pauses it there and Space again plays on.
TEST_F(PlayerWindow, RightAndSpaceActOnThePlayingShow) {
  const std::vector<TSlide> slides = {
      {"#2040E0", "#F0F020", -20, -15, 2000, "Pers_EndAction=pause\n"},
      {"#E04020", "#20F0F0", 25, 10, 3000},
      {"#20A040", "#F020F0", 0, 15, 3000},
  };
  const std::string show = Pack(ShowProject(slides, "repeat"));
  const std::vector<TPicture> frames = StillFrames(slides);
  ASSERT_EQ(frames.size(), slides.size());
  Start(show);
  TPicture last;
  ASSERT_TRUE(WaitForScreen(frames[0], kStartSeconds, last)) << Describe(last);
  // Both keys in one go: the show pauses on the first moments of slide 2.
  Keys({"Right", "space"});
  ASSERT_TRUE(WaitForScreen(frames[1], kStepSeconds, last)) << Describe(last);
  // Paused, the window keeps slide 2 for longer than the slide lasts; the
  // show's clock runs no faster than the wall clock, so a show that went on
  // playing would show slide 3 within this stretch.
  const auto until = Clock::now() + std::chrono::milliseconds(slides[1].lengthMs + 2000);
  while (Clock::now() < until) {
    const TPicture now = Screenshot();
    ASSERT_TRUE(Same(now, frames[1])) << "paused, the window shows " << Describe(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Keys({"space"});
  EXPECT_TRUE(WaitForScreen(frames[2], kStepSeconds, last)) << Describe(last);
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// A click on the box of the caller's second slide opens another show; at
// its end the caller opens again at the slide it was on, not at its start.
TEST_F(PlayerWindow, ANestedShowReturnsToItsCallerAtItsSlide) {
  const std::vector<TSlide> nested = {{"#C0C0C0", "#202020", 0, 0, 3000}};
  const std::string nestedShow = Pack(ShowProject(nested, "close"), "nested.ovshow");
  const std::vector<TSlide> caller = {
      {"#2040E0", "#F0F020", -20, -15, 2000, "Pers_EndAction=pause\n"},
      {"#E04020", "#20F0F0", 25, 10, 2000, "Pers_EndAction=pause\n",
       "    Action=runpresentationandreturn(\"nested.ovshow\")\n"},
  };
  const std::string show = Pack(ShowProject(caller, "repeat"));
  const std::vector<TPicture> callerFrames = StillFrames(caller);
  const std::vector<TPicture> nestedFrames = StillFrames(nested);
  ASSERT_EQ(callerFrames.size(), caller.size());
  ASSERT_EQ(nestedFrames.size(), nested.size());
  Start(show);
  TPicture last;
  ASSERT_TRUE(WaitForScreen(callerFrames[0], kStartSeconds, last)) << Describe(last);
  Keys({"Right"});
  ASSERT_TRUE(WaitForScreen(callerFrames[1], kStepSeconds, last)) << Describe(last);
  // Left of the centre, away from the smaller box, on the box that carries
  // the action. The player takes no clicks in its first second, which a
  // quick start may not have passed yet: a click it left is given again.
  xvfb::Run({"xdotool", "mousemove", std::to_string(x_ + kSlideWidth / 2 - 60), std::to_string(y_ + kSlideHeight / 2)});
  bool opened = false;
  for (int click = 0; click < kClicks && !opened; ++click) {
    xvfb::Run({"xdotool", "click", "1"});
    opened = WaitForScreen(nestedFrames[0], kStepSeconds / kClicks, last);
  }
  ASSERT_TRUE(opened) << "the nested show: " << Describe(last);
  EXPECT_TRUE(WaitForScreen(callerFrames[1], kStepSeconds, last)) << "back at the caller: " << Describe(last);
  EXPECT_TRUE(Running());
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// The window comes up with its first slide in every build, then a key ends
// the program with the code the key gives.
TEST_F(PlayerWindow, KeysEndTheShowWithTheirExitCode) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    std::string key;
    int exitCode;
  };
  const Case cases[] = {
      {"Escape", {}, "Escape", 0},
      {"Enter of a start-up show", {"-startup"}, "Return", 1},
  };
  const std::vector<TSlide> slides = {{"#2040E0", "#F0F020", -20, -15, 2000}, {"#E04020", "#20F0F0", 25, 10, 2000}};
  const std::string show = Pack(ShowProject(slides, "repeat"));
  const std::vector<TPicture> frames = StillFrames(slides);
  ASSERT_EQ(frames.size(), slides.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(show, c.switches);
    TPicture last;
    EXPECT_TRUE(WaitForScreen(frames[0], kStartSeconds, last)) << Describe(last);
    Keys({c.key});
    EXPECT_EQ(WaitFor(kStepSeconds), c.exitCode);
  }
}

// Each navigation key of the input table acts on the playing show: every
// slide is held at its end, so its picture stays until a key moves on; the
// next-slide keys show slide 2, the previous-slide keys slide 1 again, End
// the last slide ("opt_slidescount") and Home the first. F1 opens the help
// dialog (a grey box over the slide) and F1 again closes it.
TEST_F(PlayerWindow, TheNavigationAndHelpKeysOfTheTableMoveBetweenSlides) {
  const std::vector<TSlide> slides = {
      {"#2040E0", "#F0F020", -20, -15, 2000, "Pers_EndAction=pause\n"},
      {"#E04020", "#20F0F0", 25, 10, 2000, "Pers_EndAction=pause\n"},
      {"#20A040", "#F020F0", 0, 15, 2000, "Pers_EndAction=pause\n"},
  };
  const std::string help = "[dialog_1_]\nhelp=1\nobject Container:Root\n  GUID={D1}\n  object b:Box\n    GUID={DB1}\n"
                           "    Size=" + std::to_string(kSlideWidth) + "," + std::to_string(kSlideHeight) +
                           "\n    FitMode=None\n    Color1=#C0C0C0\n  end\nend\n";
  const std::string show = Pack(ShowProject(slides, "repeat") + help);
  const std::vector<TPicture> frames = StillFrames(slides);
  ASSERT_EQ(frames.size(), slides.size());
  Start(show);
  TPicture last;
  ASSERT_TRUE(WaitForScreen(frames[0], kStartSeconds, last)) << Describe(last);
  struct Step {
    const char* key;
    size_t slide;
  };
  const Step steps[] = {
      {"Right", 1},         {"Left", 0},          {"Next", 1}, {"Prior", 0}, {"XF86Forward", 1}, {"XF86Back", 0},
      {"XF86AudioNext", 1}, {"XF86AudioPrev", 0}, {"Down", 1}, {"Up", 0},    {"End", 2},         {"Home", 0},
  };
  for (const Step& step : steps) {
    Keys({step.key});
    EXPECT_TRUE(WaitForScreen(frames[step.slide], kStepSeconds, last))
        << step.key << ": slide " << step.slide + 1 << " expected, the window shows " << Describe(last);
  }
  Keys({"F1"});
  const auto until = Clock::now() + std::chrono::seconds(kStepSeconds);
  while (Clock::now() < until && Screenshot().Centre() != "192,192,192")
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Screenshot().Centre(), "192,192,192") << "F1: the help dialog";
  Keys({"F1"});
  EXPECT_TRUE(WaitForScreen(frames[0], kStepSeconds, last)) << "F1 again: " << Describe(last);
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// The pause keys of the table (Space, Pause, Ctrl+P, Play/Pause) each hold
// the playing show and play it on again; Stop goes back to the time 0 and
// holds the show there. The smaller box crosses the one long slide, 4
// pixels a second, so a playing show never shows one picture for a second.
TEST_F(PlayerWindow, ThePauseAndStopKeysOfTheTableHoldTheShow) {
  const std::vector<TSlide> slides = {
      {"#2040E0", "#F0F020", -120, 0, 60000, "", "", "    object k2:KeyPoint\n      Time=60000\n      Position=120,0\n    end\n"}};
  const std::string show = Pack(ShowProject(slides, "repeat"));
  const std::vector<TPicture> atZero = ShowFrames(show, {0});
  ASSERT_EQ(atZero.size(), 1u);
  constexpr int kStillMs = 1000;
  // Two screenshots a second apart that agree: the show is held.
  auto holds = [&](TPicture& held) {
    const auto until = Clock::now() + std::chrono::seconds(kStepSeconds);
    while (Clock::now() < until && Running()) {
      const TPicture before = Screenshot();
      std::this_thread::sleep_for(std::chrono::milliseconds(kStillMs));
      held = Screenshot();
      if (!before.Empty() && Same(before, held)) return true;
    }
    return false;
  };
  auto moves = [&](const TPicture& from) {
    const auto until = Clock::now() + std::chrono::seconds(kStepSeconds);
    while (Clock::now() < until && Running()) {
      const TPicture now = Screenshot();
      if (!now.Empty() && !Same(now, from)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  Start(show);
  const auto until = Clock::now() + std::chrono::seconds(kStartSeconds);
  while (Clock::now() < until && Running() && Screenshot().Empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TPicture held;
  for (const char* key : {"space", "Pause", "ctrl+p", "XF86AudioPlay"}) {
    SCOPED_TRACE(key);
    Keys({key});
    ASSERT_TRUE(holds(held)) << "the show is not held";
    Keys({key});
    EXPECT_TRUE(moves(held)) << "the show does not play on";
  }
  Keys({"XF86AudioStop"});
  TPicture last;
  EXPECT_TRUE(WaitForScreen(atZero[0], kStepSeconds, last)) << "Stop: " << Describe(last);
  EXPECT_TRUE(holds(held));
  EXPECT_TRUE(Same(held, atZero[0])) << Describe(held);
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// Shift+Right matches no binding. Typed as one quick chord, as xdotool
// types it (Shift and Right down, Right and Shift up, all at once), ten
// times in a row, it never moves the show on; Right alone then does.
TEST_F(PlayerWindow, ShiftAndRightAsOneQuickChordNeverChangeTheSlide) {
  const std::vector<TSlide> slides = {
      {"#2040E0", "#F0F020", -20, -15, 2000, "Pers_EndAction=pause\n"},
      {"#E04020", "#20F0F0", 25, 10, 2000, "Pers_EndAction=pause\n"},
  };
  const std::string show = Pack(ShowProject(slides, "repeat"));
  const std::vector<TPicture> frames = StillFrames(slides);
  ASSERT_EQ(frames.size(), slides.size());
  Start(show);
  TPicture last;
  ASSERT_TRUE(WaitForScreen(frames[0], kStartSeconds, last)) << Describe(last);
  Keys(std::vector<std::string>(10, "shift+Right"));
  // A slide change shows within a frame; the window keeps slide 1 well past that.
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) {
    const TPicture now = Screenshot();
    ASSERT_TRUE(Same(now, frames[0])) << "after Shift+Right the window shows " << Describe(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Keys({"Right"});
  EXPECT_TRUE(WaitForScreen(frames[1], kStepSeconds, last)) << Describe(last);
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

constexpr int kBigScreenWidth = 1920, kBigScreenHeight = 1080;
using ShowPlacement = PlayerOnScreen<kBigScreenWidth, kBigScreenHeight>;

// A frameless show of 640 x 360 on a 1920 x 1080 screen: its window sits in
// the middle, at (640, 360)-(1280, 720), and the rest of the (grey) screen
// stays as it was. The logo (a red picture of 64 x 32, "opt_logo_size" 20 at the
// right-bottom corner) is round(360 x 20 / 100) = 72 pixels high and
// round(64 x 72 / 32) = 144 wide, its right-bottom corner on the window's.
// showframes draws the same 640 x 360 picture without being told a size.
TEST_F(ShowPlacement, AFramelessShowSitsInTheMiddleAtItsSizeWithItsLogo) {
  constexpr int kShowWidth = 640, kShowHeight = 360;
  constexpr int kLogoWidth = 144, kLogoHeight = 72;
  // Pixels this close to the logo's edge are filtered from both colours.
  constexpr int kEdge = 2;
  windowWidth_ = kShowWidth;
  windowHeight_ = kShowHeight;
  bool ok = false;
  const std::string png = xvfb::Run({"convert", "-size", "64x32", "xc:#FF0000", "png:-"}, &ok);
  ASSERT_TRUE(ok) << "convert could not make the logo";
  const TShowSize size{kShowWidth, kShowHeight,
                       "opt_logo=1\nopt_logo_fn=logo.png\nopt_logo_pos=7\nopt_logo_offset=0\nopt_logo_size=20\n"};
  // One colour over the whole slide: the smaller box has the slide's colour too.
  const std::vector<TSlide> slides = {{"#2040E0", "#2040E0", 0, 0, 3000, "Pers_EndAction=pause\n"}};
  const std::string show = Pack(ShowProject(slides, "repeat", size), "show.ovshow", {{u"logo.png", Bytes(png)}});
  // A grey screen, so that a black window covering it would show.
  xvfb::Run({"display", "-size", std::to_string(kBigScreenWidth) + "x" + std::to_string(kBigScreenHeight), "-window",
             "root", "xc:#808080"});
  const std::vector<unsigned char> before = xvfb::CaptureRoot(0, 0, kBigScreenWidth, kBigScreenHeight);
  ASSERT_FALSE(before.empty());
  const int left = (kBigScreenWidth - kShowWidth) / 2, top = (kBigScreenHeight - kShowHeight) / 2;
  // What is wrong with a screenshot of the whole screen; empty when nothing.
  auto fault = [&](const std::vector<unsigned char>& shot) -> std::string {
    if (shot.size() != before.size()) return "no screenshot";
    for (int y = 0; y < kBigScreenHeight; ++y)
      for (int x = 0; x < kBigScreenWidth; ++x) {
        const size_t at = (size_t(y) * kBigScreenWidth + size_t(x)) * 3;
        const int wx = x - left, wy = y - top;
        const std::string where = " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        if (wx < 0 || wy < 0 || wx >= kShowWidth || wy >= kShowHeight) {
          if (shot[at] != before[at] || shot[at + 1] != before[at + 1] || shot[at + 2] != before[at + 2])
            return "changed outside the window" + where;
          continue;
        }
        const int lx = wx - (kShowWidth - kLogoWidth), ly = wy - (kShowHeight - kLogoHeight);
        const bool inLogo = lx >= kEdge && ly >= kEdge && lx < kLogoWidth - kEdge && ly < kLogoHeight - kEdge;
        const bool nearLogo = lx >= -kEdge && ly >= -kEdge;
        if (!inLogo && nearLogo) continue;
        const int expected[3] = {inLogo ? 0xFF : 0x20, inLogo ? 0x00 : 0x40, inLogo ? 0x00 : 0xE0};
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(shot[at + size_t(c)]) - expected[c]) > kChannelTolerance)
            return std::string(inLogo ? "not the logo's colour" : "not the slide's colour") + where + ": " +
                   std::to_string(shot[at]) + "," + std::to_string(shot[at + 1]) + "," + std::to_string(shot[at + 2]);
      }
    return "";
  };
  Start(show);
  std::string last = "no screenshot";
  const auto until = Clock::now() + std::chrono::seconds(kStartSeconds);
  while (Clock::now() < until && Running() && !last.empty()) {
    last = fault(xvfb::CaptureRoot(0, 0, kBigScreenWidth, kBigScreenHeight));
    if (!last.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(last, "");
  ASSERT_TRUE(FindWindow()) << "no window of 640 x 360";
  EXPECT_EQ(x_, left);
  EXPECT_EQ(y_, top);
  const TPicture window = Screenshot();
  const std::vector<TPicture> frames = ShowFrames(show, {2000});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Same(frames[0], window)) << "showframes: " << Describe(frames[0]) << ", the window " << Describe(window);
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

}  // namespace

// The interaction show (tests/shows/interaction) played by the player in a
// real window on a virtual X server of its own: keys and clicks typed with
// xdotool, the slide on screen read back with import, the calls of the
// show's actions recorded by fake programs on PATH, and the exit codes;
// interaction/rules.md says the rules in words.
#include <set>

#include "tests/shows/ShowsTestUtils.h"
#include "tests/winport/video/xvfb_server.h"

namespace cv::showstest {
namespace {

using Clock = std::chrono::steady_clock;

// The virtual screen has the slide's size: the show window covers it and
// the slide sits in it at its own size, one pixel of the slide on one of
// the screen.
constexpr int kWidth = 320, kHeight = 180;
constexpr int kCentreX = kWidth / 2, kCentreY = kHeight / 2;

// The slides' colours as the project writes them, and the background of
// the project ("opt_bcolor" 2113632 = 0x204060).
constexpr uint32_t kRed = 0xE01010, kGreen = 0x10C020, kBlue = 0x2030E0, kYellow = 0xE0D010;
constexpr uint32_t kBackground = 0x204060, kButton = 0x303030;
// The one slide of the nested show.
constexpr uint32_t kGrey = 0xC0C0C0;
// The box at the centre of the help dialog.
constexpr uint32_t kHelp = 0xF0F0F0;
// The boxes are drawn by the software rasteriser and Xvfb keeps 8 bits a
// channel; one step is left for the window's colour conversion.
constexpr int kChannelTolerance = 1;

// Where a button of the project lies on the screen: its key point puts its
// centre at an offset from the slide's centre, in hundredths of half the
// slide's width and height.
struct TSpot {
  int x, y;
};
constexpr TSpot Slot(int x, int y) { return {kCentreX + x * kWidth / 200, kCentreY + y * kHeight / 200}; }
constexpr TSpot kSlotA = Slot(-70, -60), kSlotB = Slot(-35, -60), kSlotC = Slot(0, -60), kSlotD = Slot(35, -60),
                kSlotE = Slot(70, -60), kSlotF = Slot(-70, 60), kSlotG = Slot(-35, 60), kSlotJ = Slot(70, 60);
constexpr TSpot kFree{kCentreX, kCentreY};

// The logo, 64 x 32 pixels of #F010F0, at "opt_logo_pos" 7 (right-bottom)
// with offset 0 and "opt_logo_size" 10: round(180 x 10 / 100) = 18 pixels
// high, round(64 x 18 / 32) = 36 wide, its right-bottom corner on the
// slide's.
constexpr uint32_t kLogo = 0xF010F0;
constexpr int kLogoHeight = (kHeight * 10 + 50) / 100, kLogoWidth = (64 * kLogoHeight + 16) / 32;
constexpr TSpot kLogoTopLeft{kWidth - kLogoWidth, kHeight - kLogoHeight}, kLogoBottomRight{kWidth - 1, kHeight - 1};
constexpr TSpot kLeftOfLogo{kWidth - kLogoWidth - 1, kHeight - kLogoHeight / 2},
    kAboveLogo{kWidth - kLogoWidth / 2, kHeight - kLogoHeight - 1};

// Generous: the player's start, under the sanitizers above all. A step's
// wait stays well below the red, green and blue slides' minute, so the
// slide a step waits for never comes from the show playing on.
constexpr int kStartSeconds = 60;
constexpr int kStepSeconds = 20;
// The yellow slide lasts 500 ms and then holds the show; a second of the
// wall clock is past that on the show's clock, which runs no faster.
constexpr auto kUntilHeld = std::chrono::milliseconds(1000);
// The player takes no clicks in the first second after its window opened.
constexpr auto kFirstSecond = std::chrono::milliseconds(1100);

std::string ColourName(uint32_t colour) {
  switch (colour) {
    case kRed: return "red";
    case kGreen: return "green";
    case kBlue: return "blue";
    case kYellow: return "yellow";
    case kBackground: return "background";
    case kGrey: return "grey";
    case kLogo: return "logo";
    case kHelp: return "help dialog";
    default: return Hex(colour);
  }
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > kChannelTolerance) return false;
  return true;
}

class InteractionShow : public ShowsTest {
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
    ShowsTest::SetUp();
    if (!started_) GTEST_SKIP() << "no Xvfb to show windows on";
    if (!xvfb::HaveProgram("xdotool") || !xvfb::HaveProgram("import")) GTEST_SKIP() << "no xdotool or ImageMagick";
    // Each fake writes its name and arguments, one a line, into a file of
    // its own; lp also keeps a copy of the file it was given.
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "calls");
    for (const char* name : {"xdg-open", "lp", "fakeprog", "cmd"}) {
      std::ofstream script(dir_ / "bin" / name);
      script << "#!/bin/sh\nout=$(mktemp " << (dir_ / "calls").string() << "/call.XXXXXX)\n"
             << "{ echo " << name << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n";
      // lp keeps its copy, says it has started and then waits, at most 30
      // seconds, until the test releases it: the player goes on meanwhile.
      if (std::string(name) == "lp")
        script << "cp \"$1\" " << (dir_ / "printed.bmp").string() << "\n"
               << "touch " << (dir_ / "lp-started").string() << "\n"
               << "i=0; while [ ! -e " << (dir_ / "lp-release").string() << " ] && [ $i -lt 600 ]; do sleep 0.05; "
               << "i=$((i + 1)); done\n";
      script << "mv \"$out.tmp\" \"$out.done\"\n";
      script.close();
      fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
    }
  }

  void TearDown() override {
    if (pid_ > 0) WaitFor(0);
    ShowsTest::TearDown();
  }

  // The slideshow program on the virtual screen, its standard error kept.
  void Start(const std::string& show, const std::vector<std::string>& switches = {}) {
    std::vector<std::string> argv = {std::string(CV_BINARY_DIR) + "/slideshow", "-exename", show};
    argv.insert(argv.end(), switches.begin(), switches.end());
    const std::string path = (dir_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    const std::string errors = (dir_ / "stderr.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("CV_ANSWER_BOXES", "1", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("PATH", path.c_str(), 1);
      if (!freopen(errors.c_str(), "w", stderr)) _exit(99);
      if (!freopen("/dev/null", "w", stdout)) _exit(99);
      if (chdir(dir_.c_str()) != 0) _exit(98);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(97);
    }
  }

  // The exit code, or -1 when the program was still running after the wait
  // (it is then ended).
  int WaitFor(int seconds) {
    const pid_t pid = std::exchange(pid_, 0);
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  bool Running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

  // The colour of a pixel of the screen as 0xRRGGBB; 0xFF000000 when the
  // screen could not be read.
  static uint32_t ScreenColour(TSpot at) {
    const std::vector<unsigned char> rgb = xvfb::CaptureRoot(at.x, at.y, 1, 1);
    if (rgb.size() != 3) return 0xFF000000u;
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  }

  // Waits until the pixel shows the colour; the step is named in the
  // failure with the colour the pixel kept.
  bool WaitForColour(TSpot at, uint32_t colour, const std::string& step, int seconds = kStepSeconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    uint32_t last = 0;
    while (Clock::now() < until && Running()) {
      last = ScreenColour(at);
      if (Near(last, colour)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << step << ": expected " << ColourName(colour) << " at " << at.x << "," << at.y << ", the screen shows "
                  << ColourName(last);
    return false;
  }

  // The slide on screen, judged by the screen's centre.
  bool WaitForSlide(uint32_t colour, const std::string& step, int seconds = kStepSeconds) {
    return WaitForColour(kFree, colour, step, seconds);
  }

  // Typed as a person types them, to the window that has the focus.
  static void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "key"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    xvfb::Run(argv);
  }

  // A key with modifiers held down well before and released well after it,
  // as a person holds them.
  static void Chord(const std::vector<std::string>& modifiers, const std::string& key) {
    for (const std::string& m : modifiers) xvfb::Run({"xdotool", "keydown", m});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Keys({key});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (const std::string& m : modifiers) xvfb::Run({"xdotool", "keyup", m});
  }

  static void Click(TSpot at, int button = 1) {
    xvfb::Run({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", std::to_string(button)});
  }

  // The calls the fakes recorded, once count of them have ended (or after
  // ten seconds).
  std::multiset<std::vector<std::string>> Calls(size_t count) {
    std::multiset<std::vector<std::string>> calls;
    for (int i = 0; i < 500; ++i) {
      calls.clear();
      for (const auto& entry : fs::directory_iterator(dir_ / "calls")) {
        if (entry.path().extension() != ".done") continue;
        std::vector<std::string> lines;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        calls.insert(lines);
      }
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return calls;
  }

  std::string Errors() const { return ReadText(dir_ / "stderr.txt"); }

  inline static xvfb::Server* server_ = nullptr;
  inline static bool started_ = false;
  pid_t pid_ = 0;
};

// The logo in its corner; every key of the default table that the window
// platform delivers, each answered by the slide the rules put on screen;
// the help dialog of F1; Escape ending the program with 0. Without
// "opt_usepass" no box is shown.
TEST_F(InteractionShow, KeysOfTheTableActOnTheShow) {
  Start(Pack("keys.ovshow", Project("interaction"), Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  // The logo's picture may come a frame after the slide's.
  for (TSpot in : {kLogoTopLeft, kLogoBottomRight}) EXPECT_TRUE(WaitForColour(in, kLogo, "the logo"));
  for (TSpot out : {kLeftOfLogo, kAboveLogo})
    EXPECT_TRUE(Near(ScreenColour(out), kRed)) << out.x << "," << out.y << ": " << ColourName(ScreenColour(out));
  struct TStep {
    std::vector<std::string> keys;
    uint32_t colour;
    // Held down before the key and released after it.
    std::vector<std::string> modifiers = {};
    // The yellow slide holds the show before the keys are typed.
    bool held = false;
  };
  const TStep steps[] = {
      // Next slide: Right, Down and Page Down; the last slide is reached.
      {{"Right"}, kGreen},
      {{"Down"}, kBlue},
      {{"Next"}, kYellow},
      // Held at the yellow slide's end: Ctrl+P releases the hold and the
      // repeating show goes on with its first slide.
      {{"p"}, kRed, {"ctrl"}, true},
      // Previous slide from inside a slide: the start of the slide before.
      {{"Right"}, kGreen},
      {{"Right"}, kBlue},
      {{"Left"}, kGreen},
      {{"Right"}, kBlue},
      {{"Prior"}, kGreen},
      {{"Right"}, kBlue},
      {{"Up"}, kGreen},
      {{"Up"}, kRed},
      // End goes to slide "opt_slidescount"; Space and Pause release its hold.
      {{"End"}, kYellow},
      {{"space"}, kRed, {}, true},
      {{"End"}, kYellow},
      {{"Pause"}, kRed, {}, true},
      // Home goes to the start.
      {{"Right"}, kGreen},
      {{"Home"}, kRed},
  };
  for (const TStep& step : steps) {
    if (step.held) std::this_thread::sleep_for(kUntilHeld);
    if (step.modifiers.empty())
      Keys(step.keys);
    else
      Chord(step.modifiers, step.keys[0]);
    ASSERT_TRUE(WaitForSlide(step.colour, step.keys[0]));
  }
  // P matches only with Ctrl alone: P, Alt+P and Shift+Ctrl+P leave the
  // held show where it is.
  Keys({"End"});
  ASSERT_TRUE(WaitForSlide(kYellow, "End"));
  std::this_thread::sleep_for(kUntilHeld);
  Keys({"p"});
  Chord({"alt"}, "p");
  Chord({"shift", "ctrl"}, "p");
  std::this_thread::sleep_for(kUntilHeld);
  EXPECT_TRUE(Near(ScreenColour(kFree), kYellow)) << "P without Ctrl alone: " << ColourName(ScreenColour(kFree));
  // F1 opens the help dialog over the slide; while it is open no other key
  // acts, and Escape closes it instead of ending the show.
  Keys({"F1"});
  ASSERT_TRUE(WaitForSlide(kHelp, "F1"));
  Keys({"space"});
  std::this_thread::sleep_for(kUntilHeld);
  EXPECT_TRUE(Near(ScreenColour(kFree), kHelp)) << "a key under the dialog: " << ColourName(ScreenColour(kFree));
  Keys({"Escape"});
  ASSERT_TRUE(WaitForSlide(kYellow, "Escape under the dialog"));
  EXPECT_TRUE(Running());
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
  EXPECT_TRUE(Boxes(Errors()).empty()) << Errors();
}

// Without "opt_synchpermitcontrol" the keys neither navigate nor pause;
// at a held slide Right, Page Down, Space and Pause release the hold. The
// red slide here lasts 500 ms and holds the show at its end. The mouse
// options are compared exactly: "next slide" binds nothing, and a double
// click is "Go to first".
TEST_F(InteractionShow, WithoutControlKeysOnlyReleaseAHold) {
  std::string project = Replaced(Project("interaction"), "opt_repeat=repeat\n",
                                 "opt_repeat=repeat\nopt_synchpermitcontrol=0\nopt_leftmouse=next slide\n"
                                 "opt_dblclick=Go to first\n");
  project = Replaced(project, "opt_synchpos1=60000\n", "opt_synchpos1=500\n");
  project = Replaced(project, "slideid=red\n", "slideid=red\nPers_EndAction=pause\n");
  Start(Pack("nocontrol.ovshow", project, Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  std::this_thread::sleep_for(kUntilHeld);
  // Held: the keys that are not in the release list leave the show there.
  Keys({"Left", "Up", "Down", "Home", "End", "Prior"});
  Chord({"ctrl"}, "p");
  std::this_thread::sleep_for(kUntilHeld);
  ASSERT_TRUE(Near(ScreenColour(kFree), kRed)) << "held, without control: " << ColourName(ScreenColour(kFree));
  Keys({"Right"});
  ASSERT_TRUE(WaitForSlide(kGreen, "Right at the hold"));
  // Playing, no key goes to another slide.
  Keys({"Right", "Down", "Next", "End", "Left", "Home"});
  std::this_thread::sleep_for(kUntilHeld);
  EXPECT_TRUE(Near(ScreenColour(kFree), kGreen)) << "playing, without control: " << ColourName(ScreenColour(kFree));
  Click(kFree);
  std::this_thread::sleep_for(kUntilHeld);
  EXPECT_TRUE(Near(ScreenColour(kFree), kGreen)) << "a click, \"next slide\": " << ColourName(ScreenColour(kFree));
  xvfb::Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(WaitForSlide(kRed, "double click"));
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// Browser Back and Forward and the media keys, as X names them.
TEST_F(InteractionShow, BrowserAndMediaKeysActLikeTheirTableRows) {
  Start(Pack("keys.ovshow", Project("interaction"), Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  Keys({"XF86Forward"});
  ASSERT_TRUE(WaitForSlide(kGreen, "Browser Forward"));
  Keys({"XF86AudioNext"});
  ASSERT_TRUE(WaitForSlide(kBlue, "Media Next Track"));
  Keys({"XF86Back"});
  ASSERT_TRUE(WaitForSlide(kGreen, "Browser Back"));
  Keys({"Right"});
  ASSERT_TRUE(WaitForSlide(kBlue, "Right"));
  Keys({"XF86AudioPrev"});
  ASSERT_TRUE(WaitForSlide(kGreen, "Media Previous Track"));
  Keys({"End"});
  ASSERT_TRUE(WaitForSlide(kYellow, "End"));
  std::this_thread::sleep_for(kUntilHeld);
  Keys({"XF86AudioPlay"});
  ASSERT_TRUE(WaitForSlide(kRed, "Media Play/Pause at the hold"));
  // Stop pauses at time 0: the time before the first slide, an empty slide
  // with the project's background.
  Keys({"XF86AudioStop"});
  ASSERT_TRUE(WaitForSlide(kBackground, "Media Stop"));
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// A chord typed quickly keeps its modifiers: Shift+Right matches no
// binding, and Ctrl+P releases the hold.
TEST_F(InteractionShow, QuickChordsKeepTheirModifiers) {
  Start(Pack("keys.ovshow", Project("interaction"), Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  Keys({"End"});
  ASSERT_TRUE(WaitForSlide(kYellow, "End"));
  std::this_thread::sleep_for(kUntilHeld);
  for (int i = 0; i < 10; ++i) Keys({"shift+Right"});
  std::this_thread::sleep_for(kUntilHeld);
  EXPECT_TRUE(Near(ScreenColour(kFree), kYellow)) << ColourName(ScreenColour(kFree));
  Keys({"ctrl+p"});
  EXPECT_TRUE(WaitForSlide(kRed, "ctrl+p"));
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// The show's password prompt answered with the empty text, the mouse
// options, boxes with actions, a nested show that returns to the slide its
// caller was on, the calls of the web, e-mail and program actions, a
// refused command line, and the end through "closedialog" with no dialog
// open, exit code 1.
TEST_F(InteractionShow, ClicksAndActionsWithTheirCallsAndExitCode) {
  std::string project = Project("interaction");
  project = Replaced(project, "opt_repeat=repeat\n",
                     "opt_repeat=repeat\nopt_leftmouse=Next slide\nopt_rightmouse=Prev. slide\nopt_usepass=1\n"
                     "opt_pass=\nopt_lng_password_caption=Locked show\nopt_lng_password_label=Code:\n");
  Pack("nested.ovshow", ReadText(ShowDir("interaction") / "Nested.orv"), {});
  Start(Pack("mouse.ovshow", project, Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  // The buttons sit where their key points put them.
  EXPECT_TRUE(Near(ScreenColour(kSlotA), kButton)) << ColourName(ScreenColour(kSlotA));
  EXPECT_TRUE(Near(ScreenColour(kSlotJ), kButton)) << ColourName(ScreenColour(kSlotJ));
  std::this_thread::sleep_for(kFirstSecond);
  // A left click off the buttons is "Next slide", a right click "Prev. slide".
  Click(kFree);
  ASSERT_TRUE(WaitForSlide(kGreen, "left click"));
  Click(kFree, 3);
  ASSERT_TRUE(WaitForSlide(kRed, "right click"));
  // A box's own action comes before the mouse option.
  Click(kSlotA);
  ASSERT_TRUE(WaitForSlide(kBlue, "gotoslide(3)"));
  Click(kSlotA);
  ASSERT_TRUE(WaitForSlide(kGreen, "prevslide"));
  // The nested show plays its slide and closes; the caller opens again,
  // asking for its password once more, at its second slide.
  Click(kSlotB);
  ASSERT_TRUE(WaitForSlide(kGrey, "runpresentationandreturn"));
  ASSERT_TRUE(WaitForSlide(kGreen, "back from the nested show"));
  Click(kSlotA);
  ASSERT_TRUE(WaitForSlide(kBlue, "nextslide"));
  for (TSpot button : {kSlotB, kSlotC, kSlotD, kSlotF}) Click(button);
  Click(kSlotG);
  ASSERT_TRUE(WaitForSlide(kYellow, "gotoslide(4)"));
  // The held slide goes on after "pause" and after a left click.
  std::this_thread::sleep_for(kUntilHeld);
  Click(kSlotA);
  ASSERT_TRUE(WaitForSlide(kRed, "pause at the hold"));
  Keys({"End"});
  ASSERT_TRUE(WaitForSlide(kYellow, "End"));
  std::this_thread::sleep_for(kUntilHeld);
  Click(kFree);
  ASSERT_TRUE(WaitForSlide(kRed, "left click at the hold"));
  Click(kSlotJ);
  EXPECT_EQ(WaitFor(kStepSeconds), 1);

  const std::multiset<std::vector<std::string>> expected = {
      {"xdg-open", "http://example.com/Page?x=1"},
      {"xdg-open", "mailto:someone@example.com"},
      {"fakeprog", "--flag", "one"},
  };
  EXPECT_EQ(Calls(expected.size()), expected);
  const std::vector<std::string> boxes = {
      "box: Locked show: Code:",
      "box: Locked show: Code:",
      "box: : Command line contains prohibited command and will not be performed.",
  };
  EXPECT_EQ(Boxes(Errors()), boxes) << Errors();
}

// The print action hands lp a BMP of the slide's size holding the slide's
// picture at that moment; while lp runs the show goes on in its window.
TEST_F(InteractionShow, PrintHandsTheSlidePictureToLp) {
  Start(Pack("print.ovshow", Project("interaction"), Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  std::this_thread::sleep_for(kFirstSecond);
  Click(kSlotA);
  ASSERT_TRUE(WaitForSlide(kBlue, "gotoslide(3)"));
  Click(kSlotE);
  // While lp still runs, the window keeps drawing: the next slide comes.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "lp-started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(dir_ / "lp-started"));
  Keys({"Right"});
  EXPECT_TRUE(WaitForSlide(kYellow, "Right while lp runs"));
  EXPECT_TRUE(Calls(0).empty()) << "lp ended before it was released";
  std::ofstream(dir_ / "lp-release").close();
  const auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls.begin()->size(), 2u);
  EXPECT_EQ((*calls.begin())[0], "lp");
  EXPECT_EQ(fs::path((*calls.begin())[1]).extension(), ".bmp");
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);

  const std::string bmp = ReadText(dir_ / "printed.bmp");
  ASSERT_GE(bmp.size(), 54u);
  auto u32 = [&bmp](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint32_t(uint8_t(bmp[at + 2])) << 16 |
           uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(18), uint32_t(kWidth));
  EXPECT_EQ(u32(22), uint32_t(kHeight));
  const uint32_t bits = uint8_t(bmp[28]) | uint32_t(uint8_t(bmp[29])) << 8;
  ASSERT_TRUE(bits == 24 || bits == 32) << bits;
  const uint32_t row = (kWidth * bits / 8 + 3) / 4 * 4;
  EXPECT_EQ(u32(2), 54 + row * kHeight);
  ASSERT_EQ(bmp.size(), 54 + size_t(row) * kHeight);
  // Rows go bottom-up, each pixel blue, green, red: the centre is the blue
  // slide's, a button's centre the button's.
  auto pixel = [&](TSpot at) {
    const size_t p = 54 + size_t(kHeight - 1 - at.y) * row + size_t(at.x) * bits / 8;
    return uint32_t(uint8_t(bmp[p + 2])) << 16 | uint32_t(uint8_t(bmp[p + 1])) << 8 | uint8_t(bmp[p]);
  };
  EXPECT_TRUE(Near(pixel(kFree), kBlue)) << Hex(pixel(kFree));
  EXPECT_TRUE(Near(pixel(kSlotE), kButton)) << Hex(pixel(kSlotE));
}

// The navigation panel of the skin navpanel.ini (make_media.sh): its bar
// is one cell of four 45 x 45 buttons, 180 x 45 pixels. "opt_nav_viewscale"
// 25 makes it round(180 x 25 / 100) = 45 pixels high on the window of
// 180, and round(45 x 180 / 45) = 180 wide; "opt_cp" "Bottom" with offset
// 0 puts its bottom centre on the window's: left 160 - 90 = 70, top
// 180 - 45 = 135. The show's buttons forward, help, backward, pause, exit
// lose help, which the skin does not offer, and keep their order.
constexpr int kBarLeft = 70, kBarTop = 135, kNavButton = 45;
// The symbol of button k (15 x 15 at the button's centre) and a point of
// its ground.
constexpr TSpot NavSymbol(int k) { return {kBarLeft + k * kNavButton + kNavButton / 2, kBarTop + kNavButton / 2}; }
constexpr TSpot NavGround(int k) { return {kBarLeft + k * kNavButton + 5, kBarTop + 5}; }
constexpr uint32_t kNavGround = 0x606060, kForward = 0x00FFFF, kBackward = 0xFF8000, kPauseSymbol = 0xFFFFFF,
                   kPlaySymbol = 0x8080FF, kExitSymbol = 0x800080;

// The panel is drawn over the slides where its placement puts it; its
// buttons go to the next and the previous slide, pause the show (the pause
// button then shows its play look) and play it again, and end the program
// with 0. A click on the panel is not passed on to the slide, whose left
// click would go to the next slide once more.
TEST_F(InteractionShow, TheNavigationPanelAppearsAndItsButtonsAct) {
  const std::string project =
      Replaced(Project("interaction"), "opt_repeat=repeat\n",
               "opt_repeat=repeat\nopt_leftmouse=Next slide\nopt_fcp=1\nopt_nav_inifile=navpanel.ini\n"
               "opt_nav_showbg=1\nopt_cp=Bottom\nopt_nav_offset=0\nopt_nav_viewscale=25\n"
               "opt_newnavbuttons_count=5\nopt_newnavbutton1=forward\nopt_newnavbutton2=help\n"
               "opt_newnavbutton3=backward\nopt_newnavbutton4=pause\nopt_newnavbutton5=exit\n");
  Start(Pack("panel.ovshow", project, Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  const uint32_t symbols[] = {kForward, kBackward, kPauseSymbol, kExitSymbol};
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(WaitForColour(NavSymbol(k), symbols[k], "panel button " + std::to_string(k)));
    EXPECT_TRUE(Near(ScreenColour(NavGround(k)), kNavGround)) << k << ": " << ColourName(ScreenColour(NavGround(k)));
  }
  // Just outside the bar the slide shows.
  for (TSpot out : {TSpot{kBarLeft - 1, kBarTop + 20}, TSpot{kBarLeft + 4 * kNavButton, kBarTop + 20},
                    TSpot{kBarLeft + 20, kBarTop - 1}})
    EXPECT_TRUE(Near(ScreenColour(out), kRed)) << out.x << "," << out.y << ": " << ColourName(ScreenColour(out));
  std::this_thread::sleep_for(kFirstSecond);
  Click(NavSymbol(0));
  ASSERT_TRUE(WaitForSlide(kGreen, "forward"));
  Click(NavSymbol(0));
  ASSERT_TRUE(WaitForSlide(kBlue, "forward again"));
  Click(NavSymbol(1));
  ASSERT_TRUE(WaitForSlide(kGreen, "backward"));
  Click(NavSymbol(2));
  EXPECT_TRUE(WaitForColour(NavSymbol(2), kPlaySymbol, "pause: the play look"));
  EXPECT_TRUE(Near(ScreenColour(kFree), kGreen)) << "pause: " << ColourName(ScreenColour(kFree));
  Click(NavSymbol(2));
  EXPECT_TRUE(WaitForColour(NavSymbol(2), kPauseSymbol, "play again: the pause look"));
  Click(NavSymbol(3));
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
  EXPECT_TRUE(Boxes(Errors()).empty()) << Errors();
}

// The yellow slide's show button of the theme "plain" (make_media.sh):
// H0 = 40 theme pixels, its width the largest of 40 + (40 - 12) x the
// caption's aspect, 40 x 400 / 100 = 160 and 40; a two-letter caption is
// well under 4 times as wide as high, so 160. "ScaleY" 20 makes it
// 180 x 20 / 100 = 36 pixels high and so 160 x 36 / 40 = 144 wide, its
// centre where "Position" (0, 60) puts it: (160, 144).
constexpr int kGoLeft = kCentreX - 72, kGoTop = Slot(0, 60).y - 18, kGoWidth = 144, kGoHeight = 36;
constexpr uint32_t kGoNormal = 0x00A0A0, kGoHover = 0xA05000, kCaption = 0xFFFFFF;

// A show button drawn from its theme, its caption inside it; the hover
// look under the mouse, and its action on a click.
TEST_F(InteractionShow, AShowButtonFromItsThemeActsOnAClick) {
  Start(Pack("button.ovshow", Project("interaction"), Media("interaction")));
  ASSERT_TRUE(WaitForSlide(kRed, "start", kStartSeconds));
  std::this_thread::sleep_for(kFirstSecond);
  Keys({"End"});
  ASSERT_TRUE(WaitForSlide(kYellow, "End"));
  // Inside, near its left and right ends, the normal look; a pixel beyond
  // each edge the slide.
  const TSpot nearLeft{kGoLeft + 4, kGoTop + kGoHeight / 2}, nearRight{kGoLeft + kGoWidth - 5, kGoTop + kGoHeight / 2};
  for (TSpot in : {nearLeft, nearRight, TSpot{kCentreX, kGoTop + 3}, TSpot{kCentreX, kGoTop + kGoHeight - 4}})
    EXPECT_TRUE(WaitForColour(in, kGoNormal, "the button at " + std::to_string(in.x) + "," + std::to_string(in.y)));
  for (TSpot out : {TSpot{kGoLeft - 2, kGoTop + 18}, TSpot{kGoLeft + kGoWidth + 1, kGoTop + 18},
                    TSpot{kCentreX, kGoTop - 2}, TSpot{kCentreX, kGoTop + kGoHeight + 1}})
    EXPECT_TRUE(Near(ScreenColour(out), kYellow)) << out.x << "," << out.y << ": " << ColourName(ScreenColour(out));
  // The caption's white ink lies inside the button and nowhere else in the
  // strip of the slide around it.
  constexpr int kStripTop = kGoTop - 10, kStripHeight = kGoHeight + 20;
  const std::vector<unsigned char> strip = xvfb::CaptureRoot(0, kStripTop, kWidth, kStripHeight);
  ASSERT_EQ(strip.size(), size_t(kWidth) * kStripHeight * 3);
  int inside = 0, outside = 0;
  for (int y = 0; y < kStripHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char* p = &strip[(size_t(y) * kWidth + x) * 3];
      if (!Near(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], kCaption)) continue;
      const bool in = x >= kGoLeft && x < kGoLeft + kGoWidth && y + kStripTop >= kGoTop && y + kStripTop < kGoTop + kGoHeight;
      ++(in ? inside : outside);
    }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  xvfb::Run({"xdotool", "mousemove", std::to_string(nearLeft.x), std::to_string(nearLeft.y)});
  EXPECT_TRUE(WaitForColour(nearRight, kGoHover, "hover"));
  Click(nearLeft);
  ASSERT_TRUE(WaitForSlide(kGreen, "gotoslide(2)"));
  Keys({"Escape"});
  EXPECT_EQ(WaitFor(kStepSeconds), 0);
}

// Headless: these need no window.
class HeadlessInteractionShow : public ShowsTest {};

// A show that ends by itself ("opt_repeat" "close", no slide holding it)
// ends the player with 0.
TEST_F(HeadlessInteractionShow, AClosingShowEndsByItselfWithZero) {
  std::string project = Replaced(Project("interaction"), "opt_repeat=repeat\n", "opt_repeat=close\n");
  project = Replaced(project, "Pers_EndAction=pause\n", "");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"=60000\n", "=300\n"},
                                 {"=120000\n", "=600\n"}, {"=180000\n", "=900\n"}, {"=180500\n", "=1000\n"}})
    project = Replaced(project, from, to);
  const TRun run = Player({"-exename", Pack("closing.ovshow", project, Media("interaction"))});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(Boxes(run.errors).empty()) << run.errors;
}

// A show whose password is not the prompt's answer stays closed: the
// prompt with its default texts and no message of its own; like any show
// that cannot be opened, it ends the player with exit code 1.
TEST_F(HeadlessInteractionShow, AWrongPasswordKeepsTheShowClosed) {
  const std::string project = Replaced(Project("interaction"), "opt_repeat=repeat\n",
                                       "opt_repeat=repeat\nopt_usepass=1\nopt_pass=secret\n");
  // Played, the show would hold at its last slide and never end.
  const TRun run = Player({"-exename", Pack("locked.ovshow", project, Media("interaction"))});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Boxes(run.errors), std::vector<std::string>{"box: Password required: Enter password:"}) << run.errors;
}

}  // namespace
}  // namespace cv::showstest

// Shows played through the engine at exact play times: cross-fades against
// their vertex-alpha arithmetic, the black time before the first slide,
// halting and looping slides, the end of a "close" show with its one ended
// notice, seeks while paused and two seeks before a frame, a device loss in
// the middle, and the showframes tool itself.
#include <gtest/gtest.h>

#include <png.h>

#include "music/cvOrvMusicPlayer2.h"
#include "show/cvOrvFileAccessor2.h"
#include "render3d/DXDev3D.h"
#include "tests/engine/ShowTestUtils.h"
#include "winport/d3d9/d3d9_testing.h"

namespace cv::enginetest {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;

// Red from 0 (faded in from black over 1000 ms), green from 2000 and blue
// from 4000, each faded in over 1000 ms; the show closes at 6000.
const std::vector<TSlideSpec> kThree = {{kRed, 1000}, {kGreen, 1000}, {kBlue, 1000}};

TEST_F(ShowTest, CrossFadesAtExactTimes) {
  auto player = Play(ShowProject(kThree));
  struct Case {
    double t;
    uint32_t color;
  };
  const Case cases[] = {
      {0, kBlack},  // before the first slide: its transition from the black start
      {250, CrossFade(kBlack, kRed, 250, 1000)},
      {500, CrossFade(kBlack, kRed, 500, 1000)},
      {1000, kRed},  // the transition is over: the slide drawn plainly
      {1990, kRed},
      {2000, kRed},
      {2250, CrossFade(kRed, kGreen, 250, 1000)},
      {2500, CrossFade(kRed, kGreen, 500, 1000)},
      {2990, CrossFade(kRed, kGreen, 990, 1000)},
      {3500, kGreen},
      {4700, CrossFade(kGreen, kBlue, 700, 1000)},
      {6000, kBlue},
      {7000, kBlue},  // a "close" show holds at its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    ASSERT_TRUE(player->RunTo(c.t));
    const showframes::TFramePixels frame = player->Frame();
    ASSERT_EQ(frame.Width, kW);
    EXPECT_EQ(Centre(frame), c.color) << std::hex << Centre(frame);
    EXPECT_EQ(frame.At(0, 0), c.color);
    EXPECT_EQ(frame.At(kW - 1, kH - 1), c.color);
  }
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 6000);
  EXPECT_TRUE(player->Engine()->EndNotified());
  EXPECT_EQ(player->EndedNotices(), 1);
  EXPECT_EQ(player->FirstFrames(), 1);
}

TEST_F(ShowTest, AHaltingSlideStopsTheClockAtItsEnd) {
  auto player = Play(ShowProject({{kRed}, {kGreen, 0, "pause"}, {kBlue}}));
  ASSERT_TRUE(player->RunTo(3000));
  EXPECT_EQ(Centre(player->Frame()), kGreen);
  ASSERT_TRUE(player->RunTo(4500));
  EXPECT_TRUE(player->Engine()->Held());
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 4000);
  const uint32_t held = Centre(player->Frame());
  ASSERT_TRUE(player->RunTo(9000));
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 4000);
  EXPECT_EQ(Centre(player->Frame()), held);
  EXPECT_EQ(player->EndedNotices(), 0);
  // A seek clears the hold and the show goes on.
  player->Engine()->SetPosition(4500);
  ASSERT_TRUE(player->RunTo(9500));
  EXPECT_FALSE(player->Engine()->Held());
  EXPECT_EQ(Centre(player->Frame()), kBlue);
}

TEST_F(ShowTest, ALoopingSlideGoesBackByItsLength) {
  auto player = Play(ShowProject({{kRed}, {kGreen, 0, "loop"}, {kBlue}}));
  struct Case {
    double play, show;
  };
  // Slide 2 runs from 2000 to 4000; each time the clock reaches 4000 it
  // goes back by the slide's 2000 ms, and the return costs the one frame
  // (10 ms here) in which the clock stops and starts again.
  const Case cases[] = {{3000, 3000}, {3990, 3990}, {4000, 2000}, {4010, 2000}, {4020, 2010},
                        {4500, 2490}, {6500, 2480}, {9990, 3960}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.play);
    ASSERT_TRUE(player->RunTo(c.play));
    EXPECT_EQ(player->Engine()->GetLoaderTime(), c.show);
    EXPECT_EQ(Centre(player->Frame()), kGreen);
    EXPECT_EQ(player->Engine()->MusicPlayer()->GetTime(), c.show);
  }
  EXPECT_FALSE(player->Engine()->Held());
}

TEST_F(ShowTest, ASeekWhilePausedIsCarriedOutAtOnce) {
  auto player = Play(ShowProject(kThree));
  ASSERT_TRUE(player->RunTo(1000));
  int paused = 0;
  struct Counter {
    int* n;
    void Call(TOrvEngine*) { ++*n; }
  } counter{&paused};
  player->Engine()->OnPaused = TEngineNotifyMethod::Of<&Counter::Call>(&counter);
  player->Engine()->SetPause(true);
  player->Engine()->SetPosition(2500);
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 2500);
  EXPECT_FALSE(player->Engine()->Active());
  EXPECT_GE(paused, 1);
  player->Settle(20);
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 2500);
  EXPECT_EQ(Centre(player->Frame()), CrossFade(kRed, kGreen, 500, 1000));
  // The clock stays stopped while paused however long the rounds go on.
  ASSERT_TRUE(player->RunTo(3000));
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 2500);
  EXPECT_EQ(Centre(player->Frame()), CrossFade(kRed, kGreen, 500, 1000));
}

TEST_F(ShowTest, TwoSeeksBeforeAFrameLeaveTheSecond) {
  auto player = Play(ShowProject(kThree));
  ASSERT_TRUE(player->RunTo(500));
  player->Engine()->SetPause(true);
  std::vector<std::vector<int32_t>> notices;
  struct Recorder {
    std::vector<std::vector<int32_t>>* out;
    void Call(TCustomOrvEngine*, int32_t pos, int32_t len, bool ended) { out->push_back({pos, len, ended}); }
  } recorder{&notices};
  player->Engine()->OnPosition = TOrvPositionMethod::Of<&Recorder::Call>(&recorder);
  player->Engine()->SetPosition(1200);
  player->Engine()->SetPosition(4500);
  EXPECT_EQ(player->Engine()->LastRequestNumber(), int32_t(player->Engine()->RequestNumber()));
  EXPECT_EQ(player->Engine()->GetLoaderTime(), 4500);
  player->Settle(10);
  EXPECT_EQ(Centre(player->Frame()), CrossFade(kGreen, kBlue, 500, 1000));
  ASSERT_FALSE(notices.empty());
  // Every notice comes from the second request: none at 1200.
  for (const auto& n : notices) EXPECT_GE(n[0], 4500);
  EXPECT_EQ(notices.front()[0], 4500);
}

TEST_F(ShowTest, ADeviceLossInTheMiddleStopsTheClockForAFrameAndDrawsAgain) {
  auto player = Play(ShowProject(kThree));
  ASSERT_TRUE(player->RunTo(1500));
  EXPECT_EQ(player->FirstFrames(), 1);
  auto* renderer = dynamic_cast<T3DRenderer9*>(player->Screen()->renderer);
  ASSERT_TRUE(renderer && renderer->store && renderer->store->device);
  winport::d3d9::InjectFault(renderer->store->device, winport::d3d9::Fault::DeviceLost);
  ASSERT_TRUE(player->RunTo(4700));
  EXPECT_EQ(player->FirstFrames(), 2);
  // The clock stood still for the frames of the recovery, no more, and the
  // show goes on from where it stopped.
  const double t = player->Engine()->GetLoaderTime();
  EXPECT_LT(t, 4700);
  EXPECT_GE(t, 4600);
  EXPECT_EQ(Centre(player->Frame()), CrossFade(kGreen, kBlue, t - 4000, 1000));
}

// The tool: frames of a packed show as RGB pictures, and exit status 1 with
// the error text for a show that does not open.
TEST_F(ShowTest, ShowframesWritesTheFramesOfAShow) {
  const std::string show = Pack(ShowProject(kThree));
  const std::string out = (dir_ / "frames").string();
  std::filesystem::create_directories(out);
  const std::string tool = std::string(CV_BINARY_DIR) + "/tools/showframes";
  ASSERT_EQ(std::system(("'" + tool + "' -size 192x108 '" + show + "' '" + out + "' 0 2500 5000 >/dev/null 2>&1").c_str()),
            0);
  struct Case {
    const char* name;
    uint32_t color;
  };
  const Case cases[] = {{"0", kBlack}, {"2500", CrossFade(kRed, kGreen, 500, 1000)}, {"5000", kBlue}};
  for (const Case& c : cases) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (out + "/" + c.name + ".png").c_str())) << c.name;
    EXPECT_EQ(image.format, uint32_t(PNG_FORMAT_RGB));
    EXPECT_EQ(image.width, uint32_t(kW));
    EXPECT_EQ(image.height, uint32_t(kH));
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(size_t(kW) * kH);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels[size_t(kH / 2) * kW + kW / 2], c.color) << c.name;
  }
  MakeFile("broken.ovshow", "not a show");
  const std::string errors = (dir_ / "errors.txt").string();
  const int status = std::system(("'" + tool + "' '" + (dir_ / "broken.ovshow").string() + "' '" + out + "' 0 2>'" +
                                  errors + "'")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(Content("errors.txt").empty());
}

// Projects that the player refuses with a box end the tool as they end the
// player: the box's text on standard error and status 1.
TEST_F(ShowTest, ShowframesReportsTheBoxOfARefusedShow) {
  const std::string out = (dir_ / "frames").string();
  std::filesystem::create_directories(out);
  const std::string tool = std::string(CV_BINARY_DIR) + "/tools/showframes";
  const std::string header = "[Main]\nopt_scr_width=192\nopt_scr_height=108\n[Times]\n";
  struct Case {
    const char* what;
    std::string project;
    const char* text;
  };
  const Case cases[] = {
      {"times that decrease", header + "opt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=1000\n", "Incorrect time"},
      {"no slides", header + "opt_slidescount=0\n", "No Slides in Presentation"},
      {"too many slides", header + "opt_slidescount=100001\n", "Incorrect slide count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string show = Pack(c.project);
    const std::string errors = (dir_ / "errors.txt").string();
    const int status = std::system(("timeout 120 '" + tool + "' -size 192x108 '" + show + "' '" + out + "' 0 2>'" +
                                    errors + "'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Content("errors.txt").find(c.text), std::string::npos) << Content("errors.txt");
  }
  // A container that no reader takes gives the player's own text, never an
  // empty line.
  for (const std::string& bytes : {std::string(), std::string("not a show")}) {
    MakeFile("broken.ovshow", bytes);
    const int status = std::system(("timeout 120 '" + tool + "' '" + (dir_ / "broken.ovshow").string() + "' '" + out +
                                    "' 0 2>'" + (dir_ / "errors.txt").string() + "'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = Content("errors.txt");
    EXPECT_NE(text.find_first_not_of("\r\n"), std::string::npos) << bytes.size();
  }
}

// The centre pixel of a frame that the tool wrote, as BGRA.
uint32_t PngCentre(const std::string& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> pixels(size_t(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  return pixels[size_t(image.height / 2) * image.width + image.width / 2];
}

// A "ref" that names no transition type and no definition makes the
// slide-made transition; without an effect node that is the cross-fade,
// here red into green over 2000 ms from 4000 on.
TEST_F(ShowTest, AnUnknownTransitionNameCrossFadesInShowframes) {
  std::string project = ShowProject({{kRed}, {kGreen, 2000}, {kBlue}}, "opt_repeat=close\n", 4000);
  const size_t at = project.find("ref=Dissolve");
  ASSERT_NE(at, std::string::npos);
  project.replace(at, 12, "ref=sparkle");
  const std::string show = Pack(project);
  const std::string out = (dir_ / "sparkle").string();
  std::filesystem::create_directories(out);
  const std::string tool = std::string(CV_BINARY_DIR) + "/tools/showframes";
  ASSERT_EQ(std::system(("'" + tool + "' -size 192x108 '" + show + "' '" + out +
                         "' 3990 4500 5000 5500 6000 >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    const char* name;
    uint32_t color;
  };
  const Case cases[] = {
      {"3990", kRed},
      {"4500", CrossFade(kRed, kGreen, 500, 2000)},
      {"5000", CrossFade(kRed, kGreen, 1000, 2000)},
      {"5500", CrossFade(kRed, kGreen, 1500, 2000)},
      {"6000", kGreen},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PngCentre(out + "/" + c.name + ".png"), c.color) << c.name << ": " << std::hex << c.color;
}

// Three seconds of silence, 16-bit stereo at 44100 Hz.
std::string SilentWav() {
  const uint32_t dataSize = 3 * 44100 * 4;
  std::string wav;
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(char(value >> (8 * i)));
  };
  wav += "RIFF", put(36 + dataSize, 4), wav += "WAVEfmt ", put(16, 4), put(1, 2), put(2, 2), put(44100, 4);
  put(44100 * 4, 4), put(4, 2), put(16, 2), wav += "data", put(dataSize, 4);
  wav.resize(wav.size() + dataSize, '\0');
  return wav;
}

// A run of the tool frees what it made: no leak report is written into the
// folder it was started in, after a show played to its end, with its sound
// track, or one that did not open.
TEST_F(ShowTest, ShowframesLeavesNoLeakReportBehind) {
  const std::string music =
      "opt_repeat=repeat\nobject Music:Music\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n"
      "  object t:TMusicTrack\n    object i:TMusicItem\n      FileName=silence.wav\n      Duration=3000\n"
      "    end\n  end\nend\n";
  MakeFile("silence.wav", SilentWav());
  MakeFile("broken.ovshow", "not a show");
  struct Case {
    const char* what;
    std::string show;
    int status;
  } cases[] = {
      {"three slides", Pack(ShowProject(kThree)), 0},
      {"a sound track", Pack(ShowProject(kThree, music), {{"silence.wav", (dir_ / "silence.wav").string()}}), 0},
      {"a damaged show", (dir_ / "broken.ovshow").string(), 1},
  };
  const std::string tool = std::string(CV_BINARY_DIR) + "/tools/showframes";
  for (const Case& c : cases) {
    const std::filesystem::path started = dir_ / "started";
    std::filesystem::remove_all(started);
    std::filesystem::create_directories(started / "frames");
    const int status = std::system(("cd '" + started.string() + "' && timeout 120 '" + tool + "' -size 192x108 '" +
                                    c.show + "' frames 0 2500 5000 >/dev/null 2>&1")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
    EXPECT_FALSE(std::filesystem::exists(started / "memleaks.txt")) << c.what;
  }
}

// The tool ends while the show's sound track still plays: the track's
// channels fade out on their own as the player is taken down.
TEST_F(ShowTest, ShowframesEndsWhileTheSoundTrackPlays) {
  MakeFile("silence.wav", SilentWav());
  const std::string music =
      "opt_repeat=repeat\nobject Music:Music\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n"
      "  object t:TMusicTrack\n    object i:TMusicItem\n      FileName=silence.wav\n      Duration=3000\n"
      "    end\n  end\nend\n";
  const std::string show = Pack(ShowProject(kThree, music), {{"silence.wav", (dir_ / "silence.wav").string()}});
  const std::string out = (dir_ / "frames").string();
  std::filesystem::create_directories(out);
  const std::string tool = std::string(CV_BINARY_DIR) + "/tools/showframes";
  // A tool that never ends is ended by timeout, with its status 124.
  const int status = std::system(
      ("timeout 120 '" + tool + "' -size 192x108 '" + show + "' '" + out + "' 1000 5000 >/dev/null 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(out + "/5000.png"));
}

}  // namespace
}  // namespace cv::enginetest

namespace cv::enginetest {
namespace {

size_t CountColor(const showframes::TFramePixels& p, uint32_t color) {
  size_t n = 0;
  for (uint32_t c : p.Data) n += c == color;
  return n;
}

// A picture that is missing from the show gets the missing-file picture, a
// damaged one the load-error picture; the show plays on past both.
TEST_F(ShowTest, MissingAndDamagedPicturesShowTheirPlaceholders) {
  showframes::TFramePixels red;
  red.Width = 32;
  red.Height = 16;
  red.Data.assign(32 * 16, 0xFFFF0000u);
  ASSERT_TRUE(showframes::WriteRgbPng((dir_ / "red.png").string(), red));
  MakeFile("bad.png", "\x89PNG\r\n\x1a\n not really a picture");
  auto image = [](const std::string& name) {
    return "object i:Image\nGUID={I" + name + "}\nImageName=" + name + "\nFitMode=PlaceInto\nend\n";
  };
  auto player = Play(ShowProject({{kBlack, 0, "", image("red.png")},
                                  {kBlack, 0, "", image("missing.png")},
                                  {kBlack, 0, "", image("bad.png")},
                                  {kGreen}}),
                     {{"red.png", (dir_ / "red.png").string()}, {"bad.png", (dir_ / "bad.png").string()}});
  ASSERT_TRUE(player->RunTo(1000));
  EXPECT_EQ(Centre(player->Frame()), kRed);
  ASSERT_TRUE(player->RunTo(3000));
  const showframes::TFramePixels missing = player->Frame();
  ASSERT_TRUE(player->RunTo(5000));
  const showframes::TFramePixels damaged = player->Frame();
  for (const showframes::TFramePixels* p : {&missing, &damaged}) {
    EXPECT_GT(CountColor(*p, kMissingPictureBackground), size_t(kW * kH / 4));
    EXPECT_GT(CountColor(*p, kMissingPictureTextColor), 0u);
  }
  EXPECT_NE(missing.Data, damaged.Data);
  ASSERT_TRUE(player->RunTo(7000));
  EXPECT_EQ(Centre(player->Frame()), kGreen);
}

}  // namespace
}  // namespace cv::enginetest

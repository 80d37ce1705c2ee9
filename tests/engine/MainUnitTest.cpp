// The main form in the process, on the window model without a screen:
// nested shows, their return and the exit code of action 16, keys, and
// where the show window goes among the monitors.
#include "engine/MainUnit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/cvLists.h"
#include "core/cxCommandLine.h"
#include "core/cvUTF8.h"
#include "engine/cvOrvShowViewer.h"
#include "engine/cvOrvStartup.h"
#include "platform/win/cvApplication.h"
#include "platform/win/cxScreen.h"
#include "platform/win/winApplication.h"
#include "show/cvOrvLoader2.h"
#include "tools/orvpack/OrvPacker.h"
#include "winport/user32/user32_monitors.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Project(const std::string& caption) {
  return "[Main]\nOrvVersion=5.6\nopt_scr_full=0\nopt_scr_width=320\nopt_scr_height=180\nopt_scr_caption=" + caption +
         "\n[Times]\nopt_slidescount=3\nopt_synchpos1=2000\nopt_synchpos2=4000\nopt_synchpos3=6000\n[Slide1]\n[Slide2]\n"
         "[Slide3]\n";
}

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CV_ANSWER_BOXES", "1", 1);
    dir_ = fs::temp_directory_path() / ("mainform-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    form = CreateMainForm();
    SetPlayerExitCode(kExitOk);
  }
  void TearDown() override {
    form->Services->Free();
    SetCurrentShowLocator(nullptr);
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
    fs::remove_all(dir_);
  }
  std::u16string Pack(const std::string& name, const std::string& project) {
    orvpack::TPackOptions options;
    options.version = u"5.6";
    std::vector<uint8_t> bytes = orvpack::PackContainer({}, {{u"Project.orv", Bytes(project), 1, true}}, options);
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    return Utf8ToUtf16((dir_ / name).string());
  }
  std::u16string Caption() { return form->Services->GetCaption(); }

  fs::path dir_;
  TWinApplication* app = nullptr;
  TMainForm* form = nullptr;
};

TEST_F(MainFormTest, ANestedShowReturnsToItsCallerAtTheSlideItWasOn) {
  const std::u16string first = Pack("first.ovshow", Project("First"));
  const std::u16string second = Pack("second.ovshow", Project("Second"));
  ASSERT_TRUE(form->OpenShow(first, true, 1, false));
  form->ShowVersion = u"5.6";
  EXPECT_EQ(Caption(), u"First");
  // Slides without an incoming transition start 1 ms into their span.
  EXPECT_EQ(form->Viewer->Position, 2001);
  ASSERT_TRUE(form->ExecuteAction(TOrvActionInfo{ak_RunPresentationAndReturn, 0, u"\"" + second + u"\""}));
  EXPECT_EQ(Caption(), u"Second");
  ASSERT_EQ(form->RunStack->Count(), 1);
  EXPECT_EQ(static_cast<TRunStackItem*>(form->RunStack->GetItem(0))->CommandLine, u"\"" + first + u"\" -slide 2");

  // A nested show that cannot open keeps the caller playing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(form->ExecuteAction(TOrvActionInfo{ak_RunPresentationAndReturn, 0, u"missing.ovshow"}));
  std::string boxes = testing::internal::GetCapturedStderr();
  EXPECT_NE(boxes.find("box: Slideshow Error: OrvShow File not Found:"), std::string::npos) << boxes;
  EXPECT_EQ(Caption(), u"Second");
  EXPECT_EQ(form->RunStack->Count(), 1);

  // Closing the nested show by an action opens the caller again.
  form->ExecuteAction(TOrvActionInfo{ak_Exit, 0, u""});
  EXPECT_EQ(Caption(), u"First");
  EXPECT_EQ(form->RunStack->Count(), 0);
  EXPECT_EQ(form->Viewer->Position, 2001);
  EXPECT_EQ(PlayerExitCode(), kExitOk);
}

TEST_F(MainFormTest, SlideTimesAndTheExitCodeOfActionSixteen) {
  ASSERT_TRUE(form->OpenShow(Pack("show.ovshow", Project("Show")), true, 0, false));
  struct Case {
    int32_t time;
    int32_t next;
    int32_t previous;
  };
  const Case cases[] = {{100, 2001, 0}, {2500, 4001, 0}, {4300, 6001, 2000}, {5000, 6001, 2000}};
  for (const Case& c : cases) {
    EXPECT_EQ(form->NextSlideTime(c.time, false), c.next) << c.time;
    EXPECT_EQ(form->PrevSlideTime(c.time), c.previous) << c.time;
  }
  EXPECT_EQ(form->SlideStartTime(1), 2001);
  EXPECT_EQ(form->SlideStartTime(-4), 1);
  // The wheel: a notch down moves 700 ms on; up within the first 700 ms
  // goes to the start, not before it.
  form->Viewer->SetPosition(300);
  form->Viewer->OnWheel(form->Viewer, 0, 0, 0, -1);
  EXPECT_EQ(form->Viewer->Position, 1000);
  form->Viewer->SetPosition(300);
  form->Viewer->OnWheel(form->Viewer, 0, 0, 0, 1);
  EXPECT_EQ(form->Viewer->Position, 0);
  form->Viewer->OnWheel(form->Viewer, kShiftCtrl, 0, 0, -1);
  EXPECT_EQ(form->Viewer->Position, 2001);
  // A slide name that is not there keeps the position.
  form->Viewer->SetPosition(3000);
  form->ExecuteAction(TOrvActionInfo{ak_GotoSlide, -1, u"nowhere"});
  EXPECT_EQ(form->Viewer->Position, 3000);
  form->ExecuteAction(TOrvActionInfo{ak_CloseDialog, 0, u""});
  EXPECT_EQ(PlayerExitCode(), kExitFailure);
}

// A key is carried out once, whether the viewer has it or another child
// control of the form left it unhandled.
TEST_F(MainFormTest, KeysReachTheShowOnceFromTheViewerAndFromOtherChildren) {
  ASSERT_TRUE(form->OpenShow(Pack("show.ovshow", Project("Show")), true, 0, false));
  TFormComponent* other = CreateComponent<TFormComponent>(form, false, false, false);
  struct Case {
    const char* what;
    TFrameControl* active;
    uint16_t code;
    uint32_t shift;
    int32_t position;
  };
  const Case cases[] = {
      {"Right in the viewer", form->Viewer, 39, 0, 2001},
      {"Right left by another control", other, 39, 0, 2001},
      {"Page Down left by another control", other, 34, 0, 2001},
      {"End left by another control", other, 35, 0, 4001},
      {"Shift+Right matches nothing", other, 39, kShiftShift, 100},
  };
  for (const Case& c : cases) {
    form->Viewer->SetPosition(100);
    form->SetActiveChild(c.active);
    TKeyboardData* key = New<TKeyboardData>();
    key->Kind = kKeyDown;
    key->Code = c.code;
    key->Shift = c.shift;
    form->Services->RootControl->DispatchKey(key);
    key->Free();
    EXPECT_EQ(form->Viewer->Position, c.position) << c.what;
  }
}

// Two monitors side by side, the second smaller: a full-screen show covers
// the monitor of "display" (1 the first; one that does not exist gives the
// primary one) or, with "desktopalign", both; a frameless 320 x 180 show
// sits in the middle of that monitor at its own size.
TEST_F(MainFormTest, TheShowWindowGoesToTheMonitorOfTheDisplaySwitches) {
  winport::SetMonitorModel({
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 60, 24, 96, 96},
      {{1920, 0, 3200, 720}, {1920, 0, 3200, 720}, 60, 24, 96, 96},
  });
  GetScreen()->EnumMonitors();
  struct Case {
    const char16_t* switches;
    std::string full;
    TRect bounds;
  };
  const Case cases[] = {
      {u"-display 2", "1", {1920, 0, 3200, 720}},
      {u"-display 1", "1", {0, 0, 1920, 1080}},
      {u"-display 3", "1", {0, 0, 1920, 1080}},
      {u"-desktopalign", "1", {0, 0, 3200, 1080}},
      // (1920 + 3200 - 320) div 2 = 2400, (0 + 720 - 180) div 2 = 270.
      {u"-display 2", "0", {2400, 270, 2720, 450}},
  };
  form->Services->Free();
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.switches) + " opt_scr_full=" + c.full);
    TStringList* tokens = New<TStringList>();
    ParseCommandLine(c.switches, tokens, CommandLineStorage());
    tokens->Free();
    form = CreateMainForm();
    std::string project = Project("Show");
    project.replace(project.find("opt_scr_full=0"), 14, "opt_scr_full=" + c.full + "\nopt_withoutborder=1");
    ASSERT_TRUE(form->OpenShow(Pack("show.ovshow", project), true, 0, false));
    app->ProcessMessages();
    TRect bounds{};
    form->Services->GetFormBounds(bounds);
    EXPECT_EQ(bounds.Left, c.bounds.Left);
    EXPECT_EQ(bounds.Top, c.bounds.Top);
    EXPECT_EQ(bounds.Right, c.bounds.Right);
    EXPECT_EQ(bounds.Bottom, c.bounds.Bottom);
    EXPECT_TRUE(form->Services->GetFullScreen()) << "no frame";
    CommandLineStorage()->Delete(u"display");
    CommandLineStorage()->Delete(u"desktopalign");
    if (&c != &cases[std::size(cases) - 1]) form->Services->Free();
  }
  winport::SetMonitorModel({});
  GetScreen()->EnumMonitors();
}

}  // namespace

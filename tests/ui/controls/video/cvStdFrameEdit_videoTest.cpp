// The edit's context menu on a virtual X server: a person right-clicks the
// edit, sees the menu come up on the screen, closes it with Escape, opens
// it again and picks "Select All" with the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/winApplication.h"
#include "tests/winport/video/xvfb_suite.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/winMenuServices.h"
#include "winport/user32/user32_placement.h"

namespace cv {
namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kMaxCaptures = 100;
constexpr int kMaxTurns = 6000;
// Where the menu opens, clear of the edit: the pointer's offset of a patch
// that the menu covers.
constexpr int kPatchOffset = 30;
constexpr int kPatchSize = 40;

class EditVideoTest : public xvfb::ScreenSuite<kScreenWidth, kScreenHeight> {
 protected:
  void SetUp() override {
    ScreenSuite::SetUp();
    if (IsSkipped()) return;
    if (!xvfb::HaveProgram("xdotool")) GTEST_SKIP() << "no xdotool";
    xvfb::Run({"xdotool", "mousemove", "0", "0"});
    savedBlink = CaretBlinkInterval;
    CaretBlinkInterval = 0;
  }
  void TearDown() override { CaretBlinkInterval = savedBlink; }
  int32_t savedBlink = 500;
};

std::vector<unsigned char> Patch(POINT at) {
  return xvfb::CaptureRoot(at.x + kPatchOffset, at.y + kPatchOffset, kPatchSize, kPatchSize);
}

// Waits until the patch is (or, with same false, is no longer) the picture.
bool WaitForPatch(POINT at, const std::vector<unsigned char>& picture, bool same) {
  for (int i = 0; i < kMaxCaptures; ++i) {
    const std::vector<unsigned char> now = Patch(at);
    if (!now.empty() && (now == picture) == same) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(EditVideoTest, ARightClickShowsTheMenuEscapeClosesItAndSelectAllSelects) {
  ApplicationFactory();
  auto* app = static_cast<TWinApplication*>(GetApplication());
  {
    auto form = TRef<TFormServices>::Adopt(AllocForm(0, false));
    form->SetFormBounds({100, 100, 400, 250});
    form->Show();
    TFrameEditText* text = NewFrameEditText(form->RootControl->CreateChildFrame(), u"");
    text->SetBoundsRect({10, 10, 200, 30});
    text->SetText(u"hello");
    text->SetFocus();
    text->SetSelection(1, 1);
    ASSERT_NE(dynamic_cast<TWinMenuServices*>(form->GetMenuServices()), nullptr);
    HWND window = static_cast<TDrawFormServices*>(form.Get())->Form->Controller()->GetHandle();
    POINT at{20, 15};
    ClientToScreen(window, &at);

    std::atomic<bool> done{false}, shown{false}, closed{false}, shownAgain{false}, closedAgain{false};
    std::thread person([&] {
      std::vector<unsigned char> before;
      // The window on the screen, still.
      for (int i = 0; i < kMaxCaptures; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<unsigned char> now = Patch(at);
        if (!now.empty() && now == before) break;
        before = std::move(now);
      }
      const std::string x = std::to_string(at.x), y = std::to_string(at.y);
      xvfb::Run({"xdotool", "mousemove", x, y});
      xvfb::Run({"xdotool", "click", "3"});
      shown = WaitForPatch(at, before, false);
      xvfb::Run({"xdotool", "key", "Escape"});
      closed = WaitForPatch(at, before, true);
      xvfb::Run({"xdotool", "click", "3"});
      shownAgain = WaitForPatch(at, before, false);
      xvfb::Run({"xdotool", "key", "Up"});
      xvfb::Run({"xdotool", "key", "Return"});
      closedAgain = WaitForPatch(at, before, true);
      // A menu left open would keep its loop, and the test, waiting for
      // ever: close it by a click on the form beside it, whatever went wrong.
      const std::string besideX = std::to_string(at.x + 250), besideY = std::to_string(at.y + 110);
      for (int i = 0; i < 5 && !WaitForPatch(at, before, true); ++i) {
        xvfb::Run({"xdotool", "key", "Escape"});
        xvfb::Run({"xdotool", "mousemove", besideX, besideY, "click", "1"});
      }
      done = true;
    });
    for (int i = 0; i < kMaxTurns && !done; ++i) xvfb::Turn();
    person.join();
    EXPECT_TRUE(shown) << "the right click showed the menu";
    EXPECT_TRUE(closed) << "Escape closed it";
    EXPECT_TRUE(shownAgain);
    EXPECT_TRUE(closedAgain) << "choosing closed it";
    EXPECT_EQ(std::min(text->Caret, text->Anchor), 0) << "Select All selected the whole text";
    EXPECT_EQ(std::max(text->Caret, text->Anchor), 5);
    form->SetFormOption(kFormVisible, false);
  }
  app->Terminate();
  app->Run();
  app->Free();
}

}  // namespace
}  // namespace cv

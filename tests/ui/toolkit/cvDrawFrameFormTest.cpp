/*
 * Tests the form that hosts a frame tree: batching of layout and paint under locks, routing of
 * mouse and keys, the animation and hover timers, and the return from the maximized state. A
 * shared helper shows a small form with one recording handler, and tests compare the text that
 * handler logs. Timer callbacks are called directly and time comes from a replaceable clock, so no
 * test waits for real time to pass.
 */
#include "ui/toolkit/cvDrawFrameForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/cxLog.h"
#include "platform/win/winApplication.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/ui/toolkit/FrameTreeTestUtils.h"
#include "ui/toolkit/cvFormsUtils.h"
#include "winport/user32/user32_input.h"

namespace cv {
namespace {

using frametest::TRecordingHandler;

// Milliseconds, set by hand. It is a global because the clock source is a plain function and
// cannot carry state.
uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

class TCapturingLog : public TLog {
 public:
  // Narrows the text one unit at a time, which is enough for the ASCII lines compared here.
  void AddLine(const std::u16string& text) override { Lines.push_back(std::string(text.begin(), text.end())); }
  std::vector<std::string> Lines;
};

// The application that posts the timers' ticks.
class DrawFrameFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  TWinApplication* app = nullptr;
};

// Puts the default clock back from a destructor, so it also happens when a fatal assertion leaves
// the test early.
struct FakeClockScope {
  FakeClockScope() { SetMsClockSource(&FakeClock); }
  ~FakeClockScope() { SetMsClockSource(nullptr); }
};

// A bitmap-drawn frame form shown headless at 200 × 100, with a handler
// on a child frame that logs its paints and mouse events.
struct FrameForm {
  TRef<TDrawFrameForm> form = Own(New<TDrawFrameForm>(dk_Bitmap));
  std::string log;
  TRef<TRecordingHandler> handler;

  FrameForm() {
    form->SetBorderStyle(0);
    form->SetBounds({10, 20, 210, 120});
    form->SetVisible(true);
    handler = Own(New<TRecordingHandler>("H", &log, TRect{0, 0, 50, 40}));
    TDrawFrame* frame = form->Root->InsertFrame(0);
    frame->SetPosition(20, 10);
    // The handler's area of 50 x 40 starts at (20, 10) in the form, so a form point minus (20, 10)
    // is what the handler logs.
    handler->SetFrame(frame);
  }
  ~FrameForm() {
    // The handler leaves the tree first, while the form and the log text it points to still exist.
    handler.Reset();
    form->SetVisible(false);
  }
  // The batched update of one message.
  void Message() {
    // An empty lock and unlock pair is enough, since the outermost unlock carries out the pending
    // layout and paint.
    form->Lock(1);
    form->Unlock();
  }
};

TEST(DrawFrameForm, AnimationRatesAreClampedToTheDisplay) {
  // The interval is 1000 / hz rounded down, at most 16 and at least 1. For 144 that is 6; 30 would
  // give 33 and is cut to 16; 2000 would give 0 and is raised to 1. A rate of 0 also yields 16.
  struct Case {
    int32_t hz;
    uint32_t interval;
  } cases[] = {{75, 13}, {60, 16}, {30, 16}, {0, 16}, {144, 6}, {1000, 1}, {2000, 1}};
  for (const Case& c : cases) EXPECT_EQ(AnimationIntervalForRate(c.hz), c.interval) << c.hz;
}

TEST_F(DrawFrameFormTest, TicksCloseAfterAPaintAreSkipped) {
  FakeClockScope clock;
  auto* log = New<TCapturingLog>();
  // The test's own reference, given back by Free at the end, after the form code has let go of the
  // log.
  log->AddRef();
  SetDrawFrameFormLog(log);
  FrameForm f;
  f.form->AnimationInterval = 16;
  fakeNow = 1000;
  // Paints at time 1000, the moment from which the ticks are judged. With an interval of 16, a
  // tick 5 ms later is skipped and one 9 ms later goes through.
  f.Message();
  EXPECT_EQ(f.form->LastPaintTime, 1000u);
  f.handler->StartAnimation();
  f.log.clear();
  fakeNow = 1005;
  f.form->AnimationTimerTick(nullptr);
  EXPECT_EQ(f.log.find("H:tick"), std::string::npos);
  fakeNow = 1009;
  f.form->AnimationTimerTick(nullptr);
  EXPECT_NE(f.log.find("H:tick"), std::string::npos);
  ASSERT_EQ(log->Lines.size(), 2u);
  EXPECT_EQ(log->Lines[0].substr(0, 11), "skip --- : ");
  // The 4 equals 1009 - 1005, the time between the two ticks.
  EXPECT_EQ(log->Lines[1], "ani time : 4");
  SetDrawFrameFormLog(nullptr);
  log->Free();
}

TEST_F(DrawFrameFormTest, WorkIsBatchedUntilTheOutermostUnlock) {
  FrameForm f;
  f.Message();
  EXPECT_NE(f.log.find("H:paint"), std::string::npos);
  f.log.clear();
  f.form->Lock(1);
  f.form->Lock(1);
  f.handler->Invalidate();
  // Ends the inner lock, so the invalidation stays pending and the log is still empty.
  f.form->Unlock();
  EXPECT_EQ(f.log, "");
  f.form->Unlock();
  EXPECT_EQ(f.log, "H:paint ");
  EXPECT_EQ(f.form->LockCount, 0);
  EXPECT_EQ(FrameLockCount(), 0);
  EXPECT_EQ(AssertText([&] { f.form->Unlock(); }), u"TDrawFrameForm.Unlock without Lock");
  f.log.clear();
  f.form->Lock(2);
  f.handler->Invalidate();
  // Does the pending paint at once and leaves both the form's and the global lock count at 0. It
  // returns 2 after a Lock(2).
  EXPECT_EQ(f.form->FlushLock(), 2);
  EXPECT_EQ(f.log, "H:paint ");
  EXPECT_EQ(f.form->LockCount, 0);
  EXPECT_EQ(FrameLockCount(), 0);
}

TEST_F(DrawFrameFormTest, MiceAndModifierKeysRouteIntoTheTree) {
  FrameForm f;
  f.Message();
  f.log.clear();
  f.form->DoMouse(0, 30, 20, mb_None, ma_Move);
  EXPECT_EQ(f.log, "H:move(10,10)h1 ");
  f.log.clear();
  // Without OnKey the keys are the window's.
  EXPECT_EQ(f.form->DoKey(0, 16, kk_Down), 16);
  EXPECT_EQ(f.log, "");
  std::string keys;
  struct TKeySink : TRefObject {
    std::string* keys;
    bool swallow = false;
    void Key(TKeyboardData* key) {
      *keys += std::to_string(key->Code) + "/" + std::to_string(key->Kind) + " ";
      key->Handled = swallow;
    }
  };
  auto sink = Own(New<TKeySink>());
  sink->keys = &keys;
  f.form->OnKey = TMethod<void(TKeyboardData*)>::Of<&TKeySink::Key>(sink.Get());
  // Shift goes down: the pointer's control hears a move again.
  EXPECT_EQ(f.form->DoKey(kShiftShift, 16, kk_Down), 16);
  EXPECT_EQ(f.log, "H:move(10,10)h1 ");
  EXPECT_EQ(f.form->Device->Mouse->Shift & kShiftShift, kShiftShift);
  f.log.clear();
  sink->swallow = true;
  EXPECT_EQ(f.form->DoKey(0, 65, kk_Down), 0);
  EXPECT_EQ(f.log, "");
  EXPECT_EQ(keys, "16/1 65/1 ");
  // Input is dropped while a modal run nests.
  f.form->InputNesting = 1;
  f.form->DoMouse(0, 30, 20, mb_None, ma_Move);
  EXPECT_EQ(f.form->DoKey(0, 66, kk_Down), 66);
  EXPECT_EQ(keys, "16/1 65/1 ");
  f.form->InputNesting = 0;
  EXPECT_EQ(f.log, "");
}

TEST_F(DrawFrameFormTest, TheHoverPollEndsALostCaptureAndTheHover) {
  FrameForm f;
  f.Message();
  f.form->DoMouse(kShiftLeftButton, 30, 20, mb_Left, ma_Down);
  EXPECT_TRUE(f.form->ButtonTracking);
  EXPECT_TRUE(f.form->HoverTimer.IsActive());
  f.log.clear();
  // The window no longer holds the capture and the pointer is far away.
  SetCursorPos(900, 900);
  f.form->HoverPoll(nullptr);
  EXPECT_FALSE(f.form->ButtonTracking);
  EXPECT_EQ(f.log, "H:up(870,870)h0 H:leave ");
  EXPECT_FALSE(f.form->HoverTimer.IsActive());
}

TEST_F(DrawFrameFormTest, RestoringAMaximizedFormReturnsItsNormalBounds) {
  FrameForm f;
  // Created before the bounds change, so the helper can follow them. The size set while maximized
  // must not replace the normal bounds it remembers.
  auto helper = Own(New<TFormPosHelper>(f.form.Get()));
  f.form->SetBounds({30, 40, 330, 240});
  f.form->SetWindowState(ws_Maximized);
  f.form->SetBounds({0, 0, 1920, 1080});
  f.form->SetWindowState(0);
  EXPECT_EQ(frametest::RectText(f.form->Bounds), "(30,40,330,240)");
  EXPECT_EQ(frametest::RectText(helper->NormalBounds), "(30,40,330,240)");
}

}  // namespace
}  // namespace cv

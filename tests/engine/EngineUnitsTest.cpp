// The engine's smaller units: the show window's placement, the draw
// controller's state bits and its refresh line, the root item's layers, the
// loader's slide lists, the move detector, the mouse monitor freeing itself
// from its own handler, the overlay's anchors, logo and dialogs, and the
// engine's loop back from a far overshoot and its fallback clock.
#include <gtest/gtest.h>

#include <atomic>

#include "core/SysLock.h"
#include "core/cvLog.h"
#include "core/cvIni.h"
#include "core/cxExceptions.h"
#include "engine/MouseMoveDetection.h"
#include "engine/OrvRootItem.h"
#include "engine/OrvThirdSlide3.h"
#include "engine/cvFormUtils.h"
#include "engine/cvOrvEngineUtils2.h"
#include "engine/cvOrvSlideLoader2.h"
#include "music/cvOrvMusicPlayer2.h"
#include "render3d/DXWindows.h"
#include "slides/cvOrvObjects4.h"
#include "slides/cvOrvSlideUtils3.h"
#include "text/cvOrvTextThread.h"
#include "tests/engine/ShowTestUtils.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

std::atomic<uint32_t> fakeClock{5000};
uint32_t FakeClock() { return fakeClock.load(); }

struct ClockScope {
  ClockScope() { SetMsClockSource(&FakeClock); }
  ~ClockScope() { SetMsClockSource(nullptr); }
};

TEST(ShowWindowPlacement, Cases) {
  struct Case {
    TRect area;
    int32_t w, h, mode;
    TPoint frame;
    TRect bounds;
    bool fullScreen;
  };
  const Case cases[] = {
      // A framed 1920 x 1200 window on a 1280 x 1024 monitor, frame 8 x 31:
      // s = 0.6625, total 1280 x 826.
      {{0, 0, 1280, 1024}, 1920, 1200, 1, {8, 31}, {0, 99, 1280, 925}, false},
      {{0, 0, 1920, 1080}, 800, 600, 2, {8, 31}, {560, 240, 1360, 840}, true},
      // Full screen takes the whole area: two monitors side by side.
      {{0, 0, 3840, 1080}, 640, 480, 0, {0, 0}, {0, 0, 3840, 1080}, true},
      // Sizes without extent give the area, never a division by zero.
      {{0, 0, 1920, 1080}, 0, 600, 1, {8, 31}, {0, 0, 1920, 1080}, false},
      {{0, 0, 0, 0}, 0, 0, 0, {0, 0}, {0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    const TShowWindowPlacement p = PlaceShowWindowIn(c.area, c.w, c.h, c.mode, c.frame);
    EXPECT_EQ(p.Bounds.Left, c.bounds.Left);
    EXPECT_EQ(p.Bounds.Top, c.bounds.Top);
    EXPECT_EQ(p.Bounds.Right, c.bounds.Right);
    EXPECT_EQ(p.Bounds.Bottom, c.bounds.Bottom);
    EXPECT_EQ(p.FullScreen, c.fullScreen);
  }
  // One monitor: the placement on the model's primary monitor.
  const TShowWindowPlacement p = PlaceShowWindow(640, 480, 1, {0, 0});
  EXPECT_EQ(p.Bounds.Left, (1920 - 640) / 2);
}

struct TScreenOf {
  TScreenOf() {
    window = New<TDumbWindow>();
    window->SetBoundsHidden({0, 0, 64, 48});
    device = New<TDrawDevice>(window->Handle());
    device->SetBounds({0, 0, 64, 48}, {0, 0}, false);
    screen = New<T3DScreen>();
    screen->AssignDevice(device);
  }
  ~TScreenOf() {
    cv::Free(screen);
    cv::Free(device);
    cv::Free(window);
  }
  TDumbWindow* window;
  TDrawDevice* device;
  T3DScreen* screen;
};

TEST(DrawController, StateBitsAroundADeviceLoss) {
  TScreenOf s;
  ASSERT_TRUE(s.screen->IsDeviceReady());
  TRef<TOrvDrawController> c = TRef<TOrvDrawController>::Adopt(New<TOrvDrawController>(s.screen));
  EXPECT_EQ(c->GetState(), TOrvDrawController::kScreenReady);
  EXPECT_FALSE(c->Present(nullptr, {}));
  c->InitDrawer();
  // A drawer alone wants no full redraw: the change flags decide, so a
  // still slide is not drawn again. Only an asked-for refresh wants one,
  // once.
  const uint32_t ready = TOrvDrawController::kScreenReady | TOrvDrawController::kDrawerReady;
  EXPECT_EQ(c->GetState(), ready);
  EXPECT_EQ(c->GetState(), ready);
  c->DeviceRefresh();
  EXPECT_EQ(c->GetState(), ready | TOrvDrawController::kFullRedraw);
  EXPECT_EQ(c->GetState(), ready);
  s.screen->DeviceLost();
  EXPECT_EQ(c->GetState(), TOrvDrawController::kDeviceWasLost);
  EXPECT_EQ(c->GetState(), TOrvDrawController::kDeviceWasLost);
  s.screen->BeginScene();
  s.screen->EndScene(false);
  // Bits 1 and 2 together exactly once.
  EXPECT_EQ(c->GetState(), ready | TOrvDrawController::kDeviceWasLost);
  EXPECT_EQ(c->GetState(), ready);
  c->SetWindowRect({1, 2, 30, 40});
  EXPECT_EQ(c->GetWindowRect().Bottom, 40);
}

// Every paint while paused asks for a refresh; the log hears of it once.
TEST(DrawController, TheRefreshLineIsWrittenOnce) {
  std::vector<std::u16string> lines;
  auto* log = New<TLog>();
  log->SetOutput([&](const std::u16string& line) { lines.push_back(line); });
  SetCurrentLog(log);
  TRef<TOrvDrawController> c = TRef<TOrvDrawController>::Adopt(New<TOrvDrawController>(nullptr));
  for (int i = 0; i < 60; ++i) {
    c->DeviceRefresh();
    EXPECT_EQ(c->GetState(), TOrvDrawController::kFullRedraw);
  }
  EXPECT_EQ(c->GetState(), 0u);
  SetCurrentLog(nullptr);
  int refreshes = 0;
  for (const auto& l : lines) refreshes += l == u"TOrvDrawController.DeviceRefresh: DrawDevice Refresh!";
  EXPECT_EQ(refreshes, 1);
}

// Three held slides of 1000 ms; the third has a cross-fade of 400 ms, the
// second one without an effect.
struct TRootCase {
  TestSource show{"[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=1000\nopt_synchpos2=2000\nopt_synchpos3=3000\n"
                  "[Slide1]\n[Slide2]\n[Slide3]\nobject TheEffect:AnEffect\n  ref=Dissolve\n  time=400\nend\n"};
  TRef<TSlideProducer> producer = TRef<TSlideProducer>::Adopt(
      New<TSlideProducer>(show.source.Get(), false, TOrvSlideHost::TEffectResourceProc{}, nullptr));
  TRef<TTiming> timing = TRef<TTiming>::Adopt(New<TTiming>(0));
  std::vector<TRef<TDrawContainer>> held;
  TDrawContainer* items[3];
  TRootCase() {
    producer->SetWindowSize({64, 48}, 100, 100, false);
    producer->SetCurrentTiming(timing.Get());
    for (int i = 0; i < 3; ++i) {
      held.push_back(TRef<TDrawContainer>::Adopt(producer->BuildContainer(i)));
      items[i] = held.back().Get();
    }
  }
};

TEST(RootItem, LayersForTheShowTime) {
  TRootCase r;
  TRef<TRootItem> root = TRef<TRootItem>::Adopt(New<TRootItem>(true));
  auto* overlay = reinterpret_cast<TDrawItem*>(r.items[0]);  // any distinct pointer stands for the overlay
  struct Case {
    double t;
    std::vector<int> layers;  // slide numbers, -1 for the overlay
    bool transition;
    double time;
  };
  const Case cases[] = {
      {500, {0, -1}, false, 500},
      // Inside the third slide's cross-fade: second slide, third slide, overlay.
      {2100, {1, 2, -1}, true, 2100},
      {2400, {1, 2, -1}, true, 2400},
      {2700, {2, -1}, false, 2700},
      // Past the last visible end the picture of its end stays.
      {5000, {2, -1}, false, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    r.timing->Time = c.t;
    ASSERT_TRUE(root->Prepare(r.items, 3, overlay));
    ASSERT_EQ(root->Items->Count(), int32_t(c.layers.size()));
    for (size_t k = 0; k < c.layers.size(); ++k) {
      void* expected = c.layers[k] < 0 ? static_cast<void*>(overlay) : r.items[c.layers[k]]->slide;
      EXPECT_EQ(root->Items->GetItem(int32_t(k)), expected);
    }
    EXPECT_EQ(root->InTransition, c.transition);
    EXPECT_EQ(root->Time, c.time);
    if (c.transition) EXPECT_EQ(root->TransitionTime, c.t - 2000);
  }
  // The same layers and transition time again change nothing.
  r.timing->Time = 2700;
  root->Prepare(r.items, 3, overlay);
  root->Prepare(r.items, 3, overlay);
  EXPECT_FALSE(root->changedA || root->changedB);
  // Before the first held slide's start nothing is drawn.
  r.timing->Time = 500;
  EXPECT_FALSE(root->Prepare(r.items + 1, 2, overlay));
  EXPECT_FALSE(root->Prepare(nullptr, 0, overlay));
}

TEST(SlidesCache, AssignCoversAndItsBound) {
  TRootCase r;
  TRef<TSlidesCache> list = TRef<TSlidesCache>::Adopt(New<TSlidesCache>(nullptr));
  TDrawContainer* four[4] = {r.items[0], nullptr, r.items[1], r.items[2]};
  list->Assign(four, 3, 4, true);
  EXPECT_EQ(list->Count, 3);
  EXPECT_EQ(list->Item(3), nullptr);
  EXPECT_EQ(SlidesCount(nullptr), 0);
  struct Case {
    double t;
    bool covers;
  };
  // Slide 3 is fully shown from 2400 (its start plus its transition).
  const Case cases[] = {{500, true}, {2000, true}, {2100, true}, {2400, true}, {3000, true}, {3001, false}};
  for (const Case& c : cases) EXPECT_EQ(list->Covers(c.t), c.covers) << c.t;
  TDrawContainer* many[4] = {r.items[0], r.items[1], r.items[2], r.items[0]};
  TRef<TSlidesCache> other = TRef<TSlidesCache>::Adopt(New<TSlidesCache>(nullptr));
  EXPECT_THROW(other->Assign(many, 3, 4, false), EAssertionFailed);
  other->ClearNoRelease();
}

TEST(MouseMoveDetector, MovesAndIdleTime) {
  ClockScope clock;
  TRef<TMouseMoveDetector> d = TRef<TMouseMoveDetector>::Adopt(New<TMouseMoveDetector>());
  d->IdleInterval = 3000;
  EXPECT_FALSE(d->Moved(100, 100));  // the first point only records
  EXPECT_FALSE(d->Moved(102, 103));  // d = 5
  EXPECT_TRUE(d->Moved(103, 103));   // d = 6
  d->SetIdle(true);
  EXPECT_TRUE(d->IsIdle());
  d->SetIdle(false);
  EXPECT_FALSE(d->IsIdle());
  fakeClock += 3000;
  EXPECT_FALSE(d->IsIdle());
  fakeClock += 1;
  EXPECT_TRUE(d->IsIdle());
}

class TNoWindow : public TFormController {
 public:
  using TFormController::TFormController;
  TRect GetDefaultBounds() override { return {0, 0, 100, 100}; }
  bool HasCapture() override { return false; }
  bool SetBounds(const TRect&) override { return false; }
  bool SetCaption(const std::u16string&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetStayOnTop(bool) override { return false; }
  bool SetWindowState(int32_t) override { return false; }
  bool SetBorderStyle(int32_t) override { return false; }
  bool SetBorderIcons(int32_t) override { return false; }
  HWND GetHandle() override { return nullptr; }
};

TFormController* MakeNoWindow(TCvForm* form) { return New<TNoWindow>(form); }

// The form going away detaches the monitor from inside its own handler; a
// monitor that owns itself is freed after that handler returned, so
// nothing touches freed memory (the sanitizer build checks).
TEST(MouseMonitor, DetachFromItsOwnHandler) {
  TCvForm* form = New<TCvForm>(&MakeNoWindow);
  auto* monitor = New<TMouseMonitor>(form, true);
  int leaves = 0;
  struct Counter {
    int* n;
    void Call(TMouseMonitor*) { ++*n; }
  } counter{&leaves};
  monitor->SetOnLeave(TMouseMonitorMethod::Of<&Counter::Call>(&counter));
  EXPECT_FALSE(monitor->Polling());
  form->Free();
  EXPECT_EQ(leaves, 0);
  EXPECT_THROW(New<TMouseMonitor>(nullptr, false), EAssertionFailed);
}

TEST(Overlay, AnchorsAndPlacement) {
  struct Case {
    int32_t alignment;
    double offset;
    TRect rect;
  };
  const TRect area{0, 0, 1920, 1080};
  const Case cases[] = {
      {al_RightBottom, 10, {1624, 926, 1824, 1026}},
      {al_RightBottom, 0, {1720, 980, 1920, 1080}},
      {al_LeftTop, 0, {0, 0, 200, 100}},
      {al_Center, 50, {860, 490, 1060, 590}},
      {42, 0, {860, 490, 1060, 590}},
  };
  for (const Case& c : cases) {
    TFloatPoint anchor, direction;
    ComputeAnchor(c.alignment, c.offset, anchor, direction);
    const TRect r = PlaceRect(area, 200, 100, anchor, direction);
    EXPECT_EQ(r.Left, c.rect.Left) << c.alignment;
    EXPECT_EQ(r.Top, c.rect.Top) << c.alignment;
    EXPECT_EQ(r.Right, c.rect.Right);
    EXPECT_EQ(r.Bottom, c.rect.Bottom);
  }
  EXPECT_EQ(PanelAlignmentOf(u"right-BOTTOM"), al_RightBottom);
  EXPECT_EQ(PanelAlignmentOf(u"nowhere"), al_Center);
  EXPECT_EQ(LogoAlignmentOf(7), al_RightBottom);
  EXPECT_EQ(LogoAlignmentOf(-1), al_Center);
}

class OverlayTest : public testing::TestFolder {
 protected:
  TRef<TThirdSlide> Make(const std::string& mainKeys) {
    tree = LoadIni("[Main]\n" + mainKeys);
    accessor = DiskAccessor();
    return TRef<TThirdSlide>::Adopt(TThirdSlide::CreateForShow(accessor.Get(), tree.Get(), 10000, 1, {1920, 1080},
                                                               {}, {}, {}, false, false, nullptr, nullptr));
  }
  TRef<TIniFile> tree;
  TRef<TFileAccessor> accessor;
};

TEST_F(OverlayTest, TheLogoIsHalvedWhileTwiceItsSizeAndPlaced) {
  showframes::TFramePixels big;
  big.Width = 4000;
  big.Height = 2000;
  big.Data.assign(size_t(4000) * 2000, 0xFF336699u);
  const std::string logo = (dir_ / "logo.png").string();
  ASSERT_TRUE(showframes::WriteRgbPng(logo, big));
  struct Case {
    std::string size;
    int32_t w, h;
    TRect rect;
  };
  const Case cases[] = {
      // Shown at 216 x 108: halved to 2000 x 1000, 1000 x 500, 500 x 250, 250 x 125.
      {"10", 250, 125, {1704, 972, 1920, 1080}},
      // A size of 0 or less once halved for ever; now the halving is bounded.
      {"0", 2, 1, {1920, 1080, 1920, 1080}},
      {"-5", 2, 1, {2028, 1134, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TRef<TThirdSlide> overlay = Make("opt_scr_width=1920\nopt_scr_height=1080\nopt_logo=1\nopt_logo_fn=" + logo +
                                     "\nopt_logo_pos=7\nopt_logo_size=" + c.size + "\n");
    ASSERT_EQ(overlay->Items().size(), 1u);
    const TOverlayItem& item = overlay->Items()[0];
    ASSERT_TRUE(item.Image);
    EXPECT_EQ(item.Image->GetBitmap()->Width, c.w);
    EXPECT_EQ(item.Image->GetBitmap()->Height, c.h);
    EXPECT_EQ(item.Left, float(c.rect.Left));
    EXPECT_EQ(item.Top, float(c.rect.Top));
  }
  // A logo that cannot be opened shows what the accessor gives for it (its placeholder).
  TRef<TThirdSlide> none = Make("opt_logo=1\nopt_logo_fn=" + (dir_ / "none.png").string() + "\n");
  EXPECT_LE(none->Items().size(), 1u);
}

// A skin that fails inside the panel leaves the panel out; the overlay is made.
TEST_F(OverlayTest, ASkinThatFailsLeavesThePanelOut) {
  struct TMaker {
    static TCustomNavPanel* Assert(const TNavPanelSetup&) { AssertFailure(u"damaged skin", u"skin", 1); }
    static TCustomNavPanel* Throw(const TNavPanelSetup&) { throw std::runtime_error("damaged skin"); }
    static TCustomNavPanel* None(const TNavPanelSetup&) { return nullptr; }
  };
  for (TNavPanelMaker maker : {&TMaker::Assert, &TMaker::Throw, &TMaker::None}) {
    const TNavPanelMaker previous = SetNavPanelMaker(maker);
    TRef<TThirdSlide> overlay;
    EXPECT_NO_THROW(overlay = Make("opt_fcp=1\n"));
    SetNavPanelMaker(previous);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->Panel(), nullptr);
  }
}

TEST_F(OverlayTest, DialogsOpenCloseAndFade) {
  ClockScope clock;
  TestSource show("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n[Slide1]\n[dialog_info_]\n[dialog_stay_]\n"
                  "DialogPause=0\n");
  TRef<TSlideProducer> producer = TRef<TSlideProducer>::Adopt(
      New<TSlideProducer>(show.source.Get(), false, TOrvSlideHost::TEffectResourceProc{}, nullptr));
  TRef<TThirdSlide> overlay = Make("");
  overlay->AddDialog(producer->CreateDialog(u"stay"));
  overlay->AddDialog(producer->CreateDialog(u"info"));
  ASSERT_EQ(overlay->DialogCount(), 2);
  EXPECT_TRUE(overlay->HasPausingDialog());
  // Not drawn yet: the fade waits.
  overlay->Animate(0);
  EXPECT_EQ(overlay->TopDialog()->fadePercent, 0);
  overlay->TopDialog()->drawn = true;
  overlay->Animate(0);
  fakeClock += 100;
  overlay->Animate(0);
  EXPECT_NEAR(overlay->TopDialog()->fadePercent, 50, 0.001);
  fakeClock += 150;
  overlay->Animate(0);
  EXPECT_EQ(overlay->TopDialog()->fadePercent, 100);
  // Opening an open dialog closes it; while it closes no dialog is added.
  overlay->AddDialog(producer->CreateDialog(u"info"));
  EXPECT_TRUE(overlay->DialogClosing());
  overlay->AddDialog(producer->CreateDialog(u"other"));
  overlay->AddDialog(producer->CreateDialog(u"stay"));
  EXPECT_EQ(overlay->DialogCount(), 2);
  overlay->Animate(0);
  fakeClock += 250;
  overlay->Animate(0);
  EXPECT_EQ(overlay->TopDialog()->fadePercent, 0);
  overlay->Animate(0);
  ASSERT_EQ(overlay->DialogCount(), 1);
  EXPECT_EQ(overlay->TopDialog()->dialogName, u"stay");
  EXPECT_FALSE(overlay->HasPausingDialog());
  EXPECT_THROW(overlay->RemoveDialog(5), EAssertionFailed);
  TOrvActionInfo action;
  TOrvObject* hit;
  bool handled;
  EXPECT_THROW(overlay->HandleMouse(0, 1, 1, 1, 7, action, hit, handled), EAssertionFailed);
}

}  // namespace

namespace enginetest {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// A clock far past a looping slide's end once went back one length at a
// time; now it lands inside the slide in one step.
TEST_F(ShowTest, ALoopingSlideTakesAFarOvershootInOneStep) {
  auto player = Play(ShowProject({{kRed}, {kGreen, 0, "loop"}, {kBlue}}));
  ASSERT_TRUE(player->RunTo(3000));
  player->SetStep(1e15);
  player->Round();
  const double t = player->Engine()->GetLoaderTime();
  EXPECT_GE(t, 2000);
  EXPECT_LT(t, 4000);
  EXPECT_FALSE(player->Engine()->Held());
}

// A music player that takes no new time (its thread stuck) is left after
// the bounded wait, and the show goes on by the millisecond clock.
TEST_F(ShowTest, AMusicPlayerThatDoesNotAnswerIsLeft) {
  const std::string show = Pack(ShowProject({{kRed}, {kGreen}, {kBlue}}));
  auto player = std::make_unique<showframes::TShowPlayer>(TSize{kW, kH});
  player->SetThreaded(true);
  std::u16string error;
  ASSERT_TRUE(player->Open(testing::U16(show), error));
  ASSERT_TRUE(player->RunTo(500));
  TOrvMusicPlayer* music = player->Engine()->MusicPlayer();
  ASSERT_TRUE(music);
  struct Swallow {
    void Call(TRefObject*, uint32_t, TRefObject*, bool& handled) { handled = true; }
  } swallow;
  music->Events()->SetOnEvent(TThreadEventMethod::Of<&Swallow::Call>(&swallow));
  player->Engine()->SetPosition(2500);
  player->Settle(3);
  EXPECT_TRUE(player->Engine()->OnMillisecondClock());
  EXPECT_FALSE(player->Engine()->MusicPlayer());
  ASSERT_TRUE(player->RunTo(1500));
  EXPECT_GT(player->Engine()->GetLoaderTime(), 2500);
  EXPECT_EQ(Centre(player->Frame()), kGreen);
}

std::atomic<int> tasksRendered{0};
void CountRender(void*, TImageTask*) { tasksRendered.fetch_add(1); }

// The show's slide host makes shadows and texts on its image-task worker:
// a stepped loader runs the queued tasks in its rounds, a threaded one has
// the worker's own thread run them.
TEST_F(ShowTest, TheShowsSlideHostRunsAnImageTaskWorker) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded);
    const std::string show = Pack(ShowProject({{kRed}, {kGreen}}));
    auto player = std::make_unique<showframes::TShowPlayer>(TSize{kW, kH});
    player->SetThreaded(threaded);
    std::u16string error;
    ASSERT_TRUE(player->Open(testing::U16(show), error));
    ASSERT_TRUE(player->RunTo(100));
    TOrvSlideLoader* loader = player->Engine()->Loader();
    ASSERT_TRUE(loader);
    TImageTaskWorker* worker = loader->Producer->Host()->imageTasks;
    ASSERT_NE(worker, nullptr) << "the player's host starts its worker";
    EXPECT_EQ(worker->Worker() != nullptr, threaded);
    tasksRendered = 0;
    QueueImageTask(worker, CountRender, nullptr, u"{T}#1", u"", u"", 0);
    if (threaded) {
      for (int i = 0; i < 10000 && tasksRendered.load() == 0; ++i) SleepMs(1);
    } else {
      EXPECT_EQ(tasksRendered.load(), 0) << "nothing runs between rounds";
      loader->RunRound();
    }
    EXPECT_EQ(tasksRendered.load(), 1);
  }
}

}  // namespace
}  // namespace enginetest
}  // namespace cv

/*
 * Runs the window services against a fake whose window is just a rectangle, a caption, five option
 * flags and a log. The base class does the arithmetic and reaches the window through virtual
 * calls, so the results show up in the fake's fields. Two tests install a monitor model for known
 * work areas, and the one that replaces the global allocation function puts the previous one back
 * at its end.
 */
#include "ui/toolkit/cvFormServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/cxScreen.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/ui/toolkit/FrameTreeTestUtils.h"
#include "ui/toolkit/cvMenuServices.h"
#include "winport/user32/user32_monitors.h"

namespace cv {
namespace {

using frametest::RectText;
using frametest::TRecordingDevice;

// Services of a window that is only a rectangle.
class TFakeServices : public TFormServices {
 public:
  using TFormServices::TFormServices;
  std::u16string GetCaption() override { return Caption; }
  void SetCaption(const std::u16string& caption) override { Caption = caption; }
  bool GetFormOption(int32_t option) override { return Options[option]; }
  // Options has five entries, so option must be 0 to 4. Each write is logged, even one that keeps
  // the value, which lets a test show that a write was skipped.
  void SetFormOption(int32_t option, bool value) override {
    Options[option] = value;
    Log += "opt" + std::to_string(option) + "=" + std::to_string(value) + " ";
  }
  void GetFormBounds(TRect& rect) override { rect = Bounds; }
  void SetFormBounds(const TRect& rect) override {
    Bounds = rect;
    ++Moves;
  }
  bool IsForeground() override { return false; }
  // Notes ModalOwner as it stands during the run, since ExecuteModal has cleared it by the time a
  // test can look. The result 7 tells that an owner was passed on.
  uint8_t ShowModal(TFormServices* owner) override {
    SeenOwner = ModalOwner;
    if (FailModal) throw std::runtime_error("modal");
    return owner ? 7 : 1;
  }
  void Update() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void EndModal(uint8_t) override {}
  void GetRestoredBounds(TRect& rect) override { rect = Bounds; }
  bool IsKeyDown(int32_t) override { return false; }

  std::u16string Caption;
  bool Options[5] = {};
  TRect Bounds{0, 0, 100, 50};
  int32_t Moves = 0;
  std::string Log;
  TFormServices* SeenOwner = nullptr;
  bool FailModal = false;
};

// Replaces the monitors for one scope. EnumMonitors has to follow each change of the model for the
// screen to take it over, also when the empty model is put back.
struct Monitors {
  explicit Monitors(const std::vector<winport::MonitorModel>& monitors) {
    winport::SetMonitorModel(monitors);
    GetScreen()->EnumMonitors();
  }
  ~Monitors() {
    winport::SetMonitorModel({});
    GetScreen()->EnumMonitors();
  }
};

const std::vector<winport::MonitorModel> kTwoMonitors = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 60, 24, 96, 96},
    {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 60, 24, 96, 96},
};

TEST(FormServices, DefaultBoundsAndCentring) {
  Monitors monitors(kTwoMonitors);
  auto services = Own(New<TFakeServices>(0));
  services->SetDefaultBounds();
  // The margins are 15% of the work area's width and 10% of its height on either side: 1920 gives
  // 288, 1040 gives 104.
  EXPECT_EQ(RectText(services->Bounds), "(288,104,1632,936)");
  services->Bounds = {0, 0, 101, 51};
  services->CenterInRect({10, 10, 20, 20});
  // The exact corner is -35.5, -10.5, and the half is dropped towards zero. The zero rectangle,
  // next, stands for the work area: (1920 - 101) / 2 gives 909.
  EXPECT_EQ(RectText(services->Bounds), "(-35,-10,66,41)");
  services->CenterInRect(kZeroRect);
  EXPECT_EQ(RectText(services->Bounds), "(909,494,1010,545)");
  services->MoveTo(5, 6);
  services->SetSize(30, 40);
  EXPECT_EQ(RectText(services->Bounds), "(5,6,35,46)");
  EXPECT_EQ(RectText(TFormServices::GetBounds(nullptr)), "(0,0,0,0)");
}

TEST(FormServices, FitToMonitors) {
  Monitors monitors(kTwoMonitors);
  struct Case {
    TRect bounds;
    bool center;
    const char* expected;
    int32_t moves;
  } cases[] = {
      {{2000, 100, 2400, 400}, false, "(2000,100,2400,400)", 0},  // wholly on the second
      {{5000, 5000, 5100, 5100}, false, "(910,470,1010,570)", 1},  // on none: work area
      {{1800, 100, 2000, 300}, false, "(1720,100,1920,300)", 1},  // mostly on the first
      {{1800, 100, 2000, 300}, true, "(860,420,1060,620)", 1},
      {{-50, 1000, 250, 1100}, false, "(0,940,300,1040)", 1},
      {{-100, 0, 2100, 500}, false, "(-140,0,2060,500)", 1},  // wider: centred across
  };
  // The larger share decides the monitor: 1800..2000 has 120 pixels on the first and 80 on the
  // second, so it moves left until it ends at 1920. A window 2200 wide cannot fit and gets left
  // (1920 - 2200) / 2 = -140. Moves of 0 means that bounds which already fit are not written
  // again.
  for (const Case& c : cases) {
    auto services = Own(New<TFakeServices>(0));
    services->Bounds = c.bounds;
    services->FitToMonitors(c.center);
    EXPECT_EQ(RectText(services->Bounds), c.expected) << RectText(c.bounds);
    EXPECT_EQ(services->Moves, c.moves) << RectText(c.bounds);
  }
}

TEST(FormServices, FreeOnCloseOnlyForTheFirst) {
  auto first = Own(New<TFakeServices>(1));
  auto second = Own(New<TFakeServices>(2));
  EXPECT_TRUE(first->FreeOnClose);
  EXPECT_FALSE(second->FreeOnClose);
  EXPECT_EQ(second->Kind, 2);
  first.Reset();
  second.Reset();
  auto third = Own(New<TFakeServices>(3));
  EXPECT_TRUE(third->FreeOnClose);
}

TEST(FormServices, ModalRunsAndOptions) {
  auto owner = Own(New<TFakeServices>(0));
  auto services = Own(New<TFakeServices>(0));
  EXPECT_EQ(services->ExecuteModal(owner.Get()), 7);
  EXPECT_EQ(services->SeenOwner, owner.Get());
  EXPECT_EQ(services->ModalOwner, nullptr);
  services->FailModal = true;
  EXPECT_THROW(services->ExecuteModal(owner.Get()), std::runtime_error);
  EXPECT_EQ(services->ModalOwner, nullptr);
  EXPECT_EQ(services->Show(), services.Get());
  services->SetFullScreen(false);
  services->SetFullScreen(true);
  services->SetFullScreen(true);
  // Asking for the state that already holds writes nothing: of the three full-screen calls only
  // the change from false to true reaches option 3.
  EXPECT_EQ(services->Log, "opt0=1 opt3=1 ");
}

TEST(FormServices, ControlsFindTheirWindowsServices) {
  auto device = Own(New<TRecordingDevice>());
  auto rootFrame = Own(TDrawFrame::CreateRoot(device.Get()));
  auto root = Own(New<TFrameControl>(rootFrame.Get()));
  auto* child = New<TFrameControl>(root->CreateChildFrame());
  auto services = Own(New<TFakeServices>(0));
  EXPECT_EQ(GetFormServices(child), nullptr);
  services->SetRootControl(root.Get());
  EXPECT_EQ(GetFormServices(child), services.Get());
  root->SetSize(300, 200);
  services->Bounds = {0, 0, 310, 230};
  // The border is the window size less the root size, 310 - 300 and 230 - 200, and is added to the
  // client size: 400 + 10 by 100 + 30.
  services->SetClientSize(400, 100);
  EXPECT_EQ(RectText(services->Bounds), "(0,0,410,130)");

  auto* component = CreateComponent<TFormComponent>(root.Get(), false, true, true);
  EXPECT_EQ(component->Services, services.Get());
  EXPECT_EQ(root->ActiveChild, component);
  component->Margins = {10, 10, 10, 10};
  component->SetAlignToOwner(true);
  EXPECT_EQ(RectText(component->GetBoundsRect()), "(10,10,290,190)");
  root->SetSize(500, 60);
  EXPECT_EQ(RectText(component->GetBoundsRect()), "(10,10,490,50)");
  component->SetAlignToOwner(false);
  root->SetSize(100, 100);
  EXPECT_EQ(RectText(component->GetBoundsRect()), "(10,10,490,50)");

  services->SetRootControl(nullptr);
  EXPECT_EQ(GetFormServices(child), nullptr);
  EXPECT_EQ(services->RootTag, nullptr);
}

TEST(FormServices, AllocationNeedsItsFunction) {
  TAllocFormFunc previous = SetAllocFormFunc(nullptr);
  EXPECT_EQ(AssertText([] { AllocForm(1, false); }), u"AllocFormFunc not Assigned");
  SetAllocFormFunc([](int32_t, uint32_t) -> TFormServices* { return nullptr; });
  EXPECT_EQ(AssertText([] { AllocForm(1, false); }), u"FormServices not Allocated");
  // Static, since a lambda that becomes a plain function pointer cannot capture a local.
  static uint32_t seenBackground;
  SetAllocFormFunc([](int32_t kind, uint32_t background) -> TFormServices* {
    seenBackground = background;
    return New<TFakeServices>(kind);
  });
  const uint8_t theme = GetCurrentTheme();
  EXPECT_EQ(theme, 1);
  auto services = Own(AllocForm(4, true));
  EXPECT_EQ(services->Kind, 4);
  EXPECT_EQ(seenBackground, 0xFF383838u);  // min of the dark theme
  EXPECT_EQ(RectText(static_cast<TFakeServices*>(services.Get())->Bounds), "(288,108,1632,972)");
  SetAllocFormFunc(previous);
}

TEST(FormServices, PopupMenuWithoutMenuServicesReleasesAnOwnedMenu) {
  auto services = Own(New<TFakeServices>(0));
  auto* menu = New<TMenuDesc>(u"m");
  menu->AddItemId(u"x", 1, true);
  auto kept = Own(menu);
  // The second reference is the one PopupMenu gives up when told that it owns the menu; kept holds
  // the first, so the count can still be read afterwards.
  menu->AddRef();
  EXPECT_FALSE(TFormServices::PopupMenu(services.Get(), menu, 0, 0, true));
  EXPECT_EQ(menu->RefCount(), 1);
  EXPECT_FALSE(TFormServices::PopupMenu(nullptr, menu, 0, 0, false));
  EXPECT_EQ(menu->RefCount(), 1);
}

}  // namespace
}  // namespace cv

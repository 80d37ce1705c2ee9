/*
 * Exercises the services that wrap a drawn form: borders by kind, modal runs, full screen, minimum
 * size, popups with shadows, and themes. The fixture creates the application first, because modal
 * loops and posted events run through it, and makes new forms use the bitmap drawer. Tests then
 * allocate services by kind and drive them through their public calls or by feeding mouse and key
 * input straight to the form. The application, monitor model, default drawer kind and current
 * theme are global, and the fixture resets the first three after each test.
 */
#include "ui/toolkit/cvDrawFormServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvEventList.h"
#include "imaging/cvBitmap.h"
#include "platform/win/cxScreen.h"
#include "platform/win/winApplication.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/ui/toolkit/FrameTreeTestUtils.h"
#include "ui/toolkit/cvControlStyles.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_monitors.h"

namespace cv {
namespace {

using frametest::RectText;

// Runs what is waiting in the thread's queue and returns when it is empty, so effects that were
// posted can be checked afterwards.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The application the modal runs and posted events need.
class DrawFormServicesTest : public ::testing::Test {
 protected:
  // The factory has to run before GetApplication is asked for its result. The drawer kind is set
  // before any form is allocated, since forms pick it up when they are made.
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    SetNewFormDrawerKind(dk_Bitmap);
  }
  void TearDown() override {
    SetNewFormDrawerKind(dk_Device3D);
    // An application that has not been finalized is first told to terminate and then run, so the
    // loop it enters has a reason to end before the object is freed.
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
    // Drops the monitors that the full-screen test installs. The screen object keeps its own list,
    // so it has to enumerate again after the model changes.
    winport::SetMonitorModel({});
    GetScreen()->EnumMonitors();
  }
  // The returned reference owns the services and releases them at the end of the scope. A dialog
  // that frees itself must not be allocated through this.
  TRef<TDrawFormServices> Alloc(int32_t kind) {
    return Own(static_cast<TDrawFormServices*>(AllocForm(kind, false)));
  }
  TWinApplication* app = nullptr;
};

TEST_F(DrawFormServicesTest, KindsGiveTheirBordersAndTaskbarButtons) {
  // Kinds 5 and 6 share one row of values, and kind 9 expects the same as kind 0.
  struct Case {
    int32_t kind, borderStyle, borderIcons;
    bool taskbar;
  } cases[] = {
      {0, 1, 7, true}, {1, 1, 5, true}, {2, 6, 7, true}, {3, 6, 1, false},
      {4, 1, 5, false}, {5, 4, 7, false}, {6, 4, 7, false}, {9, 1, 7, true},
  };
  for (const Case& c : cases) {
    auto services = Alloc(c.kind);
    TServiceForm* form = services->Form;
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->BorderStyle, c.borderStyle) << c.kind;
    EXPECT_EQ(form->BorderIcons, c.borderIcons) << c.kind;
    EXPECT_EQ(form->ShowInTaskbar, c.taskbar) << c.kind;
    EXPECT_EQ(services->Kind, c.kind);
    // The root control leads back to the services that own the form, which is how code holding
    // just a control can reach them.
    EXPECT_EQ(GetFormServices(form->RootControl), services.Get());
    EXPECT_EQ(form->GetDrawerKind(), dk_Bitmap);
  }
}

// Ends the modal run of its services from a posted event.
class TEnder : public TRefObject {
 public:
  // The 5 passed here is what ExecuteModal must return, and the call count shows that the event
  // was delivered exactly once.
  void Handle(TRefObject*, uint32_t, TRefObject*) {
    ++Calls;
    Services->EndModal(5);
  }
  TDrawFormServices* Services = nullptr;
  int32_t Calls = 0;
};

TEST_F(DrawFormServicesTest, EndModalFromAPostedEventEndsTheRun) {
  auto owner = Alloc(0);
  owner->SetFormBounds({0, 0, 300, 200});
  owner->Show();
  auto dialog = Alloc(3);
  dialog->SetFormBounds({50, 50, 250, 150});
  auto ender = Own(New<TEnder>());
  ender->Services = dialog.Get();
  // The event is registered and posted before the modal run starts, because ExecuteModal does not
  // return until something ends it. The message loop inside the run delivers the event.
  const uint32_t id = GetApplicationEvents()->AddEvent(TEventMethod::Of<&TEnder::Handle>(ender.Get()));
  GetApplicationEvents()->Post(id, nullptr);
  EXPECT_EQ(dialog->ExecuteModal(owner.Get()), 5);
  EXPECT_EQ(ender->Calls, 1);
  EXPECT_FALSE(dialog->GetVisible());
  EXPECT_EQ(dialog->ModalOwner, nullptr);
  // The event list refers to the handler through a plain pointer, so the method is taken out while
  // ender still exists.
  GetApplicationEvents()->Unregister(id, TEventMethod::Of<&TEnder::Handle>(ender.Get()));
  owner->SetFormOption(kFormVisible, false);
}

// A dialog that frees itself on closing ends its modal run and is gone
// afterwards; nothing of it is touched once its free has been carried out.
TEST_F(DrawFormServicesTest, AModalDialogFreedOnCloseEndsTheRunAndLeaves) {
  auto owner = Alloc(0);
  owner->SetFormBounds({0, 0, 300, 200});
  owner->Show();
  // Held as a plain pointer because FreeOnClose makes the dialog release itself. An owning
  // reference would release it a second time.
  auto* dialog = static_cast<TDrawFormServices*>(AllocForm(3, false));
  dialog->FreeOnClose = 1;
  dialog->SetFormBounds({50, 50, 250, 150});
  // Counted when the owner and the dialog both have their forms, so one less afterwards means that
  // the dialog's form has gone and the owner's has stayed.
  const int32_t forms = GetFormCount();
  auto ender = Own(New<TEnder>());
  ender->Services = dialog;
  const uint32_t id = GetApplicationEvents()->AddEvent(TEventMethod::Of<&TEnder::Handle>(ender.Get()));
  GetApplicationEvents()->Post(id, nullptr);
  EXPECT_EQ(dialog->ExecuteModal(owner.Get()), 5);
  EXPECT_EQ(ender->Calls, 1);
  // The count is taken after the queue has been emptied, which gives a free that was put off until
  // after the modal run the chance to happen.
  Pump();
  EXPECT_EQ(GetFormCount(), forms - 1) << "the dialog's form is freed";
  GetApplicationEvents()->Unregister(id, TEventMethod::Of<&TEnder::Handle>(ender.Get()));
  owner->SetFormOption(kFormVisible, false);
}

TEST_F(DrawFormServicesTest, FullScreenCoversTheMonitorOfLargestOverlapAndComesBack) {
  // Small monitors keep the full-screen pictures small.
  winport::SetMonitorModel({
      {{0, 0, 640, 480}, {0, 0, 640, 440}, 60, 24, 96, 96},
      {{640, 0, 1040, 300}, {640, 0, 1040, 300}, 60, 24, 96, 96},
  });
  // The model alone changes nothing for the screen object until it enumerates the monitors again.
  GetScreen()->EnumMonitors();
  auto services = Alloc(0);
  // The form straddles both monitors: 40 x 150 = 6000 pixels lie on the first and 260 x 150 =
  // 39000 on the second, so the second is chosen although the form's left edge is on the first.
  services->SetFormBounds({600, 100, 900, 250});
  services->Show();
  // Full screen replaces the border style with 0, so the earlier value is kept here to compare
  // after the return.
  const int32_t style = services->Form->BorderStyle;
  services->SetFullScreen(true);
  EXPECT_TRUE(services->GetFullScreen());
  EXPECT_EQ(RectText(services->Form->Bounds), "(640,0,1040,300)");
  EXPECT_EQ(services->Form->BorderStyle, 0);
  EXPECT_TRUE(services->GetFormOption(kFormMaximized));
  services->SetFullScreen(false);
  EXPECT_FALSE(services->GetFullScreen());
  EXPECT_EQ(RectText(services->Form->Bounds), "(600,100,900,250)");
  EXPECT_EQ(services->Form->BorderStyle, style);
  EXPECT_FALSE(services->GetFormOption(kFormMaximized));
  // On the first monitor, whose work area is smaller, the whole monitor.
  services->SetFormBounds({100, 100, 400, 300});
  services->SetFullScreen(true);
  EXPECT_EQ(RectText(services->Form->Bounds), "(0,0,640,480)");
  services->SetFullScreen(false);
  EXPECT_EQ(RectText(services->Form->Bounds), "(100,100,400,300)");
  EXPECT_FALSE(services->GetFormOption(kFormMaximized));
  services->SetFormOption(kFormVisible, false);
}

TEST_F(DrawFormServicesTest, TheMinimumSizeHoldsTheEdgeThatIsNotDragged) {
  auto services = Alloc(0);
  services->SetFormBounds({100, 100, 500, 400});
  services->SetMinSize({320, 180});
  // The form stands at (100,100,500,400), and the edge that differs from it counts as the dragged
  // one. With the left edge at 300 the width is 200, below 320, so the left becomes 500 - 320 =
  // 180 and the right stays. With the bottom at 150 the height is 50, so the bottom becomes 100 +
  // 180 = 280. The last rectangle exceeds the minimum and passes unchanged.
  struct Case {
    TRect rect;
    const char* expected;
  } cases[] = {
      {{300, 100, 500, 400}, "(180,100,500,400)"},  // the left edge dragged
      {{100, 100, 300, 400}, "(100,100,420,400)"},  // the right edge
      {{100, 300, 500, 400}, "(100,220,500,400)"},  // the top edge
      {{100, 100, 500, 150}, "(100,100,500,280)"},
      {{90, 90, 510, 410}, "(90,90,510,410)"},
  };
  for (const Case& c : cases) {
    // DoAdjustBounds changes its argument in place, so a copy is passed and the failure message
    // can still show the input.
    TRect r = c.rect;
    services->Form->DoAdjustBounds(r);
    EXPECT_EQ(RectText(r), c.expected) << RectText(c.rect);
  }
}

TEST(ShadowBitmap, RampsFromEveryEdgeAroundATransparentMiddle) {
  auto bitmap = Own(MakeShadowBitmap(100, 50, 8, 0xFF000000));
  // Takes x before y, while the bitmap is indexed by row first.
  auto alpha = [&](int32_t x, int32_t y) { return bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)].A; };
  EXPECT_EQ(alpha(0, 0), 0);
  // With a size of 8 the ramp covers columns 0 to 7 and, mirrored, 92 to 99; rows 0 to 7 and 42 to
  // 49 do the same. Alpha is greatest at the innermost ramp pixel and drops to 0 one pixel further
  // in.
  EXPECT_EQ(alpha(7, 25), 247);
  EXPECT_EQ(alpha(50, 7), 246);
  EXPECT_EQ(alpha(8, 25), 0);
  EXPECT_EQ(alpha(50, 25), 0);
  EXPECT_EQ(alpha(92, 25), 247);
  EXPECT_EQ(alpha(50, 42), 246);
  EXPECT_EQ(alpha(50, 8), 0);
  // A size of 0 leaves no ramp and no hole: the sampled middle pixel has the full alpha and the
  // green of the color given.
  auto solid = Own(MakeShadowBitmap(4, 4, 0, 0xFF102030));
  EXPECT_EQ(solid->Rows32[2][2].A, 255);
  EXPECT_EQ(solid->Rows32[2][2].G, 0x20);
}

// Records the keys of a control.
class TKeyLog : public TEventHandler {
 public:
  // Name is read when the key arrives, so a test can relabel the entries after subscribing. Other
  // event ids are ignored.
  void HandleEvent(TRefObject*, int32_t id, void* data) override {
    if (id == kCtrlKey) Log += Name + ":" + std::to_string(static_cast<TKeyboardData*>(data)->Code) + " ";
  }
  std::string Name;
  std::string Log;
};

TEST_F(DrawFormServicesTest, PopupsTakeTheKeysAndCloseWhenTheOwnerIsClicked) {
  auto owner = Alloc(0);
  owner->SetFormBounds({0, 0, 300, 200});
  owner->Show();
  auto popup = Alloc(5);
  popup->SetFormBounds({40, 40, 140, 90});
  auto inner = Alloc(5);
  inner->SetFormBounds({60, 60, 100, 80});
  // A popup that is already showing refuses to be shown again, and the refusal does not add a
  // second entry to the owner's count.
  EXPECT_TRUE(popup->ShowPopup(owner.Get()));
  EXPECT_FALSE(popup->ShowPopup(owner.Get()));
  EXPECT_TRUE(inner->ShowPopup(popup.Get()));
  // The count covers direct popups: inner belongs to popup, so the owner still has one.
  EXPECT_EQ(owner->PopupCount(), 1);
  EXPECT_EQ(popup->PopupCount(), 1);
  ASSERT_NE(popup->Form->ShadowForm, nullptr);
  // The shadow form reaches 8 pixels beyond the popup on each side: 40 - 8 = 32 and 140 + 8 = 148
  // across, 90 + 8 = 98 at the bottom.
  EXPECT_EQ(RectText(popup->Form->ShadowForm->Bounds), "(32,32,148,98)");

  auto log = Own(New<TKeyLog>());
  TFrameControl* ownerControl = New<TFrameControl>(owner->Form->RootControl->CreateChildFrame());
  TFrameControl* popupControl = New<TFrameControl>(popup->Form->RootControl->CreateChildFrame());
  // Both controls report to the same log, so a single entry means that just one of them heard the
  // key.
  ownerControl->GetEvents()->Subscribe(kCtrlKey, log.Get());
  popupControl->GetEvents()->Subscribe(kCtrlKey, log.Get());
  ownerControl->SetName(u"owner");
  popupControl->SetFocus();
  ownerControl->SetFocus();
  log->Name = "key";
  owner->Form->KeyRecord->Code = 65;
  owner->Form->KeyRecord->Kind = kk_Down;
  // The key is handed to the owner's form, not the popup's, with the record filled in by hand in
  // place of a window message. The lock count checked below shows that the popup's form was left
  // unlocked.
  owner->Form->OnKey(owner->Form->KeyRecord);
  EXPECT_EQ(log->Log, "key:65 ");
  EXPECT_EQ(popup->Form->LockCount, 0);

  // A press in the owner's client area closes its popups and theirs.
  owner->Form->DoMouse(kShiftLeftButton, 10, 10, mb_Left, ma_Down);
  owner->Form->DoMouse(0, 10, 10, mb_Left, ma_Up);
  Pump();
  EXPECT_EQ(owner->PopupCount(), 0);
  EXPECT_EQ(popup->PopupCount(), 0);
  EXPECT_FALSE(popup->GetVisible());
  EXPECT_FALSE(inner->GetVisible());
  EXPECT_EQ(popup->Form->ShadowForm, nullptr);
  EXPECT_EQ(popup->OwnerServices, nullptr);
  owner->SetFormOption(kFormVisible, false);
}

TEST_F(DrawFormServicesTest, TheRootGivesTheStylesOfItsThemeAtTheDevicesScale) {
  SetCurrentTheme(kLightTheme);
  auto services = Alloc(0);
  // The theme is changed after the root exists, to show that a root keeps the theme it was made
  // under while a form allocated later gets the new one.
  SetCurrentTheme(kDarkTheme);
  TRootControl* root = services->Form->RootControl;
  EXPECT_EQ(root->Theme, kLightTheme);
  TControlStyles* styles = root->GetStyles();
  ASSERT_NE(styles, nullptr);
  EXPECT_EQ(styles->Store, GetStylesStore(kLightTheme));
  // Styles scale relative to 96 dots per inch, so a device at 144 would give 1.5.
  EXPECT_DOUBLE_EQ(styles->ScaleX, services->Form->Device->DpiX / 96.0);
  auto other = Alloc(0);
  EXPECT_EQ(other->Form->RootControl->GetStyles()->Store, GetStylesStore(kDarkTheme));
  SetCurrentTheme(kDarkTheme);
  TRect empty = kZeroRect;
  root->GetPaintRect(empty);
  EXPECT_TRUE(IsRectEmpty(empty));
}

}  // namespace
}  // namespace cv

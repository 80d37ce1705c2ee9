/*
 * Checks how a dialog form shares its area between a client panel and a row of buttons at the
 * bottom, and how a click on a button becomes the modal result. Each test gets a fresh form with a
 * 400 by 300 client area, filled by one dialog. No modal loop runs here: the tests click the
 * buttons directly and read ModalResult from the form's services.
 */
#include "ui/controls/cvFrameDialogForm.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/winApplication.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {
namespace {

// Adds one for a click event and nothing for other tags.
class TClicks : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, int32_t tag, void*) override { clicks += tag == kCtrlClick; }
  int clicks = 0;
};

class DialogFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    services = Own(static_cast<TDrawFormServices*>(AllocForm(3, false)));
    services->SetClientSize(400, 300);
    dialog = CreateComponent<TFrameDialogForm>(services->RootControl, true, true, true);
  }
  void TearDown() override {
    // The form takes the dialog with it, and it must go before the application is terminated and
    // freed.
    services.Reset();
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  TWinApplication* app = nullptr;
  TRef<TDrawFormServices> services;
  TFrameDialogForm* dialog = nullptr;
};

TEST_F(DialogFormTest, TheClientPanelFillsWhatTheButtonsLeave) {
  ASSERT_EQ(dialog->Width, 400);
  EXPECT_EQ(dialog->GetClientPanel()->GetBoundsRect().Bottom, 300);
  TButtonsPanel* panel = dialog->GetButtonsPanel();
  EXPECT_EQ(panel->GetAutoWidth(), 0);
  EXPECT_EQ(panel->GetHeightForWidth(400), 0);
  EXPECT_EQ(dialog->GetClientPanel()->GetBoundsRect().Bottom, 300) << "an empty row takes no height";

  TFrameButton* a = panel->AddButton(u"A", u"", nullptr);
  TFrameButton* b = panel->AddButton(u"B", u"", nullptr);
  a->SetWidthRule(0);
  b->SetWidthRule(0);
  a->SetSize(75, a->Height);
  b->SetSize(90, b->Height);
  // The row is laid out from the right: B starts at 400 - 10 - 90 = 300, and A at 300 - 8 - 75 =
  // 217.
  panel->Arrange();
  EXPECT_EQ(a->GetPosition().X, 217);
  EXPECT_EQ(b->GetPosition().X, 300);
  EXPECT_EQ(panel->GetAutoWidth(), 10 + 75 + 8 + 90 + 10);
  // The 26 pixels are split evenly, 13 above the buttons and 13 below.
  const int32_t rowHeight = a->Height + 26;
  EXPECT_EQ(panel->Height, rowHeight);
  EXPECT_EQ(panel->GetPosition().Y, 300 - rowHeight);
  EXPECT_EQ(dialog->GetClientPanel()->GetBoundsRect().Bottom, 300 - rowHeight);
  EXPECT_EQ(a->GetPosition().Y, (rowHeight - a->Height) / 2);
}

TEST_F(DialogFormTest, OnlyTheNamedButtonsEndTheModalRun) {
  TRef<TClicks> handler = Own(New<TClicks>());
  TButtonsPanel* panel = dialog->GetButtonsPanel();
  TFrameButton* other = panel->AddButton(u"Other", u"other", handler.Get());
  // The dialog also listens to this button, so it does see the click and has to tell by the name
  // that the run goes on.
  other->GetEvents()->Subscribe(kCtrlClick, dialog);
  TFrameButton* ok = panel->AddButton(u"OK", kDialogOkButtonName, dialog);
  TFrameButton* cancel = panel->AddButton(u"Cancel", kDialogCancelButtonName, dialog);
  // Neither button sets 7, so an unwanted write by the first click would show.
  services->ModalResult = 7;
  other->Click();
  EXPECT_EQ(handler->clicks, 1) << "the click still reaches its handler";
  EXPECT_EQ(services->ModalResult, 7) << "another name does not end the run";
  ok->Click();
  EXPECT_EQ(services->ModalResult, 1);
  cancel->Click();
  EXPECT_EQ(services->ModalResult, 0);
}

}  // namespace
}  // namespace cv

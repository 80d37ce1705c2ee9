/*
 * Follows file and folder requests on their way to the system dialogs and back: a factory makes a
 * request, its fields are copied into a new system dialog, and a confirmed answer is copied into
 * the request again. The fixture gives each test an application and makes new forms use the bitmap
 * drawer, then undoes both. Execute is expected to answer as cancelled, so the way back is tested
 * by handing TakeAnswer a dialog filled by hand.
 */
#include "ui/toolkit/winFrameDialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cvStrings.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "platform/win/winApplication.h"
#include "platform/win/winDialogs.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvFormServices.h"

namespace cv {
namespace {

class FrameDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    // A global setting: TearDown sets dk_Device3D again so that later tests do not inherit this
    // one.
    SetNewFormDrawerKind(dk_Bitmap);
  }
  void TearDown() override {
    SetNewFormDrawerKind(dk_Device3D);
    // Terminate comes before Run, so that Run finds the request to stop, and the application is
    // freed once Run has returned.
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  TWinApplication* app = nullptr;
};

TEST_F(FrameDialogs, RequestsComeFromThePlatformsFactoriesAndFindTheirWindow) {
  int data = 0;
  auto open = Own(OpenDialogFactory(nullptr, &data));
  auto save = Own(SaveDialogFactory(nullptr, &data));
  auto folder = Own(FolderDialogFactory(nullptr, &data));
  ASSERT_NE(dynamic_cast<TWinOpenDialog*>(open.Get()), nullptr);
  ASSERT_NE(dynamic_cast<TWinSaveDialog*>(save.Get()), nullptr);
  ASSERT_NE(dynamic_cast<TWinFolderDialog*>(folder.Get()), nullptr);
  EXPECT_EQ(open->OwnerData, &data);
  EXPECT_EQ(folder->OwnerData, &data);
  EXPECT_EQ(open->FileNames->GetCount(), 0);

  auto services = Own(static_cast<TDrawFormServices*>(AllocForm(0, false)));
  const HWND window = services->Form->Controller()->GetHandle();
  ASSERT_NE(window, nullptr);
  TFrameControl* root = services->RootControl;
  // Either argument alone leads to the form's window, and an owner may be the form services or a
  // control in them; with both null there is no window.
  EXPECT_EQ(RequestOwnerWindow(services.Get(), nullptr), window);
  EXPECT_EQ(RequestOwnerWindow(root, nullptr), window);
  EXPECT_EQ(RequestOwnerWindow(nullptr, root), window) << "no owner: the control's form";
  EXPECT_EQ(RequestOwnerWindow(nullptr, nullptr), nullptr);
  // Without a drawn form the system dialog takes the application window.
  auto dialog = Own(static_cast<TWinOpenDialog*>(open.Get())->CreateSystemDialog(RequestOwnerWindow(nullptr, nullptr)));
  EXPECT_EQ(dialog->Owner, app->GetHandle());
  auto owned = Own(static_cast<TWinOpenDialog*>(open.Get())->CreateSystemDialog(window));
  EXPECT_EQ(owned->Owner, window);
}

TEST_F(FrameDialogs, RequestsBecomeSystemDialogsAsThePlatformMapsThem) {
  auto open = Own(static_cast<TWinOpenDialog*>(OpenDialogFactory(nullptr, nullptr)));
  open->FileName = u"a.jpg";
  open->InitialFolder = u"/pictures";
  open->Filter = u"Pictures|*.jpg";
  // The filter holds one pair, so an index of 2 shows that the value is passed on as it stands,
  // without being checked against the filter.
  open->FilterIndex = 2;
  // 0xFFFFFFFE sets every bit but the lowest and still expects just the two options of a request
  // without flags, so the multi-select flag is the lowest bit and the others are ignored.
  struct Case {
    uint32_t options;
    TFileDialogOptions expected;
  } cases[] = {
      {0, FileDialogOption(fdoEnableSizing) | FileDialogOption(fdoNoChangeDir)},
      {kOpenRequestMultiSelect,
       FileDialogOption(fdoEnableSizing) | FileDialogOption(fdoNoChangeDir) | FileDialogOption(fdoAllowMultiSelect)},
      {0xFFFFFFFEu, FileDialogOption(fdoEnableSizing) | FileDialogOption(fdoNoChangeDir)},
  };
  for (const Case& c : cases) {
    open->Options = c.options;
    // Each pass makes a new dialog from the same request, so an option left over from the pass
    // before would show.
    auto dialog = Own(open->CreateSystemDialog(nullptr));
    EXPECT_EQ(dialog->Options, c.expected) << c.options;
    EXPECT_EQ(dialog->FileName, u"a.jpg");
    EXPECT_EQ(dialog->InitialFolder, u"/pictures");
    EXPECT_EQ(dialog->Filter, u"Pictures|*.jpg");
    EXPECT_EQ(dialog->FilterIndex, 2);
    EXPECT_FALSE(dialog->PickFolders || dialog->Preview);
  }

  auto save = Own(static_cast<TWinSaveDialog*>(SaveDialogFactory(nullptr, nullptr)));
  save->FileName = u"show.txt";
  save->Filter = u"Text|*.txt";
  save->FilterIndex = 1;
  save->InitialFolder = u"/shows";
  save->DefaultExtension = u"txt";
  // Unlike an open request, a save request without flags gives a dialog with no options at all.
  for (uint32_t options : {0u, kSaveRequestOverwritePrompt}) {
    save->Options = options;
    auto dialog = Own(save->CreateSystemDialog(nullptr));
    EXPECT_EQ(dialog->Options, options ? FileDialogOption(fdoOverwritePrompt) : 0u);
    EXPECT_EQ(dialog->FileName, u"show.txt");
    EXPECT_EQ(dialog->Filter, u"Text|*.txt");
    EXPECT_EQ(dialog->InitialFolder, u"/shows");
    EXPECT_EQ(dialog->DefaultExtension, u"txt");
  }

  auto folder = Own(static_cast<TWinFolderDialog*>(FolderDialogFactory(nullptr, nullptr)));
  folder->Folder = u"/music";
  auto dialog = Own(folder->CreateSystemDialog(nullptr));
  EXPECT_EQ(dialog->Options, 0u);
  EXPECT_TRUE(dialog->PickFolders);
  EXPECT_EQ(dialog->InitialFolder, u"/music");
}

TEST_F(FrameDialogs, EveryRequestIsAnsweredAsCancelledAndLeftAsItWas) {
  auto open = Own(static_cast<TWinOpenDialog*>(OpenDialogFactory(nullptr, nullptr)));
  open->FileName = u"a.jpg";
  // Put in so that a cancelled Execute that cleared or refilled the list would be noticed.
  open->FileNames->Add(u"earlier.jpg");
  open->Options = kOpenRequestMultiSelect;
  auto save = Own(static_cast<TWinSaveDialog*>(SaveDialogFactory(nullptr, nullptr)));
  save->FileName = u"show.txt";
  auto folder = Own(static_cast<TWinFolderDialog*>(FolderDialogFactory(nullptr, nullptr)));
  folder->Folder = u"/music";
  EXPECT_FALSE(open->Execute(nullptr));
  EXPECT_FALSE(save->Execute(nullptr));
  EXPECT_FALSE(folder->Execute(nullptr));
  EXPECT_EQ(open->FileName, u"a.jpg");
  ASSERT_EQ(open->FileNames->GetCount(), 1);
  EXPECT_EQ(open->FileNames->GetString(0), u"earlier.jpg");
  EXPECT_EQ(save->FileName, u"show.txt");
  EXPECT_EQ(folder->Folder, u"/music");

  // A confirmed answer is copied back.
  auto answer = Own(New<TOpenDialog>(nullptr));
  answer->TakeResults({u"/p/one.jpg", u"/p/two.jpg"});
  // The answer replaces the list: earlier.jpg is gone and the count is 2, not 3.
  open->TakeAnswer(answer.Get());
  ASSERT_EQ(open->FileNames->GetCount(), 2);
  EXPECT_EQ(open->FileNames->GetString(1), u"/p/two.jpg");
  // Takes the first of the two names, as the folder request does below.
  save->TakeAnswer(answer.Get());
  EXPECT_EQ(save->FileName, u"/p/one.jpg");
  folder->TakeAnswer(answer.Get());
  EXPECT_EQ(folder->Folder, u"/p/one.jpg");
}

}  // namespace
}  // namespace cv

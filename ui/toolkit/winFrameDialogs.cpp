/*
 * Runs the toolkit's open, save and folder requests through native dialogs. Execute finds the
 * window to own the dialog, has CreateSystemDialog copy the request's fields into a new native
 * dialog, runs it, and calls TakeAnswer only after a confirmed choice. A static object puts the
 * request classes into the toolkit's factory variables during static initialisation.
 */
#include "ui/toolkit/winFrameDialogs.h"

#include "core/cvStrings.h"
#include "platform/win/cvForms.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

namespace {

TFrameFormOpenDialog* NewOpenRequest(TRefObject* owner, void* ownerData) {
  return New<TWinOpenDialog>(owner, ownerData);
}

TFrameFormSaveDialog* NewSaveRequest(TRefObject* owner, void* ownerData) {
  return New<TWinSaveDialog>(owner, ownerData);
}

TFrameFormFolderDialog* NewFolderRequest(TRefObject* owner, void* ownerData) {
  return New<TWinFolderDialog>(owner, ownerData);
}

struct TFactoryInstaller {
  TFactoryInstaller() {
    OpenDialogFactory = &NewOpenRequest;
    SaveDialogFactory = &NewSaveRequest;
    FolderDialogFactory = &NewFolderRequest;
  }
} factoryInstaller;

HWND WindowOf(TFormServices* services) {
  // dynamic_cast takes nil and gives nil, so absent services need no test of their own.
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  if (!drawn || !drawn->Form || !drawn->Form->Controller()) return nullptr;
  return drawn->Form->Controller()->GetHandle();
}

// Holds the reference CreateSystemDialog hands over and drops it on each way out of Execute,
// cancel included. Copying it would drop the same reference twice.
template <class T>
struct TDialogRef {
  T* dialog;
  ~TDialogRef() { cv::Free(dialog); }
};

}  // namespace

// The first cast that fits decides: once owner is form services or a control, its answer is
// returned even when nil, and control is not tried.
HWND RequestOwnerWindow(TRefObject* owner, TFrameControl* control) {
  if (auto* services = dynamic_cast<TFormServices*>(owner)) return WindowOf(services);
  if (auto* asking = dynamic_cast<TFrameControl*>(owner)) return WindowOf(GetFormServices(asking));
  return control ? WindowOf(GetFormServices(control)) : nullptr;
}

TOpenDialog* TWinOpenDialog::CreateSystemDialog(HWND owner) {
  auto* dialog = New<TOpenDialog>(owner);
  dialog->Options = FileDialogOption(fdoEnableSizing) | FileDialogOption(fdoNoChangeDir);
  if (Options & kOpenRequestMultiSelect) dialog->Options |= FileDialogOption(fdoAllowMultiSelect);
  dialog->FileName = FileName;
  dialog->InitialFolder = InitialFolder;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  return dialog;
}

void TWinOpenDialog::TakeAnswer(TOpenDialog* dialog) {
  // Emptied first, so a repeated Execute does not add to the earlier list. FileName keeps the
  // value it had.
  FileNames->Clear();
  for (int32_t i = 0; i < dialog->Files->GetCount(); ++i) FileNames->Add(dialog->Files->GetString(i));
}

bool TWinOpenDialog::Execute(TFrameControl* control) {
  TDialogRef<TOpenDialog> native{CreateSystemDialog(RequestOwnerWindow(Owner, control))};
  // On cancel the request's fields stay as they were, since TakeAnswer is skipped.
  if (!native.dialog->Execute()) return false;
  TakeAnswer(native.dialog);
  return true;
}

TSaveDialog* TWinSaveDialog::CreateSystemDialog(HWND owner) {
  auto* dialog = New<TSaveDialog>(owner);
  dialog->Options = (Options & kSaveRequestOverwritePrompt) ? FileDialogOption(fdoOverwritePrompt) : 0;
  dialog->FileName = FileName;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->InitialFolder = InitialFolder;
  dialog->DefaultExtension = DefaultExtension;
  return dialog;
}

void TWinSaveDialog::TakeAnswer(TSaveDialog* dialog) { FileName = dialog->FileName; }

bool TWinSaveDialog::Execute(TFrameControl* control) {
  TDialogRef<TSaveDialog> native{CreateSystemDialog(RequestOwnerWindow(Owner, control))};
  if (!native.dialog->Execute()) return false;
  TakeAnswer(native.dialog);
  return true;
}

// Folders are picked with the open dialog in its PickFolders mode, so the chosen folder comes back
// in FileName.
TOpenDialog* TWinFolderDialog::CreateSystemDialog(HWND owner) {
  auto* dialog = New<TOpenDialog>(owner);
  dialog->Options = 0;
  dialog->PickFolders = true;
  dialog->InitialFolder = Folder;
  return dialog;
}

void TWinFolderDialog::TakeAnswer(TOpenDialog* dialog) { Folder = dialog->FileName; }

bool TWinFolderDialog::Execute(TFrameControl* control) {
  TDialogRef<TOpenDialog> native{CreateSystemDialog(RequestOwnerWindow(Owner, control))};
  if (!native.dialog->Execute()) return false;
  TakeAnswer(native.dialog);
  return true;
}

}  // namespace cv

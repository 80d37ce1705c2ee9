// The system's file and folder dialogs behind the toolkit's dialog
// requests: each request becomes a native TOpenDialog or TSaveDialog over
// the window of the drawn form that asks, and a confirmed answer is copied
// back. The three factories are installed at start-up.
#pragma once

#include "platform/win/winDialogs.h"
#include "ui/toolkit/cvFrameDialogs.h"

namespace cv {

// The native window of the drawn form that owner (form services or a
// control) belongs to, else of control's form; nil when neither is on a
// drawn form.
HWND RequestOwnerWindow(TRefObject* owner, TFrameControl* control);

class TWinOpenDialog : public TFrameFormOpenDialog {
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool Execute(TFrameControl* control) override;
  // The native dialog the request becomes, with the caller's reference.
  TOpenDialog* CreateSystemDialog(HWND owner);
  void TakeAnswer(TOpenDialog* dialog);
};

class TWinSaveDialog : public TFrameFormSaveDialog {
 public:
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool Execute(TFrameControl* control) override;
  TSaveDialog* CreateSystemDialog(HWND owner);
  void TakeAnswer(TSaveDialog* dialog);
};

class TWinFolderDialog : public TFrameFormFolderDialog {
 public:
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool Execute(TFrameControl* control) override;
  TOpenDialog* CreateSystemDialog(HWND owner);
  void TakeAnswer(TOpenDialog* dialog);
};

}  // namespace cv

// The platform-neutral requests through which drawn controls ask for files
// and folders: an open-file, a save-file and a choose-folder request, each
// run by the platform's system dialogs. The platform installs one factory
// per kind at start-up; toolkit code makes requests only through them.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"

namespace cv {

class TFrameControl;
class TStringList;

// Bit 0 of an open request's options: several files may be chosen.
constexpr uint32_t kOpenRequestMultiSelect = 1;
// Bit 0 of a save request's options: confirm overwriting a file.
constexpr uint32_t kSaveRequestOverwritePrompt = 1;

class TFrameFormOpenDialog : public TRefObject {
 public:
  // Owner: what asks (a form-services object or a control, or nil), used
  // to find the owner window; neither is held.
  TFrameFormOpenDialog(TRefObject* owner, void* ownerData);
  // Runs over the owner's window, or the control's form's when Owner is
  // nil; true when the person confirmed, and only then is anything changed.
  virtual bool Execute(TFrameControl* control) = 0;

  TRefObject* Owner;
  void* OwnerData;
  // The chosen files after a successful run; owned.
  TStringList* FileNames;
  uint32_t Options;
  std::u16string FileName;
  std::u16string InitialFolder;
  // Description and pattern pairs, every part separated by "|".
  std::u16string Filter;
  // 1-based.
  int32_t FilterIndex;

 protected:
  void Dispose() override;
};

class TFrameFormSaveDialog : public TRefObject {
 public:
  TFrameFormSaveDialog(TRefObject* owner, void* ownerData) : Owner(owner), OwnerData(ownerData) {}
  virtual bool Execute(TFrameControl* control) = 0;

  TRefObject* Owner;
  void* OwnerData;
  // The proposed name in, the chosen name out.
  std::u16string FileName;
  uint32_t Options;
  std::u16string Filter;
  int32_t FilterIndex;
  std::u16string InitialFolder;
  std::u16string DefaultExtension;
};

class TFrameFormFolderDialog : public TRefObject {
 public:
  TFrameFormFolderDialog(TRefObject* owner, void* ownerData) : Owner(owner), OwnerData(ownerData) {}
  virtual bool Execute(TFrameControl* control) = 0;

  TRefObject* Owner;
  void* OwnerData;
  // The start folder in, the chosen folder out.
  std::u16string Folder;
};

using TOpenDialogFactory = TFrameFormOpenDialog* (*)(TRefObject* owner, void* ownerData);
using TSaveDialogFactory = TFrameFormSaveDialog* (*)(TRefObject* owner, void* ownerData);
using TFolderDialogFactory = TFrameFormFolderDialog* (*)(TRefObject* owner, void* ownerData);

// Nil until the platform's dialog unit starts; requests with the caller's
// reference.
extern TOpenDialogFactory OpenDialogFactory;
extern TSaveDialogFactory SaveDialogFactory;
extern TFolderDialogFactory FolderDialogFactory;

}  // namespace cv

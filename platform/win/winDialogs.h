// The system's file and folder dialogs: TSaveDialog and TOpenDialog keep a
// request (owner, options, folder, file name, filter) and run it with the
// shell dialogs on Windows 6.0 and later, with the classic common dialogs
// and the folder browser before. The current directory is the same after
// Execute as before, whatever the dialog did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStrings.h"
#include "winport/user32/user32_windows.h"

namespace cv {

// The option bits of a file dialog.
enum TFileDialogOption : int32_t {
  fdoReadOnly = 0,
  fdoOverwritePrompt = 1,
  fdoHideReadOnly = 2,
  fdoNoChangeDir = 3,
  fdoShowHelp = 4,
  fdoNoValidate = 5,
  fdoAllowMultiSelect = 6,
  fdoExtensionDifferent = 7,
  fdoPathMustExist = 8,
  fdoFileMustExist = 9,
  fdoCreatePrompt = 10,
  fdoShareAware = 11,
  fdoNoReadOnlyReturn = 12,
  fdoNoTestFileCreate = 13,
  fdoNoNetworkButton = 14,
  fdoNoLongNames = 15,
  fdoNoDereferenceLinks = 16,
  fdoEnableIncludeNotify = 17,
  fdoEnableSizing = 18,
  fdoDontAddToRecent = 19,
  fdoForceShowHidden = 20,
};
constexpr int32_t kFileDialogOptionCount = 21;
using TFileDialogOptions = uint32_t;
constexpr TFileDialogOptions FileDialogOption(TFileDialogOption option) { return TFileDialogOptions(1) << option; }

// The flags of the classic dialog and of the shell dialog for a set of
// options; options without a shell counterpart add nothing there.
DWORD ClassicDialogFlags(TFileDialogOptions options);
DWORD ShellDialogFlags(TFileDialogOptions options);

class TCommonDialog : public TRefObject {
 public:
  // A nil owner is the application window.
  explicit TCommonDialog(HWND owner);
  virtual bool Execute() = 0;

  HWND Owner;
  TFileDialogOptions Options;
};

class TSaveDialog : public TCommonDialog {
 public:
  explicit TSaveDialog(HWND owner);
  bool Execute() override;

  std::u16string InitialFolder;
  std::u16string FileName;
  std::u16string DefaultExtension;
  std::u16string Title;
  int32_t FilterIndex;
  // Description and pattern pairs, every part separated by "|".
  std::u16string Filter;
  TStringList* Files;

  // Takes the chosen names: the first becomes the file name.
  void TakeResults(const std::vector<std::u16string>& names);

 protected:
  void Dispose() override;
  // Runs the dialog, without keeping the current directory.
  virtual bool Run();
};

class TOpenDialog : public TSaveDialog {
 public:
  explicit TOpenDialog(HWND owner) : TSaveDialog(owner) {}

  bool Preview = false;
  bool PickFolders = false;

 protected:
  bool Run() override;
};

}  // namespace cv

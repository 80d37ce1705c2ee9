/*
 * Runs the save and open dialogs by choosing, from the Windows version, between the shell dialogs
 * and the older common ones. Execute remembers the current directory and calls the virtual Run,
 * where each class picks its dialog function and passes itself as the request. TakeResults stores
 * chosen names back into the object. One table translates the option bits into the flags of either
 * dialog family.
 */
#include "platform/win/winDialogs.h"

#include "core/cxFileUtils.h"
#include "platform/win/winApplication.h"
#include "platform/win/winVersion.h"
#include "platform/win/winVistaFileDialogs.h"
#include "platform/win/winXPFileDialogs.h"
#include "winport/comdlg32/comdlg32.h"
#include "winport/shell/shell_dialogs.h"

namespace cv {

namespace {

constexpr uint32_t kShellDialogMajorVersion = 6;

// The row index is the option's bit number, so the table must keep the order of TFileDialogOption.
struct OptionFlags {
  DWORD classic;
  DWORD shell;
};

// By option bit; 0 where the shell dialog has no counterpart.
constexpr OptionFlags kOptionFlags[kFileDialogOptionCount] = {
    {OFN_READONLY, 0},
    {OFN_OVERWRITEPROMPT, FOS_OVERWRITEPROMPT},
    {OFN_HIDEREADONLY, 0},
    {OFN_NOCHANGEDIR, FOS_NOCHANGEDIR},
    {OFN_SHOWHELP, 0},
    {OFN_NOVALIDATE, 0x100},
    {OFN_ALLOWMULTISELECT, 0x200},
    {OFN_EXTENSIONDIFFERENT, FOS_STRICTFILETYPES},
    {OFN_PATHMUSTEXIST, 0x800},
    {OFN_FILEMUSTEXIST, 0x1000},
    {OFN_CREATEPROMPT, 0x2000},
    {OFN_SHAREAWARE, 0x4000},
    {OFN_NOREADONLYRETURN, 0x8000},
    {OFN_NOTESTFILECREATE, 0x10000},
    {OFN_NONETWORKBUTTON, 0},
    {OFN_NOLONGNAMES, 0},
    {OFN_NODEREFERENCELINKS, 0x100000},
    {OFN_ENABLEINCLUDENOTIFY, 0},
    {OFN_ENABLESIZING, 0},
    {OFN_DONTADDTORECENT, 0x2000000},
    {OFN_FORCESHOWHIDDEN, 0x10000000},
};

HWND ApplicationWindow() {
  // Null when no application runs or it is of another class; the dialog then has no owner window.
  auto* app = dynamic_cast<TCustomWinApplication*>(GetApplication());
  return app ? app->GetHandle() : nullptr;
}

bool UsesShellDialogs() { return GetWindowsVersion().majorVersion >= kShellDialogMajorVersion; }

// The current directory, put back when the dialog is done.
struct KeepCurrentFolder {
  std::u16string folder = GetCurrentFolder(false);
  // Runs on every way out of Execute, an exception included.
  ~KeepCurrentFolder() { SetCurrentFolder(folder); }
};

}  // namespace

// Options 6, bits 1 and 2, give OFN_OVERWRITEPROMPT and OFN_HIDEREADONLY here, but only
// FOS_OVERWRITEPROMPT in the shell version. Bits from 21 up are ignored.
DWORD ClassicDialogFlags(TFileDialogOptions options) {
  DWORD flags = 0;
  for (int32_t i = 0; i < kFileDialogOptionCount; ++i)
    if (options & (TFileDialogOptions(1) << i)) flags |= kOptionFlags[i].classic;
  return flags;
}

DWORD ShellDialogFlags(TFileDialogOptions options) {
  DWORD flags = 0;
  for (int32_t i = 0; i < kFileDialogOptionCount; ++i)
    if (options & (TFileDialogOptions(1) << i)) flags |= kOptionFlags[i].shell;
  return flags;
}

TCommonDialog::TCommonDialog(HWND owner) : Owner(owner ? owner : ApplicationWindow()) {}

TSaveDialog::TSaveDialog(HWND owner) : TCommonDialog(owner) {
  Options = FileDialogOption(fdoHideReadOnly) | FileDialogOption(fdoEnableSizing);
  FilterIndex = 1;
  // Owned by the dialog and freed in Dispose.
  Files = New<TStringList>();
}

void TSaveDialog::Dispose() {
  cv::Free(Files);
  Files = nullptr;
  TCommonDialog::Dispose();
}

// An empty list clears Files but leaves FileName as it was.
void TSaveDialog::TakeResults(const std::vector<std::u16string>& names) {
  Files->Clear();
  for (const auto& name : names) Files->Add(name);
  if (!names.empty()) FileName = names.front();
}

bool TSaveDialog::Execute() {
  // Guarding here and not in Run covers the overrides of Run as well.
  KeepCurrentFolder keep;
  return Run();
}

bool TSaveDialog::Run() {
  if (UsesShellDialogs()) return ExecuteShellFileDialog(this, false, 0, false);
  return ExecuteClassicFileDialog(this, false, false);
}

// Picking folders is just a flag for the shell dialog. The classic dialog cannot do it, so the
// folder browser takes over there and Preview plays no part.
bool TOpenDialog::Run() {
  if (UsesShellDialogs()) return ExecuteShellFileDialog(this, true, PickFolders ? FOS_PICKFOLDERS : 0, Preview);
  if (PickFolders) return ExecuteFolderBrowser(this);
  return ExecuteClassicFileDialog(this, true, Preview);
}

}  // namespace cv

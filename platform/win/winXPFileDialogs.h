// The classic common dialogs: GetOpenFileNameW and GetSaveFileNameW with a
// hook that subclasses the dialog (TXPFileDialog), the open-picture dialog
// that adds a preview panel beside the system's controls, and the folder
// browser.
#pragma once

#include <string>
#include <vector>

#include "core/SysObj.h"
#include "platform/win/winWndAPI.h"
#include "winport/comdlg32/comdlg32.h"

namespace cv {

class TOpenDialog;
class TSaveDialog;
namespace winCommonControls {
class TImagePanel;
class TWinLabel;
class TWinPanel;
}  // namespace winCommonControls

// The template the open-picture dialog adds: its placeholder control.
constexpr int kPicturePlaceholderId = 1119;
inline constexpr const char16_t* kPictureDialogTemplate = u"CVDLGTEMPLATE";

class TXPFileDialog : public TRefObject {
 public:
  explicit TXPFileDialog(HWND owner) : Owner(owner) {}

  virtual void SelectionChanged() {}
  virtual void FolderChanged() {}
  virtual void InitDone() {}
  virtual void Destroyed() {}
  virtual LRESULT WindowProc(TWndMessage& message);

  // Subclasses the dialog window (the hook's WM_INITDIALOG).
  void Attach(HWND dialog);

  HWND Owner;
  HWND Dialog = nullptr;
  WNDPROC Previous = nullptr;

 protected:
  void Dispose() override;

 private:
  int32_t HookedMessage(TWndMessage& message);
};

class TXPOpenPictureDialog : public TXPFileDialog {
 public:
  static constexpr int kPanelTop = 4;
  static constexpr RECT kLabelRect = {6, 6, 163, 29};
  static constexpr int kPictureLeft = 3, kPictureTop = 35, kPictureRight = 160;

  explicit TXPOpenPictureDialog(HWND owner) : TXPFileDialog(owner) {}
  void SelectionChanged() override;
  void InitDone() override;
  void Destroyed() override;
  LRESULT WindowProc(TWndMessage& message) override;

  std::u16string LastPath;
  winCommonControls::TWinPanel* Panel = nullptr;
  winCommonControls::TWinLabel* Label = nullptr;
  winCommonControls::TImagePanel* Picture = nullptr;

 protected:
  void Dispose() override;
};

// The filter with "|" made NUL and a NUL added (the list ends in two).
std::u16string ClassicFilterText(const std::u16string& filter);
// The names of a classic answer: one full path, or with multi-select a
// folder followed by NUL-separated names ending in two NULs.
std::vector<std::u16string> ClassicResults(const std::u16string& buffer, bool multiSelect);
// The record GetOpenFileNameW or GetSaveFileNameW is given (the buffers
// kept in the strings passed).
OPENFILENAMEW ClassicRequest(TSaveDialog* dialog, bool picture, std::u16string& filter, std::u16string& file,
                             std::u16string& defaultExtension);
bool ExecuteClassicFileDialog(TSaveDialog* dialog, bool open, bool picture);
bool ExecuteFolderBrowser(TOpenDialog* dialog);

}  // namespace cv

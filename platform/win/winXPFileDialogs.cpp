/*
 * Runs the classic open and save dialogs and the folder browser, and hands the chosen paths back
 * to the dialog object. ExecuteClassicFileDialog builds the request, leaves a handler object in
 * opening and makes the system call. ClassicHook picks the object up at WM_INITDIALOG and attaches
 * it through HookWindow. From then on WindowProc gets the messages and turns notifications into
 * the virtual methods, with which the picture variant builds, updates and releases its preview.
 * The single variable opening means that one dialog at a time can be on its way up.
 */
#include "platform/win/winXPFileDialogs.h"

#include <algorithm>

#include "core/cvStrings.h"
#include "core/cvUtils.h"
#include "core/cxFileUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "platform/win/cxFileUtilsEx.h"
#include "platform/win/winCommonControls.h"
#include "platform/win/winDialogs.h"
#include "platform/win/winShellUtils.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/shell/shell_dialogs.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace cv {

using winCommonControls::TImagePanel;
using winCommonControls::TWinLabel;
using winCommonControls::TWinPanel;

namespace {

constexpr char16_t kFilterSeparator = u'|';
constexpr DWORD kMultiSelectBuffer = 65519;
constexpr DWORD kSingleBuffer = MAX_PATH;
constexpr DWORD kBufferSlack = 2;
// ClassicResults relies on OFN_EXPLORER: with a hook and multi-select but without this flag, the
// system shows the old dialog, which separates names with spaces instead of NULs.
constexpr DWORD kClassicBaseFlags = OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_ENABLEHOOK;
constexpr int kDialogPathBuffer = MAX_PATH + 1;
constexpr size_t kBrowserTextLimit = MAX_PATH - 1;
constexpr UINT kSemFailCriticalErrors = 0x0001;

// The dialog being opened, from just before the system call until the
// hook's WM_INITDIALOG.
TXPFileDialog* opening = nullptr;

UINT_PTR ClassicHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_INITDIALOG || !opening) return 0;
  TXPFileDialog* object = opening;
  object->Attach(dialog);
  TWndMessage first{dialog, message, wParam, lParam};
  // The subclass is put in while this message is already being handled, so it would miss it; the
  // object is therefore given the message by hand.
  object->WindowProc(first);
  // Cleared so that a later WM_INITDIALOG does not attach the same object again.
  opening = nullptr;
  return 0;
}

int BrowserCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message != BFFM_INITIALIZED || !data) return 0;
  const auto* folder = reinterpret_cast<const char16_t*>(data);
  // Keeps the system from showing its own error box when the folder is on a drive that is not
  // ready. The old mode is put back right after the check.
  UINT previous = SetErrorMode(kSemFailCriticalErrors);
  bool exists = IsFolderPresent(folder);
  SetErrorMode(previous);
  // Posted, so the selection is made after this callback has returned. The text must still exist
  // then; ExecuteFolderBrowser keeps it in a local string until the browser closes. TRUE says that
  // data is a path and not an item list.
  if (exists) PostMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

}  // namespace

LRESULT TXPFileDialog::WindowProc(TWndMessage& message) {
  switch (message.message) {
    // Comes straight from ClassicHook and is not forwarded, because the dialog is already handling
    // it and would otherwise see it twice.
    case WM_INITDIALOG: return 0;
    // Runs before the message is forwarded, so child controls are released while the dialog window
    // still exists.
    case WM_DESTROY: Destroyed(); break;
    case WM_NOTIFY:
      if (const auto* header = reinterpret_cast<const NMHDR*>(message.lParam)) {
        if (header->code == CDN_INITDONE) InitDone();
        if (header->code == CDN_SELCHANGE) SelectionChanged();
        if (header->code == CDN_FOLDERCHANGE) FolderChanged();
      }
      break;
    default: break;
  }
  // Previous is set when HookWindow returns; until then there is no procedure to forward to.
  if (!Previous) return DefWindowProcW(message.window, message.message, message.wParam, message.lParam);
  return GetWndAPI()->CallWindowProc(Previous, message.window, message.message, message.wParam, message.lParam);
}

void TXPFileDialog::Attach(HWND dialog) {
  Dialog = dialog;
  Previous = HookWindow(dialog, TWndHookMethod::Of<&TXPFileDialog::HookedMessage>(this));
}

int32_t TXPFileDialog::HookedMessage(TWndMessage& message) { return static_cast<int32_t>(WindowProc(message)); }

void TXPFileDialog::Dispose() {
  // Once the window is gone there is no procedure to restore, and the hook has dealt with its
  // record at WM_DESTROY.
  if (Dialog && Previous && IsWindow(Dialog)) UnhookWindow(Dialog, Previous);
  Dialog = nullptr;
  Previous = nullptr;
  TRefObject::Dispose();
}

void TXPOpenPictureDialog::InitDone() {
  LastPath.clear();
  RECT client{};
  GetClientRect(Dialog, &client);
  RECT placeholder{};
  if (HWND control = GetDlgItem(Dialog, kPicturePlaceholderId)) {
    GetWindowRect(control, &placeholder);
    MapWindowPoints(nullptr, Dialog, reinterpret_cast<POINT*>(&placeholder), 2);
  }
  Panel = New<TWinPanel>(Dialog);
  // The panel takes the space right of the placeholder. With the placeholder's right edge at 400
  // and a client area of 600 by 350, it spans (400, 4) to (600, 350), and the picture below gets a
  // bottom of 346, measured inside the panel. Without a placeholder the left edge is 0.
  Panel->SetBounds(RECT{placeholder.right, kPanelTop, client.right, client.bottom});
  int panelHeight = client.bottom - kPanelTop;
  Label = New<TWinLabel>(Panel->Handle());
  Label->SetBounds(kLabelRect);
  Picture = New<TImagePanel>(Panel->Handle());
  Picture->SetBounds(RECT{kPictureLeft, kPictureTop, kPictureRight, panelHeight});
  Panel->SetVisible(true);
  Label->SetVisible(true);
  Picture->SetVisible(true);
}

void TXPOpenPictureDialog::SelectionChanged() {
  // The controls exist from InitDone to Destroyed; outside that time there is nothing to update.
  if (!Picture || !Label) return;
  char16_t buffer[kDialogPathBuffer] = {};
  SendMessageW(Dialog, CDM_GETFILEPATH, kDialogPathBuffer, reinterpret_cast<LPARAM>(buffer));
  buffer[kDialogPathBuffer - 1] = u'\0';
  std::u16string path(buffer);
  // Repeated notifications for the same path must not load the picture again.
  if (path == LastPath) return;
  LastPath = path;
  if (IsFilePresent(path) && Picture->LoadPicture(path)) {
    TBitmap* bitmap = Picture->Picture()->GetBitmap();
    Label->SetText(u"(" + IntToDecStr(bitmap ? bitmap->Width : 0) + u"x" + IntToDecStr(bitmap ? bitmap->Height : 0) +
                   u")");
  } else {
    Picture->Clear();
    Label->SetText(u"");
  }
}

LRESULT TXPOpenPictureDialog::WindowProc(TWndMessage& message) {
  // The base goes first: at WM_DESTROY it calls Destroyed, so the pointers tested next are already
  // null.
  LRESULT result = TXPFileDialog::WindowProc(message);
  if (message.message == WM_SIZE && Panel && Picture) {
    RECT client{};
    GetClientRect(Dialog, &client);
    RECT panel = Panel->GetBoundsRect();
    Panel->SetBounds(RECT{panel.left, panel.top, panel.right, client.bottom});
    RECT picture = Picture->GetBoundsRect();
    // The picture's bottom is relative to the panel: with the panel's top at 4, a client height of
    // 400 gives 396.
    Picture->SetBounds(RECT{picture.left, picture.top, picture.right, client.bottom - panel.top});
  }
  return result;
}

// Runs at WM_DESTROY and again from Dispose, so the pointers are cleared to keep the second run
// from releasing the controls twice. Picture and Label lie inside Panel's window and go before it.
void TXPOpenPictureDialog::Destroyed() {
  cv::Free(Picture);
  cv::Free(Label);
  cv::Free(Panel);
  Picture = nullptr;
  Label = nullptr;
  Panel = nullptr;
}

void TXPOpenPictureDialog::Dispose() {
  Destroyed();
  TXPFileDialog::Dispose();
}

std::u16string ClassicFilterText(const std::u16string& filter) {
  // "Text|*.txt" becomes Text, NUL, *.txt, NUL, and the string's own terminator supplies the
  // second closing NUL.
  std::u16string text = filter + u'\0';
  std::replace(text.begin(), text.end(), kFilterSeparator, u'\0');
  return text;
}

// With multi-select, the parts "C:\a", "b.txt" and "c.txt" give "C:\a\b.txt" and "C:\a\c.txt". A
// single part is already a full path and is returned as it is. An empty part ends the list, so an
// empty buffer gives no names.
std::vector<std::u16string> ClassicResults(const std::u16string& buffer, bool multiSelect) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start < buffer.size() && buffer[start]) {
    size_t end = buffer.find(u'\0', start);
    if (end == std::u16string::npos) end = buffer.size();
    parts.push_back(buffer.substr(start, end - start));
    start = end + 1;
    if (!multiSelect) break;
  }
  if (parts.size() <= 1) return parts;
  std::vector<std::u16string> names;
  for (size_t i = 1; i < parts.size(); ++i) names.push_back(parts[0] + u"\\" + parts[i]);
  return names;
}

// The record points into the three strings and into the dialog's Title and InitialFolder, so none
// of them may change or go away before the system call returns.
OPENFILENAMEW ClassicRequest(TSaveDialog* dialog, bool picture, std::u16string& filter, std::u16string& file,
                             std::u16string& defaultExtension) {
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(OPENFILENAMEW);
  ofn.hwndOwner = dialog->Owner;
  filter = ClassicFilterText(dialog->Filter);
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(dialog->FilterIndex);
  DWORD size = (dialog->Options & FileDialogOption(fdoAllowMultiSelect)) ? kMultiSelectBuffer : kSingleBuffer;
  size += kBufferSlack;
  file.assign(size, u'\0');
  // The buffer starts as all NULs and at least one stays at the end: for a single file it has 262
  // units, of which at most 261 are filled.
  dialog->FileName.copy(file.data(), std::min<size_t>(dialog->FileName.size(), size - 1));
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = size;
  if (!dialog->Title.empty()) ofn.lpstrTitle = dialog->Title.c_str();
  if (!dialog->InitialFolder.empty()) ofn.lpstrInitialDir = dialog->InitialFolder.c_str();
  defaultExtension = dialog->DefaultExtension;
  if (defaultExtension.empty()) {
    defaultExtension = ExtractExtension(dialog->FileName);
    // The system expects the extension without its dot, so ".png" becomes "png".
    if (!defaultExtension.empty() && defaultExtension[0] == u'.') defaultExtension.erase(0, 1);
  }
  ofn.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
  ofn.Flags = ClassicDialogFlags(dialog->Options) | kClassicBaseFlags;
  if (picture) {
    ofn.Flags |= OFN_ENABLETEMPLATE;
    ofn.hInstance = GetModuleHandleW(nullptr);
    ofn.lpTemplateName = kPictureDialogTemplate;
  }
  ofn.lpfnHook = &ClassicHook;
  return ofn;
}

bool ExecuteClassicFileDialog(TSaveDialog* dialog, bool open, bool picture) {
  std::u16string filter, file, defaultExtension;
  OPENFILENAMEW ofn = ClassicRequest(dialog, picture, filter, file, defaultExtension);
  auto object = TRef<TXPFileDialog>::Adopt(picture ? New<TXPOpenPictureDialog>(dialog->Owner)
                                                   : New<TXPFileDialog>(dialog->Owner));
  opening = object.Get();
  bool ok = (open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn)) != FALSE;
  // Also cleared here in case the call failed before the hook saw WM_INITDIALOG.
  opening = nullptr;
  // A cancelled or failed dialog leaves the earlier results as they were.
  if (ok) dialog->TakeResults(ClassicResults(file, (dialog->Options & FileDialogOption(fdoAllowMultiSelect)) != 0));
  return ok;
}

bool ExecuteFolderBrowser(TOpenDialog* dialog) {
  if (!ShellAllocator()) return false;
  LPITEMIDLIST root = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &root) < 0) root = nullptr;
  char16_t display[MAX_PATH] = {};
  std::u16string folder = dialog->InitialFolder.substr(0, kBrowserTextLimit);
  BROWSEINFOW info{};
  info.hwndOwner = dialog->Owner;
  info.pidlRoot = root;
  info.pszDisplayName = display;
  info.lpszTitle = dialog->InitialFolder.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &BrowserCallback;
  info.lParam = reinterpret_cast<LPARAM>(folder.c_str());
  LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
  FreeItemIdList(root);
  if (!chosen) return false;
  char16_t path[MAX_PATH] = {};
  bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
  // Released before the result is tested, so the failing path does not leak the list.
  FreeItemIdList(chosen);
  if (!ok) return false;
  path[kBrowserTextLimit] = u'\0';
  dialog->TakeResults({path});
  // The next browse starts in the folder just chosen.
  dialog->InitialFolder = path;
  return true;
}

}  // namespace cv

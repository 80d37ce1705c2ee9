/*
 * Shows the shell's open or save dialog for a request and hands the chosen names back to it.
 * ExecuteShellFileDialog creates the COM dialog, copies the request's filter, options, folder,
 * name and title into it, shows it and passes the results to TakeResults. Interfaces sit in
 * Releaser holders, so the early returns give them up as well.
 */
#include "platform/win/winVistaFileDialogs.h"

#include <mutex>

#include "core/cxFileUtils.h"
#include "platform/win/winDialogs.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/ole32/ole32.h"
#include "winport/shell/shell_dialogs.h"
#include "winport/user32/user32_input.h"

namespace cv {

namespace {

constexpr char16_t kFilterSeparator = u'|';
constexpr const char* kShellLibrary = "shell32.dll";
constexpr const char* kCreateItemEntry = "SHCreateItemFromParsingName";

// Looked up once; the library stays loaded for the rest of the process.
TSHCreateItemFromParsingName CreateItemEntry() {
  static std::once_flag once;
  static TSHCreateItemFromParsingName entry = nullptr;
  // A failed lookup is remembered too: entry then stays nil for good and the library is not tried
  // again.
  std::call_once(once, [] {
    if (HMODULE shell = LoadLibraryA(kShellLibrary))
      entry = reinterpret_cast<TSHCreateItemFromParsingName>(GetProcAddress(shell, kCreateItemEntry));
  });
  return entry;
}

// Items without a file-system path, such as virtual ones, fall back on their display name. The
// shell allocates the string, so it is freed after the copy.
std::u16string ItemName(IShellItem* item) {
  LPWSTR name = nullptr;
  if (item->GetDisplayName(SIGDN_FILESYSPATH, &name) < 0 || !name) {
    name = nullptr;
    if (item->GetDisplayName(SIGDN_NORMALDISPLAY, &name) < 0 || !name) return {};
  }
  std::u16string text(name);
  CoTaskMemFree(name);
  return text;
}

template <class T>
struct Releaser {
  T* object = nullptr;
  ~Releaser() {
    if (object) object->Release();
  }
};

}  // namespace

// "Text|*.txt|All" gives ("Text", "*.txt") and ("All", ""). The loop runs while start equals the
// size, so a trailing separator yields one more, empty part; an empty filter yields no pairs.
std::vector<std::pair<std::u16string, std::u16string>> SplitFileDialogFilter(const std::u16string& filter) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (!filter.empty() && start <= filter.size()) {
    size_t end = filter.find(kFilterSeparator, start);
    if (end == std::u16string::npos) end = filter.size();
    parts.push_back(filter.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (size_t i = 0; i < parts.size(); i += 2)
    pairs.emplace_back(parts[i], i + 1 < parts.size() ? parts[i + 1] : std::u16string());
  return pairs;
}

DWORD ShellFileDialogOptions(const TSaveDialog* dialog, DWORD extraFlags, bool preview) {
  return ShellDialogFlags(dialog->Options) | extraFlags | (preview ? FOS_FORCEPREVIEWPANEON : 0);
}

bool ExecuteShellFileDialog(TSaveDialog* dialog, bool open, DWORD extraFlags, bool preview) {
  Releaser<IFileDialog> fileDialog;
  if (CoCreateInstance(open ? CLSID_FileOpenDialog : CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                       open ? IID_IFileOpenDialog : IID_IFileSaveDialog,
                       reinterpret_cast<LPVOID*>(&fileDialog.object)) < 0 ||
      !fileDialog.object)
    return false;
  IFileDialog* d = fileDialog.object;
  auto pairs = SplitFileDialogFilter(dialog->Filter);
  std::vector<COMDLG_FILTERSPEC> specs;
  // The specs hold bare pointers into the strings of pairs, so pairs must stay alive and unchanged
  // while specs is in use.
  for (const auto& pair : pairs) specs.push_back(COMDLG_FILTERSPEC{pair.first.c_str(), pair.second.c_str()});
  if (!specs.empty()) d->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  // The shell counts file types from 1, not from 0.
  d->SetFileTypeIndex(static_cast<UINT>(dialog->FilterIndex));
  d->SetOptions(ShellFileDialogOptions(dialog, extraFlags, preview));
  std::u16string folder =
      dialog->InitialFolder.empty() ? ExtractFolder(dialog->FileName, false) : dialog->InitialFolder;
  TSHCreateItemFromParsingName createItem = CreateItemEntry();
  if (!createItem) return false;
  if (!folder.empty()) {
    Releaser<IShellItem> item;
    // A folder the shell cannot resolve is skipped, and the dialog picks its own starting place.
    if (createItem(folder.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item.object)) >= 0 &&
        item.object)
      d->SetFolder(item.object);
  }
  if (!dialog->DefaultExtension.empty()) d->SetDefaultExtension(dialog->DefaultExtension.c_str());
  std::u16string name = GetLastPathComponent(dialog->FileName);
  if (!name.empty()) d->SetFileName(name.c_str());
  if (!dialog->Title.empty()) d->SetTitle(dialog->Title.c_str());
  // Show blocks until the dialog closes and reports a cancel as a failure code, so ok means that
  // the choice was confirmed.
  bool ok = d->Show(dialog->Owner) >= 0;
  if (ok) {
    std::vector<std::u16string> names;
    if (open && (dialog->Options & FileDialogOption(fdoAllowMultiSelect))) {
      Releaser<IShellItemArray> items;
      DWORD count = 0;
      // The cast holds because open made the object with IID_IFileOpenDialog; only that interface
      // offers GetResults for several files.
      if (static_cast<IFileOpenDialog*>(d)->GetResults(&items.object) >= 0 && items.object &&
          items.object->GetCount(&count) >= 0)
        for (DWORD i = 0; i < count; ++i) {
          Releaser<IShellItem> item;
          if (items.object->GetItemAt(i, &item.object) >= 0 && item.object) names.push_back(ItemName(item.object));
        }
    } else {
      Releaser<IShellItem> item;
      if (d->GetResult(&item.object) >= 0 && item.object) names.push_back(ItemName(item.object));
    }
    dialog->TakeResults(names);
  }
  // The owner is made active again after a cancel as well as after a choice.
  if (dialog->Owner) SetActiveWindow(dialog->Owner);
  return ok;
}

}  // namespace cv

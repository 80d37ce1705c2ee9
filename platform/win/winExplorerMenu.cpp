/*
 * Puts the shell's own entries for one file into a native menu and passes commands and messages
 * back to the shell. The shell's menu object comes from the file's parent folder and is wrapped
 * with the newer interfaces it offers. When the native menu opens, HandleMessage has it filled,
 * and Rebuild books a range of command ids. FindItemById later recognises an id of that range and
 * lets the shell run it, so a command reaches the shell only after a filling.
 */
#include "platform/win/winExplorerMenu.h"

#include <algorithm>
#include <utility>

#include "platform/win/winShellUtils.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/ole32/ole32.h"
#include "winport/shell/shell_namespace.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_menus.h"

namespace cv {

namespace {

// The shell menus need COM on the thread that makes them.
[[maybe_unused]] const HRESULT comStarted = CoInitialize(nullptr);

template <class T>
T* AskInterface(IUnknown* from, REFIID iid) {
  // QueryInterface adds a reference, so a non-null result has to be released by the caller; a null
  // source or a refusal gives null.
  void* object = nullptr;
  if (!from || FAILED(from->QueryInterface(iid, &object))) return nullptr;
  return static_cast<T*>(object);
}

template <class T>
void ReleaseInterface(T*& object) {
  if (object) std::exchange(object, nullptr)->Release();
}

}  // namespace

// The shell's interfaces.

TShellMenu::TShellMenu(IContextMenu* menu) : Menu(menu) {
  Menu2 = AskInterface<IContextMenu2>(Menu, IID_IContextMenu2);
  Menu3 = AskInterface<IContextMenu3>(Menu, IID_IContextMenu3);
}

void TShellMenu::Dispose() {
  ReleaseInterface(Menu3);
  ReleaseInterface(Menu2);
  ReleaseInterface(Menu);
  TRefObject::Dispose();
}

IContextMenu* TShellMenu::Used() const {
  if (Menu3) return Menu3;
  if (Menu2) return Menu2;
  return Menu;
}

bool TShellMenu::HandleMenuMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // HandleMenuMsg2 fills in the result itself, while the older HandleMenuMsg has no such
  // parameter, hence the 0 set below.
  if (Menu3) return Menu3->HandleMenuMsg2(message, wParam, lParam, &result) == S_OK;
  if (Menu2 && Menu2->HandleMenuMsg(message, wParam, lParam) == S_OK) {
    result = 0;
    return true;
  }
  return false;
}

// The menu.

TCvExplorerMenu::TCvExplorerMenu(const std::u16string& path) {
  Folder = TShellFolder::CreateFromPath(nullptr, path);
  IShellFolder* container = Folder->ParentFolder();
  if (!container || !Folder->ItemId) return;
  LPCITEMIDLIST item = Folder->ItemId;
  void* object = nullptr;
  if (SUCCEEDED(container->GetUIObjectOf(nullptr, 1, &item, IID_IContextMenu, nullptr, &object)) && object)
    Shell = New<TShellMenu>(static_cast<IContextMenu*>(object));
}

TCvExplorerMenu::TCvExplorerMenu(TShellMenu* shell) : Shell(shell) {}

void TCvExplorerMenu::Dispose() {
  ReleaseIds();
  cv::Free(std::exchange(Folder, nullptr));
  cv::Free(std::exchange(Shell, nullptr));
  TCvMenu::Dispose();
}

void TCvExplorerMenu::ReleaseIds() {
  // Both ends are inclusive: ids 500 to 509 give back 509 - 500 + 1 = 10. A FirstId of 0 means
  // nothing is booked, so a repeated call does nothing.
  if (FirstId > 0) ReleaseMenuCommandIds(FirstId, LastId - FirstId + 1);
  FirstId = LastId = 0;
}

HWND TCvExplorerMenu::OwnerWindow() const {
  if (auto* popup = dynamic_cast<TCvPopupMenuHelper*>(Helper)) return popup->Window;
  if (auto* bar = dynamic_cast<TCvMainMenuHelper*>(Helper)) return bar->Window;
  return nullptr;
}

void TCvExplorerMenu::Rebuild() {
  // A menu that already has entries is left as it is, since another query would insert the shell's
  // entries a second time.
  if (!Handle || !Shell || GetMenuItemCount(Handle) > 0) return;
  // The ids of an earlier showing went with its native menu.
  ReleaseIds();
  const int32_t first = HighestMenuCommandId() + 1;
  if (first > kLastShellCommandId) return;
  UINT flags = CMF_EXPLORE;
  if (GetKeyState(VK_SHIFT) < 0) flags |= CMF_EXTENDEDVERBS;
  // The shell is told how far it may go: every id above the pool's highest
  // one in use, never a bound below the first id.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  const HRESULT answer = Shell->Used()->QueryContextMenu(Handle, 0, static_cast<UINT>(first),
                                                        static_cast<UINT>(kLastShellCommandId), flags);
  SetErrorMode(previousMode);
  if (FAILED(answer)) return;
  FirstId = first;
  LastId = std::min(first + static_cast<int32_t>(answer & 0xFFFF), kLastShellCommandId);
  ReserveMenuCommandIds(FirstId, LastId - FirstId + 1);
}

bool TCvExplorerMenu::FindItemById(uint16_t id, TCvMenuItem*& item) {
  if (FirstId > 0 && id >= FirstId && id <= LastId) {
    if (Shell) {
      CMINVOKECOMMANDINFO info{};
      info.cbSize = sizeof(info);
      info.hwnd = OwnerWindow();
      // The shell expects the offset from the first id it was given, not the id itself: with
      // FirstId 500, id 503 becomes verb 3.
      info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id - FirstId));
      info.nShow = SW_SHOWNORMAL;
      Shell->Used()->InvokeCommand(&info);
    }
    return false;
  }
  return TCvMenu::FindItemById(id, item);
}

bool TCvExplorerMenu::HandleMessage(TWndMessage& message, LRESULT& result) {
  // Only the opening of this menu itself fills it. The opening of a submenu goes on to the shell
  // below, which may fill its submenus late.
  if (message.message == WM_INITMENUPOPUP && Handle && reinterpret_cast<HMENU>(message.wParam) == Handle) {
    PopupNotify();
    if (Helper)
      Helper->RebuildMenu(this);
    else
      Rebuild();
    result = 0;
    return true;
  }
  if (Shell && (message.message == WM_DRAWITEM || message.message == WM_MEASUREITEM ||
                message.message == WM_INITMENUPOPUP))
    if (Shell->HandleMenuMessage(message.message, message.wParam, message.lParam, result)) return true;
  return TCvMenu::HandleMessage(message, result);
}

}  // namespace cv

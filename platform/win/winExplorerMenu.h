// The shell's context menu of a file inside a native menu: the shell fills
// the menu with its entries when it opens, under command ids of the pool
// reserved for it, and carries out the chosen one itself.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "platform/win/winMenu2.h"
#include "winport/shell/shell_contextmenu.h"

namespace cv {

class TShellFolder;

// The item's context-menu interfaces; the newest one the shell offers is
// the one used.
class TShellMenu : public TRefObject {
 public:
  // Takes over the caller's reference of menu.
  explicit TShellMenu(IContextMenu* menu);

  IContextMenu* Used() const;
  // The shell's answer to a message of its owner-drawn entries; false when
  // it has no interface for them or did not answer.
  bool HandleMenuMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  IContextMenu* Menu;
  IContextMenu2* Menu2;
  IContextMenu3* Menu3;

 protected:
  void Dispose() override;
};

// The highest command id the shell may take.
constexpr int32_t kLastShellCommandId = 0xFFFF;

class TCvExplorerMenu : public TCvMenu {
 public:
  // The context menu of the file at path; Shell stays nil when the shell
  // gives none.
  explicit TCvExplorerMenu(const std::u16string& path);
  // Over a given shell menu (whose reference it takes over).
  explicit TCvExplorerMenu(TShellMenu* shell);

  void Rebuild() override;
  bool FindItemById(uint16_t id, TCvMenuItem*& item) override;
  bool HandleMessage(TWndMessage& message, LRESULT& result) override;

  TShellFolder* Folder;
  TShellMenu* Shell;
  // The ids given to the shell; 0 while none are.
  int32_t FirstId;
  int32_t LastId;

 protected:
  void Dispose() override;

 private:
  HWND OwnerWindow() const;
  void ReleaseIds();
};

}  // namespace cv

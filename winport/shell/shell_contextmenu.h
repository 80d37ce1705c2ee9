// The shell's context menu of an item, as far as callers use it: the item's
// menu entries put into a menu of the caller's, a chosen entry carried out,
// and the owner-drawn entries' messages. No item here has one (the folders'
// GetUIObjectOf answers E_NOTIMPL), so these are only the declarations.
#pragma once

#include "winport/user32/user32_windows.h"
#include "winport/wintypes.h"

// {000214E4-0000-0000-C000-000000000046} is IID_IContextMenu (shell_namespace.h).
// {000214F4-0000-0000-C000-000000000046}
constexpr IID IID_IContextMenu2 = {0x000214F4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {BCFCE0A0-EC17-11D0-8D10-00A0C90F2719}
constexpr IID IID_IContextMenu3 = {0xBCFCE0A0, 0xEC17, 0x11D0, {0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};

constexpr UINT CMF_NORMAL = 0x0000;
constexpr UINT CMF_EXPLORE = 0x0004;
constexpr UINT CMF_EXTENDEDVERBS = 0x0100;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  // A verb's name, or its offset from the first command id in the low word.
  LPCSTR lpVerb;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};
static_assert(sizeof(CMINVOKECOMMANDINFO) == 56);

struct IContextMenu : public IUnknown {
  // Inserts the entries at position index of menu with ids from first to at
  // most last; on success the low word is the highest offset used plus one.
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, LPSTR name, UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

struct IContextMenu2 : public IContextMenu {
  virtual HRESULT HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~IContextMenu2() = default;
};

struct IContextMenu3 : public IContextMenu2 {
  virtual HRESULT HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;

 protected:
  ~IContextMenu3() = default;
};

// Menus: menu objects with their items, the menu bar of a window and popup
// menus tracked modally. SDL2 has no native menus, so the menus are the
// platform's own: a window's bar is kept with the window (not drawn: the
// windows here have no non-client area), and a tracked popup is a popup
// window of the platform that draws the items (owner-drawn ones through
// WM_MEASUREITEM and WM_DRAWITEM to the owner) and takes the keyboard and
// the mouse of its thread until an item is chosen or the menu is dismissed.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_INITMENUPOPUP = 0x0117;

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_CHECKMARKS = 0x0008;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_DATA = 0x0020;
constexpr UINT MIIM_STRING = 0x0040;
constexpr UINT MIIM_BITMAP = 0x0080;
constexpr UINT MIIM_FTYPE = 0x0100;

constexpr UINT MFT_STRING = 0x0000;
constexpr UINT MFT_OWNERDRAW = 0x0100;
constexpr UINT MFT_RADIOCHECK = 0x0200;
constexpr UINT MFT_SEPARATOR = 0x0800;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_DISABLED = MFS_GRAYED;
constexpr UINT MFS_CHECKED = 0x0008;
constexpr UINT MFS_HILITE = 0x0080;
constexpr UINT MFS_DEFAULT = 0x1000;

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;

constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

constexpr UINT ODT_MENU = 1;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_HOTLIGHT = 0x0040;

inline const HBITMAP HBMMENU_CALLBACK = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(-1));

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
};
static_assert(sizeof(MENUITEMINFOW) == 80);

struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

struct TPMPARAMS;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and every submenu it holds.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
// The text of the item is copied; a submenu given with MIIM_SUBMENU
// becomes the item's (destroyed with it).
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// The fields fMask names; with MIIM_STRING or MIIM_TYPE the text goes into
// dwTypeData (cch characters with room for the NUL), cch set to its length.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
// Also destroys the item's submenu. By command the submenus are searched
// too.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// The window's menu bar; FALSE for a window that does not exist.
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetMenu(HWND window);
BOOL DrawMenuBar(HWND window);
// Sends WM_INITMENUPOPUP to owner, shows the menu at (x, y) and runs until
// an item is chosen or the menu is dismissed (Escape, a click outside it,
// or the owner's thread quitting). With TPM_RETURNCMD the chosen item's id
// (0 for none); else WM_COMMAND is posted to owner and the answer is
// TRUE for a choice.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS* params);

// The shell namespace, as far as this platform has one: the desktop folder
// holds the file system's root ("/"), and every folder below it is a folder
// of the file system. Item ids name one path component each. Names are
// parsed as native paths ("\" separates too); what is not a file or folder
// here (drive letters, shares, virtual folders) is not found. There are no
// shell extensions: no item has a context menu or other UI object.
#pragma once

#include "winport/kernel32/kernel32_files.h"
#include "winport/shell/shell_folders.h"
#include "winport/wintypes.h"

constexpr UINT STRRET_WSTR = 0;
constexpr UINT STRRET_OFFSET = 1;
constexpr UINT STRRET_CSTR = 2;

struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[MAX_PATH];
  };
};

constexpr DWORD SHGDN_NORMAL = 0x0000;
constexpr DWORD SHGDN_INFOLDER = 0x0001;
constexpr DWORD SHGDN_INCLUDE_NONFILESYS = 0x2000;
constexpr DWORD SHGDN_FORADDRESSBAR = 0x4000;
constexpr DWORD SHGDN_FORPARSING = 0x8000;

constexpr DWORD SHCONTF_FOLDERS = 0x0020;
constexpr DWORD SHCONTF_NONFOLDERS = 0x0040;
constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x0080;

constexpr ULONG SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr ULONG SFGAO_FOLDER = 0x20000000;
constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;

constexpr IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The item ids of a folder's children, one at a time.
struct IEnumIDList : public IUnknown {
  // S_FALSE when fewer than count were left; the ids come from the task
  // allocator.
  virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;

 protected:
  ~IEnumIDList() = default;
};

// Only the calls the system makes.
struct IShellFolder : public IUnknown {
  virtual HRESULT ParseDisplayName(HWND owner, void* bindContext, LPWSTR name, ULONG* eaten, LPITEMIDLIST* item,
                                   ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** list) = 0;
  virtual HRESULT BindToObject(LPCITEMIDLIST item, void* bindContext, REFIID riid, void** object) = 0;
  // attributes: in the ones asked, out those all the items have.
  virtual HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) = 0;
  // E_NOTIMPL: there are no shell extensions here.
  virtual HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* items, REFIID riid, UINT* reserved,
                                void** object) = 0;
  // STRRET_WSTR, the text from the task allocator.
  virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) = 0;

 protected:
  ~IShellFolder() = default;
};

HRESULT SHGetDesktopFolder(IShellFolder** folder);

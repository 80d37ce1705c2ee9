// The shell's special folders: a folder named by its CSIDL number answered
// as an item list, the item list turned into a path, and the shell's task
// allocator that frees item lists.
//
// On this platform the folders of the user are the XDG base folders:
// CSIDL_APPDATA is $XDG_CONFIG_HOME (else ~/.config) and CSIDL_LOCAL_APPDATA
// is $XDG_DATA_HOME (else ~/.local/share); a relative XDG value is ignored,
// as the XDG rules ask. Every other number, CSIDL_COMMON_APPDATA and
// CSIDL_WINDOWS among them, names no folder here and fails with
// E_INVALIDARG; without a home folder (neither $HOME nor the user's entry)
// the defaults fail with E_FAIL. The folders are named, not created.
#pragma once

#include "winport/wintypes.h"

constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;

struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};

// Opaque to callers: only the shell reads what it holds.
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// The task allocator: only the calls the system makes.
struct IMalloc : public IUnknown {
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void Free(void* block) = 0;
  // 1 for a block of this allocator, 0 for another, -1 for nil.
  virtual int DidAlloc(void* block) = 0;

 protected:
  ~IMalloc() = default;
};

// One process-wide allocator; each successful call adds a reference.
HRESULT SHGetMalloc(IMalloc** malloc);
// The item list comes from the task allocator; the caller frees it there.
// hwnd is not used.
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* pidl);
// path holds at least MAX_PATH characters; FALSE (path empty) when the list
// is no path of the shell's or the path does not fit.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path);
// The same path in the ANSI code page, in at least MAX_PATH bytes.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path);

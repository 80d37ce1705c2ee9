// The shell's file and folder dialogs. There is no shell dialog service on
// this platform (no COM shell, nothing in SDL2): the dialog classes are not
// registered (CoCreateInstance fails), SHCreateItemFromParsingName is not
// exported by "shell32.dll", and the folder browser answers as cancelled.
// The interfaces are declared with the calls the system makes, in the
// order it makes them.
#pragma once

#include "winport/ole32/ole32.h"
#include "winport/shell/shell_folders.h"
#include "winport/user32/user32_windows.h"
#include "winport/wintypes.h"

constexpr CLSID CLSID_FileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
constexpr CLSID CLSID_FileSaveDialog = {0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};
constexpr IID IID_IFileOpenDialog = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
constexpr IID IID_IFileSaveDialog = {0x84BCCD23, 0x5FDE, 0x4CDB, {0xAE, 0xA4, 0xAF, 0x64, 0xB8, 0x3D, 0x78, 0xAB}};
constexpr IID IID_IShellItem = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

constexpr DWORD FOS_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD FOS_STRICTFILETYPES = 0x00000004;
constexpr DWORD FOS_NOCHANGEDIR = 0x00000008;
constexpr DWORD FOS_PICKFOLDERS = 0x00000020;
constexpr DWORD FOS_FORCEPREVIEWPANEON = 0x40000000;

using SIGDN = DWORD;
constexpr SIGDN SIGDN_NORMALDISPLAY = 0x00000000;
constexpr SIGDN SIGDN_FILESYSPATH = 0x80058000;

struct COMDLG_FILTERSPEC {
  LPCWSTR pszName;
  LPCWSTR pszSpec;
};

struct IShellItem : public IUnknown {
  virtual HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) = 0;

 protected:
  ~IShellItem() = default;
};

struct IShellItemArray : public IUnknown {
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetItemAt(DWORD index, IShellItem** item) = 0;

 protected:
  ~IShellItemArray() = default;
};

struct IFileDialog : public IUnknown {
  virtual HRESULT Show(HWND owner) = 0;
  virtual HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) = 0;
  virtual HRESULT SetFileTypeIndex(UINT index) = 0;
  virtual HRESULT SetOptions(DWORD options) = 0;
  virtual HRESULT SetFolder(IShellItem* folder) = 0;
  virtual HRESULT SetFileName(LPCWSTR name) = 0;
  virtual HRESULT SetTitle(LPCWSTR title) = 0;
  virtual HRESULT GetResult(IShellItem** item) = 0;
  virtual HRESULT SetDefaultExtension(LPCWSTR extension) = 0;
  virtual HRESULT SetClientGuid(REFGUID guid) = 0;

 protected:
  ~IFileDialog() = default;
};

struct IFileOpenDialog : public IFileDialog {
  virtual HRESULT GetResults(IShellItemArray** items) = 0;

 protected:
  ~IFileOpenDialog() = default;
};

struct IFileSaveDialog : public IFileDialog {
 protected:
  ~IFileSaveDialog() = default;
};

// The entry the shell dialog looks up at run time.
using TSHCreateItemFromParsingName = HRESULT (*)(LPCWSTR path, void* bindContext, REFIID riid, void** item);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SETSELECTIONW = 0x0466;
constexpr int CSIDL_DESKTOP = 0x0000;

using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;
  LPWSTR pszDisplayName;
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};

// Answers as cancelled: nil, the callback never called.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info);

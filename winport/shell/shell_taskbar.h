// The taskbar button's progress display, as the shell's taskbar list
// object offers it. No desktop here serves the object (CoCreateInstance
// refuses its class), so callers keep their progress to themselves.
#pragma once

#include "winport/user32/user32_windows.h"
#include "winport/wintypes.h"

// {56FDF344-FD6D-11D0-958A-006097C9A090}
constexpr GUID CLSID_TaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
// {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}
constexpr IID IID_ITaskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

using TBPFLAG = int;
constexpr TBPFLAG TBPF_NOPROGRESS = 0;
constexpr TBPFLAG TBPF_NORMAL = 2;
constexpr TBPFLAG TBPF_ERROR = 4;
constexpr TBPFLAG TBPF_PAUSED = 8;

// The calls made of the interface.
struct ITaskbarList3 : IUnknown {
  virtual HRESULT HrInit() = 0;
  virtual HRESULT SetProgressValue(HWND window, uint64_t completed, uint64_t total) = 0;
  virtual HRESULT SetProgressState(HWND window, TBPFLAG flags) = 0;

 protected:
  ~ITaskbarList3() = default;
};

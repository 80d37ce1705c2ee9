/*
 * Calls two desktop window manager functions through pointers found at run time, so the program
 * also starts where the library is absent. Both wrappers run the shared lookup first and answer
 * E_NOTIMPL when their entry is missing.
 */
#include "platform/win/winDwmAPI.h"

#include <mutex>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

constexpr const char* kLibrary = "DWMAPI.DLL";
constexpr const char* kCompositionEntry = "DwmIsCompositionEnabled";
constexpr const char* kAttributeEntry = "DwmSetWindowAttribute";

using TCompositionCall = HRESULT (*)(BOOL* enabled);
using TAttributeCall = HRESULT (*)(HWND window, DWORD attribute, const void* data, DWORD size);

struct DwmUnit {
  std::once_flag looked;
  HMODULE library = nullptr;
  TCompositionCall composition = nullptr;
  TAttributeCall attribute = nullptr;

  void LookUp() {
    // Runs once even with several threads calling; the others wait until the pointers are set.
    std::call_once(looked, [this] {
      library = LoadLibraryA(kLibrary);
      // Both pointers stay null, and later calls do not try the library again.
      if (!library) return;
      composition = reinterpret_cast<TCompositionCall>(GetProcAddress(library, kCompositionEntry));
      attribute = reinterpret_cast<TAttributeCall>(GetProcAddress(library, kAttributeEntry));
    });
  }
  ~DwmUnit() {
    if (library) FreeLibrary(library);
  }
};

DwmUnit dwmUnit;

}  // namespace

HRESULT DwmIsCompositionEnabledDyn(BOOL* enabled) {
  dwmUnit.LookUp();
  // When the entry is missing, *enabled is left untouched, so the result must be checked before
  // reading it.
  return dwmUnit.composition ? dwmUnit.composition(enabled) : E_NOTIMPL;
}

HRESULT DwmSetWindowAttributeDyn(HWND window, DWORD attribute, const void* data, DWORD size) {
  dwmUnit.LookUp();
  return dwmUnit.attribute ? dwmUnit.attribute(window, attribute, data, size) : E_NOTIMPL;
}

}  // namespace cv

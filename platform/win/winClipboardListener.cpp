/*
 * Binds two system entry points at run time instead of linking to them. Both functions share one
 * record whose lookup runs once, on the first call to either; a missing library or entry leaves a
 * null pointer, and the call then answers false.
 */
#include "platform/win/winClipboardListener.h"

#include <mutex>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

constexpr const char* kLibrary = "user32.dll";
constexpr const char* kAddEntry = "AddClipboardFormatListener";
constexpr const char* kRemoveEntry = "RemoveClipboardFormatListener";

using TListenerCall = BOOL (*)(HWND window);

struct ClipboardListenerUnit {
  std::once_flag looked;
  HMODULE library = nullptr;
  TListenerCall add = nullptr;
  TListenerCall remove = nullptr;

  void LookUp() {
    std::call_once(looked, [this] {
      library = LoadLibraryA(kLibrary);
      if (!library) return;
      add = reinterpret_cast<TListenerCall>(GetProcAddress(library, kAddEntry));
      remove = reinterpret_cast<TListenerCall>(GetProcAddress(library, kRemoveEntry));
    });
  }
  // The library stays loaded until static destruction, because the two looked-up pointers are
  // valid only while it is.
  ~ClipboardListenerUnit() {
    if (library) FreeLibrary(library);
  }
};

ClipboardListenerUnit clipboardListenerUnit;

}  // namespace

bool AddClipboardListener(HWND window) {
  clipboardListenerUnit.LookUp();
  return clipboardListenerUnit.add && clipboardListenerUnit.add(window) != FALSE;
}

bool RemoveClipboardListener(HWND window) {
  clipboardListenerUnit.LookUp();
  return clipboardListenerUnit.remove && clipboardListenerUnit.remove(window) != FALSE;
}

}  // namespace cv

/*
 * Keeps a per-thread count of COM initialisations, refuses every object creation and frees task
 * memory through the shell's allocator.
 */
#include "winport/ole32/ole32.h"

#include "winport/shell/shell_folders.h"

namespace {

thread_local unsigned comInitCount = 0;

}  // namespace

HRESULT CoInitialize(LPVOID) { return comInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (comInitCount > 0) --comInitCount;
}

HRESULT CoCreateInstance(REFGUID, IUnknown*, DWORD, REFIID, void** object) {
  if (object) *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

void CoTaskMemFree(LPVOID block) {
  if (!block) return;
  IMalloc* malloc = nullptr;
  if (SHGetMalloc(&malloc) < 0 || !malloc) return;
  malloc->Free(block);
  // Gives back the reference that SHGetMalloc added.
  malloc->Release();
}

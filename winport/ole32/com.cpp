#include "winport/ole32/ole32.h"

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

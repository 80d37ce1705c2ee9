/*
 * Maps opaque handles to shared kernel objects through one process-wide registry, from which
 * CloseHandle removes an entry without checking its kind.
 */
#include "winport/internal/handles.h"

#include "winport/internal/handle_registry.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace winport {

namespace {

HandleRegistry<KernelObject>& Table() {
  // Never deleted, so the table still exists while static destructors run at exit.
  static auto* table = new HandleRegistry<KernelObject>;
  return *table;
}

uintptr_t ValueOf(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  return reinterpret_cast<HANDLE>(Table().Add(std::move(object)));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) { return Table().Find(ValueOf(handle)); }

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) { return Table().Remove(ValueOf(handle)); }

}  // namespace winport

BOOL CloseHandle(HANDLE handle) {
  // The removed reference is dropped here; the object dies now unless another shared_ptr still
  // holds it.
  if (!winport::UnregisterHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

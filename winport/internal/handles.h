// Inside the platform layer only: the process's handle table. Every kernel
// object (file, event, mutex, thread ...) is reached through a HANDLE that
// names an entry here, so a stale or foreign handle is refused instead of
// being used.
#pragma once

#include <memory>

#include "winport/kernel32/kernel32.h"
#include "winport/wintypes.h"

namespace winport {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the entry; the object lives on while a caller still holds it.
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Runs action on the object of type T behind the handle and returns its
// result; a handle that names no such object gives failure, with the last
// error ERROR_INVALID_HANDLE.
template <class T, class Result, class Action>
Result WithHandle(HANDLE handle, Result failure, Action action) {
  auto object = LookupHandleAs<T>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failure;
  }
  return action(*object);
}

}  // namespace winport

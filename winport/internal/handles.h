// Inside the platform layer only: the process's handle table. Every kernel
// object (file, event, mutex, thread ...) is reached through a HANDLE that
// names an entry here, so a stale or foreign handle is refused instead of
// being used.
#pragma once

#include <memory>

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

}  // namespace winport

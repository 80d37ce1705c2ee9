#include "winport/internal/handles.h"

#include <mutex>
#include <unordered_map>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace winport {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handles are multiples of 4 as on Windows, never 0 or -1.
  uintptr_t next = 4;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value;
  do {
    value = t.next;
    t.next += 4;
    if (t.next >= (uintptr_t(1) << 62)) t.next = 4;
  } while (t.objects.count(value));
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  auto obj = std::move(it->second);
  t.objects.erase(it);
  return obj;
}

}  // namespace winport

BOOL CloseHandle(HANDLE handle) {
  if (!winport::UnregisterHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

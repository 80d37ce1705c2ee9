/*
 * Checks the arguments of a hook request, hands out a numeric handle for it and remembers which
 * handles are still installed.
 */
#include <cstdint>
#include <mutex>
#include <set>

#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_winevents.h"

namespace {

constexpr DWORD kKnownFlags = WINEVENT_SKIPOWNTHREAD | WINEVENT_SKIPOWNPROCESS | WINEVENT_INCONTEXT;

struct WinEventHooks {
  std::mutex lock;
  std::set<uintptr_t> installed;
  // Starts at 1 because id 0 would become a null handle, which callers read as failure.
  uintptr_t next = 1;
};

WinEventHooks& Hooks() {
  // Never deleted, so the lock and set stay usable even during static destruction.
  static auto* hooks = new WinEventHooks;
  return *hooks;
}

}  // namespace

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC callback, DWORD,
                              DWORD, DWORD flags) {
  if (!callback || (flags & ~kKnownFlags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (eventMin > eventMax) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if ((flags & WINEVENT_INCONTEXT) && !module) {
    SetLastError(ERROR_HOOK_NEEDS_HMOD);
    return nullptr;
  }
  auto& hooks = Hooks();
  std::lock_guard<std::mutex> guard(hooks.lock);
  uintptr_t id = hooks.next++;
  hooks.installed.insert(id);
  return reinterpret_cast<HWINEVENTHOOK>(id);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
  auto& hooks = Hooks();
  std::lock_guard<std::mutex> guard(hooks.lock);
  // Erase returns 0 for a null, unknown or already removed handle, so a second unhook of the same
  // handle fails.
  if (hooks.installed.erase(reinterpret_cast<uintptr_t>(hook)) == 0) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  return TRUE;
}

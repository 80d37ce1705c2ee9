/*
 * Registers, removes, describes and alters window classes, which live in the shared model as
 * entries keyed by the atom of their name. Each function holds the model's lock from its lookup to
 * its last use of the entry, so a class can't be removed halfway through by another thread.
 * Registered window messages take their numbers from the same atom helper as class names.
 */
#include <mutex>

#include "winport/internal/system_classes.h"
#include "winport/internal/utf.h"
#include "winport/internal/window_model.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_messages.h"

using winport::Model;

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  // The name has to be text, since it is measured and copied below; a class given by atom is
  // refused.
  if (!windowClass || winport::IsIntAtom(windowClass->lpszClassName) || !windowClass->lpfnWndProc ||
      windowClass->cbWndExtra < 0 || windowClass->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  // The atom comes first because it is the key: registering a name twice is noticed by its atom
  // already being in the map.
  ATOM atom = winport::AddAtomLocked(windowClass->lpszClassName);
  if (atom == 0) return 0;
  if (model.classes.count(atom)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto entry = std::make_shared<winport::WindowClass>();
  entry->atom = atom;
  entry->proc = windowClass->lpfnWndProc;
  entry->windowExtra = windowClass->cbWndExtra;
  // Copied, so the caller's string may go away after the call; GetClassInfoW hands out this copy.
  entry->name = std::u16string(windowClass->lpszClassName, winport::WideLength(windowClass->lpszClassName));
  entry->style = windowClass->style;
  entry->instance = windowClass->hInstance;
  entry->cursor = windowClass->hCursor;
  entry->background = windowClass->hbrBackground;
  model.classes.emplace(atom, std::move(entry));
  return atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto entry = winport::FindClassLocked(className);
  if (!entry) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class stays as long as windows are counted on it; they have to be destroyed before it can be
  // removed.
  if (entry->windowCount) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  model.classes.erase(entry->atom);
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* windowClass) {
  // Called ahead of the guard: the mutex is not recursive, so a registration that locks it must
  // stay outside.
  winport::RegisterSystemClasses();
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto entry = winport::FindClassLocked(className);
  // A null windowClass is reported with the same error as an unknown class.
  if (!entry || !windowClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *windowClass = WNDCLASSW{};
  windowClass->style = entry->style;
  windowClass->lpfnWndProc = entry->proc;
  windowClass->cbWndExtra = entry->windowExtra;
  windowClass->hInstance = entry->instance;
  windowClass->hCursor = entry->cursor;
  windowClass->hbrBackground = entry->background;
  // Points into the class entry itself, so the caller must not free it or use it once the class is
  // gone.
  windowClass->lpszClassName = entry->name.c_str();
  return TRUE;
}

ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto entry = winport::FindWindowLocked(window);
  if (!entry || !entry->windowClass) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index != GCLP_HBRBACKGROUND) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // A return of 0 is ambiguous: it means failure, or a class that had no background brush before.
  auto previous = reinterpret_cast<ULONG_PTR>(entry->windowClass->background);
  // Written to the class entry, not to the window, so other windows sharing that entry get the new
  // brush too.
  entry->windowClass->background = reinterpret_cast<HBRUSH>(value);
  return previous;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (winport::IsIntAtom(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  return winport::AddAtomLocked(std::u16string_view(name, winport::WideLength(name)));
}

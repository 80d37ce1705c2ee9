/*
 * Routes the messages of many windows through one shared procedure, which searches a list of
 * bindings for the window and calls the handler found. New bindings go to the head of the list, so
 * the newest one hides older ones of the same window until FreeWindowProc drops it.
 */
#include "platform/win/winWndUtils.h"

namespace cv {

namespace {

struct WndUtilsUnit {
  THookStore* stores = nullptr;
  ~WndUtilsUnit() {
    while (THookStore* store = stores) {
      stores = store->next;
      store->Free();
    }
  }
};

WndUtilsUnit wndUtilsUnit;

LRESULT BoundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  for (THookStore* store = wndUtilsUnit.stores; store; store = store->next) {
    if (store->window != window) continue;
    // The handler may drop its own binding while it runs.
    TWndHookMethod handler = store->handler;
    TWndMessage msg{window, message, wParam, lParam};
    return static_cast<LRESULT>(handler(msg));
  }
  return 0;
}

}  // namespace

WNDPROC MakeWindowProc(HWND window, const TWndHookMethod& handler) {
  // Binding A and then B to one window gives the list B, A: B gets the messages, and after one
  // FreeWindowProc A gets them again.
  wndUtilsUnit.stores = New<THookStore>(window, handler, wndUtilsUnit.stores);
  return &BoundWindowProc;
}

bool FreeWindowProc(HWND window) {
  THookStore* previous = nullptr;
  for (THookStore* store = wndUtilsUnit.stores; store; previous = store, store = store->next) {
    if (store->window != window) continue;
    (previous ? previous->next : wndUtilsUnit.stores) = store->next;
    store->Free();
    return true;
  }
  return false;
}

}  // namespace cv

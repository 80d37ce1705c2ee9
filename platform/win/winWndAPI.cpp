/*
 * Sends window work to the system through one replaceable object and lets handler methods stand in
 * front of a window's procedure. The shared state is the API in use, the main thread's id and a
 * linked list of hooks. HookWindow adds a record to the list and installs SubclassProc, which
 * looks the record up by window and runs its handler. UnhookWindow clears the handler, and the
 * record goes once SubclassProc is the window's current procedure again or the window is gone. The
 * list has no lock, so hooking and unhooking must stay on the main thread.
 */
#include "platform/win/winWndAPI.h"

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winWndAPI";
constexpr char16_t kEmptyText[] = u"";
constexpr int kShowCommands[kShowKindCount] = {SW_HIDE,          SW_MAXIMIZE,        SW_MINIMIZE,    SW_RESTORE,
                                               SW_SHOW,          SW_SHOWDEFAULT,     SW_SHOWMAXIMIZED,
                                               SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNA,
                                               SW_SHOWNOACTIVATE, SW_SHOWNORMAL};

// Members are initialised in the order declared, so standard must come before current, which
// copies it. The destructor reads next before it frees a record, as the link is gone afterwards.
struct WndAPIUnit {
  TWndAPI* standard = New<TWndAPI>();
  TWndAPI* current = standard;
  DWORD mainThreadId = GetCurrentThreadId();
  TWndHook* hooks = nullptr;
  ~WndAPIUnit() {
    while (TWndHook* hook = hooks) {
      hooks = hook->next;
      hook->Free();
    }
    cv::Free(std::exchange(standard, nullptr));
  }
};

// Runs before any other platform unit makes a window.
__attribute__((init_priority(110))) WndAPIUnit wndAPIUnit;

// Windows never gets a nil text pointer from here.
LPCWSTR TextArg(const std::u16string& text) { return text.empty() ? kEmptyText : text.c_str(); }

void AssertMainThread(int line) {
  if (GetCurrentThreadId() != wndAPIUnit.mainThreadId) AssertFailure(u"Not the main thread", kUnit, line);
}

LRESULT SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

WNDPROC CurrentProc(HWND window) {
  return reinterpret_cast<WNDPROC>(GetWndAPI()->GetWindowLongPtr(window, GWLP_WNDPROC));
}

// Unlinks and releases the record once its procedure is back on top.
void RemoveRecord(TWndHook* record, TWndHook* predecessor) {
  (predecessor ? predecessor->next : wndAPIUnit.hooks) = record->next;
  record->Free();
}

// With a handler, the handler's result is final: one that wants the old behaviour must call the
// previous procedure itself. Without a handler, the record is left over from UnhookWindow or
// WM_DESTROY. The message then goes to the previous procedure and the record tries to remove
// itself.
LRESULT SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TWndHook* predecessor = nullptr;
  TWndHook* record = wndAPIUnit.hooks;
  while (record && record->window != window) {
    predecessor = record;
    record = record->next;
  }
  if (!record) return 0;
  LRESULT result = 0;
  if (record->handler.Assigned()) {
    TWndMessage msg{window, message, wParam, lParam};
    result = static_cast<LRESULT>(record->handler(msg));
    // After other messages the record is not read again, since the handler may have unhooked the
    // window and released it.
    if (message != WM_DESTROY) return result;
    // WM_DESTROY ends the hook. If the record has to stay, later messages such as WM_NCDESTROY go
    // to the previous procedure and no longer to the handler.
    record->handler = {};
  } else {
    result = record->previous ? GetWndAPI()->CallWindowProc(record->previous, window, message, wParam, lParam) : 0;
  }
  if (IsWindow(window)) {
    // A subclass installed later sits on top and may still call SubclassProc, so removing the
    // record now would cut the chain. The test runs again at the next message.
    if (CurrentProc(window) != &SubclassProc) return result;
    GetWndAPI()->SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->previous));
  }
  // The procedure above may have changed the list; find the record again.
  predecessor = nullptr;
  for (TWndHook* r = wndAPIUnit.hooks; r && r != record; r = r->next) predecessor = r;
  RemoveRecord(record, predecessor);
  return result;
}

}  // namespace

TWndAPI* GetWndAPI() { return wndAPIUnit.current; }

// Takes no ownership: the unit frees just its standard API, so whoever installs another must keep
// it alive while it is in use.
void SetWndAPI(TWndAPI* api) { wndAPIUnit.current = api ? api : wndAPIUnit.standard; }

DWORD GetMainThreadId() { return wndAPIUnit.mainThreadId; }

WCHAR* TWndAPI::AllocWideBuffer(size_t count) { return new WCHAR[count]; }

void TWndAPI::FreeBuffer(WCHAR* buffer) { delete[] buffer; }

// The text "abc" takes 4 units, 3 characters and the null. The caller must give the buffer back
// through FreeBuffer of the same API, which matches AllocWideBuffer.
WCHAR* TWndAPI::StringToWideBuffer(const std::u16string& text) {
  if (text.empty()) return nullptr;
  WCHAR* buffer = AllocWideBuffer(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return buffer;
}

std::u16string TWndAPI::WideBufferToString(const WCHAR* buffer, int32_t length) {
  if (!buffer) return {};
  return length < 0 ? std::u16string(buffer) : std::u16string(buffer, static_cast<size_t>(length));
}

ATOM TWndAPI::RegisterClass(const WNDCLASSW& windowClass) { return RegisterClassW(&windowClass); }

bool TWndAPI::UnregisterClass(const std::u16string& className, HINSTANCE instance) {
  return UnregisterClassW(TextArg(className), instance) != FALSE;
}

HWND TWndAPI::CreateWindowEx(const TWndCreateParams& params, void* param) {
  return CreateWindowExW(params.exStyle, TextArg(params.className), TextArg(params.windowName), params.style,
                         params.x, params.y, params.width, params.height, params.parent, nullptr,
                         GetModuleHandleW(nullptr), param);
}

bool TWndAPI::DestroyWindow(HWND window) { return ::DestroyWindow(window) != FALSE; }

bool TWndAPI::ShowWindow(HWND window, int32_t kind, bool immediate) {
  // The cast keeps the low byte: 258 becomes 2 and minimizes, while -1 becomes 255 and is refused
  // as out of range.
  auto index = static_cast<uint8_t>(kind);
  if (index >= kShowKindCount) return false;
  int command = kShowCommands[index];
  if (immediate) {
    ::ShowWindow(window, command);
    // The system's ShowWindow returns whether the window was visible before, not success, so the
    // result tells whether the window still exists.
    return IsWindow(window) != FALSE;
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(WINDOWPLACEMENT);
  if (!GetWindowPlacement(window, &placement)) return false;
  placement.showCmd = static_cast<UINT>(command);
  return SetWindowPlacement(window, &placement) != FALSE;
}

LRESULT TWndAPI::CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(procedure, window, message, wParam, lParam);
}

LRESULT TWndAPI::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

bool TWndAPI::GetMessage(MSG& msg, HWND window, UINT first, UINT last) {
  return GetMessageW(&msg, window, first, last) != 0;
}

bool TWndAPI::PeekMessage(MSG& msg, HWND window, UINT first, UINT last, UINT removeFlags) {
  return PeekMessageW(&msg, window, first, last, removeFlags) != FALSE;
}

bool TWndAPI::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(window, message, wParam, lParam) != FALSE;
}

LRESULT TWndAPI::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(window, message, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendNotifyMessageW(window, message, wParam, lParam) != FALSE;
}

void TWndAPI::TranslateMessage(const MSG& msg) { ::TranslateMessage(&msg); }

LRESULT TWndAPI::DispatchMessage(const MSG& msg) { return DispatchMessageW(&msg); }

std::u16string TWndAPI::GetWindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // Leaves room for the null that GetWindowTextW writes. For "abc" the string starts with 4 units,
  // 3 are reported as copied, and the resize cuts off the rest. The length asked for can exceed
  // the real text, so the copied count decides.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

bool TWndAPI::SetWindowText(HWND window, const std::u16string& text) {
  return SetWindowTextW(window, TextArg(text)) != FALSE;
}

LONG_PTR TWndAPI::GetWindowLongPtr(HWND window, int index) { return GetWindowLongPtrW(window, index); }

LONG_PTR TWndAPI::SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  return SetWindowLongPtrW(window, index, value);
}

RECT TWndAPI::GetWindowBounds(HWND window) {
  RECT bounds{};
  if (IsIconic(window)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(WINDOWPLACEMENT);
    if (GetWindowPlacement(window, &placement)) bounds = placement.rcNormalPosition;
  } else {
    ::GetWindowRect(window, &bounds);
  }
  auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
  auto parent = reinterpret_cast<HWND>(GetWindowLongPtr(window, GWLP_HWNDPARENT));
  // Without WS_CHILD the handle read above can be an owner, and the bounds stay in screen
  // coordinates. A child at screen (110, 70) to (210, 120), in a parent whose client area starts
  // at (100, 50), gives (10, 20) to (110, 70).
  if ((style & WS_CHILD) && parent) {
    POINT topLeft{bounds.left, bounds.top};
    POINT bottomRight{bounds.right, bounds.bottom};
    ScreenToClient(parent, &topLeft);
    ScreenToClient(parent, &bottomRight);
    bounds = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  }
  return bounds;
}

int32_t TWndAPI::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags) {
  return MessageBoxW(owner, TextArg(text), TextArg(caption), flags);
}

UINT TWndAPI::RegisterWindowMessage(const std::u16string& name) { return RegisterWindowMessageW(TextArg(name)); }

WNDPROC HookWindow(HWND window, const TWndHookMethod& handler) {
  AssertMainThread(__LINE__);
  if (!IsWindow(window)) AssertFailure(u"HookWindow: no such window", kUnit, __LINE__);
  auto* record = New<TWndHook>();
  record->next = wndAPIUnit.hooks;
  record->window = window;
  record->handler = handler;
  // Linked before the procedure is swapped, so that SubclassProc finds the record from the first
  // message on; a window without a record gets 0 for everything.
  wndAPIUnit.hooks = record;
  record->previous = reinterpret_cast<WNDPROC>(
      GetWndAPI()->SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
  return record->previous;
}

void UnhookWindow(HWND window, WNDPROC previous) {
  AssertMainThread(__LINE__);
  if (!previous) AssertFailure(u"UnhookWindow: no previous procedure", kUnit, __LINE__);
  TWndHook* predecessor = nullptr;
  TWndHook* record = wndAPIUnit.hooks;
  while (record && record->window != window) {
    predecessor = record;
    record = record->next;
  }
  // SubclassProc may have removed the record already, for instance on WM_DESTROY, and a late call
  // then has nothing to do.
  if (!record) return;
  if (record->previous != previous) AssertFailure(u"UnhookWindow: not the hooked procedure", kUnit, __LINE__);
  record->handler = {};
  if (IsWindow(window)) {
    // Restoring the procedure here would also drop the subclass on top. The record stays without a
    // handler, and SubclassProc removes it when it handles a message while it is the current
    // procedure again.
    if (CurrentProc(window) != &SubclassProc) return;
    GetWndAPI()->SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  }
  RemoveRecord(record, predecessor);
}

LRESULT CallDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return GetWndAPI()->DefWindowProc(window, message, wParam, lParam);
}

}  // namespace cv

#include <algorithm>
#include <mutex>

#include "winport/internal/thread_id.h"
#include "winport/internal/video.h"
#include "winport/internal/window_model.h"
#include "winport/internal/window_ops.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_ticks.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"

using winport::MessageQueue;
using winport::Model;

namespace {

// The filter window that asks for thread messages only.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

constexpr BOOL kMessageError = -1;

// Messages whose lParam points into the caller's memory: they may be sent,
// where the caller waits, but never queued for later.
bool CarriesPointer(UINT message) {
  return message == WM_CREATE || message == WM_NCCREATE || message == WM_SETTEXT || message == WM_GETTEXT;
}

struct Filter {
  HWND window;
  UINT first;
  UINT last;

  bool Passes(const MSG& msg) const {
    // WM_QUIT passes every filter, so a filtered loop still ends.
    if (msg.message == WM_QUIT) return true;
    if ((first || last) && (msg.message < first || msg.message > last)) return false;
    if (window == kThreadMessagesOnly) return msg.hwnd == nullptr;
    return !window || msg.hwnd == window;
  }
};

// False with the last error when the filter names a window that is not one
// of the calling thread's.
bool FilterWindowValidLocked(const Filter& filter) {
  if (!filter.window || filter.window == kThreadMessagesOnly) return true;
  auto window = winport::FindWindowLocked(filter.window);
  if (window && window->threadId == winport::CurrentThreadId()) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// WM_PAINT is made, not queued: for the first shown window of the thread,
// in z-order, whose update region is not empty.
bool TakePaintLocked(const MessageQueue& queue, const Filter& filter, MSG* msg) {
  if (filter.window == kThreadMessagesOnly) return false;
  if ((filter.first || filter.last) && (WM_PAINT < filter.first || WM_PAINT > filter.last)) return false;
  auto& model = Model();
  for (HWND handle : model.zOrder) {
    auto window = winport::FindWindowLocked(handle);
    if (!window || window->threadId != queue.threadId || !window->updatePending) continue;
    if (filter.window && filter.window != handle) continue;
    if (!winport::IsVisibleLocked(*window)) continue;
    // A parent paints before its children, which paint over it.
    bool parentDue = false;
    for (auto up = window; winport::IsChildLocked(*up);) {
      up = winport::FindWindowLocked(up->parent);
      if (!up) break;
      parentDue |= up->updatePending && up->threadId == queue.threadId;
    }
    if (parentDue && !filter.window) continue;
    *msg = MSG{handle, WM_PAINT, 0, 0, GetTickCount(), model.cursorPos};
    return true;
  }
  return false;
}

bool TakePostedLocked(MessageQueue& queue, const Filter& filter, bool remove, MSG* msg) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!filter.Passes(*it)) continue;
    *msg = *it;
    if (remove) {
      queue.posted.erase(it);
      winport::TakeHeldModifiers(*msg);
    }
    return true;
  }
  if (queue.quitPosted) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), {}};
    if (remove) queue.quitPosted = false;
    return true;
  }
  return TakePaintLocked(queue, filter, msg);
}

// The video thread sleeps until a display event comes or a post, a send or
// an invalidation wakes it.
constexpr int kVideoWaitUntilWoken = -1;

// Lets the back end turn display events into messages, with the lock released.
void PumpVideo(std::unique_lock<std::mutex>& held, int waitMs) {
  held.unlock();
  winport::video::Pump(waitMs);
  held.lock();
}

BOOL PostToQueueLocked(MessageQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       DWORD lPrivate = 0) {
  if (CarriesPointer(message)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  if (queue.posted.size() >= winport::kPostedMessageLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  queue.posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), Model().cursorPos, lPrivate});
  winport::WakeQueueLocked(queue);
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto queue = winport::FindQueueLocked(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueueLocked(*queue, nullptr, message, wParam, lParam);
}

// Where a message sent to a window goes: straight to the procedure of the
// caller's own window, or into the queue of the window's thread.
struct Receiver {
  WNDPROC ownProc = nullptr;
  std::shared_ptr<MessageQueue> queue;
};

bool FindReceiverLocked(HWND window, const MessageQueue& self, Receiver* receiver) {
  auto target = winport::FindWindowLocked(window);
  if (target && target->threadId == self.threadId) {
    receiver->ownProc = target->proc;
    return true;
  }
  receiver->queue = target ? winport::FindQueueLocked(target->threadId) : nullptr;
  if (receiver->queue) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

std::shared_ptr<winport::SentMessage> QueueSentLocked(MessageQueue& queue, HWND window, UINT message, WPARAM wParam,
                                                      LPARAM lParam, std::shared_ptr<MessageQueue> sender) {
  auto sent = std::make_shared<winport::SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->sender = std::move(sender);
  queue.sent.push_back(sent);
  winport::WakeQueueLocked(queue);
  return sent;
}

}  // namespace

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kMessageError;
  }
  auto queue = winport::CurrentQueue();
  Filter filter{window, filterMin, filterMax};
  auto& model = Model();
  std::unique_lock<std::mutex> held(model.lock);
  bool pumped = false;
  for (;;) {
    if (winport::HandleOneSent(*queue, held)) continue;
    if (!FilterWindowValidLocked(filter)) return kMessageError;
    if (queue->video && !pumped) {
      // Input that already waits goes before posted messages are looked at.
      PumpVideo(held, 0);
      pumped = true;
      continue;
    }
    if (TakePostedLocked(*queue, filter, true, msg)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (queue->video)
      PumpVideo(held, kVideoWaitUntilWoken);
    else
      queue->wake.wait(held);
  }
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto queue = winport::CurrentQueue();
  Filter filter{window, filterMin, filterMax};
  auto& model = Model();
  std::unique_lock<std::mutex> held(model.lock);
  while (winport::HandleOneSent(*queue, held)) {
  }
  if (queue->video) {
    PumpVideo(held, 0);
    while (winport::HandleOneSent(*queue, held)) {
    }
  }
  if (!FilterWindowValidLocked(filter)) return FALSE;
  return TakePostedLocked(*queue, filter, (removeFlags & PM_REMOVE) != 0, msg) ? TRUE : FALSE;
}

namespace {

constexpr LPARAM kAltScanCode = 0x38;
constexpr int kScanCodeShift = 16;
constexpr LPARAM kPreviousStateBit = LPARAM(1) << 30;
constexpr LPARAM kTransitionBit = LPARAM(1) << 31;
constexpr WCHAR kCtrlBackspace = 127;
constexpr WCHAR kLineFeed = 10;
constexpr uint32_t kAltCodeLimit = 256;

bool KeyDown(int key) { return GetKeyState(key) < 0; }

// The character of a key whose character text input does not carry; 0 for none.
WCHAR CharacterOfKey(WPARAM key) {
  bool ctrl = KeyDown(VK_CONTROL), alt = KeyDown(VK_MENU);
  switch (key) {
    case VK_BACK: return ctrl ? kCtrlBackspace : u'\b';
    case VK_TAB: return ctrl ? 0 : u'\t';
    case VK_RETURN: return ctrl ? kLineFeed : u'\r';
    case VK_ESCAPE: return u'\x1b';
    default: break;
  }
  if (!ctrl || alt) return 0;
  if (key >= 'A' && key <= 'Z') return static_cast<WCHAR>(key - 'A' + 1);
  if (key == VK_OEM_4) return u'\x1b';
  if (key == VK_OEM_5) return u'\x1c';
  if (key == VK_OEM_6) return u'\x1d';
  return 0;
}

// An Alt+numpad sequence of the thread: the code typed so far, and whether
// a digit came.
struct AltCode {
  uint32_t code = 0;
  bool digits = false;
};
thread_local AltCode altCode;

int NumpadDigit(WPARAM key) {
  if (key >= static_cast<WPARAM>(VK_NUMPAD0) && key <= static_cast<WPARAM>(VK_NUMPAD0 + 9))
    return static_cast<int>(key - VK_NUMPAD0);
  return -1;
}

}  // namespace

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      int digit = NumpadDigit(msg->wParam);
      if (KeyDown(VK_MENU) && digit >= 0) {
        altCode.code = (altCode.code * 10 + static_cast<uint32_t>(digit)) % kAltCodeLimit;
        altCode.digits = true;
        return TRUE;
      }
      if (msg->wParam == static_cast<WPARAM>(VK_MENU)) {
        altCode = {};
        return TRUE;
      }
      WCHAR c = CharacterOfKey(msg->wParam);
      if (c) PostMessageW(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, c, msg->lParam);
      return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (msg->wParam == static_cast<WPARAM>(VK_MENU) && altCode.digits) {
        LPARAM lParam = 1 | (kAltScanCode << kScanCodeShift) | kPreviousStateBit | kTransitionBit;
        PostMessageW(msg->hwnd, WM_CHAR, altCode.code, lParam);
        altCode = {};
      }
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WNDPROC proc;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = winport::FindWindowLocked(msg->hwnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (window->threadId != winport::CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = window->proc;
  }
  return CallWindowProcW(proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {

BOOL PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD lPrivate) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto target = winport::FindWindowLocked(window);
  auto queue = target ? winport::FindQueueLocked(target->threadId) : nullptr;
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostToQueueLocked(*queue, window, message, wParam, lParam, lPrivate);
}

}  // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) {
    winport::CurrentQueue();
    return PostThreadMessage(winport::CurrentThreadId(), message, wParam, lParam);
  }
  return PostToWindow(window, message, wParam, lParam, 0);
}

BOOL winport::PostKeyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, unsigned heldModifiers) {
  return PostToWindow(window, message, wParam, lParam, winport::kCarriesHeldModifiers | heldModifiers);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto self = winport::CurrentQueue();
  auto& model = Model();
  std::unique_lock<std::mutex> held(model.lock);
  Receiver receiver;
  if (!FindReceiverLocked(window, *self, &receiver)) return 0;
  if (!receiver.queue) {
    held.unlock();
    return CallWindowProcW(receiver.ownProc, window, message, wParam, lParam);
  }
  auto sent = QueueSentLocked(*receiver.queue, window, message, wParam, lParam, self);
  // Messages sent to this thread meanwhile are handled here, so two threads
  // that send to each other do not deadlock.
  try {
    while (!sent->done) {
      if (!winport::HandleOneSent(*self, held)) self->wake.wait(held);
    }
  } catch (...) {
    // A handler run while waiting failed. The message may point into this
    // caller's frame, so it is withdrawn, or waited for when the receiver
    // already has it, before the frame goes.
    auto& pending = receiver.queue->sent;
    auto it = std::find(pending.begin(), pending.end(), sent);
    if (it != pending.end())
      pending.erase(it);
    else
      self->wake.wait(held, [&] { return sent->done; });
    throw;
  }
  return sent->result;
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto self = winport::CurrentQueue();
  auto& model = Model();
  std::unique_lock<std::mutex> held(model.lock);
  Receiver receiver;
  if (!FindReceiverLocked(window, *self, &receiver)) return FALSE;
  if (!receiver.queue) {
    held.unlock();
    CallWindowProcW(receiver.ownProc, window, message, wParam, lParam);
    return TRUE;
  }
  if (CarriesPointer(message)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  QueueSentLocked(*receiver.queue, window, message, wParam, lParam, nullptr);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessage(threadId, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessage(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  auto queue = winport::CurrentQueue();
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  queue->quitPosted = true;
  queue->quitCode = exitCode;
}

/*
 * Keeps the one shared state of windows, window classes, atoms and per-thread message queues, with
 * the lookups and changes made to it. The functions whose names end in Locked never take
 * model.lock; their caller must hold it. CurrentQueue ties a thread's queue to a thread_local
 * owner, whose destructor runs EndQueue to remove that thread's windows and release waiting
 * senders. A sent message goes from the queue through HandleOneSent to the window procedure, and
 * its result returns through CompleteSentLocked. Windows refer to their parents by handle, so each
 * walk up the tree looks the handle up again and must cope with a missing parent.
 */
#include "winport/internal/window_model.h"

#include <algorithm>

#include "winport/internal/thread_id.h"
#include "winport/internal/video.h"
#include "winport/kernel32/kernel32.h"

namespace winport {

namespace {

// Atoms of the user atom table lie in 0xC000..0xFFFF.
constexpr ATOM kFirstAtom = 0xC000;
constexpr ATOM kLastAtom = 0xFFFF;
constexpr size_t kMaxAtomNameLength = 255;
// Window handles start far from 0 and stay even, like Windows' own.
constexpr uintptr_t kFirstWindowHandle = 0x20000;
constexpr uintptr_t kWindowHandleStep = 2;
// Below this value a class-name pointer is an atom (MAKEINTATOM).
constexpr uintptr_t kAtomPointerLimit = 0x10000;

// Only ASCII letters fold: "Button" and "BUTTON" share a key, while an accented letter keeps its
// case and stays distinct.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return folded;
}

// Takes the model lock itself, so the caller must not hold it: std::mutex is not recursive.
void EndQueue(const std::shared_ptr<MessageQueue>& queue) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  // The handles are gathered first because RemoveWindowLocked erases from model.windows, which
  // would invalidate the iterator of this loop.
  std::vector<HWND> owned;
  for (const auto& [handle, window] : model.windows)
    if (window->threadId == queue->threadId) owned.push_back(window->handle);
  for (HWND handle : owned) RemoveWindowLocked(handle);
  // RemoveWindowLocked has already answered the messages for the windows just removed; this
  // releases the senders of what is left.
  for (auto& sent : queue->sent) CompleteSentLocked(*sent, 0);
  queue->sent.clear();
  queue->posted.clear();
  queue->alive = false;
  auto it = model.queues.find(queue->threadId);
  // The entry is erased only while it still names this queue, so another queue registered under
  // the same thread id survives.
  if (it != model.queues.end() && it->second == queue) model.queues.erase(it);
}

// Ends the thread's queue when the thread ends.
struct QueueOwner {
  std::shared_ptr<MessageQueue> queue;
  ~QueueOwner() {
    if (queue) EndQueue(queue);
  }
};

thread_local QueueOwner currentQueue;

}  // namespace

WindowModel& Model() {
  // Never destroyed: threads may still end after static destruction began.
  static WindowModel* model = [] {
    auto* m = new WindowModel;
    m->nextAtom = kFirstAtom;
    m->nextWindow = kFirstWindowHandle;
    return m;
  }();
  return *model;
}

// Only a thread's first call takes the lock; later ones return the thread_local pointer directly.
std::shared_ptr<MessageQueue> CurrentQueue() {
  if (!currentQueue.queue) {
    auto queue = std::make_shared<MessageQueue>();
    queue->threadId = CurrentThreadId();
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    model.queues[queue->threadId] = queue;
    // Set after the registration, so if that throws the owner stays empty and the next call starts
    // afresh.
    currentQueue.queue = std::move(queue);
  }
  return currentQueue.queue;
}

HWND NewWindowHandleLocked() {
  // Handles are never reused, so a stale handle stays invalid.
  auto& model = Model();
  auto handle = reinterpret_cast<HWND>(model.nextWindow);
  model.nextWindow += kWindowHandleStep;
  return handle;
}

std::shared_ptr<Window> FindWindowLocked(HWND window) {
  auto& windows = Model().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(window));
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<MessageQueue> FindQueueLocked(DWORD threadId) {
  auto& queues = Model().queues;
  auto it = queues.find(threadId);
  return it == queues.end() ? nullptr : it->second;
}

ATOM AddAtomLocked(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxAtomNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& model = Model();
  std::u16string key = FoldName(name);
  auto it = model.atoms.find(key);
  // Looked up before the check for a full table, so known names still resolve when no atom is
  // left.
  if (it != model.atoms.end()) return it->second;
  if (model.nextAtom == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  ATOM atom = model.nextAtom;
  // Wraps to 0 after the last atom, which marks the table full.
  model.nextAtom = atom == kLastAtom ? 0 : static_cast<ATOM>(atom + 1);
  model.atoms.emplace(std::move(key), atom);
  return atom;
}

ATOM FindAtomLocked(std::u16string_view name) {
  auto& atoms = Model().atoms;
  auto it = atoms.find(FoldName(name));
  return it == atoms.end() ? 0 : it->second;
}

bool IsIntAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < kAtomPointerLimit; }

std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  if (!name) return nullptr;
  // Text is only looked up, never added to the atom table; an unknown name gives atom 0.
  ATOM atom = IsIntAtom(name) ? static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)) : FindAtomLocked(name);
  auto& classes = Model().classes;
  auto it = classes.find(atom);
  return it == classes.end() ? nullptr : it->second;
}

// Removes just this window: its children stay in the model with a parent handle that no longer
// resolves. A handle already removed changes nothing, so windowCount drops once per window.
void RemoveWindowLocked(HWND handle) {
  auto& model = Model();
  auto it = model.windows.find(reinterpret_cast<uintptr_t>(handle));
  if (it == model.windows.end()) return;
  // This reference keeps the window alive past the erase, as its fields are still used below.
  auto window = it->second;
  model.windows.erase(it);
  std::erase(model.zOrder, handle);
  if (model.active == handle) model.active = nullptr;
  if (model.focus == handle) model.focus = nullptr;
  if (model.capture == handle) model.capture = nullptr;
  window->surface.reset();
  --window->windowClass->windowCount;
  auto queue = FindQueueLocked(window->threadId);
  if (!queue) return;
  std::erase_if(queue->posted, [handle](const MSG& m) { return m.hwnd == handle; });
  // A message that HandleOneSent has already taken off the queue is not found here; that function
  // completes it.
  std::erase_if(queue->sent, [handle](const std::shared_ptr<SentMessage>& s) {
    if (s->window != handle) return false;
    CompleteSentLocked(*s, 0);
    return true;
  });
  // A GetMessageW filtered on this window must notice that it is gone.
  WakeQueueLocked(*queue);
}

void WakeQueueLocked(MessageQueue& queue) {
  queue.wake.notify_all();
  if (queue.video) video::Wake();
}

// WS_CHILD alone is not enough: without a real parent window the walks below treat the window as
// top-level and stop there.
bool IsChildLocked(const Window& window) {
  return (window.style & WS_CHILD) != 0 && window.parent && window.parent != HWND_MESSAGE;
}

RECT ScreenRectLocked(const Window& window) {
  // Where Windows parks a minimized top-level window, and the size it gives it.
  constexpr LONG kIconicPosition = -32000;
  constexpr LONG kIconicWidth = 160;
  constexpr LONG kIconicHeight = 28;
  if (window.iconic && !IsChildLocked(window))
    return {kIconicPosition, kIconicPosition, kIconicPosition + kIconicWidth, kIconicPosition + kIconicHeight};
  RECT r = window.normal;
  if (IsChildLocked(window)) {
    // Offsets add up through the ancestors: a child at {10, 20, 110, 70} in a parent at {300, 200}
    // lies at {310, 220, 410, 270}. Without the parent, the rectangle stays relative.
    if (auto parent = FindWindowLocked(window.parent)) {
      RECT p = ScreenRectLocked(*parent);
      r = {r.left + p.left, r.top + p.top, r.right + p.left, r.bottom + p.top};
    }
  }
  return r;
}

bool IsVisibleLocked(const Window& window) {
  const Window* w = &window;
  for (;;) {
    if (!(w->style & WS_VISIBLE) || w->parent == HWND_MESSAGE) return false;
    if (!IsChildLocked(*w)) return true;
    auto parent = FindWindowLocked(w->parent);
    if (!parent) return false;
    // The raw pointer outlives the local shared_ptr because the model's map also owns the window,
    // and the held lock keeps it there.
    w = parent.get();
  }
}

// A child whose parent is gone counts as disabled, just as IsVisibleLocked counts it as hidden.
bool IsEnabledLocked(const Window& window) {
  const Window* w = &window;
  for (;;) {
    if (w->style & WS_DISABLED) return false;
    if (!IsChildLocked(*w)) return true;
    auto parent = FindWindowLocked(w->parent);
    if (!parent) return false;
    w = parent.get();
  }
}

std::shared_ptr<Window> TopLevelLocked(HWND handle) {
  auto window = FindWindowLocked(handle);
  while (window && IsChildLocked(*window)) window = FindWindowLocked(window->parent);
  return window;
}

// Follows parent links only, not owners, so an owned window is no descendant of its owner.
bool IsSelfOrDescendantLocked(HWND handle, HWND ancestor) {
  if (!ancestor) return false;
  auto window = FindWindowLocked(handle);
  while (window) {
    if (window->handle == ancestor) return true;
    if (!IsChildLocked(*window)) return false;
    window = FindWindowLocked(window->parent);
  }
  return false;
}

void InvalidateLocked(Window& window, const RECT* rect, bool erase) {
  RECT client{0, 0, window.normal.right - window.normal.left, window.normal.bottom - window.normal.top};
  RECT r = rect ? *rect : client;
  r = {std::max(r.left, client.left), std::max(r.top, client.top), std::min(r.right, client.right),
       std::min(r.bottom, client.bottom)};
  // Nothing is left after clipping; this also ends the recursion for children outside the
  // rectangle.
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (!window.updatePending) {
    window.update = r;
  } else {
    // One bounding rectangle is kept, so {0, 0, 10, 10} joined with {90, 90, 100, 100} becomes {0,
    // 0, 100, 100}.
    window.update = {std::min(r.left, window.update.left), std::min(r.top, window.update.top),
                     std::max(r.right, window.update.right), std::max(r.bottom, window.update.bottom)};
  }
  window.updatePending = true;
  // A later call without erase does not cancel an erase already due.
  if (erase) window.erasePending = true;
  // A parent paints first and over its children, so what it paints again of
  // them they paint again after it.
  for (HWND handle : Model().zOrder) {
    auto child = FindWindowLocked(handle);
    if (!child || !IsChildLocked(*child) || child->parent != window.handle || !(child->style & WS_VISIBLE)) continue;
    // For r = {0, 0, 50, 50} and a child at {30, 40, 130, 90} this gives {-30, -40, 20, 10}, which
    // the recursive call clips to {0, 0, 20, 10}.
    RECT inChild{r.left - child->normal.left, r.top - child->normal.top, r.right - child->normal.left,
                 r.bottom - child->normal.top};
    InvalidateLocked(*child, &inChild, erase);
  }
  // A thread asleep in GetMessageW must see that WM_PAINT is due.
  if (auto queue = FindQueueLocked(window.threadId)) WakeQueueLocked(*queue);
}

void CompleteSentLocked(SentMessage& sent, LRESULT result) {
  sent.result = result;
  sent.done = true;
  if (sent.sender) sent.sender->wake.notify_all();
}

// held must be locked on entry and is locked again on return, also when the procedure throws.
bool HandleOneSent(MessageQueue& queue, std::unique_lock<std::mutex>& held) {
  if (queue.sent.empty()) return false;
  auto sent = std::move(queue.sent.front());
  // Taken off before the procedure runs, so a nested call made by it handles the next message and
  // not this one again.
  queue.sent.pop_front();
  auto window = FindWindowLocked(sent->window);
  // Copied while the lock is held, since the window may change once it is released. For a window
  // that is gone, no procedure runs and the sender gets 0.
  WNDPROC proc = window ? window->proc : nullptr;
  held.unlock();
  LRESULT result = 0;
  try {
    if (proc) result = proc(sent->window, sent->message, sent->wParam, sent->lParam);
  } catch (...) {
    // The sender must not wait forever; the exception goes on to the
    // receiver's message loop.
    held.lock();
    CompleteSentLocked(*sent, 0);
    throw;
  }
  held.lock();
  CompleteSentLocked(*sent, result);
  return true;
}

}  // namespace winport

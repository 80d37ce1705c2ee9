// Inside the platform layer only: the state of the in-process window model.
// One lock guards the classes, the windows and every thread's queue; window
// procedures always run with it released, so they may call anything.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "winport/user32/user32_messages.h"

namespace winport {

class WindowSurface;

// Windows' default quota of posted messages per queue.
constexpr size_t kPostedMessageLimit = 10000;

struct MessageQueue;

// A message sent to a window of another thread, queued on that thread until
// it has been handled (or the window or the thread is gone).
struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  // The sender that waits for the result; null for SendNotifyMessage.
  std::shared_ptr<MessageQueue> sender;
};

struct MessageQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quitPosted = false;
  int quitCode = 0;
  // The queue of the thread that runs the video back end: a post must also
  // wake its wait for display events.
  bool video = false;
  // Only the owning thread waits here: for posted messages, for messages
  // sent to it, and for the answers to its own sends.
  std::condition_variable wake;
};

struct WindowClass {
  ATOM atom = 0;
  std::u16string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  size_t windowCount = 0;
};

struct Window {
  HWND handle = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<WindowClass> windowClass;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  // The parent of a child window, HWND_MESSAGE for a message-only window.
  HWND parent = nullptr;
  // The owner of a top-level window.
  HWND owner = nullptr;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::u16string text;
  std::vector<unsigned char> extra;
  bool destroying = false;
  // The restored position: for a child relative to its parent, else on the
  // desktop. Headless windows have no frame, so the client area is all of it.
  RECT normal{};
  bool iconic = false;
  bool maximized = false;
  // The bounding rectangle of the update region in client coordinates,
  // and whether BeginPaint is to erase it first.
  bool updatePending = false;
  bool erasePending = false;
  RECT update{};
  // The client-size pixel buffer of a shown top-level window.
  std::shared_ptr<WindowSurface> surface;
  // The back end's window, while it shows this one.
  void* video = nullptr;
  // What UpdateLayeredWindow gave a layered window: premultiplied B, G, R, A
  // pixels of the given size, kept since no layered window is shown.
  std::vector<uint32_t> layeredPixels;
  SIZE layeredSize{};
};

struct WindowModel {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
  std::unordered_map<ATOM, std::shared_ptr<WindowClass>> classes;
  // The atom table shared by class names and registered messages, as on
  // Windows: keys are folded to upper case, atoms are never freed.
  std::unordered_map<std::u16string, ATOM> atoms;
  ATOM nextAtom;
  uintptr_t nextWindow;
  // Every window, topmost first; siblings keep their order in it.
  std::vector<HWND> zOrder;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  HCURSOR cursor = nullptr;
  // The pointer on the desktop.
  POINT cursorPos{};
};

WindowModel& Model();

// The calling thread's queue, made on first use. When the thread ends, its
// windows are gone, its queue is closed and every sender still waiting on
// it is released with 0. Call it before taking the model lock.
std::shared_ptr<MessageQueue> CurrentQueue();

// The rest is called with the model lock held.
HWND NewWindowHandleLocked();
std::shared_ptr<Window> FindWindowLocked(HWND window);
std::shared_ptr<MessageQueue> FindQueueLocked(DWORD threadId);
// The atom of a name, added when new; 0 when the name is empty or too long
// or the table is full, with the last error set.
ATOM AddAtomLocked(std::u16string_view name);
// 0 when the name has no atom.
ATOM FindAtomLocked(std::u16string_view name);
// True for a name given as an atom (MAKEINTATOM) rather than as text.
bool IsIntAtom(LPCWSTR name);
// A class by name or by atom; null when none is registered.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name);
// Takes a destroyed window out of the model: messages posted to it are
// dropped and senders waiting on it are released with 0.
void RemoveWindowLocked(HWND window);
void CompleteSentLocked(SentMessage& sent, LRESULT result);
// Wakes the queue's thread, also from a wait for display events.
void WakeQueueLocked(MessageQueue& queue);

// Geometry: a child window lies in its parent's client area; headless and
// SDL windows alike have no frame here, so a window is all client area.
bool IsChildLocked(const Window& window);
RECT ScreenRectLocked(const Window& window);
// The window and all its ancestors are visible (enabled).
bool IsVisibleLocked(const Window& window);
bool IsEnabledLocked(const Window& window);
// The top-level window of a window (itself when it is one); nil when gone.
std::shared_ptr<Window> TopLevelLocked(HWND window);
// True when window is ancestor or one of its descendants.
bool IsSelfOrDescendantLocked(HWND window, HWND ancestor);
// Adds rect (client coordinates; nil for all) to the update region.
void InvalidateLocked(Window& window, const RECT* rect, bool erase);
// Handles the oldest message sent to the queue by another thread; false when
// none waits. Releases the lock while the window procedure runs.
bool HandleOneSent(MessageQueue& queue, std::unique_lock<std::mutex>& held);

}  // namespace winport

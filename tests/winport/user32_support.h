// Helpers of the window-model tests: a window class registered for one
// test, a window procedure that writes down what it receives, and a thread
// that owns a window and runs a message loop.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winport/internal/thread_id.h"
#include "winport/user32/user32_messages.h"

namespace user32test {

struct Entry {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// What the journal procedure has seen; shared by all windows made with it.
struct Journal {
  std::mutex lock;
  std::vector<Entry> entries;

  void Add(const Entry& e) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back(e);
  }
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(entries);
  }
  std::vector<UINT> Messages() {
    std::vector<UINT> m;
    for (const auto& e : Take()) m.push_back(e.message);
    return m;
  }
};

// The journal comes from the creation parameter and stays in GWLP_USERDATA;
// everything is left to DefWindowProcW.
inline LRESULT JournalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (auto* journal = reinterpret_cast<Journal*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
    journal->Add({window, message, wParam, lParam, winport::CurrentThreadId()});
  return DefWindowProcW(window, message, wParam, lParam);
}

// A class registered for the life of one test.
class ScopedClass {
 public:
  explicit ScopedClass(std::u16string name, WNDPROC proc = JournalProc, int windowExtra = 0) : name_(std::move(name)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = windowExtra;
    wc.lpszClassName = name_.c_str();
    atom_ = RegisterClassW(&wc);
    EXPECT_NE(atom_, 0);
  }
  ~ScopedClass() { UnregisterClassW(name_.c_str(), nullptr); }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

  LPCWSTR Name() const { return name_.c_str(); }
  ATOM Atom() const { return atom_; }

  HWND Create(Journal* journal = nullptr, HWND parent = nullptr, DWORD style = 0, LPCWSTR text = nullptr,
              HMENU menu = nullptr) const {
    return CreateWindowExW(0, name_.c_str(), text, style, 0, 0, 0, 0, parent, menu, nullptr, journal);
  }

 private:
  std::u16string name_;
  ATOM atom_ = 0;
};

// A thread that makes one window of a class and runs GetMessageW and
// DispatchMessageW until WM_QUIT, then ends (and its window with it).
class WindowThread {
 public:
  explicit WindowThread(const ScopedClass& windowClass, Journal* journal = nullptr) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&, journal] {
      window_ = windowClass.Create(journal);
      threadId_ = winport::CurrentThreadId();
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    started.wait();
  }
  ~WindowThread() { Stop(); }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  HWND Window() const { return window_; }
  DWORD ThreadId() const { return threadId_; }

  void Stop() {
    if (!thread_.joinable()) return;
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

}  // namespace user32test

// The application object on the window manager: a hidden window receives
// the private message that runs each posted event on the main thread, the
// message loop ends on WM_QUIT, and shutdown drains the posted work while
// pending tasks finish. Installs the application and thread-timer factories.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "core/cvTimer2.h"
#include "platform/win/cvApplication.h"
#include "platform/win/winHooks.h"
#include "winport/user32/user32_messages.h"

namespace cv {

class TCustomWinApplication : public TApplication {
 public:
  // How long shutdown runs posted work while pending tasks remain.
  static constexpr uint32_t kDrainLimitMs = 30000;
  static constexpr uint32_t kDrainWaitMs = 100;

  TCustomWinApplication();

  // Posts the private message to the hidden window; false once finalized or
  // when the message could not be posted. While the window is already gone
  // at shutdown the drain runs the entry, so it is accepted.
  bool SignalOwner(int32_t postNumber) override;
  void Finalize() override;
  void Initialize() override;
  void AddPendingTask(TRefObject* task) override;
  // Also wakes the drain.
  void RemovePendingTask(TRefObject* task) override;
  bool HasPendingTasks();
  bool Finalized() const { return finalized_.load(); }

  virtual void CreateHandle() = 0;
  virtual HWND GetHandle() = 0;
  // Adds or removes the hidden window as a clipboard-format listener.
  virtual void SetClipboardListening(bool on);

  // Tests shorten the drain limit; 0 restores the default.
  static void SetDrainLimitMs(uint32_t ms);

 protected:
  void Dispose() override;

 private:
  void HandlePostedMessage(HWND window, THookMessage& message, bool& handled);

  TCriticalSection* taskLock_;
  TEvent* drainEvent_;
  TList* pendingTasks_;
  std::atomic<bool> finalized_;
};

class TWinApplication : public TCustomWinApplication {
 public:
  static constexpr const char16_t* kWindowClass = u"TWinApplication";
  static constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  static constexpr DWORD kWindowStyle = 0x06CF0000u;
  static constexpr DWORD kWindowExStyle = WS_EX_TOOLWINDOW;

  TWinApplication();

  // Registers the class and makes the hidden window; raises the system
  // error when either fails.
  void CreateHandle() override;
  HWND GetHandle() override { return handle_.load(); }
  std::u16string GetTitle() override { return title_; }
  void SetTitle(const std::u16string& title) override;
  // Runs the message loop until WM_QUIT, raises the end-of-run event and
  // finalizes.
  void Run() override;
  void ProcessMessages() override;
  void Terminate() override;
  bool IsTerminated() override { return terminated_.load(); }
  // Destroys the hidden window, then drains.
  void Finalize() override;

 protected:
  void Dispose() override;

 private:
  std::atomic<HWND> handle_;
  std::u16string title_;
  std::atomic<bool> terminated_;
  std::atomic<bool> quitPosted_;
};

class TClipbrdNotifier;
using TClipbrdNotifyHandler = TMethod<void(TClipbrdNotifier* sender)>;

// Told of every change of the clipboard's content: the hidden window's
// WM_CLIPBOARDUPDATE calls each notifier's handler, oldest first. Notifiers
// form a global list, newest first; the first one made switches the
// application's clipboard listening on, and it goes off with the last.
// User-interface thread.
class TClipbrdNotifier : public TRefObject {
 public:
  explicit TClipbrdNotifier(TClipbrdNotifyHandler handler);
  TClipbrdNotifyHandler Handler;
  TClipbrdNotifier* Next() const { return next_; }

 protected:
  void Dispose() override;

 private:
  TClipbrdNotifier* next_;
};

// The newest notifier, or nil.
TClipbrdNotifier* FirstClipbrdNotifier();

// The private message that carries a posted event (5120); -1 before the
// unit started.
UINT GetPostedEventMessage();

// Called once by the main program: makes and initialises the application.
void ApplicationFactory();
// A timer on the application that stops at the end of the run.
TCustomTimer* ThreadTimerFactory();

}  // namespace cv

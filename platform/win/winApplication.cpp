/*
 * Runs the main message loop and brings posted events to it as messages to the application's
 * window. ApplicationWndProc passes each message to the hook manager, where a hook set by
 * TCustomWinApplication hands the posted number to ProcessPosted. An application is constructed,
 * then initialised, which creates the window; Run loops until termination, fires the end-of-run
 * event and finalises. Finalising drains posted events and pending tasks within a time limit and
 * must come before destruction. Clipboard notifiers form a linked list, and the window listens to
 * the clipboard while that list has members.
 */
#include "platform/win/winApplication.h"

#include "core/cvLog.h"
#include "core/cvThreadTimer.h"
#include "core/cvTimer2.h"
#include "core/cxExceptions.h"
#include "core/cxThreads2.h"
#include "platform/win/winClipboardListener.h"
#include "platform/win/winSessionManager.h"
#include "platform/win/winWndAPI.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/kernel32/kernel32_ticks.h"
#include "winport/user32/user32_clipboard.h"
#include "winport/user32/user32_input.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winApplication";
constexpr UINT kUnsetMessage = static_cast<UINT>(-1);
constexpr UINT kExitCode = 0;

std::atomic<uint32_t> drainLimitMs{TCustomWinApplication::kDrainLimitMs};
// Both point to the same object at two class levels; each level's constructor sets its own pointer
// and its Dispose clears it.
std::atomic<TCustomWinApplication*> customWinApplication{nullptr};
std::atomic<TWinApplication*> winApplication{nullptr};

// Only leaves the lock; the caller must have entered it just before.
struct Locked {
  TCriticalSection* lock;
  ~Locked() { lock->Leave(); }
};

struct WinApplicationUnit {
  UINT postedEventMessage = kUnsetMessage;
  WinApplicationUnit() {
    postedEventMessage = GetHookManager()->AllocUserMessage();
    SetTimerFactory(&ThreadTimerFactory);
  }
  ~WinApplicationUnit() {
    // An application that never ran to its end refuses to be destroyed;
    // at exit that is reported, not raised out of the shutdown.
    try {
      if (TWinApplication* app = winApplication.load()) app->Free();
    } catch (const Exception& e) {
      GetCurrentLog()->AddLine(e.Message());
    }
  }
};

// After the hook manager and the window API.
__attribute__((init_priority(120))) WinApplicationUnit winApplicationUnit;

// Newest first. The list holds no references: a notifier links itself in when made and unlinks
// itself when disposed.
TClipbrdNotifier* firstNotifier = nullptr;

// Works on a copy, because handlers may add or free notifiers. Walking it backwards calls them in
// order of creation: A, B, C are chained as C, B, A. One freed by an earlier handler still gets
// its call in this round, and a new one waits for the next change.
void TellClipbrdNotifiers() {
  std::vector<TClipbrdNotifier*> list;
  for (TClipbrdNotifier* n = firstNotifier; n; n = n->Next()) list.push_back(n);
  // A handler may free its own notifier, so each is held while it runs.
  for (auto it = list.rbegin(); it != list.rend(); ++it) AddRef(*it);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->Handler.Assigned()) (*it)->Handler(*it);
  }
  for (TClipbrdNotifier* n : list) cv::Free(n);
}

LRESULT ApplicationWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TWinApplication* app = winApplication.load();
  if (!app) return CallDefWindowProc(window, message, wParam, lParam);
  if (message == WM_CLIPBOARDUPDATE && window == app->GetHandle()) TellClipbrdNotifiers();
  // Result 0 stands unless a hook or the default procedure sets another; the default is skipped
  // once a hook has handled the message.
  THookMessage record{message, wParam, lParam, 0};
  bool handled = false;
  GetHookManager()->CallHooks(app, window, record, handled);
  if (!handled) record.result = CallDefWindowProc(window, message, wParam, lParam);
  GetHookManager()->CallAfterHooks(app, window, record);
  return record.result;
}

}  // namespace

UINT GetPostedEventMessage() { return winApplicationUnit.postedEventMessage; }

void TCustomWinApplication::SetClipboardListening(bool on) {
  HWND window = GetHandle();
  // Without a window nothing is lost: CreateHandle turns listening on if notifiers exist by then.
  if (!window) return;
  if (on)
    AddClipboardListener(window);
  else
    RemoveClipboardListener(window);
}

TClipbrdNotifier::TClipbrdNotifier(TClipbrdNotifyHandler handler) : Handler(handler) {
  next_ = firstNotifier;
  firstNotifier = this;
  // No successor means the list was empty, so only the first notifier switches listening on.
  if (!next_)
    if (TCustomWinApplication* app = customWinApplication.load()) app->SetClipboardListening(true);
}

void TClipbrdNotifier::Dispose() {
  // Walks the links rather than the notifiers, so removing the head needs no case of its own.
  for (TClipbrdNotifier** p = &firstNotifier; *p; p = &(*p)->next_)
    if (*p == this) {
      *p = next_;
      break;
    }
  next_ = nullptr;
  if (!firstNotifier)
    if (TCustomWinApplication* app = customWinApplication.load()) app->SetClipboardListening(false);
  TRefObject::Dispose();
}

TClipbrdNotifier* FirstClipbrdNotifier() { return firstNotifier; }

void ApplicationFactory() {
  if (winApplication.load()) return;
  cv::Free(GetApplication());
  // Initialize is a separate step because it needs CreateHandle of the finished derived object.
  // The reference made here is released by the unit's destructor.
  New<TWinApplication>()->Initialize();
}

TCustomTimer* ThreadTimerFactory() {
  return New<TThreadTimer>(GetApplication(), TApplication::kEndOfRunEventId, kNoEventId);
}

// 0 restores the default. Finalize reads the limit once at its start, so a change during the drain
// has no effect.
void TCustomWinApplication::SetDrainLimitMs(uint32_t ms) { drainLimitMs.store(ms ? ms : kDrainLimitMs); }

TCustomWinApplication::TCustomWinApplication() {
  CV_ASSERT(!customWinApplication.load(), u"A second Windows application", kUnit);
  customWinApplication.store(this);
  drainEvent_ = New<TEvent>();
  taskLock_ = New<TCriticalSection>();
  GetHookManager()->AddMessageHooks(this, {GetPostedEventMessage()},
                                    TMsgHookMethod::Of<&TCustomWinApplication::HandlePostedMessage>(this));
}

void TCustomWinApplication::Initialize() {
  CreateHandle();
  // Made here, on the user-interface thread, before a render thread asks.
  StartSessionManager();
}

// False only once finalised, when the event is no longer accepted.
bool TCustomWinApplication::SignalOwner(int32_t postNumber) {
  if (finalized_.load()) return false;
  HWND window = GetHandle();
  // A post that does not reach the window stays queued: the drain at
  // shutdown runs it.
  if (window)
    GetWndAPI()->PostMessage(window, GetPostedEventMessage(), static_cast<WPARAM>(static_cast<uint32_t>(postNumber)), 0);
  return true;
}

void TCustomWinApplication::HandlePostedMessage(HWND, THookMessage& message, bool& handled) {
  handled = true;
  // Undoes the widening in SignalOwner: -1 travels as 0xFFFFFFFF and becomes -1 again.
  auto number = static_cast<int32_t>(static_cast<uint32_t>(message.wParam));
  if (!ProcessPosted(number)) AssertFailure(u"Posted event not queued", kUnit, __LINE__);
}

void TCustomWinApplication::AddPendingTask(TRefObject* task) {
  taskLock_->Enter();
  Locked guard{taskLock_};
  if (!pendingTasks_) pendingTasks_ = New<TList>();
  pendingTasks_->Add(task);
}

void TCustomWinApplication::RemovePendingTask(TRefObject* task) {
  {
    taskLock_->Enter();
    Locked guard{taskLock_};
    CV_ASSERT(pendingTasks_ && pendingTasks_->IndexOf(task) >= 0, u"RemovePendingTask: not registered", kUnit);
    pendingTasks_->Remove(task);
    // The list is either null or has members; AddPendingTask makes it anew when needed.
    if (pendingTasks_->Count() == 0) cv::Free(std::exchange(pendingTasks_, nullptr));
  }
  // Signalled after the removal and outside the lock, so the woken Finalize sees the task gone and
  // need not wait for the lock.
  drainEvent_->Signal();
}

bool TCustomWinApplication::HasPendingTasks() {
  taskLock_->Enter();
  Locked guard{taskLock_};
  return pendingTasks_ && pendingTasks_->Count() > 0;
}

void TCustomWinApplication::Finalize() {
  uint32_t limit = drainLimitMs.load();
  DWORD start = GetTickCount();
  bool drained = false;
  // The unsigned difference survives the wrap of the tick count: from 0xFFFFFF00 to 0x100 is
  // 0x200, or 512 ms.
  while (GetTickCount() - start < limit) {
    // Repeated in every round, because a pending task may itself post events that have to run
    // here.
    ProcessAll();
    if (!HasPendingTasks()) {
      drained = true;
      break;
    }
    // A signal that arrives just before Reset is not missed, as the next round looks at the tasks
    // again before waiting.
    if (drainEvent_->WaitFor(kDrainWaitMs)) drainEvent_->Reset();
  }
  // Set before the last pass, so that SignalOwner refuses new events while those already queued
  // still run.
  finalized_.store(true);
  ProcessAll();
  if (!drained && HasPendingTasks()) {
    ShowExceptionMessage(EAssertionFailed(u"Pending tasks did not end in time", kUnit, __LINE__), nullptr);
    // Ends the process here rather than letting the teardown go on beneath tasks that still run.
    ExitProcess(kExitCode);
  }
}

void TCustomWinApplication::Dispose() {
  CV_ASSERT(finalized_.load(), u"Application MUST be finalesed before destroy!", kUnit);
  GetHookManager()->RemoveMessageHooks(this, {GetPostedEventMessage()},
                                       TMsgHookMethod::Of<&TCustomWinApplication::HandlePostedMessage>(this));
  cv::Free(std::exchange(drainEvent_, nullptr));
  cv::Free(std::exchange(taskLock_, nullptr));
  cv::Free(std::exchange(pendingTasks_, nullptr));
  // The exchange needs a variable it can write to, and clears the pointer only if it still names
  // this object.
  TCustomWinApplication* self = this;
  customWinApplication.compare_exchange_strong(self, nullptr);
  TApplication::Dispose();
}

TWinApplication::TWinApplication() {
  CV_ASSERT(!winApplication.load(), u"A second Windows application", kUnit);
  winApplication.store(this);
}

void TWinApplication::CreateHandle() {
  WNDCLASSW windowClass{};
  windowClass.style = kClassStyle;
  windowClass.lpfnWndProc = &ApplicationWndProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (!GetWndAPI()->RegisterClass(windowClass)) RaiseLastSystemError();
  TWndCreateParams params{};
  params.className = kWindowClass;
  params.style = kWindowStyle;
  params.exStyle = kWindowExStyle;
  HWND window = GetWndAPI()->CreateWindowEx(params, nullptr);
  if (!window) RaiseLastSystemError();
  // Messages sent during creation arrive before this, while GetHandle still gives null. The title
  // and the clipboard listening asked for earlier are then applied to the new window.
  handle_.store(window);
  if (!title_.empty()) GetWndAPI()->SetWindowText(window, title_);
  if (firstNotifier) SetClipboardListening(true);
}

void TWinApplication::SetTitle(const std::u16string& title) {
  title_ = title;
  if (HWND window = handle_.load()) GetWndAPI()->SetWindowText(window, title_);
}

void TWinApplication::Run() {
  TWndAPI* api = GetWndAPI();
  while (!IsTerminated()) {
    // Inside the loop, so an exception ends the handling of one message and not the run.
    try {
      MSG msg{};
      if (api->GetMessage(msg, nullptr, 0, 0)) {
        api->TranslateMessage(msg);
        api->DispatchMessage(msg);
      } else {
        terminated_.store(true);
      }
    } catch (...) {
      // The window that holds the mouse would otherwise keep it for good.
      if (HWND captured = GetCapture()) api->SendMessage(captured, WM_CANCELMODE, 0, 0);
      ShowCurrentException();
    }
  }
  // Handlers of this event still find the window, which Finalize destroys.
  CallEvent(this, kEndOfRunEventId, nullptr);
  Finalize();
}

void TWinApplication::ProcessMessages() {
  TWndAPI* api = GetWndAPI();
  MSG msg{};
  while (api->PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessage has removed the quit message, so the flag must carry it to Run, whose
      // GetMessage would otherwise wait on.
      terminated_.store(true);
      return;
    }
    api->TranslateMessage(msg);
    api->DispatchMessage(msg);
  }
}

// The flag alone does not wake a GetMessage that waits, hence the quit message.
void TWinApplication::Terminate() {
  TApplication::Terminate();
  if (quitPosted_.load()) return;
  if (GetCurrentThreadId() == GetMainThreadId()) {
    PostQuitMessage(0);
    quitPosted_.store(true);
  } else {
    // PostQuitMessage reaches only the calling thread's queue, so other threads post to the main
    // one. If that fails, the flag stays false and a later call tries again.
    quitPosted_.store(PostThreadMessageA(GetMainThreadId(), WM_QUIT, 0, 0) != FALSE);
  }
}

void TWinApplication::Finalize() {
  // The handle is cleared first, so later posts find no window and stay queued for the drain
  // below. The class can be unregistered only after its window is gone.
  if (HWND window = handle_.exchange(nullptr)) GetWndAPI()->DestroyWindow(window);
  GetWndAPI()->UnregisterClass(kWindowClass, GetModuleHandleW(nullptr));
  TCustomWinApplication::Finalize();
}

void TWinApplication::Dispose() {
  TWinApplication* self = this;
  // From here ApplicationWndProc finds no application and leaves messages to the default
  // procedure.
  winApplication.compare_exchange_strong(self, nullptr);
  TCustomWinApplication::Dispose();
}

}  // namespace cv

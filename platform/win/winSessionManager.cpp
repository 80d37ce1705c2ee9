/*
 * Tracks whether the user's Windows session is locked. StartSessionManager makes the one manager
 * listen: it registers the application's window for session notifications, hooks the resulting
 * message and subscribes to the end of the run. HandleSessionChange then keeps a flag that
 * IsSessionLocked reads. The end-of-run event, or disposal if that comes first, takes the
 * registrations down again.
 */
#include "platform/win/winSessionManager.h"

#include <mutex>

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "platform/win/winApplication.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winSessionManager";
constexpr const char* kLibrary = "WtsApi32";
constexpr const char* kRegisterEntry = "WTSRegisterSessionNotification";
constexpr const char* kUnregisterEntry = "WTSUnRegisterSessionNotification";
constexpr DWORD kNotifyForThisSession = 0;
constexpr WPARAM kSessionLock = 7;
constexpr WPARAM kSessionUnlock = 8;

using TRegisterCall = BOOL (*)(HWND window, DWORD flags);
using TUnregisterCall = BOOL (*)(HWND window);

// The manager is made while the units start, on the main thread, so no
// render thread can be first to make it.
struct SessionUnit {
  HANDLE lock = nullptr;
  std::atomic<TSessionManager*> manager{nullptr};
  SessionUnit() {
    CreateSysLock(lock);
    manager.store(New<TSessionManager>());
  }
  ~SessionUnit() {
    EnterSysLock(lock);
    cv::Free(manager.exchange(nullptr));
    LeaveSysLock(lock);
  }
};

__attribute__((init_priority(140))) SessionUnit sessionUnit;

TCustomWinApplication* WindowsApplication() { return dynamic_cast<TCustomWinApplication*>(GetApplication()); }

}  // namespace

TSessionManager::TSessionManager() { library_ = LoadLibraryA(kLibrary); }

void TSessionManager::Listen() {
  if (registered_ || listenedOnce_) return;
  // Set before anything can fail, so a failed first attempt is not repeated by later calls.
  listenedOnce_ = true;
  auto registerCall = library_ ? reinterpret_cast<TRegisterCall>(GetProcAddress(library_, kRegisterEntry)) : nullptr;
  if (!registerCall) return;
  TCustomWinApplication* application = WindowsApplication();
  CV_ASSERT(application, u"No Windows application", kUnit);
  // Hooks are added only once the system has accepted the window, so registered_ stands for all
  // three registrations together.
  if (!registerCall(application->GetHandle(), kNotifyForThisSession)) return;
  GetHookManager()->AddMessageHooks(application, {WM_WTSSESSION_CHANGE},
                                    TMsgHookMethod::Of<&TSessionManager::HandleSessionChange>(this));
  application->Register(TApplication::kEndOfRunEventId, TEventMethod::Of<&TSessionManager::HandleEndOfRun>(this));
  registered_ = true;
}

// Other session codes, such as a remote connect, leave the flag as it was.
void TSessionManager::HandleSessionChange(HWND, THookMessage& message, bool&) {
  if (message.wParam == kSessionLock) locked_.store(true);
  if (message.wParam == kSessionUnlock) locked_.store(false);
}

void TSessionManager::HandleEndOfRun(TRefObject*, uint32_t id, TRefObject*) {
  CV_ASSERT(id == TApplication::kEndOfRunEventId, u"Not the end of the run", kUnit);
  StopListening();
}

void TSessionManager::StopListening() {
  if (registered_) {
    TCustomWinApplication* application = WindowsApplication();
    auto unregisterCall = reinterpret_cast<TUnregisterCall>(GetProcAddress(library_, kUnregisterEntry));
    // The application may already be gone; then there is no window or hook list to detach from.
    if (application) {
      if (unregisterCall) unregisterCall(application->GetHandle());
      GetHookManager()->RemoveMessageHooks(application, {WM_WTSSESSION_CHANGE},
                                           TMsgHookMethod::Of<&TSessionManager::HandleSessionChange>(this));
      application->Unregister(TApplication::kEndOfRunEventId,
                              TEventMethod::Of<&TSessionManager::HandleEndOfRun>(this));
    }
    registered_ = false;
  }
  // Comes last because unregisterCall lives in this library. The exchange leaves null behind, so
  // the second call, from Dispose after the end of the run, frees nothing twice.
  if (library_) FreeLibrary(std::exchange(library_, nullptr));
}

void TSessionManager::Dispose() {
  StopListening();
  TRefObject::Dispose();
}

void StartSessionManager() {
  EnterSysLock(sessionUnit.lock);
  if (TSessionManager* manager = sessionUnit.manager.load()) manager->Listen();
  LeaveSysLock(sessionUnit.lock);
}

// Takes no lock, so a caller never waits for StartSessionManager. Without a manager the answer is
// false.
bool IsSessionLocked() {
  TSessionManager* manager = sessionUnit.manager.load();
  return manager && manager->IsLocked();
}

}  // namespace cv

// Whether the user's session is locked, which the 3D layer asks before it
// works on its device. The session manager listens to the terminal
// services' notifications through "WtsApi32"; where that library is missing
// (always on Linux, which has no such session service) the session is never
// reported locked.
#pragma once

#include <atomic>

#include "core/SysObj.h"
#include "platform/win/winHooks.h"

namespace cv {

class TSessionManager : public TRefObject {
 public:
  // Loads the library; made once while the units start.
  TSessionManager();
  // Registers for the notifications of the application's window, once;
  // asserts that the application exists when the library offers them.
  void Listen();
  bool IsLocked() const { return locked_.load(); }
  bool IsRegistered() const { return registered_; }

 protected:
  void Dispose() override;

 private:
  void HandleSessionChange(HWND window, THookMessage& message, bool& handled);
  void HandleEndOfRun(TRefObject* sender, uint32_t id, TRefObject* data);
  void StopListening();

  std::atomic<bool> locked_;
  bool registered_;
  bool listenedOnce_;
  HMODULE library_;
};

// The application calls it on the user-interface thread when it starts.
void StartSessionManager();
// Any thread.
bool IsSessionLocked();

}  // namespace cv

// The hook manager: platform objects attach handler methods to the messages
// of the windows they own, before and after default handling, and private
// message numbers are handed out here, anonymously or by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "winport/user32/user32_messages.h"

namespace cv {

// What every hook handler receives; the result is what the window
// procedure returns and starts at 0.
struct THookMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
};

using TMsgHookMethod = TMethod<void(HWND window, THookMessage& message, bool& handled)>;
using TAfterHookMethod = TMethod<void(HWND window, THookMessage& message)>;

class TMsgHook : public TRefObject {
 public:
  TMsgHook(const void* owner, UINT message, const TMsgHookMethod& handler, TMsgHook* next)
      : next(next), owner(owner), message(message), handler(handler) {}
  TMsgHook* next;
  const void* owner;
  UINT message;
  TMsgHookMethod handler;
  TAfterHookMethod afterHandler;
};

class TUserMsgInfo : public TRefObject {
 public:
  TUserMsgInfo(UINT number, TUserMsgInfo* next) : next(next), number(number) {}
  TUserMsgInfo* next;
  std::u16string name;
  UINT number;
};

class THookManager : public TRefObject {
 public:
  virtual UINT AllocUserMessage() = 0;
  // The same name always gives the same number.
  virtual UINT RegisterUserMessage(const std::u16string& name) = 0;
  virtual void AddWindowHook(const void* owner, const TMsgHookMethod& handler) = 0;
  virtual void RemoveWindowHook(const void* owner, const TMsgHookMethod& handler) = 0;
  virtual void AddMessageHooks(const void* owner, const std::vector<UINT>& messages, const TMsgHookMethod& handler) = 0;
  virtual void RemoveMessageHooks(const void* owner, const std::vector<UINT>& messages,
                                  const TMsgHookMethod& handler) = 0;
  // Every matching hook runs; handled does not stop the walk.
  virtual void CallHooks(const void* owner, HWND window, THookMessage& message, bool& handled) = 0;
  virtual void AddAfterHook(const void* owner, const TAfterHookMethod& handler) = 0;
  virtual void RemoveAfterHook(const void* owner, const TAfterHookMethod& handler) = 0;
  virtual void CallAfterHooks(const void* owner, HWND window, THookMessage& message) = 0;
};

class TPrivateHookManager : public THookManager {
 public:
  static constexpr UINT kFirstUserMessage = 5120;
  static constexpr size_t kBucketCount = 256;

  TPrivateHookManager();

  UINT AllocUserMessage() override;
  UINT RegisterUserMessage(const std::u16string& name) override;
  void AddWindowHook(const void* owner, const TMsgHookMethod& handler) override;
  void RemoveWindowHook(const void* owner, const TMsgHookMethod& handler) override;
  void AddMessageHooks(const void* owner, const std::vector<UINT>& messages, const TMsgHookMethod& handler) override;
  void RemoveMessageHooks(const void* owner, const std::vector<UINT>& messages,
                          const TMsgHookMethod& handler) override;
  void CallHooks(const void* owner, HWND window, THookMessage& message, bool& handled) override;
  void AddAfterHook(const void* owner, const TAfterHookMethod& handler) override;
  void RemoveAfterHook(const void* owner, const TAfterHookMethod& handler) override;
  void CallAfterHooks(const void* owner, HWND window, THookMessage& message) override;

 protected:
  void Dispose() override;

 private:
  // Called with the lock held.
  TUserMsgInfo* NewInfoLocked();

  TCriticalSection* lock_;
  TUserMsgInfo* infos_;
  UINT nextMessage_;
  std::map<std::u16string, TUserMsgInfo*>* names_;
  TMsgHook* buckets_[kBucketCount];
  TMsgHook* windowHooks_;
  TMsgHook* afterHooks_;
};

// The manager made at start-up.
THookManager* GetHookManager();

}  // namespace cv

/*
 * Hands out private message numbers and runs the handlers that owners attach to window messages.
 * Hooks sit in singly linked chains with the newest at the head: one chain for hooks on every
 * message, 256 buckets for hooks on given messages, and one chain for hooks called afterwards. A
 * call walks a chain and skips the hooks of other owners. Message numbers come from one counter
 * under a lock, and each number lives in a record that the manager frees at its end.
 */
#include "platform/win/winHooks.h"

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winHooks";
constexpr const char16_t* kUnhookError = u"UnHook error";
constexpr UINT kBucketMask = 0xFF;

// The caller enters the lock first; this gives it back on every way out, including an exception.
struct Locked {
  TCriticalSection* lock;
  ~Locked() { lock->Leave(); }
};

struct HooksUnit {
  THookManager* manager = New<TPrivateHookManager>();
  ~HooksUnit() { cv::Free(std::exchange(manager, nullptr)); }
};

// Made before the application unit asks it for its message number.
__attribute__((init_priority(110))) HooksUnit hooksUnit;

// Unlinks the first hook of the chain that matches; false when none does.
template <class Match>
bool UnlinkHook(TMsgHook*& chain, Match match) {
  for (TMsgHook** link = &chain; *link; link = &(*link)->next) {
    TMsgHook* hook = *link;
    if (!match(hook)) continue;
    *link = hook->next;
    // The unlinked hook keeps its own next pointer, so a walk that holds it can still go on from
    // there.
    hook->Free();
    return true;
  }
  return false;
}

void FreeChain(TMsgHook*& chain) {
  while (TMsgHook* hook = chain) {
    chain = hook->next;
    hook->Free();
  }
}

// Each hook is referenced during its call and the walk goes on from the
// next pointer read afterwards, so a handler may remove its own hook.
template <class Call>
void WalkHooks(TMsgHook* hook, const void* owner, Call call) {
  while (hook) {
    if (hook->owner != owner) {
      hook = hook->next;
      continue;
    }
    TRef<TMsgHook> held(hook);
    call(hook);
    hook = hook->next;
  }
}

}  // namespace

THookManager* GetHookManager() { return hooksUnit.manager; }

// Sets the lock and the counter alone; the list heads, buckets and names_ are later read as null,
// so the object needs zeroed storage.
TPrivateHookManager::TPrivateHookManager() {
  lock_ = New<TCriticalSection>();
  nextMessage_ = kFirstUserMessage;
}

TUserMsgInfo* TPrivateHookManager::NewInfoLocked() {
  infos_ = New<TUserMsgInfo>(nextMessage_++, infos_);
  return infos_;
}

UINT TPrivateHookManager::AllocUserMessage() {
  lock_->Enter();
  Locked guard{lock_};
  return NewInfoLocked()->number;
}

UINT TPrivateHookManager::RegisterUserMessage(const std::u16string& name) {
  lock_->Enter();
  Locked guard{lock_};
  if (!names_) names_ = new std::map<std::u16string, TUserMsgInfo*>();
  auto found = names_->find(name);
  if (found != names_->end()) return found->second->number;
  // Named and anonymous numbers share the counter: with nothing handed out before, two names get
  // 5120 and 5121, and asking for the first again gives 5120.
  TUserMsgInfo* info = NewInfoLocked();
  info->name = name;
  names_->emplace(name, info);
  return info->number;
}

void TPrivateHookManager::AddWindowHook(const void* owner, const TMsgHookMethod& handler) {
  windowHooks_ = New<TMsgHook>(owner, 0, handler, windowHooks_);
}

void TPrivateHookManager::RemoveWindowHook(const void* owner, const TMsgHookMethod& handler) {
  // A handler added twice has two hooks; this takes away the newer one.
  bool found = UnlinkHook(windowHooks_, [&](TMsgHook* h) { return h->owner == owner && h->handler.code == handler.code; });
  CV_ASSERT(found, u"", kUnit);
}

void TPrivateHookManager::AddMessageHooks(const void* owner, const std::vector<UINT>& messages,
                                          const TMsgHookMethod& handler) {
  for (UINT message : messages) {
    // The low byte picks the bucket, so messages 0x100 and 0x1400 both land in bucket 0; the walk
    // must therefore compare the full number.
    TMsgHook*& bucket = buckets_[message & kBucketMask];
    bucket = New<TMsgHook>(owner, message, handler, bucket);
  }
}

void TPrivateHookManager::RemoveMessageHooks(const void* owner, const std::vector<UINT>& messages,
                                             const TMsgHookMethod& handler) {
  for (UINT message : messages) {
    bool found = UnlinkHook(buckets_[message & kBucketMask], [&](TMsgHook* h) {
      return h->owner == owner && h->message == message && h->handler.code == handler.code;
    });
    CV_ASSERT(found, kUnhookError, kUnit);
  }
}

void TPrivateHookManager::CallHooks(const void* owner, HWND window, THookMessage& message, bool& handled) {
  WalkHooks(windowHooks_, owner, [&](TMsgHook* hook) { hook->handler(window, message, handled); });
  // Picked after the window hooks have run, so a message number changed by one of them decides the
  // bucket.
  WalkHooks(buckets_[message.message & kBucketMask], owner, [&](TMsgHook* hook) {
    if (hook->message == message.message) hook->handler(window, message, handled);
  });
}

void TPrivateHookManager::AddAfterHook(const void* owner, const TAfterHookMethod& handler) {
  afterHooks_ = New<TMsgHook>(owner, 0, TMsgHookMethod{}, afterHooks_);
  afterHooks_->afterHandler = handler;
}

void TPrivateHookManager::RemoveAfterHook(const void* owner, const TAfterHookMethod& handler) {
  bool found =
      UnlinkHook(afterHooks_, [&](TMsgHook* h) { return h->owner == owner && h->afterHandler.code == handler.code; });
  CV_ASSERT(found, u"", kUnit);
}

void TPrivateHookManager::CallAfterHooks(const void* owner, HWND window, THookMessage& message) {
  WalkHooks(afterHooks_, owner, [&](TMsgHook* hook) { hook->afterHandler(window, message); });
}

void TPrivateHookManager::Dispose() {
  // The records belong to this list; names_ merely points at them, so deleting the map afterwards
  // frees none twice.
  while (TUserMsgInfo* info = infos_) {
    infos_ = info->next;
    info->Free();
  }
  delete std::exchange(names_, nullptr);
  for (TMsgHook*& bucket : buckets_) FreeChain(bucket);
  FreeChain(windowHooks_);
  FreeChain(afterHooks_);
  cv::Free(std::exchange(lock_, nullptr));
  THookManager::Dispose();
}

}  // namespace cv

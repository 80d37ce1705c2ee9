#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winport/internal/shared_lock_file.h"
#include "winport/internal/thread_id.h"
#include "winport/internal/waitable.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"

namespace winport {

namespace {

constexpr int kFirstPollMicroseconds = 50;
constexpr int kLongestPollMicroseconds = 1000;

pid_t CurrentTid() { return static_cast<pid_t>(CurrentThreadId()); }

// A robust mutex still owned by another thread cannot be destroyed: the
// owner's robust list points at it and the kernel writes to it when that
// thread ends. Such mutexes are kept here for the life of the process.
std::mutex graveyardLock;
std::vector<pthread_mutex_t*>* graveyard = nullptr;

void Bury(pthread_mutex_t* m) {
  std::lock_guard<std::mutex> guard(graveyardLock);
  if (!graveyard) graveyard = new std::vector<pthread_mutex_t*>;
  graveyard->push_back(m);
}

// A recursive, robust pthread mutex. The owner and its depth are kept
// beside it, changed only by the owning thread, so that the object knows
// how often to unlock when it is destroyed by its owner. A named mutex also
// has its lock file, which its owner holds while it owns the mutex, so that
// a thread of another process that waits on the same name waits for it.
class MutexObject : public Waitable {
 public:
  // owned: the creating thread owns it from the start.
  explicit MutexObject(bool owned) : mutex_(new pthread_mutex_t) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (!owned) return;
    pthread_mutex_lock(mutex_);
    TookOwnership(false);
  }

  // Makes the mutex a named one, before any other thread can reach it;
  // held tells whether its owner (the caller) holds the lock file already.
  void AttachShared(std::unique_ptr<SharedLockFile> shared, bool held) {
    shared_ = std::move(shared);
    sharedHeld_ = held;
  }

  ~MutexObject() override {
    pid_t self = CurrentTid();
    bool heldBefore = owner_.load(std::memory_order_relaxed) == self;
    int r = pthread_mutex_trylock(mutex_);
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(mutex_);
      heldBefore = false;
    } else if (r != 0) {
      Bury(mutex_);
      return;
    }
    int levels = heldBefore ? depth_ + 1 : 1;
    for (int i = 0; i < levels; ++i) pthread_mutex_unlock(mutex_);
    pthread_mutex_destroy(mutex_);
    delete mutex_;
  }

  DWORD Wait(DWORD milliseconds) override {
    auto deadline = DeadlineAfter(milliseconds);
    int r;
    if (milliseconds == INFINITE) {
      r = pthread_mutex_lock(mutex_);
    } else if (milliseconds == 0) {
      r = pthread_mutex_trylock(mutex_);
    } else {
      r = TryLockUntil(deadline);
    }
    if (r == EBUSY) return WAIT_TIMEOUT;
    if (r != 0 && r != EOWNERDEAD) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    bool abandoned = r == EOWNERDEAD;
    if (abandoned) {
      pthread_mutex_consistent(mutex_);
      PassOnThreadEnd();
    }
    // A thread of this process that died owning the mutex left the lock
    // file held; its successor keeps it.
    if (shared_ && !sharedHeld_) {
      switch (shared_->Acquire(RemainingOf(milliseconds, deadline))) {
        case SharedLockFile::Acquired::kTaken: break;
        case SharedLockFile::Acquired::kTakenAbandoned: abandoned = true; break;
        case SharedLockFile::Acquired::kTimedOut: pthread_mutex_unlock(mutex_); return WAIT_TIMEOUT;
        case SharedLockFile::Acquired::kFailed: pthread_mutex_unlock(mutex_); return WAIT_FAILED;
      }
      sharedHeld_ = true;
    }
    TookOwnership(abandoned);
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  bool Release() {
    if (owner_.load(std::memory_order_relaxed) != CurrentTid()) return false;
    if (--depth_ == 0) {
      owner_.store(0, std::memory_order_relaxed);
      if (sharedHeld_) {
        shared_->Release();
        sharedHeld_ = false;
      }
    }
    bool unlocked = pthread_mutex_unlock(mutex_) == 0;
    NotifyWaitStateChanged();
    return unlocked;
  }

 private:
  // A timed wait polls: pthread_mutex_timedlock would do, but the thread
  // sanitizer does not follow a dead owner's mutex through it.
  int TryLockUntil(std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::microseconds(kFirstPollMicroseconds);
    for (;;) {
      int r = pthread_mutex_trylock(mutex_);
      if (r != EBUSY || std::chrono::steady_clock::now() >= deadline) return r;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(kLongestPollMicroseconds));
    }
  }

  void TookOwnership(bool abandoned) {
    pid_t self = CurrentTid();
    if (!abandoned && owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  static DWORD RemainingOf(DWORD milliseconds, std::chrono::steady_clock::time_point deadline) {
    if (milliseconds == INFINITE || milliseconds == 0) return milliseconds;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  }

  pthread_mutex_t* mutex_;
  std::atomic<pid_t> owner_{0};
  int depth_ = 0;
  // Changed only by the thread that holds mutex_. Closing the file when
  // the object goes releases the lock file, and the mark left in it shows
  // the other processes that it was abandoned.
  std::unique_ptr<SharedLockFile> shared_;
  bool sharedHeld_ = false;
};

// The named mutexes this process has open, so that every handle to one
// name reaches one object.
struct NamedMutexes {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<MutexObject>> byName;
};

NamedMutexes& Named() {
  static auto* named = new NamedMutexes;
  return *named;
}

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  void Set() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      signalled_ = true;
      if (manualReset_)
        changed_.notify_all();
      else
        changed_.notify_one();
    }
    NotifyWaitStateChanged();
  }

  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
  }

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (!WaitFor(changed_, guard, milliseconds, [this] { return signalled_; })) return WAIT_TIMEOUT;
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  const bool manualReset_;
  bool signalled_;
};

bool HasName(LPCSTR name) { return name && *name; }


// The named mutex, opened or (with create) made, owned by the caller when
// it is made with own; nil with the last error set. existed tells whether
// it was there already, here or elsewhere.
std::shared_ptr<MutexObject> OpenNamedMutex(const std::string& name, bool create, bool own, bool& existed) {
  existed = false;
  if (name.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // Owned before the registry is locked, as a thread that owns a mutex
  // locks the registry when it opens another.
  auto mutex = std::make_shared<MutexObject>(own);
  auto& named = Named();
  std::lock_guard<std::mutex> guard(named.lock);
  std::erase_if(named.byName, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = named.byName.find(name); it != named.byName.end()) {
    if (auto open = it->second.lock()) {
      if (own) mutex->Release();
      existed = true;
      return open;
    }
  }
  auto shared = SharedLockFile::Open(name, create, own, existed);
  bool held = shared && own && !existed;
  if (own && !held) mutex->Release();
  if (!shared) return nullptr;
  mutex->AttachShared(std::move(shared), held);
  named.byName[name] = mutex;
  return mutex;
}

}  // namespace

void PassOnThreadEnd() {
  static std::mutex* const ends = new std::mutex;
  std::lock_guard<std::mutex> guard(*ends);
}

void Waitable::AddWaiter(MultiWaiter* waiter) {
  std::lock_guard<std::mutex> guard(waitersLock_);
  waiters_.push_back(waiter);
  waiterCount_.fetch_add(1, std::memory_order_seq_cst);
}

void Waitable::RemoveWaiter(MultiWaiter* waiter) {
  std::lock_guard<std::mutex> guard(waitersLock_);
  std::erase(waiters_, waiter);
  waiterCount_.fetch_sub(1, std::memory_order_seq_cst);
}

void Waitable::NotifyWaitStateChanged() {
  // A waiter registers before it looks at the object, and the change is
  // made before this is called, so a waiter not counted here sees it.
  if (waiterCount_.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> guard(waitersLock_);
  for (MultiWaiter* waiter : waiters_) {
    std::lock_guard<std::mutex> woken(waiter->lock);
    waiter->woken = true;
    waiter->changed.notify_one();
  }
}

}  // namespace winport

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  bool existed = false;
  std::shared_ptr<winport::MutexObject> mutex;
  if (winport::HasName(name)) {
    mutex = winport::OpenNamedMutex(name, true, initialOwner != FALSE, existed);
    if (!mutex) return nullptr;
  } else {
    mutex = std::make_shared<winport::MutexObject>(initialOwner != FALSE);
  }
  HANDLE handle = winport::RegisterHandle(std::move(mutex));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  if (!winport::HasName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto mutex = winport::OpenNamedMutex(name, false, false, existed);
  if (!mutex) return nullptr;
  HANDLE handle = winport::RegisterHandle(std::move(mutex));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
  return winport::WithHandle<winport::MutexObject>(handle, FALSE, [](winport::MutexObject& m) {
    if (m.Release()) return TRUE;
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  });
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (winport::HasName(name)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return winport::RegisterHandle(std::make_shared<winport::EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle) {
  return winport::WithHandle<winport::EventObject>(handle, FALSE, [](winport::EventObject& e) {
    e.Set();
    return TRUE;
  });
}

BOOL ResetEvent(HANDLE handle) {
  return winport::WithHandle<winport::EventObject>(handle, FALSE, [](winport::EventObject& e) {
    e.Reset();
    return TRUE;
  });
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return winport::WithHandle<winport::Waitable>(handle, WAIT_FAILED,
                                                [milliseconds](winport::Waitable& w) { return w.Wait(milliseconds); });
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<winport::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = winport::LookupHandleAs<winport::Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  auto deadline = winport::DeadlineAfter(milliseconds);
  // Registered before the objects are first looked at, so that a change
  // while they are is not missed.
  winport::MultiWaiter waiter;
  struct Registration {
    std::vector<std::shared_ptr<winport::Waitable>>& objects;
    winport::MultiWaiter& waiter;
    Registration(std::vector<std::shared_ptr<winport::Waitable>>& o, winport::MultiWaiter& w) : objects(o), waiter(w) {
      for (auto& object : objects) object->AddWaiter(&waiter);
    }
    ~Registration() {
      for (auto& object : objects) object->RemoveWaiter(&waiter);
    }
  } registration(objects, waiter);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(waiter.lock);
      waiter.woken = false;
    }
    for (DWORD i = 0; i < count; ++i) {
      DWORD r = objects[i]->Wait(0);
      if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
      if (r == WAIT_ABANDONED) return WAIT_ABANDONED_0 + i;
      if (r == WAIT_FAILED) return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> guard(waiter.lock);
    auto woken = [&] { return waiter.woken; };
    if (milliseconds == INFINITE) {
      waiter.changed.wait(guard, woken);
    } else if (milliseconds == 0 || !waiter.changed.wait_until(guard, deadline, woken)) {
      return WAIT_TIMEOUT;
    }
  }
}

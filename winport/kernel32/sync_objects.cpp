#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "winport/internal/waitable.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_sync.h"

namespace winport {

namespace {

constexpr int kFirstPollMicroseconds = 50;
constexpr int kLongestPollMicroseconds = 1000;

pid_t CurrentTid() { return static_cast<pid_t>(::gettid()); }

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
// how often to unlock when it is destroyed by its owner.
class MutexObject : public Waitable {
 public:
  MutexObject() : mutex_(new pthread_mutex_t) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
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
    int r;
    if (milliseconds == INFINITE) {
      r = pthread_mutex_lock(mutex_);
    } else if (milliseconds == 0) {
      r = pthread_mutex_trylock(mutex_);
    } else {
      r = TryLockUntil(DeadlineAfter(milliseconds));
    }
    if (r == 0) {
      TookOwnership(false);
      return WAIT_OBJECT_0;
    }
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(mutex_);
      TookOwnership(true);
      return WAIT_ABANDONED;
    }
    if (r == EBUSY) return WAIT_TIMEOUT;
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }

  bool Release() {
    if (owner_.load(std::memory_order_relaxed) != CurrentTid()) return false;
    if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(mutex_) == 0;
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

  pthread_mutex_t* mutex_;
  std::atomic<pid_t> owner_{0};
  int depth_ = 0;
};

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  void Set() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = true;
    if (manualReset_)
      changed_.notify_all();
    else
      changed_.notify_one();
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

}  // namespace

}  // namespace winport

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  if (winport::HasName(name)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto mutex = std::make_shared<winport::MutexObject>();
  if (initialOwner) mutex->Wait(INFINITE);
  SetLastError(ERROR_SUCCESS);
  return winport::RegisterHandle(std::move(mutex));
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

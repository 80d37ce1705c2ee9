/*
 * Implements critical sections as recursive pthread mutexes built inside the caller's
 * CRITICAL_SECTION. InitializeCriticalSection must run before the other calls, and
 * DeleteCriticalSection only once no thread holds or awaits the section.
 */
#include <pthread.h>

#include <cstring>

#include "winport/kernel32/kernel32.h"

// The mutex lives in Opaque itself, so a platform where it does not fit must fail to compile.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque));
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION));

namespace {

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->Opaque); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  std::memset(cs->Opaque, 0, sizeof(cs->Opaque));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(MutexOf(cs), &attr);
  pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(MutexOf(cs)); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(MutexOf(cs)) == 0 ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(MutexOf(cs)); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(MutexOf(cs)); }

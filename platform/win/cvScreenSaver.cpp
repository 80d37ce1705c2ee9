/*
 * Holds the process's one screen-saver service in a slot guarded by a mutex, which makes a neutral
 * service on demand and frees the last one at exit.
 */
#include "platform/win/cvScreenSaver.h"

#include <mutex>
#include <utility>

namespace cv {

namespace {

struct ScreenSaverSlot {
  std::mutex lock;
  TScreenSaverUtils* service = nullptr;
  ~ScreenSaverSlot() { Free(std::exchange(service, nullptr)); }
};

ScreenSaverSlot& Slot() {
  static ScreenSaverSlot slot;
  return slot;
}

}  // namespace

TScreenSaverUtils* GetScreenSaverUtils() {
  ScreenSaverSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  if (!slot.service) slot.service = New<TScreenSaverUtils>();
  return slot.service;
}

void SetScreenSaverUtils(TScreenSaverUtils* service) {
  ScreenSaverSlot& slot = Slot();
  TScreenSaverUtils* previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(slot.lock);
    previous = std::exchange(slot.service, service);
  }
  // Freed after the lock is released, so a destructor that calls back into this unit cannot
  // deadlock.
  Free(previous);
}

}  // namespace cv

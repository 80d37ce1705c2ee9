#include "platform/win/winInstanceMutex.h"

#include <mutex>

#include "core/cvHashUtils.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxFileUtils.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_sync.h"

namespace cv {

namespace {

constexpr DWORD kPathCapacity = 32768;

std::u16string ModulePath() {
  std::u16string path(kPathCapacity, u'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), kPathCapacity);
  path.resize(length < kPathCapacity ? length : 0);
  return path;
}

struct InstanceMutexUnit {
  std::string name;
  HANDLE mutex = nullptr;
  // Set once a thread of this process owns the mutex: asking again from
  // another thread, or asking twice, must not count this process as the
  // other instance nor deepen the ownership.
  bool owned = false;
  std::mutex checkLock;

  InstanceMutexUnit() : name(MakeInstanceMutexName(ModulePath())) {
    mutex = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name.c_str());
    if (mutex) return;
    mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    owned = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
  }
};

// Early, before units that ask whether another instance runs.
__attribute__((init_priority(106))) InstanceMutexUnit instanceMutexUnit;

}  // namespace

std::string MakeInstanceMutexName(const std::u16string& modulePath) {
  std::u16string folder = ExtractFolder(modulePath, false);
  std::u16string fileName = GetLastPathComponent(modulePath);
  std::u16string name = AnsiToUnicode(kInstanceMutexPrefix);
  for (std::u16string_view part : {std::u16string_view(modulePath), std::u16string_view(folder),
                                   std::u16string_view(fileName)})
    name += IntToDecStr(static_cast<int32_t>(HashTextElfW(part)));
  return UnicodeToAnsi(name + fileName);
}

const std::string& GetInstanceMutexName() { return instanceMutexUnit.name; }

bool IsInstanceRunningElsewhere() {
  std::lock_guard<std::mutex> guard(instanceMutexUnit.checkLock);
  // Without a mutex nothing can tell; no other instance is assumed.
  if (!instanceMutexUnit.mutex || instanceMutexUnit.owned) return false;
  DWORD result = WaitForSingleObject(instanceMutexUnit.mutex, 0);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return true;
  instanceMutexUnit.owned = true;
  return false;
}

}  // namespace cv

// The Windows version the program runs on, read once at start-up, and its
// class: the number by which other units tell the Windows releases apart.
#pragma once

#include <cstdint>
#include <string>

#include "winport/kernel32/kernel32_osversion.h"

namespace cv {

struct TWindowsVersion {
  uint32_t platformId;
  uint32_t majorVersion;
  uint32_t minorVersion;
  // Only the low word on the Windows 9x family (platform 1).
  uint32_t buildNumber;
  std::string servicePack;
};

constexpr uint32_t kPlatformWindows9x = 1;
constexpr uint32_t kPlatformWindowsNT = 2;
constexpr size_t kMaxServicePackLength = 127;

// The version classes.
constexpr int32_t kVersionOlder = 0;
constexpr int32_t kVersion95OrNT4 = 1;
constexpr int32_t kVersion98 = 3;
constexpr int32_t kVersion98SE = 4;
constexpr int32_t kVersionMe = 5;
constexpr int32_t kVersionNT3 = 6;
constexpr int32_t kVersion2000 = 7;
constexpr int32_t kVersionXP = 8;
constexpr int32_t kVersionXP64OrServer2003 = 9;
constexpr int32_t kVersionVista = 10;
constexpr int32_t kVersion7 = 11;
constexpr int32_t kVersion8 = 12;
constexpr int32_t kVersionLater = 13;

// The record of what GetVersionExA filled in.
TWindowsVersion WindowsVersionOf(const OSVERSIONINFOA& info);
// All zero when the system does not tell.
const TWindowsVersion& GetWindowsVersion();
int32_t ClassifyWindowsVersion(const TWindowsVersion& version);
// The class of the running system.
int32_t GetWindowsVersionKind();
// Platform 2 with a major version above 4.
bool IsWindowsNT5OrLater();

}  // namespace cv

/*
 * Reads the Windows version once, keeps it in a function-local static and derives the version
 * class from it. VersionUnit asks for both during early start-up, and later callers get the stored
 * values.
 */
#include "platform/win/winVersion.h"

#include <cstring>


namespace cv {

namespace {

constexpr uint32_t kBuildLowWord = 0xFFFF;
constexpr uint32_t kFirst98Minor = 10;
constexpr uint32_t kFirstMeMinor = 90;
constexpr const char* kSecondEdition = "A";

TWindowsVersion ReadWindowsVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return TWindowsVersion{};
  return WindowsVersionOf(info);
}

struct VersionUnit {
  const TWindowsVersion& version = GetWindowsVersion();
  const int32_t kind = GetWindowsVersionKind();
};

// Early: the version is read by the units that start after it.
__attribute__((init_priority(105))) VersionUnit versionUnit;

}  // namespace

TWindowsVersion WindowsVersionOf(const OSVERSIONINFOA& info) {
  TWindowsVersion version{};
  version.platformId = info.dwPlatformId;
  version.majorVersion = info.dwMajorVersion;
  version.minorVersion = info.dwMinorVersion;
  // On Windows 9x the high word repeats the major and minor version, so it is masked off; NT uses
  // the whole number.
  version.buildNumber = info.dwPlatformId == kPlatformWindows9x ? info.dwBuildNumber & kBuildLowWord
                                                                 : info.dwBuildNumber;
  // The text need not end inside the record.
  version.servicePack.assign(info.szCSDVersion, strnlen(info.szCSDVersion, kMaxServicePackLength));
  return version;
}

const TWindowsVersion& GetWindowsVersion() {
  static const TWindowsVersion version = ReadWindowsVersion();
  return version;
}

// Only the major and minor numbers and, for 4.10 to 4.89, the service pack text decide; the
// platform is not looked at, so 95 and NT 4 share a class. 5.1 gives kVersionXP, 6.1 kVersion7,
// and 6.3 or 10.0 kVersionLater. The all-zero record of a failed read falls under major 0 and
// gives kVersionOlder.
int32_t ClassifyWindowsVersion(const TWindowsVersion& v) {
  switch (v.majorVersion) {
    case 0:
    case 1:
    case 2: return kVersionOlder;
    case 3: return kVersionNT3;
    case 4:
      if (v.minorVersion < kFirst98Minor) return kVersion95OrNT4;
      if (v.minorVersion >= kFirstMeMinor) return kVersionMe;
      return v.servicePack == kSecondEdition ? kVersion98SE : kVersion98;
    case 5:
      if (v.minorVersion == 0) return kVersion2000;
      return v.minorVersion == 1 ? kVersionXP : kVersionXP64OrServer2003;
    case 6:
      if (v.minorVersion == 0) return kVersionVista;
      if (v.minorVersion == 1) return kVersion7;
      return v.minorVersion == 2 ? kVersion8 : kVersionLater;
    default: return kVersionLater;
  }
}

int32_t GetWindowsVersionKind() {
  static const int32_t kind = ClassifyWindowsVersion(GetWindowsVersion());
  return kind;
}

bool IsWindowsNT5OrLater() {
  const TWindowsVersion& v = GetWindowsVersion();
  return v.platformId == kPlatformWindowsNT && v.majorVersion > 4;
}

}  // namespace cv

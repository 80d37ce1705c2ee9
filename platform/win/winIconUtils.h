// The platform's icon service: the icon locations of dialog kinds, files,
// folders, drives and file types (from the registry and a folder's
// desktop.ini), and icon pictures loaded at a size, with the system icon
// library and, where it is missing, the classic shell library. Installed as
// the global icon service at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvIconUtils.h"
#include "winport/user32/user32_windows.h"

namespace cv {

class TImage;

// Locations of the system icon library that the service answers.
inline constexpr const char16_t* kIconLocationError = u"%SystemRoot%\\system32\\imageres.dll,-98";
inline constexpr const char16_t* kIconLocationWarning = u"%SystemRoot%\\system32\\imageres.dll,-84";
inline constexpr const char16_t* kIconLocationQuestion = u"%SystemRoot%\\system32\\imageres.dll,-99";
inline constexpr const char16_t* kIconLocationInformation = u"%SystemRoot%\\system32\\imageres.dll,-81";
inline constexpr const char16_t* kIconLocationFolder = u"%SystemRoot%\\system32\\imageres.dll,-4";
inline constexpr const char16_t* kIconLocationProgram = u"%SystemRoot%\\system32\\imageres.dll,-15";
inline constexpr const char16_t* kIconLocationDocument = u"%SystemRoot%\\system32\\imageres.dll,-2";
inline constexpr const char16_t* kIconLocationShare = u"%SystemRoot%\\system32\\imageres.dll,-143";
inline constexpr const char16_t* kIconLocationNoDrive = u"%SystemRoot%\\system32\\imageres.dll,-75";
inline constexpr const char16_t* kIconLocationRemovable = u"%SystemRoot%\\system32\\imageres.dll,-35";
inline constexpr const char16_t* kIconLocationSystemDrive = u"%SystemRoot%\\system32\\imageres.dll,-36";
inline constexpr const char16_t* kIconLocationFixedDrive = u"%SystemRoot%\\system32\\imageres.dll,-32";
inline constexpr const char16_t* kIconLocationNetworkDrive = u"%SystemRoot%\\system32\\imageres.dll,-33";
inline constexpr const char16_t* kIconLocationCdRom = u"%SystemRoot%\\system32\\imageres.dll,-30";
inline constexpr const char16_t* kIconLocationRamDisk = u"%SystemRoot%\\system32\\imageres.dll,-34";

class TWinIconUtils : public TIconUtils {
 public:
  void GetDialogIconLocation(int32_t kind, std::u16string& location) override;
  void GetFileIconLocation(const std::u16string& fileName, std::u16string& location) override;
  bool GetFolderIconLocation(const std::u16string& folder, std::u16string& location) override;
  bool GetFolderIconInfo(const std::u16string& folder, std::u16string& location, std::u16string& displayName) override;
  void GetRegisteredIconLocation(const std::u16string& fileName, std::u16string& location) override;
  TImage* LoadIcon(const std::u16string& location, int32_t width, int32_t height) override;
};

// The icon drawn into a 32-bit picture of the size; an icon without alpha
// gets it from a second rendering on white. nil when it cannot be drawn.
TImage* IconToImage(HICON icon, int32_t width, int32_t height);
// A shell icon of the location, 32 x 32 when large, else 16 x 16; nil when
// the shell has none.
TImage* ExtractShellIcon(const std::u16string& location, bool large);

// The location of a drive's root (a drive letter with its colon, or a
// \\server\share prefix).
std::u16string GetDriveIconLocation(const std::u16string& root);

// The extension cache, for tests: how many extensions it holds, and
// forgetting them.
int32_t IconExtensionCacheCount();
void ClearIconExtensionCache();

}  // namespace cv

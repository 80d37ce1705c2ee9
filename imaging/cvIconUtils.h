// Icon locations and the icon service: a location (an ".ico" or ".cur"
// file, or a group icon of an executable or library, by index or by name
// after the last comma) opened as a TIcoFile, the system icon library kept
// parsed for the life of the program, the icon picture that best fits a
// size, and the replaceable TIconUtils through which the system asks for the
// icon locations of dialogs, files and folders and for icon pictures. The
// base service answers nothing; the platform installs its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"

namespace cv {

class TIcoFile;
class TImage;
class TStream;
class TPEResourceItem;

// Resource types by their standard ids as text.
inline constexpr const char16_t* kSingleIconResType = u"3";
inline constexpr const char16_t* kGroupIconResType = u"14";
// The group a module path without a comma names.
inline constexpr const char16_t* kMainIconName = u"MAINICON";
inline constexpr const char16_t* kSystemIconLibrary = u"%SystemRoot%\\system32\\imageres.dll";
// Where a 32-bit process sees the 64-bit library.
inline constexpr const char16_t* kNativeSystemIconLibrary = u"%SystemRoot%\\Sysnative\\imageres.dll";
// Older systems keep their icons there; its numbering differs.
inline constexpr const char16_t* kShellIconLibrary = u"%SystemRoot%\\system32\\shell32.dll";
// One entry of a group-icon directory.
constexpr int32_t kGroupIconEntrySize = 14;
// The side of an icon at 96 dpi when the caller asks for none.
constexpr int32_t kDefaultIconSide = 32;

struct TIconImageInfo {
  TImage* Image;
  int32_t Width;
  int32_t Height;
};

class TIconUtils : public TRefObject {
 public:
  // The base answers empty locations, false and nil.
  virtual void GetDialogIconLocation(int32_t kind, std::u16string& location);
  // Asks GetRegisteredIconLocation.
  virtual void GetFileIconLocation(const std::u16string& fileName, std::u16string& location);
  // Asks GetFolderIconInfo and drops the display name.
  virtual bool GetFolderIconLocation(const std::u16string& folder, std::u16string& location);
  virtual bool GetFolderIconInfo(const std::u16string& folder, std::u16string& location, std::u16string& displayName);
  virtual void GetRegisteredIconLocation(const std::u16string& fileName, std::u16string& location);
  // One reference for the caller, or nil.
  virtual TImage* LoadIcon(const std::u16string& location, int32_t width, int32_t height);
};

// ".ico" or ".cur", without regard to case.
bool IsIconExtension(const std::u16string& extension);
// A TIcoFile owning its stream, or nil. A file that ends inside its icon
// directory or its DOS and PE signature words raises EStreamReadError.
TIcoFile* OpenIconLocation(const std::u16string& location);
// The entry of the location that best fits the size (TIcoFile.SelectImage).
TImage* LoadIconFromLocation(const std::u16string& location, int32_t width, int32_t height, bool reduce);
// The number of a system-library icon in the shell library that replaces it.
int32_t MapShellIconIndex(int32_t n);
// Writes the ".ico" image of a group-icon resource of the module to output;
// false (output partly written) when a single icon of the group is missing
// or lies outside the module. The module's position is kept.
bool BuildIcoFromGroup(TStream* moduleStream, TStream* output, TPEResourceItem* groupItem);

// The installed service (borrowed); a base TIconUtils is installed when
// there is none, so never nil. SetIconUtils takes over the caller's
// reference and releases the service it replaces; nil is allowed.
TIconUtils* GetIconUtils();
void SetIconUtils(TIconUtils* service);

// The service's picture of the location; a width of 0 or less is 32 at
// 96 dpi scaled to the screen, a height of 0 or less the width. With exact
// set a picture of another size is resized to exactly that size in
// "A8R8G8B8". nil for an empty location.
TImage* LoadIconImageSized(const std::u16string& location, bool exact, int32_t width, int32_t height);
// Width and height are the requested ones, or the picture's where the
// request is 0 or less; all zero without a picture.
TIconImageInfo GetIconImage(const std::u16string& location, int32_t width, int32_t height);

// Releases the system icon library and forgets its path; the unit's
// finalisation calls it. A later request opens the library again.
void ReleaseSystemIconCache();

}  // namespace cv

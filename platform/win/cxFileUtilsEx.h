// The platform's path services: path macros such as "%TEMP%" or "%APPPATH%"
// expanded inside file names, relative paths and leading "..\" steps
// resolved against a base folder, the special folders of the user and the
// system with their fall-backs, the temporary folder, directory entries as
// TFileParams records, and the targets of junctions and symbolic links,
// through which listings retry when a link denies access. Installs
// ExpandPath as the platform's path expansion (ExpandPlatformPath).
#pragma once

#include <cstdint>
#include <string>

#include "core/cxFileUtils.h"
#include "winport/kernel32/kernel32_systemtime.h"

namespace cv {

// One directory entry; every relative resolution of this unit is against
// the program folder (ExeFolder), never the current directory.
struct TFileParams {
  std::u16string Name;
  // 1-based position of the last "." of Name; its length + 1 without one.
  int32_t ExtPos;
  // The 8.3 name; Name when the system gives none.
  std::u16string ShortName;
  uint16_t Attributes;
  bool IsFolder;
  // 0 for a folder.
  int64_t Size;
  // What the system reports for a compressed file (Size when it cannot
  // tell); else Size.
  int64_t SizeOnDisk;
  // In local time.
  SYSTEMTIME CreationTime;
  SYSTEMTIME LastAccessTime;
  SYSTEMTIME LastWriteTime;
};

class EFolderError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFolderAccessDenied : public EFolderError {
 public:
  using EFolderError::EFolderError;
};
class EFolderNotFound : public EFolderError {
 public:
  using EFolderError::EFolderError;
};

// The value the program uses for "%TARGETOS%".
inline constexpr const char16_t* kTargetOS = u"Win64";
// GetWindowsFolder's last answer.
inline constexpr const char16_t* kDefaultWindowsFolder = u"C:\\Windows";

// Path macros.
// The value of one macro: "%TEMP%", "%TARGETOS%", "%APPNAME%", "%APPPATH%",
// "%EXENAME%", "%APPDATA%", "%LOCALAPPDATA%", "%PROGRAMDATA%",
// "%SYSTEMROOT%" (without regard to case), else the environment variable.
// A name with "%" at neither end is looked up as "%name%" and its value
// returned as it is; otherwise the final separator is set or removed as
// trailing asks. An empty name or "%" gives empty text.
std::u16string GetPathMacroValue(const std::u16string& name, bool trailing);
// The next macro ("%" to the next "%", both included) from the 1-based
// position (below 2 counts as 1): only at position 1 without search,
// anywhere from the position with it. On success position is just after
// the macro; when no closing "%" follows it is past the end and the
// answer false.
bool FindPathMacro(const std::u16string& text, int32_t& position, std::u16string& macro, bool foldCase, bool search);
// Replaces every macro with a value (only one at position 1 with
// startOnly); a value is never searched again, and a macro without value
// stays. True when anything was replaced.
bool ExpandPathMacros(std::u16string& path, bool startOnly);

// Relative paths. "\" and "/" both separate; a separator other than "\"
// that occurs in base or path is turned into "\" in both first.
std::u16string ResolveRelativePath(const std::u16string& base, const std::u16string& path, char16_t separator);
std::u16string ExpandPathFromAppFolder(const std::u16string& path, char16_t separator);
// The macros anywhere, then the program folder for a relative path.
void ExpandPath(std::u16string& path);
std::u16string ExpandPathCopy(const std::u16string& path);
// A final separator added (the one the path uses) or removed; empty text
// and a lone separator stay as they are.
void SetTrailingBackslash(std::u16string& path, bool trailing);
// False, copy untouched, when oldChar does not occur.
bool ReplaceCharCopy(const std::u16string& text, char16_t newChar, char16_t oldChar, std::u16string& copy);
// The path is its root alone, with one separator at most after it.
bool IsRootPath(const std::u16string& path);

// Files and folders.
// GetFileAttributes without critical-error dialogs, else the folder search.
bool GetFileAttributesSafe(const std::u16string& path, uint16_t& attributes);
// One search on the path (once more on a link's target when the link
// denies access); false for nothing found or "." and "..".
bool GetFileParams(const std::u16string& path, TFileParams& params);
// Answers whether the entry counts; setting stop ends the listing.
using TEnumFolderCallback = bool (*)(void* data, int32_t index, const TFileParams& params, bool& stop);
// The entries of folder matching mask, without "." and ".."; the number
// counted (every entry without a callback). Raises EFolderNotFound,
// EFolderAccessDenied or EFolderError; a missing entry is no error (0).
int32_t EnumFolder(void* data, const std::u16string& folder, const std::u16string& mask, TEnumFolderCallback callback);

// Special folders. Empty text when the shell has no such folder.
std::u16string GetSpecialFolderPath(int32_t csidl);
// kind 0 common, 1 local, 2 roaming application data; the environment
// (LOCALAPPDATA for kind 1, APPDATA else) when the shell gives nothing.
std::u16string GetAppDataFolder(int32_t kind, bool trailing);
// The shell's Windows folder, else %SYSTEMROOT%, else "C:\Windows".
std::u16string GetWindowsFolder(bool trailing);
// The first existing folder of %TEMP%, %TMP%, %WINDIR%\TEMP and the
// system temporary folder; else "TEMP" in the program folder (created),
// else the program folder.
std::u16string GetTempFolder(bool trailing);

// Links.
bool IsReparsePoint(const std::u16string& path);
// The print name of a junction (mountPoint set) or symbolic link, as the
// link holds it: a relative one is relative to the link's folder.
bool GetReparseTarget(const std::u16string& path, std::u16string& target, bool& mountPoint);

}  // namespace cv

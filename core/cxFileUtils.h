// Files and paths on top of the file-system service: the file exceptions
// and the file-handle operations that raise them, the path-text helpers,
// existence tests, folder creation and deletion, forced file deletion,
// environment-variable expansion, the executable's own path, and the slot
// of the platform's path expansion.
#pragma once

#include <cstdint>
#include <string>

#include "core/cxExceptions.h"
#include "core/winFileAPI.h"
#include "winport/kernel32/kernel32.h"

namespace cv {

class EFileError : public Exception {
 public:
  // The message is the system's text for the code.
  explicit EFileError(uint32_t errorCode);
  EFileError(uint32_t errorCode, std::u16string message);
  uint32_t ErrorCode() const { return errorCode_; }

  // From the calling thread's last error, or from a given code.
  template <class E = EFileError>
  static E CreateLastError() {
    return E(GetLastError());
  }
  template <class E = EFileError>
  static E CreateCode(uint32_t code) {
    return E(code);
  }

 private:
  uint32_t errorCode_;
};

// Its message is the file name.
class EFileOpenError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileSeekError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileReadError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileWriteError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileAccessError : public EFileError {
 public:
  using EFileError::EFileError;
};

// The executable's full path, and its folder with a trailing separator.
const std::u16string& ExeFileName();
const std::u16string& ExeFolder();

// Handle operations that raise on failure.
HANDLE FileOpenChecked(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                       SECURITY_ATTRIBUTES* security, uint32_t flagsAndAttributes = FILE_ATTRIBUTE_NORMAL);
int64_t FileSeekChecked(HANDLE handle, int64_t offset, uint32_t origin);
int64_t FileSizeChecked(HANDLE handle);
// The position stays where it was.
void FileSetSizeChecked(HANDLE handle, int64_t size);
void FileTruncateAt(HANDLE handle, int64_t size, int64_t newPosition);
uint32_t FileReadChecked(HANDLE handle, void* buffer, uint32_t offset, uint32_t count);
uint32_t FileWriteChecked(HANDLE handle, const void* buffer, uint32_t offset, uint32_t count);
void FileCloseChecked(HANDLE handle);

// Path text. "\" and "/" both separate; where a separator is added it is
// the one the path already uses, "\" when it has none. A path that begins
// with a single "/" is rooted at the native file-system root.
std::u16string AddTrailingBackslash(const std::u16string& path);
std::u16string RemoveTrailingBackslash(const std::u16string& path);
int32_t GetPathRootLength(const std::u16string& path);
std::u16string ExtractPathRoot(const std::u16string& path);
std::u16string ExtractFolder(const std::u16string& path, bool withBackslash);
std::u16string GetLastPathComponent(const std::u16string& path);
std::u16string ExtractExtension(const std::u16string& path);
std::u16string ReplaceExtension(const std::u16string& path, const std::u16string& extension);
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// Target relative to the folder base; target itself when they have no
// common root.
std::u16string MakeRelativePath(const std::u16string& base, const std::u16string& target);
bool SameFileName(const std::u16string& a, const std::u16string& b);
std::u16string GetCurrentFolder(bool withBackslash);
bool SetCurrentFolder(const std::u16string& path);

// The file system.
bool IsFolderPresent(const std::u16string& path);
bool IsFilePresent(const std::u16string& path);
// Creates the folder and every missing parent.
bool ForceFolder(const std::u16string& path);
// Deletes a folder with everything in it, read-only entries included.
bool DeleteFolderTree(const std::u16string& path);
// Deletes a read-only file too; raises EFileAccessError when the file is
// there and cannot be deleted.
void DeleteFileForced(const std::u16string& name);
// Empty text when the expansion fails.
std::u16string ExpandEnvironmentText(const std::u16string& text);
// The value of "NAME" or "%NAME%"; empty when it is not set.
std::u16string ExpandEnvVariable(const std::u16string& name);

// The platform's expansion of the path macros and relative paths of a
// path, in place. The platform installs it while it starts; until then a
// path stays as it is. Installing nil puts that back; the previous hook is
// returned.
using TExpandPathHook = void (*)(std::u16string& path);
TExpandPathHook SetExpandPathHook(TExpandPathHook hook);
void ExpandPlatformPath(std::u16string& path);

}  // namespace cv

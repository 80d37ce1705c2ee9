// The file-system service: one replaceable table of operations through
// which every file-system call of the system goes, with the conversion of
// too long paths to the long-path form. The platform's implementation is
// installed at start-up; a test may install a descendant.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "winport/kernel32/kernel32_files.h"

namespace cv {

// Paths longer than this get the long-path prefix.
constexpr size_t kMaxClassicPathLength = 247;

std::u16string ToLongPath(const std::u16string& path);
std::u16string StripLongPrefix(const std::u16string& path);

class TFileAPI : public TRefObject {
 public:
  static constexpr uint32_t kNoFileVersion = 0xFFFFFFFFu;
  static constexpr int64_t kFailed = -1;

  virtual std::u16string GetModuleFileName(HMODULE module);
  virtual std::u16string GetCommandLine();
  virtual std::u16string GetCurrentDirectory();
  virtual bool SetCurrentDirectory(const std::u16string& path);
  // INVALID_HANDLE_VALUE when nothing matches.
  virtual HANDLE FindFirstFile(const std::u16string& pattern, WIN32_FIND_DATAW& data);
  virtual bool FindNextFile(HANDLE search, WIN32_FIND_DATAW& data);
  virtual bool FindClose(HANDLE search);
  // INVALID_FILE_ATTRIBUTES when the path does not exist.
  virtual uint32_t GetFileAttributes(const std::u16string& path);
  virtual bool SetFileAttributes(const std::u16string& path, uint32_t attributes);
  virtual bool CreateDirectory(const std::u16string& path, SECURITY_ATTRIBUTES* security);
  virtual bool RemoveDirectory(const std::u16string& path);
  virtual HANDLE CreateFile(const std::u16string& path, uint32_t access, uint32_t shareMode,
                            SECURITY_ATTRIBUTES* security, uint32_t disposition, uint32_t flagsAndAttributes,
                            HANDLE templateFile);
  // -1 on failure.
  virtual int64_t GetFileSize(HANDLE file);
  virtual bool CloseHandle(HANDLE handle);
  // The paths are passed unchanged.
  virtual bool MoveFileEx(const std::u16string& oldPath, const std::u16string& newPath, uint8_t flags);
  virtual bool DeleteFile(const std::u16string& path);
  // The major version in the high 16 bits and the minor in the low, or
  // kNoFileVersion.
  virtual uint32_t GetFileVersion(const std::u16string& path);
  // The short form as 8-bit text in the ANSI code page; on failure the long
  // path so converted, and false.
  virtual bool GetShortPathName(const std::u16string& path, std::string& shortPath);

  // Origin 0 from the beginning, 1 from the current position, 2 from the
  // end; the new position or -1.
  int64_t SetFilePointer(HANDLE file, int64_t distance, uint32_t origin);
  bool SetEndOfFile(HANDLE file);
  bool ReadFile(HANDLE file, void* buffer, uint32_t count, uint32_t& done);
  bool WriteFile(HANDLE file, const void* buffer, uint32_t count, uint32_t& done);
};

// The service in use; the platform's own until another is installed.
TFileAPI& FileAPI();
// Installs api (nil puts the platform's back) and returns the previous one.
TFileAPI* SetFileAPI(TFileAPI* api);

}  // namespace cv

#include "show/cvTempManager.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "core/cvCaseFolding.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "core/winFileAPI.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_tempfolders.h"

namespace cv {

namespace {

constexpr char16_t kUnitName[] = u"cvTempManager";
constexpr char16_t kRuntimeFolderVariable[] = u"XDG_RUNTIME_DIR";
constexpr char16_t kUserIdSeparator[] = u"_";
constexpr char16_t kCreateErrorText[] = u"VendorTemp Create Error: ";
constexpr char16_t kRootMissingText[] = u"Temp Path not Found";
constexpr char16_t kLockPattern[] = u"*.lock";
// The lock file's name while it is made; the pattern above never finds it.
constexpr char16_t kNewLockExtension[] = u".newlock";
// The GUID text without its braces.
constexpr size_t kGuidTextStart = 1;
constexpr size_t kGuidTextLength = 36;

struct TTempFolder {
  std::u16string path;
  TFileStream* lock;
};

// The folders made by this process under their case-folded paths, each with
// its open lock stream; the path as made is kept too, since the file system
// here tells letter case apart. Absent until the first CreateTempFolder.
struct TTempFolders {
  std::u16string rootPath;
  std::map<std::u16string, TTempFolder> folders;
};

std::unique_ptr<TTempFolders>& TempFolderList() {
  static std::unique_ptr<TTempFolders> list;
  return list;
}

std::u16string& RootPathText() {
  static std::u16string root;
  return root;
}

std::u16string SystemTempFolder() {
  DWORD needed = GetTempPathW(0, nullptr);
  std::u16string buffer(needed, u'\0');
  DWORD length = GetTempPathW(needed, buffer.data());
  buffer.resize(length < needed ? length : 0);
  return buffer;
}

// The runtime folder is the user's own, so the plain name will do there; the
// shared temporary folder needs the user in the name to keep users apart.
std::u16string ChooseRootFolder() {
  std::u16string runtime = ExpandEnvVariable(kRuntimeFolderVariable);
  if (!runtime.empty()) return JoinPath(runtime, TempRootName);
  std::u16string name = std::u16string(TempRootName) + kUserIdSeparator + Int64ToDecStr(GetCurrentUserId());
  return JoinPath(SystemTempFolder(), name);
}

bool DeleteFileQuietly(const std::u16string& name) {
  try {
    DeleteFileForced(name);
    return true;
  } catch (const EFileAccessError&) {
    return false;
  }
}

// A link or a file in the place of a folder is removed as the name itself,
// never through it.
bool DeleteInstanceFolder(const std::u16string& folder) {
  if (IsPrivateDirectoryW(folder.c_str())) return DeleteFolderTree(folder);
  if (GetLastError() == ERROR_PATH_NOT_FOUND) return true;
  return FileAPI().DeleteFile(folder);
}

// Runs while the caller holds the lock, so no other instance can be using
// the folder; the lock file goes last and only when the folder is gone.
bool DeleteFolderThenLock(const std::u16string& folder, const std::u16string& lockPath) {
  if (!DeleteInstanceFolder(folder)) return false;
  DeleteFileQuietly(lockPath);
  return true;
}

void RecreateLockFile(const std::u16string& lockPath) {
  HANDLE lock = FileAPI().CreateFile(lockPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
  if (lock != INVALID_HANDLE_VALUE) FileAPI().CloseHandle(lock);
}

// A running instance holds its lock file exclusively, so the exclusive open
// fails for it and its folder is left alone.
void SweepStaleTempFolder(const std::u16string& lockPath) {
  HANDLE lock = FileAPI().CreateFile(lockPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
  if (lock == INVALID_HANDLE_VALUE) return;
  DeleteFolderThenLock(ReplaceExtension(lockPath, u""), lockPath);
  FileAPI().CloseHandle(lock);
}

void SweepTempRoot(const std::u16string& root) {
  std::vector<std::u16string> locks;
  WIN32_FIND_DATAW data;
  HANDLE search = FileAPI().FindFirstFile(root + kLockPattern, data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      locks.push_back(root + data.cFileName);
  } while (FileAPI().FindNextFile(search, data));
  FileAPI().FindClose(search);
  for (const std::u16string& lock : locks) SweepStaleTempFolder(lock);
}

void RunFinalization() { FinalizeTempManager(); }

TTempFolders& GetTempRoot() {
  std::unique_ptr<TTempFolders>& list = TempFolderList();
  if (list) return *list;
  std::u16string folder = ChooseRootFolder();
  std::u16string root = AddTrailingBackslash(folder);
  if (!IsPrivateDirectoryW(folder.c_str()) && GetLastError() == ERROR_PATH_NOT_FOUND) {
    ForceFolder(ExtractFolder(folder, false));
    CreatePrivateDirectoryW(folder.c_str());
  }
  // A root that is a link or someone else's could hand our files to them.
  if (!IsPrivateDirectoryW(folder.c_str())) AssertFailure(kCreateErrorText + root, kUnitName, __LINE__);
  SweepTempRoot(root);
  if (!IsPrivateDirectoryW(folder.c_str())) AssertFailure(kRootMissingText, kUnitName, __LINE__);
  list = std::make_unique<TTempFolders>();
  list->rootPath = root;
  RootPathText() = root;
  return *list;
}

TFileStream* OpenLockFile(const std::u16string& lockPath) {
  TRef<TFileStream> lock = TRef<TFileStream>::Adopt(New<TFileStream>());
  try {
    lock->OpenFile(lockPath, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
  } catch (const EFileOpenError&) {
    return nullptr;
  }
  return lock.Detach();
}

std::u16string NewInstanceName() {
  GUID guid;
  NewGuid(guid);
  return u"[" + GuidToText(guid).substr(kGuidTextStart, kGuidTextLength) + u"]";
}

}  // namespace

void CreateTempFolder(std::u16string& path, bool withBackslash) {
  TTempFolders& list = GetTempRoot();
  for (int32_t attempt = 0; attempt < kMaxTempFolderTries; ++attempt) {
    std::u16string folder = list.rootPath + NewInstanceName();
    if (!CreatePrivateDirectoryW(folder.c_str())) continue;
    // The lock file is made and locked under a name that no sweep looks
    // at, and only then takes its place: a lock file that another instance
    // can find is always held, so it never takes a folder being made.
    const std::u16string newLockPath = folder + kNewLockExtension;
    TFileStream* lock = OpenLockFile(newLockPath);
    if (!lock) {
      FileAPI().RemoveDirectory(folder);
      continue;
    }
    if (!FileAPI().MoveFileEx(newLockPath, folder + kTempLockExtension, 0)) {
      Free(lock);
      DeleteFileQuietly(newLockPath);
      FileAPI().RemoveDirectory(folder);
      continue;
    }
    // Registered after the first lock was opened, so it runs before the
    // platform's own tables are torn down at exit.
    static const bool finalizationRegistered = std::atexit(RunFinalization) == 0;
    (void)finalizationRegistered;
    list.folders[FoldCaseRange(folder, 1, static_cast<int32_t>(folder.size()))] = {folder, lock};
    path = withBackslash ? AddTrailingBackslash(folder) : folder;
    return;
  }
  AssertFailure(kCreateErrorText + list.rootPath, kUnitName, __LINE__);
}

const std::u16string& TempRootPath() { return RootPathText(); }

bool DeleteTempFolder(const std::u16string& path, TFileStream* lockStream) {
  std::u16string folder = RemoveTrailingBackslash(path);
  std::u16string lockPath = folder + kTempLockExtension;
  bool deleted = DeleteFolderThenLock(folder, lockPath);
  if (lockStream) lockStream->Close();
  if (!deleted && !IsFilePresent(lockPath)) RecreateLockFile(lockPath);
  return deleted;
}

void DeleteAllTempFolders() {
  std::unique_ptr<TTempFolders>& list = TempFolderList();
  if (!list) return;
  for (auto& [key, folder] : list->folders) {
    DeleteTempFolder(folder.path, folder.lock);
    Free(folder.lock);
  }
  list->folders.clear();
}

void FinalizeTempManager() {
  DeleteAllTempFolders();
  TempFolderList().reset();
  RootPathText().clear();
}

}  // namespace cv

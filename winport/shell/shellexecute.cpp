/*
 * Turns a shell request into one started process and reports the outcome as a Windows-style
 * number. ShellExecuteW and ShellExecuteExW both go through Execute, which chooses between
 * printing, opening an address, opening a document and running a program, and builds the argument
 * list for it. Start then launches that list and maps a failure to an SE_ERR_ code. Only
 * ShellExecuteExW can ask for a process handle, so Execute carries a pointer for it that is null
 * otherwise.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "winport/internal/paths.h"
#include "winport/internal/spawn.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/shell/shell.h"

namespace {

constexpr const char* kDesktopOpener = "xdg-open";
constexpr const char* kPrintSpooler = "lp";
// Has to stay above 32, because ShellExecuteExW tells success from the SE_ERR_ codes by that
// limit.
constexpr uintptr_t kSuccessResult = 42;
constexpr const char16_t* kAddressSchemes[] = {u"http:", u"https:", u"mailto:"};

std::u16string FromWide(LPCWSTR s) { return s ? std::u16string(s, winport::WideLength(s)) : std::u16string(); }

bool IsAddress(const std::u16string& file) {
  for (const char16_t* scheme : kAddressSchemes) {
    std::u16string_view prefix(scheme);
    if (file.size() < prefix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i)
      same = winport::AsciiUpper(file[i]) == winport::AsciiUpper(prefix[i]);
    if (same) return true;
  }
  return false;
}

uintptr_t ShellErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return SE_ERR_FNF;
    case ENOTDIR:
      return SE_ERR_PNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
      return SE_ERR_OOM;
    // An errno without a nearer code, such as ENOEXEC, also ends as SE_ERR_NOASSOC.
    default:
      return SE_ERR_NOASSOC;
  }
}

// The native path of a file named relative to folder (when given and the
// file is there).
std::string FileInFolder(const std::u16string& file, const std::string& folder) {
  std::string path = winport::NativePath(file);
  if (!path.empty() && path[0] != '/' && !folder.empty()) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string joined = winport::NativePath(winport::ToUtf16(base + "/" + path));
    struct stat st {};
    if (::stat(joined.c_str(), &st) == 0) return joined;
  }
  // Nothing by that name in the folder, or no joining was needed: the path goes back as it was,
  // and the caller's own tests decide what becomes of it.
  return path;
}

bool IsDocument(const std::string& path) {
  struct stat st {};
  // Folders and missing files are no documents, nor is a file this process may execute.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) != 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Starts the arguments; the result code, and the process handle in process
// when asked for (else the process is reaped in the background).
uintptr_t Start(const std::vector<std::string>& argv, const std::string& folder, HANDLE* process, bool helper) {
  pid_t pid = 0;
  int err = winport::SpawnProgram(argv, folder, &pid);
  if (err != 0) {
    // The last error is coarser than the result: ENOMEM gives SE_ERR_OOM but still sets
    // ERROR_ACCESS_DENIED.
    SetLastError(err == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    // A missing opener or spooler means no program is associated.
    return helper ? SE_ERR_NOASSOC : ShellErrorFromErrno(err);
  }
  // One of the two must take charge of the child, or it would stay a zombie after it ends.
  if (process)
    *process = winport::RegisterProcessHandle(pid);
  else
    winport::ReapInBackground(pid);
  return kSuccessResult;
}

uintptr_t Execute(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR dir, HANDLE* process) {
  std::u16string verbText = FromWide(verb);
  std::u16string fileText = FromWide(file);
  if (fileText.empty()) return SE_ERR_FNF;
  std::string folder = dir && *dir ? winport::NativePath(dir) : std::string();
  if (verbText == u"print") {
    std::string path = FileInFolder(fileText, folder);
    if (!Exists(path)) return SE_ERR_FNF;
    return Start({kPrintSpooler, path}, folder, process, true);
  }
  if (!verbText.empty() && verbText != u"open") return SE_ERR_NOASSOC;
  if (IsAddress(fileText)) return Start({kDesktopOpener, winport::ToUtf8(fileText)}, folder, process, true);
  std::u16string params = FromWide(parameters);
  std::string path = FileInFolder(fileText, folder);
  // Parameters rule out a document: with them the file is started as a program.
  if (params.empty() && IsDocument(path)) return Start({kDesktopOpener, path}, folder, process, true);
  std::vector<std::string> argv;
  // A path without a slash goes to ProgramPath even when such a file exists in the current folder.
  argv.push_back(Exists(path) && path.find('/') != std::string::npos ? path : winport::ProgramPath(fileText));
  for (auto& a : winport::SplitWindowsArguments(params)) argv.push_back(a);
  return Start(argv, folder, process, false);
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR dir, INT) {
  return reinterpret_cast<HINSTANCE>(Execute(verb, file, parameters, dir, nullptr));
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so the caller finds null here after a failure or when no handle was asked for.
  info->hProcess = nullptr;
  HANDLE* process = (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &info->hProcess : nullptr;
  uintptr_t result = Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, process);
  info->hInstApp = reinterpret_cast<HINSTANCE>(result);
  return result > 32 ? TRUE : FALSE;
}

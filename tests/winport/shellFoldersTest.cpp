/*
 * Checks which path the shell gives for a special folder number while HOME and the XDG variables
 * hold known values. A lookup goes from number to item list to path, and a helper folds the
 * outcome into one string, so a failure at either step can be compared like a path. A second test
 * hands the path step lists that did not come from the shell, then looks the function up by name
 * in its module.
 */
#include "winport/shell/shell_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/core/EnvScope.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace {

using cv::testing::EnvScope;

// The folder's path as the shell gives it; "fails" when it gives none.
std::string FolderPath(int csidl) {
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl))) return "fails";
  EXPECT_NE(pidl, nullptr);
  WCHAR path[MAX_PATH + 1];
  BOOL ok = SHGetPathFromIDListW(pidl, path);
  char ansi[MAX_PATH + 1];
  EXPECT_EQ(SHGetPathFromIDListA(pidl, ansi), ok);
  IMalloc* malloc = nullptr;
  EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
  // The list goes back through the shell's allocator, before the early return below, so that a
  // list without a path is freed too.
  malloc->Free(pidl);
  malloc->Release();
  if (!ok) return "no path";
  std::string text = winport::ToUtf8(path);
  EXPECT_EQ(text, ansi);
  return text;
}

TEST(ShellFolders, UserFoldersAreTheXdgFolders) {
  EnvScope home("HOME", "/home/someone");
  struct Case {
    const char* name;
    const char* config;
    const char* data;
    int csidl;
    const char* want;
  } cases[] = {
      {"config default", nullptr, nullptr, CSIDL_APPDATA, "/home/someone/.config"},
      {"config set", "/cfg", nullptr, CSIDL_APPDATA, "/cfg"},
      {"config relative ignored", "cfg", nullptr, CSIDL_APPDATA, "/home/someone/.config"},
      {"data default", nullptr, nullptr, CSIDL_LOCAL_APPDATA, "/home/someone/.local/share"},
      {"data set", nullptr, "/data", CSIDL_LOCAL_APPDATA, "/data"},
      {"common application data", "/cfg", "/data", CSIDL_COMMON_APPDATA, "fails"},
      {"windows folder", "/cfg", "/data", CSIDL_WINDOWS, "fails"},
      {"unknown number", "/cfg", "/data", 0x7F, "fails"},
  };
  for (const Case& c : cases) {
    EnvScope config("XDG_CONFIG_HOME", c.config);
    EnvScope data("XDG_DATA_HOME", c.data);
    EXPECT_EQ(FolderPath(c.csidl), c.want) << c.name;
  }
  // A path longer than the caller's buffer is refused, not cut.
  std::string deep = "/" + std::string(MAX_PATH, 'd');
  // The value is a slash and MAX_PATH letters, 261 characters before the terminator. The folder is
  // still found, so the answer is "no path" from the second step, not "fails" from the first.
  EnvScope config("XDG_CONFIG_HOME", deep.c_str());
  EXPECT_EQ(FolderPath(CSIDL_APPDATA), "no path");
}

TEST(ShellFolders, PathsOfForeignListsAndTheExport) {
  WCHAR path[MAX_PATH];
  // A well-formed list: one item of size 6, counting its two size bytes, then a zero size as the
  // end.
  const uint8_t foreign[] = {6, 0, 'x', 'y', 'z', 'w', 0, 0};
  EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(foreign), path));
  // The buffer starts uninitialised, so the refused call itself must have written the terminator.
  EXPECT_EQ(path[0], 0);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
  HMODULE shell = GetModuleHandleW(u"shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(GetProcAddress(shell, "SHGetPathFromIDListW"), reinterpret_cast<FARPROC>(&SHGetPathFromIDListW));
}

}  // namespace

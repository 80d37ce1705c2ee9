#include "winport/shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "winport/internal/utf.h"

namespace {

namespace fs = std::filesystem;

bool WaitFor(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

TEST(ShellExecute, RunsTheProgramWithQuotedParameters) {
  fs::path dir = fs::temp_directory_path() / ("shellexec-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::u16string folder = winport::ToUtf16(dir.string());
  // The parameters reach the program as separate arguments, never through a shell.
  HINSTANCE r = ShellExecuteW(nullptr, u"open", u"touch", u"\"a b.txt\" plain;rm", folder.c_str(), SW_SHOW);
  EXPECT_GT(reinterpret_cast<uintptr_t>(r), 32u);
  EXPECT_TRUE(WaitFor(dir / "a b.txt"));
  EXPECT_TRUE(WaitFor(dir / "plain;rm"));
  fs::remove_all(dir);
}

TEST(ShellExecute, MissingProgramGivesFileNotFound) {
  HINSTANCE r = ShellExecuteW(nullptr, u"open", u"notepad.exe", u"memleaks.txt", nullptr, SW_SHOW);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r), SE_ERR_FNF);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, u"print", u"touch", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
}

}  // namespace

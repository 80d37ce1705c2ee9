/*
 * Checks that programs started through ShellExecuteW, ShellExecuteExW and CreateProcessW get the
 * right arguments, and that failed starts give the expected codes. A started program leaves its
 * evidence on disk or in its exit code: touch creates files, and scripts in place of the desktop
 * helpers write down their arguments. It runs on its own once the call returns, so the tests poll
 * for a file or wait on the process handle before they look. The scripts are found through PATH,
 * which the fixture sets before a launch.
 */
#include "winport/shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_process.h"
#include "winport/kernel32/kernel32_sync.h"

#include "winport/internal/utf.h"

namespace {

namespace fs = std::filesystem;

// Looks up to 500 times, 10 ms apart, so it gives up after about five seconds. The last look
// decides, so a file that appears during the final sleep still counts.
bool WaitFor(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

TEST(ShellExecute, RunsTheProgramWithQuotedParameters) {
  // The process id keeps test runs at the same time apart. Leftovers must go first, since an old
  // file would satisfy WaitFor at once.
  fs::path dir = fs::temp_directory_path() / ("shellexec-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::u16string folder = winport::ToUtf16(dir.string());
  // The parameters reach the program as separate arguments, never through a shell.
  HINSTANCE r = ShellExecuteW(nullptr, u"open", u"touch", u"\"a b.txt\" plain;rm", folder.c_str(), SW_SHOW);
  // The result is a number in the shape of a handle: above 32 means started, and lower values are
  // error codes.
  EXPECT_GT(reinterpret_cast<uintptr_t>(r), 32u);
  EXPECT_TRUE(WaitFor(dir / "a b.txt"));
  // A shell would have ended the command at the semicolon and left a file named "plain".
  EXPECT_TRUE(WaitFor(dir / "plain;rm"));
  fs::remove_all(dir);
}

TEST(ShellExecute, MissingProgramGivesFileNotFound) {
  HINSTANCE r = ShellExecuteW(nullptr, u"open", u"notepad.exe", u"memleaks.txt", nullptr, SW_SHOW);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r), SE_ERR_FNF);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, u"print", u"no-such-file", nullptr, nullptr, SW_SHOW)),
            SE_ERR_FNF);
  // The program exists here, so it is the verb that finds no handler, and the code differs from
  // that of a missing file.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, u"edit", u"touch", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
}

// Fake "xdg-open" and "lp" on PATH write their arguments, one a line, into
// a file named after themselves.
class FakeHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("shellfake-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    for (const char* name : {"xdg-open", "lp"}) {
      fs::path script = dir_ / "bin" / name;
      // The script writes under a temporary name and renames it when done. A file under the final
      // name is therefore complete, and ArgumentsOf can't read half of it.
      std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir_ / name).string()
                            << ".tmp\"\nmv \"" << (dir_ / name).string() << ".tmp\" \"" << (dir_ / name).string() << "\"\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    // The scripts' folder comes first, so they win over installed helpers. The system folders stay
    // because the scripts need mv.
    env_.Set("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Gives an empty list when the helper never wrote its file, so the comparison fails instead of
  // hanging.
  std::vector<std::string> ArgumentsOf(const char* name) {
    std::vector<std::string> lines;
    if (!WaitFor(dir_ / name)) return lines;
    std::ifstream in(dir_ / name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  testenv::EnvGuard env_;
};

TEST_F(FakeHelpers, AddressesDocumentsAndPrintingGoToTheDesktopHelpers) {
  struct Case {
    const char16_t* verb;
    std::string file;
    const char16_t* parameters;
    const char* helper;
    std::vector<std::string> arguments;
  };
  // The name holds a space, and one case gives it relative to lpDirectory; the helper must then
  // receive the full path as a single argument.
  fs::path document = dir_ / "Read Me.txt";
  std::ofstream(document) << "text";
  std::u16string folder = winport::ToUtf16(dir_.string());
  const Case cases[] = {
      // One argument, however the address looks: no shell ever sees it.
      {nullptr, "https://example.com/a b;$(x)", nullptr, "xdg-open", {"https://example.com/a b;$(x)"}},
      {u"open", "MAILTO:someone@example.com", u"ignored", "xdg-open", {"MAILTO:someone@example.com"}},
      {nullptr, "Read Me.txt", nullptr, "xdg-open", {document.string()}},
      {u"print", document.string(), nullptr, "lp", {document.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Several cases share xdg-open, and the output of the case before would be taken for this
    // one's.
    fs::remove(dir_ / c.helper);
    std::u16string file = winport::ToUtf16(c.file);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // This flag asks for the process handle in hProcess, which the caller must then close.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = c.verb;
    info.lpFile = file.c_str();
    info.lpParameters = c.parameters;
    info.lpDirectory = folder.c_str();
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // Starts at 1 so that a call that leaves it untouched does not pass for an exit code of 0.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
    EXPECT_EQ(ArgumentsOf(c.helper), c.arguments);
  }
}

TEST_F(FakeHelpers, MissingHelperMeansNoAssociation) {
  env_.Set("PATH", "/nonexistent");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, nullptr, u"http://example.com", nullptr, nullptr, 5)),
            SE_ERR_NOASSOC);
}

TEST(CreateProcess, SplitsTheLineAndGivesTheExitCode) {
  // CreateProcessW takes a writable command line, hence a string and data() instead of a literal.
  // The quotes matter: without them sh would run a bare "exit", with 7 as its $0, and end with 0.
  std::u16string line = u"sh -c \"exit 7\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  std::u16string missing = u"no-such-program-here a";
  EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

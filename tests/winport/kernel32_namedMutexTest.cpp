/*
 * Tests mutexes that are shared by name, inside one process and between processes. For the second
 * kind the test program starts itself again with a mode and a name in the environment; the child
 * acts on the mutex, reports one letter and exits before any test runs. Parent and child meet
 * through lock files in a runtime folder that the fixture creates and both inherit by
 * XDG_RUNTIME_DIR. The tests rely on order: a child's letter tells the parent that its step is
 * done.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/winport/child_process.h"
#include "winport/internal/shared_lock_file.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"

namespace fs = std::filesystem;

namespace {

// Parent and child use the same two variables; setting the first is what turns a start of this
// program into a child.
constexpr const char* kChildMode = "CV_TEST_MUTEX_CHILD";
constexpr const char* kChildName = "CV_TEST_MUTEX_NAME";

// Child modes. "probe": open the name, try to take it at once and report
// 'N' (no such mutex), 'T' (timed out), 'O' (taken) or 'A' (taken,
// abandoned), release it and end. "hold": create the name owned, report
// 'C', and end without releasing once the parent closes the input.
int RunChild(const std::string& mode, const char* name) {
  if (mode == "probe") {
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    if (!m) {
      testchild::Report(GetLastError() == ERROR_FILE_NOT_FOUND ? 'N' : 'E');
      return 0;
    }
    // A timeout of 0 asks for the state without blocking, so a probe ends even while another
    // process owns the mutex.
    DWORD r = WaitForSingleObject(m, 0);
    testchild::Report(r == WAIT_TIMEOUT ? 'T' : r == WAIT_OBJECT_0 ? 'O' : r == WAIT_ABANDONED ? 'A' : 'E');
    // Only an owner may release, so this is skipped after a timeout. Giving the mutex back leaves
    // it free for the parent's next wait.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(m);
    CloseHandle(m);
    return 0;
  }
  if (mode == "hold") {
    HANDLE m = CreateMutexA(nullptr, TRUE, name);
    // Creation also succeeds for an existing name, so the last error must show that this child
    // made the mutex and therefore owns it.
    testchild::Report(m && GetLastError() == ERROR_SUCCESS ? 'C' : 'E');
    testchild::AwaitEndOfInput();
    // The handle is neither released nor closed, so the process ends as the owner; that is the
    // abandonment the parent looks for.
    return 0;
  }
  // An unknown mode gives a non-zero exit code, which fails the parent's check on Wait.
  return 2;
}

// Runs before the tests when the program was started as a child.
const bool childRan = [] {
  const char* mode = std::getenv(kChildMode);
  // Runs during static initialisation, before main. _exit ends the child here, so no test runs in
  // it and no exit handlers or static destructors do either.
  if (mode) ::_exit(RunChild(mode, std::getenv(kChildName)));
  return false;
}();

// Each test gets a runtime folder of its own, which its children share.
class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied and its presence noted before setenv replaces it, so TearDown can
    // tell unset from empty.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    hadRuntime_ = saved != nullptr;
    if (saved) savedRuntime_ = saved;
    runtime_ = fs::temp_directory_path() / ("cv-named-mutex-" + std::to_string(::getpid()));
    // An earlier process with the same id may have left a folder behind.
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    name_ = "Local\\NamedMutexTest";
  }
  void TearDown() override {
    if (hadRuntime_)
      ::setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime_);
  }
  // Asks from another process because the owner's own thread could take the mutex again and would
  // never see it as busy. The letter is read before the wait for the exit code, which must be 0.
  char Probe() {
    testchild::ChildProcess child(testchild::SelfPath(), {std::string(kChildMode) + "=probe",
                                                          std::string(kChildName) + "=" + name_});
    EXPECT_TRUE(child.Started());
    char answer = child.Read();
    EXPECT_EQ(child.Wait(), 0);
    return answer;
  }
  // Must give the same path as the library, which keeps one folder for each effective user id
  // below the runtime folder.
  fs::path Folder() const { return runtime_ / ("winport-objects-" + std::to_string(::geteuid())); }

  fs::path runtime_;
  std::string name_;
  std::string savedRuntime_;
  bool hadRuntime_ = false;
};

TEST_F(NamedMutex, OneNameIsOneObjectInTheProcess) {
  HANDLE first = CreateMutexA(nullptr, TRUE, name_.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // TRUE asks for ownership, but that request counts only for the call that creates the mutex.
  HANDLE second = CreateMutexA(nullptr, TRUE, name_.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name_.c_str());
  ASSERT_NE(opened, nullptr);
  // The owner releases once through any handle: the second creation did
  // not take it again.
  EXPECT_TRUE(ReleaseMutex(opened));
  // The single ownership is already gone, so a release through another handle of the same object
  // fails.
  EXPECT_FALSE(ReleaseMutex(second));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Local\\namedmutextest"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  for (HANDLE h : {first, second, opened}) EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name_.c_str()), nullptr) << "the last handle ends the name";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedMutex, BadNamesFail) {
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::string tooLong(MAX_PATH + 1, 'x');
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(NamedMutex, AnotherProcessWaitsForTheOwner) {
  EXPECT_EQ(Probe(), 'N') << "no process has the name open";
  HANDLE m = CreateMutexA(nullptr, TRUE, name_.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Probe(), 'T');
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(Probe(), 'O');
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the child released it";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(Probe(), 'N');
}

TEST_F(NamedMutex, AProcessThatEndsOwningItAbandonsIt) {
  testchild::ChildProcess holder(testchild::SelfPath(), {std::string(kChildMode) + "=hold",
                                                         std::string(kChildName) + "=" + name_});
  // Waiting for the letter ensures that the child creates the mutex first; otherwise the parent
  // could become its creator and owner.
  ASSERT_EQ(holder.Read(), 'C');
  HANDLE m = CreateMutexA(nullptr, TRUE, name_.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // A wait with a real timeout has to expire as well, not only the immediate check.
  EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
  // The child sits in AwaitEndOfInput until this, and Wait then confirms that it has ended, so the
  // endless wait below finds the mutex abandoned.
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
  // An abandoned mutex is still handed over: the caller owns it and must release it.
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  EXPECT_EQ(Probe(), 'T') << "now this process owns it";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(Probe(), 'O') << "a release clears the abandonment";
  EXPECT_TRUE(CloseHandle(m));
}

TEST_F(NamedMutex, TheLockFileIsPrivateAndNamedByAHash) {
  HANDLE m = CreateMutexA(nullptr, FALSE, name_.c_str());
  ASSERT_NE(m, nullptr);
  struct stat folder, file;
  // lstat does not follow links, so a link in place of the folder would fail the next check.
  ASSERT_EQ(::lstat(Folder().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  fs::path lockFile = Folder() / winport::SharedLockFile::FileNameOf(name_);
  ASSERT_EQ(::lstat(lockFile.c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(lockFile.filename().string().find("NamedMutexTest"), std::string::npos);
  EXPECT_NE(winport::SharedLockFile::FileNameOf("a"), winport::SharedLockFile::FileNameOf("A"));
  EXPECT_TRUE(CloseHandle(m));
}

TEST_F(NamedMutex, PlantedLinksAndSharedFoldersAreRefused) {
  fs::path elsewhere = runtime_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Owner-only, so when the folder is a link to it, its permissions give no reason to refuse and
  // the link itself must.
  fs::permissions(elsewhere, fs::perms::owner_all);
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each gets what it needs
    // as arguments.
    void (*plant)(const fs::path& folder, const fs::path& elsewhere, const std::string& name);
  } cases[] = {
      {"the folder is a link",
       [](const fs::path& folder, const fs::path& elsewhere, const std::string&) {
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"the folder is open to others",
       [](const fs::path& folder, const fs::path&, const std::string&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
       }},
      {"the lock file is a link",
       [](const fs::path& folder, const fs::path& elsewhere, const std::string& name) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         // The target does not exist yet, so an open that followed the link would create it.
         fs::create_symlink(elsewhere / "target", folder / winport::SharedLockFile::FileNameOf(name));
       }},
      {"the lock file has a second name",
       [](const fs::path& folder, const fs::path& elsewhere, const std::string& name) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         fs::path target = elsewhere / "target";
         ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0600));
         // A regular file with mode 0600, like a proper lock file; only its link count of 2 sets
         // it apart.
         fs::create_hard_link(target, folder / winport::SharedLockFile::FileNameOf(name));
       }},
  };
  for (const Case& c : cases) {
    // remove_all deletes a link itself and not what it points to, so elsewhere outlives each case.
    fs::remove_all(Folder());
    c.plant(Folder(), elsewhere, name_);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name_.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    // No lock file may have been created through the linked folder before the call refused.
    EXPECT_FALSE(fs::exists(elsewhere / winport::SharedLockFile::FileNameOf(name_))) << c.what;
    fs::remove_all(Folder());
  }
}

}  // namespace

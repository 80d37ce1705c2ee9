/*
 * Tests the temp folders a process makes under one root, each paired with a ".lock" file beside it
 * that stays open without sharing while its owner runs. The fixture points XDG_RUNTIME_DIR at a
 * directory of the test's own and finalizes the manager before and after, so no state passes
 * between tests. Making a folder after a finalize also sweeps the root, so tests plant leftovers,
 * call NewFolder and look at what remains. Other running instances are played by forked children,
 * steered through pipes: a child reports its folder on one and exits when the parent closes the
 * other. File API subclasses inject failures and timing.
 */
#include "show/cvTempManager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "core/winFileAPI.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Keeps only the low byte of each unit, so it gives back a path correctly only when that path is
// ASCII. Wide is its counterpart, with the same limit.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Sets an environment variable, or unsets it when value is null, and restores the earlier state on
// destruction. The name is kept as a pointer, so it must outlive the object; the callers pass
// literals.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  // Empty means the variable did not exist, so the destructor unsets it instead of leaving it set
  // to an empty string.
  std::optional<std::string> old_;
};

// Every test gets a runtime folder of its own, so the root lies in it.
class TempManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time apart; a leftover with the same
    // name is cleared before use.
    dir_ = fs::temp_directory_path() / ("cvtemp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    runtime_.emplace("XDG_RUNTIME_DIR", dir_.c_str());
    // Only the path is worked out here. The manager makes the root itself, unless a test plants
    // something there first.
    root_ = dir_ / "CORVANE_TEMP_ROOT";
    FinalizeTempManager();
  }
  void TearDown() override {
    // Finalizing comes first, while the variable and the directory still stand, so that the
    // manager lets go of its folder before the tree is removed.
    FinalizeTempManager();
    runtime_.reset();
    fs::remove_all(dir_);
  }
 public:
  // Static and public, because forked children and a file API subclass call it from outside the
  // fixture.
  static std::u16string NewFolder(bool withBackslash = false) {
    std::u16string path;
    CreateTempFolder(path, withBackslash);
    return path;
  }
 protected:
  // Asks for the file with share mode 0, which conflicts with a handle open elsewhere, even in
  // this same process. Only a sharing violation counts as locked: a missing file gives false. The
  // probe closes its own handle so that it does not become the holder.
  static bool IsLockedByOthers(const fs::path& lock) {
    HANDLE h = CreateFileW(Wide(lock.string()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
  }

  fs::path dir_;
  fs::path root_;
  std::optional<ScopedVariable> runtime_;
};

TEST_F(TempManagerTest, FolderIsPrivateUniqueAndGuardedByALockBesideIt) {
  std::u16string first = NewFolder();
  std::u16string second = NewFolder(true);
  EXPECT_EQ(Narrow(TempRootPath()), root_.string() + "/");
  EXPECT_NE(first, second);
  const std::regex name(R"(\[[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\])");
  ASSERT_TRUE(Narrow(second).ends_with("/"));
  // The second path was made with a trailing separator. It is cut off here, since filename() of a
  // path ending in a slash is empty and the name check would fail.
  for (const std::u16string& path : {first, second.substr(0, second.size() - 1)}) {
    fs::path folder(Narrow(path));
    EXPECT_EQ(folder.parent_path(), root_);
    EXPECT_TRUE(std::regex_match(folder.filename().string(), name)) << folder;
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder));
    fs::path lock = folder.string() + ".lock";
    EXPECT_EQ(fs::file_size(lock), 0u);
    EXPECT_TRUE(IsLockedByOthers(lock));
  }
  EXPECT_EQ(fs::status(root_).permissions(), fs::perms::owner_all);

  // Gives the folder some content, so that the finalize has to delete more than an empty
  // directory. The root itself stays, with neither folders nor locks in it.
  std::ofstream(Narrow(first) + "/media.bin") << "data";
  FinalizeTempManager();
  EXPECT_TRUE(fs::is_empty(root_));
}

// Without a runtime folder the root falls back to TMPDIR, where several users may meet, so the
// name ends in the effective user id: for id 1000 it is CORVANE_TEMP_ROOT_1000.
TEST_F(TempManagerTest, RootInTheSharedTempFolderCarriesTheUserId) {
  ScopedVariable noRuntime("XDG_RUNTIME_DIR", nullptr);
  ScopedVariable tmpdir("TMPDIR", dir_.c_str());
  fs::path folder(Narrow(NewFolder()));
  EXPECT_EQ(folder.parent_path(), dir_ / ("CORVANE_TEMP_ROOT_" + std::to_string(::geteuid())));
}

TEST_F(TempManagerTest, SweepRemovesOnlyStaleFoldersAndNeverFollowsLinks) {
  // What is planted under the root, then what must remain after the sweep. A folder goes only if
  // its lock exists and nobody holds it; one with no lock at all stays. With link set, the folder
  // is a symlink to a directory outside the root: the link goes, its target does not.
  struct Case {
    const char* name;
    bool folder;
    bool lock;
    bool held;
    bool link;
    bool folderStays;
    bool lockStays;
  };
  const Case cases[] = {
      {"[STALE]", true, true, false, false, false, false},
      {"[LOCKONLY]", false, true, false, false, false, false},
      {"[NOLOCK]", true, false, false, false, true, false},
      {"[HELD]", true, true, true, false, true, true},
      {"[LINKED]", false, true, false, true, false, false},
  };
  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.bin") << "keep";
  fs::create_directories(root_);
  std::vector<HANDLE> held;
  for (const Case& c : cases) {
    fs::path folder = root_ / c.name;
    if (c.folder) {
      fs::create_directories(folder / "sub");
      std::ofstream(folder / "sub" / "file.bin") << "x";
      // Links to a file and to a directory outside, at two depths: the deletion has to remove the
      // links themselves and not walk through them to keep.bin.
      fs::create_symlink(outside / "keep.bin", folder / "inner-link");
      fs::create_directory_symlink(outside, folder / "sub" / "folder-link");
    }
    if (c.link) fs::create_directory_symlink(outside, folder);
    if (c.lock) std::ofstream(folder.string() + ".lock");
    if (c.held) {
      // Share mode 0 keeps the sweep from opening this lock, just as a live owner would.
      held.push_back(CreateFileW(Wide(folder.string() + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
      ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
  }
  NewFolder();
  for (const Case& c : cases) {
    fs::path folder = root_ / c.name;
    // symlink_status looks at the link itself, while a plain exists would follow it and report on
    // the target.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.folderStays) << c.name;
    EXPECT_EQ(fs::exists(folder.string() + ".lock"), c.lockStays) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside / "keep.bin"));
  for (HANDLE h : held) CloseHandle(h);
}

// Refuses to delete one file, as a file in use would.
class TBusyFileAPI : public TFileAPI {
 public:
  bool DeleteFile(const std::u16string& path) override {
    if (path.ends_with(u"busy.bin")) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
    return TFileAPI::DeleteFile(path);
  }
};

// A folder that resists deletion must keep its lock file, since a folder without one is never
// swept. This is checked for a stale folder and then for the process's own.
TEST_F(TempManagerTest, FolderThatCannotBeDeletedWholeKeepsItsLockForTheNextStart) {
  TBusyFileAPI busy;
  TFileAPI* previous = SetFileAPI(&busy);
  fs::path stale = root_ / "[STALE]";
  fs::create_directories(stale);
  std::ofstream(stale / "busy.bin") << "x";
  std::ofstream(stale.string() + ".lock");
  // The sweep runs inside this call and fails on busy.bin, yet the new folder is still made.
  fs::path own(Narrow(NewFolder()));
  EXPECT_TRUE(fs::exists(stale / "busy.bin"));
  EXPECT_TRUE(fs::exists(stale.string() + ".lock"));

  std::ofstream(own / "busy.bin") << "x";
  std::ofstream(own / "other.bin") << "x";
  FinalizeTempManager();
  EXPECT_TRUE(fs::exists(own / "busy.bin"));
  EXPECT_TRUE(fs::exists(own.string() + ".lock"));
  // The lock file remains but its handle is closed, which is just the state the next sweep takes
  // for stale.
  EXPECT_FALSE(IsLockedByOthers(own.string() + ".lock"));

  // With deletion working again, the next start clears both leftovers.
  SetFileAPI(previous);
  NewFolder();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(own.string() + ".lock"));
}

TEST_F(TempManagerTest, LockWithoutItsFolderIsRemadeWhenTheFolderStays) {
  TBusyFileAPI busy;
  TFileAPI* previous = SetFileAPI(&busy);
  fs::path own(Narrow(NewFolder()));
  std::ofstream(own / "busy.bin") << "x";
  // The deletion fails on busy.bin and the lock stays. Once the lock file is removed by hand, a
  // second failed deletion has to make it again, or no later sweep would pick the folder up.
  EXPECT_FALSE(DeleteTempFolder(Wide(own.string()), nullptr));
  EXPECT_TRUE(fs::exists(own.string() + ".lock"));
  fs::remove(own.string() + ".lock");
  EXPECT_FALSE(DeleteTempFolder(Wide(own.string()), nullptr));
  EXPECT_TRUE(fs::exists(own.string() + ".lock"));
  SetFileAPI(previous);
  EXPECT_TRUE(DeleteTempFolder(Wide(own.string() + "/"), nullptr));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(own.string() + ".lock"));
}

// A refused root must throw, leave nothing behind in the directory and, for the link, leave
// TempRootPath empty.
TEST_F(TempManagerTest, RootThatIsALinkOrSomeoneElsesIsRefused) {
  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root_);
  try {
    NewFolder();
    FAIL() << "a linked root was used";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Narrow(e.Text()), "VendorTemp Create Error: " + root_.string() + "/");
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(TempRootPath().empty());

  fs::remove(root_);
  fs::create_directories(root_);
  // The group is left alone by passing -1. Giving a directory to another user needs privileges, so
  // without them the second half is skipped.
  if (::chown(root_.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "chown needs root";
  EXPECT_THROW(NewFolder(), EAssertionFailed);
  EXPECT_TRUE(fs::is_empty(root_));
}

// A child process that makes its folder, reports it and keeps running until
// the parent closes the go pipe.
pid_t StartInstance(int goPipe[2], std::string& folder) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  pid_t pid = ::fork();
  // The child closes its copy of the go pipe's write end; otherwise its own read below would never
  // see the end of the pipe.
  if (pid == 0) {
    ::close(goPipe[1]);
    ::close(report[0]);
    std::string text;
    try {
      text = Narrow(TempManagerTest::NewFolder()) + "\n";
    } catch (...) {
      ::_exit(1);
    }
    if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
    ::close(report[1]);
    char c;
    // Nothing is ever written to this pipe, so the read blocks until the last write end closes and
    // then returns 0. The _exit that follows skips normal shutdown, which leaves the folder and
    // its lock file behind.
    while (::read(goPipe[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) folder.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  // Drops the newline that ends the report. An empty string means the child failed before it
  // reported.
  if (!folder.empty()) folder.pop_back();
  return pid;
}

TEST_F(TempManagerTest, TwoRunningInstancesKeepTheirFoldersAndGoneOnesAreSwept) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::string first, second;
  pid_t a = StartInstance(go, first);
  pid_t b = StartInstance(go, second);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  NewFolder();
  for (const std::string& folder : {first, second}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(IsLockedByOthers(folder + ".lock")) << folder;
  }
  ::close(go[1]);
  ::close(go[0]);
  // Waiting for the children ensures that their lock handles are gone before the next sweep looks
  // at them.
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The instances ended without their shutdown, as the player does: the
  // next start removes what they left.
  EXPECT_TRUE(fs::is_directory(first));
  FinalizeTempManager();
  NewFolder();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(first + ".lock"));
}

// The lock file made in two steps, as the platform's exclusive open makes
// it (the file, then its lock), with another instance started between
// them: its sweep must not find the folder being made.
class TStartBetweenCreateAndLock : public TFileAPI {
 public:
  HANDLE CreateFile(const std::u16string& path, uint32_t access, uint32_t shareMode, SECURITY_ATTRIBUTES* security,
                    uint32_t disposition, uint32_t flags, HANDLE templateFile) override {
    // Only the first exclusive creation is intercepted. Setting started before the fork keeps
    // later calls on the normal path.
    if (started || disposition != CREATE_NEW || shareMode != 0)
      return TFileAPI::CreateFile(path, access, shareMode, security, disposition, flags, templateFile);
    started = true;
    std::string native = Narrow(path);
    for (char& c : native)
      if (c == '\\') c = '/';
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    ::close(fd);
    // Cutting at the last dot turns the lock's path into its folder's: "/r/[X].lock" gives
    // "/r/[X]".
    const std::string folder = native.substr(0, native.rfind('.'));
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child is a copy of this process, so it drops this override and the inherited manager
      // state to act as a fresh start.
      SetFileAPI(nullptr);
      FinalizeTempManager();
      try {
        TempManagerTest::NewFolder();
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    // Waits for the other instance to finish, so its sweep is over before the lock is taken below.
    othersStarted = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    folderSurvived = fs::is_directory(folder);
    // The file exists by now, so CREATE_NEW would fail; opening the existing one completes the
    // second step.
    return TFileAPI::CreateFile(path, access, shareMode, security, OPEN_EXISTING, flags, templateFile);
  }

  bool started = false;
  bool othersStarted = false;
  bool folderSurvived = false;
};

TEST_F(TempManagerTest, AnInstanceStartingWhileAFolderIsMadeLeavesIt) {
  // Stays alive after the previous API is put back, because its flags are read afterwards.
  auto* api = New<TStartBetweenCreateAndLock>();
  TFileAPI* previous = SetFileAPI(api);
  std::u16string folder;
  EXPECT_NO_THROW(folder = NewFolder());
  SetFileAPI(previous);
  EXPECT_TRUE(api->started);
  EXPECT_TRUE(api->othersStarted);
  EXPECT_TRUE(api->folderSurvived) << "the other start swept the folder being made";
  EXPECT_TRUE(fs::is_directory(Narrow(folder))) << Narrow(folder);
  EXPECT_TRUE(IsLockedByOthers(Narrow(folder) + ".lock"));
  api->Free();
}

// A child that waits for the start pipe to close, makes its folder, reports
// it on report and keeps running until the go pipe closes.
pid_t ForkWaitingInstance(int start[2], int go[2], int report[2]) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(start[1]);
  ::close(go[1]);
  ::close(report[0]);
  char c;
  while (::read(start[0], &c, 1) > 0) {
  }
  std::string text;
  try {
    text = Narrow(TempManagerTest::NewFolder()) + "\n";
  } catch (...) {
    ::_exit(1);
  }
  if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
  ::close(report[1]);
  while (::read(go[0], &c, 1) > 0) {
  }
  ::_exit(0);
}

// Reads until the child closes its end, closes fd and strips the final newline. The result is
// empty if the child failed.
std::string ReadReport(int fd) {
  std::string folder;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) folder.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

// Each start sweeps the folders the last pair left while the other start
// makes its own: a folder being made is never taken for a stale one.
TEST_F(TempManagerTest, TwoInstancesStartedTogetherBothKeepTheirFolders) {
  // The overlap depends on timing, so it is tried many times. Each round leaves two dead folders
  // for the next one to sweep.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    int start[2], go[2], reports[2][2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      // Made just before its child, so the other child holds no end that
      // writes to it.
      ASSERT_EQ(::pipe(reports[i]), 0);
      pids[i] = ForkWaitingInstance(start, go, reports[i]);
      ASSERT_GT(pids[i], 0);
      ::close(reports[i][1]);
    }
    // Both children wait on it: closing the last write end starts them.
    ::close(start[0]);
    ::close(start[1]);
    // Each read returns only once its child has reported, and both children then wait on the go
    // pipe, so the checks below see two live owners.
    const std::string folders[2] = {ReadReport(reports[0][0]), ReadReport(reports[1][0])};
    for (const std::string& folder : folders) {
      EXPECT_FALSE(folder.empty());
      EXPECT_TRUE(fs::is_directory(folder)) << folder;
      EXPECT_TRUE(IsLockedByOthers(folder + ".lock")) << folder;
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace cv

/*
 * Checks the temp path and the making and judging of private folders against the real file system.
 * Every fixture test works in a fresh folder of its own under the system's temp directory. The
 * path test changes TMPDIR for the whole process, so the fixture saves it before each test and
 * puts it back after.
 */
#include "winport/kernel32/kernel32_tempfolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"

namespace {

namespace fs = std::filesystem;

class TempFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side apart; a leftover of the same name is
    // removed first.
    dir_ = fs::temp_directory_path() / ("k32temp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The value is copied, because a later setenv may invalidate the pointer from getenv. An empty
    // optional means that the variable was not set, which differs from set to "".
    if (const char* tmpdir = std::getenv("TMPDIR")) tmpdir_ = tmpdir;
  }
  void TearDown() override {
    tmpdir_ ? ::setenv("TMPDIR", tmpdir_->c_str(), 1) : ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  std::u16string Name(const std::string& relative) const { return winport::ToUtf16((dir_ / relative).string()); }

  fs::path dir_;
  std::optional<std::string> tmpdir_;
};

// On success the call returns the length without the terminator, so it serves directly as the
// string's length.
std::u16string TempPath() {
  char16_t buffer[512];
  DWORD length = GetTempPathW(512, buffer);
  return std::u16string(buffer, length);
}

TEST_F(TempFoldersTest, TempPathFollowsTmpdirWithFinalSeparator) {
  struct Case {
    const char* tmpdir;
    std::u16string expected;
  };
  const Case cases[] = {
      {nullptr, u"/tmp/"}, {"", u"/tmp/"}, {"/var/tmp", u"/var/tmp/"}, {"/var/tmp/", u"/var/tmp/"}};
  for (const Case& c : cases) {
    c.tmpdir ? ::setenv("TMPDIR", c.tmpdir, 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(TempPath(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  ::setenv("TMPDIR", "/tmp", 1);
  // With no room the answer is the size needed, terminator included: "/tmp/" has 5 characters, so
  // 6.
  EXPECT_EQ(GetTempPathW(0, nullptr), 6u);
  char16_t small[3];
  EXPECT_EQ(GetTempPathW(3, small), 6u);
}

TEST_F(TempFoldersTest, PrivateFolderIsForTheOwnerAloneWhateverTheMask) {
  // With the mask at 0 nothing is taken from the requested mode, so 0700 must come from the call
  // itself. The old mask returns before the assertion, which could leave the test early.
  mode_t old = ::umask(0);
  BOOL made = CreatePrivateDirectoryW(Name("private").c_str());
  ::umask(old);
  ASSERT_TRUE(made);
  struct stat st;
  ASSERT_EQ(::lstat((dir_ / "private").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(IsPrivateDirectoryW(Name("private").c_str()));
  EXPECT_TRUE(IsPrivateDirectoryW((Name("private") + u"/").c_str()));
}

TEST_F(TempFoldersTest, TakenNamesAreNeverCreatedThrough) {
  fs::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link");
  // Creating through this link would make "nowhere", so its absence is checked after the loop.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"folder", "file", "link", "dangling"}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CreatePrivateDirectoryW(Name(name).c_str())) << name;
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_FALSE(CreatePrivateDirectoryW(u""));
  EXPECT_FALSE(CreatePrivateDirectoryW(Name("missing/child").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(TempFoldersTest, OnlyARealFolderOfTheUserIsPrivate) {
  fs::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link");
  struct Case {
    std::u16string name;
    bool isPrivate;
    DWORD error;
  };
  // A final "/" makes the system follow a link, so "link/" is listed beside "link": it must be
  // refused too, although the target is a folder that passes.
  const Case cases[] = {
      {Name("folder"), true, ERROR_SUCCESS},
      {Name("link"), false, ERROR_ACCESS_DENIED},
      {Name("link") + u"/", false, ERROR_ACCESS_DENIED},
      {Name("file"), false, ERROR_ACCESS_DENIED},
      {Name("missing"), false, ERROR_PATH_NOT_FOUND},
      {Name("file/below"), false, ERROR_PATH_NOT_FOUND},
      {u"", false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(IsPrivateDirectoryW(c.name.c_str()) != FALSE, c.isPrivate) << winport::ToUtf8(c.name);
    if (!c.isPrivate) {
      EXPECT_EQ(GetLastError(), c.error) << winport::ToUtf8(c.name);
    }
  }
}

TEST_F(TempFoldersTest, AFolderOfAnotherUserIsNotPrivate) {
  fs::create_directory(dir_ / "theirs");
  // A group of -1 leaves the group as it is; only the owner changes.
  if (::chown((dir_ / "theirs").c_str(), GetCurrentUserId() + 1, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "changing the owner needs root";
  EXPECT_FALSE(IsPrivateDirectoryW(Name("theirs").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(TempFoldersTest, UserIdIsTheEffectiveOne) { EXPECT_EQ(GetCurrentUserId(), static_cast<DWORD>(::geteuid())); }

}  // namespace

/*
 * Checks that a program can tell whether another instance from the same path is running. The test
 * program starts itself as a child, with an environment variable choosing what the child does. The
 * child answers with one character and may then stay alive until its input closes, which lets the
 * parent fix the order in which instances start and end.
 */
#include "platform/win/winInstanceMutex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <string>

#include "core/cvHashUtils.h"
#include "tests/winport/child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildMode = "CV_TEST_INSTANCE_CHILD";

// Child modes, run after the platform units started, so the instance
// mutex exists. "report": '1' when another instance runs, else '0'.
// "hold": the same, then stay until the parent closes the input. "twice":
// report, report again when the parent writes a byte, then hold.
const bool childRan = [] {
  // This runs as a static initialiser, before main. In a child it never returns, so no tests run
  // there; without the variable it does nothing.
  const char* mode = std::getenv(kChildMode);
  if (!mode) return false;
  testchild::Report(cv::IsInstanceRunningElsewhere() ? '1' : '0');
  if (std::string(mode) == "twice") {
    testchild::AwaitByte();
    testchild::Report(cv::IsInstanceRunningElsewhere() ? '1' : '0');
  }
  // Staying alive here is what keeps the instance present for the others.
  if (std::string(mode) != "report") testchild::AwaitEndOfInput();
  ::_exit(0);
}();

TEST(InstanceMutex, TheNameHoldsTheHashesOfThePathAndTheFileName) {
  std::u16string path = u"/opt/show/player";
  // The hashes of the full path, the folder and the file name follow each other as decimal
  // numbers, with the plain file name at the end.
  std::string expected = "Instance_ID" + std::to_string(cv::HashTextElfW(path)) +
                         std::to_string(cv::HashTextElfW(u"/opt/show")) + std::to_string(cv::HashTextElfW(u"player")) +
                         "player";
  EXPECT_EQ(cv::MakeInstanceMutexName(path), expected);
  EXPECT_NE(cv::MakeInstanceMutexName(u"/opt/other/player"), expected);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(cv::GetInstanceMutexName().rfind("Instance_ID", 0), 0u);
}

// The program started from one file, from that file again, and from a copy
// in another folder; they share a runtime folder of the test's own.
class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time apart; a folder left by an earlier process
    // with that id is removed first.
    root_ = fs::temp_directory_path() / ("cv-instances-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* folder : {"runtime", "first", "second"}) fs::create_directories(root_ / folder);
    fs::path self = testchild::SelfPath();
    for (const char* folder : {"first", "second"}) {
      fs::path copy = root_ / folder / self.filename();
      std::error_code error;
      // A hard link saves copying the program but fails across file systems, hence the copy.
      // Linked files share their contents, so the tests depend on the path telling installations
      // apart.
      fs::create_hard_link(self, copy, error);
      if (error) fs::copy_file(self, copy);
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Program(const char* folder) const {
    return (root_ / folder / fs::path(testchild::SelfPath()).filename()).string();
  }
  std::vector<std::string> Environment(const char* mode) const {
    // The private runtime folder keeps instances outside this test from being seen.
    return {std::string(kChildMode) + "=" + mode, "XDG_RUNTIME_DIR=" + (root_ / "runtime").string()};
  }
  char Report(const char* folder) {
    testchild::ChildProcess child(Program(folder), Environment("report"));
    EXPECT_TRUE(child.Started());
    char answer = child.Read();
    // Waiting for the end matters: once this returns, the child no longer counts as a running
    // instance.
    EXPECT_EQ(child.Wait(), 0);
    return answer;
  }

  fs::path root_;
};

TEST_F(Instances, ASecondInstanceFromTheSameFileSeesTheFirst) {
  EXPECT_EQ(Report("first"), '0') << "alone";
  {
    testchild::ChildProcess first(Program("first"), Environment("hold"));
    // Reading the answer also makes sure that the first child has already asked before the next
    // one starts.
    ASSERT_EQ(first.Read(), '0') << "the first instance owns the mutex";
    EXPECT_EQ(Report("first"), '1');
    EXPECT_EQ(Report("second"), '0') << "a copy in another folder is another installation";
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
  }
  EXPECT_EQ(Report("first"), '0') << "the first instance has ended";
}

TEST_F(Instances, ALaterInstanceTakesOverWhenTheFirstEnds) {
  testchild::ChildProcess first(Program("first"), Environment("hold"));
  ASSERT_EQ(first.Read(), '0');
  testchild::ChildProcess later(Program("first"), Environment("twice"));
  ASSERT_EQ(later.Read(), '1');
  first.CloseInput();
  // The first child must be gone before the later one is told to ask again, or the answer would
  // depend on timing.
  EXPECT_EQ(first.Wait(), 0);
  // Any byte will do; the child only waits for its arrival.
  later.Write('?');
  EXPECT_EQ(later.Read(), '0') << "the first one abandoned the mutex to it";
  EXPECT_EQ(Report("first"), '1') << "the later one owns it now";
  later.CloseInput();
  EXPECT_EQ(later.Wait(), 0);
}

TEST(InstanceMutex, AskingAgainFromAnyThreadDoesNotCountThisProcess) {
  bool first = cv::IsInstanceRunningElsewhere();
  // Starts as true, so a thread that never stored its answer would fail the check below.
  bool fromThread = true;
  std::thread([&] { fromThread = cv::IsInstanceRunningElsewhere(); }).join();
  // Another instance may really be running during the test, so the thread's answer is checked only
  // when this process got the mutex.
  if (!first) {
    EXPECT_FALSE(fromThread) << "this process owns the mutex";
  }
  // As soon as one answer was no, this process owns the mutex and must keep answering no.
  EXPECT_EQ(cv::IsInstanceRunningElsewhere(), first && fromThread);
}

}  // namespace

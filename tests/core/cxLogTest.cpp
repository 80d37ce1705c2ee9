/*
 * Checks the log classes: how lines and their heads are built, the exact bytes of log files, who
 * owns a stream, and how the current log is replaced. Lines pass from the Add methods through the
 * optional head to an output, which is memory in TCaptureLog, a stream in TFileLog or a function
 * set by SetOutput. LogTest replaces the clock and the thread id so that times and heads are
 * predictable, while dates still come from the real clock.
 */
#include "core/cxLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/cvLog.h"
#include "core/cvUTF8.h"
#include "tests/core/TestLogs.h"
#include "winport/kernel32/kernel32_threads.h"

namespace {

std::atomic<uint32_t> fakeTick{0};
uint32_t FakeClock() { return fakeTick.load(); }
uint32_t ThreadId1F() { return 0x1F; }
uint32_t ThreadId0A1C() { return 0x0A1C; }
uint32_t LongThreadId() { return 0x12345; }

// A fixed tick and thread id while the test runs.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Starting at the log's own start tick makes the elapsed time 0, so Advance(1532) shows up as
    // exactly [1532].
    fakeTick = cv::LogStartTick();
    cv::SetMsClockSource(&FakeClock);
  }
  void TearDown() override {
    cv::SetMsClockSource(nullptr);
    // A null source would not restore the default but leave the id out of the head, so a function
    // returning the real thread id is installed.
    cv::SetLogThreadIdSource(&SystemId);
  }
  static uint32_t SystemId() { return GetCurrentThreadId(); }
  void Advance(uint32_t ms) { fakeTick = fakeTick + ms; }
};

std::string ReadFile(const char* name) {
  // Binary mode keeps the bytes as written, so the tests can check the line ends and the
  // byte-order mark.
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf8(const std::u16string& s) { return cv::Utf16ToUtf8(s); }

// AddPoint and AddRect accept these local types, so they depend on the member names and not on one
// fixed type.
struct POINT {
  int32_t x, y;
};
struct RECT {
  int32_t left, top, right, bottom;
};

TEST_F(LogTest, TypedHelpersBuildOneLineEach) {
  auto* log = cv::New<cvtest::TCaptureLog>();
  uint32_t start = 0;
  // Stores the current tick in start; the 40 ms added next are what AddElapsed reports at the end.
  cv::MarkTime(start);
  Advance(40);
  log->AddInt(u"n=", -5, u";");
  log->AddFloat(u"f=", 1.5);
  log->AddFloat(u"tenth ", 0.1, u"!");
  log->AddFloats(u"v ", {1.25, -2}, u".");
  log->AddBool(u"ok ", false);
  log->AddBool(u"ok ", true);
  log->AddInts(u"v=", {1, -2, 3}, u";");
  // Only the low 32 bits are kept and read as signed: 0x1FFFFFFFF becomes -1 and 0x80000000
  // becomes -2147483648.
  log->AddInts(u"low ", {0x1FFFFFFFFll, 0x80000000ll});
  log->AddPoint(u"p ", POINT{3, 4});
  log->AddRect(u"r ", RECT{1, 2, 30, 40}, u"]");
  log->AddElapsed(u"t ", start, u" ms");
  const std::u16string expected[] = {u"n=-5;",    u"f=1.5",       u"tenth 0.1!",  u"v 1.25, -2.",
                                     u"ok False", u"ok True",     u"v=1, -2, 3;", u"low -1, -2147483648",
                                     u"p 3, 4",   u"r 1, 2, 30, 40]", u"t 40 ms"};
  auto lines = log->Lines();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  log->Free();
}

TEST_F(LogTest, HeadCarriesThreadIdAndTimeWhenSwitchedOn) {
  struct Case {
    bool threadId;
    bool time;
    cv::TThreadIdSource source;
    std::u16string expected;
  } cases[] = {
      {false, false, &ThreadId1F, u"P:text"},
      {true, false, &ThreadId1F, u"P:#001F text"},
      {true, false, &LongThreadId, u"P:#12345 text"},
      {false, true, &ThreadId1F, u"P:[1532] text"},
      {true, true, &ThreadId0A1C, u"P:#0A1C [1532] text"},
      {true, true, nullptr, u"P:[1532] text"},
  };
  Advance(1532);
  for (const Case& c : cases) {
    auto* log = cv::New<cvtest::TCaptureLog>();
    EXPECT_FALSE(log->ThreadIdSwitch());
    EXPECT_FALSE(log->TimeSwitch());
    cv::SetLogThreadIdSource(c.source);
    log->SetPrefix(u"P:");
    log->SetThreadIdSwitch(c.threadId);
    log->SetTimeSwitch(c.time);
    log->AddLine(u"text");
    ASSERT_EQ(log->Lines().size(), 1u);
    // The id is in hex with at least four digits, so 0x1F gives #001F and 0x12345 keeps five. The
    // prefix comes first, then id, time and text. Without an id source its part is left out even
    // when switched on.
    EXPECT_EQ(log->Lines()[0], c.expected);
    log->Free();
  }
}

TEST_F(LogTest, HeaderAndFooterAreWrittenWithoutHeadAndRestoreTheSwitches) {
  auto* log = cv::New<cvtest::TCaptureLog>();
  // Both switches are on so that a head would show up in the lines below if header or footer
  // failed to suppress it.
  log->SetThreadIdSwitch(true);
  log->SetTimeSwitch(true);
  log->WriteHeader(u"C:\\Shows\\player.exe");
  Advance(250);
  log->WriteFooter();
  EXPECT_TRUE(log->ThreadIdSwitch());
  EXPECT_TRUE(log->TimeSwitch());
  auto lines = log->Lines();
  // Six lines of header and three of footer.
  ASSERT_EQ(lines.size(), 9u);
  std::u16string equals(64, u'='), dashes(64, u'-');
  EXPECT_EQ(lines[0], u"");
  EXPECT_EQ(lines[1], equals);
  EXPECT_EQ(lines[2], u"Program : C:\\Shows\\player.exe");
  EXPECT_EQ(lines[3], u"started : " + cv::DefaultDateTimeText(cv::LogStartTime()));
  EXPECT_EQ(lines[4], equals);
  EXPECT_EQ(lines[5], u"");
  EXPECT_EQ(lines[6], dashes);
  const std::u16string stopped = u"Program stoped : ";
  ASSERT_EQ(lines[7].substr(0, stopped.size()), stopped);
  const std::u16string work = u" (work time : 250 ms)";
  // The stop time comes from the real clock, so only its length of 23 characters can be checked.
  EXPECT_EQ(lines[7].size(), stopped.size() + 23 + work.size()) << "DD.MM.YYYY HH:MM:SS.mmm";
  EXPECT_EQ(lines[7].substr(lines[7].size() - work.size()), work);
  EXPECT_EQ(lines[8], dashes);
}

// The bytes a memory stream holds.
std::string Content(cv::TMemoryStream* stream) {
  return std::string(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
}

TEST(LogDates, DefaultDateTimeText) {
  // The third field of SYSTEMTIME is the day of the week, so this is day 7 of month 3, and 4
  // stands for Thursday.
  SYSTEMTIME t{2024, 3, 4, 7, 9, 5, 7, 42};
  EXPECT_EQ(cv::DefaultDateTimeText(t), u"07.03.2024 09:05:07.042");
  SYSTEMTIME u{1999, 12, 5, 31, 23, 59, 59, 999};
  EXPECT_EQ(cv::DefaultDateTimeText(u), u"31.12.1999 23:59:59.999");
}

TEST_F(LogTest, FileLogGolden) {
  const char* name = "golden.log";
  auto* log = cv::New<cv::TFileLog>(u"golden.log", false, u"/opt/show/player.exe");
  log->WriteHeader(u"/opt/show/player.exe");
  cv::SetLogThreadIdSource(&ThreadId0A1C);
  // Switched on after the header, so that line heads begin with the first ordinary line.
  log->SetThreadIdSwitch(true);
  log->SetTimeSwitch(true);
  Advance(1532);
  log->AddLine(u"first \u00E9\u20AC");
  log->SetThreadIdSwitch(false);
  log->SetTimeSwitch(false);
  log->AddLine(u"");
  log->Free();
  std::string rule(64, '=');
  // The byte-order mark comes directly before the header's empty first line, which is why a line
  // end follows it.
  std::string expected = "\xEF\xBB\xBF\r\n" + rule + "\r\nProgram : /opt/show/player.exe\r\nstarted : " +
                         Utf8(cv::DefaultDateTimeText(cv::LogStartTime())) + "\r\n" + rule +
                         "\r\n#0A1C [1532] first \xC3\xA9\xE2\x82\xAC\r\n\r\n";
  EXPECT_EQ(ReadFile(name), expected);

  // Appending writes no second byte-order mark; a new log starts afresh.
  auto* more = cv::New<cv::TFileLog>(u"golden.log", true, u"");
  more->AddLine(u"again");
  more->Free();
  // The expected text is the old content plus the new line, so a second mark in the middle would
  // fail here.
  EXPECT_EQ(ReadFile(name), expected + "again\r\n");
  auto* fresh = cv::New<cv::TFileLog>(u"golden.log", false, u"");
  fresh->AddLine(u"new");
  fresh->Free();
  EXPECT_EQ(ReadFile(name), "\xEF\xBB\xBFnew\r\n");
}

TEST(FileLog, AppendingToANewFileWritesTheMarkAndTheProbeLeavesNoTrace) {
  // A file left by an earlier run already has content, and then appending would not write the
  // mark.
  std::filesystem::remove("append.log");
  auto* log = cv::New<cv::TFileLog>(u"append.log", true, u"");
  // Opening tests whether the file can be written but leaves it empty; the mark waits for the
  // first line.
  EXPECT_EQ(ReadFile("append.log"), "") << "the writability probe is undone";
  log->AddLine(u"a");
  log->Free();
  EXPECT_EQ(ReadFile("append.log"), "\xEF\xBB\xBF" "a\r\n");
}

TEST(FileLog, UnreachableFilesAndLinksGoToMemory) {
  std::filesystem::remove("link.log");
  {
    std::ofstream("target.txt") << "keep";
  }
  std::filesystem::create_symlink("target.txt", "link.log");
  struct Case {
    std::u16string fileName;
    std::u16string exe;
  } cases[] = {{u"link.log", u""}, {u"no-such-folder/x.log", u""}, {u"", u""}};
  for (const Case& c : cases) {
    auto* log = cv::New<cv::TFileLog>(c.fileName, false, c.exe);
    // When the file cannot be used the log writes to a memory stream, so callers can go on logging
    // without checking for failure. Links are refused too, and an empty name helps only if an
    // executable path is given.
    auto* memory = dynamic_cast<cv::TMemoryStream*>(log->Stream());
    ASSERT_NE(memory, nullptr) << Utf8(c.fileName);
    log->AddLine(u"kept");
    EXPECT_EQ(Content(memory), "\xEF\xBB\xBFkept\r\n");
    log->Free();
  }
  // The log was opened without appending, so following the link would have overwritten this file.
  EXPECT_EQ(ReadFile("target.txt"), "keep");
  EXPECT_EQ(cv::OpenLogFileStream(u"link.log", true), nullptr);
}

TEST(FileLog, EmptyNameUsesTheExecutablesPathWithTheLogExtension) {
  std::filesystem::remove("player.log");
  auto cwd = std::filesystem::current_path().u16string();
  // An absolute executable path puts the log into the current folder, where the check below looks
  // for it.
  auto* log = cv::New<cv::TFileLog>(u"", false, cwd + u"/player.exe");
  log->AddLine(u"x");
  log->Free();
  EXPECT_EQ(ReadFile("player.log"), "\xEF\xBB\xBFx\r\n");

  struct Case {
    std::u16string exe;
    std::u16string log;
  } cases[] = {{u"C:\\Shows\\player.exe", u"C:\\Shows\\player.log"},
               {u"/opt/a.b/player", u"/opt/a.b/player.log"},
               {u"/opt/player.tar.exe", u"/opt/player.tar.log"},
               {u"", u""}};
  // Only the last extension is replaced, so "player.tar.exe" becomes "player.tar.log". A dot in a
  // folder name is not taken for one, and an empty path stays empty.
  for (const Case& c : cases) EXPECT_EQ(cv::DefaultLogFileName(c.exe), c.log);
}

// A stream that takes only part of what it is given.
class TShortStream : public cv::TMemoryStream {
 public:
  int32_t WriteData(const void* buffer, int32_t count) override {
    // Reports one byte less than requested, which the log must treat as an error. Single bytes
    // pass in full, as there is nothing shorter to write but zero.
    return cv::TMemoryStream::WriteData(buffer, count > 1 ? count - 1 : count);
  }
};

TEST(StreamLog, WriteErrorsReachTheCallerAndReleaseTheLock) {
  auto* log = cv::New<cv::TFileLog>(u"no-such-folder/x.log", false, u"");
  auto* shortStream = cv::New<TShortStream>();
  // The log now owns the short stream, so the test does not free it.
  log->SetStream(shortStream, true);
  EXPECT_THROW(log->AddLine(u"lost"), cv::EStreamWriteError);
  bool other = false;
  // A second thread is needed because a lock that its owner may take again would hide the problem.
  // If the failed write had kept the lock, join would wait forever.
  std::thread([&] {
    log->SetStream(nullptr, false);
    log->AddLine(u"no stream: nothing happens");
    other = true;
  }).join();
  EXPECT_TRUE(other);
  log->Free();
}

TEST(StreamLog, SetStreamFreesOnlyOwnedStreams) {
  auto* log = cv::New<cv::TFileLog>(u"no-such-folder/x.log", false, u"");
  auto* lent = cv::New<cv::TMemoryStream>();
  log->SetStream(lent, true);
  // Ownership is withdrawn without freeing the stream, although the log owned it until now.
  log->SetStream(lent, false);  // the same stream: only the flag changes
  log->AddLine(u"l");
  log->CloseStream();
  EXPECT_EQ(log->Stream(), nullptr);
  EXPECT_EQ(Content(lent), "\xEF\xBB\xBFl\r\n") << "not freed: the log did not own it";
  log->Free();
  // The test has owned the stream again since the flag was cleared.
  lent->Free();
}

TEST(StdLog, WritesToTheDebugOutput) {
  auto* log = cv::New<cv::TStdLog>();
  // Capturing starts before the first line, because the debug output ends up on standard error
  // here.
  testing::internal::CaptureStderr();
  log->AddLine(u"std line");
  log->AddLine(u"");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "std line\n\n");
  log->Free();
}

TEST(Log, OutputMethodCanBeReplaced) {
  auto* log = cv::New<cvtest::TCaptureLog>();
  std::u16string seen;
  log->SetOutput([&](const std::u16string& line) { seen = line; });
  log->AddBool(u"b ", true);
  EXPECT_EQ(seen, u"b True");
  EXPECT_TRUE(log->Lines().empty());
  // A null function brings back the log's own output; until then the replacement had kept the
  // lines out of the capture.
  log->SetOutput(nullptr);
  log->AddLine(u"own");
  EXPECT_EQ(log->Lines().size(), 1u);
  log->Free();
}

class TNotedLog : public cv::TLog {
 public:
  // The flag belongs to the test and must outlive the log, which writes to it while being freed.
  explicit TNotedLog(bool* disposed) : disposed_(disposed) {}

 protected:
  void Dispose() override {
    *disposed_ = true;
    // Comes last, so that nothing in this object is touched after the base class has cleaned up.
    TLog::Dispose();
  }

 private:
  bool* disposed_;
};

TEST(CurrentLog, ReplacingFreesTheOldOneButNotItself) {
  EXPECT_NE(dynamic_cast<cv::TDumpLog*>(cv::GetCurrentLog()), nullptr);
  cv::GetCurrentLog()->AddLine(u"discarded");
  bool disposed = false;
  auto* log = cv::New<TNotedLog>(&disposed);
  cv::SetCurrentLog(log);
  // Setting the same log again must not free it, or the current log would point to a dead object.
  cv::SetCurrentLog(log);
  EXPECT_FALSE(disposed);
  EXPECT_EQ(cv::GetCurrentLog(), log);
  // Null does not leave the program without a log: the old one is freed and a TDumpLog takes its
  // place, so GetCurrentLog can be used without a null check.
  cv::SetCurrentLog(nullptr);
  EXPECT_TRUE(disposed);
  EXPECT_NE(dynamic_cast<cv::TDumpLog*>(cv::GetCurrentLog()), nullptr);
}

// Callers skip composing lines that would go nowhere: only a plain log
// without an output method writes nowhere.
TEST(LogWrites, OnlyAPlainLogWithoutOutputDiscardsItsLines) {
  struct Case {
    const char* name;
    bool capture;
    bool output;
    bool cleared;
    bool writes;
  } cases[] = {
      {"plain", false, false, false, false},
      {"plain with an output", false, true, false, true},
      {"plain with its output taken away", false, true, true, false},
      {"a log that writes its own lines", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::TLog* log = c.capture ? cv::New<cvtest::TCaptureLog>() : cv::New<cv::TLog>();
    if (c.output) log->SetOutput([](const std::u16string&) {});
    // Taking the output away must make the plain log report that it writes nowhere, so the answer
    // cannot be fixed once when the output is set.
    if (c.cleared) log->SetOutput(nullptr);
    EXPECT_EQ(log->Writes(), c.writes);
    log->Free();
  }
}

}  // namespace

/*
 * Lets eight threads write to one file log at once, then parses the file to show that lines are
 * whole and that none is missing or repeated. Each line names its thread and number and ends in 40
 * copies of the thread's letter, so a mixed line gives itself away. The log is freed before the
 * file is read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cxLog.h"
#include "core/cxThreads2.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesEach = 1000;

// Widens byte by byte, which is right only for ASCII text.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(FileLogThreads, LinesOfEightThreadsNeverMix) {
  auto* log = cv::New<cv::TFileLog>(u"threads.log", false, u"");
  log->SetThreadIdSwitch(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([log, t] {
      for (int i = 0; i < kLinesEach; ++i)
        log->AddLine(Ascii("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(40, char('a' + t))));
    });
  for (auto& th : threads) th.join();
  log->Free();

  std::ifstream in("threads.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos) << "one byte-order mark";
  std::set<std::string> seen;
  size_t pos = 3;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    // "#" + id + " thread T line I " + 40 letters of T.
    ASSERT_EQ(line[0], '#');
    size_t body = line.find(" thread ");
    ASSERT_NE(body, std::string::npos) << line;
    // " thread " has 8 characters, so this is the digit of T. One digit is enough while kThreads
    // is at most 10.
    int t = line[body + 8] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line.substr(line.size() - 41), " " + std::string(40, char('a' + t))) << line;
    EXPECT_TRUE(seen.insert(line.substr(body, line.size() - body - 41)).second) << "duplicate " << line;
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kLinesEach));
}

}  // namespace

/*
 * Checks the command line, the module file name, environment expansion and the error mode. Split
 * is the reference reader for JoinCommandLine: what it takes apart must equal the arguments that
 * went in, apart from quotation marks. The other tests concentrate on returned lengths, which
 * count the terminator in some calls and not in others.
 */
#include "winport/kernel32/kernel32_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "winport/internal/process.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"

namespace {

// The system's split of a command line: tokens end at characters up to
// U+0020 outside quotation marks, which group and are removed.
std::vector<std::u16string> Split(const std::u16string& text) {
  std::vector<std::u16string> tokens;
  size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && text[k] <= u' ') ++k;
    if (k >= text.size()) break;
    bool quoted = false;
    std::u16string token;
    for (; k < text.size(); ++k) {
      if (text[k] == u'"')
        quoted = !quoted;
      else if (!quoted && text[k] <= u' ')
        break;
      // Quotation marks stay in the token until it is complete, so a bare "" still counts as a
      // token and becomes an empty argument.
      token += text[k];
    }
    std::u16string clean;
    for (char16_t c : token)
      if (c != u'"') clean += c;
    tokens.push_back(clean);
  }
  return tokens;
}

TEST(CommandLine, SplittingTheJoinedTextGivesTheArgumentsBack) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::u16string> expected;
  } cases[] = {
      {{"/opt/player", "-slide", "3"}, {u"/opt/player", u"-slide", u"3"}},
      {{"/opt/my player", "a b", "", "tab\there"}, {u"/opt/my player", u"a b", u"", u"tab\there"}},
      {{"x", "say \"hi\" now"}, {u"x", u"say hi now"}},
      {{"x", "caf\xc3\xa9"}, {u"x", u"caf\u00e9"}},
  };
  // The split knows no escape for a quotation mark, so say "hi" now comes back as say hi now.
  for (const auto& c : cases) EXPECT_EQ(Split(winport::JoinCommandLine(c.args)), c.expected);
  std::u16string own = GetCommandLineW();
  EXPECT_FALSE(Split(own).empty());
  // Compares pointers, not text: repeated calls must return the same buffer.
  EXPECT_EQ(GetCommandLineW(), GetCommandLineW());
}

TEST(ModuleFileName, IsTheExecutable) {
  char16_t buf[4096];
  DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  ASSERT_GT(n, 0u);
  std::u16string name(buf, n);
  EXPECT_EQ(std::filesystem::path(winport::ToUtf8(name)), std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, 4096), n);
  // Four units hold three characters and the terminator; the cut shows in the returned buffer size
  // and the last error.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), name.substr(0, 3));
  // The built-in user32 module has a handle but no file name.
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleA("user32.dll"), buf, 4096), 0u);
}

TEST(Environment, ExpandsNamesWithoutRegardToCaseAndKeepsUnknownOnes) {
  ::setenv("CvExpandTest", "value", 1);
  ::unsetenv("CV_NOT_SET_ANYWHERE");
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"%CvExpandTest%", u"value"},
      {u"%CVEXPANDTEST%", u"value"},
      {u"a%cvexpandtest%b", u"avalueb"},
      {u"%CV_NOT_SET_ANYWHERE%", u"%CV_NOT_SET_ANYWHERE%"},
      {u"%CV_NOT_SET_ANYWHERE%%CvExpandTest%", u"%CV_NOT_SET_ANYWHERE%value"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"no refs", u"no refs"},
  };
  for (const auto& c : cases) {
    char16_t buf[256];
    DWORD n = ExpandEnvironmentStringsW(c.text, buf, 256);
    ASSERT_GT(n, 0u);
    // The returned count includes the terminator, hence n - 1.
    EXPECT_EQ(std::u16string(buf, n - 1), c.expected) << winport::ToUtf8(c.text);
  }
  char16_t small[3] = {u'x', u'x', u'x'};
  // "value" needs 6 units with its terminator; the call reports that and leaves the short buffer
  // untouched.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%CvExpandTest%", small, 3), 6u);
  EXPECT_EQ(small[0], u'x');
  ::unsetenv("CvExpandTest");
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Setting the old mode back both reads the new one and restores the process for later tests.
  EXPECT_EQ(SetErrorMode(before), SEM_FAILCRITICALERRORS);
}

}  // namespace

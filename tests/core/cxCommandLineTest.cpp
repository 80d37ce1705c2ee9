/*
 * Checks how a command line is split into tokens and how the tokens are sorted into named commands
 * with values. Parsed runs both steps on one text and hands the results out as plain vectors,
 * which the tables compare. The last test goes the other way: it joins arguments into one text,
 * splits that again, and then looks at the command line of the running process.
 */
#include "core/cxCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winport/internal/process.h"
#include "winport/kernel32/kernel32_process.h"

namespace cv {
namespace {

// Owns the token list and the command storage for one parsed text. The member initializers run
// before the constructor body, so both objects exist when ParseCommandLine fills them, and the
// destructor frees them.
struct Parsed {
  TStringList* tokens = New<TStringList>();
  TCommandsStorage* storage = New<TCommandsStorage>();
  explicit Parsed(const std::u16string& text) { ParseCommandLine(text, tokens, storage); }
  ~Parsed() {
    storage->Free();
    tokens->Free();
  }
  std::vector<std::u16string> Tokens() const {
    std::vector<std::u16string> out;
    for (int32_t k = 0; k < tokens->GetCount(); ++k) out.push_back(tokens->GetString(k));
    return out;
  }
  std::vector<std::u16string> Values(const std::u16string& name) const {
    std::vector<std::u16string> out;
    // An unknown name gives an empty list, just like a command without values. Tests that must
    // tell the two apart ask GetCommand directly.
    TCommand* command = storage->GetCommand(name);
    for (int32_t k = 0; command && k < command->GetCount(); ++k) out.push_back(command->GetItem(k)->Text());
    return out;
  }
};

using Texts = std::vector<std::u16string>;

TEST(CommandLine, SplitTable) {
  struct Case {
    std::u16string text;
    Texts tokens;
  } cases[] = {
      {u"\"D:\\My Show\\play.exe\" -Time 12 -log", {u"D:\\My Show\\play.exe", u"-Time", u"12", u"-log"}},
      {u"a\"b e\"d", {u"ab ed"}},
      {u"x \"\" y", {u"x", u"", u"y"}},
      {u" \t \r\n ", {}},
      {u"", {}},
      {u"a\x01" u"b\tc", {u"a", u"b", u"c"}},
      {u"\"open to the end", {u"open to the end"}},
      {u"/s", {u"/s"}},
      {u"\u00E9t\u00E9 \u20AC", {u"\u00E9t\u00E9", u"\u20AC"}},
  };
  for (const auto& c : cases) {
    TStringList* tokens = New<TStringList>();
    // Quotes group blanks but are dropped from the token, even in mid-word: a"b e"d becomes "ab
    // ed". An empty pair of quotes still yields an empty token, and an unclosed quote runs to the
    // end.
    SplitCommandLine(c.text, tokens);
    Texts got;
    for (int32_t k = 0; k < tokens->GetCount(); ++k) got.push_back(tokens->GetString(k));
    EXPECT_EQ(got, c.tokens);
    tokens->Free();
  }
}

TEST(CommandLine, SwitchesAndValues) {
  Parsed p(u"\"D:\\My Show\\play.exe\" -Time 12 -log");
  // Values that come before the first switch are filed under the empty name.
  EXPECT_EQ(p.Values(u""), Texts{u"D:\\My Show\\play.exe"});
  EXPECT_EQ(p.Values(u"time"), Texts{u"12"});
  ASSERT_NE(p.storage->GetCommand(u"log"), nullptr);
  EXPECT_EQ(p.storage->GetCommand(u"log")->GetCount(), 0);
  // Names are stored in lower case and looked up exactly, so "-Time" is found as "time" only.
  EXPECT_EQ(p.storage->GetCommand(u"Time"), nullptr);
  EXPECT_FALSE(p.storage->Contains(u"Time"));
  EXPECT_EQ(p.storage->GetCommand(u"time")->GetItem(0)->GetIntDef(5), 12);
  EXPECT_EQ(p.storage->GetCommand(u"time")->GetItem(1), nullptr);
}

TEST(CommandLine, ParseTable) {
  struct Case {
    std::u16string text;
    std::u16string name;
    Texts values;
  } cases[] = {
      {u"-x 1 -x 2", u"x", {u"1", u"2"}},
      {u"play.exe -SLIDE Ab -", u"", {u"play.exe"}},
      {u"play.exe -SLIDE Ab - later", u"", {u"play.exe", u"later"}},
      {u"play.exe -SLIDE Ab", u"slide", {u"Ab"}},
      {u"--x v", u"-x", {u"v"}},
      {u"p \"\" -a \"\" b", u"a", {u"b"}},
      {u"p /S -display 2", u"", {u"p", u"/S"}},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    // A repeated switch collects its values, and a lone "-" returns to the empty name, so "later"
    // joins "play.exe". Only one dash is removed, so "--x" is named "-x". Empty tokens add no
    // value, and "/S" is an ordinary value.
    EXPECT_EQ(p.Values(c.name), c.values) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(CommandLine, BlanksOnlyGiveNothing) {
  Parsed p(u"  \t ");
  EXPECT_TRUE(p.Tokens().empty());
  EXPECT_EQ(p.storage->GetCommand(u""), nullptr);
}

TEST(CommandLine, IntegerValues) {
  struct Case {
    std::u16string value;
    int32_t expected;
  } cases[] = {{u"12", 12}, {u"-7", -7}, {u"12a", 5}, {u"", 5}, {u"99999999999", 5}};
  for (const auto& c : cases) {
    TRef<TCommandItem> item = TRef<TCommandItem>::Adopt(New<TCommandItem>(c.value));
    // Text that is not wholly a number, or does not fit 32 bits such as 99999999999, gives the
    // default 5.
    EXPECT_EQ(item->GetIntDef(5), c.expected);
  }
}

// The platform joins the process's arguments into one text; splitting it
// must give the arguments back.
TEST(CommandLine, RebuiltFromArguments) {
  struct Case {
    std::vector<std::string> args;
    Texts tokens;
  } cases[] = {
      {{"/usr/bin/player", "-slide", "3"}, {u"/usr/bin/player", u"-slide", u"3"}},
      {{"/opt/My Show/player", "-filename", "a b.orv", ""}, {u"/opt/My Show/player", u"-filename", u"a b.orv", u""}},
      {{"player", "tab\there", "-ICC", "sRGB"}, {u"player", u"tab\there", u"-ICC", u"sRGB"}},
      {{"player", "caf\xC3\xA9"}, {u"player", u"caf\u00E9"}},
  };
  // Arguments with blanks, tabs or no characters must survive the round trip. The temporary Parsed
  // frees its lists at the end of the statement, but Tokens has returned copies by then.
  for (const auto& c : cases) EXPECT_EQ(Parsed(winport::JoinCommandLine(c.args)).Tokens(), c.tokens);
  EXPECT_EQ(CommandLineText(), std::u16string(GetCommandLineW()));
  ASSERT_GT(CommandLineTokens()->GetCount(), 0);
  EXPECT_NE(CommandLineStorage()->GetCommand(u""), nullptr);
  EXPECT_FALSE(ModuleFileName().empty());
}

}  // namespace
}  // namespace cv

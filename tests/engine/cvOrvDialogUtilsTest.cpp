/*
 * Checks how command texts, addresses, pictures to print and show passwords are turned into
 * program runs, files or refusals. The text rules are tested first on plain strings. The
 * FakePrograms tests then put logging scripts on PATH, call the code under test and compare the
 * runs that Calls reads back from a folder. With CV_ANSWER_BOXES set, message boxes need no user
 * and are checked as "box:" lines on stderr.
 */
#include "engine/cvOrvDialogUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/cvUTF8.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/cvPixelFormat.h"
#include "tests/core/IniTestUtils.h"
#include "tests/winport/env_guard.h"

namespace {

namespace fs = std::filesystem;
using cv::Utf16ToUtf8;
using cv::Utf8ToUtf16;

TEST(ShowCommands, ProgramNamesAndTheRefusalList) {
  struct Case {
    const char16_t* line;
    const char16_t* name;
    bool allowed;
  };
  // The name is what remains without quotes, folder, extension, case and a leading @, so
  // c:/tools/FORMAT.com is found as format. It must match as a whole: commander passes although
  // command is refused. A redirection makes ">" the name, which refuses the line whatever its
  // program is.
  const Case cases[] = {
      {u"notepad.exe readme.txt", u"notepad", true},
      {u"cmd /c dir", u"cmd", false},
      {u"CMD.EXE", u"cmd", false},
      {u"\"C:\\Windows\\System32\\cmd.exe\" /c dir", u"cmd", false},
      {u"c:/tools/FORMAT.com c:", u"format", false},
      {u"command.com", u"command", false},
      {u"commander.exe", u"commander", true},
      {u"@echo hello", u"echo", true},
      {u"viewer.exe a > b.txt", u">", false},
      {u"\"my prog.exe\" x", u"my_prog", true},
      {u"  regsvr32 x.dll", u"regsvr32", false},
      {u"", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.line));
    EXPECT_EQ(cv::NormalizeCommandName(c.line), c.name);
    EXPECT_EQ(cv::IsCommandAllowed(c.line), c.allowed);
  }
  // Pins the size of the list, so an entry added or lost has to be acknowledged here.
  EXPECT_EQ(cv::ProhibitedCommands.size(), 37u);
}

TEST(ShowCommands, CommandsSplitAtCommasOutsideQuotesThenIntoFileAndParameters) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> commands;
  };
  // Parts are neither trimmed nor dropped: " single " keeps its spaces, and two commas in a row
  // give an empty command between them.
  const Case cases[] = {
      {u"a.exe, b.exe", {u"a.exe", u"b.exe"}},
      {u"\"x,y.exe\" p", {u"\"x,y.exe\" p"}},
      {u" single ", {u" single "}},
      {u"a.exe,,b.exe", {u"a.exe", u"", u"b.exe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cv::SplitCommands(c.text), c.commands) << Utf16ToUtf8(c.text);

  struct Pair {
    const char16_t* command;
    const char16_t* file;
    const char16_t* parameters;
  };
  // The cut is at the first space outside quotation marks, and both halves keep their marks, so a
  // quoted path with spaces stays one file.
  const Pair pairs[] = {
      {u"notepad.exe readme.txt", u"notepad.exe", u"readme.txt"},
      {u"\"C:\\Program Files\\v.exe\" -a b", u"\"C:\\Program Files\\v.exe\"", u"-a b"},
      {u"v.exe \"a file.txt\"", u"v.exe", u"\"a file.txt\""},
      {u"doc.pdf", u"doc.pdf", u""},
  };
  for (const Pair& p : pairs) {
    std::u16string file, parameters;
    cv::SplitFileAndParameters(p.command, file, parameters);
    EXPECT_EQ(file, p.file) << Utf16ToUtf8(p.command);
    EXPECT_EQ(parameters, p.parameters) << Utf16ToUtf8(p.command);
  }
}

TEST(ShowCommands, AddressesAreEncodedAndChecked) {
  // The accented letter is escaped as its two UTF-8 bytes, C3 and A9. The comma in the next check
  // stays as it is.
  EXPECT_EQ(cv::EncodeAddress(u"http://example.com/a b\"c\u00e9"), u"http://example.com/a%20b%22c%C3%A9");
  EXPECT_EQ(cv::EncodeAddress(u"http://example.com,prog"), u"http://example.com,prog");
  EXPECT_TRUE(cv::IsOpenableAddress(u"HTTPS://example.com"));
  EXPECT_TRUE(cv::IsOpenableAddress(u"mailto:someone@example.com"));
  EXPECT_FALSE(cv::IsOpenableAddress(u"http://"));
  EXPECT_FALSE(cv::IsOpenableAddress(u"file:///etc/passwd"));
  // A text starting with a dash could be read as an option by the program that opens addresses.
  EXPECT_FALSE(cv::IsOpenableAddress(u"-o x"));
}

// Fake programs on PATH: each run writes its name and arguments, one a line,
// into a file of its own in the calls folder; "lp" also keeps a copy of the
// file it was given.
class FakePrograms : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running side by side apart, and
  // remove_all clears what an earlier run with the same id may have left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dialogutils-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "calls");
    for (const char* name : {"xdg-open", "lp", "prog", "viewer"}) {
      std::ofstream script(dir_ / "bin" / name);
      script << "#!/bin/sh\n"
             << "out=$(mktemp " << (dir_ / "calls").string() << "/call.XXXXXX)\n"
             << "{ echo " << name << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n";
      // The copy is needed because the printed file is deleted once the spooler has ended.
      if (std::string(name) == "lp") script << "cp \"$1\" " << (dir_ / "printed.bmp").string() << "\n";
      // The rename comes last, so a .done file is a complete record and Calls cannot read one that
      // is half written.
      script << "mv \"$out.tmp\" \"$out.done\"\n";
      script.close();
      fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
    }
    // The fakes come first and hide real programs of the same name; the system folders stay behind
    // them because the scripts call mktemp, mv and cp by bare name.
    env_.Set("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str());
    env_.Set("CV_ANSWER_BOXES", "1");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The calls once count of them have finished (or after five seconds).
  std::multiset<std::vector<std::string>> Calls(size_t count) {
    // A multiset, since separately started programs finish in no fixed order and a program that
    // ran twice must count twice.
    std::multiset<std::vector<std::string>> calls;
    for (int i = 0; i < 500; ++i) {
      // Each round reads the folder afresh; without this a run seen in an earlier round would be
      // counted again.
      calls.clear();
      for (auto& entry : fs::directory_iterator(dir_ / "calls")) {
        if (entry.path().extension() != ".done") continue;
        std::vector<std::string> lines;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        calls.insert(lines);
      }
      // Returns as soon as enough runs are there, so a later extra one is missed unless the caller
      // asks for more than it expects.
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls;
  }

  fs::path dir_;
  testenv::EnvGuard env_;
};

TEST_F(FakePrograms, CommandsRunWithoutAShellAndARefusedOneStopsTheWholeText) {
  cv::ShellOpenCommands(u"prog a \"b c\", viewer $(x);y", u"", nullptr);
  // Parameters that held a quotation mark are quoted again as a whole.
  std::multiset<std::vector<std::string>> expected = {{"prog", "a b c"}, {"viewer", "$(x);y"}};
  EXPECT_EQ(Calls(2), expected);

  // Clears the records of the first half, so that the comparison below sees only later runs.
  fs::remove_all(dir_ / "calls");
  fs::create_directories(dir_ / "calls");
  testing::internal::CaptureStderr();
  // The allowed command stands before the refused one, so the whole text has to be checked before
  // anything starts.
  cv::ShellOpenCommands(u"prog first, cmd /c del x", u"", nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string("box: : ") + Utf16ToUtf8(cv::kProhibitedCommandText)), std::string::npos) << err;
  // Nothing of the text ran: give a stray process time to show itself.
  cv::ShellOpenCommands(u"viewer marker", u"", nullptr);
  std::multiset<std::vector<std::string>> onlyMarker = {{"viewer", "marker"}};
  EXPECT_EQ(Calls(1), onlyMarker);
}

// The programs of this platform that the refusal list keeps a show from
// running, each a fake on PATH that records its runs: refused as a bare
// name, with arguments, by its full path and quoted, with the message and
// without a run; the mapping of Windows names still runs what it ran.
TEST_F(FakePrograms, ThisPlatformsShellsInterpretersAndSystemToolsAreRefused) {
  const char* const names[] = {
      "sh", "bash", "dash", "zsh", "ksh", "csh", "tcsh", "fish", "busybox", "env", "xargs", "nohup", "setsid",
      "timeout", "nice", "stdbuf", "python", "python3", "python3.11", "perl", "ruby", "node", "php", "lua",
      "tclsh", "awk", "gawk", "mawk", "sed", "rm", "rmdir", "shred", "unlink", "mv", "cp", "dd", "install", "ln",
      "truncate", "mkfs", "mkfs.ext4", "fdisk", "sfdisk", "parted", "wipefs", "mount", "umount", "sudo", "su",
      "doas", "pkexec", "chmod", "chown", "chattr", "crontab", "at", "batch", "systemctl", "service", "shutdown",
      "reboot", "poweroff", "halt", "init", "kill", "pkill", "killall", "ftp", "tftp", "sftp", "scp", "ssh",
      "rsync", "curl", "wget", "nc", "ncat", "socat", "telnet"};
  // The fakes use no program by a bare name, since PATH finds only them.
  const fs::path bin = dir_ / "platform-bin";
  fs::create_directories(bin);
  auto fake = [&](const std::string& name) {
    std::ofstream script(bin / name);
    script << "#!/bin/sh\nout=$(/bin/mktemp " << (dir_ / "calls").string() << "/call.XXXXXX)\n"
           << "{ echo " << name << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
           << "/bin/mv \"$out.tmp\" \"$out.done\"\n";
    script.close();
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  for (const char* name : names) fake(name);
  fake("notepad.exe");
  fake("viewer");
  env_.Set("PATH", bin.string().c_str());
  // A link of the show's folder that leads to a refused program.
  fs::create_directories(dir_ / "show");
  // The name tidy is not a refused one, so only following the link to its target can lead to the
  // refusal.
  fs::create_symlink(bin / "rm", dir_ / "show" / "tidy");
  const std::u16string showFolder = Utf8ToUtf16((dir_ / "show").string()) + u"\\";

  const std::string refusal = std::string("box: : ") + Utf16ToUtf8(cv::kProhibitedCommandText);
  for (const char* name : names) {
    const std::string path = (bin / name).string();
    // The last form has no space between the closing quotation mark and the arguments, so the end
    // of the program name must be found at the mark.
    const std::string forms[] = {name, std::string(name) + " -c x", path + " -rf x", "\"" + path + "\" -rf x",
                                 "\"" + path + "\"-rf x"};
    for (const std::string& form : forms) {
      SCOPED_TRACE(form);
      // Captured anew for each form, so a message from an earlier one cannot satisfy the check.
      testing::internal::CaptureStderr();
      cv::ShellOpenCommands(Utf8ToUtf16(form), showFolder, nullptr);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find(refusal), std::string::npos) << err;
    }
  }
  testing::internal::CaptureStderr();
  cv::ShellOpenCommands(u"tidy -rf x", showFolder, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(refusal), std::string::npos) << "a link to rm is rm";

  cv::ShellOpenCommands(u"notepad.exe readme.txt", showFolder, nullptr);
  cv::ShellOpenCommands(u"viewer marker", showFolder, nullptr);
  // Nothing refused ran: give a stray process time to show itself.
  std::multiset<std::vector<std::string>> expected = {{"notepad.exe", "readme.txt"}, {"viewer", "marker"}};
  // Asks for three runs while expecting two, so Calls uses its full five seconds and a refused
  // program that started late would still be seen.
  EXPECT_EQ(Calls(3), expected);
}

TEST_F(FakePrograms, ADocumentNotFoundIsTriedInTheBaseFolder) {
  fs::create_directories(dir_ / "show");
  std::ofstream(dir_ / "show" / "notes.txt") << "x";
  // There is no folder sub, so the path as given leads nowhere; its last part, notes.txt, exists
  // in the base folder, and that full path goes to xdg-open.
  cv::ShellOpenCommands(u"sub\\notes.txt", Utf8ToUtf16((dir_ / "show").string()) + u"\\", nullptr);
  std::multiset<std::vector<std::string>> expected = {{"xdg-open", (dir_ / "show" / "notes.txt").string()}};
  EXPECT_EQ(Calls(1), expected);
}

TEST_F(FakePrograms, AnAddressOpensAsOneArgumentAndNothingElse) {
  struct Case {
    const char16_t* address;
    bool opens;
    const char* argument;
  };
  // The comma that would separate two commands stays part of the address. prog is a fake on PATH,
  // so running it by mistake would leave a record.
  const Case cases[] = {
      {u"http://example.com,prog", true, "http://example.com,prog"},
      {u"mailto:a@example.com?subject=a b", true, "mailto:a@example.com?subject=a%20b"},
      {u"prog", false, nullptr},
      {u"javascript:prog()", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.address));
    fs::remove_all(dir_ / "calls");
    fs::create_directories(dir_ / "calls");
    EXPECT_EQ(cv::OpenAddressFromForm(nullptr, c.address), c.opens);
    // The marker gives Calls a run to wait for even when the address is refused and nothing else
    // starts.
    cv::ShellOpenCommands(u"viewer marker", u"", nullptr);
    std::multiset<std::vector<std::string>> expected = {{"viewer", "marker"}};
    if (c.opens) expected.insert({"xdg-open", c.argument});
    EXPECT_EQ(Calls(expected.size()), expected);
  }
}

// Assembles count bytes from the highest address down, so the lowest ends up in the low bits: 42
// 00 00 00 in hex gives 66. count may be at most 4, and at + count must not pass the end.
uint32_t ReadLE(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<size_t>(i)];
  return v;
}

// A file that cannot be opened gives an empty vector, which the size checks of the callers then
// report.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FakePrograms, ThePrintedPictureGoesToTheSpoolerAndIsRemoved) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(3, 2, cv::B8G8R8);
  // Three pixels of three bytes make 9 bytes; row 0 is filled with 0x40 and row 1 with 0x41, so
  // the row order in the file can be told.
  for (int y = 0; y < 2; ++y) std::memset(bitmap->ScanLines[static_cast<size_t>(y)], 0x40 + y, 9);
  cv::TImage* picture = cv::WrapBitmapAsImage(bitmap, true, u"capture");
  cv::PrintPicture(picture);
  // Freed right after the call, while the spooler may still be running, so printing must not
  // depend on the picture any longer.
  picture->Free();
  auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string>& call = *calls.begin();
  ASSERT_EQ(call.size(), 2u);
  EXPECT_EQ(call[0], "lp");
  EXPECT_EQ(fs::path(call[1]).extension(), ".bmp");
  // The spooler runs on its own; the picture goes once it has ended.
  for (int i = 0; i < 500 && fs::exists(call[1]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(call[1])) << "the print file stays behind";
  std::vector<uint8_t> bmp = ReadFile(dir_ / "printed.bmp");
  // 14 bytes of file header and 40 of picture header, then two rows of 9 bytes padded to 12: 78 in
  // all.
  ASSERT_EQ(bmp.size(), 54u + 12u * 2u);
  // Offset 2 holds the file size, 28 the bits per pixel and 30 the compression, where 0 means
  // none.
  EXPECT_EQ(ReadLE(bmp, 2, 4), bmp.size());
  EXPECT_EQ(ReadLE(bmp, 28, 2), 24u);
  EXPECT_EQ(ReadLE(bmp, 30, 4), 0u);
  // Bottom row first, each padded to 12 bytes.
  EXPECT_EQ(bmp[54], 0x41);
  // Offset 9 of a row is the first of its three padding bytes.
  EXPECT_EQ(bmp[54 + 9], 0);
  EXPECT_EQ(bmp[54 + 12], 0x40);
}

TEST(SaveBitmapAsBmp, SixteenBitPicturesKeepTheirColours) {
  fs::path file = fs::temp_directory_path() / ("bmp16-" + std::to_string(::getpid()) + ".bmp");
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(2, 1, cv::B5G6R5);
  uint16_t* row = reinterpret_cast<uint16_t*>(bitmap->ScanLines[0]);
  row[0] = 0x07E0;  // full green
  row[1] = 0xF800;  // full red
  ASSERT_TRUE(cv::SaveBitmapAsBmp(bitmap, Utf8ToUtf16(file.string())));
  std::vector<uint8_t> bmp = ReadFile(file);
  // The 54 header bytes are followed by three colour masks of 4 bytes, so the pixels start at 66;
  // two pixels of 2 bytes fill one row of 4 without padding.
  ASSERT_EQ(bmp.size(), 66u + 4u);
  EXPECT_EQ(ReadLE(bmp, 10, 4), 66u);
  // Compression 3 says that masks follow; they are stored in the order red, green, blue.
  EXPECT_EQ(ReadLE(bmp, 30, 4), 3u);
  EXPECT_EQ(ReadLE(bmp, 54, 4), 0xF800u);
  EXPECT_EQ(ReadLE(bmp, 58, 4), 0x07E0u);
  EXPECT_EQ(ReadLE(bmp, 62, 4), 0x001Fu);
  // ImageMagick, where installed, reads the same colours back.
  if (std::system("command -v convert >/dev/null 2>&1") == 0) {
    std::string cmd = "convert " + file.string() + " -depth 8 rgb:" + file.string() + ".rgb";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> rgb = ReadFile(file.string() + ".rgb");
    // Three bytes per pixel in the order red, green, blue: first the green pixel, then the red
    // one.
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 255, 0, 255, 0, 0}));
    fs::remove(file.string() + ".rgb");
  }
  bitmap->Free();
  fs::remove(file);

  cv::TSysBitmap* grey = cv::CreateSysBitmap(2, 1, cv::Y8);
  // The format Y8 is refused. The earlier file was removed just before, so the next check proves
  // that a refusal leaves no file behind.
  EXPECT_FALSE(cv::SaveBitmapAsBmp(grey, Utf8ToUtf16(file.string())));
  EXPECT_FALSE(fs::exists(file));
  grey->Free();
}

TEST(RunProcess, StartsAndWaitsAndRefusesOverlongLines) {
  fs::path marker = fs::temp_directory_path() / ("runprocess-" + std::to_string(::getpid()));
  fs::remove(marker);
  // The second argument makes the call wait, so the file must exist as soon as it returns. The
  // quotation marks keep a temporary path with spaces in one piece.
  EXPECT_TRUE(cv::RunProcess(u"touch \"" + Utf8ToUtf16(marker.string()) + u"\"", true, cv::kShowModeHidden));
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);
  EXPECT_FALSE(cv::RunProcess(u"no-such-program-anywhere", true, 0));
  // Six characters for the command and its space are added to a full-length argument, which puts
  // the line over the limit.
  EXPECT_FALSE(cv::RunProcess(u"touch " + std::u16string(cv::kMaxCommandLineLength, u'x'), true, 0));
}

// A show with a password asks for it in the masked input box: answered
// boxes confirm the empty initial value, so only an empty password lets
// the show open; a prompt that answers decides by what it entered.
TEST(ShowPassword, AskedInTheInputBoxAndComparedWithTheProjects) {
  testenv::EnvGuard env;
  env.Set("CV_ANSWER_BOXES", "1");
  struct Case {
    const char* main;
    bool refused;
    bool asked;
  };
  // AskShowPassword returns true when the show must stay closed. With opt_usepass at 0 or absent
  // no box appears, even if a password is written.
  const Case cases[] = {
      {"", false, false},
      {"opt_usepass=0\nopt_pass=x\n", false, false},
      {"opt_usepass=1\nopt_pass=secret\n", true, true},
      {"opt_usepass=1\nopt_pass=\n", false, true},
      {"opt_usepass=1\n", true, true},  // no password written: nothing opens it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    cv::TRef<cv::TIniFile> tree = cv::LoadIni(std::string("[Main]\n") + c.main);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cv::AskShowPassword(nullptr, tree.Get()), c.refused);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("box: Password required: Enter password:") != std::string::npos, c.asked) << said;
  }
  // Static, so the prompt below can read it without a capture.
  static std::u16string answer;
  // The prompt is shared by the whole process, so the previous one is kept and put back at the end
  // for the tests that follow.
  auto saved = cv::SetPasswordPrompt([](cv::TFormServices*, const cv::TPasswordPromptTexts& texts, std::u16string& entered) {
    EXPECT_EQ(texts.Caption, u"Locked");
    entered = answer;
    return true;
  });
  // The caption written here must reach the prompt, which checks it on each call.
  cv::TRef<cv::TIniFile> tree = cv::LoadIni("[Main]\nopt_usepass=1\nopt_pass=secret\nopt_lng_password_caption=Locked\n");
  answer = u"secret";
  EXPECT_FALSE(cv::AskShowPassword(nullptr, tree.Get()));
  // Differs from the stored password only in the case of one letter and must be refused.
  answer = u"Secret";
  EXPECT_TRUE(cv::AskShowPassword(nullptr, tree.Get()));
  cv::SetPasswordPrompt(saved);
}

}  // namespace

// Round trips of real INI-like files of this system through the iniround
// tool, and the same text in the three encodings the loader knows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

constexpr const char* kBOM = "\xEF\xBB\xBF";

std::vector<std::filesystem::path> DesktopFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"/usr/share/applications", "/etc/xdg/autostart"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().extension() == ".desktop") files.push_back(entry.path());
  }
  return files;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t at = text.find('\n', from);
    if (at == std::string::npos) at = text.size();
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return lines;
}

// Lines without blanks at their ends or around the first "=" are written
// back as they are.
bool IsCanonical(const std::string& line) {
  if (line.empty()) return true;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  if (blank(line.front()) || blank(line.back())) return false;
  size_t eq = line.find('=', 1);
  return eq == std::string::npos || (!blank(line[eq - 1]) && (eq + 1 == line.size() || !blank(line[eq + 1])));
}

int RunIniRound(const std::filesystem::path& in, const std::filesystem::path& out) {
  std::string command = std::string(CV_BINARY_DIR) + "/tools/iniround '" + in.string() + "' '" + out.string() + "'";
  return std::system(command.c_str());
}

TEST(IniRoundTrip, DesktopFilesThroughTheTool) {
  auto files = DesktopFiles();
  if (files.empty()) GTEST_SKIP() << "no .desktop files on this system";
  // A folder of this process: test runs of other build trees may run the
  // same test at the same time.
  auto dir = std::filesystem::path(testing::TempDir()) / ("iniround-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& file : files) {
    std::string original = ReadAll(file);
    std::string golden = kBOM;
    bool canonical = true;
    for (const auto& line : Lines(original)) {
      golden += line + "\r\n";
      canonical = canonical && IsCanonical(line);
    }
    WriteAll(dir / "in.ini", kBOM + original);
    ASSERT_EQ(RunIniRound(dir / "in.ini", dir / "once.ini"), 0) << file;
    ASSERT_EQ(RunIniRound(dir / "once.ini", dir / "twice.ini"), 0) << file;
    std::string once = ReadAll(dir / "once.ini");
    if (canonical) {
      EXPECT_EQ(once, golden) << file;
    }
    EXPECT_EQ(ReadAll(dir / "twice.ini"), once) << file;
  }
  EXPECT_NE(RunIniRound(dir / "missing.ini", dir / "out.ini"), 0);
  std::filesystem::remove_all(dir);
}

// The text of a file in UTF-8 with byte-order mark, in UTF-16LE with
// byte-order mark and in code page 1252 loads to the same tree.
TEST(IniRoundTrip, ThreeEncodingsOneTree) {
  std::vector<std::u16string> texts = {u"; caf\u00E9 \u20AC\r\n[Se\u00E7tion]\r\nk\u00FC=v\u00E4l\u00FC\u00E9\r\n"};
  for (const auto& file : DesktopFiles()) {
    std::u16string text;
    for (const auto& line : Lines(ReadAll(file))) {
      std::u16string unicode = Utf8ToUtf16(line);
      TBytes ansi;
      UnicodeToCodePageBytes(ansi, unicode, 1, kWholeString, 1252);
      std::u16string back;
      CodePageToUnicode(back, ansi.data(), static_cast<int32_t>(ansi.size()) - 1, 0,
                        static_cast<int32_t>(ansi.size()), 1252);
      if (back == unicode) text += unicode + u"\n";
    }
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    std::string utf8 = kBOM + Utf16ToUtf8(text);
    std::string utf16 = "\xFF\xFE";
    for (char16_t u : text) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    }
    TBytes ansi;
    UnicodeToCodePageBytes(ansi, text, 1, kWholeString, 1252);
    std::string cp1252(ansi.begin(), ansi.end());
    std::string expected = SaveIni(LoadIni(utf8).Get());
    EXPECT_EQ(SaveIni(LoadIni(utf16).Get()), expected);
    EXPECT_EQ(SaveIni(LoadIni(cp1252).Get()), expected);
    EXPECT_EQ(SaveIni(LoadIni(Utf16ToUtf8(text)).Get()).empty(), text.empty());
  }
}

}  // namespace
}  // namespace cv

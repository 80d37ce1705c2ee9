// The stylesdump tool: every state of the built-in styles in both themes at
// scales 1 and 1.5 against its golden, and hostile styles texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Tool() { return std::string(CV_BINARY_DIR) + "/tools/stylesdump"; }

// Standard output of the command and its exit status.
int RunTool(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  return ::pclose(pipe);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path WorkFolder() {
  fs::path dir = fs::path(::testing::TempDir()) / ("cv_stylesdump_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

TEST(StylesDump, TheBuiltInStylesMatchTheirGolden) {
  std::string output;
  ASSERT_EQ(RunTool(Tool(), output), 0);
  const std::string golden = ReadFile(fs::path(CV_SOURCE_DIR) / "tests/ui/toolkit/goldens/stylesdump.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(output, golden);
}

// A byte-order mark of UTF-16 before bytes that are no text.
constexpr char kGarbage[] = "\xff\xfe\x00[\x01\x02=\x00\x00\xff";

TEST(StylesDump, AHostileStylesTextLoads) {
  const fs::path dir = WorkFolder();
  // Colour-name cycles, state indexes of its own, far numbers, references
  // that lead nowhere, bytes that are no text, and objects nested without end.
  std::string text =
      "[lightcolors]\nmin = a\na = b\nb = a\nx = x\nmax = x\n[darkcolors]\nmin = min\nmax = max\n"
      "[default]\nobject def\n%idx = 99\n%idx150 = 2147483647\n%idx0 = -1\nfone = a\ncolor = x\n"
      "frame = 1e308\nround = -1e308\nend\nobject hot\n%idx = 1\nend;\n[btn]\nhot = default.def\n"
      "press = nowhere.at.all\n";
  text += std::string(kGarbage, sizeof kGarbage - 1) + "\n[deep]\n";
  for (int i = 0; i < 5000; ++i) text += "object o\n";
  const fs::path file = dir / "hostile.txt";
  std::ofstream(file, std::ios::binary) << text;
  std::string output;
  EXPECT_EQ(RunTool(Tool() + " --styles '" + file.string() + "'", output), 0);
  EXPECT_NE(output.find("state 1 1.5 default.def"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace

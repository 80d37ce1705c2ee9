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

TEST(StylesDump, HostileStylesTextsLoad) {
  const fs::path dir = WorkFolder();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"cycles", "[lightcolors]\nmin = a\na = b\nb = a\nx = x\nmax = x\n[darkcolors]\nmin = min\nmax = max\n"
                 "[default]\nobject def\nfone = a\ncolor = x\nframecolor = b\nend\n"},
      {"indexes", "[default]\nobject def\n%idx = 99\n%idx150 = 2147483647\n%idx0 = -1\nframe = 1e308\n"
                  "round = -1e308\nend\nobject hot\n%idx = 1\nend\n[btn]\nhot = default.def\n"},
      {"nesting", std::string(2000, '\n') + "[default]\n" + [] {
         std::string deep;
         for (int i = 0; i < 5000; ++i) deep += "object o\n";
         return deep;
       }()},
      {"garbage", std::string("\xff\xfe\x00[\x01\x02=\x00\x00\xff", 12) + "[default]\nobject def:\nfone=#\nend;\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / (std::string(c.name) + ".txt");
    std::ofstream(file, std::ios::binary) << c.text;
    std::string output;
    EXPECT_EQ(RunTool(Tool() + " --styles '" + file.string() + "'", output), 0) << c.name;
    EXPECT_NE(output.find("state 1 1.5 default.def"), std::string::npos) << c.name;
  }
  fs::remove_all(dir);
}

}  // namespace

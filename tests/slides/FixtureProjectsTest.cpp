// Fixture projects through the tools: orvinfo against the outputs stored
// beside them, and the tree the show source leaves behind, compared with
// the stored tree after both went through iniround.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "slides/cvOrvSource2.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(CV_SOURCE_DIR) / "tests/slides/fixtures";
const fs::path kTools = fs::path(CV_BINARY_DIR) / "tools";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path WorkFolder() {
  fs::path dir = fs::path(testing::TempDir()) /
                 ("slides-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The exit code; what the tool wrote goes to out, its error lines (those
// naming the tool, not a sanitizer's report) to out + ".err".
int RunTool(const fs::path& tool, const std::string& arguments, const fs::path& out) {
  const std::string command =
      "'" + tool.string() + "' " + arguments + " > '" + out.string() + "' 2> '" + out.string() + ".all'";
  const int status = std::system(command.c_str());
  std::ifstream all(out.string() + ".all");
  std::ofstream errors(out.string() + ".err");
  for (std::string line; std::getline(all, line);)
    if (line.rfind("orvinfo:", 0) == 0) errors << line << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FixtureProjects, OrvinfoAgainstStoredOutputs) {
  struct Case {
    const char* project;
    const char* arguments;
    int exitCode;
    bool asScreenSaver;
  };
  const Case cases[] = {
      {"timeline", "--at -5 --at 0 --at 5000 --at 5000.5 --at 15000 --at 20000 --at 30001 --at 1e12 --span 4 "
                   "--span 6 --span -1 --span -2",
       0, false},
      {"decreasing", "", 1, false},
      {"zerolength", "--at 0 --at 10 --at 1e9 --span 5", 0, false},
      {"saver", "--at 8000 --at 8001", 0, false},
      {"saver", "--at 8000 --at 8001", 0, true},
  };
  const fs::path dir = WorkFolder();
  // Named with the saver's extension, the tool reads projects as the
  // screen saver does.
  const fs::path saverTool = dir / "orvinfo.scr";
  fs::copy_file(kTools / "orvinfo", saverTool);
  for (const Case& c : cases) {
    const std::string name = std::string(c.project) + (c.asScreenSaver ? ".scr" : "");
    SCOPED_TRACE(name);
    const fs::path out = dir / (name + ".out");
    const fs::path project = kFixtures / (std::string(c.project) + ".orv");
    EXPECT_EQ(RunTool(c.asScreenSaver ? saverTool : kTools / "orvinfo", "'" + project.string() + "' " + c.arguments, out),
              c.exitCode);
    EXPECT_EQ(ReadAll(out) + ReadAll(out.string() + ".err"), ReadAll(kFixtures / (name + ".txt")));
  }
}

TEST(FixtureProjects, TreeWrittenBackWhenTheShowOpens) {
  const fs::path dir = WorkFolder();
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  ASSERT_TRUE(tree->LoadFromFile(Utf8ToUtf16((kFixtures / "writtenback.orv").string())));
  TRef<TFileAccessor> accessor = DiskAccessor();
  TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, false));
  // Reading the transitions again changes nothing more.
  for (int32_t i = 0; i < source->GetSlideCount(); ++i) {
    double length;
    float softness;
    Free(ReadSlideTransition(source.Get(), i, length, softness));
  }
  ASSERT_TRUE(tree->SaveToFile(Utf8ToUtf16((dir / "actual.orv").string())));
  ASSERT_EQ(RunTool(kTools / "iniround", "'" + (kFixtures / "writtenback.expected.orv").string() + "' '" +
                                         (dir / "expected.orv").string() + "'",
                dir / "iniround.out"),
            0);
  EXPECT_EQ(ReadAll(dir / "actual.orv"), ReadAll(dir / "expected.orv"));
}

}  // namespace
}  // namespace cv

// orvslide against the outputs stored beside its fixture project: planes,
// fit and centre, side tests with their children, time scaling, the
// magnification of objects in front of the slide, redraw flags and the
// actions of scripted clicks.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cv {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(CV_SOURCE_DIR) / "tests/slides/fixtures";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OrvslideTool, FixtureSlidesMatchTheirStoredOutputs) {
  struct Case {
    const char* arguments;
    const char* expected;
  } cases[] = {
      // Slide N spans from "opt_synchpos<N-1>" (0 for the first) to
      // "opt_synchpos<N>": 10000, 20000 and 30000 give the first slide
      // [0, 10000] and the second [10000, 20000].
      // Drawn and then still: the second time asks for no redraw. Clicks:
      // a release without a press gives nothing, a press and release the
      // object's action, a held button elsewhere nothing.
      {"objects.orv 1 t=0 t=0 up:192,108 down:192,108 up:192,108 down:1728,108 up:1728,108 "
       "down:1728,972 held-move:1728,972 up:1728,972 move:10,540 down:10,540 up:10,540",
       "objects1.txt"},
      // ScaleMode 1: the authored 5000 + 2000 ms stretch over 10000 + 4000.
      {"--out 4000 objects.orv 2 t=10000 t=15000 t=20000", "objects2.txt"},
  };
  const fs::path dir = fs::path(testing::TempDir());
  for (const Case& c : cases) {
    const fs::path out = dir / c.expected;
    const std::string command = "cd '" + kFixtures.string() + "' && '" + std::string(CV_BINARY_DIR) +
                                "/tools/orvslide' " + c.arguments + " > '" + out.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.arguments;
    EXPECT_EQ(ReadAll(out), ReadAll(kFixtures / c.expected)) << c.arguments;
  }
}

}  // namespace
}  // namespace cv

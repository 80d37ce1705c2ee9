/*
 * Runs the orvpack command line tool through the shell and checks its work from outside. Packed
 * files are opened again with TOrvUnpack and compared with what went in, while bad calls must give
 * a nonzero status and leave no output file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "show/cvOrvUnpack.h"
#include "tests/show/ContainerFixture.h"

namespace cv {
namespace {

using testing::Bytes;
using testing::ReadRest;

class OrvpackToolTest : public testing::ContainerTest {
 protected:
  // Returns the raw status from the shell, which is 0 only on success. Error text is discarded,
  // since some calls are meant to fail.
  int Run(const std::string& arguments) const {
    std::string command = std::string(CV_BINARY_DIR) + "/tools/orvpack " + arguments + " 2>/dev/null";
    return std::system(command.c_str());
  }
  // The quotes keep the shell from splitting or expanding the path.
  std::string Path(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
};

TEST_F(OrvpackToolTest, PacksFilesBehindAHostInEitherForm) {
  Write("host.exe", Bytes("MZ-host"));
  Write("project.txt", Bytes("[Main]\r\n"));
  Write("photo.bin", testing::Pattern(2000, 9));
  for (const std::string form : {"", "--older "}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(Run("-o " + Path("show.bin") + " --host " + Path("host.exe") + " " + form +
                  "--version 2.5 --entry Project.orv " + Path("project.txt") + " 1 --entry 'C:\\a\\[b].jpg' " +
                  Path("photo.bin") + " 2"),
              0);
    std::string path = (dir_ / "show.bin").string();
    TRef<TOrvUnpack> unpack = TRef<TOrvUnpack>::Adopt(New<TOrvUnpack>(std::u16string(path.begin(), path.end())));
    ASSERT_TRUE(unpack->IsOpen());
    EXPECT_EQ(unpack->VersionText(), u"2.5");
    // The default form has its trailer position 8 bytes before the end of the file; with --older
    // it equals the file size.
    EXPECT_EQ(unpack->TrailerPosition(), static_cast<int64_t>(std::filesystem::file_size(path)) - (form.empty() ? 8 : 0));
    TRef<TStream> project = TRef<TStream>::Adopt(unpack->OpenEntry(u"Project.orv"));
    TRef<TStream> photo = TRef<TStream>::Adopt(unpack->OpenEntry(u"C:\\a\\[b].jpg"));
    ASSERT_TRUE(project && photo);
    EXPECT_EQ(ReadRest(project.Get()), Bytes("[Main]\r\n"));
    EXPECT_EQ(ReadRest(photo.Get()), testing::Pattern(2000, 9));
    int64_t position, size;
    int32_t mode;
    ASSERT_TRUE(unpack->FindEntry(u"Project.orv", position, size, mode));
    // The first entry starts right behind the host, and "MZ-host" is 7 bytes long.
    EXPECT_EQ(position, 7);
  }
}

// a.bin exists, so each case fails for its own reason: no arguments, no entry, mode 3, mode x, a
// missing input, an unknown option.
TEST_F(OrvpackToolTest, RefusesBadArgumentsAndMissingFiles) {
  Write("a.bin", Bytes("a"));
  const std::string cases[] = {
      "",
      "-o " + Path("out.bin"),
      "-o " + Path("out.bin") + " --entry A " + Path("a.bin") + " 3",
      "-o " + Path("out.bin") + " --entry A " + Path("a.bin") + " x",
      "-o " + Path("out.bin") + " --entry A " + Path("missing.bin") + " 0",
      "-o " + Path("out.bin") + " --bogus --entry A " + Path("a.bin") + " 0",
  };
  for (const std::string& arguments : cases) EXPECT_NE(Run(arguments), 0) << arguments;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
}

}  // namespace
}  // namespace cv

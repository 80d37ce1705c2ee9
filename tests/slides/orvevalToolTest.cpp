// orveval against hand tables: the values it prints for small projects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/TestFolder.h"

namespace cv {
namespace {

// Each test writes a small project into the fixture's folder, runs the orveval binary on it
// through the shell and checks the text it prints. The helpers below build the project from nested
// text blocks: modifiers go inside keyframes, keyframes inside images, and images inside the root
// container of slide 2. For each time asked, the tool prints a line for the container and then one
// for each image. The tests therefore find an object by its line index and a value by its name.
// Output and projects are overwritten by later runs, so the lines have to be read back before the
// next call.
class OrvevalTest : public testing::TestFolder {
 protected:
  // Slide 2 starts at 1000 and lasts length ms, so a test that mixed up show time and slide time
  // would get other values. The objects text must end in a newline, because the container's "end"
  // follows it directly.
  std::string WriteProject(const std::string& name, int32_t length, const std::string& objects) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before orveval opens it.
    std::ofstream(path, std::ios::binary) << "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2="
                                          << 1000 + length << "\n[Slide2]\nobject Container:Root\nGUID={R}\n"
                                          << objects << "end\n";
    return path;
  }
  // The lines orveval prints, and its exit code.
  std::vector<std::string> Run(const std::string& arguments, int* code = nullptr) {
    std::string out = (dir_ / "out.txt").string();
    // The shell splits the arguments into words and truncates out.txt on each run, so no lines of
    // an earlier run remain. Error messages are discarded and only the exit code tells of a
    // failure.
    int status = std::system((std::string(CV_BINARY_DIR) + "/tools/orveval " + arguments + " >" + out + " 2>/dev/null").c_str());
    if (code) *code = WEXITSTATUS(status);
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The value printed for NAME in a line.
  static std::string Field(const std::string& line, const std::string& name) {
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      // The "=" belongs to the prefix, so "Opacity" does not match the word "Opacity.T=0". A
      // missing name gives "?", which no table expects.
      if (w.rfind(name + "=", 0) == 0) return w.substr(name.size() + 1);
    }
    return "?";
  }
};

std::string Image(const std::string& name, const std::string& guid, const std::string& keyframes) {
  return "object " + name + ":Image\nGUID=" + guid + "\n" + keyframes + "end\n";
}

std::string Key(const std::string& keys) { return "object k:KeyPoint\n" + keys + "end\n"; }

// The id is derived from dst, so two modifiers in one keyframe need different targets to have
// different ids.
std::string Mod(const std::string& dst, const std::string& fn) {
  return "object m:Mod\nid={M" + dst + "}\ndst=" + dst + "\nfn=" + fn + "\nend\n";
}

// A formula of that many bytes whose value is 1.
std::string Padded(size_t length) {
  // The tail grows two bytes at a time and stays shorter than length, and one leading zero makes
  // up the parity. For 256 it ends at 254 bytes, giving "01" and the tail; for 257 it ends at 256,
  // giving "1" and the tail. The length must be at least 1.
  std::string tail;
  while (tail.size() + 2 < length) tail += "+0";
  return std::string(length - tail.size() - 1, '0') + "1" + tail;
}

TEST_F(OrvevalTest, HandTables) {
  // Times count from the start of the slide. With one keyframe at 2000 in a slide of 6000, time
  // 4000 gives Pos.T (4000-2000)/(6000-2000) = 0.5 and Angle 0.5*360 = 180; time 1500 lies before
  // the keyframe, so Angle is 0. In the "value" case the opacity halfway from 20 to 60 is 40,
  // which the formula doubles to 80.
  struct Case {
    int32_t length;
    std::string objects;
    std::string time;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      // The pan keeps the picture point steady: 40 where linear gives 20.
      {1000, Image("pan", "{P}", Key("Time=0\nZoom=200\nOffsX=40\n") + Key("Time=1000\nZoom=100\nOffsX=0\n")), "500",
       {{"Frame.S", "150"}, {"Frame.X", "40"}, {"Frame.T", "0.5"}}},
      // Equal keyframe times: the later one applies from that time on.
      {2000,
       Image("eq", "{E}",
             Key("Time=0\nOpacity=0\n") + Key("Time=1000\nOpacity=50\n") + Key("Time=1000\nOpacity=90\n") +
                 Key("Time=2000\nOpacity=0\n")),
       "1000", {{"Opacity", "90"}, {"Opacity.T", "0"}}},
      // One keyframe with a modifier: the groups it sets run on to the end
      // of the span while the values stay its own.
      {6000, Image("one", "{O}", Key("Time=2000\nOpacity=30\n" + Mod("Angle", "Pos.T*360"))), "4000",
       {{"Pos.T", "0.5"}, {"Opacity", "30"}, {"Angle", "180"}, {"Color.T", "0.5"}}},
      {6000, Image("one", "{O}", Key("Time=2000\nOpacity=30\n" + Mod("Angle", "Pos.T*360"))), "1500",
       {{"Opacity", "30"}, {"Angle", "0"}}},
      // Formulas: "value", a group's time, and the 256-byte limit.
      {1000, Image("v", "{V}", Key("Time=0\nOpacity=20\n" + Mod("Opacity", "value*2")) + Key("Time=1000\nOpacity=60\n")),
       "500", {{"Opacity", "80"}}},
      {1000, Image("t", "{T}", Key("Time=0\nOpacity=20\n" + Mod("Opacity", "Pos.T")) + Key("Time=1000\nOpacity=60\n")),
       "250", {{"Opacity", "0.25"}, {"Pos.T", "0.25"}}},
      {1000,
       Image("long", "{L}", Key("Time=0\n" + Mod("Opacity", Padded(256))) + Key("Time=1000\n")),
       "10", {{"Opacity", "1"}}},
      {1000,
       Image("long", "{L}", Key("Time=0\n" + Mod("Opacity", Padded(257))) + Key("Time=1000\n")),
       "10", {{"Opacity", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objects + " at " + c.time);
    std::string project = WriteProject("p.orv", c.length, c.objects);
    std::vector<std::string> lines = Run(project + " 2 " + c.time);
    // One line for the container and one for the single image; a fatal check, because both are
    // indexed below.
    ASSERT_EQ(lines.size(), 2u);
    // The container's line is compared only up to its first value, so its own numbers do not
    // matter here.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" Opacity")), "t=" + c.time + " Container Unknown");
    for (auto& [name, value] : c.fields) EXPECT_EQ(Field(lines[1], name), value) << name << " in " << lines[1];
  }
}

// The project a.orv is loaded first and b.orv replaces it. The lines come in the order of b.orv,
// and the objects whose GUID was in both are marked as kept, although their order is reversed.
// Only {7} is new.
TEST_F(OrvevalTest, AReloadKeepsPropsByGuid) {
  std::string first, second;
  for (const char* g : {"1", "2", "3", "4", "5", "6"}) first += Image(std::string("o") + g, std::string("{") + g + "}", "");
  for (const char* g : {"6", "5", "4", "3", "2", "1", "7"}) second += Image(std::string("o") + g, std::string("{") + g + "}", "");
  std::string a = WriteProject("a.orv", 1000, first);
  std::string b = WriteProject("b.orv", 1000, second);
  std::vector<std::string> lines = Run("--reload " + b + " " + a + " 2 0");
  ASSERT_EQ(lines.size(), 8u);
  const char* expected[] = {"Container Unknown kept", "Container/o6 Image kept", "Container/o5 Image kept",
                            "Container/o4 Image kept", "Container/o3 Image kept", "Container/o2 Image kept",
                            "Container/o1 Image kept", "Container/o7 Image new"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // Skips the four characters of "t=0 ", then compares just the path, type and mark, leaving out
    // the values that follow.
    EXPECT_EQ(lines[i].substr(4, std::string(expected[i]).size()), expected[i]);
  }
}

// The extra 1000 of "--out" makes the span 2000, and the SlideEnd keyframe lands at its end. Time
// 1000 is then halfway and gives 50, and 500 gives 25. Times outside the span, -20 and 9000, hold
// the first and last values.
TEST_F(OrvevalTest, TimesGoInTheirOrderAndTransitionsWidenTheSpan) {
  std::string project =
      WriteProject("p.orv", 1000, Image("o", "{O}", Key("Time=0\nOpacity=0\n") + Key("Time=0\nOrigin=SlideEnd\nOpacity=100\n")));
  std::vector<std::string> lines = Run("--out 1000 " + project + " 2 1000 500 -20 9000");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(Field(lines[1], "Opacity"), "50");
  EXPECT_EQ(Field(lines[3], "Opacity"), "25");
  EXPECT_EQ(Field(lines[5], "Opacity"), "0");
  EXPECT_EQ(Field(lines[7], "Opacity"), "100");
  EXPECT_EQ(lines[6].substr(0, 7), "t=9000 ");

  int code = 0;
  // The project has two slides, so slide 3 fails with 1, as a missing file does. A command line
  // without times gives 2.
  Run(project + " 3 0", &code);
  EXPECT_EQ(code, 1);
  Run(project + " 2", &code);
  EXPECT_EQ(code, 2);
  Run((dir_ / "missing.orv").string() + " 2 0", &code);
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace cv

/*
 * Checks how a show is opened, either packed in a container or as a project file on disk, and what
 * the project's text then decides: which file a name leads to, how a picture is turned, where
 * macros point and how colours are managed. A typical test writes a project, opens a locator from
 * it and asks the locator's accessor for streams or pictures. Opening a show also changes settings
 * shared by the process, so settings meant to overrule a project are made before it is opened, and
 * the fixture puts shared ones back after each test.
 */
#include "show/cvOrvLoader2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorProfile.h"
#include "show/ColorGradeGenerator.h"
#include "show/cvProjectTreeLock.h"
#include "tests/core/TestLogs.h"
#include "tests/show/AccessorTestTools.h"
#include "tests/show/ContainerFixture.h"
#include "tools/orvpack/OrvPacker.h"

namespace cv {
namespace {

using namespace accessortest;

TEST(FileMapLines, SplitAtTheFirstEqualsOutsideQuotes) {
  struct Case {
    std::u16string line;
    bool taken;
    std::u16string from, to;
  };
  // The leading semicolon may be missing. An equals sign within quotes belongs to the name, so the
  // second row splits at its second one. Spaces around an unquoted name are dropped, but a tab is
  // kept along with the space after it. A line with an empty side is refused, quoted or not.
  const Case cases[] = {
      {u";\"C:\\Old\\a.jpg\"=\"D:\\New\\a.jpg\"", true, u"C:\\Old\\a.jpg", u"D:\\New\\a.jpg"},
      {u";\"C:\\x=y\\a.jpg\" = \"b.jpg\"", true, u"C:\\x=y\\a.jpg", u"b.jpg"},
      {u"plain.png=other.png", true, u"plain.png", u"other.png"},
      {u";  spaced.png  =  \"quoted.png\"  ", true, u"spaced.png", u"quoted.png"},
      {u";\t tab.png=x.png", true, u"\t tab.png", u"x.png"},
      {u";a.png=", false, u"", u""},
      {u";a.png", false, u"", u""},
      {u";\"a=b\"", false, u"", u""},
      {u";=b.png", false, u"", u""},
      {u"; \"\" =b.png", false, u"", u""},
      {u";a.png= ", false, u"", u""},
      {u"", false, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.line));
    std::u16string from, to;
    EXPECT_EQ(ParseFileMapLine(c.line, from, to), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
  }
}

TEST(RotationLines, OnlyQuotedNamesWithTheFourOrientations) {
  struct Case {
    std::u16string line;
    bool taken;
    std::u16string name;
    int32_t orientation;
  };
  // The form is stricter than for the file map: a semicolon, a quoted name, an equals sign right
  // after it and one digit. Of the EXIF orientations the four without mirroring are taken, 1, 3, 6
  // and 8. The name comes back in upper case.
  const Case cases[] = {
      {u";\"C:\\Pics\\a.jpg\"=6", true, u"C:\\PICS\\A.JPG", 6},
      {u";\"b.jpg\"=1", true, u"B.JPG", 1},
      {u";\"b.jpg\"=3", true, u"B.JPG", 3},
      {u";\"b.jpg\"=8", true, u"B.JPG", 8},
      {u";\"b.jpg\"=2", false, u"", 0},
      {u";\"b.jpg\"=4", false, u"", 0},
      {u";\"b.jpg\"=5", false, u"", 0},
      {u";\"b.jpg\"=7", false, u"", 0},
      {u";\"b.jpg\"=6x", false, u"", 0},
      {u";\"b.jpg\" =6", false, u"", 0},
      {u"\"b.jpg\"=6", false, u"", 0},
      {u";b.jpg=6", false, u"", 0},
      {u";\"\"=6", false, u"", 0},
      {u";\"", false, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.line));
    std::u16string name;
    int32_t orientation = 0;
    EXPECT_EQ(ParseRotationLine(c.line, name, orientation), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(orientation, c.orientation);
  }
}

// The log of one test.
class CapturedLog {
 public:
  CapturedLog() : log_(New<cvtest::TCaptureLog>()) {
    log_->AddRef();
    SetCurrentLog(log_);
  }
  ~CapturedLog() {
    // The log is taken out of use before the reference held here goes, so nothing is written to a
    // freed object.
    SetCurrentLog(nullptr);
    log_->Free();
  }
  bool Holds(const std::u16string& text) {
    for (const std::u16string& line : log_->Lines())
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }

 private:
  cvtest::TCaptureLog* log_;
};

// A container written by hand, for directories the packer would not write.
std::vector<uint8_t> HandMadeContainer(const std::string& data, const std::string& directory, bool deflate = true) {
  // The layout is the data, the directory, 8 bytes with the directory's position, the four
  // characters .dne and 8 bytes with the size of all that precedes them. With 8 bytes of data and
  // a directory of 50 the position is 8 and the last number is 8 + 50 + 8 + 4 = 70.
  std::vector<uint8_t> out(data.begin(), data.end());
  std::vector<uint8_t> text(directory.begin(), directory.end());
  std::vector<uint8_t> deflated = deflate ? orvpack::DeflateRaw(text) : text;
  int64_t directoryPosition = static_cast<int64_t>(out.size());
  out.insert(out.end(), deflated.begin(), deflated.end());
  auto put64 = [&out](int64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(uint64_t(value) >> (8 * i)));
  };
  put64(directoryPosition);
  for (char c : std::string(".dne")) out.push_back(static_cast<uint8_t>(c));
  put64(static_cast<int64_t>(out.size()));
  return out;
}

// link.cnt takes two steps, first to C:\Old=Place\pic.cnt and from there to New\pic.cnt, where
// Pic.cnt and pic.cnt must count as equal. loop1.cnt and loop2.cnt lead to each other and never
// reach an entry.
const char kPackedProject[] =
    "[Main]\r\nOrvVersion=12.5\r\nColorManagement=*\r\n"
    "[FileMap]\r\n"
    ";\"C:\\Old=Place\\Pic.cnt\"=\"New\\pic.cnt\"\r\n"
    ";\"link.cnt\"=\"C:\\Old=Place\\pic.cnt\"\r\n"
    ";loop1.cnt=loop2.cnt\r\n;loop2.cnt=loop1.cnt\r\n"
    "[RotationState]\r\n;\"NEW\\PIC.CNT\"=6\r\n;\"wide.cnt\"=3\r\n";

class ShowLocatorTest : public TFolderTest {
 protected:
  // Opening a show leaves such settings behind for the whole process, so the next test would
  // otherwise start with the colours and macros of this one.
  void TearDown() override {
    SetCurrentShowLocator(nullptr);
    SetColorManagementOff(false);
    SetOutputColorProfile(nullptr, true);
    SetForcedOutputProfile(nullptr);
    SetColorManagementDisabled(false);
    SetPathModifiers(BuiltInPathModifiers());
    TFolderTest::TearDown();
  }

  std::u16string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    return WriteFile(name, std::string(bytes.begin(), bytes.end()));
  }

  std::u16string PackShow(const std::string& project, std::vector<orvpack::TPackEntry> extra = {}) {
    std::vector<orvpack::TPackEntry> entries = {{u"Project.orv", testing::Bytes(project), 1, true}};
    for (auto& entry : extra) entries.push_back(std::move(entry));
    orvpack::TPackOptions options;
    return WriteBytes("show.ovshow", orvpack::PackContainer(testing::HostBytes(), entries, options));
  }

  TRef<TOrvShowLocator> OpenPacked(const std::u16string& file, std::u16string* error = nullptr) {
    std::u16string text;
    auto locator = Own(OpenPackedShow(file, text));
    if (error) *error = text;
    return locator;
  }

  static bool Opens(TOrvShowLocator* locator, const std::u16string& name) {
    // The stream is released at once, leaving just the answer whether the name was found.
    return bool(Own(locator->Accessor->OpenStream(name)));
  }
};

TEST_F(ShowLocatorTest, PackedShowsServeTheirEntriesThroughTheFileMap) {
  auto locator = OpenPacked(PackShow(kPackedProject, {{u"New\\pic.cnt", testing::Bytes(CountedPicture(4, 3)), 0, true},
                                                      {u"wide.cnt|atlas", testing::Bytes(CountedPicture(5, 2)), 2, true}}));
  ASSERT_TRUE(locator);
  EXPECT_TRUE(locator->Packed);
  EXPECT_EQ(locator->ProjectName, u"Project.orv");
  EXPECT_EQ(locator->Version, u"12.5");
  EXPECT_EQ(locator->Accessor->Folder, ExtractFolder(Path("show.ovshow"), true));
  CapturedLog log;
  struct Case {
    std::u16string name;
    bool found;
  };
  // In a packed show a suffix is part of the entry's name: wide.cnt|atlas is found as written, but
  // neither another suffix nor the bare name leads to it. The container's own path exists on disk,
  // yet the lookup stays within the entries.
  const Case cases[] = {
      {u"New\\pic.cnt", true},
      {u"c:\\old=place\\PIC.CNT", true},
      {u"link.cnt", true},
      {u"wide.cnt|atlas", true},
      {u"wide.cnt|other", false},
      {u"wide.cnt", false},
      {u"loop1.cnt", false},
      {u"Project.orv", true},
      {Path("show.ovshow"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(Opens(locator.Get(), c.name), c.found);
  }
  // A limit on the steps ends the circle of loop1.cnt and loop2.cnt, and the log tells it apart
  // from a plain missing name.
  EXPECT_TRUE(log.Holds(u"FileMap chain too long, not found: "));
  // Orientation 6 turns a 4 x 3 picture into 3 x 4; the key is the name
  // asked for.
  auto rotated = Own(locator->Accessor->OpenImage(u"New\\pic.cnt"));
  EXPECT_EQ(rotated->Params.Size.cx, 3);
  EXPECT_EQ(rotated->Params.Size.cy, 4);
  auto mapped = Own(locator->Accessor->OpenImage(u"link.cnt"));
  EXPECT_EQ(mapped->Params.Size.cx, 4);
}

TEST_F(ShowLocatorTest, RotationHookTurnsByTheExifOrientation) {
  auto locator = OpenPacked(PackShow(
      "[RotationState]\r\n;\"a.jpg\"=1\r\n;\"b.jpg\"=3\r\n;\"c.jpg\"=6\r\n;\"d.jpg\"=8\r\n;\"e.jpg\"=5\r\n"));
  ASSERT_TRUE(locator);
  auto* source = dynamic_cast<TMappedFileSource*>(locator->Accessor->Source);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->PictureLoadHook.Callback);
  struct Case {
    std::u16string name;
    TPostLoadProc rotation;
    int32_t width, height;
  };
  // Orientation 1 needs no turn, and the line with 5 is refused, so e.jpg is treated like f.jpg,
  // which has no line. The lookup ignores case.
  const Case cases[] = {
      {u"A.JPG", nullptr, 400, 300},       {u"b.jpg", PostLoadRotate180, 400, 300},
      {u"c.jpg", PostLoadRotateCW, 300, 400}, {u"D.jpg", PostLoadRotateCCW, 300, 400},
      {u"e.jpg", nullptr, 400, 300},       {u"f.jpg", nullptr, 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    TImageParams params{c.name, {400, 300}, nullptr};
    // The hook returns the step to run after loading and puts the final size in params itself: a
    // quarter turn makes 400 x 300 into 300 x 400, a half turn keeps it.
    EXPECT_EQ(source->PictureLoadHook.Callback(source->PictureLoadHook.Data, &params), c.rotation);
    EXPECT_EQ(params.Size.cx, c.width);
    EXPECT_EQ(params.Size.cy, c.height);
  }
}

TEST_F(ShowLocatorTest, UnreadableEntriesOpenAsMissingAndTheLogSaysWhy) {
  const std::string data = "0123456789garbage-not-deflate";
  // The data is 29 bytes long. The project takes the first 10 as they are; damaged.cnt takes the
  // other 19, which do not inflate; beyond.cnt starts inside at 20 but runs past the end; far.cnt
  // starts past it.
  const std::string directory =
      "[Project.orv]\r\n_ps=0\r\n_sz=10\r\n_pm=0\r\n"
      "[damaged.cnt]\r\n_ps=10\r\n_sz=19\r\n_pm=1\r\n"
      "[beyond.cnt]\r\n_ps=20\r\n_sz=9999\r\n_pm=0\r\n"
      "[far.cnt]\r\n_ps=99999999\r\n_sz=4\r\n_pm=2\r\n";
  auto locator = OpenPacked(WriteBytes("hand.ovshow", HandMadeContainer(data, directory)));
  ASSERT_TRUE(locator);
  CapturedLog log;
  TRecordingTextMaker recording;
  for (const char16_t* name : {u"damaged.cnt", u"beyond.cnt", u"far.cnt"}) {
    SCOPED_TRACE(Utf8(name));
    EXPECT_FALSE(Opens(locator.Get(), name));
    EXPECT_TRUE(log.Holds(u"Packed entry cannot be read, not found: " + std::u16string(name)));
    auto picture = Own(locator->Accessor->OpenImage(name));
    // An entry that is listed but can't be read gets the message for a missing file, not the one
    // for a load error.
    EXPECT_EQ(Drawn().lines.at(0), u" Image not found ");
  }
}

TEST_F(ShowLocatorTest, PackedShowsThatCannotOpenSayWhy) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::u16string error;
  };
  // A project that can't be read and a directory without one give the same message. A file with no
  // container in it fails with an empty text, so the null locator, not the text, is the sign of
  // failure.
  const Case cases[] = {
      {"damaged-project.ovshow", HandMadeContainer("xxxxxxxx", "[Project.orv]\r\n_ps=0\r\n_sz=8\r\n_pm=1\r\n"),
       u"Executable SlideShow Open Error"},
      {"no-project.ovshow", HandMadeContainer("xxxxxxxx", "[Other]\r\n_ps=0\r\n_sz=8\r\n"),
       u"Executable SlideShow Open Error"},
      {"no-container.ovshow", testing::Bytes("just a file"), u""},
      // A directory that does not inflate.
      {"damaged-directory.ovshow", HandMadeContainer("xxxxxxxx", std::string("\xff\xff\xff\xff garbage"), false),
       u"Slide-show File Damaged"},
  };
  CapturedLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string error = u"unchanged";
    EXPECT_FALSE(OpenPacked(WriteBytes(c.name, c.bytes), &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(log.Holds(u"Packed entry cannot be read, not found: Project.orv"));
  std::u16string error;
  EXPECT_FALSE(OpenPacked(Path("absent.ovshow"), &error));
  EXPECT_EQ(error, u"Slideshow File not Found");
}

TEST_F(ShowLocatorTest, DiskProjectsMapNamesCutSuffixesAndSetTheirPathModifiers) {
  WriteFile("media/photo.cnt", CountedPicture(2, 2));
  WriteFile("themes/skin.ini", "[x]");
  // The accessor's folder is taken from opt_exefn: out/show.exe gives out/. Of the two %styles%
  // entries themes is tried first and user is the default.
  const std::string project = "[Main]\r\nopt_exefn=" + Utf8(Path("out/show.exe")) +
                              "\r\n[FileMap]\r\n;\"C:\\Authoring\\photo.cnt\"=\"" + Utf8(Path("media/photo.cnt")) +
                              "\"\r\n[PathModifiers]\r\nCount=2\r\nEnv0=%styles%\r\nPath0=" + Utf8(Path("themes")) +
                              "\r\nDef0=0\r\nEnv1=%styles%\r\nPath1=" + Utf8(Path("user")) + "\r\nDef1=1\r\n";
  auto locator = Own(OpenProjectShow(WriteFile("project.orv", project)));
  ASSERT_TRUE(locator);
  EXPECT_FALSE(locator->Packed);
  EXPECT_EQ(locator->Accessor->Folder, Path("out/"));
  struct Case {
    std::u16string name;
    bool found;
  };
  // For a disk project everything from the first bar on is cut, also where a second one follows,
  // so a name with a suffix still matches its line in the file map.
  const Case cases[] = {
      {u"c:\\authoring\\PHOTO.cnt", true},
      {u"C:\\Authoring\\photo.cnt|framesatlas", true},
      {Path("media/photo.cnt") + u"|x|y", true},
      {u"%styles%\\skin.ini", true},
      {u"%styles%\\absent.ini", false},
      {u"C:\\Authoring\\other.cnt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(Opens(locator.Get(), c.name), c.found);
  }
  EXPECT_EQ(ApplyPathModifiers(u"%styles%\\absent.ini"), Path("user") + u"\\absent.ini");
  // The project's table replaces the built-in one, which had %effects%, so this macro now stays as
  // written.
  EXPECT_EQ(ApplyPathModifiers(u"%effects%\\x.ini"), u"%effects%\\x.ini");
}

TEST_F(ShowLocatorTest, PathModifiersOfADiskProjectReplaceTheTableWhole) {
  struct Case {
    const char* section;
    size_t entries;
  };
  // Without the section the four built-in entries stay. A count of zero or less empties the table,
  // and one beyond kMaxPathModifiers is held to that limit.
  const Case cases[] = {
      {"", 4},
      {"[PathModifiers]\r\nCount=0\r\n", 0},
      {"[PathModifiers]\r\nCount=-3\r\n", 0},
      {"[PathModifiers]\r\nCount=1\r\nEnv0=%own%\r\nPath0=/tmp\r\n", 1},
      {"[PathModifiers]\r\nCount=2000000000\r\n", size_t(kMaxPathModifiers)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    SetPathModifiers(BuiltInPathModifiers());
    auto locator = Own(OpenProjectShow(WriteFile("p.orv", std::string("[Main]\r\n") + c.section)));
    ASSERT_TRUE(locator);
    EXPECT_EQ(GetPathModifiers().Items.size(), c.entries);
  }
  EXPECT_FALSE(Own(OpenProjectShow(Path("absent.orv"))));
}

// The colour management of a show, by "ColorManagement".
TEST_F(ShowLocatorTest, ColourManagementFollowsTheProject) {
  const std::u16string adobeFile = u"/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  const std::u16string pngFile = WriteFile("not-a-profile.icc", "\x89PNG\r\n\x1a\n" + std::string(200, 'p'));
  struct Case {
    std::u16string value;
    bool off;
    std::u16string profile;
    bool active;
  };
  // An empty value turns colour management off. An asterisk sets FunkyRGB as output but leaves the
  // show's own management inactive. Names ignore case, and a file that is absent or no profile
  // falls back to sRGB. The last row needs its file installed on the machine, since the profile is
  // expected to bear that path as its name.
  const Case cases[] = {
      {u"", true, u"", false},
      {u"*", false, u"FunkyRGB", false},
      {u"adobergb", false, u"AdobeRGB", true},
      {u"?", false, u"sRGB", true},
      {Path("absent.icc"), false, u"sRGB", true},
      {pngFile, false, u"sRGB", true},
      {u"C:\\Windows\\System32\\spool\\drivers\\color\\sRGB Color Space Profile.icm", false, u"sRGB", true},
      {adobeFile, false, adobeFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.value));
    // Both settings survive from the round before and would hide a project that fails to set them.
    SetColorManagementOff(false);
    SetOutputColorProfile(nullptr, true);
    auto locator = Own(OpenProjectShow(WriteFile("cm.orv", "[Main]\r\nColorManagement=" + Utf8(c.value) + "\r\n")));
    ASSERT_TRUE(locator);
    EXPECT_EQ(IsColorManagementOff(), c.off);
    if (!c.off) {
      EXPECT_EQ(GetOutputColorProfile()->Name, c.profile);
    }
    EXPECT_EQ(ShowColorManagementActive(), c.active);
  }
}

TEST_F(ShowLocatorTest, StartUpSettingsComeBeforeTheProject) {
  // The project's asterisk alone would give FunkyRGB and inactive management; the forced profile
  // wins over it.
  SetForcedOutputProfile(ProfileAdobeRGB);
  auto forced = Own(OpenProjectShow(WriteFile("a.orv", "[Main]\r\nColorManagement=*\r\n")));
  EXPECT_EQ(GetOutputColorProfile(), ProfileAdobeRGB);
  EXPECT_TRUE(ShowColorManagementActive());
  SetForcedOutputProfile(nullptr);
  SetDefaultProfileName(u"FunkyRGB");
  auto byDefault = Own(OpenProjectShow(WriteFile("b.orv", "[Main]\r\nColorManagement=?\r\n")));
  EXPECT_EQ(GetOutputColorProfile(), ProfileFunkyRGB);
  // TearDown does not reset the default name, so it is put back here.
  SetDefaultProfileName(u"sRGB");
  SetColorManagementDisabled(true);
  auto disabled = Own(OpenProjectShow(WriteFile("c.orv", "[Main]\r\nColorManagement=AdobeRGB\r\n")));
  EXPECT_TRUE(IsColorManagementOff());
  EXPECT_FALSE(ShowColorManagementActive());
}

TEST_F(ShowLocatorTest, PackedShowsTransformThroughTheirCachedCubes) {
  auto locator = OpenPacked(
      PackShow("[Main]\r\nColorManagement=*\r\n",
               {{u"ColorSpaceExe_AdobeRGB].CVGFX", testing::Bytes(DifferenceCube()), 1, true}}));
  ASSERT_TRUE(locator);
  // CreateColorTransform is given no locator; it reaches the packed cubes through the current one.
  SetCurrentShowLocator(locator.Get());
  EXPECT_FALSE(ShowColorManagementActive());
  EXPECT_EQ(GetOutputColorProfile(), ProfileFunkyRGB);
  auto transform = Own(CreateColorTransform(ProfileAdobeRGB, nullptr));
  ASSERT_TRUE(dynamic_cast<TEmbededColorTransform*>(transform.Get()));
  auto cube = Own(CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, R8G8B8));
  transform->TransformBitmap(cube.Get());
  // Red runs along a row, green from row to row and blue in steps of kColorCubeLevels rows, so
  // blue 5, green 7 and red 9 lie on row kColorCubeLevels * 5 + 7 at column 9. The expected
  // offsets 1, 2 and 3 differ by channel, so a mix-up of channels shows.
  TFColor grid = cube->Lines24(kColorCubeLevels * 5 + 7)[9];
  EXPECT_EQ(grid.B, ColorCubeLevel(5) + 1);
  EXPECT_EQ(grid.G, ColorCubeLevel(7) + 2);
  EXPECT_EQ(grid.R, ColorCubeLevel(9) + 3);
  EXPECT_FALSE(Own(CreateColorTransform(ProfileSRGB, ProfileAdobeRGB)));
  // A show that manages its colours itself uses the real transforms.
  auto managed = OpenPacked(PackShow("[Main]\r\nColorManagement=AdobeRGB\r\n"));
  SetCurrentShowLocator(managed.Get());
  auto real = Own(CreateColorTransform(ProfileSRGB, nullptr));
  EXPECT_TRUE(real);
  EXPECT_FALSE(dynamic_cast<TEmbededColorTransform*>(real.Get()));
}

TRefObject* MakeCountedSource(TFileAccessor*, TIniFile*) { return New<TRefObject>(); }

TEST_F(ShowLocatorTest, TheShowSourceIsMadeOnceOnFirstRequest) {
  // The factory has to be in place before the first GetSource, which is when the source is made.
  // It makes a new object per call, so a second call would show as a different pointer.
  TShowSourceFactoryFunc previous = SetShowSourceFactory(MakeCountedSource);
  auto locator = Own(OpenProjectShow(WriteFile("s.orv", "[Main]\r\n")));
  TRefObject* source = locator->GetSource();
  EXPECT_TRUE(source);
  EXPECT_EQ(locator->GetSource(), source);
  SetShowSourceFactory(previous);
  // The tree is shared through its lock for as long as the locator lives.
  auto lock = Own(FindProjectTreeLock(locator->ProjectTree));
  EXPECT_EQ(lock.Get(), locator->TreeLock());
  // After the reset this pointer serves as a key for the lookup and must not be followed.
  TIniFile* tree = locator->ProjectTree;
  locator.Reset();
  // The test still holds a reference to the lock, yet the lookup finds none: the entry goes with
  // the locator.
  EXPECT_FALSE(Own(FindProjectTreeLock(tree)));
}

}  // namespace
}  // namespace cv

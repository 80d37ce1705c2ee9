/*
 * Follows an icon location, a path with an optional ",index" or ",-name", from its text to a
 * picture. OpenIconLocation opens an icon file, or finds a group in a module and turns it into
 * icon file bytes with BuildIcoFromGroup; LoadIconFromLocation then selects and decodes an image,
 * and the replaceable icon service sits above both. Test icons have one solid colour, so the
 * centre pixel tells which group was found. The system library cache, the installed service and
 * the screen resolution are shared by the whole process, and the fixtures reset them around each
 * test.
 */
#include "imaging/cvIconUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvIcoFile.h"
#include "imaging/cvImage.h"
#include "imaging/cvPEResources.h"
#include "imaging/cvPixelFormat.h"
#include "tests/core/EnvScope.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// Opaque colours, so none of them can be mistaken for the 0 that ColourAt returns when there is no
// icon.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

std::u16string U16(const std::string& s) { return Utf8ToUtf16(s); }

// An icon file of one colour with the given sizes, made by ImageMagick.
std::string MakeIcon(const std::string& colour, const std::string& sizes) {
  std::string path = FixturePath(colour + "-" + sizes + ".ico");
  // Files are reused by name, which is why the colour and the sizes are both part of it. With
  // several sizes the name contains a comma, so such a path cannot serve directly as the location
  // of an icon file.
  if (!fs::exists(path))
    RunTool(kConvert + " -size 64x64 xc:" + colour + " -define icon:auto-resize=" + sizes + " '" + path + "'");
  return path;
}

// A module whose group icons are the ICON lines of a resource script
// ("NAME colour sizes"), linked by the MinGW tools; empty when they fail.
std::string MakeModule(const std::string& name, const std::vector<std::vector<std::string>>& groups) {
  std::string rc = FixturePath(name + ".rc"), obj = FixturePath(name + ".o"), exe = FixturePath(name + ".dll");
  std::string script;
  // The first item of a group is its resource name, which may be text or a number. A line reads
  // like 5 ICON "path".
  for (const auto& g : groups) script += g[0] + " ICON \"" + MakeIcon(g[1], g[2]) + "\"\n";
  WriteFileBytes(rc, script);
  // The object holds only resources and no code, so the linker is given 0 as the entry point. The
  // script has no directives, so cat can stand in for a preprocessor.
  if (!RunTool("x86_64-w64-mingw32-windres --preprocessor=cat '" + rc + "' -O coff -o '" + obj + "'") ||
      !RunTool("x86_64-w64-mingw32-ld '" + obj + "' -o '" + exe + "' -e 0 --subsystem windows"))
    return "";
  return exe;
}

// Three groups in resource-directory order: MAINICON (red, two sizes), 5
// (green), 7 (blue).
const std::string& ThreeGroupModule() {
  // Built once per process, because running the tools is slow and several tests read the module. A
  // failure leaves the path empty, and callers must check for that.
  static const std::string path =
      MakeModule("three", {{"MAINICON", "red", "16,32"}, {"5", "lime", "32"}, {"7", "blue", "32"}});
  return path;
}

uint32_t CentrePixel(TImage* image) {
  TBitmap* bitmap = image->GetBitmap();
  uint32_t pixel = 0;
  // Reads a single pixel from the middle, at (16, 16) in a 32 x 32 image, away from the borders.
  bitmap->GetPixels32(std::span<uint32_t>(&pixel, 1), 0, bitmap->Width / 2, bitmap->Height / 2, 1);
  return pixel;
}

// The colour of the icon a location gives at 32 x 32; 0 for none.
uint32_t ColourAt(const std::u16string& location) {
  // The false asks for no reduction, so the picture comes in the size stored in the file.
  auto image = Own(LoadIconFromLocation(location, 32, 32, false));
  return image ? CentrePixel(image.Get()) : 0;
}

TEST(cvIconUtils, IconExtensionsAndShellNumbers) {
  struct Ext {
    const char16_t* Text;
    bool Want;
  } exts[] = {{u".ico", true}, {u".ICO", true}, {u".Cur", true}, {u".icon", false}, {u"ico", false}, {u"", false}};
  for (const Ext& e : exts) EXPECT_EQ(IsIconExtension(e.Text), e.Want) << Utf16ToUtf8(e.Text);
  // Numbers of the system library on the left, shell library numbers on the right. The rows 23 to
  // 116 and 98 to 5 return in the fallback test below.
  const std::map<int32_t, int32_t> table = {{2, 1},   {15, 1},  {23, 116}, {28, 6},  {29, 6},   {30, 12},
                                            {37, 12}, {31, 11}, {32, 9},   {36, 9},  {75, 9},   {33, 10},
                                            {34, 13}, {35, 8},  {143, 172}, {174, 4}, {0, 5},    {98, 5}};
  for (const auto& [n, want] : table) EXPECT_EQ(MapShellIconIndex(n), want) << n;
}

// The text after the last comma is an index counted from 0, or a resource name when it starts with
// a minus sign. Text that is no number counts as index 0, and an empty name means the main icon. A
// second comma becomes part of the path: ",0,1" looks for a file whose name ends in ",0", which
// does not exist.
TEST(cvIconUtils, LocationsInModules) {
  const std::string& module = ThreeGroupModule();
  ASSERT_FALSE(module.empty());
  std::u16string path = U16(module);
  struct Case {
    const char* Name;
    std::u16string Location;
    uint32_t Want;
  } cases[] = {
      {"no comma: MAINICON", path, kRed},
      {"index 2 is the third", path + u",2", kBlue},
      {"index 1", path + u",1", kGreen},
      {"not a number", path + u",x", kRed},
      {"empty name", path + u",-", kRed},
      {"by name", path + u",-7", kBlue},
      {"by name text", path + u",-MAINICON", kRed},
      {"names are exact", path + u",-mainicon", 0},
      {"index past the groups", path + u",3", 0},
      {"no such name", path + u",-9", 0},
      {"the last comma separates", path + u",0,1", 0},
      {"missing module", U16(FixturePath("missing.dll")) + u",0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ColourAt(c.Location), c.Want) << c.Name;

  auto ico = Own(OpenIconLocation(path + u",0"));
  ASSERT_TRUE(ico);
  EXPECT_EQ(ico->Name, path + u",0");
  EXPECT_EQ(ico->Count, 2);
  // The position 6 + 2 * 16 = 38 is the end of the directory: opening has read no image yet, and
  // the images are read when they are selected.
  EXPECT_EQ(ico->Stream->GetPosition(), 6 + 2 * kIconDirEntrySize);
  auto small = Own(ico->SelectImage(16, 16, false));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->GetBitmap()->Width, 16);
}

TEST(cvIconUtils, IconAndCursorFiles) {
  std::string ico = FixturePath("App.ICO");
  // The copy gets a path without a comma, and the upper-case extension shows that the letter case
  // does not matter.
  fs::copy_file(MakeIcon("red", "16,32"), ico, fs::copy_options::overwrite_existing);
  std::string png = FixturePath("cursor.png"), cur = FixturePath("arrow.cur");
  ASSERT_TRUE(RunTool(kConvert + " -size 8x8 xc:blue '" + png + "'"));
  ASSERT_TRUE(RunTool("icotool -c --cursor --hotspot-x=1 --hotspot-y=1 -o '" + cur + "' '" + png + "'"));
  EXPECT_EQ(ColourAt(U16(ico)), kRed);
  // With a comma the file is taken for a module, and an icon file is none.
  EXPECT_EQ(ColourAt(U16(ico) + u",0"), 0u);
  auto cursor = Own(OpenIconLocation(U16(cur)));
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->IsCursor);
  // A missing file answers null, unlike the damaged one below, which throws. Callers have to
  // handle both.
  EXPECT_FALSE(OpenIconLocation(U16(FixturePath("missing.ico"))));
  // A directory cut short is a read error of the icon reader.
  std::string cut = FixturePath("cut.ico");
  WriteFileBytes(cut, ReadFileBytes(ico).substr(0, 10));
  // Ten bytes cover the 6-byte header and 4 bytes of the first entry.
  EXPECT_THROW(OpenIconLocation(U16(cut)), EStreamReadError);
}

TEST(cvIconUtils, GroupConversion) {
  std::string bytes = ReadFileBytes(ThreeGroupModule());
  ASSERT_FALSE(bytes.empty());
  auto module = Own(StreamOf(bytes));
  auto list = Own(New<TPEResourceList>());
  ASSERT_TRUE(list->LoadFromStream(module.Get()));
  TPEResourceItem* group = FindPEResource(list.Get(), kGroupIconResType, kMainIconName);
  ASSERT_TRUE(group);
  auto output = Own(New<TMemoryStream>());
  // An arbitrary position, which shows that the conversion puts the module stream back where it
  // found it.
  module->SetPosition(123);
  ASSERT_TRUE(BuildIcoFromGroup(module.Get(), output.Get(), group));
  EXPECT_EQ(module->GetPosition(), 123);
  // A directory of 16-byte entries whose images follow one another.
  output->SetPosition(0);
  auto ico = Own(New<TIcoFile>(output.Get(), false, u"group"));
  ASSERT_EQ(ico->Count, 2);
  // Two entries put the first image at 6 + 32 = 38, and the sizes then add up to the end of the
  // stream, which leaves no gaps and no trailing bytes.
  uint32_t expectedOffset = 6 + 2 * kIconDirEntrySize;
  for (const TIconDirEntry& e : ico->Entries) {
    EXPECT_EQ(e.Offset, expectedOffset);
    expectedOffset += e.Size;
  }
  EXPECT_EQ(output->GetSize(), int64_t(expectedOffset));

  // A missing argument is answered with false, and so is a resource of the wrong type, here a
  // single icon passed as a group.
  EXPECT_FALSE(BuildIcoFromGroup(nullptr, output.Get(), group));
  EXPECT_FALSE(BuildIcoFromGroup(module.Get(), nullptr, group));
  EXPECT_FALSE(BuildIcoFromGroup(module.Get(), output.Get(), nullptr));
  TPEResourceItem* single = FindPEResource(list.Get(), kSingleIconResType, u"1");
  ASSERT_TRUE(single);
  EXPECT_FALSE(BuildIcoFromGroup(module.Get(), output.Get(), single));

  // The second entry of the group names a single icon that is not there.
  std::string damaged = bytes;
  // A group entry is 14 bytes and ends in the 2-byte number of its single icon, at offset 12. This
  // skips the 6-byte header and the first entry to reach the number in the second. Bytes E7 03,
  // low byte first, make 999, a number that no icon in this module has.
  size_t idAt = size_t(group->DataPos) + 6 + kGroupIconEntrySize + 12;
  damaged[idAt] = char(0xE7);
  damaged[idAt + 1] = char(0x03);
  std::string path = FixturePath("damaged.dll");
  WriteFileBytes(path, damaged);
  EXPECT_EQ(ColourAt(U16(path)), 0u);
  // A single icon whose size reaches past the end of the module.
  TPEResourceItem* second = FindPEResource(list.Get(), kSingleIconResType, u"2");
  ASSERT_TRUE(second);
  // The data starts after the beginning of the file, so a size equal to the whole file must run
  // past its end. This changes the shared list item, so it has to come last in the test.
  second->Size = uint32_t(bytes.size());
  EXPECT_FALSE(BuildIcoFromGroup(module.Get(), output.Get(), group));
}

// A hand-made module: a group whose entries all name single icon 1, and
// that icon's bytes after it.
TEST(cvIconUtils, GroupsThatNameOneImageManyTimes) {
  // One entry asks for 1000 bytes of images from a module of 6 + 14 + 1000 = 1020 bytes. Two ask
  // for 2000 from one of 1034 and are refused. Without a limit, 60000 entries would turn a module
  // of about 841 KB into 60 MB of output.
  constexpr uint32_t kImageSize = 1000;
  struct Case {
    uint16_t Entries;
    bool Built;
  } cases[] = {{1, true}, {2, false}, {60000, false}};
  for (const Case& c : cases) {
    TByteWriter w;
    w.U16(0).U16(1).U16(c.Entries);
    for (uint32_t i = 0; i < c.Entries; ++i) w.U8(32).U8(32).U8(0).U8(0).U16(1).U16(32).U32(kImageSize).U16(1);
    const uint32_t imageAt = uint32_t(w.Bytes.size());
    // Filler that is no valid icon image: the conversion copies image bytes without decoding them.
    w.Raw(std::string(kImageSize, '\x5A'));
    auto module = Own(StreamOf(w.Bytes));
    auto list = Own(New<TPEResourceList>());
    auto* group = New<TPEResourceItem>();
    // BuildIcoFromGroup is given only the group, so it has to reach the single icons through the
    // list that owns it.
    group->Owner = list.Get();
    group->ResType = kGroupIconResType;
    group->ResName = kMainIconName;
    auto* single = New<TPEResourceItem>();
    single->Owner = list.Get();
    single->ResType = kSingleIconResType;
    single->ResName = u"1";
    single->DataPos = imageAt;
    single->Size = kImageSize;
    list->Items->Add(group);
    list->Items->Add(single);
    auto output = Own(New<TMemoryStream>());
    EXPECT_EQ(BuildIcoFromGroup(module.Get(), output.Get(), group), c.Built) << c.Entries;
    if (c.Built) {
      // The 6-byte header, one 16-byte entry and the image: 1022 bytes.
      EXPECT_EQ(output->GetSize(), int64_t(6 + 16 + kImageSize));
    }
  }
}

using testing::EnvScope;

// A Windows folder of its own for each test; the system library is looked
// up afresh in it.
class SystemLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps the folders apart, and a folder left by an earlier run is removed first,
    // since an old library in it would change the result.
    root_ = FixturePath(std::string("windows-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ + "/system32");
    env_ = std::make_unique<EnvScope>("SYSTEMROOT", root_.c_str());
    // Comes after the variable is set, so that the next request searches the new folder and not
    // the library found before.
    ReleaseSystemIconCache();
  }
  void TearDown() override {
    // Drops the library of this test's folder while the variable still points there, so that later
    // tests do not inherit it.
    ReleaseSystemIconCache();
    env_.reset();
  }
  void Place(const std::string& module, const std::string& relative) {
    // Creates the parent folder as well, because SetUp makes only system32 and a test may place a
    // file elsewhere, such as in Sysnative.
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    fs::copy_file(module, root_ + "/" + relative, fs::copy_options::overwrite_existing);
  }

  std::string root_;
  std::unique_ptr<EnvScope> env_;
};

TEST_F(SystemLibraryTest, OpenedOnceAndKept) {
  std::string module = MakeModule("imageres", {{"98", "lime", "32"}, {"99", "blue", "32"}});
  ASSERT_FALSE(module.empty());
  const std::u16string location = u"%SystemRoot%\\system32\\imageres.dll,-98";
  EXPECT_EQ(ColourAt(location), 0u);  // nothing placed yet
  // The earlier request found nothing; the release makes the next one search again now that the
  // file will be there.
  ReleaseSystemIconCache();
  Place(module, "system32/imageres.dll");
  EXPECT_EQ(ColourAt(location), kGreen);
  // The second request uses the library already open.
  fs::remove(root_ + "/system32/imageres.dll");
  // With the file gone from the disk, green can only come from the library kept since the first
  // request.
  EXPECT_EQ(ColourAt(location), kGreen);
  // Folder and file names match in any letter case. Index 1 is the second group, 99, which is
  // blue.
  EXPECT_EQ(ColourAt(u"%SYSTEMROOT%\\System32\\IMAGERES.DLL,1"), kBlue);
  // The same file named by its expanded path shares the library too.
  EXPECT_EQ(ColourAt(U16(root_) + u"\\system32\\imageres.dll,-99"), kBlue);
}

TEST_F(SystemLibraryTest, NativeLibraryFirstAndTheShellLibraryLast) {
  // The number 98 is green in one library and blue in the other, so the colour tells which folder
  // was searched first.
  std::string system = MakeModule("sys32", {{"98", "lime", "32"}});
  std::string native = MakeModule("native", {{"98", "blue", "32"}});
  // Groups are sorted by number in the module, so index 0 is group 5 although 116 is written
  // first.
  std::string shell = MakeModule("shell32", {{"116", "blue", "32"}, {"5", "red", "32"}});
  ASSERT_FALSE(system.empty() || native.empty() || shell.empty());
  Place(system, "system32/imageres.dll");
  Place(native, "Sysnative/imageres.dll");
  EXPECT_EQ(ColourAt(u"%SystemRoot%\\system32\\imageres.dll,-98"), kBlue);

  // Both copies of the system library are removed and the cache is emptied, otherwise the open
  // library would go on answering and the fallback would not be reached.
  ReleaseSystemIconCache();
  fs::remove(root_ + "/system32/imageres.dll");
  fs::remove(root_ + "/Sysnative/imageres.dll");
  Place(shell, "system32/shell32.dll");
  // Numbers of the system library become the shell library's.
  EXPECT_EQ(ColourAt(u"%SystemRoot%\\system32\\imageres.dll,-23"), kBlue);
  EXPECT_EQ(ColourAt(u"%SystemRoot%\\system32\\imageres.dll,-98"), kRed);
  // An index is no number to map: the first group, 5.
  EXPECT_EQ(ColourAt(u"%SystemRoot%\\system32\\imageres.dll,0"), kRed);
  // The shell library named itself keeps its own numbers.
  EXPECT_EQ(ColourAt(u"%SystemRoot%\\system32\\shell32.dll,-5"), kRed);
}

TEST_F(SystemLibraryTest, NoLibraryAnswersNil) {
  // Lives inside the test body, so it ends before TearDown drops the fixture's own setting, and
  // the two are undone in reverse order.
  EnvScope noRoot("SYSTEMROOT", nullptr);
  ReleaseSystemIconCache();
  EXPECT_FALSE(OpenIconLocation(u"%SystemRoot%\\system32\\imageres.dll,-98"));
  EXPECT_FALSE(OpenIconLocation(u"%SystemRoot%\\system32\\imageres.dll"));
}

// Loads through the location functions, as the platform's service does,
// and remembers the sizes asked for.
class TTestIconUtils : public TIconUtils {
 public:
  std::vector<std::pair<int32_t, int32_t>> Asked;
  std::u16string Registered = u"registered";
  TImage* LoadIcon(const std::u16string& location, int32_t width, int32_t height) override {
    Asked.emplace_back(width, height);
    // Allows reduction, unlike ColourAt, so a 48 x 48 icon may arrive as 24 x 24.
    return LoadIconFromLocation(location, width, height, true);
  }
  void GetRegisteredIconLocation(const std::u16string&, std::u16string& location) override { location = Registered; }
  bool GetFolderIconInfo(const std::u16string&, std::u16string& location, std::u16string& displayName) override {
    location = u"folder.ico";
    displayName = u"shown";
    return true;
  }
};

class IconServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetIconUtils(nullptr);
    SetPixelsPerInchSource(previousSource_);
  }
  // Runs when the fixture is constructed: it installs the default resolution and keeps the
  // previous source, which TearDown puts back.
  TPixelsPerInchSource previousSource_ = SetPixelsPerInchSource(nullptr);
};

TEST_F(IconServiceTest, TheBaseServiceAnswersNothing) {
  SetIconUtils(nullptr);
  TIconUtils* base = GetIconUtils();
  ASSERT_TRUE(base);
  EXPECT_EQ(GetIconUtils(), base);
  // Filled with text beforehand, so that the checks prove that the outputs are cleared and not
  // just left alone.
  std::u16string location = u"x", name = u"y";
  base->GetDialogIconLocation(1, location);
  EXPECT_EQ(location, u"");
  location = u"x";
  base->GetFileIconLocation(u"a.txt", location);
  EXPECT_EQ(location, u"");
  location = u"x";
  EXPECT_FALSE(base->GetFolderIconInfo(u"/", location, name));
  EXPECT_EQ(location + name, u"");
  EXPECT_FALSE(base->LoadIcon(U16(MakeIcon("red", "16,32")), 32, 32));
  TIconImageInfo info = GetIconImage(U16(MakeIcon("red", "16,32")), 0, 0);
  EXPECT_FALSE(info.Image);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.Height, 0);

  auto* service = New<TTestIconUtils>();
  SetIconUtils(service);
  EXPECT_EQ(GetIconUtils(), service);
  GetIconUtils()->GetFileIconLocation(u"a.txt", location);
  EXPECT_EQ(location, u"registered");
  EXPECT_TRUE(GetIconUtils()->GetFolderIconLocation(u"/", location));
  EXPECT_EQ(location, u"folder.ico");
}

TEST_F(IconServiceTest, SizedPictures) {
  auto* service = New<TTestIconUtils>();
  SetIconUtils(service);
  // A single size keeps the comma out of the file name, so the path is read as an icon file and
  // not as a module with an index.
  std::u16string large = U16(MakeIcon("red", "48"));
  EXPECT_FALSE(LoadIconImageSized(u"", false, 20, 20));
  // An empty location is turned down before the service is asked.
  EXPECT_TRUE(service->Asked.empty());

  // Reduced to the 24 x 24 level, then resized exactly.
  auto exact = Own(LoadIconImageSized(large, true, 20, 20));
  ASSERT_TRUE(exact);
  TBitmap* bitmap = exact->GetBitmap();
  EXPECT_EQ(bitmap->Width, 20);
  EXPECT_EQ(bitmap->Height, 20);
  EXPECT_EQ(bitmap->PixelFormat, A8R8G8B8);
  EXPECT_EQ(CentrePixel(exact.Get()), kRed);
  // Without the exact flag the reduced level is returned as it is: 48 halves to 24, and 24 is
  // below twice 20, so halving stops there.
  auto loose = Own(LoadIconImageSized(large, false, 20, 20));
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->GetBitmap()->Width, 24);
  // A height of 0 takes over the width, so 48 x 48 is requested and the icon already fits.
  auto fits = Own(LoadIconImageSized(large, true, 48, 0));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->Params.Size.cx, 48);
  EXPECT_EQ(service->Asked.back(), std::make_pair(48, 48));

  // No size given: 32 at 96 dpi, scaled to the screen.
  SetPixelsPerInchSource([] { return 144; });
  TIconImageInfo info = GetIconImage(large, 0, 0);
  EXPECT_EQ(service->Asked.back(), std::make_pair(48, 48));
  ASSERT_TRUE(info.Image);
  EXPECT_EQ(info.Width, 48);
  EXPECT_EQ(info.Height, 48);
  // The info holds a plain pointer that the caller has to free; the other pictures in this test
  // are freed by Own.
  info.Image->Free();
  SetPixelsPerInchSource(nullptr);
  // The missing width is requested as 32, but the info reports the 48 of the picture received. The
  // given height of 30 is returned as passed, although the picture is 48 high.
  info = GetIconImage(large, 0, 30);
  EXPECT_EQ(service->Asked.back(), std::make_pair(32, 30));
  ASSERT_TRUE(info.Image);
  EXPECT_EQ(info.Width, 48);
  EXPECT_EQ(info.Height, 30);
  info.Image->Free();
  info = GetIconImage(U16(FixturePath("missing.ico")), 16, 16);
  EXPECT_FALSE(info.Image);
  // Without a picture both sizes are 0, even though 16 x 16 was requested.
  EXPECT_EQ(info.Width + info.Height, 0);
}

}  // namespace
}  // namespace cv

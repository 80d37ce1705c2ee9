/*
 * Checks how the files of a show are opened by name as pictures or streams, and what comes back
 * when a name leads nowhere. An accessor works through its Source, which its clones share, and
 * pictures of one name from one Source share a Store that is decoded once while a picture still
 * holds it. Resolvers can answer a name instead of a file, and macros in a name are replaced
 * through a table of folders. That table and the cache counters outlive a test, so tests compare
 * counts with those at their start and put the table back.
 */
#include "show/cvOrvFileAccessor2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "imaging/cvImage.h"
#include "tests/show/AccessorTestTools.h"
#include "tests/show/ContainerFixture.h"

namespace cv {
namespace {

using namespace accessortest;

class FileAccessorTest : public TFolderTest {
 protected:
  TRef<TFileAccessor> DiskAccessor() { return Own(CreateDiskFileAccessor()); }
};

TEST_F(FileAccessorTest, PicturesOfOneSourceShareOneDecodeAndComeBackAfterRelease) {
  const std::u16string name = WriteFile("a.cnt", CountedPicture(4, 3));
  auto accessor = DiskAccessor();
  const int before = DecodeCount().load();
  const int liveBefore = ImageCacheLiveCount();
  auto first = Own(accessor->OpenImage(name));
  auto second = Own(accessor->OpenImage(name));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Store, second->Store);
  EXPECT_EQ(first->Params.Size.cx, 4);
  EXPECT_EQ(DecodeCount().load(), before + 1);
  // Another letter case is the same name.
  std::u16string upper = name;
  // Five characters is the length of a.cnt, so just the file name changes case and the folder
  // stays.
  upper.replace(upper.size() - 5, 5, u"A.CNT");
  auto third = Own(accessor->OpenImage(upper));
  EXPECT_EQ(third->Store, first->Store);
  // A clone is one more picture of the same entry.
  auto clone = Own(first->Clone());
  EXPECT_NE(dynamic_cast<cvOrvFileAccessor2::TOrvImage*>(clone.Get()), nullptr);
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore + 1);
  first.Reset();
  second.Reset();
  third.Reset();
  // The clone alone must keep the entry alive.
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore + 1);
  clone.Reset();
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore);
  // The entry went with its last picture, so this open has to decode again.
  auto again = Own(accessor->OpenImage(name));
  EXPECT_EQ(DecodeCount().load(), before + 2);
}

TEST_F(FileAccessorTest, EachSourceDecodesForItself) {
  const std::u16string name = WriteFile("b.cnt", CountedPicture(2, 2));
  auto one = DiskAccessor();
  auto other = DiskAccessor();
  const int before = DecodeCount().load();
  auto a = Own(one->OpenImage(name));
  auto b = Own(other->OpenImage(name));
  // A clone of the accessor uses the same Source, so its picture comes from the Store already made
  // there: three opens, two decodes.
  auto clone = Own(one->Clone());
  auto c = Own(clone->OpenImage(name));
  EXPECT_NE(a->Store, b->Store);
  EXPECT_EQ(a->Store, c->Store);
  EXPECT_EQ(DecodeCount().load(), before + 2);
}

// A loader's exception reaches the caller, and the entry it made is not
// kept alive by the failed request.
TEST_F(FileAccessorTest, ALoaderExceptionLeavesNoEntryBehind) {
  const std::u16string name = WriteFile("c.boom", "anything");
  auto accessor = DiskAccessor();
  const int liveBefore = ImageCacheLiveCount();
  EXPECT_THROW(Own(accessor->OpenImage(name)), TCommonException);
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore);
  // The second request has to fail in the same way and not find an entry left half made by the
  // first.
  EXPECT_THROW(Own(accessor->OpenImage(name)), TCommonException);
  EXPECT_EQ(ImageCacheLiveCount(), liveBefore);
}

TEST_F(FileAccessorTest, MissingAndUndecodableFilesGiveThePlaceholder) {
  TRecordingTextMaker recording;
  const std::u16string garbage = WriteFile("pics/garbage.cnt", "not a picture");
  auto accessor = DiskAccessor();
  struct Case {
    std::u16string name;
    std::u16string message;
    std::u16string lastPart;
  };
  // A file that is absent and one that exists but can't be decoded get different messages. The
  // last row is a Windows path, whose last part must be found after a backslash on whatever system
  // runs the test.
  const Case cases[] = {
      {Path("pics/absent.png"), u" Image not found ", u" absent.png "},
      {garbage, u" Image load error: ", u" garbage.cnt "},
      {u"C:\\Show\\Pictures\\photo.jpg", u" Image not found ", u" photo.jpg "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    auto picture = Own(accessor->OpenImage(c.name));
    ASSERT_TRUE(picture);
    EXPECT_EQ(Drawn().lines, (std::vector<std::u16string>{c.message, c.lastPart}));
    EXPECT_EQ(Drawn().scale, 0.5);
    EXPECT_EQ(Drawn().textColor, 0xFFE6E6E6u);
    EXPECT_EQ(Drawn().background, 0xFF646464u);
  }
  // The second argument tells whether the file is there, the third chooses the wording for a
  // video.
  EXPECT_EQ(MissingFilePictureLines(u"a\\clip.mp4", false, true)[0], u" Video not found ");
  EXPECT_EQ(MissingFilePictureLines(u"a\\clip.mp4", true, true)[0], u" Video load error: ");
}

// A name part longer than 256 characters is written as its first 256 and an
// ellipsis (one less where the 256th starts a surrogate pair); a name of a
// mebibyte gives a line of the same length.
TEST(MissingFilePicture, ALongNameIsCutWithAnEllipsis) {
  // The limit applies to the last part of a name: 256 characters stay whole and 257 are the first
  // to be cut, while the 300-character folder before photo.jpg has no effect.
  const std::u16string exact(256, u'n'), longer(257, u'n'), huge(1 << 20, u'x');
  const std::u16string pair = std::u16string(255, u'p') + u"\U0001F600" + u"tail";
  struct Case {
    std::u16string name;
    std::u16string part;
  } cases[] = {
      {u"C:\\Show\\" + exact, exact},
      {u"C:\\Show\\" + longer, std::u16string(256, u'n') + u"\u2026"},
      {u"C:\\" + std::u16string(300, u'd') + u"\\photo.jpg", u"photo.jpg"},
      {huge, std::u16string(256, u'x') + u"\u2026"},
      {pair, std::u16string(255, u'p') + u"\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(MissingFilePictureLines(c.name, false, false)[1], u" " + c.part + u" ");
  }
}

class Resolving : public TRefObject {
 public:
  int calls = 0;
  TImage* Resolve(TFileSource*, const std::u16string& name) {
    ++calls;
    // Null says that the name is not one of this resolver's. Searching at position 0 alone makes
    // this a test of how the name begins.
    if (name.rfind(u"Button: ", 0) != 0) return nullptr;
    return WrapBitmapAsImage(CreateSysBitmap(7, 5, A8R8G8B8), true, name);
  }
};

TEST_F(FileAccessorTest, ResolversServeTheirNamesUntilTheirHandleGoes) {
  TRecordingTextMaker recording;
  auto accessor = DiskAccessor();
  auto resolver = Own(New<Resolving>());
  // The registration lasts as long as the handle: releasing it takes the resolver out of the
  // Source.
  auto handle = Own(accessor->Source->AddResolver(TResolverMethod::Of<&Resolving::Resolve>(resolver.Get())));
  EXPECT_EQ(accessor->Source->ResolverCount(), 1);
  auto button = Own(accessor->OpenImage(u"Button: 1:2:3"));
  EXPECT_EQ(button->Params.Size.cx, 7);
  EXPECT_EQ(Drawn().calls, 0);
  // The picture goes first, since a live cache entry could answer the second open without asking a
  // resolver.
  button.Reset();
  handle.Reset();
  EXPECT_EQ(accessor->Source->ResolverCount(), 0);
  const int asked = resolver->calls;
  auto missing = Own(accessor->OpenImage(u"Button: 1:2:3"));
  EXPECT_EQ(resolver->calls, asked);
  EXPECT_EQ(Drawn().calls, 1);
}

TEST_F(FileAccessorTest, AHandleOutlivingItsSourceIsDetachedAndHarmless) {
  auto resolver = Own(New<Resolving>());
  TRef<TCallbackHandle> handle;
  {
    // The accessor's scope ends before the handle's, which destroys the Source while a
    // registration is still held.
    auto accessor = DiskAccessor();
    handle = Own(accessor->Source->AddResolver(TResolverMethod::Of<&Resolving::Resolve>(resolver.Get())));
    EXPECT_EQ(handle->Owner(), accessor->Source);
  }
  EXPECT_EQ(handle->Owner(), nullptr);
  handle.Reset();
}

TEST_F(FileAccessorTest, StreamsOfDiskNamesWithSuffixesAndMacros) {
  WriteFile("show/track.mp3", "music bytes");
  auto accessor = DiskAccessor();
  struct Case {
    std::u16string name;
    bool found;
  };
  // In a disk name the part from the bar on is cut before the file is looked for. A folder exists
  // but gives no stream, and a macro missing from the table leaves a name that is not found.
  const Case cases[] = {
      {Path("show/track.mp3"), true},
      {Path("show/track.mp3") + u"|framesatlas", true},
      {Path("show/absent.mp3"), false},
      {Path("show"), false},
      {u"C:\\show\\track.mp3", false},
      {u"%nosuchmacro%\\track.mp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    auto stream = Own(accessor->OpenStream(c.name));
    EXPECT_EQ(bool(stream), c.found);
    if (stream) EXPECT_EQ(testing::ReadRest(stream.Get()).size(), 11u);
  }
}

TEST_F(FileAccessorTest, DiskFilesAreFoundInTheShowFolderByTheirLastPart) {
  const std::u16string moved = WriteFile("moved/clip.avi", "video");
  auto accessor = DiskAccessor();
  accessor->Folder = Path("moved/");
  std::u16string name = u"C:\\Authoring\\Media\\clip.avi";
  // The name is both input and result: on success the foreign path becomes the show folder plus
  // the last part, on failure it is left as it was.
  EXPECT_TRUE(accessor->ResolveDiskFileName(name));
  EXPECT_EQ(name, JoinPath(Path("moved/"), u"clip.avi"));
  EXPECT_TRUE(Own(accessor->OpenDiskFile(u"D:\\elsewhere\\clip.avi")));
  std::u16string absent = u"C:\\Authoring\\Media\\none.avi";
  EXPECT_FALSE(accessor->ResolveDiskFileName(absent));
  EXPECT_EQ(absent, u"C:\\Authoring\\Media\\none.avi");
  EXPECT_FALSE(Own(accessor->OpenDiskFile(absent)));
  auto clone = Own(accessor->Clone());
  EXPECT_EQ(clone->Folder, accessor->Folder);
  EXPECT_EQ(clone->Source, accessor->Source);
}

TEST(FileAccessor, ANilAccessorIsAnAssertionNamingTheFile) {
  try {
    OpenAccessorImage(nullptr, u"x.png");
    // FAIL records the failure and returns, so a call that throws nothing can't pass unnoticed.
    FAIL();
  } catch (const EAssertionFailed& failure) {
    EXPECT_EQ(failure.Text(), u"TFileAccessor not Assigned for fn: \"x.png\"");
  }
}

class PathModifiersTest : public TFolderTest {
 protected:
  void TearDown() override {
    // The table outlives a test, so the built-in one is put back for the tests that follow.
    SetPathModifiers(BuiltInPathModifiers());
    TFolderTest::TearDown();
  }
};

TEST_F(PathModifiersTest, MacrosResolveToTheFirstFolderWithTheFileElseTheDefault) {
  WriteFile("themes/here.ini", "x");
  WriteFile("user/mine.ini", "x");
  TPathModifiersList table;
  // Both spellings are one macro with two folders, tried in the order added. The trailing
  // backslash must not be doubled in the result.
  table.Add(u"%styles%", Path("themes") + u"\\", false);
  table.Add(u"%STYLES%", Path("user"), true);
  table.Add(u"%effects%", Path("fx"), false);
  struct Case {
    std::u16string name;
    std::u16string expected;
  };
  // For mine.ini the first folder has no such file, so the second is taken. A suffix is left out
  // of the search for the file but kept in the result.
  const Case cases[] = {
      {u"%styles%\\here.ini", Path("themes") + u"\\here.ini"},
      {u"%Styles%\\here.ini|suffix", Path("themes") + u"\\here.ini|suffix"},
      {u"%styles%\\mine.ini", Path("user") + u"\\mine.ini"},
      // Absent everywhere: the default entry still takes it.
      {u"%styles%\\none.ini", Path("user") + u"\\none.ini"},
      // Absent and no default: the macro stays.
      {u"%effects%\\none.ini", u"%effects%\\none.ini"},
      {u"%unknown%\\here.ini", u"%unknown%\\here.ini"},
      {u"a%b", u"a%b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(table.Apply(c.name), c.expected);
  }
  SetPathModifiers(table);
  EXPECT_EQ(ApplyPathModifiers(u"%styles%\\here.ini"), Path("themes") + u"\\here.ini");
  EXPECT_TRUE(FileExistsExpanded(u"%styles%\\mine.ini"));
  // The default entry gives this name a path, but there is no file at it.
  EXPECT_FALSE(FileExistsExpanded(u"%styles%\\none.ini"));
}

std::u16string Backslashed(std::u16string path) {
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

TEST_F(PathModifiersTest, BuiltInEntriesLieBesideTheProgramAndInTheUsersFolder) {
  TPathModifiersList table = BuiltInPathModifiers();
  for (TPathModifierItem& item : table.Items) item.Folder = Backslashed(item.Folder);
  ASSERT_EQ(table.Items.size(), 4u);
  EXPECT_EQ(table.Items[0].Macro, u"%styles%");
  EXPECT_EQ(table.Items[0].Folder, Backslashed(ExeFolder() + u"All\\Themes"));
  EXPECT_FALSE(table.Items[0].Default);
  EXPECT_TRUE(table.Items[1].Default);
  EXPECT_NE(table.Items[1].Folder.find(u"Corvane\\Styles"), std::u16string::npos);
  // A percent sign left in the folder would be a variable that was not expanded.
  EXPECT_EQ(table.Items[1].Folder.find(u"%"), std::u16string::npos);
  EXPECT_EQ(table.Items[2].Folder, Backslashed(ExeFolder() + u"All\\Effects"));
  EXPECT_EQ(table.Items[3].Macro, u"%effects%");
}

}  // namespace
}  // namespace cv

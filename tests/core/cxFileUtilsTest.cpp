/*
 * Checks the path text functions, the file and folder operations, the handle functions that throw
 * on failure, and the expansion of environment variables. The path tables mix Windows and Unix
 * forms, because both separators are accepted on input. FileSystemTest works on real entries in a
 * temporary folder, and the last test swaps in a TFileAPI that refuses deletion, which shows that
 * DeleteFileForced goes through the installed service.
 */
#include "core/cxFileUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/cvUTF8.h"
#include "tests/core/TestFolder.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

using testing::U16;

TEST(LongPaths, PrefixOnlyWhatIsTooLong) {
  // Three characters of root plus 244 make 247, the longest path left as it is; one more character
  // brings the prefix.
  std::u16string p247 = u"C:\\" + std::u16string(244, u'a');
  std::u16string p248 = p247 + u"b";
  std::u16string unc = u"\\\\srv\\" + std::u16string(300, u'x');
  EXPECT_EQ(ToLongPath(p247), p247);
  EXPECT_EQ(ToLongPath(p248), u"\\\\?\\" + p248);
  // The prefix replaces one of the two leading backslashes: "\\srv\..." becomes "\\?\UNC\srv\...".
  EXPECT_EQ(ToLongPath(unc), u"\\\\?\\UNC" + unc.substr(1));
  std::u16string already = u"\\\\?\\" + p248;
  // A path that has the prefix must not get a second one.
  EXPECT_EQ(ToLongPath(already), already);

  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"\\\\?\\C:\\x", u"C:\\x"},
      {u"\\\\?\\UNC\\srv\\shr", u"\\\\srv\\shr"},
      {u"\\\\?\\unc\\srv\\shr", u"\\\\srv\\shr"},
      {u"C:\\x", u"C:\\x"},
      {u"/home/x", u"/home/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripLongPrefix(c.path), c.expected) << U8(c.path);
}

TEST(PathText, RootsWithBothSeparators) {
  struct Case {
    const char16_t* path;
    int32_t length;
  } cases[] = {
      {u"D:\\x", 2}, {u"d:/x", 2},          {u"1:\\x", 0},   {u"\\\\srv\\shr\\x", 9}, {u"//srv/shr/x", 9},
      {u"\\\\srv\\shr", 9}, {u"\\\\srv", 0}, {u"\\\\\\x", 0}, {u"/home/x", 1},         {u"relative\\x", 0},
      {u"\\x", 0},  {u"", 0},
  };
  // A drive root counts only letter and colon. A share root needs both server and share, so
  // "\\srv\shr" gives 2 + 3 + 1 + 3 = 9 while "\\srv" gives 0. A single leading slash is a root, a
  // single backslash is not.
  for (const auto& c : cases) EXPECT_EQ(GetPathRootLength(c.path), c.length) << U8(c.path);
  EXPECT_EQ(ExtractPathRoot(u"\\\\srv\\shr\\x"), u"\\\\srv\\shr");
  EXPECT_EQ(ExtractPathRoot(u"D:\\x"), u"D:");
}

TEST(PathText, SplittingWithBothSeparators) {
  struct Case {
    const char16_t* path;
    const char16_t* folderWith;
    const char16_t* folderWithout;
    const char16_t* last;
    const char16_t* extension;
  } cases[] = {
      {u"D:\\a\\b.txt", u"D:\\a\\", u"D:\\a", u"b.txt", u".txt"},
      {u"D:\\a\\", u"D:\\", u"D:", u"a", u""},
      {u"b.txt", u"", u"", u"b.txt", u".txt"},
      {u"/home/user/show.orv", u"/home/user/", u"/home/user", u"show.orv", u".orv"},
      {u"/home/user/", u"/home/", u"/home", u"user", u""},
      {u"D:\\a.b\\x", u"D:\\a.b\\", u"D:\\a.b", u"x", u""},
      {u"x.tar.gz", u"", u"", u"x.tar.gz", u".gz"},
      {u"x.", u"", u"", u"x.", u""},
      {u"pics/sub\\a.jpg", u"pics/sub\\", u"pics/sub", u"a.jpg", u".jpg"},
  };
  for (const auto& c : cases) {
    // A closing separator is ignored, so "D:\a\" splits like "D:\a" into "D:\" and "a". Without
    // its separator the folder of a top-level entry is just "D:".
    EXPECT_EQ(ExtractFolder(c.path, true), c.folderWith) << U8(c.path);
    EXPECT_EQ(ExtractFolder(c.path, false), c.folderWithout) << U8(c.path);
    EXPECT_EQ(GetLastPathComponent(c.path), c.last) << U8(c.path);
    // The extension starts at the last dot of the last component: "x.tar.gz" gives ".gz", the dot
    // in "a.b\x" does not count, and a closing dot alone gives nothing.
    EXPECT_EQ(ExtractExtension(c.path), c.extension) << U8(c.path);
  }
}

TEST(PathText, ExtensionsSeparatorsAndJoins) {
  struct Replace {
    const char16_t* path;
    const char16_t* extension;
    const char16_t* expected;
  } replaces[] = {
      {u"x.jpg", u"png", u"x.png"}, {u"x.jpg", u".png", u"x.png"}, {u"x.jpg", u"", u"x"},
      {u"d.e\\x", u"log", u"d.e\\x.log"}, {u"/opt/player", u".log", u"/opt/player.log"},
  };
  // The new extension may come with or without its dot, and an empty one removes the old. In
  // "d.e\x" the dot belongs to the folder, so ".log" is appended and nothing is replaced.
  for (const auto& c : replaces) EXPECT_EQ(ReplaceExtension(c.path, c.extension), c.expected) << U8(c.path);

  struct Join {
    const char16_t* folder;
    const char16_t* name;
    const char16_t* expected;
  } joins[] = {
      {u"D:\\a\\", u"\\b", u"D:\\a\\b"}, {u"D:\\a", u"b", u"D:\\a\\b"}, {u"D:\\a", u"", u"D:\\a"},
      {u"", u"b", u"b"},                 {u"/opt/x", u"b", u"/opt/x/b"}, {u"/opt/x/", u"/b", u"/opt/x/b"},
      {u"D:\\a", u"/b", u"D:\\a/b"},
  };
  // The seam gets a single separator, whichever side supplies it. If neither does, the style of
  // the folder decides: "/opt/x" gets a slash and "D:\a" a backslash. An empty folder or name adds
  // no separator.
  for (const auto& c : joins) EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << U8(c.folder);

  // Even an empty text gets a backslash, so callers that mean "no folder" must test for that
  // first.
  EXPECT_EQ(AddTrailingBackslash(u""), u"\\");
  EXPECT_EQ(AddTrailingBackslash(u"D:\\a"), u"D:\\a\\");
  EXPECT_EQ(AddTrailingBackslash(u"/opt"), u"/opt/");
  EXPECT_EQ(AddTrailingBackslash(u"/opt/"), u"/opt/");
  EXPECT_EQ(RemoveTrailingBackslash(u"D:\\a\\"), u"D:\\a");
  EXPECT_EQ(RemoveTrailingBackslash(u"/opt/"), u"/opt");
  EXPECT_EQ(RemoveTrailingBackslash(u"D:\\a"), u"D:\\a");
}

TEST(PathText, RelativePaths) {
  struct Case {
    const char16_t* base;
    const char16_t* target;
    const char16_t* expected;
  } cases[] = {
      {u"D:\\Show\\Pics", u"d:\\show\\music\\a.mp3", u"..\\music\\a.mp3"},
      {u"D:\\Show\\Pics\\", u"D:\\Show\\Pics\\a.jpg", u"a.jpg"},
      {u"D:\\a\\b", u"D:\\a", u"..\\"},
      {u"D:\\a\\b", u"D:\\a\\", u"..\\"},
      {u"D:\\a\\b\\c", u"D:\\a", u"..\\..\\"},
      {u"D:\\a", u"D:\\a", u""},
      {u"D:\\a", u"E:\\a\\x", u"E:\\a\\x"},
      {u"a\\b", u"a\\c", u"a\\c"},
      {u"D:\\ab", u"D:\\abc\\x", u"..\\abc\\x"},
      {u"/home/u/show", u"/home/u/music/a.mp3", u"../music/a.mp3"},
      {u"/home/u/show", u"/home/u", u"../"},
      {u"\\\\srv\\shr\\a", u"\\\\SRV\\shr\\b\\c", u"..\\b\\c"},
      {u"\\\\srv\\shr\\a", u"\\\\other\\shr\\b", u"\\\\other\\shr\\b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakeRelativePath(c.base, c.target), c.expected) << U8(c.base) << " " << U8(c.target);
  EXPECT_TRUE(SameFileName(u"Show.ORV", u"show.orv"));
  // Case is ignored, but a trailing blank still counts.
  EXPECT_FALSE(SameFileName(u"show.orv", u"show.orv "));
}

class FileSystemTest : public testing::TestFolder {
 protected:
  void MakeReadOnly(const std::string& relative) const {
    // Removes the write bits of owner, group and others, since the read-only attribute is expected
    // once none is left.
    fs::permissions(dir_ / relative, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
};

TEST_F(FileSystemTest, PresenceAndFolders) {
  MakeFile("a.txt");
  EXPECT_TRUE(IsFilePresent(Name("a.txt")));
  EXPECT_FALSE(IsFolderPresent(Name("a.txt")));
  EXPECT_TRUE(IsFolderPresent(Name("")));
  EXPECT_FALSE(IsFilePresent(Name("missing")));
  EXPECT_FALSE(IsFolderPresent(Name("missing")));

  EXPECT_FALSE(ForceFolder(u""));
  // Missing parents are created too, and the closing slash is harmless.
  EXPECT_TRUE(ForceFolder(Name("x/y/z/")));
  EXPECT_TRUE(fs::is_directory(dir_ / "x/y/z"));
  EXPECT_TRUE(ForceFolder(Name("x\\y")));
  // A bare name without a folder part is refused, and so is a path that leads through an existing
  // file.
  EXPECT_FALSE(ForceFolder(u"nowhere"));
  EXPECT_FALSE(ForceFolder(Name("a.txt/sub")));
}

TEST_F(FileSystemTest, DeleteFolderTreeRemovesReadOnlyEntries) {
  MakeFile("tree/a.txt");
  MakeFile("tree/sub/b.txt");
  MakeFile("tree/sub/deeper/c.txt");
  MakeFile("outside/keep.txt");
  // The link points out of the tree, so a deletion that followed it would destroy keep.txt.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/link");
  MakeReadOnly("tree/a.txt");
  MakeReadOnly("tree/sub/deeper/c.txt");
  // Done after the file inside it has been set up. On Unix, entries of a folder without write
  // permission cannot be removed, so the deletion has to restore that permission first.
  MakeReadOnly("tree/sub/deeper");
  EXPECT_FALSE(DeleteFolderTree(u""));
  EXPECT_TRUE(DeleteFolderTree(Name("tree\\")));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  // A link inside the tree goes, what it points to stays.
  EXPECT_TRUE(fs::exists(dir_ / "outside/keep.txt"));
  // A tree that is already gone counts as failure, unlike DeleteFileForced, which accepts a
  // missing file silently.
  EXPECT_FALSE(DeleteFolderTree(Name("tree")));
}

TEST_F(FileSystemTest, DeleteFileForced) {
  MakeFile("ro.txt");
  MakeReadOnly("ro.txt");
  DeleteFileForced(Name("ro.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "ro.txt"));
  DeleteFileForced(Name("missing.txt"));
}

TEST_F(FileSystemTest, RaisingHandleOperations) {
  std::u16string name = Name("h.bin");
  try {
    FileOpenChecked(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, nullptr);
    FAIL();
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message(), name);
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
  HANDLE h = FileOpenChecked(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, nullptr);
  uint8_t data[] = {9, 1, 2, 3};
  // Writes 1, 2, 3 and skips the 9: the third argument is an offset into the buffer, not into the
  // file.
  EXPECT_EQ(FileWriteChecked(h, data, 1, 3), 3u);
  EXPECT_EQ(FileSizeChecked(h), 3);
  FileSetSizeChecked(h, 10);
  EXPECT_EQ(FileSizeChecked(h), 10);
  // Growing the file to 10 bytes left the file pointer where the write ended, at 3.
  EXPECT_EQ(FileSeekChecked(h, 0, FILE_CURRENT), 3);
  // Cuts the file to 2 bytes and leaves the pointer at 1.
  FileTruncateAt(h, 2, 1);
  EXPECT_EQ(FileSizeChecked(h), 2);
  uint8_t back[4] = {};
  // Two bytes are requested at offset 2 of the buffer, but only the file's second byte remains. A
  // short read is a normal result and does not throw.
  EXPECT_EQ(FileReadChecked(h, back, 2, 2), 1u);
  EXPECT_EQ(back[2], 2);
  try {
    FileSeekChecked(h, -5, FILE_BEGIN);
    FAIL();
  } catch (const EFileSeekError& e) {
    EXPECT_FALSE(e.Message().empty());
  }
  FileCloseChecked(h);
  // The handle stays closed from here on, so the calls below check how each function reports an
  // invalid handle.
  EXPECT_THROW(FileCloseChecked(h), EFileAccessError);
  try {
    FileReadChecked(h, back, 0, 1);
    FAIL();
  } catch (const EFileReadError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(e.Message(), u"The handle is invalid");
  }
  EXPECT_THROW(FileWriteChecked(h, data, 0, 1), EFileWriteError);
  EXPECT_THROW(FileSizeChecked(h), EFileError);
}

TEST_F(FileSystemTest, CurrentFolderAndTheExecutable) {
  std::u16string saved = GetCurrentFolder(false);
  ASSERT_TRUE(SetCurrentFolder(Name("")));
  // Resolves links first, because the system reports the real path of the current folder.
  EXPECT_EQ(fs::path(U8(GetCurrentFolder(false))), fs::canonical(dir_));
  EXPECT_EQ(GetCurrentFolder(true).back(), u'/');
  // The working folder belongs to the whole process, so later tests would run in the wrong place
  // without this.
  SetCurrentFolder(saved);

  EXPECT_EQ(fs::path(U8(ExeFileName())), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(ExeFolder(), ExtractFolder(ExeFileName(), true));
  EXPECT_EQ(FileAPI().GetFileVersion(ExeFileName()), TFileAPI::kNoFileVersion);
  std::string shortName;
  EXPECT_TRUE(FileAPI().GetShortPathName(ExeFileName(), shortName));
  EXPECT_EQ(shortName, U8(ExeFileName()));
  EXPECT_FALSE(FileAPI().GetShortPathName(u"/no/such/caf\u00e9\u20ac\u4e00", shortName));
  // On failure the output still gets the path in a single-byte encoding: the euro sign becomes
  // 0x80, and a character the encoding lacks becomes "?".
  EXPECT_EQ(shortName, "/no/such/caf\xe9\x80?");
}

TEST(Environment, ExpandEnvVariable) {
  ::setenv("CV_EXPAND_VAR", "the value", 1);
  ::unsetenv("CV_EXPAND_UNSET");
  struct Case {
    const char16_t* name;
    const char16_t* expected;
  } cases[] = {
      {u"CV_EXPAND_VAR", u"the value"}, {u"%CV_EXPAND_VAR%", u"the value"}, {u"cv_expand_var", u"the value"},
      {u"%CV_EXPAND_VAR", u""},         {u"CV_EXPAND_VAR%", u""},           {u"CV_EXPAND_UNSET", u""},
      {u"%", u""},                      {u"", u""},
  };
  // The name may stand bare or between two percent signs, and its case does not matter. With only
  // one sign, or when the variable is unset, the result is empty.
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvVariable(c.name), c.expected) << U8(c.name);
  // Within a longer text an unknown variable stays as written, signs included.
  EXPECT_EQ(ExpandEnvironmentText(u"[%CV_EXPAND_VAR%] %CV_EXPAND_UNSET%"), u"[the value] %CV_EXPAND_UNSET%");
  ::unsetenv("CV_EXPAND_VAR");
}

// A file-system service that refuses to delete, to see what a forced
// deletion leaves behind.
class RefusingFileAPI : public TFileAPI {
 public:
  bool DeleteFile(const std::u16string&) override {
    // The caller takes the reason for the failure from the last error, so it must be set before
    // returning false.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
};

TEST_F(FileSystemTest, AForcedDeletionThatFailsKeepsTheAttributes) {
  MakeFile("ro.txt");
  MakeReadOnly("ro.txt");
  RefusingFileAPI refusing;
  // The fake is a local object, so the previous service has to be put back before this test ends.
  TFileAPI* previous = SetFileAPI(&refusing);
  try {
    DeleteFileForced(Name("ro.txt"));
    ADD_FAILURE();
  } catch (const EFileAccessError& e) {
    // The message is the error code, a blank and the file name.
    EXPECT_EQ(e.Message(), u"5 " + Name("ro.txt"));
    EXPECT_EQ(e.ErrorCode(), ERROR_ACCESS_DENIED);
  }
  SetFileAPI(previous);
  // The deletion has to clear this attribute before it tries, so finding it here means it was set
  // again after the failure.
  EXPECT_EQ(FileAPI().GetFileAttributes(Name("ro.txt")), FILE_ATTRIBUTE_READONLY);
}

}  // namespace
}  // namespace cv

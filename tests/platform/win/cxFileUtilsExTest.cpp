/*
 * Checks path macros, relative paths, folder lookups, folder listings and file records, with
 * Windows-style names over a native file system that separates with "/". The path tests are tables
 * that depend only on the environment and on where the program lies. The folder tests make real
 * files in the temporary folder of their fixture. The link tests also replace the file API between
 * SetUp and TearDown, so that a search can be denied or a file reported as compressed.
 */
#include "platform/win/cxFileUtilsEx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "tests/core/EnvScope.h"
#include "tests/core/TestFolder.h"
#include "winport/kernel32/kernel32.h"
#include "winport/shell/shell_folders.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using testing::U16;

using testing::EnvScope;

// Gives a native path as the UTF-16 text that the tested functions return, so the two can be
// compared directly.
std::u16string Native(const fs::path& p) { return U16(p.string()); }

TEST(PathMacros, ValuesOfTheTable) {
  EnvScope temp("TEMP", "/tmp");
  // This value and the next end in a separator, one of each kind. The cases below show that it is
  // cut when not wanted and not doubled when wanted.
  EnvScope root("SYSTEMROOT", "/sysroot/");
  EnvScope custom("CV_CUSTOM_MACRO", "custom\\");
  EnvScope unset("CV_UNSET_MACRO", nullptr);
  std::u16string app = ReplaceExtension(GetLastPathComponent(ExeFileName()), u"");
  // Macro names match in any case. An added separator follows the value: /tmp gets a slash and
  // Win64 a backslash. Text without percent signs comes back untouched even when a separator is
  // asked for, and an unset variable gives empty text with no separator added.
  struct Case {
    const char16_t* Name;
    bool Trailing;
    std::u16string Want;
  } cases[] = {
      {u"%temp%", true, u"/tmp/"},
      {u"%TargetOS%", true, u"Win64\\"},
      {u"%TARGETOS%", false, u"Win64"},
      {u"%APPNAME%", false, app},
      {u"%APPPATH%", false, RemoveTrailingBackslash(ExeFolder())},
      {u"%AppPath%", true, ExeFolder()},
      {u"%EXENAME%", false, ExeFileName()},
      {u"%SYSTEMROOT%", false, u"/sysroot"},
      {u"%SystemRoot%", true, u"/sysroot/"},
      {u"%CV_CUSTOM_MACRO%", false, u"custom"},
      // Without "%" signs the value comes back as it is.
      {u"CV_CUSTOM_MACRO", false, u"custom\\"},
      {u"TARGETOS", true, u"Win64"},
      {u"%CV_UNSET_MACRO%", true, u""},
      {u"", true, u""},
      {u"%", true, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPathMacroValue(c.Name, c.Trailing), c.Want) << Utf16ToUtf8(c.Name);
}

TEST(PathMacros, FindingMacros) {
  // Positions count from 1, and one below that is taken as 1. A match moves the position just past
  // the closing percent sign: in a\%TEMP% the macro covers 3 to 8, so 9 follows. Without Search
  // the macro must begin exactly at the position, and a miss leaves the position alone. With
  // Search a miss ends one past the text, so the seven characters of "50% off" give 8. FoldCase
  // returns the macro in lower case.
  struct Case {
    const char16_t* Text;
    int32_t Position;
    bool FoldCase;
    bool Search;
    bool Found;
    const char16_t* Macro;
    int32_t PositionAfter;
  } cases[] = {
      {u"%TEMP%\\x", 1, false, false, true, u"%TEMP%", 7},
      {u"%TEMP%\\x", -5, true, false, true, u"%temp%", 7},
      {u"a\\%TEMP%", 1, false, false, false, u"", 1},
      {u"a\\%TEMP%", 1, false, true, true, u"%TEMP%", 9},
      {u"%A%%B%", 4, false, true, true, u"%B%", 7},
      {u"%A%%B%", 4, false, false, false, u"", 4},
      {u"50% off", 1, false, true, false, u"", 8},
      {u"none", 1, false, true, false, u"", 5},
  };
  for (const Case& c : cases) {
    int32_t position = c.Position;
    std::u16string macro;
    EXPECT_EQ(FindPathMacro(c.Text, position, macro, c.FoldCase, c.Search), c.Found) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(macro, c.Macro) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(position, c.PositionAfter) << Utf16ToUtf8(c.Text);
  }
}

TEST(PathMacros, Expansion) {
  EnvScope temp("TEMP", "/tmp");
  EnvScope percent("CV_PERCENT_MACRO", "%TEMP%");
  EnvScope unset("CV_UNSET_MACRO", nullptr);
  std::u16string app = RemoveTrailingBackslash(ExeFolder());
  // StartOnly expands a macro only at the very beginning of the path. A macro without a value
  // stays in the text and the search goes on behind it, so %TARGETOS% is still replaced after the
  // unset one. The result is true as soon as one macro was replaced.
  struct Case {
    const char16_t* Path;
    bool StartOnly;
    std::u16string Want;
    bool Replaced;
  } cases[] = {
      {u"%temp%\\x.dat", false, u"/tmp\\x.dat", true},
      {u"%APPPATH%\\a", true, app + u"\\a", true},
      {u"a\\%APPPATH%\\b", true, u"a\\%APPPATH%\\b", false},
      {u"a\\%APPPATH%\\b", false, u"a\\" + app + u"\\b", true},
      {u"%CV_UNSET_MACRO%\\%TARGETOS%", false, u"%CV_UNSET_MACRO%\\Win64", true},
      {u"50%", false, u"50%", false},
      // A value is not searched again for macros.
      {u"%CV_PERCENT_MACRO%\\x", false, u"%TEMP%\\x", true},
      {u"%TARGETOS%%TARGETOS%", false, u"Win64Win64", true},
  };
  for (const Case& c : cases) {
    std::u16string path = c.Path;
    EXPECT_EQ(ExpandPathMacros(path, c.StartOnly), c.Replaced) << Utf16ToUtf8(c.Path);
    EXPECT_EQ(path, c.Want) << Utf16ToUtf8(c.Path);
  }
}

TEST(RelativePaths, ResolvedAgainstTheBase) {
  // Each ".." takes one folder off the base: two of them turn X:\a\b\c into X:\a. An absolute path
  // or a network path ignores the base. Surplus ".." steps eat up a drive base completely and
  // leave just "x", while a native base stops at "/". A result that ends on a folder has no
  // trailing separator unless it is the root.
  struct Case {
    const char16_t* Base;
    const char16_t* Path;
    char16_t Separator;
    const char16_t* Want;
  } cases[] = {
      {u"X:\\a\\b\\c\\", u"..\\..\\x.dat", u'\\', u"X:\\a\\x.dat"},
      {u"X:\\a\\b\\c\\", u"x.dat", u'\\', u"X:\\a\\b\\c\\x.dat"},
      {u"X:\\a\\b\\c\\", u"..\\", u'\\', u"X:\\a\\b"},
      {u"X:\\a\\b\\c\\", u"Y:\\y", u'\\', u"Y:\\y"},
      {u"X:\\a\\b\\c\\", u"\\\\server\\share\\f", u'\\', u"\\\\server\\share\\f"},
      {u"X:\\a\\", u"..\\..\\..\\x", u'\\', u"x"},
      {u"X:\\a\\b", u"..\\\\x", u'\\', u"X:\\a\\x"},
      {u"X:/a/b/", u"../x/y", u'/', u"X:\\a\\x\\y"},
      {u"X:\\a\\", u"c", u'/', u"X:\\a\\c"},
      // Native bases: "/" separates too, and the root is never cut away.
      {u"/opt/show/", u"..\\Common\\Win64\\LibAVLite", u'\\', u"/opt/Common\\Win64\\LibAVLite"},
      {u"/opt/", u"..\\..\\x", u'\\', u"/x"},
      {u"/opt/", u"..\\", u'\\', u"/"},
      {u"/opt/", u"/abs/x", u'\\', u"/abs/x"},
      {u"", u"..\\x", u'\\', u"x"},
  };
  // Separator is the character that divides the relative path. With "/" the parts are joined again
  // with backslashes on a drive base, so X:/a/b/ and ../x/y give X:\a\x\y.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveRelativePath(c.Base, c.Path, c.Separator), c.Want)
        << Utf16ToUtf8(c.Base) << " + " << Utf16ToUtf8(c.Path);
}

TEST(RelativePaths, FromTheProgramFolderAndThroughTheHook) {
  std::u16string folder = RemoveTrailingBackslash(ExeFolder());
  std::u16string parent = ExtractFolder(folder, false);
  // Macros are expanded and the result is then resolved against the program folder, so ".." leads
  // to that folder's parent.
  EXPECT_EQ(ExpandPathCopy(u"..\\Common\\%TargetOS%\\LibAVLite"), JoinPath(parent, u"Common\\Win64\\LibAVLite"));
  EXPECT_EQ(ExpandPathFromAppFolder(u"x.dat", u'\\'), JoinPath(folder, u"x.dat"));
  std::u16string path = u"%TARGETOS%\\x";
  // Works in place: it expands the macro and puts the program folder in front of the relative
  // result.
  ExpandPlatformPath(path);
  EXPECT_EQ(path, JoinPath(folder, u"Win64\\x"));
}

TEST(PathText, TrailingSeparatorsCharactersAndRoots) {
  // A separator is added only where none is present. Empty text stays empty, as a lone separator
  // would turn it into a root.
  struct Trailing {
    const char16_t* Path;
    bool Flag;
    const char16_t* Want;
  } trailing[] = {
      {u"C:\\a", true, u"C:\\a\\"}, {u"C:\\a\\", true, u"C:\\a\\"}, {u"C:\\a\\", false, u"C:\\a"},
      {u"C:\\a", false, u"C:\\a"},  {u"", true, u""},               {u"/tmp/", false, u"/tmp"},
  };
  for (const Trailing& c : trailing) {
    std::u16string path = c.Path;
    SetTrailingBackslash(path, c.Flag);
    EXPECT_EQ(path, c.Want) << Utf16ToUtf8(c.Path);
  }
  std::u16string copy = u"untouched";
  // The new character comes before the one it replaces. There is no "/" to replace here, so the
  // call returns false and does not touch the output.
  EXPECT_FALSE(ReplaceCharCopy(u"a\\b", u'_', u'/', copy));
  EXPECT_EQ(copy, u"untouched");
  EXPECT_TRUE(ReplaceCharCopy(u"a/b/c", u'\\', u'/', copy));
  EXPECT_EQ(copy, u"a\\b\\c");
  // A drive is a root with at most one backslash behind it, and a network path is one when it
  // names just server and share, with or without a final backslash. Anything deeper is not a root.
  struct Root {
    const char16_t* Path;
    bool Want;
  } roots[] = {
      {u"C:", true},   {u"C:\\", true},          {u"C:\\\\", false},           {u"C:\\a", false},
      {u"/", true},    {u"\\\\srv\\share", true}, {u"\\\\srv\\share\\", true}, {u"\\\\srv\\share\\x", false},
      {u"", false},    {u"abc", false},
  };
  for (const Root& c : roots) EXPECT_EQ(IsRootPath(c.Path), c.Want) << Utf16ToUtf8(c.Path);
}

class FoldersTest : public testing::TestFolder {};

TEST_F(FoldersTest, TemporaryFolderIsTheFirstThatExists) {
  fs::create_directories(dir_ / "tmp");
  fs::create_directories(dir_ / "win/TEMP");
  fs::create_directories(dir_ / "sys");
  // This folder is not created, so a variable that names it must be passed over.
  std::string missing = (dir_ / "missing").string(), tmp = (dir_ / "tmp").string();
  std::string win = (dir_ / "win").string(), sys = (dir_ / "sys").string();
  // The order is TEMP, TMP, the TEMP folder under WINDIR, then the system's own. A null entry
  // leaves the variable unset, so the cases cover both an unset variable and one that names a
  // folder that does not exist.
  struct Case {
    const char* Name;
    const char* Temp;
    const char* Tmp;
    const char* WinDir;
    std::u16string Want;
  } cases[] = {
      {"missing TEMP falls through to TMP", missing.c_str(), tmp.c_str(), win.c_str(), Native(dir_ / "tmp")},
      {"then the Windows folder", missing.c_str(), nullptr, win.c_str(), Native(dir_ / "win") + u"/TEMP"},
      {"then the system one", nullptr, missing.c_str(), nullptr, Native(dir_ / "sys")},
  };
  // TMPDIR is valid in all the cases, yet only the last one returns it, which shows that it is
  // tried after the others.
  EnvScope system("TMPDIR", sys.c_str());
  for (const Case& c : cases) {
    EnvScope temp("TEMP", c.Temp), tmpVar("TMP", c.Tmp), windir("WINDIR", c.WinDir);
    EXPECT_EQ(GetTempFolder(false), c.Want) << c.Name;
    EXPECT_EQ(GetTempFolder(true), c.Want + u"/") << c.Name;
  }
}

TEST_F(FoldersTest, SpecialFoldersAndTheirFallBacks) {
  std::string home = (dir_ / "home").string();
  EnvScope homeVar("HOME", home.c_str());
  // With both unset, the folders fall back to .config and .local/share under HOME.
  EnvScope config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", nullptr);
  EnvScope appData("APPDATA", "/roaming"), localAppData("LOCALAPPDATA", "/local");
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), Native(dir_ / "home/.config"));
  EXPECT_EQ(GetSpecialFolderPath(CSIDL_WINDOWS), u"");
  struct Case {
    int32_t Kind;
    bool Trailing;
    std::u16string Want;
  } cases[] = {
      {2, false, Native(dir_ / "home/.config")},
      {1, true, Native(dir_ / "home/.local/share/")},
      // No shell folder: the environment.
      {0, false, u"/roaming"},
      {7, true, u"/roaming/"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetAppDataFolder(c.Kind, c.Trailing), c.Want) << c.Kind;
  EXPECT_EQ(GetPathMacroValue(u"%PROGRAMDATA%", false), u"/roaming");
  EXPECT_EQ(GetPathMacroValue(u"%LocalAppData%", false), Native(dir_ / "home/.local/share"));
  {
    // Limited to a block so that SYSTEMROOT can be unset afterwards, which brings out the built-in
    // C:\Windows.
    EnvScope root("SYSTEMROOT", "/windows");
    EXPECT_EQ(GetWindowsFolder(true), u"/windows/");
  }
  EnvScope root("SYSTEMROOT", nullptr);
  EXPECT_EQ(GetWindowsFolder(false), u"C:\\Windows");
  EXPECT_EQ(GetWindowsFolder(true), u"C:\\Windows\\");
}

// Holds what the callback was given, along with the two names that decide how it answers.
struct TListing {
  std::vector<std::u16string> Names;
  std::vector<int32_t> Indexes;
  std::u16string StopAt;
  std::u16string Skip;
};

// The return value says whether the entry is counted, and stop ends the listing after this entry.
// Both are independent, so the entry that stops the listing can still count.
bool Collect(void* data, int32_t index, const TFileParams& params, bool& stop) {
  auto* listing = static_cast<TListing*>(data);
  listing->Names.push_back(params.Name);
  listing->Indexes.push_back(index);
  if (params.Name == listing->StopAt) stop = true;
  return params.Name != listing->Skip;
}

TEST_F(FoldersTest, ListingsCountAndStop) {
  MakeFile("list/a.txt", "12345");
  MakeFile("list/b.dat");
  MakeFile("list/c.txt");
  fs::create_directories(dir_ / "list/sub");
  fs::create_directories(dir_ / "empty");
  // Without a callback every match counts: three files and one folder. The entries "." and ".."
  // are left out, which is why the empty folder below gives 0.
  EXPECT_EQ(EnumFolder(nullptr, Name("list"), u"*", nullptr), 4);
  EXPECT_EQ(EnumFolder(nullptr, Name("list") + u"/", u"*.txt", nullptr), 2);
  EXPECT_EQ(EnumFolder(nullptr, Name("empty"), u"*.none", nullptr), 0);
  EXPECT_EQ(EnumFolder(nullptr, Name("empty"), u"*", nullptr), 0);

  TListing all;
  all.Skip = u"b.dat";
  // "*.*" also matches sub, which has no dot. Of the four entries b.dat is refused, so 3 remain.
  EXPECT_EQ(EnumFolder(&all, Name("list"), u"*.*", &Collect), 3);
  EXPECT_EQ(all.Names, (std::vector<std::u16string>{u"a.txt", u"b.dat", u"c.txt", u"sub"}));
  // The index is the number of entries counted so far. Refusing b.dat leaves it at 1, and c.txt is
  // given 1 again.
  EXPECT_EQ(all.Indexes, (std::vector<int32_t>{0, 1, 1, 2}));
  TListing stopped;
  stopped.StopAt = u"b.dat";
  // Counts a.txt and b.dat, since the entry that stops the listing was accepted. c.txt and sub are
  // not visited.
  EXPECT_EQ(EnumFolder(&stopped, Name("list"), u"*", &Collect), 2);
  EXPECT_EQ(stopped.Names.size(), 2u);

  // A folder that does not exist throws, unlike an empty one, which returns 0.
  EXPECT_THROW(EnumFolder(nullptr, Name("missing"), u"*", nullptr), EFolderNotFound);
  try {
    EnumFolder(nullptr, Name("list/a.txt"), u"*", nullptr);
    ADD_FAILURE() << "a file is no folder";
  } catch (const EFolderNotFound& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_PATH_NOT_FOUND);
  }
}

TEST_F(FoldersTest, EntriesAsRecords) {
  // 70000 does not fit in 16 bits; a size cut to that width would come back as 4464.
  MakeFile("f/archive.tar.gz", std::string(70000, 'x'));
  MakeFile("f/README");
  fs::create_directories(dir_ / "f/sub.d");
  const std::time_t when = 1600000000;
  fs::last_write_time(dir_ / "f/archive.tar.gz",
                      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
  TFileParams file;
  ASSERT_TRUE(GetFileParams(Name("f/archive.tar.gz"), file));
  EXPECT_EQ(file.Name, u"archive.tar.gz");
  // The position of the last dot, counted from 1: "archive" takes 7 characters, its dot is 8,
  // "tar" ends at 11 and the next dot is 12. A name without an extension gives one past its end,
  // so README gives 7.
  EXPECT_EQ(file.ExtPos, 12);
  EXPECT_EQ(file.ShortName, file.Name);
  EXPECT_FALSE(file.IsFolder);
  EXPECT_EQ(file.Size, 70000);
  // An uncompressed file reports its plain size here, not one rounded up to whole disk blocks.
  EXPECT_EQ(file.SizeOnDisk, 70000);
  std::tm local;
  // The record holds local time. Converting the same moment with localtime_r lets the test pass in
  // any time zone.
  localtime_r(&when, &local);
  EXPECT_EQ(file.LastWriteTime.wYear, local.tm_year + 1900);
  EXPECT_EQ(file.LastWriteTime.wMonth, local.tm_mon + 1);
  EXPECT_EQ(file.LastWriteTime.wDay, local.tm_mday);
  EXPECT_EQ(file.LastWriteTime.wHour, local.tm_hour);
  EXPECT_EQ(file.LastWriteTime.wMinute, local.tm_min);

  TFileParams other;
  ASSERT_TRUE(GetFileParams(Name("f/README"), other));
  EXPECT_EQ(other.ExtPos, 7);
  ASSERT_TRUE(GetFileParams(Name("f/sub.d"), other));
  EXPECT_TRUE(other.IsFolder);
  EXPECT_EQ(other.Attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(other.Size, 0);
  EXPECT_FALSE(GetFileParams(Name("f/missing"), other));
  // ".." exists on disk but is refused as an entry.
  EXPECT_FALSE(GetFileParams(Name("f/.."), other));

  uint16_t attributes = 0;
  EXPECT_TRUE(GetFileAttributesSafe(Name("f/sub.d"), attributes));
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetFileAttributesSafe(Name("f/missing"), attributes));
}

// Denies the folder search below one folder, as a junction of the system
// does, and marks the files of another folder compressed.
class TDenyingFileAPI : public TFileAPI {
 public:
  std::vector<std::u16string> Denied;
  std::u16string Compressed;
  std::vector<std::u16string> Searched;

  // Folders are matched by prefix, so an entry in Denied covers the folder itself and whatever
  // lies below it. A denial sets the error code last, just before returning, because callers tell
  // a denied folder from a missing one by that code. The compressed flag is added only to the
  // entry that this call returns, not to later ones of the same search.
  HANDLE FindFirstFile(const std::u16string& pattern, WIN32_FIND_DATAW& data) override {
    // Recorded before the denial check, so refused searches are listed too and the last element is
    // the folder tried last.
    Searched.push_back(pattern);
    for (const std::u16string& denied : Denied)
      if (pattern.starts_with(denied)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    HANDLE search = TFileAPI::FindFirstFile(pattern, data);
    if (search != INVALID_HANDLE_VALUE && !Compressed.empty() && pattern.starts_with(Compressed))
      data.dwFileAttributes |= FILE_ATTRIBUTE_COMPRESSED;
    return search;
  }
};

class LinksTest : public FoldersTest {
 protected:
  void SetUp() override {
    FoldersTest::SetUp();
    // SetFileAPI returns the API that was in use. TearDown must put it back before the fixture is
    // destroyed, because api_ is a member of it.
    previous_ = SetFileAPI(&api_);
  }
  void TearDown() override {
    SetFileAPI(previous_);
    FoldersTest::TearDown();
  }
  TDenyingFileAPI api_;
  TFileAPI* previous_ = nullptr;
};

TEST_F(LinksTest, LinksAndTheirTargets) {
  MakeFile("target/one.txt");
  MakeFile("target/two.txt");
  fs::create_directory_symlink(dir_ / "target", dir_ / "absolute");
  fs::create_directory_symlink("target", dir_ / "relative");
  fs::create_directory_symlink(dir_ / "absolute", dir_ / "chain");
  std::u16string target;
  // Starts as true so that the false expected below proves that the call wrote it.
  bool mountPoint = true;
  EXPECT_TRUE(IsReparsePoint(Name("absolute")));
  EXPECT_TRUE(GetReparseTarget(Name("absolute"), target, mountPoint));
  EXPECT_EQ(target, Native(dir_ / "target"));
  EXPECT_FALSE(mountPoint);
  EXPECT_TRUE(GetReparseTarget(Name("relative"), target, mountPoint));
  EXPECT_EQ(target, u"target");
  EXPECT_FALSE(IsReparsePoint(Name("target")));
  EXPECT_FALSE(GetReparseTarget(Name("target"), target, mountPoint));
  // A failed call clears the target instead of leaving the text of the call before.
  EXPECT_EQ(target, u"");
  EXPECT_FALSE(IsReparsePoint(Name("missing")));

  // Denies the three links but not the folder behind them. When a search is denied, EnumFolder
  // reads the link's target and searches there, which finds the two files. The chain leads to
  // "absolute", which is denied as well, so its second attempt fails.
  api_.Denied = {Name("absolute"), Name("relative"), Name("chain")};
  EXPECT_EQ(EnumFolder(nullptr, Name("absolute"), u"*", nullptr), 2);
  EXPECT_EQ(api_.Searched.back(), JoinPath(Native(dir_ / "target"), u"*"));
  // A relative target lies beside the link, not in the current folder.
  EXPECT_EQ(EnumFolder(nullptr, Name("relative"), u"*", nullptr), 2);
  // A link to a link that denies too is followed once, not round.
  EXPECT_THROW(EnumFolder(nullptr, Name("chain"), u"*", nullptr), EFolderAccessDenied);
  // This path does not exist, so the error is "not found" and no link is looked up for it.
  EXPECT_THROW(EnumFolder(nullptr, Name("target/one.txt") + u"x", u"*", nullptr), EFolderNotFound);
  // Now the real folder is denied too. It is no link, so there is no other place to search and the
  // denial reaches the caller.
  api_.Denied.push_back(Name("target"));
  EXPECT_THROW(EnumFolder(nullptr, Name("target"), u"*", nullptr), EFolderAccessDenied);

  TFileParams params;
  // Opens the target again. The record then describes the folder behind the denied link, so its
  // name is "target" and not the name that was asked for.
  api_.Denied = {Name("absolute")};
  ASSERT_TRUE(GetFileParams(Name("absolute"), params));
  EXPECT_EQ(params.Name, u"target");
  EXPECT_TRUE(params.IsFolder);
}

TEST_F(LinksTest, CompressedFilesReportTheirSizeOnDisk) {
  MakeFile("packed/big.bin", std::string(100000, 'z'));
  // The prefix covers the file inside, so its record carries the compressed flag and the size on
  // disk is looked up separately.
  api_.Compressed = Name("packed");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "packed/big.bin").c_str(), &st), 0);
  TFileParams params;
  ASSERT_TRUE(GetFileParams(Name("packed/big.bin"), params));
  EXPECT_EQ(params.Attributes & FILE_ATTRIBUTE_COMPRESSED, FILE_ATTRIBUTE_COMPRESSED);
  EXPECT_EQ(params.Size, 100000);
  // st_blocks counts units of 512 bytes. The expected value is read from the file system, since
  // the space that 100000 equal bytes take up depends on it.
  EXPECT_EQ(params.SizeOnDisk, int64_t(st.st_blocks) * 512);
}

}  // namespace
}  // namespace cv

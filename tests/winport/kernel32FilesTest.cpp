/*
 * Checks the file calls against real files, folders, links and pipes on the host file system. The
 * fixture gives a test its own folder; MakeFile and Content go round the calls under test, while
 * Name turns a relative path into the Windows form those calls take. Several tests are tables
 * whose rows build on files made before the loop. The last error is read straight after the call
 * it belongs to, since a later call may change it. ReadReparse opens a link, asks for its reparse
 * data and decodes the raw bytes for the link test.
 */
#include "winport/kernel32/kernel32_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs that share the temporary folder out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("k32files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a folder left by an earlier run may still be here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are added first because a folder without them cannot be emptied. The error_code
    // forms keep a failed cleanup from throwing out of the teardown.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // A Windows name below the test folder, with "\" separators.
  std::u16string Name(const std::string& relative) const {
    // The whole path is converted, the temporary folder included, so the calls get no "/" at all
    // from here.
    std::u16string name = winport::ToUtf16((dir_ / relative).string());
    for (char16_t& c : name)
      if (c == u'/') c = u'\\';
    return name;
  }
  void MakeFile(const std::string& relative, const std::string& content) const {
    fs::create_directories((dir_ / relative).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the content is on file
    // before the next call looks at it.
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  std::string Content(const std::string& relative) const {
    // A file that cannot be opened also reads as an empty string, so an empty result does not
    // prove that the file exists.
    std::ifstream in(dir_ / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsOnWindows) {
  MakeFile("old.txt", "content");
  struct Case {
    const char* file;
    DWORD disposition;
    bool opens;
    DWORD lastError;
    const char* contentAfter;
  } cases[] = {
      {"old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "content"},
      {"old.txt", OPEN_EXISTING, true, ERROR_SUCCESS, "content"},
      {"old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "content"},
      {"old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"missing.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"new1.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"new2.txt", CREATE_NEW, true, ERROR_SUCCESS, ""},
  };
  // The order of the rows matters: four of them share old.txt, and CREATE_ALWAYS comes last of
  // these because it empties the file.
  for (const auto& c : cases) {
    HANDLE h = CreateFileW(Name(c.file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.file << " " << c.disposition;
    // The last error counts on success too: OPEN_ALWAYS opens both old.txt and new1.txt, and only
    // ERROR_ALREADY_EXISTS tells that the first was there before.
    EXPECT_EQ(GetLastError(), c.lastError) << c.file << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.contentAfter) {
      EXPECT_EQ(Content(c.file), c.contentAfter) << c.file << " " << c.disposition;
    }
  }
}

TEST_F(FilesTest, AnExclusiveHandleKeepsOthersOutAndIsNeverTruncatedByThem) {
  MakeFile("f.bin", "keep");
  HANDLE exclusive = CreateFileW(Name("f.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS would empty the file, so the sharing check has to come before any truncation.
  // The content check below shows that the refused call left "keep" alone.
  HANDLE other = CreateFileW(Name("f.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Content("f.bin"), "keep");
  CloseHandle(exclusive);

  HANDLE reader1 = CreateFileW(Name("f.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE reader2 = CreateFileW(Name("f.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader1, INVALID_HANDLE_VALUE);
  EXPECT_NE(reader2, INVALID_HANDLE_VALUE);
  // Sharing is judged both ways: this caller wants to read, which the two readers allow, but it
  // shares nothing while they are still open.
  EXPECT_EQ(CreateFileW(Name("f.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  CloseHandle(reader1);
  CloseHandle(reader2);
}

TEST_F(FilesTest, FoldersAndPipesAreNotOpenedAsFiles) {
  fs::create_directories(dir_ / "folder");
  // A plain POSIX open of a pipe for reading waits for a writer, so a call that does not refuse
  // pipes could hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  for (const char* name : {"folder", "pipe"}) {
    EXPECT_EQ(CreateFileW(Name(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << name;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << name;
  }
}

TEST_F(FilesTest, ReadsWritesAndSeeksWith64BitPositions) {
  HANDLE h = CreateFileW(Name("big.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "abcdef", 6, &done, nullptr));
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buf[8] = {};
  // Eight bytes are asked for at position 2 of 6, so four arrive and done gives the length. The
  // next read starts at the end and succeeds with 0 bytes, which is how end of file shows.
  ASSERT_TRUE(ReadFile(h, buf, 8, &done, nullptr));
  EXPECT_EQ(std::string(buf, done), "cdef");
  ASSERT_TRUE(ReadFile(h, buf, 8, &done, nullptr));
  EXPECT_EQ(done, 0u);

  // Past 4 GiB: the high half carries the rest of the position (the file
  // stays sparse).
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(high, 1);
  // Setting the end beyond the old size grows the file from 6 bytes to 0x100000010.
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x10u);
  EXPECT_EQ(sizeHigh, 1u);
  high = -1;
  // High -1 with low -6 is the 64-bit distance -6. From the size 0x100000010 that gives
  // 0x10000000A, so the low half is 0x0A and high comes back as 1.
  EXPECT_EQ(SetFilePointer(h, -6, &high, FILE_END), 0x0Au);
  EXPECT_EQ(high, 1);

  high = -1;
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  // INVALID_SET_FILE_POINTER is also a possible low half of a valid position, so with a high half
  // in use the last error has to confirm the failure.
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, NamesResolveWithBackslashesAndWithoutRegardToCase) {
  MakeFile("Show/Pics/Photo.JPG", "jpeg");
  HANDLE h = CreateFileW(Name("show/PICS/photo.jpg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // A new file in a folder written in another case lands in that folder.
  h = CreateFileW(Name("SHOW/pics/New.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(dir_ / "Show/Pics/New.txt"));
  EXPECT_NE(GetFileAttributesW(Name("SHOW\\PICS").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Long-path prefixes are dropped.
  std::u16string longName = u"\\\\?\\" + Name("Show/Pics/Photo.JPG");
  EXPECT_EQ(GetFileAttributesW(longName.c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FilesTest, FindMatchesWindowsWildcards) {
  for (const char* f : {"a.txt", "b.TXT", "c.jpg", "README", "x.tar.gz"}) MakeFile(f, "1");
  fs::create_directories(dir_ / "sub");
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"*.txt", {"a.txt", "b.TXT"}},
      {"*.*", {".", "..", "a.txt", "b.TXT", "c.jpg", "README", "x.tar.gz", "sub"}},
      {"*", {".", "..", "a.txt", "b.TXT", "c.jpg", "README", "x.tar.gz", "sub"}},
      {"?.JPG", {"c.jpg"}},
      {"readme.*", {"README"}},
      {"*.gz", {"x.tar.gz"}},
      {"A.TXT", {"a.txt"}},
      {"*.png", {}},
  };
  // Names are gathered in a set because the listing order is not part of the check. "*.*" also
  // takes README, which has no dot, and "readme.*" finds it too, while "x.tar.gz" matches "*.gz"
  // by its last part.
  for (const auto& c : cases) {
    WIN32_FIND_DATAW data;
    std::set<std::string> found;
    HANDLE h = FindFirstFileW(Name(c.pattern).c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do found.insert(winport::ToUtf8(data.cFileName));
      while (FindNextFileW(h, &data));
      // FindNextFileW returns false both at the end and on an error; this code marks the normal
      // end.
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
      EXPECT_TRUE(FindClose(h));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(found, c.names) << c.pattern;
  }
  WIN32_FIND_DATAW data;
  // A missing folder is told apart from a folder without a match, which gives ERROR_FILE_NOT_FOUND
  // above.
  EXPECT_EQ(FindFirstFileW(Name("nosuch/*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, AttributesComeFromTheModeAndLinksAreNotFolders) {
  MakeFile("plain", "12345");
  MakeFile("locked", "x");
  MakeFile(".hidden", "x");
  fs::create_directories(dir_ / "folder");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link");
  ASSERT_TRUE(SetFileAttributesW(Name("locked").c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* name;
    DWORD expected;
    DWORD found;
  } cases[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {"locked", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {".hidden", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {"folder", FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY},
      {"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT},
  };
  // The two calls differ for a link to a folder: GetFileAttributesW adds the directory flag of its
  // target, while the find data describes the link alone, so a walk that descends into directories
  // does not follow it. FILE_ATTRIBUTE_NORMAL is expected only where no other flag applies.
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileAttributesW(Name(c.name).c_str()), c.expected) << c.name;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Name(c.name).c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(data.dwFileAttributes, c.found) << c.name;
    FindClose(h);
  }
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(Name("plain").c_str(), &data);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  FindClose(h);
  EXPECT_EQ(GetFileAttributesW(Name("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetFileAttributesW(Name("locked").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(Name("locked").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FilesTest, FoldersMovesAndDeletions) {
  EXPECT_TRUE(CreateDirectoryW(Name("d").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(Name("d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  MakeFile("d/f", "1");
  EXPECT_FALSE(RemoveDirectoryW(Name("d").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // DeleteFileW must refuse a folder; removing one is left to RemoveDirectoryW, which in turn
  // wants it empty.
  EXPECT_FALSE(DeleteFileW(Name("d").c_str()));

  MakeFile("g", "2");
  // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move and g stays, so the second
  // call can still move it and change d/f from "1" to "2".
  EXPECT_FALSE(MoveFileExW(Name("g").c_str(), Name("d/f").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(Name("g").c_str(), Name("d/f").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Content("d/f"), "2");

  ASSERT_TRUE(SetFileAttributesW(Name("d/f").c_str(), FILE_ATTRIBUTE_READONLY));
  // POSIX lets a file be unlinked whatever its own mode, as the rights of the folder decide, so
  // this refusal needs a check of the read-only state.
  EXPECT_FALSE(DeleteFileW(Name("d/f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(Name("d/f").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(Name("d/f").c_str()));
  EXPECT_FALSE(DeleteFileW(Name("d/f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(Name("d").c_str()));
}

TEST_F(FilesTest, CurrentDirectoryAndShortNames) {
  // The current directory belongs to the whole process, so it is put back before the teardown
  // removes the folder.
  fs::path saved = fs::current_path();
  ASSERT_TRUE(SetCurrentDirectoryW(Name("").c_str()));
  char16_t buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  // The temporary folder may be reached through a link, and the system reports the resolved path,
  // hence the canonical form on the other side.
  EXPECT_EQ(fs::path(winport::ToUtf8(std::u16string(buf, n))), fs::canonical(dir_));
  // A buffer that is too small yields the size needed with the terminator, n + 1, whereas success
  // yields the length without it.
  EXPECT_EQ(GetCurrentDirectoryW(2, buf), n + 1);
  fs::current_path(saved);

  MakeFile("long name.txt", "");
  std::u16string name = Name("long name.txt");
  n = GetShortPathNameW(name.c_str(), buf, 4096);
  // The short name is the long name unchanged, even with a space in it.
  EXPECT_EQ(std::u16string(buf, n), name);
  EXPECT_EQ(GetShortPathNameW(name.c_str(), buf, 3), name.size() + 1);
  EXPECT_EQ(GetShortPathNameW(Name("missing").c_str(), buf, 4096), 0u);
}

}  // namespace

namespace {

// Decoded answer to one reparse query. When ok is false, error holds the code of the open or the
// query that failed, and the other fields keep their defaults.
struct TReparse {
  bool ok = false;
  DWORD error = 0;
  DWORD tag = 0;
  DWORD flags = 0;
  std::u16string substitute;
  std::u16string print;
};

// Reads a little-endian 16-bit value, so the bytes 0x34 0x12 give 0x1234. There is no range check:
// at + 1 must lie inside the buffer.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) { return b[at] | (uint32_t(b[at + 1]) << 8); }

// Opens the name with the given flags and splits the symlink reply by hand. The tag is at byte 0,
// offset and length of the substitute name at 8 and 10, those of the print name at 12 and 14, the
// flags at 16, and the text starts at 20. A failed open and a failed query both end up in error.
TReparse ReadReparse(const std::u16string& name, DWORD flags) {
  TReparse r;
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r.error = GetLastError();
    return r;
  }
  std::vector<uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  r.ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), DWORD(buffer.size()), &returned,
                         nullptr);
  // The error is taken before CloseHandle, which may set its own.
  r.error = r.ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!r.ok) return r;
  r.tag = Word(buffer, 0) | (Word(buffer, 2) << 16);
  r.flags = Word(buffer, 16) | (Word(buffer, 18) << 16);
  auto text = [&](size_t offset, size_t length) {
    const auto* p = reinterpret_cast<const char16_t*>(buffer.data() + 20 + offset);
    // Lengths in the reply count bytes, two for each UTF-16 unit.
    return std::u16string(p, length / 2);
  };
  r.substitute = text(Word(buffer, 8), Word(buffer, 10));
  r.print = text(Word(buffer, 12), Word(buffer, 14));
  // The reply is exactly the header and the two names, without padding or terminators: two names
  // of 32 bytes make 84.
  EXPECT_EQ(returned, 20u + Word(buffer, 10) + Word(buffer, 14));
  return r;
}

}  // namespace

// Symbolic links answer as reparse points of the symlink kind with their
// own text; everything else is no reparse point.
TEST_F(FilesTest, LinksAreReparsePoints) {
  MakeFile("folder/inner.txt", "x");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "absolute");
  fs::create_symlink("folder/inner.txt", dir_ / "relative");
  // One flag opens the link itself instead of its target, the other allows a handle on a folder.
  const DWORD linkFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  TReparse absolute = ReadReparse(Name("absolute"), linkFlags);
  ASSERT_TRUE(absolute.ok) << absolute.error;
  EXPECT_EQ(absolute.tag, IO_REPARSE_TAG_SYMLINK);
  EXPECT_EQ(absolute.flags, 0u);
  // The expected text is built without Name because the link's own "/" separators are kept.
  EXPECT_EQ(absolute.print, winport::ToUtf16((dir_ / "folder").string()));
  EXPECT_EQ(absolute.substitute, absolute.print);
  TReparse relative = ReadReparse(Name("relative"), linkFlags);
  ASSERT_TRUE(relative.ok);
  EXPECT_EQ(relative.flags, SYMLINK_FLAG_RELATIVE);
  EXPECT_EQ(relative.print, u"folder/inner.txt");

  struct Case {
    const char* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"folder", linkFlags, ERROR_NOT_A_REPARSE_POINT},
      {"folder/inner.txt", linkFlags, ERROR_NOT_A_REPARSE_POINT},
      // Without the reparse flag the handle names what the link leads to.
      {"relative", FILE_FLAG_BACKUP_SEMANTICS, ERROR_NOT_A_REPARSE_POINT},
      // A folder needs backup semantics, as on Windows.
      {"folder", FILE_FLAG_OPEN_REPARSE_POINT, ERROR_ACCESS_DENIED},
      {"missing", linkFlags, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    TReparse r = ReadReparse(Name(c.name), c.flags);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }

  HANDLE h = CreateFileW(Name("absolute").c_str(), 0, 0, nullptr, OPEN_EXISTING, linkFlags, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 24 bytes hold the 20-byte header but only two characters of text, so the reply cannot fit.
  // Starting returned at 1 shows that the failing call resets it.
  uint8_t small[24];
  DWORD returned = 1;
  EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, small, sizeof(small), &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(DeviceIoControl(h, 0x90028, nullptr, 0, small, sizeof(small), &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // A query handle neither reads nor takes a sharing lock.
  char byte;
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(h, &byte, 1, &read, nullptr));
  CloseHandle(h);

  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // The attributes need the target, so a link that leads nowhere counts as missing.
  EXPECT_EQ(GetFileAttributesW(Name("dangling").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(Name("relative").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(FilesTest, CompressedSizeIsTheAllocatedSize) {
  MakeFile("data.bin", std::string(10000, 'x'));
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "data.bin").c_str(), &st), 0);
  DWORD high = 7;
  // st_blocks counts units of 512 bytes on Linux. With 4 KiB blocks, 10000 bytes would take three
  // blocks, or 12288 bytes, so the result can exceed the file's length.
  EXPECT_EQ(GetCompressedFileSizeW(Name("data.bin").c_str(), &high), DWORD(st.st_blocks * 512));
  EXPECT_EQ(high, 0u);
  high = 7;
  EXPECT_EQ(GetCompressedFileSizeW(Name("missing").c_str(), &high), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The high half is cleared on failure too, not left at 7.
  EXPECT_EQ(high, 0u);
}

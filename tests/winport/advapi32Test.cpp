/*
 * Runs the registry calls against a real store and checks status codes, sizes and data as a
 * Windows caller would see them. The store lies outside the fixture object and outlives a test, so
 * setup and teardown both switch it with UseRegistryStore, and the tests about persistence point
 * it at a file in the test's own temporary folder. Calling it again with the same path makes the
 * store load what it wrote, which stands in for a restart. Sizes are the recurring theme: value
 * data is counted in bytes with the terminator, names in characters without it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/winport/env_guard.h"
#include "winport/advapi32/advapi32.h"
#include "winport/advapi32/advapi32_testing.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32_files.h"

namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ may
    // be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "cv-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    winport::UseRegistryStore("");
  }
  void TearDown() override {
    // The store leaves the test's file before the folder is removed, so the next test does not
    // start on a path that is gone.
    winport::UseRegistryStore("");
    fs::remove_all(dir_);
  }

  // A failure is recorded but does not stop the test, and the key returned is then null. The
  // caller closes the key.
  static HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // REG_SZ data is stored with its terminator and measured in bytes: "v" is one character, so 1 *
  // 2 + 2 = 4. A null name sets the key's default value.
  static LSTATUS SetString(HKEY key, const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() * 2 + 2));
  }
  static std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(RegistryTest, KeysAndValuesRoundTripWithoutRegardToCase) {
  // The path is created with a leading backslash and mixed case, then opened below without the
  // backslash and in other case; both must lead to the same key.
  HKEY key = Create(HKEY_CLASSES_ROOT, u"\\.Txt\\DefaultIcon");
  ASSERT_EQ(SetString(key, nullptr, u"notepad.exe,1"), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".TXT\\defaulticon", 0, KEY_READ, &read), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Without a data buffer the call only reports type and size: 13 characters and the terminator,
  // 14 * 2 = 28 bytes.
  ASSERT_EQ(RegQueryValueExW(read, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 28u);
  std::u16string small(4, u'\0');
  // Eight bytes are too few, so the call must fail and still put the 28 bytes needed into
  // smallSize.
  DWORD smallSize = 8;
  EXPECT_EQ(RegQueryValueExW(read, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(small.data()), &smallSize),
            static_cast<LSTATUS>(ERROR_MORE_DATA));
  EXPECT_EQ(smallSize, 28u);
  std::u16string text(14, u'\0');
  // size still holds the 28 from the first query, exactly the 14 characters of text, so the
  // comparison covers the terminator too.
  ASSERT_EQ(RegQueryValueExW(read, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(text, std::u16string(u"notepad.exe,1") + u'\0');
  // A key opened for reading takes no values.
  EXPECT_EQ(SetString(read, u"x", u"y"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".doc", 0, KEY_READ, &none), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // The roots are separate trees: a key made under HKEY_CLASSES_ROOT must not appear under another
  // root.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u".txt", 0, KEY_READ, &none), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(read), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(read), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryTest, EnumerationReportsTheLengthANameNeeds) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  std::u16string longName(300, u'k');
  // Enumeration is expected in order of creation: sorted by name, the long run of k would come
  // before "short".
  RegCloseKey(Create(key, u"short"));
  RegCloseKey(Create(key, longName.c_str()));
  char16_t buffer[260];
  // The length goes in as the buffer's room and comes out as the name's length, so it is set again
  // before each call.
  DWORD length = 260;
  ASSERT_EQ(RegEnumKeyExW(key, 0, buffer, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer, length), u"short");
  length = 260;
  // The 300 characters do not fit into 260; the length must then say how much is needed instead of
  // staying at 260.
  EXPECT_EQ(RegEnumKeyExW(key, 1, buffer, &length, nullptr, nullptr, nullptr, nullptr),
            static_cast<LSTATUS>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 300u);
  length = 260;
  EXPECT_EQ(RegEnumKeyExW(key, 2, buffer, &length, nullptr, nullptr, nullptr, nullptr),
            static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));

  ASSERT_EQ(SetString(key, u"Name", u"v"), ERROR_SUCCESS);
  char16_t valueName[8];
  DWORD nameLength = 8, type = 0, dataSize = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, valueName, &nameLength, nullptr, &type, nullptr, &dataSize), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(valueName, nameLength), u"Name");
  EXPECT_EQ(dataSize, 4u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Gone");
  HKEY child = Create(parent, u"Child");
  // A key that still has subkeys cannot be deleted; the child has to go first.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Gone"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_SUCCESS);
  // The handle outlives its key: writing through it fails with its own error, yet it must still be
  // closed.
  EXPECT_EQ(SetString(child, u"a", u"b"), static_cast<LSTATUS>(ERROR_KEY_DELETED));
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  ASSERT_EQ(SetString(parent, u"v", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, u"v"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(parent);
}

TEST_F(RegistryTest, AnsiCallsConvertNamesAndStrings) {
  HKEY key = nullptr;
  // The byte E9 must become U+00E9, which the wide call below proves by opening the key under that
  // name.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Caf\xE9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const char text[] = "na\xEFve";
  ASSERT_EQ(RegSetValueExA(key, "Word", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HKEY wide = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Caf\u00E9", 0, KEY_READ, &wide), ERROR_SUCCESS);
  std::u16string value(6, u'\0');
  DWORD size = 12, type = 0;
  ASSERT_EQ(RegQueryValueExW(wide, u"Word", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, std::u16string(u"na\u00EFve") + u'\0');
  char back[16];
  DWORD backSize = sizeof(back);
  // Converted back, the size counts ANSI bytes: 6 with the terminator, where the wide query above
  // needed 12.
  ASSERT_EQ(RegQueryValueExA(wide, "Word", nullptr, &type, reinterpret_cast<BYTE*>(back), &backSize),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(back, backSize), std::string(text, sizeof(text)));
  RegCloseKey(wide);
}

TEST_F(RegistryTest, TheStoreIsAPrivateFileReadBackOnTheNextStart) {
  fs::path file = dir_ / "config" / "cv-player" / "registry";
  // Only "config" is made here. The store has to create "cv-player" itself, so the 0700 checked
  // below is its own doing.
  fs::create_directories(file.parent_path().parent_path());
  winport::UseRegistryStore(file.string());
  // The file separates fields by tabs and records by line breaks, so a tab and a line break in
  // names, and a percent sign in the data, come back intact only if the store escapes them.
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kept\\Tab\tName");
  ASSERT_EQ(SetString(key, u"line\nbreak", u"100%"), ERROR_SUCCESS);
  RegCloseKey(key);

  struct stat st {};
  // The file is checked while the store is still in use: changes must reach the disk without a
  // switch or an explicit save.
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  winport::UseRegistryStore(file.string());
  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\kept\\tab\tname", 0, KEY_READ, &read), ERROR_SUCCESS);
  std::u16string text(5, u'\0');
  DWORD size = 10, type = 0;
  ASSERT_EQ(RegQueryValueExW(read, u"line\nbreak", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(text, std::u16string(u"100%") + u'\0');
  RegCloseKey(read);
}

TEST_F(RegistryTest, AStoreBehindALinkIsNeitherReadNorWrittenThrough) {
  fs::path folder = dir_ / "cv-player";
  fs::create_directories(folder);
  fs::path elsewhere = dir_ / "elsewhere";
  // The planted text is well formed, so a missing key shows that the link was not followed, not
  // that parsing failed.
  const std::string planted = "cv-registry 1\nK\t1\tPlanted\n";
  std::ofstream(elsewhere) << planted;
  fs::create_symlink(elsewhere, folder / "registry");
  winport::UseRegistryStore((folder / "registry").string());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Planted", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Written"));
  EXPECT_EQ(ReadText(elsewhere), planted);
  // Writing has to take the link's place, which is why the file it pointed to keeps its text.
  EXPECT_FALSE(fs::is_symlink(folder / "registry"));
}

TEST_F(RegistryTest, ADamagedStoreKeepsWhatItCanRead) {
  fs::path file = dir_ / "registry";
  // Damage is dropped line by line: root 9 is unknown, ZZ is not hexadecimal, and the last line
  // has a bad root and a lone percent sign. The value y belongs to the key line before it; type 4
  // is REG_DWORD, and its bytes 01 00 00 00 read as 1 in little-endian order.
  std::ofstream(file) << "cv-registry 1\nK\t9\tBadRoot\nK\t1\tGood\nV\tx\t1\tZZ\nV\ty\t4\t01000000\nK\tx\t%\n";
  winport::UseRegistryStore(file.string());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"BadRoot", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Good", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, &type, nullptr, &size), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // The failed query may have changed size, so it is set again.
  size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"y", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, SavingAKeyNeverReplacesAFileOrALink) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Saved");
  ASSERT_EQ(SetString(key, u"v", u"1"), ERROR_SUCCESS);
  std::u16string target = winport::ToUtf16((dir_ / "saved.hiv").string());
  ASSERT_EQ(RegSaveKeyExW(key, target.c_str(), nullptr, REG_STANDARD_FORMAT), ERROR_SUCCESS);
  // The text "1" with its terminator is the units 0031 and 0000, written low byte first as
  // 31000000; the 1 before it is the type REG_SZ.
  EXPECT_NE(ReadText(dir_ / "saved.hiv").find("V\tv\t1\t31000000"), std::string::npos);
  EXPECT_EQ(RegSaveKeyW(key, target.c_str(), nullptr), static_cast<LSTATUS>(ERROR_ALREADY_EXISTS));
  // The link's target does not exist, so a save that followed the link would create "victim".
  fs::create_symlink(dir_ / "victim", dir_ / "link.hiv");
  std::u16string link = winport::ToUtf16((dir_ / "link.hiv").string());
  EXPECT_EQ(RegSaveKeyW(key, link.c_str(), nullptr), static_cast<LSTATUS>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(fs::exists(dir_ / "victim"));
  RegCloseKey(key);
}

}  // namespace

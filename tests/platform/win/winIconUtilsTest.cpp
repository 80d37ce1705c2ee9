/*
 * Checks how a path, an extension or a dialog kind becomes an icon location, and how a location
 * becomes a picture. Registry entries, desktop.ini folders and small files are made by the tests,
 * then the service is asked and its answer compared. Pictures are compared pixel by pixel, since
 * two loads give separate images. The registry store and the extension cache outlive a test, so
 * the fixture resets both around each one. Tests that need the desktop's icon theme skip when it
 * is not installed.
 */
#include "platform/win/winIconUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "tests/core/EnvScope.h"
#include "tests/core/TestFolder.h"
#include "winport/advapi32/advapi32.h"
#include "winport/advapi32/advapi32_testing.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_cursors.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using testing::Hold;
using testing::U16;

std::u16string Native(const fs::path& p) { return U16(p.string()); }

// Creates the key, or opens it when it exists, so a second call on the same path replaces the
// text. A failed ASSERT leaves only this helper, and the calling test goes on.
void PutDefault(HKEY root, const char16_t* path, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The size is in bytes and counts the terminator: a text of one character is 4 bytes.
  ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() * 2 + 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Straight alpha and colour of every pixel of a picture's level 0.
std::vector<uint32_t> Pixels(TImage* image) {
  TSysBitmap* bitmap = image->GetTextureBitmap(true, false, false);
  std::vector<uint32_t> pixels(static_cast<size_t>(bitmap->Width) * bitmap->Height);
  // Rows are read one at a time into their part of the array, so the pixel at column x and row y
  // ends up at index y * Width + x.
  for (int32_t y = 0; y < bitmap->Height; ++y)
    bitmap->GetPixels32(std::span<uint32_t>(pixels).subspan(static_cast<size_t>(y) * bitmap->Width), 0, 0, y,
                        bitmap->Width);
  return pixels;
}

class IconService : public testing::TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    winport::UseRegistryStore("");
    ClearIconExtensionCache();
  }
  // Cleared again on the way out, so that answers cached from this test's registry entries do not
  // reach a later test.
  void TearDown() override {
    ClearIconExtensionCache();
    winport::UseRegistryStore("");
    TestFolder::TearDown();
  }
  TWinIconUtils* Service() { return static_cast<TWinIconUtils*>(GetIconUtils()); }

  // A folder with a desktop.ini of the given text; read-only when asked.
  fs::path IniFolder(const std::string& name, const std::string& ini, bool readOnly) {
    fs::path folder = dir_ / name;
    fs::create_directories(folder);
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    std::ofstream(folder / "desktop.ini") << "[.ShellClassInfo]\r\n" << ini;
    // Has to come last: without write permission on the folder the ini file could not be created
    // in it.
    if (readOnly) chmod(folder.c_str(), 0555);
    return folder;
  }
};

TEST_F(IconService, IsInstalledAndAnswersTheDialogKinds) {
  // Service() casts without a check, so this is the place where a different installed service
  // would show.
  ASSERT_NE(dynamic_cast<TWinIconUtils*>(GetIconUtils()), nullptr);
  struct Case {
    int32_t kind;
    const char16_t* location;
  } cases[] = {{0, u""},
               {1, u"%SystemRoot%\\system32\\imageres.dll,-98"},
               {2, u"%SystemRoot%\\system32\\imageres.dll,-84"},
               {3, u"%SystemRoot%\\system32\\imageres.dll,-99"},
               {4, u"%SystemRoot%\\system32\\imageres.dll,-81"}};
  for (const Case& c : cases) {
    // Starts from a filler, so that an answer the service forgot to write would be noticed.
    std::u16string location = u"x";
    Service()->GetDialogIconLocation(c.kind, location);
    EXPECT_EQ(location, c.location) << c.kind;
  }
  std::u16string location;
  try {
    Service()->GetDialogIconLocation(5, location);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The text, unit name and line carried by the exception are compared as fixed values, so
    // changing any of them where it is thrown fails here.
    EXPECT_EQ(e.Text(), u"Unknown TDlgIconType");
    EXPECT_EQ(e.UnitName(), u"winIconUtils");
    EXPECT_EQ(e.Line(), 783);
  }
}

TEST_F(IconService, LocationsOfRootsFilesAndPrograms) {
  // The upper-case extension shows that case does not matter. A program that exists is its own
  // icon location, while a missing one gets the general program icon.
  fs::path program = dir_ / "tool.EXE";
  std::ofstream(program) << "MZ";
  struct Case {
    std::u16string path;
    std::u16string location;
  } cases[] = {
      // There are no drive letters here: every drive is one without a root.
      {u"X:", kIconLocationNoDrive},
      {u"x:\\", kIconLocationNoDrive},
      {u"\\\\server\\share", kIconLocationShare},
      {u"\\\\server\\share\\", kIconLocationShare},
      {Native(program), Native(program)},
      {Native(dir_ / "missing.exe"), kIconLocationProgram},
      {Native(dir_ / "missing.scr"), kIconLocationProgram},
      {Native(dir_ / "picture.unknownext"), kIconLocationDocument},
      {Native(dir_), kIconLocationFolder},
  };
  for (const Case& c : cases) {
    std::u16string location;
    Service()->GetFileIconLocation(c.path, location);
    EXPECT_EQ(location, c.location) << Utf16ToUtf8(c.path);
  }
  std::u16string location;
  // The folder call counts a share as having an icon of its own and returns true.
  EXPECT_TRUE(Service()->GetFolderIconLocation(u"\\\\server\\share", location));
  EXPECT_EQ(location, kIconLocationShare);
}

TEST_F(IconService, FolderIconsFromDesktopIni) {
  PutDefault(HKEY_CLASSES_ROOT, u"\\CLSID\\{1234}\\DefaultIcon", u"clsid.dll,7");
  struct Case {
    const char* name;
    std::string ini;
    bool readOnly;
    // Whether the folder has an icon of its own, which is also the return value expected from both
    // folder calls.
    bool own;
    std::u16string location;
  } cases[] = {
      {"plain", "IconResource=own.dll,-3\r\n", false, false, kIconLocationFolder},
      {"resource", "IconResource=own.dll,-3\r\nIconFile=other.ico\r\n", true, true, u"own.dll,-3"},
      {"file", "IconFile=other.ico\r\n", true, true, u"other.ico"},
      {"indexed", "IconFile=other.ico\r\nIconIndex=3\r\n", true, true, u"other.ico,3"},
      {"clsid", "CLSID={1234}\r\n", true, true, u"clsid.dll,7"},
      {"nothing", "Other=1\r\n", true, false, kIconLocationFolder},
  };
  // The ini file counts only in a read-only folder, which is why the first row gets the plain
  // folder icon despite its IconResource. IconResource wins over IconFile, an IconIndex is
  // appended after a comma, and a CLSID leads to the DefaultIcon entry written above. Read-only
  // alone, without any of these keys, is not enough.
  for (const Case& c : cases) {
    fs::path folder = IniFolder(c.name, c.ini, c.readOnly);
    std::u16string location, fileLocation, name;
    EXPECT_EQ(Service()->GetFolderIconLocation(Native(folder), location), c.own) << c.name;
    EXPECT_EQ(location, c.location) << c.name;
    // The general file call must come to the same location as the folder call.
    Service()->GetFileIconLocation(Native(folder), fileLocation);
    EXPECT_EQ(fileLocation, c.location) << c.name;
    EXPECT_EQ(Service()->GetFolderIconInfo(Native(folder), location, name), c.own) << c.name;
  }
}

TEST_F(IconService, DisplayNamesAreReadAsDataOnly) {
  fs::path named = IniFolder("named", "IconFile=a.ico\r\nLocalizedResourceName=Holiday pictures\r\n", true);
  // A text file under a module's name. The display name below points at resource 21 in it, and the
  // answer has to be an empty name, not an attempt to run it.
  std::ofstream(dir_ / "strings.dll") << "not a module";
  fs::path module = IniFolder("module", "IconFile=a.ico\r\nLocalizedResourceName=@" + (dir_ / "strings.dll").string() +
                                            ",-21\r\n", true);
  std::u16string location, name;
  ASSERT_TRUE(Service()->GetFolderIconInfo(Native(named), location, name));
  EXPECT_EQ(name, u"Holiday pictures");
  // The name variable still holds the first folder's text, so the empty result also proves that
  // the call overwrites it. The call succeeds because the folder does have an icon.
  ASSERT_TRUE(Service()->GetFolderIconInfo(Native(module), location, name));
  EXPECT_EQ(name, u"");
}

TEST_F(IconService, RegisteredLocationsAreNormalisedAndCached) {
  // This extension takes the long way: its default value names a file type, and the icon stands
  // under that type. The next one has its DefaultIcon directly under the extension.
  PutDefault(HKEY_CLASSES_ROOT, u"\\.quoted", u"quotedfile");
  PutDefault(HKEY_CLASSES_ROOT, u"\\quotedfile\\DefaultIcon", u"\"C:\\Program Files\\app.exe\",1");
  PutDefault(HKEY_CLASSES_ROOT, u"\\.bare\\DefaultIcon", u"bare.dll,2");
  PutDefault(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\.machine\\DefaultIcon", u"C:\\m.ico");
  PutDefault(HKEY_CLASSES_ROOT, u"\\.one\\DefaultIcon", u"x");
  struct Case {
    const char16_t* extension;
    const char16_t* location;
  } cases[] = {
      {u".quoted", u"C:\\Program Files\\app.exe,1"},
      {u".bare", u"%SystemRoot%\\system32\\bare.dll,2"},
      {u".machine", u"C:\\m.ico"},
      {u".one", u"%SystemRoot%\\system32\\x"},
      {u".exe", kIconLocationProgram},
      {u".none", u""},
  };
  // Quotes around a path are dropped and the index after them stays. A name without a folder is
  // placed in the system folder, so "bare.dll,2" becomes "%SystemRoot%\system32\bare.dll,2". The
  // machine-wide classes are searched too, and .exe is answered without any entry here.
  for (const Case& c : cases) {
    std::u16string location = u"?";
    Service()->GetRegisteredIconLocation(c.extension, location);
    EXPECT_EQ(location, c.location) << Utf16ToUtf8(c.extension);
  }
  // Every answer is kept, the empty one too, and found again in any case.
  EXPECT_EQ(IconExtensionCacheCount(), 6);
  // Both entries change after the first lookup, so the old answers below can only come from the
  // cache.
  PutDefault(HKEY_CLASSES_ROOT, u"\\.bare\\DefaultIcon", u"changed.dll,9");
  PutDefault(HKEY_CLASSES_ROOT, u"\\.none\\DefaultIcon", u"late.dll,1");
  for (const Case& c : {Case{u".BARE", u"%SystemRoot%\\system32\\bare.dll,2"}, Case{u".NoNe", u""}}) {
    std::u16string location;
    Service()->GetRegisteredIconLocation(c.extension, location);
    EXPECT_EQ(location, c.location) << Utf16ToUtf8(c.extension);
  }
  // The other spellings found the existing entries and added none.
  EXPECT_EQ(IconExtensionCacheCount(), 6);
}

// All 200 extensions differ and none is registered, so each adds one empty answer. The last lookup
// shows that an early entry is still found, in another case, after the growth.
TEST_F(IconService, TheCacheGrowsPastItsFirstArray) {
  for (int i = 0; i < 200; ++i) {
    std::u16string location;
    Service()->GetRegisteredIconLocation(u".x" + U16(std::to_string(i)), location);
  }
  EXPECT_EQ(IconExtensionCacheCount(), 200);
  std::u16string location = u"?";
  Service()->GetRegisteredIconLocation(u".X17", location);
  EXPECT_EQ(location, u"");
  EXPECT_EQ(IconExtensionCacheCount(), 200);
}

TEST_F(IconService, DialogIconsComeFromTheDesktopTheme) {
  if (!fs::exists("/usr/share/icons/Adwaita/48x48/legacy/dialog-error.png")) GTEST_SKIP() << "no Adwaita theme";
  // A width or height of zero or less gives no image instead of a fallback picture.
  EXPECT_EQ(Service()->LoadIcon(kIconLocationError, 0, 32), nullptr);
  EXPECT_EQ(Service()->LoadIcon(kIconLocationError, 32, -1), nullptr);
  std::vector<std::vector<uint32_t>> seen;
  for (int32_t kind = 1; kind <= 4; ++kind) {
    std::u16string location;
    Service()->GetDialogIconLocation(kind, location);
    auto image = Hold(Service()->LoadIcon(location, 32, 32));
    ASSERT_TRUE(image.Get()) << kind;
    std::vector<uint32_t> pixels = Pixels(image.Get());
    ASSERT_EQ(pixels.size(), 32u * 32u);
    size_t transparent = 0, opaque = 0;
    // The top byte is alpha. The comparisons count as 0 or 1, so the sums are numbers of fully
    // clear and fully solid pixels among the 1024.
    for (uint32_t p : pixels) {
      transparent += (p >> 24) == 0;
      opaque += (p >> 24) == 255;
    }
    // A sign on a clear background, each kind its own.
    EXPECT_GT(transparent, 50u) << kind;
    EXPECT_GT(opaque, 20u) << kind;
    // Compares with every earlier kind, so two kinds that fell back to the same picture would
    // fail.
    for (const auto& other : seen) EXPECT_NE(pixels, other) << kind;
    seen.push_back(pixels);
  }
  // The error sign is red.
  auto error = Hold(Service()->LoadIcon(kIconLocationError, 32, 32));
  // Index 16 * 32 + 8 is column 8 of row 16, halfway down and a quarter in from the left. Its red
  // byte must exceed its green one.
  uint32_t centre = Pixels(error.Get())[16 * 32 + 8];
  EXPECT_GT((centre >> 16) & 0xFF, (centre >> 8) & 0xFF);
  // A small request takes the small icon.
  auto small = Hold(ExtractShellIcon(kIconLocationFolder, false));
  ASSERT_TRUE(small.Get());
  EXPECT_EQ(small->GetBitmap()->Width, 16);
}

TEST_F(IconService, FallBacksEndAtTheDocumentIcon) {
  if (!fs::exists("/usr/share/icons/Adwaita/32x32/mimetypes/text-x-generic.png")) GTEST_SKIP() << "no Adwaita theme";
  // An id the system library does not have goes to the classic library's
  // picture for it: 174 is its folder.
  auto folder = Hold(ExtractShellIcon(u"%SystemRoot%\\system32\\imageres.dll,-174", true));
  auto expected = Hold(ExtractShellIcon(kIconLocationFolder, true));
  ASSERT_TRUE(folder.Get() && expected.Get());
  EXPECT_EQ(Pixels(folder.Get()), Pixels(expected.Get()));
  auto document = Hold(Service()->LoadIcon(kIconLocationDocument, 32, 32));
  ASSERT_TRUE(document.Get());
  // A missing icon file, a missing library and a missing program with an index all end at the
  // document picture. The same program without an index, below, gets the program picture instead.
  for (const char16_t* location : {u"/nowhere/missing.ico", u"/nowhere/lib.dll", u"/nowhere/app.exe,3"}) {
    auto image = Hold(Service()->LoadIcon(location, 32, 32));
    ASSERT_TRUE(image.Get()) << Utf16ToUtf8(location);
    EXPECT_EQ(Pixels(image.Get()), Pixels(document.Get())) << Utf16ToUtf8(location);
  }
  auto program = Hold(Service()->LoadIcon(u"/nowhere/app.exe", 32, 32));
  auto programIcon = Hold(Service()->LoadIcon(kIconLocationProgram, 32, 32));
  ASSERT_TRUE(program.Get() && programIcon.Get());
  EXPECT_EQ(Pixels(program.Get()), Pixels(programIcon.Get()));
}

TEST_F(IconService, AnIconWithoutAlphaGetsItFromTwoRenderings) {
  // A 2 x 2 icon of 24 bits: the mask makes its right column transparent.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  // A negative height stores the rows from the top down, so row 0 in memory is the top row.
  info.bmiHeader.biHeight = -2;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* colorBits = nullptr;
  void* maskBits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &colorBits, nullptr, 0);
  HBITMAP mask = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &maskBits, nullptr, 0);
  ASSERT_TRUE(color && mask);
  auto* c = static_cast<uint8_t*>(colorBits);
  auto* m = static_cast<uint8_t*>(maskBits);
  // Two pixels of 3 bytes take 6, and rows are padded to a multiple of 4, which makes 8.
  const int stride = 8;
  for (int y = 0; y < 2; ++y) {
    uint8_t* px = c + y * stride;
    // The bytes of a pixel are in the order blue, green, red.
    px[0] = 0, px[1] = 0, px[2] = 200;  // red
    uint8_t* mk = m + y * stride;
    // Bytes 3 to 5 are the second pixel of the row. White in the mask lets the background through,
    // black keeps the icon's colour.
    mk[3] = mk[4] = mk[5] = 255;
  }
  // TRUE makes it an icon and not a cursor; the two zeros are the hot spot.
  ICONINFO ii{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&ii);
  ASSERT_TRUE(icon);
  auto image = Hold(IconToImage(icon, 2, 2));
  ASSERT_TRUE(image.Get());
  std::vector<uint32_t> pixels = Pixels(image.Get());
  // 24-bit colour has no alpha byte, so alpha has to be worked out: the left pixel becomes solid
  // with its red of 200 intact, and the right one fully clear.
  EXPECT_EQ(pixels[0] >> 24, 255u);
  EXPECT_EQ((pixels[0] >> 16) & 0xFF, 200u);
  EXPECT_EQ(pixels[1] >> 24, 0u);
  DestroyIcon(icon);
  // CreateIconIndirect copies both bitmaps, so they still belong to the test and are deleted apart
  // from the icon.
  DeleteObject(color);
  DeleteObject(mask);
}

}  // namespace
}  // namespace cv

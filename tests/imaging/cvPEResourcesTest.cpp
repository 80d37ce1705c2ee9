/*
 * Checks the reader of an executable's resources against a real file and against images made or
 * damaged in memory. The bytes go through a stream into LoadFromStream, and the filled list is
 * then read by index or searched by type and name. The real file is built with external tools,
 * which have to be installed: when one fails, the path comes back empty and the tests stop there.
 */
#include "imaging/cvPEResources.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

// An executable with two icons, a group icon named MAINICON and data by id
// and by name, linked by the MinGW tools from a resource script.
std::string MakeExecutable() {
  std::string ico = FixturePath("pe.ico"), rc = FixturePath("pe.rc"), obj = FixturePath("pe.o");
  std::string exe = FixturePath("pe.exe");
  if (!RunTool(kConvert + " -size 32x32 xc:red -define icon:auto-resize=16,32 '" + ico + "'")) return "";
  WriteFileBytes(rc, "MAINICON ICON \"" + ico + "\"\n101 RCDATA { \"hello\" }\nNAMED RCDATA { \"x\" }\n");
  // With cat as the preprocessor no C compiler is needed, and the script has no directives to
  // expand.
  if (!RunTool("x86_64-w64-mingw32-windres --preprocessor=cat '" + rc + "' -O coff -o '" + obj + "'") ||
      !RunTool("x86_64-w64-mingw32-ld '" + obj + "' -o '" + exe + "' -e 0 --subsystem windows"))
    return "";
  return exe;
}

// wrestool's listing as "type/name/language+size" lines; its offsets are
// addresses in memory, not in the file.
std::set<std::string> WrestoolItems(const std::string& exe) {
  std::set<std::string> items;
  std::istringstream lines(ToolOutput("wrestool -l '" + exe + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    // A missing key gives an empty string. A value runs to the next space or bracket and loses its
    // quotes: --name='MAINICON' gives MAINICON.
    auto field = [&](const std::string& key) {
      size_t at = line.find(key);
      if (at == std::string::npos) return std::string();
      at += key.size();
      size_t end = line.find_first_of(" ]", at);
      std::string value = line.substr(at, end - at);
      if (value.size() > 1 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      return value;
    };
    items.insert(field("--type=") + "/" + field("--name=") + "/" + field("--language=") + "+" + field("size="));
  }
  return items;
}

TEST(cvPEResources, ListsWhatWrestoolLists) {
  std::string exe = MakeExecutable();
  ASSERT_FALSE(exe.empty());
  std::string bytes = ReadFileBytes(exe);
  auto stream = Own(StreamOf(bytes));
  auto list = Own(New<TPEResourceList>());
  ASSERT_TRUE(list->LoadFromStream(stream.Get()));
  // Comparing sets leaves the order of the two listings out of the result.
  std::set<std::string> ours;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TPEResourceItem* item = list->GetItem(i);
    ours.insert(Utf16ToUtf8(item->ResType) + "/" + Utf16ToUtf8(item->ResName) + "/" + Utf16ToUtf8(item->Language) +
                "+" + std::to_string(item->Size));
  }
  EXPECT_EQ(ours, WrestoolItems(exe));
  ASSERT_TRUE(FindPEResource(list.Get(), u"14", u"MAINICON"));
  TPEResourceItem* hello = FindPEResource(list.Get(), u"10", u"101");
  ASSERT_TRUE(hello);
  // DataPos counts from the start of the file, so it can index the bytes directly.
  EXPECT_EQ(bytes.substr(size_t(hello->DataPos), hello->Size), "hello");
  // The search distinguishes upper and lower case in names.
  EXPECT_FALSE(FindPEResource(list.Get(), u"14", u"mainicon"));
}

TEST(cvPEResources, DamagedImages) {
  std::string exe = ReadFileBytes(MakeExecutable());
  ASSERT_FALSE(exe.empty());
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"no MZ", "ZM" + exe.substr(2)},
      {"PE offset at other bytes", exe.substr(0, 60) + std::string("\x10\0\0\0", 4) + exe.substr(64)},
      {"PE offset beyond the end", exe.substr(0, 60) + std::string("\xFF\xFF\xFF\x7F", 4) + exe.substr(64)},
      {"no resource section", [&] {
         std::string b = exe;
         // Writing .xsrc over .rsrc keeps the length, so the offsets in the image still hold.
         for (size_t at = b.find(".rsrc"); at != std::string::npos; at = b.find(".rsrc", at + 1)) b[at + 1] = 'x';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stream = Own(StreamOf(c.Bytes));
    auto list = Own(New<TPEResourceList>());
    EXPECT_FALSE(list->LoadFromStream(stream.Get()));
  }
  auto tiny = Own(StreamOf("M"));
  // One byte is too short for the signature: a stream that ends early throws, while a wrong header
  // returns false.
  EXPECT_THROW(Own(New<TPEResourceList>())->LoadFromStream(tiny.Get()), EStreamReadError);
}

// A hand-made resource section whose subdirectory points back at the root:
// the walk takes each directory once instead of running forever.
TEST(cvPEResources, DirectoriesThatPointBackEnd) {
  TByteWriter w;
  w.U16(23117).Raw(std::string(58, '\0')).U32(64);                       // DOS header
  w.U16(17744).U16(0);                                                     // PE signature
  w.U16(0x8664).U16(1).U32(0).U32(0).U32(0).U16(0).U16(0);                 // COFF, no optional header
  // The section's data follows the headers directly: 64 + 4 + 20 + 40 = 128.
  const uint32_t raw = 64 + 4 + 20 + 40;
  w.Raw(".rsrc").Raw(std::string(3, '\0')).U32(64).U32(0x1000).U32(64).U32(raw).Raw(std::string(16, '\0'));
  // Root: one id entry (7) whose subdirectory is the root itself, and one
  // data entry.
  w.U32(0).U32(0).U32(0).U16(0).U16(2);
  // The high bit marks a subdirectory and the other bits give its offset in the section, here 0,
  // the root.
  w.U32(7).U32(0x80000000u);
  w.U32(9).U32(32);
  // The root takes 16 bytes and its two entries 8 each, so this data entry lies at 32 and its data
  // at 48.
  w.U32(0x1000 + 48).U32(5).U32(1252).U32(0);
  w.Raw("hello");
  auto stream = Own(StreamOf(w.Bytes));
  auto list = Own(New<TPEResourceList>());
  ASSERT_TRUE(list->LoadFromStream(stream.Get()));
  ASSERT_EQ(list->Count(), 1);
  TPEResourceItem* first = list->GetItem(0);
  // The address becomes a file position by way of the section header: 0x1030 - 0x1000 + 128 = 176.
  EXPECT_EQ(first->DataPos, int64_t(raw) + 48);
  EXPECT_EQ(first->Size, 5u);
  EXPECT_EQ(first->CodePage, 1252u);
}

}  // namespace
}  // namespace cv

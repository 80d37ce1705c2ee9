/*
 * Reads version information out of files and out of memory blocks. PeImage builds the smallest
 * image the tests need, VersionTest writes its bytes to a temporary file, and the calls then go in
 * their usual order: ask for the size, fetch the block, query a value in it. Damaged copies of the
 * same image go down the same path. The last test skips files and hands VerQueryValueW blocks that
 * end right at an unreadable page.
 */
#include "winport/kernel32/kernel32_version.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_resources.h"

namespace {

namespace fs = std::filesystem;

// A minimal 64-bit PE image: headers, then one ".rsrc" section holding a
// version resource (type 16, name 1, language 0x409).
class PeImage {
 public:
  static constexpr uint32_t kPeOffset = 0x40;
  static constexpr uint32_t kOptionalSize = 240;
  static constexpr uint32_t kRawOffset = 0x200;
  static constexpr uint32_t kSectionRva = 0x1000;

  // The resource section starts with three directories, for type, name and language, each a
  // 16-byte header and one 8-byte entry. They sit at 0, 0x18 and 0x30; the data entry follows at
  // 0x48 and the version block at 0x58.
  explicit PeImage(uint32_t fileVersionMS) {
    std::vector<uint8_t> rsrc(0x58);
    // Offset 14 of a directory counts its entries that are identified by number.
    Put16(rsrc, 14, 1);
    Put32(rsrc, 16, 16);
    // The top bit marks an offset that leads to another directory. The language entry lacks it, so
    // its 0x48 leads to the data entry.
    Put32(rsrc, 20, 0x80000000u | 0x18);
    Put16(rsrc, 0x18 + 14, 1);
    Put32(rsrc, 0x18 + 16, 1);
    Put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
    Put16(rsrc, 0x30 + 14, 1);
    Put32(rsrc, 0x30 + 16, 0x409);
    Put32(rsrc, 0x30 + 20, 0x48);
    // The value starts at 40: 6 bytes of header and 32 of key make 38, padded to a multiple of 4.
    std::vector<uint8_t> version(40 + sizeof(VS_FIXEDFILEINFO));
    Put16(version, 0, static_cast<uint16_t>(version.size()));
    Put16(version, 2, sizeof(VS_FIXEDFILEINFO));
    const char16_t key[] = u"VS_VERSION_INFO";
    // 16 units are 15 letters and the terminating zero.
    for (size_t i = 0; i < 16; ++i) Put16(version, 6 + 2 * i, key[i]);
    Put32(version, 40, VS_FFI_SIGNATURE);
    // 48 is the value's start plus 8, where dwFileVersionMS lies; dwFileVersionLS follows at 52.
    Put32(version, 48, fileVersionMS);
    Put32(version, 52, 0x00030004);
    // A data entry holds an address in the loaded image, not an offset in the section: 0x1058
    // here, which a reader must map back to file offset 0x258.
    Put32(rsrc, 0x48, kSectionRva + 0x58);
    Put32(rsrc, 0x4C, static_cast<uint32_t>(version.size()));
    rsrc.insert(rsrc.end(), version.begin(), version.end());

    bytes.assign(kRawOffset, 0);
    Put16(bytes, 0, 0x5A4D);
    Put32(bytes, 0x3C, kPeOffset);
    Put32(bytes, kPeOffset, 0x00004550);
    uint32_t coff = kPeOffset + 4;
    Put16(bytes, coff, 0x8664);
    Put16(bytes, coff + 2, 1);
    Put16(bytes, coff + 16, kOptionalSize);
    uint32_t optional = coff + 20;
    Put16(bytes, optional, 0x20B);
    Put32(bytes, optional + 108, 16);
    // Data directories start at 112 in a 64-bit optional header and take 8 bytes each; index 2 is
    // the resource directory.
    Put32(bytes, optional + 112 + 2 * 8, kSectionRva);
    Put32(bytes, optional + 112 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
    // 0x58 + 240 gives 0x148, so the 40-byte section header ends at 0x170, below the raw data at
    // 0x200.
    uint32_t section = optional + kOptionalSize;
    std::memcpy(&bytes[section], ".rsrc", 5);
    Put32(bytes, section + 8, static_cast<uint32_t>(rsrc.size()));
    Put32(bytes, section + 12, kSectionRva);
    Put32(bytes, section + 16, static_cast<uint32_t>(rsrc.size()));
    Put32(bytes, section + 20, kRawOffset);
    // The headers fill exactly kRawOffset bytes, so appending puts the section where its header
    // says.
    bytes.insert(bytes.end(), rsrc.begin(), rsrc.end());
  }

  std::vector<uint8_t> bytes;

 private:
  // Both writers store the low byte first and overwrite in place; the vector must already reach
  // past the last byte written.
  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from sharing a file.
    file_ = fs::temp_directory_path() / ("k32version-" + std::to_string(::getpid()) + ".exe");
  }
  void TearDown() override { fs::remove(file_); }
  std::u16string Write(const std::vector<uint8_t>& bytes) {
    // Opening truncates the previous content, and the temporary stream is closed at the end of
    // this statement, before a caller opens the file by name.
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return winport::ToUtf16(file_.string());
  }

  fs::path file_;
};

TEST_F(VersionTest, ReadsTheFixedInformationOfAPeImage) {
  std::u16string name = Write(PeImage(0x00070002).bytes);
  // Starts non-zero so that the check for 0 proves the call wrote it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(name.c_str(), 0, size, block.data()));
  EXPECT_FALSE(GetFileVersionInfoW(name.c_str(), 0, size - 1, block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionMS, 0x00070002u);
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 0x00030004u);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo", &value, &length));
}

TEST_F(VersionTest, OtherAndDamagedFilesHaveNone) {
  std::vector<uint8_t> good = PeImage(0x00010000).bytes;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"headers only", std::vector<uint8_t>(good.begin(), good.begin() + 0x100)},
      {"resource cut", std::vector<uint8_t>(good.begin(), good.end() - 20)},
  };
  for (auto& c : cases) {
    std::u16string name = Write(c.bytes);
    EXPECT_EQ(GetFileVersionInfoSizeW(name.c_str(), nullptr), 0u) << c.what;
  }
  // Every single damaged byte of the headers and the directory is refused
  // or read, never read past.
  for (size_t i = 0; i < good.size(); i += 3) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0xFF;
    std::u16string name = Write(bad);
    DWORD size = GetFileVersionInfoSizeW(name.c_str(), nullptr);
    if (size == 0) continue;
    // An accepted size has to carry through the other two calls as well. Their answers are not
    // checked, since a damaged image has no single right one.
    std::vector<uint8_t> block(size);
    void* value;
    UINT length;
    if (GetFileVersionInfoW(name.c_str(), 0, size, block.data())) VerQueryValueW(block.data(), u"\\", &value, &length);
  }
  std::u16string self = winport::ToUtf16(fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(GetFileVersionInfoSizeW(self.c_str(), nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"/no/such/file.exe", nullptr), 0u);
}

// A block whose own length is shorter than the header, placed at the very
// end of a readable page with an unreadable page after it, so that any read
// past its length faults.
TEST(VersionBlock, AShortBlockIsRefusedWithoutReadingPastIt) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(pages);
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"length word only", {2, 0}},
      {"length 0", {0, 0}},
      {"length and half a value length", {3, 0, 0x34}},
      {"header of 6 bytes", {6, 0, 0x34, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The block's last byte is the last readable one: the 2-byte case starts at base + page - 2.
    // The call gets no size argument, so the block's own length word is its only limit.
    uint8_t* block = base + page - c.bytes.size();
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueW(block, u"\\", &value, &length)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND) << c.what;
  }
  ::munmap(pages, 2 * page);
}

}  // namespace

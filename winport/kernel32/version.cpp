/*
 * Reads the version resource out of a PE file without loading the image, and finds the fixed
 * version information in such a block. ReadVersionResource follows the headers to the resource
 * section, walks its directory tree to the data entry and copies the bytes it names.
 * GetFileVersionInfoSizeW and GetFileVersionInfoW each do that whole read anew, one for the size
 * and one for the bytes. VerQueryValueW then works on the caller's copy alone. Offsets and sizes
 * from the file are checked before they are used, and a failed check ends the read with the last
 * error set.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "winport/internal/paths.h"
#include "winport/internal/posix_errors.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_resources.h"
#include "winport/kernel32/kernel32_version.h"

namespace winport {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;      // "MZ"
constexpr uint32_t kPeMagic = 0x00004550;   // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kDosNewHeaderOffset = 0x3C;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kResourceDirectorySize = 16;
constexpr uint32_t kResourceEntrySize = 8;
constexpr uint32_t kResourceDataEntrySize = 16;
// Tested in the second word of a directory entry; kResourceNamedBit is the same bit in the first
// word.
constexpr uint32_t kResourceSubdirectoryBit = 0x80000000u;
constexpr uint32_t kResourceNamedBit = 0x80000000u;
constexpr uint32_t kRtVersion = 16;
// Bounds that no real image exceeds; a damaged header cannot make the
// reader allocate or walk more than this.
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxResourceSection = 64u << 20;
constexpr uint32_t kMaxVersionResource = 1u << 20;
constexpr uint32_t kMaxDirectoryEntries = 4096;
// VS_VERSIONINFO: three WORDs, then the key "VS_VERSION_INFO" and its zero,
// then padding to a 32-bit boundary before the fixed information.
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
constexpr size_t kVersionHeaderWords = 3;

class Image {
 public:
  // Takes over the descriptor and closes it at the end of its life, which covers every early
  // return in ReadVersionResource. A copy would close it a second time.
  explicit Image(int fd) : fd_(fd) {}
  ~Image() { ::close(fd_); }

  bool Read(uint64_t offset, void* out, size_t count) const {
    auto* p = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
      // pread may deliver less than asked, hence the loop. A result of 0 is the end of the file,
      // so a range that reaches past it fails as a whole.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool U16(uint64_t offset, uint16_t& v) const {
    unsigned char b[2];
    if (!Read(offset, b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint64_t offset, uint32_t& v) const {
    unsigned char b[4];
    if (!Read(offset, b, 4)) return false;
    // The bytes are joined by hand, so the result does not depend on the host's byte order or on
    // alignment. The top byte is widened first, since shifting it as an int could reach the sign
    // bit.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }

 private:
  int fd_;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// The caller must have checked that four bytes exist at this position.
uint32_t LE32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The first entry of a resource directory at offset within the section:
// the entry with the given id when id is not 0, else the first one.
bool DirectoryEntry(const std::vector<unsigned char>& rsrc, uint32_t offset, uint32_t id, uint32_t& target) {
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (offset > rsrc.size() || rsrc.size() - offset < kResourceDirectorySize) return false;
  // Two 16-bit counts, named entries and then numbered ones; both kinds follow the directory
  // header in a single array.
  uint32_t count = (rsrc[offset + 12] | (rsrc[offset + 13] << 8)) + (rsrc[offset + 14] | (rsrc[offset + 15] << 8));
  if (count > kMaxDirectoryEntries) return false;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = size_t(offset) + kResourceDirectorySize + size_t(i) * kResourceEntrySize;
    if (at + kResourceEntrySize > rsrc.size()) return false;
    uint32_t name = LE32(rsrc, at);
    // In a named entry the rest of the word locates a string, so it must not be compared with a
    // number.
    if (id != 0 && ((name & kResourceNamedBit) || name != id)) continue;
    target = LE32(rsrc, at + 4);
    return true;
  }
  return false;
}

// The bytes of the first version resource of the file.
bool ReadVersionResource(const std::string& path, std::vector<unsigned char>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  Image image(fd);
  // Set in advance, so the plain returns below report that the file has no version resource; later
  // steps replace it where another code fits better.
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  uint16_t magic16;
  uint32_t peOffset, magic32;
  if (!image.U16(0, magic16) || magic16 != kDosMagic || !image.U32(kDosNewHeaderOffset, peOffset) ||
      !image.U32(peOffset, magic32) || magic32 != kPeMagic)
    return false;
  uint64_t coff = uint64_t(peOffset) + 4;
  uint16_t sectionCount, optionalSize, optionalMagic;
  if (!image.U16(coff + 2, sectionCount) || !image.U16(coff + 16, optionalSize) || sectionCount > kMaxSections)
    return false;
  uint64_t optional = coff + kCoffHeaderSize;
  if (!image.U16(optional, optionalMagic)) return false;
  // The 64-bit header has wider stack and heap size fields, which moves the directory count 16
  // bytes further. Any other magic gives 0 and is refused.
  uint32_t dirCountOffset = optionalMagic == kPe32Magic ? 92 : optionalMagic == kPe32PlusMagic ? 108 : 0;
  if (dirCountOffset == 0) return false;
  uint32_t dirCount, rsrcRva, rsrcSize;
  if (!image.U32(optional + dirCountOffset, dirCount) || dirCount <= kResourceDirectoryIndex) return false;
  uint64_t rsrcDir = optional + dirCountOffset + 4 + kResourceDirectoryIndex * 8;
  // The directory slot must lie within the declared optional header, because the section table
  // starts right behind it. For PE32 the slot is at 92 + 4 + 2 * 8 = 112, so the header needs at
  // least 120 bytes.
  if (rsrcDir + 8 > optional + optionalSize || !image.U32(rsrcDir, rsrcRva) || !image.U32(rsrcDir + 4, rsrcSize) ||
      rsrcRva == 0 || rsrcSize == 0 || rsrcSize > kMaxResourceSection)
    return false;
  std::vector<Section> sections;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint64_t at = optional + optionalSize + uint64_t(i) * kSectionHeaderSize;
    Section s;
    if (!image.U32(at + 8, s.virtualSize) || !image.U32(at + 12, s.virtualAddress) || !image.U32(at + 16, s.rawSize) ||
        !image.U32(at + 20, s.rawOffset))
      return false;
    sections.push_back(s);
  }
  // The file offset of count bytes at an RVA, when they lie in one section.
  auto fileOffset = [&](uint32_t rva, uint32_t count, uint64_t& offset) {
    // Measured against the raw size, as only those bytes exist in the file. With a section at RVA
    // 0x3000, raw offset 0x1200 and raw size 0x400, RVA 0x3010 maps to 0x1210. The sum is made in
    // 64 bits so that a large count cannot wrap.
    for (const Section& s : sections)
      if (rva >= s.virtualAddress && uint64_t(rva) - s.virtualAddress + count <= s.rawSize) {
        offset = uint64_t(s.rawOffset) + (rva - s.virtualAddress);
        return true;
      }
    return false;
  };
  uint64_t rsrcOffset;
  if (!fileOffset(rsrcRva, rsrcSize, rsrcOffset)) return false;
  std::vector<unsigned char> rsrc(rsrcSize);
  if (!image.Read(rsrcOffset, rsrc.data(), rsrc.size())) return false;
  // Three levels: type, name, language; each step must go down a directory
  // until the data entry.
  uint32_t target;
  // Offsets in the tree count from the start of the resource data, so the root is at 0. Only the
  // type is matched by number; the name and language levels take their first entry.
  if (!DirectoryEntry(rsrc, 0, kRtVersion, target) || !(target & kResourceSubdirectoryBit)) return false;
  if (!DirectoryEntry(rsrc, target & ~kResourceSubdirectoryBit, 0, target) || !(target & kResourceSubdirectoryBit))
    return false;
  if (!DirectoryEntry(rsrc, target & ~kResourceSubdirectoryBit, 0, target) || (target & kResourceSubdirectoryBit))
    return false;
  if (target > rsrc.size() || rsrc.size() - target < kResourceDataEntrySize) return false;
  // Unlike the offsets in the tree, the data entry holds an RVA, so it goes through the section
  // table again and may lie in another section.
  uint32_t dataRva = LE32(rsrc, target), dataSize = LE32(rsrc, target + 4);
  uint64_t dataOffset;
  if (dataSize == 0 || dataSize > kMaxVersionResource || !fileOffset(dataRva, dataSize, dataOffset)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  out.resize(dataSize);
  if (!image.Read(dataOffset, out.data(), out.size())) return false;
  // The block's own length bounds every later look into it.
  if (out.size() < 2 || static_cast<size_t>(out[0] | (out[1] << 8)) > out.size()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

}  // namespace winport

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<unsigned char> data;
  if (!fileName || !winport::ReadVersionResource(winport::NativePath(fileName), data)) return 0;
  return static_cast<DWORD>(data.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  std::vector<unsigned char> bytes;
  if (!fileName || !data || !winport::ReadVersionResource(winport::NativePath(fileName), bytes)) return FALSE;
  // Compared with the size just read, not with an earlier answer of GetFileVersionInfoSizeW, as
  // the file may have changed in between.
  if (length < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  // Only the root query, a single backslash, is answered; other paths are reported as not found.
  if (!block || !subBlock || !buffer || !length || subBlock[0] != u'\\' || subBlock[1] != 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  const auto* bytes = static_cast<const unsigned char*>(block);
  auto word = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  // The block's first word is its length: nothing past it is read, not even
  // the rest of the header.
  const uint16_t total = word(0);
  size_t keyOffset = winport::kVersionHeaderWords * 2;
  // Once this has passed, the three header words, bytes 0 to 5, lie within the block and the value
  // length can be read.
  if (total < keyOffset) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  const uint16_t valueLength = word(2);
  size_t keyUnits = sizeof(winport::kVersionKey) / sizeof(char16_t);
  // The key has 15 characters and a zero, 16 units: 6 + 32 = 38, rounded up to the 32-bit boundary
  // at 40.
  size_t valueOffset = (keyOffset + keyUnits * 2 + 3) & ~size_t(3);
  // The value lies behind the key, so this bound also covers the key comparison below. With 52
  // bytes of fixed information the block must be at least 92 bytes long.
  if (valueLength < sizeof(VS_FIXEDFILEINFO) || valueOffset + sizeof(VS_FIXEDFILEINFO) > total) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  for (size_t i = 0; i < keyUnits; ++i)
    if (word(keyOffset + 2 * i) != winport::kVersionKey[i]) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return FALSE;
    }
  // The result points into the caller's block and is not a copy, so it is valid only as long as
  // that block is.
  auto* info = reinterpret_cast<VS_FIXEDFILEINFO*>(const_cast<unsigned char*>(bytes) + valueOffset);
  if (info->dwSignature != VS_FFI_SIGNATURE) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  *buffer = info;
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

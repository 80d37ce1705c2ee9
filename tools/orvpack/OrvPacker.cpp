/*
 * Builds a container as one byte vector: the host bytes, the encoded entries back to back, the
 * deflated directory and the trailer. PackContainer places the entries first, because
 * DirectoryText writes their positions and encoded sizes into an INI tree, and the directory's own
 * position is known only after the last entry. Positions count from the start of the output, host
 * included. DeflateRaw serves both the deflated entries and the directory, and failures in it or
 * in writing the directory are raised as TCommonException.
 */
#include "tools/orvpack/OrvPacker.h"

#include <zlib.h>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "show/cvOrvUnpack.h"

namespace cv::orvpack {

namespace {

// The negative sign makes zlib write bare deflate data without header or checksum; 15 stands for a
// window of 32768 bytes. Inflating needs a negative value as well.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kMemoryLevel = 8;
constexpr size_t kDeflateChunk = 65536;
constexpr char16_t kAllowModifyValue[] = u"1";

// Low byte first whatever the machine: 0x0102 becomes 02 01 and six zero bytes.
void AppendInt64(std::vector<uint8_t>& out, int64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k)));
}

// Section names escape brackets and control characters, since both would
// break the section header line.
std::u16string SectionNameOf(const std::u16string& name) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  for (char16_t c : name) {
    switch (c) {
      case u'[':
        out += u'<';
        break;
      case u']':
        out += u'>';
        break;
      default:
        if (c < 0x20) {
          // Below 0x20 two hex digits are enough: a tab becomes "#09".
          out += {u'#', kHex[c >> 4], kHex[c & 0xF]};
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::vector<uint8_t> EncodeEntry(const TPackEntry& entry) {
  if (entry.mode == pm_Deflated) return DeflateRaw(entry.data);
  std::vector<uint8_t> bytes = entry.data;
  if (entry.mode == pm_Scrambled) {
    const std::string& key = PackedScrambleKey();
    // The key repeats from the entry's first byte, not from its place in the container, so moving
    // an entry does not change its bytes. The same XOR applied again restores the data.
    for (size_t p = 0; p < bytes.size(); ++p) bytes[p] ^= static_cast<uint8_t>(key[p % key.size()]);
  }
  return bytes;
}

std::vector<uint8_t> DirectoryText(const std::vector<TPackEntry>& entries, const TPackLayout& layout,
                                   const TPackOptions& options, int64_t directoryPosition) {
  TRef<TIniFile> ini = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (options.protection) {
    TIniSection* protection = ini->FindOrAddSection(kProtectionSection);
    // A given strucpos replaces only this text; the trailer still carries the real position.
    WriteString(protection, kStrucPosKey,
                options.strucpos.empty() ? Int64ToDecStr(directoryPosition) : options.strucpos);
    if (options.allowModify) WriteString(protection, kAllowModifyKey, kAllowModifyValue);
    if (!options.version.empty()) WriteString(protection, kOrvVersionKey, options.version);
  }
  for (size_t k = 0; k < entries.size(); ++k) {
    TIniSection* section = ini->FindOrAddSection(SectionNameOf(entries[k].name));
    // The layout must already hold a position and a size for each entry, in the same order. The
    // size is that of the encoded bytes, not of the original data.
    WriteString(section, kEntryPositionKey, Int64ToDecStr(layout.entryPositions[k]));
    WriteString(section, kEntrySizeKey, Int64ToDecStr(layout.entrySizes[k]));
    if (entries[k].writeMode) WriteString(section, kEntryModeKey, IntToDecStr(entries[k].mode));
  }
  TRef<TMemoryStream> text = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  if (!ini->SaveToStream(text.Get(), true)) throw TCommonException(u"The directory could not be written");
  return std::vector<uint8_t>(text->Memory(), text->Memory() + text->GetSize());
}

}  // namespace

std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> bytes) {
  // Zeroed allocator fields make zlib use its own allocation functions.
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw TCommonException(u"The deflater could not be set up");
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(kDeflateChunk);
  // The cast only satisfies zlib's pointer type; deflate does not write to its input.
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  int result;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    // All input is there from the start, so each call asks to finish. Z_OK means that the chunk
    // was full and more output waits, and the loop goes on with the chunk emptied.
    result = deflate(&z, Z_FINISH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  } while (result == Z_OK || result == Z_BUF_ERROR);
  // Comes before the check, so that zlib's memory is released on failure too.
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw TCommonException(u"Deflating failed");
  return out;
}

std::vector<uint8_t> PackContainer(std::span<const uint8_t> host, const std::vector<TPackEntry>& entries,
                                   const TPackOptions& options, TPackLayout* layout) {
  TPackLayout placed;
  std::vector<uint8_t> out(host.begin(), host.end());
  for (const TPackEntry& entry : entries) {
    std::vector<uint8_t> encoded = EncodeEntry(entry);
    // Taken before the bytes are appended. With a host of 100 bytes and entries of 10 and 20, the
    // positions are 100 and 110 and the directory starts at 130.
    placed.entryPositions.push_back(static_cast<int64_t>(out.size()));
    placed.entrySizes.push_back(static_cast<int64_t>(encoded.size()));
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  placed.directoryPosition = static_cast<int64_t>(out.size());
  std::vector<uint8_t> directory = DeflateRaw(DirectoryText(entries, placed, options, placed.directoryPosition));
  placed.directorySize = static_cast<int64_t>(directory.size());
  out.insert(out.end(), directory.begin(), directory.end());
  AppendInt64(out, placed.directoryPosition);
  out.insert(out.end(), kPackedEndMarker, kPackedEndMarker + kPackedMarkerSize);
  // The own position is where this field itself begins.
  if (options.form == TTrailerForm::Current) AppendInt64(out, static_cast<int64_t>(out.size()));
  // Copied only at the end, so an exception leaves the caller's layout unchanged.
  if (layout) *layout = placed;
  return out;
}

}  // namespace cv::orvpack

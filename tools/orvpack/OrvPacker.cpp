#include "tools/orvpack/OrvPacker.h"

#include <zlib.h>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "show/cvOrvUnpack.h"

namespace cv::orvpack {

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr int kMemoryLevel = 8;
constexpr size_t kDeflateChunk = 65536;

void AppendInt64(std::vector<uint8_t>& out, int64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k)));
}

std::vector<uint8_t> EncodeEntry(const TPackEntry& entry) {
  if (entry.mode == pm_Deflated) return DeflateRaw(entry.data);
  std::vector<uint8_t> bytes = entry.data;
  if (entry.mode == pm_Scrambled) {
    const std::string& key = PackedScrambleKey();
    for (size_t p = 0; p < bytes.size(); ++p) bytes[p] ^= static_cast<uint8_t>(key[p % key.size()]);
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw TCommonException(u"The deflater could not be set up");
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(kDeflateChunk);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  int result;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    result = deflate(&z, Z_FINISH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  } while (result == Z_OK || result == Z_BUF_ERROR);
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
    placed.entryPositions.push_back(static_cast<int64_t>(out.size()));
    placed.entrySizes.push_back(static_cast<int64_t>(encoded.size()));
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  placed.directoryPosition = static_cast<int64_t>(out.size());
  std::vector<uint8_t> directory = DeflateRaw(options.directoryText);
  placed.directorySize = static_cast<int64_t>(directory.size());
  out.insert(out.end(), directory.begin(), directory.end());
  AppendInt64(out, placed.directoryPosition);
  out.insert(out.end(), kPackedEndMarker, kPackedEndMarker + kPackedMarkerSize);
  // The own position is where this field itself begins.
  if (options.form == TTrailerForm::Current) AppendInt64(out, static_cast<int64_t>(out.size()));
  if (layout) *layout = placed;
  return out;
}

}  // namespace cv::orvpack

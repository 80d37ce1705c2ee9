/*
 * Collects the IPTC datasets of a JPEG and decodes them as text on request. Both readers clear the
 * object and hand ReadSegments a callback that reads at an offset, so streams and byte spans share
 * one walk. From there the data narrows down: APP13 segments go to ReadResources, and the IPTC
 * resource goes to ReadDatasets, which appends to Datasets in file order. Broken data ends the
 * walk at its own level, and what was gathered before stays. Text relies on the Utf8 flag, which
 * the readers set after the walk.
 */
#include "imaging/JpegIptc.h"

#include <algorithm>
#include <functional>

#include "core/cvStream.h"
#include "core/cvUTF8.h"

namespace cv {

namespace {

constexpr uint8_t kMarkerStart = 0xFF;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kApp13 = 0xED;
// sizeof counts the closing zero, which is part of the header in the file: 14 bytes.
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";
constexpr char kResourceSignature[] = "8BIM";
constexpr uint16_t kIptcResource = 0x0404;
constexpr uint8_t kTagMarker = 0x1C;
constexpr uint8_t kEnvelopeRecord = 1;
constexpr uint8_t kApplicationRecord = 2;
constexpr uint8_t kCodedCharacterSet = 90;
constexpr uint32_t kWindows1252 = 1252;
// The escape sequence of ISO 2022 that names UTF-8.
constexpr char kUtf8Escape[] = "\x1B%G";

using TReadAt = std::function<size_t(uint64_t at, uint8_t* buffer, size_t count)>;

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = uint8_t(s[i]);
    // n is the number of continuation bytes; 4 marks a byte that can't start a character.
    const size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // A sequence cut off by the end fails too: a lone E9 wants 2 more bytes, so Text falls back to
    // Windows-1252 unless Utf8 is set.
    if (n == 4 || n >= s.size() - i) return n == 0;
    for (size_t k = 1; k <= n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

void TIPTCData::Clear() {
  Datasets.clear();
  Valid = false;
  Utf8 = false;
}

namespace {

// The IIM datasets of one resource's data.
void ReadDatasets(const uint8_t* data, size_t size, TIPTCData& out, bool& utf8) {
  size_t at = 0;
  while (at + 5 <= size && out.Datasets.size() < TIPTCData::kMaxDatasets) {
    if (data[at] != kTagMarker) return;
    const uint8_t record = data[at + 1], number = data[at + 2];
    size_t length = Be16(data + at + 3);
    at += 5;
    if (length & 0x8000) {
      // An extended length: the low bits count the bytes that hold it.
      const size_t bytes = length & 0x7FFF;
      // At most 4 bytes, so the length fits in 32 bits: 80 04 followed by 00 01 00 00 means 65536.
      if (bytes == 0 || bytes > 4 || at + bytes > size) return;
      length = 0;
      for (size_t k = 0; k < bytes; ++k) length = (length << 8) | data[at + k];
      at += bytes;
    }
    if (length > size - at) return;
    std::string value(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // The last such dataset decides, over all segments walked.
    if (record == kEnvelopeRecord && number == kCodedCharacterSet) utf8 = value == kUtf8Escape;
    if (record == kApplicationRecord) out.Datasets.push_back({number, std::move(value)});
  }
}

// The resource blocks of one APP13 payload after its header.
void ReadResources(const uint8_t* data, size_t size, TIPTCData& out, bool& utf8) {
  size_t at = 0;
  while (at + 4 + 2 + 1 <= size) {
    if (!std::equal(kResourceSignature, kResourceSignature + 4, data + at)) return;
    const uint16_t id = Be16(data + at + 4);
    at += 6;
    // The Pascal name with its length byte takes an even number of bytes.
    size_t nameBytes = size_t(data[at]) + 1;
    // An empty name takes 2 bytes, a name of 3 letters 4.
    nameBytes += nameBytes & 1;
    if (nameBytes > size - at) return;
    at += nameBytes;
    if (size - at < 4) return;
    size_t length = Be32(data + at);
    at += 4;
    if (length > size - at) return;
    if (id == kIptcResource) {
      ReadDatasets(data + at, length, out, utf8);
      out.Valid = true;
    }
    // Data is padded to an even size as well. If the last pad byte is absent, at lands one past
    // size and the loop ends.
    at += length + (length & 1);
  }
}

void ReadSegments(const TReadAt& read, uint64_t limit, TIPTCData& out, bool& utf8) {
  uint8_t head[4];
  if (read(0, head, 2) != 2 || head[0] != kMarkerStart || head[1] != kSoi) return;
  uint64_t at = 2;
  std::vector<uint8_t> payload;
  while (at + 4 <= limit) {
    if (read(at, head, 4) != 4 || head[0] != kMarkerStart) return;
    const uint8_t marker = head[1];
    // After SOS comes compressed data without segment lengths, so the walk can't go on.
    if (marker == kSos || marker == kEoi) return;
    if (marker == kMarkerStart) {
      // A fill byte before the marker.
      ++at;
      continue;
    }
    const size_t length = Be16(head + 2);
    // The length counts its own 2 bytes; a smaller one would wrap in length - 2 below.
    if (length < 2) return;
    if (marker == kApp13) {
      payload.resize(length - 2);
      if (read(at + 4, payload.data(), payload.size()) != payload.size()) return;
      const size_t header = sizeof(kPhotoshopHeader);
      if (payload.size() >= header &&
          std::equal(kPhotoshopHeader, kPhotoshopHeader + header, reinterpret_cast<const char*>(payload.data())))
        ReadResources(payload.data() + header, payload.size() - header, out, utf8);
    }
    at += 2 + length;
  }
}

}  // namespace

void TIPTCData::ReadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  // Offsets count from where the stream stands, so a JPEG that starts inside a larger stream can
  // be read.
  const int64_t start = stream->GetPosition();
  const int64_t size = stream->GetSize() - start;
  if (size <= 0) return;
  bool utf8 = false;
  ReadSegments(
      [stream, start](uint64_t at, uint8_t* buffer, size_t count) -> size_t {
        stream->SetPosition(start + int64_t(at));
        const int32_t got = stream->ReadBytes(buffer, int32_t(count));
        return got > 0 ? size_t(got) : 0;
      },
      std::min<uint64_t>(uint64_t(size), kMaxFileBytes), *this, utf8);
  Utf8 = utf8;
}

void TIPTCData::ReadFromBytes(std::span<const uint8_t> file) {
  Clear();
  bool utf8 = false;
  ReadSegments(
      [file](uint64_t at, uint8_t* buffer, size_t count) -> size_t {
        // Tested first, since the subtraction below would wrap.
        if (at >= file.size()) return 0;
        const size_t n = std::min<size_t>(count, file.size() - size_t(at));
        std::copy_n(file.data() + at, n, buffer);
        return n;
      },
      std::min<uint64_t>(file.size(), kMaxFileBytes), *this, utf8);
  Utf8 = utf8;
}

// Of repeated datasets with this number, the first one is returned.
std::u16string TIPTCData::Text(uint8_t number) const {
  for (const TIptcDataset& d : Datasets) {
    if (d.Number != number) continue;
    const std::string& value = d.Value;
    if (value.empty()) return {};
    // Text without the flag is still tried as UTF-8 if its bytes fit; failing that, it is read as
    // Windows-1252.
    if (Utf8 || ValidUtf8(value)) {
      std::u16string text;
      if (Utf8BufToUtf16(reinterpret_cast<const uint8_t*>(value.data()), int32_t(value.size()) - 1, 0,
                         int32_t(value.size()), text))
        return text;
    }
    std::u16string text;
    CodePageToUnicode(text, reinterpret_cast<const uint8_t*>(value.data()), int32_t(value.size()) - 1, 0,
                      int32_t(value.size()), kWindows1252);
    return text;
  }
  return {};
}

}  // namespace cv

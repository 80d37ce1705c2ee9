#include "imaging/SysJpegLoader.h"

#include <cstring>
#include <map>
#include <string>

#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "imaging/SysBitmap.h"

namespace cv {

namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kAPP2 = 0xE2;
constexpr uint8_t kCOM = 0xFE;
constexpr char kIccIdentifier[] = "ICC_PROFILE";
// The identifier with its zero byte, then the chunk's number and the count.
constexpr size_t kIccHeadBytes = 14;
constexpr size_t kIccNumberAt = 12;
constexpr size_t kIccCountAt = 13;

bool HasLength(uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xE0 && marker <= 0xEF) ||
         (marker >= 0xDA && marker <= 0xDD) || marker == kCOM;
}

void LogLine(const std::string& text) { GetCurrentLog()->AddLine(Utf8ToUtf16(text)); }

}  // namespace

std::vector<uint8_t> ReadJpegIccProfile(std::span<const uint8_t> file) {
  if (file.size() > kMaxJpegProfileScan) return {};
  TByteReader r{file};
  std::map<uint8_t, std::span<const uint8_t>> chunks;
  uint8_t expectedCount = 0;
  bool first = true;
  for (;;) {
    uint8_t b;
    if (!r.ReadByte(b)) {
      LogLine("Jpeg Marker expected");
      break;
    }
    if (b != kMarkerPrefix) {
      LogLine("Error: marker expected at " + std::to_string(r.Position - 1));
      break;
    }
    uint8_t marker;
    if (!r.ReadByte(marker)) {
      LogLine("Jpeg Marker expected");
      break;
    }
    bool ended = false;
    while (marker == kMarkerPrefix) {
      LogLine("Error: duplicate $FF encountered at " + std::to_string(r.Position - 1));
      if (!r.ReadByte(marker)) {
        ended = true;
        break;
      }
    }
    if (ended) {
      LogLine("Jpeg Marker expected");
      break;
    }
    if (first && marker != kSOI) break;
    first = false;
    size_t payload = 0;
    if (HasLength(marker)) {
      uint16_t length;
      payload = r.ReadBE16(length) && length >= 2 ? length - 2u : 0;
    }
    auto data = r.Take(payload);
    // A profile too large for one segment is split over several, each
    // numbered; other APP2 segments carry other data.
    if (marker == kAPP2 && data.size() >= kIccHeadBytes &&
        std::memcmp(data.data(), kIccIdentifier, sizeof kIccIdentifier) == 0) {
      uint8_t number = data[kIccNumberAt];
      if (!expectedCount) expectedCount = data[kIccCountAt];
      chunks.emplace(number, data.subspan(kIccHeadBytes));
    }
    if (marker == kSOS) break;
  }
  if (chunks.empty() || chunks.size() != expectedCount || chunks.begin()->first != 1 ||
      chunks.rbegin()->first != expectedCount)
    return {};
  std::vector<uint8_t> profile;
  for (const auto& [number, data] : chunks) profile.insert(profile.end(), data.begin(), data.end());
  return profile;
}

std::vector<uint8_t> ReadJpegIccProfile(TStream* stream) {
  const int64_t size = stream->GetSize();
  if (size < 0 || size > int64_t(kMaxJpegProfileScan)) return {};
  stream->SetPosition(0);
  return ReadJpegIccProfile(ReadStreamBytes(stream, size));
}

TColorProfile* ReadJpegColorProfile(const std::vector<uint8_t>& file) {
  return CreateColorProfile(ReadJpegIccProfile(file), u"");
}

TSize JpegLevelSize(int32_t width, int32_t height, int32_t level) {
  const int32_t d = 1 << level;
  return TSize{(width + d - 1) / d, (height + d - 1) / d};
}

TBitmap* DecodeJpegLevel(TJpegLoader* loader, int32_t level, TProgressHook progress) {
  if (level < 0 || level >= kJpegLevels) return nullptr;
  TDibBitmap* decoded = loader->GetBitmap(static_cast<uint8_t>(level));
  if (!decoded) {
    // A picture whose data fails after a good header shows blank.
    int32_t w, h;
    loader->GetSize(w, h);
    TSize size = JpegLevelSize(w, h, level);
    TDibBitmap* blank = CreateDibBitmap(size.cx, size.cy, 24);
    for (auto* row : blank->DIB->Rows) std::memset(row, 0, size_t(blank->DIB->BytesPerLine));
    return blank;
  }
  if (decoded->DIB->Depth() != 8) {
    if (progress.Callback) progress.Callback(progress.UserData, 1.0f);
    return decoded;
  }
  TFastDIB* source = decoded->DIB;
  const int32_t width = source->Width(), height = source->AbsHeight;
  TDibBitmap* wide = CreateDibBitmap(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    if (progress.Callback) progress.Callback(progress.UserData, 0.5f + float(y) * 0.5f / float(height));
    const uint8_t* from = source->ImageRow(y);
    auto* to = reinterpret_cast<TFColor*>(wide->DIB->ImageRow(y));
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v = from[x];
      to[x] = loader->ColorCount == 0 ? TFColor{v, v, v} : loader->ColorTable[v];
    }
  }
  decoded->Free();
  if (progress.Callback) progress.Callback(progress.UserData, 1.0f);
  return wide;
}

TJpegLoader* OpenJpegPicture(std::span<const uint8_t> file) {
  auto loader = TRef<TJpegLoader>::Adopt(New<TJpegLoader>());
  loader->FastMode = true;
  try {
    TByteReader reader{file};
    loader->ReadHeader(reader, INT32_MAX);
  } catch (const std::exception&) {
    return nullptr;
  }
  int32_t w, h;
  loader->GetSize(w, h);
  if (w == 0 || h == 0) return nullptr;
  return loader.Detach();
}

}  // namespace cv

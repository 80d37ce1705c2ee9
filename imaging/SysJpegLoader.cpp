/*
 * Makes a bitmap store that decodes JPEG levels on request and carries the colour profile found in
 * the file. Loading reads just the header and the profile; the loader object then moves into the
 * store, which calls it for each decode and passes its progress on. Eight-bit decodes are widened
 * to 24 bits, so their progress is split between decoding and widening. The profile comes from a
 * separate walk over the file's markers, which leaves the stream elsewhere, so the loader restores
 * the position afterwards.
 */
#include "imaging/SysJpegLoader.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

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
// The identifier's 11 letters and its zero byte fill positions 0 to 11, so the number follows at
// 12.
constexpr size_t kIccNumberAt = 12;
constexpr size_t kIccCountAt = 13;

// Markers outside these ranges, such as the start of the image or the restart markers, are taken
// as standing alone, with the next marker directly behind them.
bool HasLength(uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xE0 && marker <= 0xEF) ||
         (marker >= 0xDA && marker <= 0xDD) || marker == kCOM;
}

void LogLine(const std::string& text) { GetCurrentLog()->AddLine(Utf8ToUtf16(text)); }

constexpr float kPercent = 0.01f;
// An 8-bit decode is widened afterwards, which reports the second half.
constexpr float kHalfPercent = 0.005f;

// The decoder's reports as the store's progress; the answer is not used,
// a decode always runs to its end.
void ReportToStore(void* data, TRefObject*, int32_t, int32_t percent, bool, const TRect&,
                   const std::u16string&) noexcept {
  auto* store = static_cast<TJpegBitmapStore*>(data);
  if (!store->Progress.Callback) return;
  // A report of 50 percent becomes 0.5, or 0.25 when the widening is still to come.
  const float scale = store->Loader->EightBitOutput ? kHalfPercent : kPercent;
  store->Progress.Callback(store->Progress.UserData, float(percent) * scale);
}

}  // namespace

// Walks the segments up to the scan header, behind which compressed data begins. A broken marker
// ends the walk but not the search: chunks gathered so far still count if they form a complete
// set.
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
    // A file that does not open with the start-of-image marker is no JPEG and gives an empty
    // profile without a log line.
    if (first && marker != kSOI) break;
    first = false;
    size_t payload = 0;
    if (HasLength(marker)) {
      uint16_t length;
      // The length counts its own two bytes, so 16 means 14 bytes of payload; an unreadable length
      // or one below 2 is taken as no payload.
      payload = r.ReadBE16(length) && length >= 2 ? length - 2u : 0;
    }
    auto data = r.Take(payload);
    // A profile too large for one segment is split over several, each
    // numbered; other APP2 segments carry other data.
    if (marker == kAPP2 && data.size() >= kIccHeadBytes &&
        std::memcmp(data.data(), kIccIdentifier, sizeof kIccIdentifier) == 0) {
      uint8_t number = data[kIccNumberAt];
      if (!expectedCount) expectedCount = data[kIccCountAt];
      // The map sorts the chunks by number whatever their order in the file, and emplace keeps the
      // first of two with the same number.
      chunks.emplace(number, data.subspan(kIccHeadBytes));
    }
    if (marker == kSOS) break;
  }
  // Numbers in the map are distinct, so the right amount, a first of 1 and a last equal to the
  // count prove that none is missing. Chunks 1 and 3 of 3 fail, as there are only two.
  if (chunks.empty() || chunks.size() != expectedCount || chunks.begin()->first != 1 ||
      chunks.rbegin()->first != expectedCount)
    return {};
  std::vector<uint8_t> profile;
  for (const auto& [number, data] : chunks) profile.insert(profile.end(), data.begin(), data.end());
  return profile;
}

// Reads from the very start of the stream and does not restore the position; that is left to the
// caller.
std::vector<uint8_t> ReadJpegIccProfile(TStream* stream) {
  const int64_t size = stream->GetSize();
  if (size < 0 || size > int64_t(kMaxJpegProfileScan)) return {};
  stream->SetPosition(0);
  return ReadJpegIccProfile(ReadStreamBytes(stream, size));
}

TColorProfile* ReadJpegColorProfile(const std::vector<uint8_t>& file) {
  return CreateColorProfile(ReadJpegIccProfile(file), u"");
}

// Returns a bitmap that the caller owns, or null for a level the decoder does not offer or could
// not decode. Null sends levels above 0 to the halving in CreateMipLevel.
TBitmap* DecodeJpegLevel(TJpegLoader* loader, int32_t level, TProgressHook progress) {
  if (level < 0 || level >= kJpegLevels) return nullptr;
  // Data that ends in libjpeg's error exit leaves the level without a
  // bitmap: the store's callers learn that the picture is damaged.
  TDibBitmap* decoded = loader->GetBitmap(static_cast<uint8_t>(level));
  if (!decoded) return nullptr;
  if (decoded->DIB->Depth() != 8) {
    if (progress.Callback) progress.Callback(progress.UserData, 1.0f);
    return decoded;
  }
  TFastDIB* source = decoded->DIB;
  const int32_t width = source->Width(), height = source->AbsHeight;
  auto* wideDib = New<TFastDIB>();
  wideDib->SetSizeToFill(width, height, 24);
  TDibBitmap* wide = WrapFastDIB(wideDib, true);
  for (int32_t y = 0; y < height; ++y) {
    // Widening covers the second half of the progress: row 100 of 200 reports 0.75.
    if (progress.Callback) progress.Callback(progress.UserData, 0.5f + float(y) * 0.5f / float(height));
    const uint8_t* from = source->ImageRow(y);
    auto* to = reinterpret_cast<TFColor*>(wide->DIB->ImageRow(y));
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v = from[x];
      // Without a colour table the byte is a grey value and goes into all three channels;
      // otherwise it is an index into the table.
      to[x] = loader->ColorCount == 0 ? TFColor{v, v, v} : loader->ColorTable[v];
    }
  }
  // The source rows belong to the decoded bitmap, so it is freed only after the last row is
  // copied.
  decoded->Free();
  if (progress.Callback) progress.Callback(progress.UserData, 1.0f);
  return wide;
}

TJpegBitmapStore::TJpegBitmapStore(const std::u16string& fileName, TSize size, TPixelFormat* format,
                                   const TLoadHook* hook, TJpegLoader* loader)
    : TSysBitmapStore(fileName, size, format, hook), Loader(loader) {
  // The loader keeps a plain pointer to this store, which holds because the store owns the loader
  // and frees it in Dispose.
  Loader->ProgressData = this;
  Loader->ProgressProc = ReportToStore;
}

void TJpegBitmapStore::Dispose() {
  cv::Free(std::exchange(Loader, nullptr));
  TSysBitmapStore::Dispose();
}

void TJpegBitmapStore::LoadLevel(TMipLevel& out, int32_t level) {
  if (TBitmap* bitmap = DecodeJpegLevel(Loader, level, Progress)) out = {bitmap, true, level};
}

TBitmapStore* LoadJpegBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                  TLoadHook* hook) {
  const int64_t start = stream->GetPosition();
  auto loader = TRef<TJpegLoader>::Adopt(New<TJpegLoader>());
  // The store always decodes in fast mode.
  loader->FastMode = true;
  int32_t width = 0, height = 0;
  try {
    loader->ReadHeader(stream, INT32_MAX);
    loader->GetSize(width, height);
  } catch (const std::exception&) {
    // A header that throws is treated like an empty picture: the stream goes back to its start
    // position, null is returned, and the reference frees the loader.
    width = height = 0;
  }
  if (width == 0 || height == 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  TPixelFormat* format = loader->EightBitOutput ? Y8 : R8G8B8;
  // Detach hands the loader to the store, which frees it from now on.
  auto* store = New<TJpegBitmapStore>(fileName, TSize{width, height}, format, hook, loader.Detach());
  const int64_t after = stream->GetPosition();
  stream->SetPosition(start);
  store->ColorProfile = CreateColorProfile(ReadJpegIccProfile(stream), fileName);
  stream->SetPosition(after);
  if (ownsStream) stream->Free();
  return store;
}

namespace {

// Registered after the container and BMP loaders, before the PNG loader.
struct JpegLoaderUnit {
  JpegLoaderUnit() {
    RegisterImageLoader(LoadJpegBitmapStore, {u".jpg", u".jpeg", u".jpe", u".jfif"});
    RegisterProfileReader(ReadJpegColorProfile, u".jpg;.jpeg;.jpe;.jfif");
  }
};
// Objects with a lower number are constructed first, and those without one after them, so the
// number fixes this loader's place in the registration order across source files.
__attribute__((init_priority(243))) JpegLoaderUnit jpegLoaderUnit;

}  // namespace

}  // namespace cv

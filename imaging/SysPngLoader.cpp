/*
 * Decodes a PNG file completely when it is opened and answers a bitmap store whose level 0 is made
 * later, on request. The stream is read twice: once for the picture and once more from the same
 * start for the embedded colour profile. The decoded picture passes from the loader's reference to
 * the store, which frees it after making level 0 or when it is disposed of. A failed decode
 * answers nil with the stream rewound.
 */
#include "imaging/SysPngLoader.h"

#include "imaging/SysGfxLoader.h"

#include <cstring>
#include <utility>

#include "core/cvStream.h"

namespace cv {

namespace {

constexpr char16_t kUnitName[] = u"SysPngLoader";
constexpr int kMissingPictureLine = 124;

}  // namespace

TPngBitmapStore::TPngBitmapStore(const std::u16string& fileName, TSize size, TPixelFormat* format,
                                 const TLoadHook* hook, TPNGObject* picture)
    : TSysBitmapStore(fileName, size, format, hook), Picture(picture) {
  if (!Picture) AssertFailure(u"", kUnitName, kMissingPictureLine);
}

void TPngBitmapStore::Dispose() {
  cv::Free(std::exchange(Picture, nullptr));
  TSysBitmapStore::Dispose();
}

void TPngBitmapStore::LoadLevel(TMipLevel& out, int32_t level) {
  // A second request for level 0 finds Picture already nil and leaves out untouched.
  if (level != 0 || !Picture) return;
  TSysBitmap* bitmap = MakePngLevel0(Picture);
  // The picture is decoded once; its memory goes as soon as level 0 exists.
  cv::Free(std::exchange(Picture, nullptr));
  out = {bitmap, true, 0};
}

TBitmapStore* LoadPngBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook) {
  const int64_t start = stream->GetPosition();
  auto png = TRef<TPNGObject>::Adopt(New<TPNGObject>());
  TPixelFormat* format = nullptr;
  try {
    png->LoadFromStream(stream);
    if (png->Width() != 0 && png->Height() != 0) format = PngPixelFormat(png.Get(), false);
  } catch (const std::exception&) {
    format = nullptr;
  }
  // Reached without a format when the decode raised, a side is zero or the header is missing; the
  // picture then goes with png's reference, and the stream stays the caller's even if ownsStream
  // is set.
  if (!format) {
    stream->SetPosition(start);
    return nullptr;
  }
  const TSize size{static_cast<int32_t>(png->Width()), static_cast<int32_t>(png->Height())};
  auto* store = New<TPngBitmapStore>(fileName, size, format, hook, png.Detach());
  // The profile read moves the stream, so the position after the picture is restored for a caller
  // that keeps it.
  const int64_t after = stream->GetPosition();
  stream->SetPosition(start);
  store->ColorProfile = CreateColorProfile(ReadIccProfileFromPng(stream), fileName);
  stream->SetPosition(after);
  if (ownsStream) stream->Free();
  return store;
}

TSysBitmap* MakePngLevel0(const TPNGObject* png) {
  TPixelFormat* format = PngPixelFormat(png, false);
  const auto width = static_cast<int32_t>(png->Width()), height = static_cast<int32_t>(png->Height());
  auto bitmap = TRef<TSysBitmap>::Adopt(CreateSysBitmap(width, height, format));
  // A conversion can fail after some rows are written, so the blank result starts from a new
  // bitmap.
  if (!ConvertPngToBitmap(png, bitmap.Get())) {
    // The picture shows transparent (or black without alpha).
    bitmap = TRef<TSysBitmap>::Adopt(CreateSysBitmap(width, height, format));
    const size_t rowBytes = size_t(width) * size_t(format->BytesPerPixel);
    for (auto* row : bitmap->ScanLines) std::memset(row, 0, rowBytes);
  }
  return bitmap.Detach();
}

TColorProfile* ReadPngColorProfile(const std::vector<uint8_t>& file) {
  TByteReader reader{file};
  return CreateColorProfile(ReadIccProfileFromPng(reader), u"");
}

namespace {

// Registered after the JPEG loader, and after the container loader, which
// shares the extension and is asked first.
struct PngLoaderUnit {
  PngLoaderUnit() {
    RegisterGfxLoader();
    RegisterImageLoader(LoadPngBitmapStore, {u".png"});
    RegisterProfileReader(ReadPngColorProfile, u".png");
  }
};
__attribute__((init_priority(244))) PngLoaderUnit pngLoaderUnit;

}  // namespace

}  // namespace cv

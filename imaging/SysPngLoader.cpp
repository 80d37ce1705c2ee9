#include "imaging/SysPngLoader.h"

#include <cstring>

namespace cv {

TPNGObject* OpenPngPicture(std::span<const uint8_t> file) {
  auto png = TRef<TPNGObject>::Adopt(New<TPNGObject>());
  try {
    TByteReader reader{file};
    png->LoadFromStream(reader);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (png->Width() == 0 || png->Height() == 0 || !PngPixelFormat(png.Get(), false)) return nullptr;
  return png.Detach();
}

TSysBitmap* MakePngLevel0(const TPNGObject* png) {
  TPixelFormat* format = PngPixelFormat(png, false);
  const auto width = static_cast<int32_t>(png->Width()), height = static_cast<int32_t>(png->Height());
  auto bitmap = TRef<TSysBitmap>::Adopt(CreateSysBitmap(width, height, format));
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

}  // namespace cv

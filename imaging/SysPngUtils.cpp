/*
 * Chooses the pixel format for a decoded PNG picture and converts its rows into a bitmap of that
 * format. ConvertPngToBitmap first checks that the bitmap's size and format agree with what
 * PngPixelFormat answers, then passes the picture to the converter for its colour type. The
 * converters rely on those checks for their pixel step and row count. Exceptions raised on the
 * way, such as one for a bad palette index, become a false result, and the bitmap may by then be
 * partly written.
 */
#include "imaging/SysPngUtils.h"

#include <vector>

namespace cv {

namespace {

constexpr char16_t kUnitName[] = u"SysPngUtils";
constexpr int kUnsupportedFormatLine = 219;
constexpr int kDeepPaletteLine = 276;

bool HasHeader(const TPNGObject* png) {
  return !png->Chunks.empty() && dynamic_cast<TChunkIHDR*>(png->Chunks.front().Get());
}

// Samples of a packed row, most significant bits first, one byte each.
void UnpackRow(const uint8_t* row, uint32_t width, uint32_t depth, uint8_t* out) {
  if (depth == 8) {
    std::copy(row, row + width, out);
    return;
  }
  const uint32_t perByte = 8 / depth;
  const uint32_t mask = (1u << depth) - 1;
  // With depth 2 and x = 5 there are 4 samples to a byte, so the sample is in byte 1, shifted
  // right by 8 - 2 * 2 = 4 and masked with 3.
  for (uint32_t x = 0; x < width; ++x) out[x] = (row[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask;
}

void Put(uint8_t* out, bool alpha, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  out[0] = b;
  out[1] = g;
  out[2] = r;
  if (alpha) out[3] = a;
}

bool ConvertGrey(const TPNGObject* png, const TChunkIHDR* h, TSysBitmap* bitmap, bool alpha) {
  const uint32_t depth = static_cast<uint32_t>(h->BitCount);
  uint8_t ramp[256];
  const uint32_t levels = 1u << depth;
  // Spreads the sample values over 0 to 255: depth 2 gives 0, 85, 170 and 255, depth 1 gives 0 and
  // 255. The table has 256 entries, so the depth must not exceed 8.
  for (uint32_t i = 0; i < levels; ++i) ramp[i] = depth < 8 ? static_cast<uint8_t>(i * 255 / (levels - 1)) : uint8_t(i);
  std::vector<uint8_t> samples(h->Width);
  const size_t step = alpha ? 4 : 3;
  for (uint32_t y = 0; y < h->Height; ++y) {
    UnpackRow(png->Scanline(int32_t(y)), h->Width, depth, samples.data());
    uint8_t* out = bitmap->ScanLines[y];
    for (uint32_t x = 0; x < h->Width; ++x, out += step) {
      uint8_t v = ramp[samples[x]];
      Put(out, alpha, v, v, v, 255);
    }
  }
  return true;
}

bool ConvertGreyAlpha(const TPNGObject* png, const TChunkIHDR* h, TSysBitmap* bitmap) {
  for (uint32_t y = 0; y < h->Height; ++y) {
    const uint8_t* row = png->Scanline(int32_t(y));
    const uint8_t* a = png->AlphaScanline(int32_t(y));
    uint8_t* out = bitmap->ScanLines[y];
    for (uint32_t x = 0; x < h->Width; ++x, out += 4) Put(out, true, row[x], row[x], row[x], a[x]);
  }
  return true;
}

// RGB rows with an alpha plane: per-pixel alpha, or a transparent colour
// whose pixels are (0, 0, 0, 0).
bool ConvertRGBAlpha(const TPNGObject* png, const TChunkIHDR* h, TSysBitmap* bitmap, bool keyed) {
  for (uint32_t y = 0; y < h->Height; ++y) {
    const uint8_t* row = png->Scanline(int32_t(y));
    const uint8_t* a = png->AlphaScanline(int32_t(y));
    uint8_t* out = bitmap->ScanLines[y];
    for (uint32_t x = 0; x < h->Width; ++x, out += 4, row += 3) {
      // Without an alpha plane every pixel counts as opaque.
      uint8_t alpha = a ? a[x] : 255;
      // Only a keyed picture loses the colour of its transparent pixels; with partial alpha the
      // stored colour is kept even where alpha is 0.
      if (keyed && alpha == 0)
        Put(out, true, 0, 0, 0, 0);
      else
        Put(out, true, row[0], row[1], row[2], alpha);
    }
  }
  return true;
}

bool ConvertRGB(const TPNGObject* png, const TChunkIHDR* h, TSysBitmap* bitmap, bool alpha) {
  for (uint32_t y = 0; y < h->Height; ++y) {
    const uint8_t* row = png->Scanline(int32_t(y));
    uint8_t* out = bitmap->ScanLines[y];
    if (!alpha) {
      // The decoded rows already hold blue, green, red, as the 24-bit bitmap does. Only the pixel
      // bytes are copied, not the padding to 4 bytes.
      std::copy(row, row + size_t(h->Width) * 3, out);
      continue;
    }
    for (uint32_t x = 0; x < h->Width; ++x, out += 4, row += 3) Put(out, true, row[0], row[1], row[2], 255);
  }
  return true;
}

bool ConvertPalette(const TPNGObject* png, const TChunkIHDR* h, TSysBitmap* bitmap) {
  if (h->BitDepth > 8) AssertFailure(u"", kUnitName, kDeepPaletteLine);
  auto* plte = png->FindChunk<TChunkPLTE>();
  if (!plte) return false;
  const auto* trns = png->FindChunk<TChunktRNS>();
  // Each index's pixel once; an index beyond the palette fails the picture.
  TFColorA colors[kPngPaletteEntries];
  bool known[kPngPaletteEntries] = {};
  std::vector<uint8_t> samples(h->Width);
  for (uint32_t y = 0; y < h->Height; ++y) {
    UnpackRow(png->Scanline(int32_t(y)), h->Width, h->BitDepth, samples.data());
    // Four-byte pixels are certain here, because PngPixelFormat gives A8R8G8B8 for every palette
    // picture and the caller has compared the formats.
    auto* out = reinterpret_cast<TFColorA*>(bitmap->ScanLines[y]);
    for (uint32_t x = 0; x < h->Width; ++x) {
      uint8_t index = samples[x];
      // colors starts uninitialised, so known tells which entries have been filled. Looking
      // indexes up on first use also means that only those present in the picture can fail.
      if (!known[index]) {
        uint8_t alpha = trns ? trns->Alpha[index] : 255;
        // A fully transparent index never reaches the palette, so it passes even beyond the
        // palette's end; another index out there makes GetPaletteEntry raise.
        if (alpha == 0) {
          colors[index] = {0, 0, 0, 0};
        } else {
          TPngPaletteEntry e = plte->GetPaletteEntry(index);
          colors[index] = {e.Blue, e.Green, e.Red, alpha};
        }
        known[index] = true;
      }
      out[x] = colors[index];
    }
  }
  return true;
}

}  // namespace

TPixelFormat* PngPixelFormat(const TPNGObject* png, bool forceAlpha) {
  // Header() raises when the first chunk is no header, so this test has to come first.
  if (!HasHeader(png)) return nullptr;
  const TChunkIHDR* h = png->Header();
  const int32_t mode = png->TransparencyMode();
  if (h->ColorType == kPngColorPalette || mode == kPngTransparencyPartial) return A8R8G8B8;
  // A transparent colour calls for alpha in RGB pictures only; a grey picture with one stays
  // R8G8B8 unless alpha is forced.
  if (h->ColorType == kPngColorRGB && mode == kPngTransparencyBit) return A8R8G8B8;
  return forceAlpha ? A8R8G8B8 : R8G8B8;
}

bool ConvertPngToBitmap(const TPNGObject* png, TSysBitmap* bitmap) {
  try {
    if (!bitmap || !HasHeader(png)) return false;
    const TChunkIHDR* h = png->Header();
    if (bitmap->Width != int32_t(h->Width) || bitmap->Height != int32_t(h->Height)) return false;
    // The bitmap's own depth serves as forceAlpha, so a 32-bit bitmap is accepted for an opaque
    // picture, while a 24-bit one is refused for a palette picture.
    const bool alpha = bitmap->PixelFormat->BitsPerPixel == 32;
    if (bitmap->PixelFormat != PngPixelFormat(png, alpha)) return false;
    const int32_t mode = png->TransparencyMode();
    switch (h->ColorType) {
      case kPngColorGrey:
        return ConvertGrey(png, h, bitmap, alpha);
      case kPngColorGreyAlpha:
        return ConvertGreyAlpha(png, h, bitmap);
      case kPngColorPalette:
        return ConvertPalette(png, h, bitmap);
      case kPngColorRGB:
      case kPngColorRGBAlpha:
        if (mode == kPngTransparencyPartial) return ConvertRGBAlpha(png, h, bitmap, false);
        if (mode == kPngTransparencyBit) return ConvertRGBAlpha(png, h, bitmap, true);
        return ConvertRGB(png, h, bitmap, alpha);
      default:
        AssertFailure(u"Unsupported PNG Image format ", kUnitName, kUnsupportedFormatLine);
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cv

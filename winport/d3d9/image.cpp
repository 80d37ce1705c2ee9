/*
 * Builds the memory behind a picture level and moves texels between packed storage and float
 * colours. BytesPerTexel is the base of it: MakeImage refuses a format that it sizes at 0, and its
 * sizes set the row pitch and the byte offsets in CopyRect. AllocateImageBytes picks one of two
 * allocators by size, and ImageMemory returns a block to the one it came from. LoadTexel and
 * StoreTexel mirror each other format by format, so a new format needs a case in both switches and
 * in BytesPerTexel.
 */
#include "winport/d3d9/image.h"

#include <cstring>
#include <new>

#include "winport/internal/large_blocks.h"

namespace winport::d3d9 {

namespace {

// Larger levels are refused rather than allocated: they exceed the limits the
// device reports in its capabilities.
constexpr uint32_t kMaxSide = 8192;
// Bounds the depth of every image, and also the width and height once there is more than one
// slice.
constexpr uint32_t kMaxVolumeSide = 512;
constexpr uint32_t kRowAlignment = 16;
constexpr std::align_val_t kLineAlignment{64};

constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

}  // namespace

uint32_t BytesPerTexel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      return 2;
    case D3DFMT_A8:
    case D3DFMT_L8:
      return 1;
    case D3DFMT_A16B16G16R16:
      return 8;
    default:
      return 0;
  }
}

bool IsTextureFormat(D3DFORMAT format) { return BytesPerTexel(format) != 0; }

bool IsRenderTargetFormat(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A16B16G16R16 ||
         format == D3DFMT_R5G6B5;
}

void ImageMemory::operator()(uint8_t* bytes) const {
  // FreeLargeBlock's answer tells the two origins apart: when it is false, the block came from the
  // heap and must be deleted with the alignment it was allocated with.
  if (bytes && !FreeLargeBlock(bytes)) ::operator delete[](bytes, kLineAlignment);
}

ImageBytes AllocateImageBytes(size_t bytes) {
  // There is no memset on this path, so the zero fill rests on AllocateLargeBlock.
  if (bytes >= kLargeBlockBytes) return ImageBytes(static_cast<uint8_t*>(AllocateLargeBlock(bytes)));
  auto* memory = static_cast<uint8_t*>(::operator new[](bytes, kLineAlignment, std::nothrow));
  if (memory) std::memset(memory, 0, bytes);
  return ImageBytes(memory);
}

std::unique_ptr<Image> MakeImage(D3DFORMAT format, uint32_t width, uint32_t height, uint32_t depth) {
  uint32_t bpp = BytesPerTexel(format);
  uint32_t maxSide = depth > 1 ? kMaxVolumeSide : kMaxSide;
  if (bpp == 0 || width == 0 || height == 0 || depth == 0 || width > maxSide || height > maxSide ||
      depth > kMaxVolumeSide)
    return nullptr;
  auto image = std::make_unique<Image>();
  image->format = format;
  image->width = width;
  image->height = height;
  image->depth = depth;
  // Rounds the row up to a multiple of 16 bytes: 5 texels of 4 bytes take 20, and (20 + 15) / 16 *
  // 16 gives 32. The side limits keep this and slicePitch within 32 bits.
  image->pitch = (width * bpp + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  image->slicePitch = image->pitch * height;
  image->bytes = AllocateImageBytes(image->ByteSize());
  if (!image->bytes) return nullptr;
  return image;
}

void ColorToFloat(D3DCOLOR color, float rgba[4]) {
  rgba[0] = float((color >> 16) & 0xFF) * kInv255;
  rgba[1] = float((color >> 8) & 0xFF) * kInv255;
  rgba[2] = float(color & 0xFF) * kInv255;
  rgba[3] = float(color >> 24) * kInv255;
}

void LoadTexel(D3DFORMAT format, const uint8_t* texel, float rgba[4]) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      uint32_t c;
      // Copying the bytes out avoids any demand on the alignment of the texel pointer.
      std::memcpy(&c, texel, 4);
      ColorToFloat(c, rgba);
      if (format == D3DFMT_X8R8G8B8) rgba[3] = 1.0f;
      return;
    }
    case D3DFMT_R5G6B5: {
      uint16_t c;
      std::memcpy(&c, texel, 2);
      rgba[0] = float(c >> 11) / 31.0f;
      rgba[1] = float((c >> 5) & 0x3F) / 63.0f;
      rgba[2] = float(c & 0x1F) / 31.0f;
      rgba[3] = 1.0f;
      return;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint16_t c;
      std::memcpy(&c, texel, 2);
      rgba[0] = float((c >> 10) & 0x1F) / 31.0f;
      rgba[1] = float((c >> 5) & 0x1F) / 31.0f;
      rgba[2] = float(c & 0x1F) / 31.0f;
      // The single alpha bit is already 0 or 1, so it needs no scaling.
      rgba[3] = format == D3DFMT_A1R5G5B5 ? float(c >> 15) : 1.0f;
      return;
    }
    case D3DFMT_A8:
      rgba[0] = rgba[1] = rgba[2] = 0.0f;
      rgba[3] = float(texel[0]) * kInv255;
      return;
    case D3DFMT_L8:
      rgba[0] = rgba[1] = rgba[2] = float(texel[0]) * kInv255;
      rgba[3] = 1.0f;
      return;
    case D3DFMT_A16B16G16R16: {
      uint16_t c[4];
      std::memcpy(c, texel, 8);
      // Red is the first 16-bit word in memory, so the stored order is already r, g, b, a.
      for (int i = 0; i < 4; ++i) rgba[i] = float(c[i]) * kInv65535;
      return;
    }
    default:
      rgba[0] = rgba[1] = rgba[2] = 0.0f;
      rgba[3] = 1.0f;
  }
}

void StoreTexel(D3DFORMAT format, uint8_t* texel, const float rgba[4]) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      uint32_t a = format == D3DFMT_X8R8G8B8 ? 255u : ToUnorm(rgba[3], 255.0f);
      uint32_t c = (a << 24) | (ToUnorm(rgba[0], 255.0f) << 16) | (ToUnorm(rgba[1], 255.0f) << 8) |
                   ToUnorm(rgba[2], 255.0f);
      std::memcpy(texel, &c, 4);
      return;
    }
    case D3DFMT_R5G6B5: {
      // A grey of 0.5 becomes 16, 32 and 16 after rounding, which packs to 0x8410.
      auto c = uint16_t((ToUnorm(rgba[0], 31.0f) << 11) | (ToUnorm(rgba[1], 63.0f) << 5) | ToUnorm(rgba[2], 31.0f));
      std::memcpy(texel, &c, 2);
      return;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      // With a scale of 1, alpha from 0.5 upwards sets the bit; the format without alpha stores it
      // set.
      uint32_t a = format == D3DFMT_A1R5G5B5 ? ToUnorm(rgba[3], 1.0f) : 1u;
      auto c = uint16_t((a << 15) | (ToUnorm(rgba[0], 31.0f) << 10) | (ToUnorm(rgba[1], 31.0f) << 5) |
                        ToUnorm(rgba[2], 31.0f));
      std::memcpy(texel, &c, 2);
      return;
    }
    case D3DFMT_A8:
      texel[0] = uint8_t(ToUnorm(rgba[3], 255.0f));
      return;
    case D3DFMT_L8:
      // Takes red alone as the luminance; green and blue are dropped.
      texel[0] = uint8_t(ToUnorm(rgba[0], 255.0f));
      return;
    case D3DFMT_A16B16G16R16: {
      uint16_t c[4];
      for (int i = 0; i < 4; ++i) c[i] = uint16_t(ToUnorm(rgba[i], 65535.0f));
      std::memcpy(texel, c, 8);
      return;
    }
    default:
      return;
  }
}

// Nothing is clipped or checked: both rectangles must lie inside their levels, and they must not
// overlap, since rows go through memcpy. Slices beyond the shallower image are left alone.
void CopyRect(const Image& source, uint32_t sx, uint32_t sy, Image& destination, uint32_t dx, uint32_t dy,
              uint32_t width, uint32_t height) {
  uint32_t bpp = BytesPerTexel(source.format);
  for (uint32_t z = 0; z < source.depth && z < destination.depth; ++z)
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(destination.Row(dy + y, z) + size_t(dx) * bpp, source.Row(sy + y, z) + size_t(sx) * bpp,
                  size_t(width) * bpp);
}

}  // namespace winport::d3d9

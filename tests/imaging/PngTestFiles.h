// PNG files for the decoder tests, written by libpng from a description,
// and libpng's own decode of a file into straight RGBA bytes, the reference
// the decoder is compared with.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::pngtest {

// The default size is no multiple of 8 either way, so packed rows end inside a byte and interlace
// passes are uneven. PaletteAlpha matters only together with Trns and a palette type. Trns is for
// grey, RGB and palette pictures, as PNG does not allow it beside an alpha channel.
struct TPngSpec {
  uint32_t Width = 13, Height = 9;
  int ColorType = PNG_COLOR_TYPE_RGB;
  int BitDepth = 8;
  bool Interlaced = false;
  bool Trns = false;         // a transparent colour, or palette alphas
  bool PaletteAlpha = false; // palette alphas of every level, not only one 0
  uint32_t Gamma = 0;        // gAMA value, 0 for none
  bool Iccp = false;
  // The filters the writer may choose from.
  int Filters = PNG_ALL_FILTERS;
};

// Grey and palette pictures both fall to the default: one sample per pixel, a level or an index.
inline int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const char* kIccProfilePath = "/usr/share/color/icc/sRGB.icc";

// A deterministic pattern that reaches every sample value of the depth.
inline uint32_t Sample(uint32_t x, uint32_t y, int channel, int depth) {
  // The shift folds high bits into the low ones, which are all that the modulo keeps. Unsigned
  // arithmetic wraps the same everywhere, so files are reproducible: Sample(0, 0, 0, 8) is 120,
  // and at depth 4 the same position gives 120 % 16 = 8.
  uint32_t max = (1u << depth) - 1;
  uint32_t v = x * 73856093u ^ y * 19349663u ^ (uint32_t(channel) + 1) * 83492791u;
  v ^= v >> 13;
  return v % (max + 1);
}

inline std::vector<uint8_t> WritePng(const TPngSpec& spec) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where the structures are released and
  // the failure becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test file");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, spec.Width, spec.Height, spec.BitDepth, spec.ColorType,
               spec.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // By default every filter type, so the decoder's unfiltering is exercised.
  png_set_filter(png, 0, spec.Filters);
  if (spec.Gamma) png_set_gAMA_fixed(png, info, spec.Gamma);
  if (spec.Iccp) {
    auto icc = ReadFileBytes(kIccProfilePath);
    png_set_iCCP(png, info, "sRGB test", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  }
  // A full palette, so every index of the depth is valid: 2 entries at depth 1, 256 at depth 8.
  const int entries = spec.ColorType == PNG_COLOR_TYPE_PALETTE ? (1 << spec.BitDepth) : 0;
  std::vector<png_color> palette(static_cast<size_t>(entries));
  // The values wrap at 256. As 67 is odd, no two indices share a red value, so a wrongly decoded
  // index shows up in the picture. Entry 1 is (80, 226, 10).
  for (int i = 0; i < entries; ++i)
    palette[size_t(i)] = {uint8_t(i * 67 + 13), uint8_t(255 - i * 29), uint8_t(i * i * 3 + 7)};
  if (entries) png_set_PLTE(png, info, palette.data(), entries);
  std::vector<uint8_t> alphas;
  if (spec.Trns) {
    if (spec.ColorType == PNG_COLOR_TYPE_PALETTE) {
      alphas.assign(size_t(entries), 255);
      // Entry 1 exists at every depth, since the smallest palette has two entries. Entry 0 stays
      // opaque; with PaletteAlpha the others get wrapped multiples of 41, such as 82 for entry 2.
      alphas[1] = 0;
      if (spec.PaletteAlpha)
        for (int i = 2; i < entries; ++i) alphas[size_t(i)] = uint8_t(i * 41);
      png_set_tRNS(png, info, alphas.data(), entries, nullptr);
    } else {
      // The key is the colour of pixel (2, 1), so a picture of at least 3 x 2 pixels has a
      // transparent one. Grey and red both use channel 0, matching the grey picture's only
      // channel.
      png_color_16 key{};
      key.gray = static_cast<png_uint_16>(Sample(2, 1, 0, spec.BitDepth));
      key.red = static_cast<png_uint_16>(Sample(2, 1, 0, spec.BitDepth));
      key.green = static_cast<png_uint_16>(Sample(2, 1, 1, spec.BitDepth));
      key.blue = static_cast<png_uint_16>(Sample(2, 1, 2, spec.BitDepth));
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  // Writes the chunks that precede the image data, so palette, transparency, gamma and profile
  // have to be set by now.
  png_write_info(png, info);
  const int channels = Channels(spec.ColorType);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // Rows start out zeroed because packed samples are only OR-ed into them. All rows are kept, as
  // interlacing goes over the whole picture several times.
  std::vector<std::vector<uint8_t>> rows(spec.Height, std::vector<uint8_t>(rowBytes));
  for (uint32_t y = 0; y < spec.Height; ++y) {
    auto& row = rows[y];
    for (uint32_t x = 0; x < spec.Width; ++x) {
      for (int c = 0; c < channels; ++c) {
        uint32_t v = Sample(x, y, c, spec.BitDepth);
        // Sample already stays below 2^depth, which equals entries, so this only guards the index
        // range should either change.
        if (spec.ColorType == PNG_COLOR_TYPE_PALETTE) v %= uint32_t(entries);
        // PNG stores 16-bit samples with the high byte first.
        if (spec.BitDepth == 16) {
          row[(x * channels + c) * 2] = uint8_t(v >> 8);
          row[(x * channels + c) * 2 + 1] = uint8_t(v);
        } else if (spec.BitDepth == 8) {
          row[x * channels + c] = uint8_t(v);
        } else {
          // Depths below 8 occur only with one channel, so c plays no part here. The leftmost
          // pixel takes the highest bits: at depth 2, x = 5 starts at bit 10 and goes into byte 1,
          // shifted left by 4.
          uint32_t bit = x * uint32_t(spec.BitDepth);
          row[bit / 8] |= uint8_t(v << (8 - spec.BitDepth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's decode: 8-bit RGBA rows, top-down, samples reduced to their high
// byte, palettes and grey expanded, transparent colours as alpha 0.
struct TReference {
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

// Throws when libpng rejects the file. No gamma handling is requested, so a gAMA or iCCP chunk
// leaves the reference samples as stored.
inline TReference DecodeWithLibpng(const std::vector<uint8_t>& file) {
  struct TSource {
    const std::vector<uint8_t>* Bytes;
    size_t Pos;
  } source{&file, 0};
  TReference ref;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng could not read the test file");
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<TSource*>(png_get_io_ptr(p));
    // Without this check a truncated file would be read past its end; png_error jumps to the
    // setjmp block above instead.
    if (s->Pos + n > s->Bytes->size()) png_error(p, "short read");
    std::memcpy(data, s->Bytes->data() + s->Pos, n);
    s->Pos += n;
  });
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque alpha only where the expansion produced none, so each pixel ends up with four
  // bytes.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Must follow the transformations, so that libpng lays out the rows in the converted format.
  png_read_update_info(png, info);
  ref.Width = png_get_image_width(png, info);
  ref.Height = png_get_image_height(png, info);
  ref.Rgba.resize(size_t(ref.Width) * ref.Height * 4);
  std::vector<png_bytep> rows;
  // The rows point into one block, so Rgba must not be resized before the image is read.
  for (uint32_t y = 0; y < ref.Height; ++y) rows.push_back(ref.Rgba.data() + size_t(y) * ref.Width * 4);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return ref;
}

// Chunks put together by hand, for files libpng would not write.
inline std::vector<uint8_t> Chunk(const std::string& name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  uint32_t n = uint32_t(data.size());
  out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
  crc = crc32(crc, data.data(), uInt(data.size()));
  out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return out;
}

// Nothing is validated, so a test can build headers with impossible sizes, depths or types. The
// filter method is fixed at 0; interlace comes last in the chunk although it precedes compression
// in the parameters.
inline std::vector<uint8_t> Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0,
                            uint8_t compression = 0) {
  return Chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                        uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), depth, type, compression, 0, interlace});
}

// Gives the zlib stream an IDAT chunk holds. The caller supplies the filter byte in front of each
// row. The buffer starts at the worst-case size and is cut to what compress reports.
inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

// Puts the PNG signature in front and adds nothing else; order and completeness of the chunks,
// IEND included, are up to the caller.
inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace cv::pngtest

// What the show benchmarks make: a JPEG picture whose channels follow x, y
// and both, and a text as bytes of a packed entry.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// After the platform types, which declare TRUE and FALSE themselves.
#include <jpeglib.h>

namespace bench {

// The colours of the picture of `tint` at a point.
inline uint8_t JpegRed(int x, int tint) { return uint8_t((x / 8 + tint * 37) & 0xFF); }
inline uint8_t JpegGreen(int y, int tint) { return uint8_t((y / 8 + tint * 11) & 0xFF); }
inline uint8_t JpegBlue(int x, int y, int tint) { return uint8_t(((x ^ y) / 16 + tint) & 0xFF); }

inline std::vector<uint8_t> Jpeg(int width, int height, int tint) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      row[size_t(x) * 3] = JpegRed(x, tint);
      row[size_t(x) * 3 + 1] = JpegGreen(y, tint);
      row[size_t(x) * 3 + 2] = JpegBlue(x, y, tint);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace bench

// What the show benchmarks make and read: a JPEG picture whose channels
// follow x, y and both, a text as bytes of a packed entry, and the
// processor time of a process (all its threads) from /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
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

// User and system time of a process, in seconds; -1 when it cannot be read.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace bench

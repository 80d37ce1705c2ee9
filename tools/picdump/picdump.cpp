// picdump FILE OUT.pam [LEVEL]: opens a picture through the loader registry
// as the player does and writes one mip level as a PAM file of straight RGBA
// samples. A test tool: the reference tests compare its output with other
// decoders.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"

namespace {

// A straight-colour A8R8G8B8 bitmap: bytes B, G, R, A.
bool WritePam(const std::string& path, cv::TSysBitmap* bitmap) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << bitmap->Width << "\nHEIGHT " << bitmap->Height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<char> row(size_t(bitmap->Width) * 4);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* p = bitmap->ScanLines[size_t(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      row[size_t(x) * 4] = char(p[2]);
      row[size_t(x) * 4 + 1] = char(p[1]);
      row[size_t(x) * 4 + 2] = char(p[0]);
      row[size_t(x) * 4 + 3] = char(p[3]);
    }
    out.write(row.data(), std::streamsize(row.size()));
  }
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: picdump FILE OUT.pam [LEVEL]\n");
    return 2;
  }
  const std::string path = argv[1];
  long level = 0;
  if (argc == 4) {
    char* end = nullptr;
    errno = 0;
    level = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end || errno == ERANGE || level < 0 || level > INT32_MAX) {
      std::fprintf(stderr, "picdump: the level must be a number from 0 to %d\n", INT32_MAX);
      return 2;
    }
  }
  auto image = cv::TRef<cv::TImage>::Adopt(cv::LoadImageFromFile(cv::Utf8ToUtf16(path)));
  if (!image) {
    std::fprintf(stderr, "picdump: %s: no loader takes this file\n", path.c_str());
    return 1;
  }
  // Every level format reaches the player through the pixel-format
  // converters; straight A8R8G8B8 is what they give for display.
  cv::TBitmap* bitmap;
  try {
    bitmap = image->Store->GetBitmap(int32_t(level), cv::A8R8G8B8, &cv::TSysBitmap::ClassInfo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picdump: %s: level %ld: %s\n", path.c_str(), level, e.what());
    return 1;
  }
  if (!WritePam(argv[2], static_cast<cv::TSysBitmap*>(bitmap))) {
    std::fprintf(stderr, "picdump: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// picdump FILE OUT.pam [LEVEL]: opens a picture through the loader registry
// as the player does and writes one mip level as a PAM file of straight RGBA
// samples. A test tool: the reference tests compare its output with other
// decoders.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"

namespace {

bool WritePam(const std::string& path, cv::TSysBitmap* bitmap) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << bitmap->Width << "\nHEIGHT " << bitmap->Height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const int32_t bytes = bitmap->PixelFormat->BytesPerPixel;
  std::vector<char> row(size_t(bitmap->Width) * 4);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* p = bitmap->ScanLines[size_t(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += bytes) {
      row[size_t(x) * 4] = char(p[2]);
      row[size_t(x) * 4 + 1] = char(p[1]);
      row[size_t(x) * 4 + 2] = char(p[0]);
      row[size_t(x) * 4 + 3] = char(bytes == 4 ? p[3] : 255);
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
  const int level = argc == 4 ? std::atoi(argv[3]) : 0;
  if (level < 0) {
    std::fprintf(stderr, "picdump: the level must not be negative\n");
    return 2;
  }
  auto image = cv::TRef<cv::TImage>::Adopt(cv::LoadImageFromFile(cv::Utf8ToUtf16(path)));
  if (!image) {
    std::fprintf(stderr, "picdump: %s: no loader takes this file\n", path.c_str());
    return 1;
  }
  cv::TBitmap* bitmap;
  try {
    bitmap = image->Store->GetBitmap(level, nullptr, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picdump: %s: level %d: %s\n", path.c_str(), level, e.what());
    return 1;
  }
  auto* sys = dynamic_cast<cv::TSysBitmap*>(bitmap);
  const int32_t bytes = sys ? sys->PixelFormat->BytesPerPixel : 0;
  if (bytes != 3 && bytes != 4) {
    std::fprintf(stderr, "picdump: %s: level %d is no RGB bitmap\n", path.c_str(), level);
    return 1;
  }
  if (!WritePam(argv[2], sys)) {
    std::fprintf(stderr, "picdump: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

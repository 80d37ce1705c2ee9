// picdump FILE OUT.pam [LEVEL]: opens a picture with the system's loaders,
// chosen by extension as the player chooses them, and writes one mip level
// as a PAM file of straight RGBA samples. A test tool: the reference tests
// compare its output with other decoders.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/SysPngLoader.h"

namespace {

constexpr uint8_t kPngSignature[4] = {0x89, 'P', 'N', 'G'};

std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool StartsAsPng(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && std::equal(kPngSignature, kPngSignature + 4, bytes.begin());
}

cv::TRef<cv::TBitmap> OpenLevel(const std::string& path, const std::vector<uint8_t>& bytes, int level,
                                std::string& error) {
  const std::string ext = Extension(path);
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") {
    auto loader = cv::TRef<cv::TJpegLoader>::Adopt(cv::OpenJpegPicture(bytes));
    if (!loader) {
      error = "not a JPEG picture";
      return {};
    }
    auto bitmap = cv::TRef<cv::TBitmap>::Adopt(cv::DecodeJpegLevel(loader.Get(), level, {}));
    if (!bitmap) error = "the JPEG loader makes levels 0 to 3 only";
    return bitmap;
  }
  if (ext == ".png" || (ext == ".bmp" && StartsAsPng(bytes))) {
    auto png = cv::TRef<cv::TPNGObject>::Adopt(cv::OpenPngPicture(bytes));
    if (!png) {
      error = "not a PNG picture";
      return {};
    }
    if (level != 0) {
      error = "the PNG loader makes level 0 only";
      return {};
    }
    return cv::TRef<cv::TBitmap>::Adopt(cv::MakePngLevel0(png.Get()));
  }
  error = "no loader for the extension \"" + ext + "\"";
  return {};
}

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
  std::vector<uint8_t> bytes;
  if (!cv::ReadFileToBytes(cv::Utf8ToUtf16(path), bytes)) {
    std::fprintf(stderr, "picdump: cannot read %s\n", path.c_str());
    return 1;
  }
  std::string error;
  auto bitmap = OpenLevel(path, bytes, level, error);
  auto* sys = dynamic_cast<cv::TSysBitmap*>(bitmap.Get());
  if (!sys) {
    std::fprintf(stderr, "picdump: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!WritePam(argv[2], sys)) {
    std::fprintf(stderr, "picdump: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// Picture files for the loader tests: a folder per test program, Debian
// tools (ImageMagick, netpbm) run on files written there, their output read
// back, and a little-endian byte writer for hand-made headers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cvStream.h"

namespace cv {

// ImageMagick's own program: another "convert" may come first on the path.
inline const std::string kConvert = "/usr/bin/convert";

inline std::string FixtureDir() {
  static const std::string dir = [] {
    auto path = std::filesystem::path(::testing::TempDir()) / ("cv_pictures_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

inline std::string FixturePath(const std::string& name) { return FixtureDir() + "/" + name; }

inline bool RunTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a command prints on standard output.
inline std::string ToolOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A binary PPM (P6, maxval 255) as red, green, blue bytes; empty when the
// text is no such file.
struct TPpm {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgb;
};

inline TPpm ParsePpm(const std::string& data) {
  TPpm ppm;
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> ppm.Width >> ppm.Height >> maxval;
  if (magic != "P6" || maxval != 255) return {};
  in.get();
  size_t size = size_t(ppm.Width) * size_t(ppm.Height) * 3;
  ppm.Rgb.resize(size);
  in.read(reinterpret_cast<char*>(ppm.Rgb.data()), static_cast<std::streamsize>(size));
  if (static_cast<size_t>(in.gcount()) != size) return {};
  return ppm;
}

struct TByteWriter {
  std::string Bytes;
  TByteWriter& U8(uint32_t v) {
    Bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  TByteWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  TByteWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  TByteWriter& Raw(const std::string& s) {
    Bytes += s;
    return *this;
  }
  TByteWriter& Raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) U8(b);
    return *this;
  }
};

inline TMemoryStream* StreamOf(const std::string& bytes) {
  auto* stream = New<TMemoryStream>();
  stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

}  // namespace cv

// JPEG files for the decoder tests, made by cjpeg, ImageMagick and exiftool
// in a folder of the test run, and the PNM files that djpeg writes from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cv::jpegtest {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a command of the reference tools; fails the test when it fails.
// djpeg answers 2 when it warned of corrupt data, which some tests want.
inline void Run(const std::string& command, bool warningsAllowed = false) {
  int rc = std::system((command + " 2>/dev/null").c_str());
  if (warningsAllowed && WIFEXITED(rc) && WEXITSTATUS(rc) == 2) return;
  ASSERT_EQ(rc, 0) << command;
}

// The folder with the source picture (501 × 301, from ImageMagick's
// built-in logo) and the JPEG files made from it.
inline std::string FixtureFolder() {
  static const std::string folder = [] {
    std::string dir = std::string(CV_BINARY_DIR) + "/testrun/jpeg-fixtures";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder;
}

// Test programs run in parallel, so each file is made under a name of its
// own process and then renamed into place.
inline std::string ProcessSuffix() { return ".tmp" + std::to_string(::getpid()); }

inline void MakeOnce(const std::string& path, std::string command) {
  if (std::filesystem::exists(path)) return;
  const std::string temp = path + ProcessSuffix() + std::filesystem::path(path).extension().string();
  for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, "'" + temp + "'");
  Run(command);
  std::filesystem::rename(temp, path);
}

inline std::string MakeFile(const std::string& name, const std::string& command) {
  const std::string source = FixtureFolder() + "/source.ppm";
  MakeOnce(source, "convert logo: -resize 501x301! {out}");
  std::string cmd = command;
  for (size_t at; (at = cmd.find("{in}")) != std::string::npos;) cmd.replace(at, 4, "'" + source + "'");
  const std::string path = FixtureFolder() + "/" + name;
  MakeOnce(path, cmd);
  return path;
}

struct TPnm {
  int32_t Width = 0, Height = 0, Channels = 0;
  std::vector<uint8_t> Pixels;
};

inline TPnm ReadPnm(const std::string& path) {
  auto bytes = ReadBytes(path);
  TPnm pnm;
  size_t at = 0;
  auto next = [&]() {
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    size_t start = at;
    while (at < bytes.size() && !std::isspace(bytes[at])) ++at;
    return std::string(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(at));
  };
  std::string magic = next();
  pnm.Channels = magic == "P6" ? 3 : 1;
  pnm.Width = std::stoi(next());
  pnm.Height = std::stoi(next());
  next();
  ++at;
  pnm.Pixels.assign(bytes.begin() + std::ptrdiff_t(at), bytes.end());
  return pnm;
}

// djpeg's decode with the loader's settings at 1/2^level.
inline TPnm Djpeg(const std::string& file, int level, bool grey) {
  std::string out = file + ".level" + std::to_string(level) + ProcessSuffix() + (grey ? ".pgm" : ".ppm");
  std::string options = "-dct fast -scale 1/" + std::to_string(1 << level);
  if (grey) options += " -colors 236 -dither ordered -onepass";
  Run("djpeg " + options + " -pnm -outfile '" + out + "' '" + file + "'", true);
  return ReadPnm(out);
}

}  // namespace cv::jpegtest

// Container fixtures of the show tests: a fresh folder per test, and a
// standard set of entries packed behind a host by the packer's library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "tools/orvpack/OrvPacker.h"

namespace cv::testing {

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t k = 0; k < size; ++k) {
    seed = seed * 1103515245u + 12345u;
    bytes[k] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// Everything left in a stream, from its position.
inline std::vector<uint8_t> ReadRest(TStream* stream) {
  std::vector<uint8_t> out;
  uint8_t buffer[4096];
  int32_t n;
  while ((n = stream->Read(buffer, 0, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  return out;
}

// Entries of every mode, with names that need escaping and lookups that
// differ in case.
inline std::vector<orvpack::TPackEntry> StandardEntries() {
  return {
      {u"Project.orv", Bytes("[Main]\r\nopt_Name=Show\r\n[Times]\r\n"), 1, true},
      {u"C:\\Show\\[Pictures]\\Photo.jpg", Pattern(5000, 1), 0, true},
      {u"Music\tTrack.mp3", Pattern(3000, 2), 2, true},
      {u"NoMode.bin", Pattern(100, 3), 0, false},
      {u"Unknown.bin", Pattern(77, 4), 7, true},
      {u"Empty.bin", {}, 0, true},
  };
}

inline std::vector<uint8_t> HostBytes() { return Bytes("MZ" + std::string(198, 'h')); }

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("cvshow-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string path = (dir_ / name).string();
    return std::u16string(path.begin(), path.end());
  }

  std::filesystem::path dir_;
};

}  // namespace cv::testing

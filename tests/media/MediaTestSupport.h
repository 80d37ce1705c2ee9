// Helpers of the sound tests: a folder per test in which sox, lame, ffmpeg
// and mpg123 make fixtures and reference decodes, RIFF chunk surgery on
// those files, and streams over bytes in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/cvStream.h"
#include "media/WavConverter.h"
#include "tests/core/TestFolder.h"

namespace cv::testing {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

inline void PutLe32(Bytes& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline Bytes Chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  out.resize(8);
  PutLe32(out, 4, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
  return out;
}

struct ChunkPlace {
  // Of the chunk's header.
  size_t offset;
  uint32_t size;
};

// Walks the chunks of a RIFF file, each odd-sized one with its pad byte.
inline std::optional<ChunkPlace> FindChunk(const Bytes& file, const char* id) {
  for (size_t p = 12; p + 8 <= file.size(); p += 8 + Le32(&file[p + 4]) + (Le32(&file[p + 4]) & 1)) {
    if (std::memcmp(&file[p], id, 4) == 0) return ChunkPlace{p, Le32(&file[p + 4])};
  }
  return std::nullopt;
}

// The file with a chunk inserted before the chunk of that id, and the RIFF
// size mended.
inline Bytes InsertChunkBefore(Bytes file, const char* before, const Bytes& chunk) {
  auto place = FindChunk(file, before);
  if (!place) return {};
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(place->offset), chunk.begin(), chunk.end());
  PutLe32(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

// An ID3v2 tag of that many bytes in all: its header and padding.
inline Bytes Id3v2Tag(size_t bytes) {
  Bytes tag(bytes, 0);
  std::memcpy(tag.data(), "ID3\x03\x00\x00", 6);
  const size_t body = bytes - 10;
  for (int i = 0; i < 4; ++i) tag[9 - i] = static_cast<uint8_t>((body >> (7 * i)) & 0x7F);
  return tag;
}

// The ID3v1 tag at the end of a file.
inline Bytes Id3v1Tag() {
  Bytes tag(128, ' ');
  std::memcpy(tag.data(), "TAG", 3);
  return tag;
}

inline std::vector<int16_t> Samples(const uint8_t* data, size_t bytes) {
  std::vector<int16_t> out(bytes / 2);
  std::memcpy(out.data(), data, out.size() * 2);
  return out;
}

inline TRef<TMemoryStream> StreamOf(const Bytes& bytes) {
  auto stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  stream->SetSize(static_cast<int64_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(stream->Memory(), bytes.data(), bytes.size());
  return stream;
}

// Reads a converter to its end as a channel does, count bytes at a time.
// The last read's padding stays in the result.
inline Bytes PlayAll(TWavConverter* converter, uint32_t count) {
  Bytes out;
  bool more = true;
  for (int reads = 0; more && reads < 100000; ++reads) {
    more = converter->Read(count);
    out.insert(out.end(), converter->OutBuffer()->Data(), converter->OutBuffer()->Data() + count);
    converter->OutBuffer()->Consume(count);
  }
  return out;
}

// The reference's bytes, then only silence: the padding of the last reads.
inline ::testing::AssertionResult SamePcm(const Bytes& ours, const Bytes& reference, size_t padding) {
  if (reference.empty()) return ::testing::AssertionFailure() << "the reference is empty";
  if (ours.size() < reference.size() || ours.size() - reference.size() > padding)
    return ::testing::AssertionFailure() << ours.size() << " bytes against " << reference.size();
  auto diff = std::mismatch(reference.begin(), reference.end(), ours.begin());
  if (diff.first != reference.end())
    return ::testing::AssertionFailure() << "first difference at sample " << (diff.first - reference.begin()) / 2;
  for (size_t i = reference.size(); i < ours.size(); ++i)
    if (ours[i] != 0) return ::testing::AssertionFailure() << "padding is not silence at byte " << i;
  return ::testing::AssertionSuccess();
}

class MediaTest : public TestFolder {
 protected:
  std::string File(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }

  static ::testing::AssertionResult Run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << command;
  }

  // sox makes name from nothing: format options, then the effects.
  ::testing::AssertionResult Sox(const std::string& name, const std::string& format, const std::string& effects) {
    return Run("sox -V1 -R -D -n " + format + " " + File(name) + " " + effects);
  }

  Bytes Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The reference tools' 16-bit decodes.
  Bytes Mpg123Decode(const std::string& name) {
    EXPECT_TRUE(Run("mpg123 -q -s " + File(name) + " > " + File(name + ".mpg123.raw")));
    return Read(name + ".mpg123.raw");
  }
  Bytes FfmpegDecode(const std::string& name) {
    EXPECT_TRUE(Run("ffmpeg -v error -y -i " + File(name) + " -f s16le -acodec pcm_s16le " + File(name + ".raw")));
    return Read(name + ".raw");
  }
};

}  // namespace cv::testing

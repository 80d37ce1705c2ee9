// Helpers of the show-music tests: sound files written by the test itself
// (constant levels and tones, 44100 Hz stereo 16-bit RIFF WAVE), a
// composite description mixed to PCM as a channel reads it, and the audio
// trace log captured into lines.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "media/MusicTypes.h"
#include "music/CompositeDecoder.h"
#include "tests/core/TestFolder.h"

namespace cv::testing {

using Pcm = std::vector<int16_t>;

// Interleaved stereo frames as a RIFF WAVE file at 44100 Hz.
inline void WriteWav(const std::filesystem::path& path, const Pcm& samples) {
  // Writes the lowest byte first, the order RIFF fields require.
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // The RIFF size leaves out its own tag and size field, so 36 of the 44 header bytes are counted,
  // plus the samples.
  le(out, 36 + data, 4);
  out += "WAVEfmt ";
  // Format block of 16 bytes: PCM, 2 channels, 44100 frames a second, 44100 * 4 = 176400 bytes a
  // second, 4 bytes a frame, 16 bits a sample.
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 2, 2);
  le(out, 44100, 4);
  le(out, 176400, 4);
  le(out, 4, 2);
  le(out, 16, 2);
  out += "data";
  le(out, data, 4);
  out.append(reinterpret_cast<const char*>(samples.data()), data);
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Rounds down to whole frames before doubling for the two channels, which keeps the count even: 5
// ms gives 220 frames and 440 samples.
inline Pcm Level(int16_t value, int ms) { return Pcm(static_cast<size_t>(ms) * 44100 / 1000 * 2, value); }

// The amplitude is a share of full scale; above 1 the peaks would no longer fit 16 bits.
inline Pcm Tone(double hz, double amplitude, int ms) {
  Pcm out(static_cast<size_t>(ms) * 44100 / 1000 * 2);
  for (size_t f = 0; f < out.size() / 2; ++f) {
    auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * f / 44100.0)));
    out[f * 2] = out[f * 2 + 1] = v;
  }
  return out;
}

// Walks the chunks until it meets the data chunk. A missing file or one without that chunk gives
// an empty result, which callers have to check for.
inline Pcm ReadWavData(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first chunk follows the 12 bytes of RIFF tag, size and WAVE tag.
  for (size_t p = 12; p + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[p + 4], 4);
    if (std::memcmp(&bytes[p], "data", 4) == 0) {
      // A declared size that runs past the end of the file is cut to the bytes present.
      size = std::min<uint32_t>(size, static_cast<uint32_t>(bytes.size() - p - 8));
      Pcm out(size / 2);
      std::memcpy(out.data(), &bytes[p + 8], out.size() * 2);
      return out;
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1);
  }
  return {};
}

// The composite as a channel reads it, ms of it.
inline Pcm MixComposite(const std::u16string& name, int ms, uint32_t startMs = 0) {
  TMediaInfo info{};
  EXPECT_TRUE(CompositeChannelInfo(name, info));
  auto converter = TRef<TWavConverter>::Adopt(CreateCompositeConverter(nullptr, name));
  EXPECT_TRUE(converter->Open(info));
  converter->Seek(startMs);
  const uint32_t bytes = static_cast<uint32_t>(CompositeBytes(ms));
  converter->Read(bytes);
  Pcm out(bytes / 2);
  std::memcpy(out.data(), converter->OutBuffer()->Data(), bytes);
  return out;
}

// The largest difference beyond a share of the reference's own level.
inline int MaxDifference(const Pcm& a, const Pcm& b, size_t& at, double relative = 0) {
  // The order of the arguments matters, since b is the reference whose level sets the allowance.
  // Without any excess, the result and the position both stay 0.
  int worst = 0;
  at = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    // With a share of 0.0102, a reference sample of 10050 allows 102, so a difference of 130
    // counts as 28.
    int d = std::abs(int{a[i]} - int{b[i]}) - static_cast<int>(std::abs(b[i]) * relative);
    if (d > worst) {
      worst = d;
      at = i;
    }
  }
  return worst;
}

// Collects trace lines for as long as it lives. The callback holds a pointer to this object, so
// the destructor detaches it; it sets the output to null and does not bring back an earlier one.
// The mutex covers lines logged from other threads while a test searches.
class LogCapture {
 public:
  LogCapture() {
    AudioTraceLog()->SetOutput([this](const std::u16string& line) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { AudioTraceLog()->SetOutput(nullptr); }
  bool Has(const std::u16string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& line : lines_)
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }
  int Count(const std::u16string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    // Counts matching lines; a text found twice in one line adds 1.
    for (const auto& line : lines_) n += line.find(text) != std::u16string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> lines_;
};

inline std::u16string Path16(const std::filesystem::path& path) { return U16(path.string()); }

}  // namespace cv::testing

// The small media the window tests pack into their shows: a text as the
// bytes of an entry, and a silent tune of whole seconds (44.1 kHz stereo
// 16-bit WAV) for shows that clock from their music.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv::enginevideo {

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::vector<uint8_t> SilentWav(uint32_t seconds) {
  const uint32_t dataSize = seconds * 44100 * 4;
  std::vector<uint8_t> wav;
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto text = [&wav](const char* t) {
    for (; *t; ++t) wav.push_back(static_cast<uint8_t>(*t));
  };
  text("RIFF"), put(36 + dataSize, 4), text("WAVEfmt "), put(16, 4), put(1, 2), put(2, 2), put(44100, 4);
  put(44100 * 4, 4), put(4, 2), put(16, 2), text("data"), put(dataSize, 4);
  wav.resize(wav.size() + dataSize, 0);
  return wav;
}

}  // namespace cv::enginevideo

// GIF files of exact structure for the decoder tests: blocks written one by
// one, image data coded so that every index is its own code after a clear
// code, which any LZW decoder reads back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/imaging/PictureFixtures.h"

namespace cv {

class TGifBuilder {
 public:
  // Colours as 0xRRGGBB; a power-of-two count of entries, or none.
  TGifBuilder(int32_t width, int32_t height, const std::vector<uint32_t>& table, uint8_t background) {
    w_.Raw("GIF89a").U16(uint32_t(width)).U16(uint32_t(height));
    w_.U8(table.empty() ? 0 : 0x80 | TableBits(table)).U8(background).U8(0);
    Table(table);
  }

  TGifBuilder& Control(uint8_t flags, uint16_t delay, uint8_t transparentIndex) {
    w_.Raw({0x21, 0xF9, 4}).U8(flags).U16(delay).U8(transparentIndex).U8(0);
    return *this;
  }
  TGifBuilder& Loop(uint16_t loops) {
    w_.Raw({0x21, 0xFF, 11}).Raw("NETSCAPE2.0").Raw({3, 1}).U16(loops).U8(0);
    return *this;
  }
  TGifBuilder& Comment(const std::string& text) {
    w_.Raw({0x21, 0xFE}).U8(uint32_t(text.size())).Raw(text).U8(0);
    return *this;
  }
  // Indices in stored order (pass order when interlaced).
  TGifBuilder& Image(int32_t left, int32_t top, int32_t width, int32_t height, const std::vector<uint8_t>& indices,
                     const std::vector<uint32_t>& localTable = {}, bool interlaced = false, uint8_t minCode = 8) {
    uint8_t flags = (interlaced ? 0x40 : 0) | (localTable.empty() ? 0 : 0x80 | TableBits(localTable));
    w_.U8(',').U16(uint32_t(left)).U16(uint32_t(top)).U16(uint32_t(width)).U16(uint32_t(height)).U8(flags);
    Table(localTable);
    w_.U8(minCode);
    std::string data = Codes(indices, minCode);
    for (size_t at = 0; at < data.size(); at += 255) {
      std::string block = data.substr(at, 255);
      w_.U8(uint32_t(block.size())).Raw(block);
    }
    w_.U8(0);
    return *this;
  }
  // Image data without any clear code, as some encoders write it: each
  // index its own code, the code size growing as a decoder's table does.
  TGifBuilder& ImageWithoutClear(int32_t width, int32_t height, const std::vector<uint8_t>& indices, uint8_t minCode) {
    w_.U8(',').U16(0).U16(0).U16(uint32_t(width)).U16(uint32_t(height)).U8(0).U8(minCode);
    uint32_t size = minCode + 1u, next = (1u << minCode) + 2, buffer = 0, count = 0;
    std::string data;
    auto put = [&](uint32_t code) {
      buffer |= code << count;
      for (count += size; count >= 8; count -= 8, buffer >>= 8) data.push_back(char(buffer & 0xFF));
    };
    for (size_t i = 0; i < indices.size(); ++i) {
      put(indices[i]);
      if (i > 0 && ++next == (1u << size) && size < 12) ++size;
    }
    put((1u << minCode) + 1);
    if (count) data.push_back(char(buffer & 0xFF));
    for (size_t at = 0; at < data.size(); at += 255) w_.U8(uint32_t(std::min<size_t>(255, data.size() - at))).Raw(data.substr(at, 255));
    w_.U8(0);
    return *this;
  }
  std::string Finish() { return w_.Raw({';'}).Bytes; }

 private:
  static uint8_t TableBits(const std::vector<uint32_t>& table) {
    uint8_t bits = 0;
    while ((2u << bits) < table.size()) ++bits;
    return bits;
  }
  void Table(const std::vector<uint32_t>& table) {
    for (uint32_t rgb : table) w_.U8(rgb >> 16).U8(rgb >> 8).U8(rgb);
  }
  static std::string Codes(const std::vector<uint8_t>& indices, uint8_t minCode) {
    const uint32_t clear = 1u << minCode, size = minCode + 1u;
    std::string out;
    uint32_t buffer = 0, count = 0;
    auto put = [&](uint32_t code) {
      buffer |= code << count;
      count += size;
      while (count >= 8) {
        out.push_back(char(buffer & 0xFF));
        buffer >>= 8;
        count -= 8;
      }
    };
    for (uint8_t index : indices) {
      put(clear);
      put(index);
    }
    put(clear + 1);
    if (count) out.push_back(char(buffer & 0xFF));
    return out;
  }

  TByteWriter w_;
};

}  // namespace cv

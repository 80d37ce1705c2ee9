// What the picture decoders share: a read cursor over the bytes of a picture
// file held in memory, and the process-wide limit on the pixels a decoder
// may allocate for one picture, so that a header cannot ask for gigabytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/cxExceptions.h"

namespace cv {

// Reads past the end give fewer bytes, never an error: each decoder decides
// what a short read means.
struct TByteReader {
  std::span<const uint8_t> Bytes;
  size_t Position = 0;

  size_t Size() const { return Bytes.size(); }
  size_t Remaining() const { return Position < Bytes.size() ? Bytes.size() - Position : 0; }
  void Seek(size_t position) { Position = position < Bytes.size() ? position : Bytes.size(); }
  void Skip(uint64_t count) { Seek(count < Remaining() ? Position + static_cast<size_t>(count) : Bytes.size()); }
  // Copies up to count bytes and answers how many were copied.
  size_t Read(void* buffer, size_t count);
  // The next bytes without copying, at most count of them.
  std::span<const uint8_t> Take(size_t count);
  bool ReadByte(uint8_t& value);
  bool ReadBE16(uint16_t& value);
  bool ReadBE32(uint32_t& value);
};

// 256 megapixels: far beyond any show picture, well below what a damaged
// header of 65535 × 65535 pixels would ask for.
constexpr int64_t kDefaultMaxPicturePixels = int64_t(256) * 1024 * 1024;

// The limit that the loaders apply; a setting, the default above.
int64_t MaxPicturePixels();
void SetMaxPicturePixels(int64_t pixels);

// Raised for a header whose picture would exceed the limit.
class EPictureTooLarge : public TCommonException {
 public:
  EPictureTooLarge(int64_t width, int64_t height);
};

// Raises EPictureTooLarge unless width × height is within the limit.
void CheckPicturePixels(int64_t width, int64_t height);

}  // namespace cv

namespace cv {

class TStream;

// Up to maxCount bytes from the stream's position on; the stream is left
// after them.
std::vector<uint8_t> ReadStreamBytes(TStream* stream, int64_t maxCount);

}  // namespace cv

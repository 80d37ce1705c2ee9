/*
 * Brings a stream into memory and walks over its bytes, and keeps the pixel limit for pictures.
 * ReadStreamBytes gathers the bytes; TByteReader's reads all pass through Take, which alone moves
 * the cursor in this code. The limit is one atomic value for the whole process, read afresh by
 * each CheckPicturePixels call.
 */
#include "imaging/cvPictureInput.h"

#include <algorithm>
#include <cstring>

#include "core/cvStream.h"
#include "core/cvUTF8.h"

namespace cv {

namespace {
std::atomic<int64_t> maxPicturePixels{kDefaultMaxPicturePixels};
constexpr int64_t kReadBlock = 65536;
}  // namespace

size_t TByteReader::Read(void* buffer, size_t count) {
  auto part = Take(count);
  if (!part.empty()) std::memcpy(buffer, part.data(), part.size());
  return part.size();
}

// The view points into Bytes, so it lasts only as long as that memory does.
std::span<const uint8_t> TByteReader::Take(size_t count) {
  size_t n = count < Remaining() ? count : Remaining();
  auto part = Bytes.subspan(Position, n);
  Position += n;
  return part;
}

bool TByteReader::ReadByte(uint8_t& value) { return Read(&value, 1) == 1; }

// A short read leaves value unchanged but still uses up the byte that was left. 0x12, 0x34 gives
// 0x1234.
bool TByteReader::ReadBE16(uint16_t& value) {
  uint8_t b[2];
  if (Read(b, 2) != 2) return false;
  value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool TByteReader::ReadBE32(uint32_t& value) {
  uint8_t b[4];
  if (Read(b, 4) != 4) return false;
  value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return true;
}

int64_t MaxPicturePixels() { return maxPicturePixels.load(); }

void SetMaxPicturePixels(int64_t pixels) { maxPicturePixels.store(pixels); }

EPictureTooLarge::EPictureTooLarge(int64_t width, int64_t height)
    : TCommonException(Utf8ToUtf16("The picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels exceeds the limit of " + std::to_string(MaxPicturePixels()) +
                                   " pixels.")) {}

void CheckPicturePixels(int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width * height > MaxPicturePixels()) throw EPictureTooLarge(width, height);
}

std::vector<uint8_t> ReadStreamBytes(TStream* stream, int64_t maxCount) {
  // A stream of unknown size is read block by block up to the limit.
  const int64_t remaining = stream->GetRemaining();
  // -1 stands for a length that is unknown or not below maxCount; both are read in blocks. With 40
  // bytes remaining and maxCount 100, 40 are requested at once.
  const int64_t known = remaining >= 0 && remaining < maxCount ? remaining : -1;
  std::vector<uint8_t> bytes;
  size_t got = 0;
  for (;;) {
    const int64_t left = (known >= 0 ? known : maxCount) - int64_t(got);
    if (left <= 0) break;
    const size_t want = static_cast<size_t>(std::min<int64_t>({left, known >= 0 ? left : kReadBlock, INT32_MAX}));
    bytes.resize(got + want);
    int32_t read = stream->Read(bytes, static_cast<int32_t>(got), static_cast<int32_t>(want));
    if (read <= 0) break;
    got += size_t(read);
  }
  // Drops the space made for bytes that the last read did not deliver.
  bytes.resize(got);
  return bytes;
}

}  // namespace cv

/*
 * Wraps one stream in another, either as a window onto part of a source or as a view that XORs
 * each byte with a repeating key. Neither wrapper keeps a cursor of its own: positions come from
 * the source, so moving the source moves the wrapper too. Reads and writes are cut to the caller's
 * buffer and then passed on, for the window in chunks with a progress call after each. A wrapper
 * told to own its source frees it in Dispose.
 */
#include "core/cvStreamUtils.h"

#include <algorithm>

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvStreamUtils";
constexpr int kSourceAssertLine = 473;
constexpr int kKeyAssertLine = 474;
constexpr int kReadOffsetAssertLine = 513;
constexpr int kWriteOffsetAssertLine = 530;

// An offset equal to the buffer size passes, since it only describes an empty transfer.
void CheckOffset(size_t bufferSize, int32_t offset, int line) {
  if (offset < 0 || static_cast<size_t>(offset) > bufferSize)
    AssertFailure(u"Offset outside the buffer", kUnit, line);
}

}  // namespace

TPartialStream::TPartialStream(TStream* source, int64_t start, int64_t size, bool ownsSource) {
  // A source of unknown size reports -1, which is below any valid end, so it is refused too.
  if (start < 0 || size < 0 || source->GetSize() < start + size) throw EStreamError(u"Insufficient Source Size");
  source_ = source;
  ownsSource_ = ownsSource;
  start_ = start;
  size_ = size;
  SetCopyCallback(nullptr, 0);
  SetPosition(0);
}

void TPartialStream::Dispose() {
  if (ownsSource_) cv::Free(source_);
  source_ = nullptr;
  TStream::Dispose();
}

void TPartialStream::SetCopyCallback(TStreamProgress notification, int32_t chunkSize) {
  if (notification) {
    notification_ = std::move(notification);
    // A chunk of no bytes would never move anything.
    chunkSize_ = std::clamp(chunkSize, 1, kMaxNotifiedChunkSize);
  } else {
    // Transfers call the notification without testing it, and calling an empty std::function would
    // throw.
    notification_ = [](TStream*) {};
    chunkSize_ = kDefaultChunkSize;
  }
  // CopyFrom reads up to chunkSize_ bytes into this buffer, so the two must change together.
  chunk_.assign(static_cast<size_t>(chunkSize_), 0);
}

int64_t TPartialStream::GetPosition() { return source_->GetPosition() - start_; }

void TPartialStream::SetPosition(int64_t position) {
  if (position < 0 || position > size_) throw EStreamError(u"Incorrect Position");
  source_->SetPosition(start_ + position);
}

void TPartialStream::SetSize(int64_t) { throw EStreamError(u"Stream Cannot be resized"); }

// Moves count bytes in pieces limited by the chunk size and the window's end, and returns how many
// were moved. With chunks of 256 and 600 bytes wanted and available, the pieces are 256, 256 and
// 88. The notification also runs after a move that yields nothing, just before the loop ends.
template <class Move>
int32_t TPartialStream::Transfer(int32_t offset, int32_t count, Move move) {
  int64_t p = GetPosition();
  int32_t remaining = count;
  while (remaining > 0 && p < size_) {
    auto n = static_cast<int32_t>(std::min<int64_t>({size_ - p, remaining, chunkSize_}));
    int32_t moved = move(offset, n);
    notification_(this);
    if (moved <= 0) break;
    p += moved;
    offset += moved;
    remaining -= moved;
  }
  return count - remaining;
}

int32_t TPartialStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  return Transfer(offset, count, [&](int32_t at, int32_t n) { return source_->Read(buffer, at, n); });
}

int32_t TPartialStream::Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  return Transfer(offset, count, [&](int32_t at, int32_t n) { return source_->Write(buffer, at, n); });
}

int64_t TPartialStream::CopyFrom(TStream* source, int64_t count) {
  count = std::min(count, size_ - GetPosition());
  int64_t total = 0;
  while (count > 0) {
    int32_t got = source->ReadBytes(chunk_.data(), static_cast<int32_t>(std::min<int64_t>(count, chunkSize_)));
    if (got <= 0) break;
    notification_(this);
    int32_t written = source_->WriteData(chunk_.data(), got);
    // The bytes have already been taken from the other stream, so a short write raises instead of
    // returning a smaller total.
    if (written < got) throw EStreamWriteError();
    notification_(this);
    count -= got;
    total += written;
  }
  return total;
}

TCryptStream::TCryptStream(TStream* source, bool ownsSource, const std::string& key) {
  if (!source) AssertFailure(u"No source stream", kUnit, kSourceAssertLine);
  if (key.empty()) AssertFailure(u"Empty key", kUnit, kKeyAssertLine);
  source_ = source;
  ownsSource_ = ownsSource;
  key_ = key;
}

void TCryptStream::Dispose() {
  if (ownsSource_) cv::Free(source_);
  source_ = nullptr;
  TStream::Dispose();
}

// The key repeats over source positions: with a 5-byte key, position 12 uses key byte 2. Reading
// can therefore start anywhere.
uint8_t TCryptStream::KeyByte(int64_t sourcePosition) const {
  return static_cast<uint8_t>(key_[static_cast<uint64_t>(sourcePosition) % key_.size()]);
}

int32_t TCryptStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  CheckOffset(buffer.size(), offset, kReadOffsetAssertLine);
  count = FitToBuffer(buffer.size(), offset, count);
  // Taken before the read, which advances the source; the key must line up with the first byte
  // moved.
  int64_t p = source_->GetPosition();
  int32_t n = source_->Read(buffer, offset, count);
  for (int32_t k = 0; k < n; ++k) buffer[static_cast<size_t>(offset + k)] ^= KeyByte(p + k);
  return n;
}

int32_t TCryptStream::Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  CheckOffset(buffer.size(), offset, kWriteOffsetAssertLine);
  int32_t n = FitToBuffer(buffer.size(), offset, count);
  if (n <= 0) return 0;
  int64_t p = source_->GetPosition();
  std::vector<uint8_t> scrambled(buffer.begin() + offset, buffer.begin() + offset + n);
  for (int32_t k = 0; k < n; ++k) scrambled[static_cast<size_t>(k)] ^= KeyByte(p + k);
  return source_->WriteData(scrambled.data(), n);
}

}  // namespace cv

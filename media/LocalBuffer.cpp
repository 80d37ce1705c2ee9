/*
 * Keeps the queued bytes in one contiguous block from index 0, so draining shifts the remainder
 * down and filling goes on behind it. Reading and appending use only the room already there, so a
 * caller makes room first with EnsureFree or Grow.
 */
#include "media/LocalBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "media/MusicTypes.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"LocalBuffer";
constexpr int kOverrunLine = 117;

}  // namespace

void TLocalBuffer::Grow(uint32_t n) {
  if (n > std::numeric_limits<uint32_t>::max() - capacity_) throw std::bad_alloc();
  capacity_ += n;
  bytes_.resize(capacity_);
}

void TLocalBuffer::EnsureFree(uint32_t n) {
  // With capacity 100, 80 bytes valid and n = 50, 20 bytes are free, so it grows by 30 to 130.
  if (FreeSpace() < n) Grow(n - FreeSpace());
}

bool TLocalBuffer::ReadFromStream(TStream* stream, int64_t limit) {
  TStreamWrapperClass* wrapper = DecoderStreamWrapper();
  int64_t remaining = limit - wrapper->GetPosition(stream);
  if (remaining < 0) return false;
  auto wanted = static_cast<int32_t>(std::min<int64_t>({FreeSpace(), remaining, std::numeric_limits<int32_t>::max()}));
  // A full buffer or a position exactly at the limit ends here, without a read call.
  if (wanted == 0) return false;
  int32_t got = wrapper->Read(stream, WritePointer(), wanted);
  if (got <= 0) return false;
  count_ += static_cast<uint32_t>(got);
  return true;
}

bool TLocalBuffer::AppendFrom(TLocalBuffer* other) {
  uint32_t n = other->Count();
  if (FreeSpace() < n) AssertFailure(u"Buffer overrun", kUnitName, kOverrunLine);
  if (n == 0) return false;
  std::memcpy(WritePointer(), other->Data(), n);
  other->Consume(n);
  count_ += n;
  return true;
}

void TLocalBuffer::Consume(uint32_t n) {
  n = std::min(n, count_);
  if (n == 0) return;
  count_ -= n;
  // The two ranges overlap when more bytes stay than go, which memcpy does not allow.
  if (count_) std::memmove(bytes_.data(), bytes_.data() + n, count_);
}

void TLocalBuffer::Commit(uint32_t n) { count_ += std::min(n, FreeSpace()); }

void TLocalBuffer::SetCount(uint32_t count) {
  if (count > capacity_) Grow(count - capacity_);
  count_ = count;
}

}  // namespace cv

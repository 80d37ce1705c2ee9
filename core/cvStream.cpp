/*
 * Builds typed, text and whole-stream transfers on the virtual Read and Write of a stream, and
 * implements them for a growable block of memory. The typed calls pass through ReadExact or
 * WriteExact, which turn a short transfer into an exception, while the block and text reads report
 * a short count instead. Streams of unknown size report a negative one and are copied until they
 * run dry. Files are opened through two replaceable hooks, so this code does not depend on the
 * unit that implements them.
 */
#include "core/cvStream.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "core/cvUtils.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvStream";
constexpr int kReadHookLine = 165;
constexpr int kWriteHookLine = 171;
constexpr int32_t kCopyBufferSize = 32768;
constexpr int32_t kTextChunkBytes = 2048;
// Counted in 16-bit units, so a write chunk takes 2048 bytes; the read chunk below is counted in
// bytes.
constexpr int32_t kWideWriteChunkUnits = 1024;
constexpr int32_t kWideReadChunkBytes = 1024;
// Growth: small steps while small, doubling above.
constexpr int64_t kGrowTinyLimit = 32;
constexpr int64_t kGrowTinyStep = 16;
constexpr int64_t kGrowSmallLimit = 256;
constexpr int64_t kGrowSmallStep = 64;

TStream* MissingReadHook(const std::u16string&) {
  AssertFailure(u"cvStream.ReadFile is not set: link the file-stream unit cxFileStream into the program", kUnit,
                kReadHookLine);
}

TStream* MissingWriteHook(const std::u16string&, bool) {
  AssertFailure(u"cvStream.WriteFile is not set: link the file-stream unit cxFileStream into the program", kUnit,
                kWriteHookLine);
}

// Constant initialisation puts the default hooks in place before any dynamic initialiser runs, so
// a hook installed by such an initialiser is not overwritten later.
constinit cvStream::TReadFileHook readHook = &MissingReadHook;
constinit cvStream::TWriteFileHook writeHook = &MissingWriteHook;

// Reads exactly count bytes or raises EStreamReadError.
void ReadExact(TStream& stream, uint8_t* buffer, int32_t count) {
  if (stream.ReadBytes(buffer, count) != count) throw EStreamReadError();
}

void WriteExact(TStream& stream, const uint8_t* buffer, int32_t count) {
  if (stream.WriteData(buffer, count) != count) throw EStreamWriteError();
}

// The 0-based range [first, first + n) of a text of length size, from a
// 1-based start and a count.
void CutRange(size_t size, int32_t start, int32_t count, size_t& first, size_t& n) {
  // A start below 1 means the first character and does not shorten the count; a start past the end
  // leaves n at 0. With size 5, start 3 and count 10, first is 2 and n is 3.
  first = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (first > size) first = size;
  n = count < 0 ? 0 : std::min(static_cast<size_t>(count), size - first);
}

}  // namespace

int32_t TStream::FitToBuffer(size_t bufferSize, int32_t offset, int32_t count) {
  // Returns how much of count fits behind offset: 16 bytes with offset 10 and count 20 give 6. A
  // bad offset or count gives 0, not an error.
  if (offset < 0 || static_cast<size_t>(offset) >= bufferSize || count <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bufferSize - static_cast<size_t>(offset))));
}

// Negative when the size is unknown, so callers have to test or clamp it.
int64_t TStream::GetRemaining() { return GetSize() - GetPosition(); }

void TStream::LoadFromStream(TStream* source) {
  // This stream is emptied before the source is looked at, so a stream must not be loaded from
  // itself.
  Clear();
  int64_t saved = source->GetPosition();
  try {
    source->SetPosition(0);
    int64_t n = source->GetSize();
    if (n < 0) {
      // With no size to go by, the copy runs until the source delivers nothing more.
      CopyFrom(source, std::numeric_limits<int64_t>::max());
    } else {
      // Sizing first lets the target allocate once; the copy then has to deliver all n bytes, or
      // the load fails.
      SetSize(n);
      if (CopyFrom(source, n) < n) throw EStreamError();
    }
  } catch (...) {
    // The source gets its old position back on failure as well, and this stream is rewound but
    // keeps what has arrived.
    source->SetPosition(saved);
    SetPosition(0);
    throw;
  }
  source->SetPosition(saved);
  SetPosition(0);
}

void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  uint8_t buffer[kCopyBufferSize];
  int64_t total = 0;
  while (count > 0) {
    int32_t n = source->ReadBytes(buffer, static_cast<int32_t>(std::min<int64_t>(count, kCopyBufferSize)));
    // A source that ends early is no error here: the caller sees it from the returned total. A
    // short write does raise.
    if (n <= 0) break;
    count -= n;
    int32_t written = WriteData(buffer, n);
    total += written;
    if (written < n) throw EStreamWriteError();
  }
  return total;
}

int32_t TStream::WriteData(const void* buffer, int32_t count) {
  // Must come before the cast to size_t, which would turn a negative count into a huge span.
  if (count <= 0) return 0;
  return Write(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)), 0, count);
}

int32_t TStream::ReadBytes(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(count)), 0, count);
}

uint8_t TStream::ReadByte() {
  uint8_t b;
  ReadExact(*this, &b, 1);
  return b;
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(*this, b, 2);
  // Low byte first: the bytes 34 12 (hex) give 0x1234, and 0x3412 in the BE variant below.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(*this, b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// The cast brings the sign back: the bytes FF FE are read as 0xFFFE and become -2.
int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadDWord() {
  uint8_t b[4];
  ReadExact(*this, b, 4);
  return PeekUInt32(b, 0);
}

uint32_t TStream::ReadDWordBE() {
  uint8_t b[4];
  ReadExact(*this, b, 4);
  return PeekUInt32BE(b, 0);
}

int32_t TStream::ReadInt32() { return static_cast<int32_t>(ReadDWord()); }

int64_t TStream::ReadInt64() {
  uint8_t b[8];
  ReadExact(*this, b, 8);
  return PeekInt64(b, 0);
}

float TStream::ReadSingle() {
  uint8_t b[4];
  ReadExact(*this, b, 4);
  return PeekSingle(b, 0);
}

void TStream::WriteByte(uint8_t value) { WriteExact(*this, &value, 1); }

void TStream::WriteWord(uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteExact(*this, b, 2);
}

int32_t TStream::WriteInt32(int32_t value) {
  uint8_t b[4];
  PokeInt32(value, b, 0);
  WriteExact(*this, b, 4);
  // A short write has raised by now, so the result is 4 whenever the call returns.
  return 4;
}

void TStream::WriteDWord(uint32_t value) { WriteInt32(static_cast<int32_t>(value)); }

void TStream::WriteSingle(float value) {
  uint8_t b[4];
  PokeSingle(value, b, 0);
  WriteExact(*this, b, 4);
}

void TStream::WriteAnsi(const std::string& text) {
  // The largest count stands for the whole text, since CutRange cuts it to the real length.
  WriteAnsiRange(text, 1, std::numeric_limits<int32_t>::max());
}

void TStream::WriteAnsiRange(const std::string& text, int32_t start, int32_t count) {
  size_t first, n;
  CutRange(text.size(), start, count, first, n);
  uint8_t chunk[kTextChunkBytes];
  while (n > 0) {
    auto len = static_cast<int32_t>(std::min<size_t>(n, kTextChunkBytes));
    std::copy_n(text.data() + first, len, chunk);
    WriteExact(*this, chunk, len);
    first += static_cast<size_t>(len);
    n -= static_cast<size_t>(len);
  }
}

void TStream::WriteWide(const std::u16string& text) {
  WriteWideRange(text, 1, std::numeric_limits<int32_t>::max());
}

void TStream::WriteWideRange(const std::u16string& text, int32_t start, int32_t count) {
  size_t first, n;
  CutRange(text.size(), start, count, first, n);
  uint8_t chunk[kWideWriteChunkUnits * 2];
  while (n > 0) {
    size_t units = std::min<size_t>(n, kWideWriteChunkUnits);
    for (size_t i = 0; i < units; ++i) {
      char16_t c = text[first + i];
      // Split by hand, so the stream holds the low byte first whatever the byte order of the
      // machine.
      chunk[2 * i] = static_cast<uint8_t>(c);
      chunk[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    WriteExact(*this, chunk, static_cast<int32_t>(units * 2));
    first += units;
    n -= units;
  }
}

int32_t TStream::ReadAnsi(std::string& text, int32_t start, int32_t count) {
  size_t first, n;
  // The text is not resized: its present length limits what is read, so the caller has to size it
  // beforehand.
  CutRange(text.size(), start, count, first, n);
  int32_t stored = 0;
  while (n > 0) {
    auto want = static_cast<int32_t>(std::min<size_t>(n, kTextChunkBytes));
    int32_t got = ReadBytes(text.data() + first, want);
    if (got <= 0) break;
    stored += got;
    first += static_cast<size_t>(got);
    n -= static_cast<size_t>(got);
    // A short read is taken as the end of the stream, without another attempt.
    if (got < want) break;
  }
  return stored;
}

int32_t TStream::ReadWide(std::u16string& text, int32_t start, int32_t count) {
  size_t first, n;
  CutRange(text.size(), start, count, first, n);
  uint8_t chunk[kWideReadChunkBytes];
  int32_t stored = 0;
  size_t bytesLeft = n * 2;
  while (bytesLeft > 0) {
    auto want = static_cast<int32_t>(std::min<size_t>(bytesLeft, kWideReadChunkBytes));
    int32_t got = ReadBytes(chunk, want);
    if (got <= 0) break;
    // An odd last byte is consumed but not stored: 5 bytes give 2 characters. Full chunks are even
    // in length, so no character is split between two of them.
    for (int32_t i = 0; i + 1 < got; i += 2) {
      text[first++] = static_cast<char16_t>(chunk[i] | (chunk[i + 1] << 8));
      ++stored;
    }
    bytesLeft -= static_cast<size_t>(got);
    if (got < want) break;
  }
  // The result counts characters, not bytes.
  return stored;
}

void TMemoryStream::Dispose() {
  Clear();
  TStream::Dispose();
}

bool TMemoryStream::Grow(int64_t newSize) {
  // Reports failure by its result, so that Write can return 0 and CopyFrom can raise its own
  // error.
  if (newSize > kMaxMemoryStreamSize) return false;
  int64_t cap = Capacity();
  if (cap < newSize) {
    // From capacity 0, a new size of 100 passes 16, 32 and 48 and stops at 112. Above 256 the
    // capacity doubles, which keeps the number of reallocations low for many small writes.
    while (cap < newSize) {
      if (cap <= kGrowSmallLimit)
        cap += cap <= kGrowTinyLimit ? kGrowTinyStep : kGrowSmallStep;
      else
        cap *= 2;
    }
    // Doubling may pass the limit; the limit itself is always enough.
    cap = std::min(cap, kMaxMemoryStreamSize);
    try {
      data_.resize(static_cast<size_t>(cap));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // The size is raised only, so a smaller newSize does not cut off data.
  if (size_ < newSize) size_ = newSize;
  return true;
}

// Limited to 0 .. size_, so a later write starts at the end at most and leaves no gap.
void TMemoryStream::SetPosition(int64_t position) { position_ = position <= 0 ? 0 : std::min(position, size_); }

void TMemoryStream::SetSize(int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  if (size > kMaxMemoryStreamSize) throw EStreamError();
  if (Capacity() < size) {
    try {
      // Allocates exactly the size asked for, without the steps of Grow, as the final size is
      // taken to be known.
      data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      throw EStreamError();
    }
  }
  size_ = size;
  // The position must not stay behind the new end after shrinking.
  position_ = std::min(position_, size_);
}

void TMemoryStream::Clear() {
  // Swapping with an empty vector gives the memory back, whereas clear() would keep it allocated.
  std::vector<uint8_t>().swap(data_);
  size_ = 0;
  position_ = 0;
}

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count) {
  if (source->GetSize() < 0) return TStream::CopyFrom(source, count);
  // Asking for more than the source has left is allowed: with 50 bytes left, the largest count
  // becomes 50. Delivering less than that raises below, unlike in the base version.
  count = std::clamp<int64_t>(count, 0, std::max<int64_t>(source->GetRemaining(), 0));
  // Grow may move the block, so it has to come before the pointer into data_ is taken. The source
  // then reads straight into place, without a buffer in between.
  if (!Grow(position_ + count)) throw EStreamReadError();
  int64_t done = 0;
  while (done < count) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count - done, std::numeric_limits<int32_t>::max()));
    int32_t got = source->ReadBytes(data_.data() + position_ + done, want);
    if (got <= 0) break;
    done += got;
  }
  if (done < count) throw EStreamReadError();
  // Moved only after the full copy, so a failed one leaves the position where it was.
  position_ += count;
  return count;
}

int32_t TMemoryStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) >= buffer.size()) return 0;
  // The smallest of the request, the room in the buffer and the data left; at the end of the
  // stream, or for a negative count, this is not positive and the read returns 0.
  int64_t n = std::min<int64_t>({count, static_cast<int64_t>(buffer.size()) - offset, size_ - position_});
  if (n <= 0) return 0;
  std::copy_n(data_.data() + position_, n, buffer.data() + offset);
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  // Has to precede FitToBuffer, which would refuse a negative offset with 0.
  if (offset < 0) offset = 0;
  count = FitToBuffer(buffer.size(), offset, count);
  if (count == 0) return 0;
  // All or nothing: when the memory cannot grow, no byte is stored and the position stays.
  // WriteExact turns that 0 into EStreamWriteError.
  if (position_ + count > size_ && !Grow(position_ + count)) return 0;
  std::copy_n(buffer.data() + offset, count, data_.data() + position_);
  position_ += count;
  size_ = std::max(size_, position_);
  return count;
}

TStringStream::TStringStream(const std::string& text) {
  if (text.empty()) return;
  SetSize(static_cast<int64_t>(text.size()));
  // Copied directly into the memory, not through Write, so the position does not move and reading
  // does not start behind the text.
  std::copy(text.begin(), text.end(), Memory());
}

// Gives the whole content whatever the position is. The length is passed along, so zero bytes
// inside the data are kept.
std::string TStringStream::DataString() { return std::string(reinterpret_cast<const char*>(Memory()), GetSize()); }

bool ReadFileToBytes(const std::u16string& fileName, std::vector<uint8_t>& bytes) {
  // Adopt takes over the reference that ReadFile returns, so the stream is released on each way
  // out.
  TRef<TStream> stream = TRef<TStream>::Adopt(cvStream::ReadFile(fileName));
  if (!stream) return false;
  int64_t size = stream->GetSize();
  // An unknown size, or one that does not fit the 32-bit count of ReadBytes, is refused before
  // bytes is changed.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return false;
  bytes.assign(static_cast<size_t>(size), 0);
  // An empty file succeeds with 0 == 0. After a short read the result is false, though bytes
  // already has its full length.
  return stream->ReadBytes(bytes.data(), static_cast<int32_t>(size)) == size;
}

namespace cvStream {

TStream* ReadFile(const std::u16string& fileName) { return readHook(fileName); }

TStream* WriteFile(const std::u16string& fileName, bool createNew) { return writeHook(fileName, createNew); }

// Returns the previous hook, so a caller can put it back later; nil reinstates the default that
// fails an assertion, which keeps readHook callable without a test.
TReadFileHook SetReadFileHook(TReadFileHook hook) { return std::exchange(readHook, hook ? hook : &MissingReadHook); }

TWriteFileHook SetWriteFileHook(TWriteFileHook hook) {
  return std::exchange(writeHook, hook ? hook : &MissingWriteHook);
}

}  // namespace cvStream

}  // namespace cv

/*
 * Presents zlib-compressed data in a source stream as a readable stream of the unpacked bytes.
 * Read pulls compressed blocks into an input buffer and inflates them straight into the caller's
 * buffer, and Seek is built on reading, so it moves forward or back to the very start. The
 * z_stream carries the state between calls, together with the remembered source position.
 * TInflateStream reuses all this for raw deflate data and keeps its own position count. Negative
 * zlib codes become exceptions in ZDecompressCheck.
 */
#include "core/cxZLib.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace cv {

namespace {

constexpr const char16_t* kInvalidOperation = u"Invalid ZStream operation!";
// A negative window size tells zlib to expect raw deflate data, without zlib header or checksum;
// 15 stands for a 32 KB window.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kFirstMessageCode = Z_NEED_DICT;

// Indexed by Z_NEED_DICT minus the code.
constexpr const char16_t* kMessages[] = {
    u"Need dictionary", u"Stream end", u"OK", u"File error", u"Stream error", u"Data error",
    u"Insufficient memory", u"Buffer error", u"Incompatible version", u"",
};

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  // Guards the product where size_t has only 32 bits; the test for zero avoids dividing by it.
  if (size != 0 && items > std::numeric_limits<size_t>::max() / size) return Z_NULL;
  return std::malloc(static_cast<size_t>(items) * size);
}

void ZFree(voidpf, voidpf block) { std::free(block); }

}  // namespace

std::u16string ZLibErrorMessage(int code) {
  // The codes run downward from Z_NEED_DICT (2), so Z_DATA_ERROR (-3) gives index 2 + 3 = 5, "Data
  // error". Codes outside the table give the empty text.
  int index = kFirstMessageCode - code;
  if (index < 0 || index >= static_cast<int>(std::size(kMessages))) return {};
  return kMessages[index];
}

int ZDecompressCheck(int code) {
  // Only negative codes are errors; Z_STREAM_END and Z_NEED_DICT are positive and pass through, so
  // callers must look at them.
  if (code < 0) throw EZDecompressionError(ZLibErrorMessage(code));
  return code;
}

const std::u16string& ZLibVersionText() {
  static const std::u16string text = [] {
    std::u16string out;
    for (const char* p = zlibVersion(); *p; ++p) out += static_cast<char16_t>(*p);
    return out;
  }();
  return text;
}

void ZPrepareStream(z_stream& z) {
  // zlib reads next_in, avail_in and the allocator fields during initialisation, so they must be
  // set before it. Clearing a stream that is still initialised would lose its inflate state.
  z = z_stream{};
  z.zalloc = &ZAlloc;
  z.zfree = &ZFree;
  z.opaque = Z_NULL;
}

int ZInflateInit(z_stream& z) { return inflateInit(&z); }

int ZInflate(z_stream& z, int flush) { return inflate(&z, flush); }

int ZInflateEnd(z_stream& z) { return inflateEnd(&z); }

// The compressed data starts wherever the source stands now, not necessarily at 0.
TCustomZStream::TCustomZStream(TStream* source)
    : source_(source), sourcePosition_(source->GetPosition()), startPosition_(sourcePosition_) {}

void TCustomZStream::DoProgress() {
  if (progress_) progress_(this);
}

TZDecompressionStream::TZDecompressionStream(TStream* source) : TCustomZStream(source) { InitInflate(); }

// Leaves the inflate state to the descendant: a base constructor can run only its own InitInflate,
// which would expect a zlib header.
TZDecompressionStream::TZDecompressionStream(TStream* source, TDeferInit) : TCustomZStream(source) {}

void TZDecompressionStream::Dispose() {
  if (zInitialised_) inflateEnd(&z_);
  zInitialised_ = false;
  TCustomZStream::Dispose();
}

void TZDecompressionStream::InitInflate() {
  ZPrepareStream(z_);
  ZDecompressCheck(inflateInit(&z_));
  // Set only after success, so Dispose never ends a state that failed to initialise.
  zInitialised_ = true;
}

int64_t TZDecompressionStream::GetPosition() { return static_cast<int64_t>(z_.total_out); }

void TZDecompressionStream::SetPosition(int64_t position) { Seek(position, 0); }

int32_t TZDecompressionStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  if (count == 0) return 0;
  z_.next_out = buffer.data() + offset;
  z_.avail_out = static_cast<uInt>(count);
  // The source may have been moved by others between two reads; continuing from elsewhere would
  // feed inflate the wrong bytes.
  if (source_->GetPosition() != sourcePosition_) source_->SetPosition(sourcePosition_);
  int code = Z_OK;
  while (z_.avail_out > 0 && code != Z_STREAM_END) {
    // Refills only when the previous block is used up; unused input stays in z_ for the next call.
    if (z_.avail_in == 0) {
      int32_t got = source_->ReadBytes(input_, kInputBufferSize);
      // The source ran out before the stream ended: the caller gets a short count, not an
      // exception.
      if (got <= 0) return count - static_cast<int32_t>(z_.avail_out);
      sourcePosition_ = source_->GetPosition();
      z_.next_in = input_;
      z_.avail_in = static_cast<uInt>(got);
      DoProgress();
    }
    code = ZDecompressCheck(inflate(&z_, Z_NO_FLUSH));
    // No dictionary is ever given, so a stream that asks for one cannot go
    // on: inflate would answer the same without progress for ever.
    if (code == Z_NEED_DICT) throw EZDecompressionError(ZLibErrorMessage(code));
  }
  if (code == Z_STREAM_END && z_.avail_in > 0) {
    sourcePosition_ = source_->GetPosition();
    z_.avail_in = 0;
  }
  return count - static_cast<int32_t>(z_.avail_out);
}

int32_t TZDecompressionStream::Write(std::span<const uint8_t>, int32_t, int32_t) {
  throw EZDecompressionError(kInvalidOperation);
}

int64_t TZDecompressionStream::Seek(int64_t offset, int origin) {
  int64_t position = GetPosition();
  uint8_t skip[kSkipChunkSize];
  // A rewind restarts the inflate state and drops buffered input, which belongs to the old place.
  // The next Read moves the source to sourcePosition_, here the start of the data.
  if (offset == 0 && origin == 0) {
    ZDecompressCheck(inflateReset(&z_));
    z_.avail_in = 0;
    source_->SetPosition(0);
    sourcePosition_ = startPosition_;
    return 0;
  }
  // Moves forward by reading into a scratch buffer. At position 100, an absolute 250 and a
  // relative 150 both give a distance of 150. Data ending early raises EStreamReadError.
  if ((origin == 1 && offset >= 0) || (origin == 0 && offset > position)) {
    int64_t distance = origin == 1 ? offset : offset - position;
    while (distance > 0) {
      auto want = static_cast<int32_t>(std::min<int64_t>(distance, kSkipChunkSize));
      if (ReadBytes(skip, want) != want) throw EStreamReadError();
      distance -= want;
    }
    return GetPosition();
  }
  // The unpacked end is found only by reading up to it, and the position reached is the answer.
  if (origin == 2 && offset == 0) {
    while (ReadBytes(skip, kSkipChunkSize) > 0) {
    }
    return GetPosition();
  }
  throw EZDecompressionError(kInvalidOperation);
}

TInflateStream::TInflateStream(TStream* source, int64_t unpackedSize)
    : TZDecompressionStream(source, TDeferInit{}), unpackedSize_(unpackedSize), position_(0) {
  InitInflate();
}

void TInflateStream::InitInflate() {
  ZPrepareStream(z_);
  ZDecompressCheck(inflateInit2(&z_, kRawDeflateWindowBits));
  zInitialised_ = true;
}

void TInflateStream::SetPosition(int64_t position) {
  // Needed because Seek refuses an absolute offset equal to a nonzero current position, and at 0
  // would restart the stream.
  if (position == position_) return;
  Seek(position, 0);
  // Assigned, not added: a rewind reads nothing, so Read's own counting would leave the old value
  // in place.
  position_ = position;
}

void TInflateStream::SetSize(int64_t) { throw EZDecompressionError(kInvalidOperation); }

int32_t TInflateStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  int32_t n = TZDecompressionStream::Read(buffer, offset, count);
  position_ += n;
  return n;
}

}  // namespace cv

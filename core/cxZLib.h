// Decompressing streams over zlib: zlib-wrapped data and raw deflate data
// read forward from a source stream, the zlib error messages and the
// exceptions for compressed-data errors, and thin zlib entry points for
// other readers. Nothing here compresses.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/cvStream.h"
#include "core/cxExceptions.h"

namespace cv {

class EZLibError : public Exception {
 public:
  using Exception::Exception;
};
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

// The message of a zlib return code; empty for codes zlib does not have.
std::u16string ZLibErrorMessage(int code);
// A negative code raises EZDecompressionError with its message; others
// are returned.
int ZDecompressCheck(int code);
// The linked zlib's version.
const std::u16string& ZLibVersionText();
// An empty record whose memory comes from the system heap through the
// allocation callbacks (a count of items times their size, refused when
// that overflows).
void ZPrepareStream(z_stream& z);
int ZInflateInit(z_stream& z);
int ZInflate(z_stream& z, int flush);
int ZInflateEnd(z_stream& z);

// Called after each refill of the input buffer.
using TZProgress = std::function<void(TStream* stream)>;

class TCustomZStream : public TStream {
 public:
  static constexpr int32_t kInputBufferSize = 65536;

  void SetProgress(TZProgress progress) { progress_ = std::move(progress); }

 protected:
  explicit TCustomZStream(TStream* source);
  virtual void DoProgress();

  TStream* source_;
  // Where this stream expects the source to be: others may share and move it.
  int64_t sourcePosition_;
  // Where the compressed data begins in the source.
  int64_t startPosition_;
  TZProgress progress_;
  z_stream z_;
  bool zInitialised_;
  uint8_t input_[kInputBufferSize];
};

// zlib-wrapped data (header and checksum). The source stays with the
// creator, who releases it after this stream. Reads forward only; seeking
// back means starting over.
class TZDecompressionStream : public TCustomZStream {
 public:
  static constexpr int32_t kSkipChunkSize = 8192;

  explicit TZDecompressionStream(TStream* source);

  // Bytes produced so far.
  int64_t GetPosition() override;
  // 0 starts over, a later position skips forward; anything else raises
  // EZDecompressionError "Invalid ZStream operation!".
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return kUnknownSize; }
  void SetSize(int64_t) override {}
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  struct TDeferInit {};
  TZDecompressionStream(TStream* source, TDeferInit);
  void Dispose() override;
  virtual void InitInflate();
  // Origin 0 from the beginning, 1 from the current position, 2 from the
  // end; the new position.
  int64_t Seek(int64_t offset, int origin);
};

// Raw deflate data without header, with an optional known unpacked size.
class TInflateStream : public TZDecompressionStream {
 public:
  // unpackedSize is kUnknownSize when not known.
  TInflateStream(TStream* source, int64_t unpackedSize);

  int64_t GetPosition() override { return position_; }
  // The current position does nothing; others seek as the zlib stream.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return unpackedSize_; }
  // Raises EZDecompressionError "Invalid ZStream operation!".
  void SetSize(int64_t size) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void InitInflate() override;

 private:
  int64_t unpackedSize_;
  int64_t position_;
};

}  // namespace cv

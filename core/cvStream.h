// The byte-stream abstraction through which every file, resource, packed
// entry and buffer is read and written: the shared algorithms and typed
// readers and writers, the stream exceptions, the two in-memory streams, and
// the process-wide hooks that open files by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cxExceptions.h"

namespace cv {

class EStreamError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};
class EStreamReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EStreamWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EStreamSeekError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Positions and sizes are 64-bit; a size of -1 means it is not known.
// Single transfers move at most a 32-bit count.
class TStream : public TRefObject {
 public:
  static constexpr int64_t kUnknownSize = -1;

  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t GetRemaining();
  // Replaces the whole content by the whole of source; source keeps its
  // position and this stream ends at position 0.
  virtual void LoadFromStream(TStream* source);
  virtual void Clear();
  // Copies count bytes from source's position to this stream's position.
  virtual int64_t CopyFrom(TStream* source, int64_t count);
  // At most count bytes into buffer from index offset; 0 at the end. Never
  // raises for a short read.
  virtual int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteData(const void* buffer, int32_t count);

  // The short count, never an exception.
  int32_t ReadBytes(void* buffer, int32_t count);
  // These raise EStreamReadError when the stream ends first.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  uint32_t ReadDWord();
  uint32_t ReadDWordBE();
  int32_t ReadInt32();
  int64_t ReadInt64();
  float ReadSingle();
  // These raise EStreamWriteError when the stream takes fewer bytes.
  void WriteByte(uint8_t value);
  void WriteWord(uint16_t value);
  int32_t WriteInt32(int32_t value);
  void WriteDWord(uint32_t value);
  void WriteSingle(float value);

  // Text transfers; start counts from 1, counts are cut to the text.
  void WriteAnsi(const std::string& text);
  void WriteAnsiRange(const std::string& text, int32_t start, int32_t count);
  void WriteWide(const std::u16string& text);
  void WriteWideRange(const std::u16string& text, int32_t start, int32_t count);
  // Fill an existing text from start without changing its length; they
  // stop at the first short chunk and return what was stored.
  int32_t ReadAnsi(std::string& text, int32_t start, int32_t count);
  int32_t ReadWide(std::u16string& text, int32_t start, int32_t count);

 protected:
  // count cut to the bytes of a buffer after offset; 0 when offset lies
  // outside it. Streams pass what they move through this, so a caller's
  // wrong count never reaches past the buffer.
  static int32_t FitToBuffer(size_t bufferSize, int32_t offset, int32_t count);
};

// A stream over a growable byte array. Its largest size is
// kMaxMemoryStreamSize bytes.
class TMemoryStream : public TStream {
 public:
  static constexpr int64_t kMaxMemoryStreamSize = 0x1FFFFFFE;

  int64_t GetPosition() override { return position_; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return size_; }
  // Raises EStreamError when the size is beyond the limit or cannot be had.
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  // The bytes themselves: Capacity() of them, the first GetSize() valid.
  uint8_t* Memory() { return data_.data(); }
  int64_t Capacity() const { return static_cast<int64_t>(data_.size()); }

 protected:
  void Dispose() override;
  // Makes room up to newSize by the growth rule; false when it cannot.
  bool Grow(int64_t newSize);

 private:
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::vector<uint8_t> data_;
};

// A memory stream made from an 8-bit string, most often to hand text or a
// picture held in memory to a reader that takes a stream.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const std::string& text);
  std::string DataString();
};

// Opens a whole file (or any name the read hook knows) into bytes; true
// only when it opened and every byte was read.
bool ReadFileToBytes(const std::u16string& fileName, std::vector<uint8_t>& bytes);

// The open hooks: every file of the system opened by name goes through
// them. The caller owns the stream it gets. Until the file-stream unit
// installs itself they raise an assertion failure.
namespace cvStream {

using TReadFileHook = TStream* (*)(const std::u16string& fileName);
using TWriteFileHook = TStream* (*)(const std::u16string& fileName, bool createNew);

// nil when the file is not there.
TStream* ReadFile(const std::u16string& fileName);
TStream* WriteFile(const std::u16string& fileName, bool createNew);
// Install a hook (nil puts the default back); the previous one is returned.
TReadFileHook SetReadFileHook(TReadFileHook hook);
TWriteFileHook SetWriteFileHook(TWriteFileHook hook);

}  // namespace cvStream

}  // namespace cv

// The writing side of the INI dialect: TTextWriter, anything that writes
// itself as text, and the text savers, buffered UTF-8 output with
// indentation and CR LF line ends, to a stream, to bytes, or in the escaped
// one-value form.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/SysObj.h"
#include "core/cvByteString.h"
#include "core/cvStream.h"

namespace cv {

class TTextSaver;

class TTextWriter : public TRefObject {
 public:
  // Writes the node and everything below it at nesting level 0.
  virtual void WriteTo(TTextSaver* saver) = 0;
};

class TTextSaver : public TRefObject {
 public:
  static constexpr int32_t kMaxIndentPiece = 96;

  virtual void BufferFull() = 0;
  virtual void Close() {}
  void WriteNode(TTextWriter* writer) { writer->WriteTo(this); }
  void WriteBOM();
  void Indent(int32_t count);
  // UTF-16 units start .. start + count - 1 (start from 1) as UTF-8.
  virtual void WriteText(std::u16string_view text, int32_t start, int32_t count);
  void WriteLine(std::u16string_view text);
  virtual void NewLine();
  // count bytes from offset, cut to the buffer's end.
  virtual void WriteBytes(const uint8_t* buffer, int32_t bufferSize, int32_t offset, int32_t count);
  void WriteByteString(const TByteString& bytes) { WriteBytes(bytes.Data(), bytes.Length(), 0, bytes.Length()); }

 protected:
  void Dispose() override;

  std::vector<uint8_t> buffer_;
  int32_t used_;
  int32_t capacity_;
};

// Writes through a 32 KiB buffer to a stream, once whenever the buffer fills
// and once more when closed.
class TStreamTextSaver : public TTextSaver {
 public:
  static constexpr int32_t kBufferSize = 32768;

  TStreamTextSaver(TStream* stream, bool ownsStream);
  void Flush();
  void BufferFull() override { Flush(); }
  void Close() override;

 private:
  void ForgetStream();

  TStream* stream_;
  bool ownsStream_;
};

// Collects the output; the buffer grows 4096, 8192, 16384 ...
class TBytesTextSaver : public TTextSaver {
 public:
  static constexpr int32_t kFirstCapacity = 4096;

  void BufferFull() override;
  void Close() override;
  // The bytes written, after Close.
  const std::vector<uint8_t>& Result() const { return result_; }
  TByteString ResultBytes() const;

 private:
  std::vector<uint8_t> result_;
};

// The escaped one-value form: every "\" doubled, line breaks as "\n".
class TValueTextSaver : public TBytesTextSaver {
 public:
  void WriteText(std::u16string_view text, int32_t start, int32_t count) override;
  void NewLine() override;
  void WriteBytes(const uint8_t* buffer, int32_t bufferSize, int32_t offset, int32_t count) override;
};

}  // namespace cv

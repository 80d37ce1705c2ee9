/*
 * Turns UTF-16 text and raw bytes into buffered output. The base writers fill buffer_ up to used_
 * and call BufferFull when room runs out; a subclass then makes room by sending the bytes to a
 * stream or by enlarging the buffer. Close ends the output, and Dispose calls it too, so the last
 * bytes are not left in the buffer. The escaping saver cuts its input at backslashes and hands the
 * pieces to the same base writers.
 */
#include "core/cvIniInterfaces.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvIniInterfaces";
constexpr int kTextOverflowLine = 140;
constexpr int kBytesRoomLine = 159;
constexpr uint8_t kBOM[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t kCRLF[] = {'\r', '\n'};
constexpr uint8_t kBackslash = '\\';
constexpr uint8_t kEscapedBackslash[] = {'\\', '\\'};
constexpr uint8_t kEscapedLineBreak[] = {'\\', 'n'};
constexpr int32_t kMaxUtf8PerUnit = 3;

const uint8_t* Spaces() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid.
  static const std::vector<uint8_t> run(TTextSaver::kMaxIndentPiece, ' ');
  return run.data();
}

}  // namespace

void TTextSaver::Dispose() {
  Close();
  TRefObject::Dispose();
}

void TTextSaver::WriteBOM() { WriteBytes(kBOM, sizeof(kBOM), 0, sizeof(kBOM)); }

void TTextSaver::Indent(int32_t count) {
  while (count > 0) {
    // An indent of 200 goes out as 96, 96 and 8, since the shared run of spaces is one piece long.
    int32_t piece = std::min(count, kMaxIndentPiece);
    WriteBytes(Spaces(), kMaxIndentPiece, 0, piece);
    count -= piece;
  }
}

void TTextSaver::WriteText(std::u16string_view text, int32_t start, int32_t count) {
  TTextRange r = ClampTextRange(text.size(), start, count);
  auto next = static_cast<int32_t>(r.index) + 1;
  auto left = static_cast<int32_t>(r.count);
  while (left > 0) {
    // One UTF-16 unit can need 3 bytes, so that much room is made before converting; with less, a
    // pass could convert nothing and the loop would not advance.
    if (capacity_ - used_ < kMaxUtf8PerUnit) BufferFull();
    if (used_ > capacity_) AssertFailure(u"", kUnit, kTextOverflowLine);
    int32_t done = Utf16ToUtf8Buf(text, next, left, buffer_.data(), capacity_ - 1, used_, capacity_);
    if (done == 0 && capacity_ - used_ < kMaxUtf8PerUnit) AssertFailure(u"", kUnit, kTextOverflowLine);
    next += done;
    left -= done;
  }
}

void TTextSaver::WriteLine(std::u16string_view text) {
  WriteText(text, 1, kWholeString);
  NewLine();
}

void TTextSaver::NewLine() {
  if (capacity_ - used_ >= static_cast<int32_t>(sizeof(kCRLF))) {
    std::memcpy(buffer_.data() + used_, kCRLF, sizeof(kCRLF));
    used_ += sizeof(kCRLF);
  } else {
    // The pair may be split here: CR fills the last free byte and LF goes in after BufferFull.
    WriteBytes(kCRLF, sizeof(kCRLF), 0, sizeof(kCRLF));
  }
}

void TTextSaver::WriteBytes(const uint8_t* buffer, int32_t bufferSize, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (offset >= bufferSize || count <= 0) return;
  count = std::min(count, bufferSize - offset);
  while (count > 0) {
    if (used_ >= capacity_) {
      BufferFull();
      if (used_ >= capacity_) AssertFailure(u"", kUnit, kBytesRoomLine);
    }
    int32_t piece = std::min(count, capacity_ - used_);
    std::memcpy(buffer_.data() + used_, buffer + offset, static_cast<size_t>(piece));
    used_ += piece;
    offset += piece;
    count -= piece;
  }
}

TStreamTextSaver::TStreamTextSaver(TStream* stream, bool ownsStream) : stream_(stream), ownsStream_(ownsStream) {
  buffer_.resize(kBufferSize);
  capacity_ = kBufferSize;
}

void TStreamTextSaver::Flush() {
  // Emptied first: bytes a failing stream refused are not offered again.
  int32_t used = std::exchange(used_, 0);
  if (used > 0 && stream_) stream_->Write(buffer_, 0, used);
}

void TStreamTextSaver::Close() {
  try {
    Flush();
  } catch (...) {
    // The stream is let go even when the last write fails, so the Close that Dispose makes later
    // neither writes to it nor frees it again.
    ForgetStream();
    throw;
  }
  ForgetStream();
}

void TStreamTextSaver::ForgetStream() {
  if (ownsStream_) cv::Free(stream_);
  stream_ = nullptr;
  ownsStream_ = false;
}

void TBytesTextSaver::BufferFull() {
  capacity_ = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  buffer_.resize(static_cast<size_t>(capacity_));
}

// Each call replaces result_ with the bytes written since the last one and leaves the saver empty,
// back at capacity 0.
void TBytesTextSaver::Close() {
  buffer_.resize(static_cast<size_t>(used_));
  result_ = std::move(buffer_);
  buffer_.clear();
  used_ = 0;
  capacity_ = 0;
}

TByteString TBytesTextSaver::ResultBytes() const {
  return TByteString(std::string_view(reinterpret_cast<const char*>(result_.data()), result_.size()));
}

void TValueTextSaver::WriteText(std::u16string_view text, int32_t start, int32_t count) {
  TTextRange r = ClampTextRange(text.size(), start, count);
  size_t from = r.index;
  size_t end = r.index + r.count;
  for (size_t k = from; k < end; ++k) {
    if (text[k] != kBackslash) continue;
    // For a\b this writes "a", then two backslashes, and the call after the loop writes "b". The +
    // 1 turns the 0-based from into the 1-based start that the base writer takes.
    TTextSaver::WriteText(text, static_cast<int32_t>(from) + 1, static_cast<int32_t>(k - from));
    TTextSaver::WriteBytes(kEscapedBackslash, sizeof(kEscapedBackslash), 0, sizeof(kEscapedBackslash));
    from = k + 1;
  }
  TTextSaver::WriteText(text, static_cast<int32_t>(from) + 1, static_cast<int32_t>(end - from));
}

void TValueTextSaver::NewLine() {
  // The base version is named because the override would double this backslash, and the text would
  // then decode to a backslash and an n instead of a line break.
  TTextSaver::WriteBytes(kEscapedLineBreak, sizeof(kEscapedLineBreak), 0, sizeof(kEscapedLineBreak));
}

void TValueTextSaver::WriteBytes(const uint8_t* buffer, int32_t bufferSize, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (offset >= bufferSize || count <= 0) return;
  int32_t end = offset + std::min(count, bufferSize - offset);
  int32_t from = offset;
  for (int32_t k = offset; k < end; ++k) {
    if (buffer[k] != kBackslash) continue;
    TTextSaver::WriteBytes(buffer, bufferSize, from, k - from);
    TTextSaver::WriteBytes(kEscapedBackslash, sizeof(kEscapedBackslash), 0, sizeof(kEscapedBackslash));
    from = k + 1;
  }
  TTextSaver::WriteBytes(buffer, bufferSize, from, end - from);
}

}  // namespace cv

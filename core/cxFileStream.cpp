/*
 * Gives files, program resources and slow sources the stream interface. A static installer
 * registers the open functions as the stream hooks, so names opened through the hooks arrive here
 * and a "RES:" name leads to a resource instead of a file. Position, size, read and write calls
 * pass through AsStreamError, which changes the exception type but keeps the message where there
 * is one; opening and closing raise the file calls' own exceptions. TCacheStream copies its source
 * into memory block by block as positions and reads demand.
 */
#include "core/cxFileStream.h"

#include <algorithm>
#include <cstring>
#include <memory>


namespace cv {

namespace {

constexpr const char16_t* kCacheUnit = u"CacheStream";
// Fixed numbers reported by the cache assertions in place of __LINE__; they do not follow edits to
// the code.
constexpr int kCacheFillLine = 54;
constexpr int kCacheReadLine = 69;
constexpr std::u16string_view kResourcePrefix = u"RES:";
constexpr int64_t kStackCopyBuffer = 32768;
constexpr int64_t kLargeCopyThreshold = 0x100000;
// One above the large-copy threshold, so a source that cannot tell its size gets the heap buffer.
constexpr int64_t kUnknownCopySize = 0x100001;
constexpr int64_t kMaxCopyBuffer = 0x800000;

// Runs a file call and raises the stream exception E in place of what it
// raised, with the same message.
template <class E, class F>
auto AsStreamError(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const Exception& e) {
    throw E(e.Message());
  } catch (...) {
    throw E();
  }
}

bool HasResourcePrefix(const std::u16string& name) {
  return SameFileName(name.substr(0, kResourcePrefix.size()), std::u16string(kResourcePrefix));
}

TStream* OpenForRead(const std::u16string& name) {
  if (!HasResourcePrefix(name)) return OpenFileRead(name);
  // The name runs from after the prefix to the first point: "RES:LOGO.PNG" asks for "LOGO".
  // Without a point the whole rest is used.
  size_t dot = name.find(u'.');
  size_t end = dot == std::u16string::npos ? name.size() : dot;
  size_t start = kResourcePrefix.size();
  return OpenResourceStream(name.substr(start, end > start ? end - start : 0), RT_RCDATA);
}

TStream* OpenForWrite(const std::u16string& name, bool createNew) { return OpenFileWrite(name, createNew); }

// The file-stream unit replaces the default open hooks when it starts.
struct HookInstaller {
  HookInstaller() {
    cvStream::SetReadFileHook(&OpenForRead);
    cvStream::SetWriteFileHook(&OpenForWrite);
  }
} hookInstaller;

}  // namespace

TFileStream::TFileStream() : handle_(INVALID_HANDLE_VALUE) {}

TFileStream::TFileStream(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition)
    : TFileStream() {
  OpenFile(name, access, shareMode, disposition);
}

void TFileStream::Dispose() {
  Close();
  TStream::Dispose();
}

void TFileStream::OpenFile(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                           uint32_t flagsAndAttributes) {
  // The earlier file is closed first, so a failed open leaves the stream closed. Name and modes
  // are recorded only after success.
  Close();
  handle_ = FileOpenChecked(name, access, shareMode, disposition, nullptr, flagsAndAttributes);
  fileName_ = name;
  access_ = access;
  shareMode_ = shareMode;
}

void TFileStream::Close() {
  if (!IsOpen()) return;
  // The field is reset before the close call, so if that raises, a later Close, such as the one in
  // Dispose, does not close the handle again.
  HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  fileName_.clear();
  FileCloseChecked(handle);
}

int64_t TFileStream::GetPosition() {
  // A move of 0 from the current place changes nothing and returns the position.
  return AsStreamError<EStreamError>([&] { return FileSeekChecked(handle_, 0, FILE_CURRENT); });
}

void TFileStream::SetPosition(int64_t position) {
  AsStreamError<EStreamSeekError>([&] { return FileSeekChecked(handle_, position, FILE_BEGIN); });
}

int64_t TFileStream::GetSize() {
  return AsStreamError<EStreamError>([&] { return FileSizeChecked(handle_); });
}

void TFileStream::SetSize(int64_t size) {
  AsStreamError<EStreamError>([&] { FileSetSizeChecked(handle_, size); });
}

void TFileStream::Clear() {
  if (!IsOpen()) return;
  AsStreamError<EStreamError>([&] { FileTruncateAt(handle_, 0, 0); });
}

int32_t TFileStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  if (count == 0) return 0;
  return AsStreamError<EStreamReadError>([&] {
    return static_cast<int32_t>(FileReadChecked(handle_, buffer.data(), static_cast<uint32_t>(offset),
                                                static_cast<uint32_t>(count)));
  });
}

int32_t TFileStream::Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  if (count == 0) return 0;
  return AsStreamError<EStreamWriteError>([&] {
    return static_cast<int32_t>(FileWriteChecked(handle_, buffer.data(), static_cast<uint32_t>(offset),
                                                 static_cast<uint32_t>(count)));
  });
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
  if (!IsOpen()) return 0;
  int64_t sourceSize = source->GetSize();
  // This estimate only selects the buffer; the loop is bound by count and by the source running
  // out. With 200,000 bytes left the stack buffer serves in 7 reads; with 3,000,000 left and a
  // larger count, one heap chunk takes them all and the next read ends the loop.
  int64_t n = sourceSize < 0 ? kUnknownCopySize : std::min(count, sourceSize - source->GetPosition());
  uint8_t stackBuffer[kStackCopyBuffer];
  std::unique_ptr<uint8_t[]> heapBuffer;
  uint8_t* buffer = stackBuffer;
  int64_t chunk = kStackCopyBuffer;
  if (n > kLargeCopyThreshold) {
    chunk = std::min(n, kMaxCopyBuffer);
    heapBuffer.reset(new uint8_t[static_cast<size_t>(chunk)]);
    buffer = heapBuffer.get();
  }
  int64_t total = 0;
  while (count > 0) {
    // A chunk is at most 0x800000 bytes, so the cast cannot overflow.
    auto want = static_cast<int32_t>(std::min(chunk, count));
    int32_t got = source->ReadBytes(buffer, want);
    // A short read goes on with the next round; only zero or less ends the copy, and total then
    // tells what was really written.
    if (got <= 0) break;
    WriteData(buffer, got);
    total += got;
    count -= got;
  }
  return total;
}

// The size is taken once, so later growth of the source is not seen. Nothing here seeks the
// source, so it must stand at its beginning and not be read by others meanwhile.
TCacheStream::TCacheStream(TStream* source) : source_(source), cached_(0), sourceSize_(source->GetSize()) {}

// Extends the memory in whole blocks until it covers upTo. For a source of two and a half blocks,
// a position in the third block brings the memory to three blocks, so it can be larger than the
// source; SetPosition and Read therefore limit themselves by sourceSize_. The qualified
// TMemoryStream calls reach the memory itself, past any override in this class.
void TCacheStream::Fill(int64_t upTo) {
  if (upTo > sourceSize_) AssertFailure(u"Cache filled past the end of its source", kCacheUnit, kCacheFillLine);
  while (cached_ < upTo) {
    cached_ += kBlockSize;
    int64_t previous = TMemoryStream::GetSize();
    TMemoryStream::SetSize(previous + kBlockSize);
    // A source may hand over a block in several reads; the last block
    // holds only what is left of the source.
    int64_t needed = std::min(kBlockSize, sourceSize_ - previous);
    int64_t done = 0;
    while (done < needed) {
      int32_t got = source_->ReadBytes(Memory() + previous + done, static_cast<int32_t>(kBlockSize - done));
      if (got <= 0) break;
      done += got;
    }
  }
}

void TCacheStream::SetPosition(int64_t position) {
  // Cut first, because Fill asserts on anything past the end of the source.
  position = std::min(position, sourceSize_);
  if (position > 0) Fill(position);
  TMemoryStream::SetPosition(position);
}

int32_t TCacheStream::Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  if (offset != 0) AssertFailure(u"Cache reads start at the beginning of the buffer", kCacheUnit, kCacheReadLine);
  int64_t position = GetPosition();
  // Cut to what the source still has, so a read at the end returns 0. The bytes must be filled in
  // before the inherited Read can copy them.
  int64_t n = std::min<int64_t>(count, sourceSize_ - position);
  if (n <= 0) return 0;
  Fill(position + n);
  return TMemoryStream::Read(buffer, 0, static_cast<int32_t>(n));
}

TFileStream* OpenFileRead(const std::u16string& name) {
  // A missing file gives nil, while a file that exists but cannot be opened raises.
  if (!IsFilePresent(name)) return nullptr;
  return New<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

TFileStream* OpenFileWrite(const std::u16string& name, bool createNew) {
  // CREATE_ALWAYS empties an existing file; OPEN_ALWAYS keeps its contents and creates the file
  // only when it is missing. Others may read it meanwhile but not write.
  return New<TFileStream>(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, createNew ? CREATE_ALWAYS : OPEN_ALWAYS);
}

TResourceStream* OpenResourceStream(const std::u16string& name, LPCWSTR resourceType) {
  // The null module means the program's own executable. A resource that is missing or empty gives
  // nil.
  HRSRC resource = FindResourceW(nullptr, name.c_str(), resourceType);
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  DWORD size = SizeofResource(nullptr, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return nullptr;
  // The reference holds the new stream in case SetSize raises; Detach then hands it to the caller,
  // who must release it.
  TRef<TResourceStream> stream = TRef<TResourceStream>::Adopt(New<TResourceStream>());
  stream->SetSize(size);
  std::memcpy(stream->Memory(), bytes, size);
  return stream.Detach();
}

bool SaveStreamToFile(TStream* source, const std::u16string& fileName) {
  try {
    // An existing file is emptied on opening, before the first byte is copied, so False can mean
    // its old contents are already gone. Every failure, in opening or copying, ends as False.
    TRef<TFileStream> file = TRef<TFileStream>::Adopt(New<TFileStream>(fileName, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
    file->LoadFromStream(source);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace cv

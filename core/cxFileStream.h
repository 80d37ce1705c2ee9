// Streams over files and resources: the stream over an open file handle,
// the file-backed open hooks (names beginning with "RES:" open a data
// resource of the executable), saving a stream to a file, and the cache
// that lets a seeking reader work on a sequential source.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvStream.h"
#include "core/cxFileUtils.h"
#include "winport/kernel32/kernel32_resources.h"

namespace cv {

class TFileStream : public TStream {
 public:
  // No file open.
  TFileStream();
  // Opens the file; raises EFileOpenError when it cannot be opened.
  TFileStream(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition);

  // Closes any open file first; on failure no file is open.
  void OpenFile(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                uint32_t flagsAndAttributes = FILE_ATTRIBUTE_NORMAL);
  void Close();
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::u16string& FileName() const { return fileName_; }
  uint32_t Access() const { return access_; }
  uint32_t ShareMode() const { return shareMode_; }

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // The position stays where it was.
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  HANDLE handle_;
  uint32_t access_ = 0;
  uint32_t shareMode_ = 0;
  std::u16string fileName_;
};

// A copy of a resource's bytes.
class TResourceStream : public TMemoryStream {};

// Copies a sequential source in 4096-byte blocks, only as far as a reader
// asks, so the reader may seek back and forth. The creator keeps the source
// and releases it after the cache. Only reads into the start of a buffer.
class TCacheStream : public TMemoryStream {
 public:
  static constexpr int64_t kBlockSize = 4096;

  explicit TCacheStream(TStream* source);

  int64_t GetSize() override { return sourceSize_; }
  // A position past the source's end is its end.
  void SetPosition(int64_t position) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  // Bytes asked of the source so far.
  int64_t Cached() const { return cached_; }

 private:
  void Fill(int64_t upTo);

  TStream* source_;
  int64_t cached_;
  int64_t sourceSize_;
};

// nil when the file is not there.
TFileStream* OpenFileRead(const std::u16string& name);
TFileStream* OpenFileWrite(const std::u16string& name, bool createNew);
// nil when the resource is missing, cannot be loaded or is empty.
TResourceStream* OpenResourceStream(const std::u16string& name, LPCWSTR resourceType);
// True when the whole of source was written to a new file; source keeps its
// position.
bool SaveStreamToFile(TStream* source, const std::u16string& fileName);

}  // namespace cv

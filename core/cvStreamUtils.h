// Pass-through streams over another stream: a window of a source shown as a
// stream of its own (with progress calls as data moves), and a stream that
// XORs every byte with a repeating key chosen by the byte's position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cvStream.h"

namespace cv {

// Called with the window after every chunk it moves.
using TStreamProgress = std::function<void(TStream* stream)>;

class TPartialStream : public TStream {
 public:
  static constexpr int32_t kDefaultChunkSize = 32768;
  static constexpr int32_t kMaxNotifiedChunkSize = 256;

  // Raises EStreamError "Insufficient Source Size" when the window does not
  // lie inside the source; the source then stays with the caller.
  TPartialStream(TStream* source, int64_t start, int64_t size, bool ownsSource);

  // With a notification, chunks are at most kMaxNotifiedChunkSize bytes;
  // without, the built-in empty one and kDefaultChunkSize.
  void SetCopyCallback(TStreamProgress notification, int32_t chunkSize);
  // What SetCopyCallback set, so a copy of the data can report as this does.
  const TStreamProgress& CopyCallback() const { return notification_; }
  int32_t ChunkSize() const { return chunkSize_; }

  int64_t GetPosition() override;
  // Raises EStreamError "Incorrect Position" outside 0..size.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return size_; }
  // Raises EStreamError "Stream Cannot be resized".
  void SetSize(int64_t size) override;
  // Never reaches past the window's end.
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  template <class Move>
  int32_t Transfer(int32_t offset, int32_t count, Move move);

  TStream* source_;
  bool ownsSource_;
  int64_t start_;
  int64_t size_;
  TStreamProgress notification_;
  int32_t chunkSize_;
  std::vector<uint8_t> chunk_;
};

// The key belongs to the caller (the show container); this stream holds a
// copy of it only.
class TCryptStream : public TStream {
 public:
  TCryptStream(TStream* source, bool ownsSource, const std::string& key);

  // The stream it reads through, so an opener can set up that stream's
  // progress calls.
  TStream* Source() const { return source_; }

  int64_t GetPosition() override { return source_->GetPosition(); }
  void SetPosition(int64_t position) override { source_->SetPosition(position); }
  int64_t GetSize() override { return source_->GetSize(); }
  void SetSize(int64_t size) override { source_->SetSize(size); }
  int32_t Read(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  // The caller's buffer is left as it was.
  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  uint8_t KeyByte(int64_t sourcePosition) const;

  TStream* source_;
  bool ownsSource_;
  std::string key_;
};

}  // namespace cv

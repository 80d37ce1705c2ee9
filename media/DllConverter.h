// Decoder plug-ins: libraries of the player's own folder that export five
// functions and decode one kind of audio each. TDllDec holds one loaded
// plug-in, TDllConverter plays a stream through it.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "media/LocalBuffer.h"
#include "media/MediaInfo.h"
#include "media/MusicTypes.h"
#include "media/WavConverter.h"
#include "winport/kernel32/kernel32.h"

namespace cv {

// The plug-in's exports. The handle is the stream object, which the plug-in
// only passes back to the callbacks.
using TDecoderWriteFunction = uint32_t (*)(void* userData, const void* pcm, uint32_t count);
using TGetMediaInfoFunction = uint8_t (*)(void* handle, const TDecoderCallbacks* callbacks, uint32_t* lengthMs,
                                          uint32_t* dataOffset, void* format);
using TCreateDecoderFunction = void* (*)(void* handle, const TDecoderCallbacks* callbacks, uint32_t parameter,
                                         void* userData, TDecoderWriteFunction write);
using TDestroyDecoderFunction = void (*)(void* decoder);
using TDecodeFunction = void (*)(void* decoder);
// In: the wanted position in ms; out: the position reached.
using TSetPositionFunction = void (*)(void* decoder, uint32_t* positionMs);

class TDllDec : public TRefObject {
 public:
  // Loads the library; it counts as loaded only when all five exports are
  // there, otherwise it is freed again at once.
  explicit TDllDec(const std::u16string& path);

  bool Loaded() const { return loaded_; }

  // Zero-fills the info; when the plug-in can decode the stream, its length
  // and data offset go to the duration and the data offset.
  bool GetInfo(TStream* stream, TMediaInfo& info, const TDecoderCallbacks* callbacks);
  void* NewDecoder(TStream* stream, const TDecoderCallbacks* callbacks, void* userData, TDecoderWriteFunction write);
  void FreeDecoder(void* decoder);
  void DecodeNext(void* decoder);
  // Returns the position reached.
  uint32_t Seek(void* decoder, uint32_t positionMs);

 protected:
  void Dispose() override;

 private:
  HMODULE module_;
  bool loaded_;
  TGetMediaInfoFunction getMediaInfo_;
  TCreateDecoderFunction createDecoder_;
  TDestroyDecoderFunction destroyDecoder_;
  TDecodeFunction decode_;
  TSetPositionFunction setPosition_;
};

// Plays through a plug-in, which it keeps loaded for as long as it lives.
class TDllConverter : public TWavConverter {
 public:
  static constexpr uint32_t kDllBlockSize = 4096;

  explicit TDllConverter(TDllDec* plugin);

  bool ConvertStep(TLocalBuffer* input) override;
  // The plug-in reads the stream itself.
  bool Fill() override { return true; }
  bool Open(const TMediaInfo& info) override;
  // The time becomes the position the plug-in reached.
  void Seek(uint32_t ms) override;

  TLocalBuffer* DecodedBuffer() const { return decoded_; }
  void* DecoderHandle() const { return decoder_; }

 protected:
  void Dispose() override;

 private:
  TRef<TDllDec> plugin_;
  TLocalBuffer* decoded_;
  void* decoder_;
};

}  // namespace cv

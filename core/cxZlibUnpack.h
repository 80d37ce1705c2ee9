// Inflates a whole raw deflate source into a destination stream in one
// call, through zlib's callback interface, so no output buffer beyond the
// 32 KiB window is needed.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <exception>
#include <functional>

#include "core/SysObj.h"
#include "core/cvStream.h"

namespace cv {

class TInflator : public TRefObject {
 public:
  static constexpr int32_t kBufferSize = 32768;

  // Called after each block read from the source and written to the
  // destination.
  void SetProgress(std::function<void(TInflator*)> progress) { progress_ = std::move(progress); }

  // Raises EZDecompressionError for corrupt data ("Data error") and for a
  // source that ends too early or a destination that takes fewer bytes
  // ("Buffer error"); what the streams themselves raise passes unchanged.
  void Inflate(TStream* source, TStream* destination);

 private:
  static unsigned In(void* self, unsigned char** next);
  static int Out(void* self, unsigned char* data, unsigned count);
  void DoProgress();

  z_stream z_;
  TStream* source_;
  TStream* destination_;
  std::function<void(TInflator*)> progress_;
  uint8_t* input_;
  uint8_t* window_;
  std::exception_ptr failure_;
};

}  // namespace cv

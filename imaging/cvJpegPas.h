// The program's binding to libjpeg: the compressed file held in memory, the
// header read, and the decode of one picture at a reduced scale into a DIB,
// with progress reports. CMYK and YCCK files come out as RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "imaging/FastDIB.h"
#include "imaging/cvPictureInput.h"

namespace cv {

class TStream;

// An in-memory byte source for the decoder.
class TJStream : public TRefObject {
 public:
  int32_t Size;
  int32_t Position;
  std::vector<uint8_t> Bytes;

  // n < 1 empties the stream; the array grows but never shrinks.
  void SetSize(int32_t n);
  void Seek(int32_t pos);
  int32_t Read(void* buffer, int32_t count);
};

class TJPEGData : public TRefObject {
 public:
  TJPEGData();
  TJStream* Stream;
  int32_t Height;
  int32_t Width;
  bool Gray;

 protected:
  void Dispose() override;
};

struct TJpegOptions {
  uint8_t Quality;
  bool ForceGray;
  bool FastMode;
  bool EightBitOutput;
  bool ProgressiveDisplay;
  bool MultiScan;
  uint8_t Scale;
  bool BlockSmoothing;
};

// The options every new loader starts with.
extern const TJpegOptions JpegDefaults;

constexpr int32_t kJpegStageStarting = 0;
constexpr int32_t kJpegStageRunning = 1;
constexpr int32_t kJpegStageFinished = 2;
constexpr uint8_t kJpegMaxScale = 3;

// Called with (data, sender, stage, percent, redraw, rectangle, message);
// it runs inside libjpeg and so must not throw.
using TJpegProgressProc = void (*)(void* data, TRefObject* sender, int32_t stage, int32_t percent, bool redraw,
                                   const TRect& rect, const std::u16string& message) noexcept;

class TJpegLoader : public TRefObject {
 public:
  TJpegLoader();

  TJPEGData* Data;
  TFColor ColorTable[256];
  int32_t ColorCount;
  TJpegProgressProc ProgressProc;
  void* ProgressData;
  uint8_t Scale;
  bool ForceGray;
  bool BlockSmoothing;
  bool EightBitOutput;
  uint8_t Quality;
  bool FastMode;
  bool ProgressiveDisplay;
  bool MultiScan;

  // Copies up to maxBytes of the rest of the stream and reads the header.
  // Raises the JPEG error assertion, or EPictureTooLarge.
  void ReadHeader(TByteReader& stream, int64_t maxBytes);
  void ReadHeader(TStream* stream, int64_t maxBytes);
  void GetSize(int32_t& width, int32_t& height) const;
  // A bottom-up DIB of 24 bits (8 with EightBitOutput or a grey output) at
  // 1/2^scale of the full size; nil when the decode fails.
  TDibBitmap* GetBitmap(uint8_t scale);

 protected:
  void Dispose() override;

 private:
  void ParseHeader(std::vector<uint8_t> bytes);
  void Report(int32_t stage, int32_t percent, bool redraw, const TRect& rect);
  friend struct TJpegWork;
};

// libjpeg's error exit: "JPEG error #" and the message code, raised as the
// assertion failure of this unit.
[[noreturn]] void RaiseJpegError(int32_t code);

}  // namespace cv

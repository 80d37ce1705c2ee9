// The GIF decoder: GIF87a and GIF89a read frame by frame (logical screen,
// colour tables, graphic control, the NETSCAPE2.0 loop count, LZW data and
// interlacing), each frame an A8R8G8B8 direct bitmap of its own size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvBitmap.h"

namespace cv {

class TStream;
class TFPCustomImageReader;

constexpr int32_t kGifHeaderSize = 13;
constexpr int32_t kGifDescriptorSize = 9;
constexpr int32_t kGifGraphicControlSize = 6;
constexpr int32_t kGifMaxCodes = 4096;
constexpr int32_t kGifSkipBufferSize = 4096;
constexpr int32_t kGifPaletteEntries = 256;
constexpr uint8_t kGifImageIntroducer = ',';
constexpr uint8_t kGifTrailer = ';';
constexpr uint8_t kGifExtensionIntroducer = '!';
constexpr uint8_t kGifColorTableFlag = 0x80;
constexpr uint8_t kGifInterlaceFlag = 0x40;
constexpr uint8_t kGifTransparentFlag = 0x01;
constexpr uint16_t kGifLoopForever = 65535;

enum TFPProgressStage : int32_t { psStarting = 0, psRunning = 1, psEnding = 2 };

using TFPProgressCallback = void (*)(void* data, TFPCustomImageReader* reader, TFPProgressStage stage,
                                     int32_t percent, bool redraw, const TRect& rect, const std::u16string& message,
                                     bool& continueReading);

class TFPCustomImageReader : public TRefObject {
 public:
  TFPProgressCallback OnProgress;
  void* OnProgressData;

  virtual void DoProgress(TFPProgressStage stage, int32_t percent, bool redraw, const TRect& rect,
                          const std::u16string& message, bool& continueReading);
  virtual void ReadImageData(TStream* stream, TDirectBitmap*& bitmap) = 0;
  virtual bool CheckContents(TStream* stream) = 0;
};

class TFPPalette : public TRefObject {
 public:
  std::vector<uint32_t> Colors;
  int32_t Count;

  virtual void Clear();
  virtual void Add(uint32_t color);
  virtual void SetCount(int32_t count);
};

struct TGifHeader {
  char Signature[3];
  char Version[3];
  uint16_t ScreenWidth;
  uint16_t ScreenHeight;
  uint8_t Flags;
  uint8_t Background;
  uint8_t Aspect;
};

struct TGifDescriptor {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Height;
  uint8_t Flags;
};

struct TGifGraphicControl {
  uint8_t BlockSize;
  uint8_t Flags;
  uint16_t Delay;
  uint8_t TransparentIndex;
  uint8_t Terminator;
};

class TFPReaderGif : public TFPCustomImageReader {
 public:
  TFPReaderGif();

  bool Animated;
  int32_t LoopCount;
  bool HasNetscapeBlock;
  TGifHeader Header;
  TGifDescriptor Descriptor;
  TGifGraphicControl GraphicControl;
  bool Transparent;
  bool GraphicControlSeen;
  std::vector<uint8_t> Indices;
  TFPPalette* LocalPalette;
  TFPPalette* GlobalPalette;
  TFPPalette* CurrentPalette;
  int32_t FrameWidth;
  int32_t FrameHeight;
  bool Interlaced;
  uint8_t GlobalTableBits;
  uint8_t TransparentIndex;
  uint8_t ColorResolution;
  uint32_t SavedColor;
  std::array<uint8_t, kGifSkipBufferSize> SkipBuffer;
  int64_t SkipStart;
  int32_t SkipLength;

  void ReadImageData(TStream* stream, TDirectBitmap*& bitmap) override;
  bool CheckContents(TStream* stream) override;

  // Used by the frame functions below.
  bool ReadDescriptorAndTable(TStream* stream);
  void PrepareFrame();
  TDirectBitmap* CreateFrameBitmap();
  bool DecodeIndices(TStream* stream);
  void WriteRows(TDirectBitmap* bitmap);
  void RestoreSavedColor();
  // A byte of the stream through the skip buffer; false at its end.
  bool SkipReadByte(TStream* stream, int64_t position, uint8_t& value);

 protected:
  void Dispose() override;
};

// The next frame after the stream position, or nil at the trailer or the
// end of the data; a frame whose indices do not decode comes back blank.
void ReadNextGifFrame(TFPReaderGif* reader, TStream* stream, TDirectBitmap*& bitmap);
// False at the trailer or the end of the data.
bool SkipNextGifFrame(TFPReaderGif* reader, TStream* stream);
// The next block introducer after the extensions: ',', ';' or another byte;
// '!' for an extension it read.
uint8_t ReadGifExtensions(TFPReaderGif* reader, TStream* stream);

}  // namespace cv

// The PNG decoder: reads a PNG file into a TPNGObject, a list of chunk
// objects whose header chunk owns the decoded rows (bottom-up, padded to
// 4 bytes, as a device-independent bitmap lays them out) and a separate
// alpha plane; and the reader of an embedded ICC profile (iCCP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cxExceptions.h"
#include "imaging/SysPngTypes.h"
#include "imaging/cvPictureInput.h"

namespace cv {

class TStream;

// The decoder's failures; each carries its own text.
class EPngError : public Exception {
 public:
  EPngError();
  explicit EPngError(std::u16string message) : Exception(std::move(message)) {}
};
#define CV_PNG_ERROR(name)  \
  class name : public EPngError { \
   public:                  \
    name();                 \
  };
CV_PNG_ERROR(EPngUnexpectedEnd)
CV_PNG_ERROR(EPngInvalidIHDR)
CV_PNG_ERROR(EPNGMissingMultipleIDAT)
CV_PNG_ERROR(EPNGInvalidPalette)
CV_PNG_ERROR(EPNGInvalidFileHeader)
CV_PNG_ERROR(EPNGIHDRNotFirst)
CV_PNG_ERROR(EPNGSizeExceeds)
CV_PNG_ERROR(EPNGUnknownCriticalChunk)
CV_PNG_ERROR(EPNGUnknownCompression)
CV_PNG_ERROR(EPNGUnknownInterlace)
CV_PNG_ERROR(EPNGNoImageData)
CV_PNG_ERROR(EPNGHeaderNotPresent)
#undef CV_PNG_ERROR
class EPNGZLIBError : public EPngError {
 public:
  explicit EPNGZLIBError(int zlibCode);
};

constexpr uint8_t kPngColorGrey = 0;
constexpr uint8_t kPngColorRGB = 2;
constexpr uint8_t kPngColorPalette = 3;
constexpr uint8_t kPngColorGreyAlpha = 4;
constexpr uint8_t kPngColorRGBAlpha = 6;
constexpr uint32_t kPngMaxSide = 65535;
constexpr int32_t kPngPaletteEntries = 256;

// Transparency modes of a decoded picture.
constexpr int32_t kPngTransparencyNone = 0;
constexpr int32_t kPngTransparencyBit = 1;
constexpr int32_t kPngTransparencyPartial = 2;

class TPNGObject;

struct TPngPaletteEntry {
  uint8_t Blue, Green, Red, Reserved;
};

// A chunk of a file; chunks of unknown ancillary types keep their data.
class TChunk : public TRefObject {
 public:
  explicit TChunk(TPNGObject* owner) : Owner(owner) {}
  std::vector<uint8_t> Data;
  uint32_t DataSize;
  TPNGObject* Owner;
  std::string Name;

  // Reads size bytes of data and the CRC after them, which is not checked.
  virtual void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size);
};

class TChunkIHDR : public TChunk {
 public:
  using TChunk::TChunk;
  SysPngTypes::HBITMAP* BitmapObject;
  SysPngTypes::HDC* DC;
  bool HasPalette;
  BITMAPINFOHEADER BitmapInfo;
  TPngPaletteEntry Palette[kPngPaletteEntries];
  int32_t BitCount;
  int32_t BytesPerRow;
  // height × BytesPerRow bytes of the bitmap object; picture row y at
  // memory row height − 1 − y.
  uint8_t* ImageData;
  // width × height bytes, top-down; empty unless the picture has alpha.
  SysPngTypes::TPictureMemory AlphaPlane;
  uint32_t Width, Height;
  uint8_t BitDepth, ColorType, CompressionMethod, FilterMethod, InterlaceMethod;

  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;

 protected:
  void Dispose() override;

 private:
  void FreeImage();
};

class TChunkIEND : public TChunk {
 public:
  using TChunk::TChunk;
};

// The first IDAT chunk decodes the whole run of IDAT chunks that it starts.
class TChunkIDAT : public TChunk {
 public:
  using TChunk::TChunk;
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
};

class TChunkPLTE : public TChunk {
 public:
  using TChunk::TChunk;
  int32_t Count;
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
  // Raises EPngError for an index at or beyond Count.
  TPngPaletteEntry GetPaletteEntry(int32_t index) const;
};

class TChunkgAMA : public TChunk {
 public:
  using TChunk::TChunk;
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
};

class TChunktRNS : public TChunk {
 public:
  using TChunk::TChunk;
  bool BitTransparency;
  uint8_t Alpha[kPngPaletteEntries];
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
  // The i-th 16-bit sample of the transparent colour of a grey or RGB picture.
  uint16_t ColorSample(int32_t i) const;
};

class TChunktIME : public TChunk {
 public:
  using TChunk::TChunk;
  uint16_t Year;
  uint8_t Month, Day, Hour, Minute, Second;
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
};

class TChunktEXt : public TChunk {
 public:
  using TChunk::TChunk;
  std::string Keyword, Text;
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
};

class TChunkzTXt : public TChunktEXt {
 public:
  using TChunktEXt::TChunktEXt;
  void LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) override;
};

class TPNGObject : public TRefObject {
 public:
  TPNGObject();

  uint8_t InverseGamma[256];
  uint8_t FilterSet;
  uint8_t CompressionLevel;
  int32_t MaxIdatSize;
  uint8_t InterlaceMethod;
  std::vector<TRef<TChunk>> Chunks;
  uint8_t GammaTable[256];
  // Set when the file ended inside its image data: the rows read are kept.
  bool Truncated;

  // Reads a whole file from the reader's position; raises the EPngError family.
  void LoadFromStream(TByteReader& stream);
  // The same from a stream, which is left after the bytes the decoder read.
  void LoadFromStream(TStream* stream);
  void Clear();

  uint32_t Width() const;
  uint32_t Height() const;
  // Raises EPNGHeaderNotPresent when the first chunk is not a header.
  TChunkIHDR* Header() const;
  uint8_t* Scanline(int32_t y) const;
  // Nil for pictures without an alpha plane.
  uint8_t* AlphaScanline(int32_t y) const;
  int32_t TransparencyMode() const;

  template <class T>
  T* FindChunk() const {
    for (const auto& chunk : Chunks)
      if (auto* found = dynamic_cast<T*>(chunk.Get())) return found;
    return nullptr;
  }

 protected:
  void Dispose() override;
};

int32_t BytesForPixels(int32_t pixels, uint8_t colorType, uint8_t bitDepth);

// The inflated profile of the first iCCP chunk, empty when there is none or
// it cannot be read; never raises.
std::vector<uint8_t> ReadIccProfileFromPng(TByteReader& stream);
std::vector<uint8_t> ReadIccProfileFromPng(TStream* stream);

// zlib's inflate of a whole block; false with zlib's message on failure.
bool InflateBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output, std::string& message);

}  // namespace cv

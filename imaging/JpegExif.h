// The EXIF reader: the first and the EXIF image file directories of a JPEG
// file's APP1 segment, in either byte order, as text and number fields with
// readable names for the coded values. The text macros take the dates, the
// comment and the description from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/SysObj.h"

namespace cv {

class TStream;

class TExif : public TRefObject {
 public:
  std::u16string Description;
  std::u16string Make;
  std::u16string Model;
  uint8_t Orientation;
  std::u16string OrientationText;
  std::u16string Copyright;
  bool Valid;
  std::u16string DateTime;
  std::u16string DateTimeOriginal;
  std::u16string DateTimeDigitized;
  std::u16string UserComment;
  std::u16string ExposureTime;
  std::u16string FocalLength;
  std::u16string FNumber;
  std::u16string ShutterSpeed;
  std::u16string Aperture;
  std::u16string MaxAperture;
  uint8_t ExposureProgram;
  std::u16string ExposureProgramText;
  uint32_t ImageWidth, ImageHeight;
  uint32_t XResolution, YResolution;
  uint8_t MeteringMode;
  std::u16string MeteringModeText;
  uint8_t LightSource;
  std::u16string LightSourceText;
  uint8_t Flash;
  std::u16string FlashText;
  uint16_t ISOSpeed;
  std::u16string Software;
  std::u16string Artist;
  std::u16string CompressedBitsPerPixel;
  uint32_t ExifIfdOffset;
  bool BigEndian;

  // Clears the fields and reads them from the stream's start through a
  // cache that copies only as far as the reads reach; the stream is left
  // where the reads ended. A read error of the stream passes on.
  void ReadFromStream(TStream* stream);
  // The same over the bytes of a file.
  void ReadFromBytes(std::span<const uint8_t> file);
  void Clear();

 private:
  void Read(TStream* stream);
  // Short at the end of the data: the rest stays as the caller set it.
  size_t ReadAt(uint64_t at, void* buffer, size_t count);
  uint16_t Word(size_t at);
  uint32_t Long(size_t at);
  // The value of an entry: 16 bits for SHORT, 8 for BYTE, else 32 bits.
  uint32_t EntryValue(size_t entry);
  std::u16string Text(size_t entry);
  std::u16string Comment(size_t entry);
  void Rational(uint32_t offset, uint32_t& numerator, uint32_t& denominator);
  std::u16string Fraction(uint32_t offset);
  std::u16string Decimal(uint32_t offset);
  std::u16string Shutter(uint32_t offset);
  void ReadFirstIfd(size_t at);
  void ReadExifIfd(size_t at);

  TStream* stream_;
  size_t base_;
};

// The readable names of coded values.
std::u16string ExifOrientationText(uint32_t value);
std::u16string ExifExposureProgramText(uint32_t value);
std::u16string ExifMeteringModeText(uint32_t value);
std::u16string ExifLightSourceText(uint32_t value);
std::u16string ExifFlashText(uint32_t value);

}  // namespace cv

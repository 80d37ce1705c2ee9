/*
 * Finds the APP1 segment of a JPEG and turns its EXIF directories into text and number fields.
 * Both public readers end in Read, which clears the fields, locates the segment, and sets base_
 * and BigEndian before a directory is decoded. Word and Long depend on that state, and offsets
 * stored in the data count from base_. The first directory yields the position of the second, so
 * ReadFirstIfd has to run before ReadExifIfd. Reads past the end of the data give zeros, which the
 * directory loops take as their end.
 */
#include "imaging/JpegExif.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <utility>

#include "core/cvStream.h"
#include "core/cxFileStream.h"
#include "core/cvUTF8.h"

namespace cv {

namespace {

constexpr size_t kHeadBytes = 9;
// The 2-byte start marker plus an APP0 segment of 18 bytes, its size when it carries no thumbnail.
constexpr size_t kJfifNextSegment = 20;
constexpr size_t kSearchBytes = 2000;
// Tag and type take 2 bytes each, then come a 4-byte count and a 4-byte value or offset: hence
// entry + 2, + 4 and + 8 below.
constexpr size_t kEntryBytes = 12;
// Stands in for a stored count of 0 in the first directory; a zero tag can then end the loop
// earlier.
constexpr uint16_t kDefaultEntryCount = 100;
constexpr uint32_t kMaxTextBytes = 10000;
constexpr uint32_t kInlineTextBytes = 4;
constexpr size_t kCharacterCodeBytes = 8;
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint32_t kMicroDenominator = 1000000;
constexpr float kShutterBlankFrom = 16000.0f;
constexpr float kShutterOneSecond = 65535.0f;
// 2^62 is the largest power of two that a 64-bit count holds.
constexpr float kMaxShutterExponent = 62.0f;

enum : uint16_t {
  kTagDescription = 0x010E,
  kTagMake = 0x010F,
  kTagModel = 0x0110,
  kTagOrientation = 0x0112,
  kTagXResolution = 0x011A,
  kTagYResolution = 0x011B,
  kTagSoftware = 0x0131,
  kTagDateTime = 0x0132,
  kTagArtist = 0x013B,
  kTagCopyright = 0x8298,
  kTagExposureTime = 0x829A,
  kTagFNumber = 0x829D,
  kTagExifIfd = 0x8769,
  kTagExposureProgram = 0x8822,
  kTagISOSpeed = 0x8827,
  kTagDateTimeOriginal = 0x9003,
  kTagDateTimeDigitized = 0x9004,
  kTagCompressedBits = 0x9102,
  kTagShutterSpeed = 0x9201,
  kTagAperture = 0x9202,
  kTagMaxAperture = 0x9205,
  kTagMeteringMode = 0x9207,
  kTagLightSource = 0x9208,
  kTagFlash = 0x9209,
  kTagFocalLength = 0x920A,
  kTagUserComment = 0x9286,
  kTagImageWidth = 0xA002,
  kTagImageHeight = 0xA003,
};

struct TName {
  uint32_t Value;
  const char16_t* Text;
};

template <size_t N>
std::u16string Lookup(const TName (&table)[N], uint32_t value, const char16_t* otherwise) {
  for (const auto& n : table)
    if (n.Value == value) return n.Text;
  return otherwise;
}

constexpr TName kOrientations[] = {{1, u"Normal"},
                                   {2, u"Mirrored"},
                                   {3, u"Rotated 180"},
                                   {4, u"Rotated 180, mirrored"},
                                   {5, u"Rotated 90 left, mirrored"},
                                   {6, u"Rotated 90 right"},
                                   {7, u"Rotated 90 right, mirrored"},
                                   {8, u"Rotated 90 left"}};
constexpr TName kExposurePrograms[] = {{0, u"Unknown"},          {1, u"Manual Control"},    {2, u"Normal Program"},
                                       {3, u"Aperture Priority"}, {4, u"Shutter Priority"},  {5, u"Creative Program"},
                                       {6, u"Action Program"},    {7, u"Portrait Mode"},     {8, u"Landscape Mode"}};
constexpr TName kMeteringModes[] = {{0, u"Unknown"}, {1, u"Average"},    {2, u"Center Weighted Average"},
                                    {3, u"Spot"},    {4, u"Multi Spot"}, {5, u"Pattern"},
                                    {6, u"Partial"}, {7, u"Other"}};
constexpr TName kLightSources[] = {{0, u"Unknown"},           {1, u"Daylight"},          {2, u"Flourescent"},
                                   {3, u"Tungsten"},          {10, u"Flash"},            {17, u"Standard Light A"},
                                   {18, u"Standard Light B"}, {19, u"Standard Light C"}, {20, u"D55"},
                                   {21, u"D65"},              {22, u"D75"},              {255, u"Other"}};
constexpr TName kFlashes[] = {
    {0, u"No Flash"}, {1, u"Flash"}, {5, u"Flash No Strobe"}, {7, u"Flash Strobe"}, {25, u"Flash (Auto)"}};

bool IsBlank(char16_t c) { return c <= u' '; }

std::u16string TrimRight(std::u16string text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

std::u16string Trim(std::u16string text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return TrimRight(text.substr(start));
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::u16string ExifOrientationText(uint32_t value) { return Lookup(kOrientations, value, u"Unknown"); }
std::u16string ExifExposureProgramText(uint32_t value) { return Lookup(kExposurePrograms, value, u"Unknown"); }
std::u16string ExifMeteringModeText(uint32_t value) { return Lookup(kMeteringModes, value, u"Unknown"); }
std::u16string ExifLightSourceText(uint32_t value) { return Lookup(kLightSources, value, u"Unknown"); }
std::u16string ExifFlashText(uint32_t value) { return Lookup(kFlashes, value, u"No Flash"); }

// Read relies on this: ExifIfdOffset 0 means no second directory, and an empty UserComment lets
// the first directory fill it. A field added to the class must be reset here, or it keeps the
// previous file's value.
void TExif::Clear() {
  for (std::u16string* text :
       {&Description, &Make, &Model, &OrientationText, &Copyright, &DateTime, &DateTimeOriginal, &DateTimeDigitized,
        &UserComment, &ExposureTime, &FocalLength, &FNumber, &ShutterSpeed, &Aperture, &MaxAperture,
        &ExposureProgramText, &MeteringModeText, &LightSourceText, &FlashText, &Software, &Artist,
        &CompressedBitsPerPixel})
    text->clear();
  Orientation = ExposureProgram = MeteringMode = LightSource = Flash = 0;
  ImageWidth = ImageHeight = XResolution = YResolution = ExifIfdOffset = 0;
  ISOSpeed = 0;
  Valid = BigEndian = false;
}

void TExif::ReadFromStream(TStream* stream) {
  stream->SetPosition(0);
  auto cache = TRef<TCacheStream>::Adopt(New<TCacheStream>(stream));
  Read(cache.Get());
}

void TExif::ReadFromBytes(std::span<const uint8_t> file) {
  auto memory = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  // The size goes in as int32_t, so the span must stay below 2 GiB.
  memory->Write(file, 0, static_cast<int32_t>(file.size()));
  Read(memory.Get());
}

size_t TExif::ReadAt(uint64_t at, void* buffer, size_t count) {
  // Clamped so that a huge offset can't turn negative in the signed cast.
  stream_->SetPosition(static_cast<int64_t>(std::min<uint64_t>(at, INT64_MAX)));
  return static_cast<size_t>(stream_->ReadBytes(buffer, static_cast<int32_t>(count)));
}

// The zeroed buffer makes a read past the end give 0. The bytes 01 12 are 0x0112 in big-endian
// order and 0x1201 otherwise.
uint16_t TExif::Word(size_t at) {
  uint8_t b[2] = {};
  ReadAt(at, b, 2);
  return BigEndian ? uint16_t((b[0] << 8) | b[1]) : uint16_t((b[1] << 8) | b[0]);
}

uint32_t TExif::Long(size_t at) {
  uint8_t b[4] = {};
  ReadAt(at, b, 4);
  return BigEndian ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
                   : (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

// Short values sit at the start of the 4-byte field, so their width matters in big-endian files:
// orientation 6 is stored as 00 06 00 00, which Word reads as 6 but Long would read as 0x60000.
uint32_t TExif::EntryValue(size_t entry) {
  uint16_t type = Word(entry + 2);
  if (type == kTypeShort) return Word(entry + 8);
  if (type == kTypeByte) {
    uint8_t b = 0;
    ReadAt(entry + 8, &b, 1);
    return b;
  }
  return Long(entry + 8);
}

std::u16string TExif::Text(size_t entry) {
  const uint32_t count = Long(entry + 4);
  // Checked before the allocation, so a damaged count can't ask for gigabytes.
  if (count > kMaxTextBytes) return {};
  std::vector<uint8_t> bytes(count);
  // Up to 4 bytes lie in the entry itself; longer text lies at an offset from base_. The buffer
  // shrinks to what was really read.
  bytes.resize(ReadAt(count <= kInlineTextBytes ? entry + 8 : base_ + Long(entry + 8), bytes.data(), count));
  size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  std::u16string text;
  // UTF-8 is tried first, and code page 0 is used when that fails. Both calls get n - 1 as the
  // index of the last byte, hence the test for n > 0.
  if (n > 0 && !Utf8BufToUtf16(bytes.data(), int32_t(n) - 1, 0, int32_t(n), text))
    CodePageToUnicode(text, bytes.data(), int32_t(n) - 1, 0, int32_t(n), 0);
  return TrimRight(std::move(text));
}

std::u16string TExif::Comment(size_t entry) {
  std::u16string text = Text(entry);
  // An 8-byte character code comes first and is cut off: "ASCII", three zeros and "Hello" give
  // "Hello". With nothing after the code, Text has already trimmed it to 5 characters, so min
  // keeps substr in range.
  if (text.compare(0, 5, u"ASCII") == 0) text = Trim(text.substr(std::min(text.size(), kCharacterCodeBytes)));
  return TrimRight(std::move(text));
}

void TExif::Rational(uint32_t offset, uint32_t& numerator, uint32_t& denominator) {
  numerator = Long(base_ + offset);
  denominator = Long(base_ + offset + 4);
}

// Reduces only when the numerator divides the denominator: 10/1250 becomes 1/125, while 50/10
// stays as it is.
std::u16string TExif::Fraction(uint32_t offset) {
  uint32_t n, d;
  Rational(offset, n, d);
  if (d == kMicroDenominator) return u"0";
  if (n != 0 && d % n == 0) {
    d /= n;
    n = 1;
  }
  return Ascii(std::to_string(n) + "/" + std::to_string(d));
}

// Prints two decimals and drops at most one trailing zero: 28/10 gives 2.8 and 4/1 gives 4.0.
std::u16string TExif::Decimal(uint32_t offset) {
  uint32_t n, d;
  Rational(offset, n, d);
  // A zero denominator has no value to show.
  if (d == 0) return {};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", double(n) / double(d));
  std::string text = buffer;
  if (text.back() == '0') text.pop_back();
  return Ascii(text);
}

// The stored value is the base-2 logarithm of the speed: 697/100 gives 2^6.97, about 125.4, and so
// "1/125 seconds".
std::u16string TExif::Shutter(uint32_t offset) {
  uint32_t n, d;
  Rational(offset, n, d);
  const float v = float(n) / float(d);
  // 0/0 ends here; any other numerator over 0 is infinite and takes the one-second branch.
  if (std::isnan(v)) return {};
  if (v > kShutterBlankFrom && v < kShutterOneSecond) return {};
  if (v >= kShutterOneSecond) return u"1 seconds";
  const double speed = std::nearbyint(std::exp2(double(std::min(v, kMaxShutterExponent))));
  return Ascii("1/" + std::to_string(static_cast<int64_t>(speed)) + " seconds");
}

void TExif::ReadFirstIfd(size_t at) {
  uint16_t count = Word(at);
  if (count == 0) count = kDefaultEntryCount;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = at + 2 + i * kEntryBytes;
    const uint16_t tag = Word(entry);
    switch (tag) {
      // A zero tag ends the walk, which also stops it at the end of the data.
      case 0:
        return;
      case kTagDescription: Description = Text(entry); break;
      case kTagMake: Make = Text(entry); break;
      case kTagModel: Model = Text(entry); break;
      case kTagSoftware: Software = Text(entry); break;
      case kTagDateTime: DateTime = Text(entry); break;
      case kTagArtist: Artist = Text(entry); break;
      case kTagCopyright: Copyright = Text(entry); break;
      case kTagOrientation:
        Orientation = static_cast<uint8_t>(EntryValue(entry));
        OrientationText = ExifOrientationText(Orientation);
        break;
      // The entry holds the offset of a rational, of which just the numerator is kept: 72/1 gives
      // 72.
      case kTagXResolution: XResolution = Long(base_ + Long(entry + 8)); break;
      case kTagYResolution: YResolution = Long(base_ + Long(entry + 8)); break;
      case kTagExifIfd: ExifIfdOffset = Long(entry + 8); break;
      case kTagUserComment:
        // The first non-empty comment in this directory wins, but one in the EXIF directory
        // replaces it later.
        if (UserComment.empty()) UserComment = Comment(entry);
        break;
      default:
        break;
    }
  }
}

// Unlike in ReadFirstIfd, a count of 0 means no entries here.
void TExif::ReadExifIfd(size_t at) {
  const uint16_t count = Word(at);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = at + 2 + i * kEntryBytes;
    const uint16_t tag = Word(entry);
    // For the rational tags this is the offset of the fraction. Tags that may hold a SHORT go
    // through EntryValue instead, which respects the width.
    const uint32_t value = Long(entry + 8);
    switch (tag) {
      case 0:
        return;
      case kTagExposureTime: ExposureTime = Fraction(value) + u" seconds"; break;
      case kTagFocalLength: FocalLength = Fraction(value) + u" mm"; break;
      case kTagFNumber: FNumber = Decimal(value); break;
      case kTagCompressedBits: CompressedBitsPerPixel = Decimal(value); break;
      case kTagAperture: Aperture = Decimal(value); break;
      case kTagMaxAperture: MaxAperture = Decimal(value); break;
      case kTagExposureProgram:
        ExposureProgram = static_cast<uint8_t>(EntryValue(entry));
        ExposureProgramText = ExifExposureProgramText(ExposureProgram);
        break;
      case kTagISOSpeed: ISOSpeed = static_cast<uint16_t>(EntryValue(entry)); break;
      case kTagDateTimeOriginal: DateTimeOriginal = Text(entry); break;
      case kTagDateTimeDigitized: DateTimeDigitized = Text(entry); break;
      case kTagShutterSpeed: ShutterSpeed = Shutter(value); break;
      case kTagMeteringMode:
        MeteringMode = static_cast<uint8_t>(EntryValue(entry));
        MeteringModeText = ExifMeteringModeText(MeteringMode);
        break;
      case kTagLightSource:
        LightSource = static_cast<uint8_t>(EntryValue(entry));
        LightSourceText = ExifLightSourceText(LightSource);
        break;
      case kTagFlash:
        Flash = static_cast<uint8_t>(EntryValue(entry));
        FlashText = ExifFlashText(Flash);
        break;
      case kTagUserComment: UserComment = Comment(entry); break;
      case kTagImageWidth: ImageWidth = EntryValue(entry); break;
      case kTagImageHeight: ImageHeight = EntryValue(entry); break;
      default:
        break;
    }
  }
}

void TExif::Read(TStream* stream) {
  Clear();
  stream_ = stream;
  base_ = 0;
  // The segment head: marker, length, four identifier bytes and a zero.
  uint8_t head[kHeadBytes] = {};
  size_t headAt = 2;
  if (ReadAt(0, head, 2) != 2 || head[0] != 0xFF || head[1] != 0xD8) return;
  ReadAt(headAt, head, kHeadBytes);
  if (head[0] == 0xFF && head[1] == 0xE0) {
    headAt = kJfifNextSegment;
    // A short read leaves the rest of the buffer as it was; clearing keeps bytes of the APP0 head
    // out of the test below.
    std::memset(head, 0, sizeof head);
    ReadAt(headAt, head, kHeadBytes);
  }
  // Another segment lies in between, or APP0 is longer than 18 bytes: the first FF E1 within 2000
  // bytes from headAt is taken.
  if (!(head[0] == 0xFF && head[1] == 0xE1)) {
    std::vector<uint8_t> window(kSearchBytes);
    window.resize(ReadAt(headAt, window.data(), kSearchBytes));
    size_t found = SIZE_MAX;
    for (size_t at = 0; at + 2 <= window.size() && found == SIZE_MAX; ++at)
      if (window[at] == 0xFF && window[at + 1] == 0xE1) found = at;
    if (found == SIZE_MAX) return;
    headAt += found;
  }
  Valid = true;
  // Passes the 9 head bytes and the second zero after "Exif", so base_ is the TIFF header from
  // which offsets count. With the segment right after the start marker that is 2 + 9 + 1 = 12.
  base_ = headAt + kHeadBytes + 1;
  uint8_t order[2] = {};
  ReadAt(base_, order, 2);
  // Has to be known before the first Long. Any mark but MM reads as little-endian.
  BigEndian = order[0] == 'M' && order[1] == 'M';
  const uint32_t firstIfd = Long(base_ + 4);
  ReadFirstIfd(base_ + firstIfd);
  if (ExifIfdOffset != 0) ReadExifIfd(base_ + ExifIfdOffset);
  stream_ = nullptr;
}

}  // namespace cv

/*
 * Turns device-independent bitmap data in a stream into a new TDirectBitmap, either behind a file
 * header (ReadBmpBitmap) or as an icon image followed by its transparency mask
 * (ReadIconDibBitmap). Both readers parse the little-endian headers, refuse layouts they cannot
 * handle, load the palette or green mask, pick a pixel format and only then create the bitmap.
 * Uncompressed rows are fetched one by one at computed positions, while run-length data is decoded
 * whole into palette indices and expanded afterwards. A refused picture gives nil with the stream
 * back where it started; an exception also rewinds the stream and is passed on.
 */
#include "imaging/cvBitmapLoader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvImage.h"
#include "imaging/cvPictureInput.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvBitmapLoader";
// A pair whose first byte is not zero is a run of that length. After a zero, the second byte is
// one of the three codes below or, from 3 up, the length of a literal run.
constexpr uint8_t kRleEscape = 0;
constexpr uint8_t kRleEndOfLine = 0;
constexpr uint8_t kRleEndOfBitmap = 1;
constexpr uint8_t kRleDelta = 2;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A seek past the end of a window raises in some streams; a position outside
// the data only means that nothing more can be read there.
bool SeekWithin(TStream* stream, int64_t position) {
  // A position equal to the size is accepted: the seek is valid and the next read simply delivers
  // nothing.
  if (position < 0 || position > stream->GetSize()) return false;
  stream->SetPosition(position);
  return true;
}

// ReadBytes takes a 32-bit count, so a larger one is refused here rather than cut short by the
// cast.
bool ReadExact(TStream* stream, uint8_t* buffer, int64_t count) {
  return count >= 0 && count <= INT32_MAX && stream->ReadBytes(buffer, static_cast<int32_t>(count)) == count;
}

// The format ReadBmpBitmap delivers, or nil for a layout it refuses.
TPixelFormat* BmpFormat(const TBitmapInfoHeader& header, uint32_t greenMask) {
  switch (header.BitCount) {
    case 1:
    case 4:
    case 8:
      return R8G8B8;
    case 16:
      // Uncompressed 16-bit rows carry no masks and are 5-5-5 by definition; only bit-field rows
      // need the green mask to tell 5-5-5 from 5-6-5.
      if (header.Compression == kBmpCompressionNone) return B5G5R5X1;
      if (greenMask == kGreenMask555) return B5G5R5X1;
      if (greenMask == kGreenMask565) return B5G6R5;
      return nullptr;
    case 24:
      return R8G8B8;
    case 32:
      return A8R8G8B8;
    default:
      return nullptr;
  }
}

// Layouts that neither reader takes before any pixel is read. Embedded JPEG
// and PNG data are not rows, whatever the bit count says.
bool RefusedLayout(const TBitmapInfoHeader& header, bool allowRle) {
  uint32_t c = header.Compression;
  if (c == kBmpCompressionJpeg || c == kBmpCompressionPng) return true;
  bool rle = c == kBmpCompressionRle8 || c == kBmpCompressionRle4;
  if (rle) {
    if (!allowRle) return true;
    // Run-length data must agree with the bit count: the decoder is chosen later by the bit count
    // alone, so an RLE4 picture claiming 8 bits would be decoded by the wrong rules.
    return c == kBmpCompressionRle8 ? header.BitCount != 8 : header.BitCount != 4;
  }
  if (header.BitCount == 16 || header.BitCount == 32)
    return c != kBmpCompressionNone && c != kBmpCompressionBitFields;
  return false;
}

bool HasPalette(const TBitmapInfoHeader& header) {
  return header.BitCount == 1 || header.BitCount == 4 || header.BitCount == 8;
}

// The green of the three masks after the header; the others do not decide.
uint32_t ReadGreenMask(TStream* stream) {
  // All three masks are consumed, so that the stream ends up behind them; the icon reader takes
  // that position as the start of its pixels.
  stream->ReadDWord();
  uint32_t green = stream->ReadDWord();
  stream->ReadDWord();
  return green;
}

// The caller must have checked HasPalette, and the buffer must hold Width bytes, one index per
// pixel. Any other bit count is a programming error and goes to AssertFailure.
bool ReadIndexRow(TStream* stream, const TBitmapInfoHeader& header, uint8_t* buffer) {
  switch (header.BitCount) {
    case 1: return ReadBits1(stream, buffer, header.Width);
    case 4: return ReadBits4(stream, buffer, header.Width);
    case 8: return ReadBits8(stream, buffer, header.Width);
    default: AssertFailure(u"", kUnit, __LINE__);
  }
  return false;
}

void ExpandToRgb(const uint8_t* indices, const TBmpPalette& palette, TFColor* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    uint32_t entry = palette[indices[x]];
    // The lowest byte of the entry comes first: 0x00112233 gives {0x33, 0x22, 0x11}. The top byte
    // is dropped.
    row[x] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry >> 16)};
  }
}

// Copies the entry's fourth byte into alpha as it stands, so the result is not final until
// ApplyIconMask has overwritten the alpha.
void ExpandToArgb(const uint8_t* indices, const TBmpPalette& palette, uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) std::memcpy(row + size_t(x) * 4, &palette[indices[x]], 4);
}

// A negative height means rows stored from the top down. Otherwise the first stored row is the
// lowest: with 4 rows, stored row 0 goes to row 3.
int32_t DestinationRow(int32_t storedRow, int32_t height, int32_t rows) {
  return height < 0 ? storedRow : rows - 1 - storedRow;
}

// Writes count bytes at the buffer offset when they fit.
bool FitsBuffer(int64_t offset, int64_t count, int64_t bufferSize) {
  // Tests the range only; the writing is the caller's. The sums are 64-bit, so a far offset cannot
  // wrap back into the buffer.
  return offset >= 0 && count >= 0 && offset + count <= bufferSize;
}

// Indices of Bits bits, most significant first, read into the end of the
// buffer and spread forward: each byte is taken before its place is written.
template <int Bits>
bool ReadPackedIndices(TStream* stream, uint8_t* buffer, int32_t width) {
  constexpr int32_t perByte = 8 / Bits;
  constexpr uint8_t mask = (1 << Bits) - 1;
  int32_t packed = (width + perByte - 1) / perByte;
  // For 10 pixels of 1 bit, packed is 2 and the bytes land at places 8 and 9. The first fills
  // places 0 to 7, and the second is already held in a local when places 8 and 9 are written. The
  // buffer therefore needs no more than width bytes.
  uint8_t* source = buffer + (width - packed);
  if (stream->ReadBytes(source, packed) != packed) return false;
  for (int32_t i = 0, x = 0; i < packed; ++i) {
    uint8_t byte = source[i];
    for (int32_t shift = 8 - Bits; shift >= 0 && x < width; shift -= Bits) buffer[x++] = (byte >> shift) & mask;
  }
  return true;
}

// The escapes both run-length layouts share; fill writes an encoded run,
// absolute reads a literal one, each of count indices at the buffer place.
template <class Fill, class Absolute>
bool DecodeRle(TStream* stream, uint8_t* buffer, int64_t stride, int32_t rows, Fill fill, Absolute absolute) {
  // Runs are checked against the whole buffer, not against their row, so one that passes the row's
  // end goes on into the next row's bytes.
  const int64_t size = stride * rows;
  int64_t x = 0, row = 0;
  uint8_t pair[2];
  while (row < rows) {
    if (stream->ReadBytes(pair, 2) != 2) return false;
    int64_t at = row * stride + x;
    if (pair[0] != kRleEscape) {
      if (!FitsBuffer(at, pair[0], size)) return false;
      fill(buffer + at, pair[0], pair[1]);
      x += pair[0];
    } else if (pair[1] == kRleEndOfLine) {
      ++row;
      x = 0;
    } else if (pair[1] == kRleEndOfBitmap) {
      return true;
    } else if (pair[1] == kRleDelta) {
      // The delta's two bytes move right and on by whole rows without writing, so skipped places
      // keep what the buffer held before. A move past the last row ends the loop as a normal
      // finish.
      if (stream->ReadBytes(pair, 2) != 2) return false;
      x += pair[0];
      row += pair[1];
    } else {
      if (!FitsBuffer(at, pair[1], size) || !absolute(stream, buffer + at, pair[1])) return false;
      x += pair[1];
    }
  }
  // Reaching the last row's end is enough; the end-of-bitmap code may be absent.
  return true;
}

// Remembers the stream's position at construction. There is no restoring destructor: every failing
// path has to call Restore itself, and a successful read leaves the stream where it stopped.
class TStreamRestorer {
 public:
  explicit TStreamRestorer(TStream* stream) : stream_(stream), start_(stream->GetPosition()) {}
  int64_t Start() const { return start_; }
  void Restore() { stream_->SetPosition(start_); }

 private:
  TStream* stream_;
  int64_t start_;
};

TDirectBitmap* DecodeRleImage(TStream* stream, const TBitmapInfoHeader& header, const TBmpPalette& palette,
                              int32_t rows) {
  // The decoders write one byte per index even for 4-bit data, hence a stride for 8 bits. The
  // vector starts out zeroed, so pixels skipped by a delta or an early end take palette entry 0.
  int64_t stride = BitmapRowStride(8, header.Width);
  std::vector<uint8_t> indices(static_cast<size_t>(stride * rows));
  bool decoded = header.BitCount == 8 ? DecodeRle8(stream, indices.data(), stride, rows)
                                      : DecodeRle4(stream, indices.data(), stride, rows);
  if (!decoded) return nullptr;
  auto* bitmap = New<TDirectBitmap>(header.Width, rows, R8G8B8);
  for (int32_t y = 0; y < rows; ++y) {
    // The rows were decoded in stored order, so this is where a bottom-up picture is turned over.
    int32_t source = header.Height < 0 ? y : rows - 1 - y;
    ExpandToRgb(indices.data() + source * stride, palette, bitmap->Rows24[size_t(y)].data(), header.Width);
  }
  return bitmap;
}

// False when a palette row is short.
bool ReadRows(TStream* stream, const TBitmapInfoHeader& header, const TBmpPalette& palette, int64_t pixels,
              TDirectBitmap* bitmap, bool paletteToArgb) {
  int32_t rows = bitmap->Height;
  int64_t stride = BitmapRowStride(header.BitCount, header.Width);
  std::vector<uint8_t> indices(HasPalette(header) ? size_t(header.Width) : 0);
  int64_t rowBytes = int64_t(header.Width) * bitmap->GetBytesPerPixel();
  for (int32_t r = 0; r < rows; ++r) {
    int32_t y = DestinationRow(r, header.Height, rows);
    // Seeking for every row keeps a short read in one row from shifting the rows after it, and
    // steps over the padding that rounds rows up to 4 bytes.
    bool positioned = SeekWithin(stream, pixels + r * stride);
    if (HasPalette(header)) {
      if (!positioned || !ReadIndexRow(stream, header, indices.data())) return false;
      if (paletteToArgb)
        ExpandToArgb(indices.data(), palette, bitmap->RowAddress(y), header.Width);
      else
        ExpandToRgb(indices.data(), palette, bitmap->Rows24[size_t(y)].data(), header.Width);
    } else if (positioned) {
      // The stored bytes go straight into the row, which works because the format was chosen to
      // match the file's layout. The count read is not checked: a true-colour picture cut short
      // still gives a bitmap, whereas a palette picture cut short is refused.
      stream->ReadBytes(bitmap->RowAddress(y), static_cast<int32_t>(rowBytes));
    }
  }
  return true;
}

void MakeOpaque(TDirectBitmap* bitmap) {
  for (auto& row : bitmap->Rows32)
    for (TFColorA& pixel : row) pixel.A = 255;
}

// Mask rows are stored bottom-up whatever the image's order; a set bit is a
// transparent pixel. A mask cut short leaves the rest opaque.
void ApplyIconMask(TStream* stream, int64_t maskStart, TDirectBitmap* bitmap) {
  int64_t maskStride = BitmapRowStride(1, bitmap->Width);
  std::vector<uint8_t> bits(static_cast<size_t>(maskStride));
  for (int32_t r = 0; r < bitmap->Height; ++r) {
    // Cleared for each row, so that a row which cannot be read counts as opaque instead of
    // repeating the previous row's bits.
    std::fill(bits.begin(), bits.end(), 0);
    if (SeekWithin(stream, maskStart + r * maskStride))
      stream->ReadBytes(bits.data(), static_cast<int32_t>(maskStride));
    TFColorALine& row = bitmap->Rows32[size_t(bitmap->Height - 1 - r)];
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 looks at byte 1, bit 5.
      bool transparent = (bits[size_t(x >> 3)] >> (7 - (x & 7))) & 1;
      row[size_t(x)].A = transparent ? 0 : 255;
    }
  }
}

}  // namespace

bool ReadBitmapFileHeader(TStream* stream, TBitmapFileHeader& header) {
  if (stream->GetRemaining() < kBitmapFileHeaderSize) return false;
  uint8_t b[kBitmapFileHeaderSize];
  if (!ReadExact(stream, b, kBitmapFileHeaderSize)) return false;
  // Fields are picked from their byte offsets, so neither struct padding nor the machine's byte
  // order matters. The header is filled in even when the type check then fails.
  header = {Le16(b), Le32(b + 2), Le16(b + 6), Le16(b + 8), Le32(b + 10)};
  return header.Type == kBitmapFileType;
}

bool ReadBitmapInfoHeader(TStream* stream, TBitmapInfoHeader& header) {
  if (stream->GetRemaining() < kBitmapInfoHeaderSize) return false;
  uint8_t b[kBitmapInfoHeaderSize];
  if (!ReadExact(stream, b, kBitmapInfoHeaderSize)) return false;
  header = {Le32(b),      static_cast<int32_t>(Le32(b + 4)),  static_cast<int32_t>(Le32(b + 8)),
            Le16(b + 12), Le16(b + 14),                       Le32(b + 16),
            Le32(b + 20), static_cast<int32_t>(Le32(b + 24)), static_cast<int32_t>(Le32(b + 28)),
            Le32(b + 32), Le32(b + 36)};
  bool embedded = header.Compression == kBmpCompressionJpeg || header.Compression == kBmpCompressionPng;
  // Later code relies on these checks: a positive width for its buffers, and a non-zero height
  // whose sign gives the row order. A bit count of 0 passes only for embedded JPEG or PNG, which
  // RefusedLayout then turns down.
  return header.Width > 0 && header.Height != 0 && header.Planes == 1 && header.Compression < kBmpCompressionLimit &&
         (header.BitCount != 0 || embedded);
}

int64_t BitmapRowStride(int32_t bitsPerPixel, int32_t width) {
  // Rounds the row's bits up to whole 32-bit units, in 64-bit arithmetic so that a huge width
  // cannot overflow. Three pixels of 24 bits are 72 bits, so 3 units or 12 bytes.
  return (int64_t(bitsPerPixel) * width + 31) / 32 * 4;
}

void ReadPalette(TStream* stream, const TBitmapInfoHeader& header, TBmpPalette& palette) {
  // Indices beyond the stored entries must still find a defined colour, so the rest of the table
  // is zero.
  palette.fill(0);
  uint32_t entries = 1u << header.BitCount;
  // A ClrUsed of 0 means the full table, and a larger value is capped: 1000 with 4 bits gives 16.
  // The bit count must be 8 or less, as HasPalette ensures.
  uint32_t count = header.ClrUsed == 0 ? entries : std::min(header.ClrUsed, entries);
  for (uint32_t i = 0; i < count; ++i) palette[i] = stream->ReadDWord();
}

bool ReadBits1(TStream* stream, uint8_t* buffer, int32_t width) { return ReadPackedIndices<1>(stream, buffer, width); }

bool ReadBits4(TStream* stream, uint8_t* buffer, int32_t width) { return ReadPackedIndices<4>(stream, buffer, width); }

bool ReadBits8(TStream* stream, uint8_t* buffer, int32_t width) {
  return stream->ReadBytes(buffer, width) == width;
}

bool DecodeRle8(TStream* stream, uint8_t* buffer, int64_t stride, int32_t rows) {
  return DecodeRle(
      stream, buffer, stride, rows, [](uint8_t* at, int32_t count, uint8_t colour) { std::memset(at, colour, count); },
      [](TStream* s, uint8_t* at, int32_t count) {
        // The padding byte is read aside, so a run that ends exactly at the
        // buffer's end never writes past it.
        uint8_t padding;
        // Literal runs are padded to an even number of bytes: a run of 5 is followed by one byte
        // to skip.
        return s->ReadBytes(at, count) == count && (!(count & 1) || s->ReadBytes(&padding, 1) == 1);
      });
}

bool DecodeRle4(TStream* stream, uint8_t* buffer, int64_t stride, int32_t rows) {
  return DecodeRle(
      stream, buffer, stride, rows,
      [](uint8_t* at, int32_t count, uint8_t pair) {
        // The two indices of the byte alternate, high half first: a count of 5 with 0x12 writes 1,
        // 2, 1, 2, 1.
        for (int32_t i = 0; i < count; ++i) at[i] = i & 1 ? pair & 0x0F : pair >> 4;
      },
      [](TStream* s, uint8_t* at, int32_t count) {
        // Large enough for the longest literal run: 255 indices take 128 bytes, already even. Five
        // indices take 3 bytes and are padded to 4.
        uint8_t packed[128];
        int32_t bytes = (count + 1) / 2;
        int32_t padded = bytes + (bytes & 1);
        if (s->ReadBytes(packed, padded) != padded) return false;
        for (int32_t i = 0; i < count; ++i) at[i] = i & 1 ? packed[i / 2] & 0x0F : packed[i / 2] >> 4;
        return true;
      });
}

bool IsAlphaAllZero(TDirectBitmap* bitmap) {
  // Formats without four bytes per pixel have no Rows32 to look at, and an empty loop would
  // wrongly answer true for them.
  if (bitmap->GetBytesPerPixel() != 4) return false;
  for (const auto& row : bitmap->Rows32)
    for (const TFColorA& pixel : row)
      if (pixel.A != 0) return false;
  return true;
}

TDirectBitmap* ReadBmpBitmap(TStream* stream, bool opaqueZeroAlpha) {
  TStreamRestorer restorer(stream);
  const int64_t start = restorer.Start();
  TDirectBitmap* bitmap = nullptr;
  try {
    TBitmapFileHeader file;
    TBitmapInfoHeader info;
    if (!ReadBitmapFileHeader(stream, file) || !ReadBitmapInfoHeader(stream, info) ||
        stream->GetSize() - start < int64_t(file.Size) || RefusedLayout(info, true)) {
      restorer.Restore();
      return nullptr;
    }
    // The absolute value of INT32_MIN does not fit 32 bits, so that height is replaced before
    // std::abs sees it.
    int32_t rows = std::abs(info.Height == INT32_MIN ? INT32_MAX : info.Height);
    // Goes by the header's own size field, because longer header versions put the palette or masks
    // further on than the fields read here.
    if (!SeekWithin(stream, start + kBitmapFileHeaderSize + int64_t(info.Size))) {
      restorer.Restore();
      return nullptr;
    }
    TBmpPalette palette{};
    uint32_t greenMask = 0;
    if (HasPalette(info))
      ReadPalette(stream, info, palette);
    else if (info.BitCount == 16 && info.Compression == kBmpCompressionBitFields)
      greenMask = ReadGreenMask(stream);
    TPixelFormat* format = BmpFormat(info, greenMask);
    if (!format) {
      restorer.Restore();
      return nullptr;
    }
    // Has to come before the index buffer and the bitmap, whose sizes come straight from the
    // header.
    CheckPicturePixels(info.Width, rows);
    const int64_t pixels = start + file.OffBits;
    if (info.Compression == kBmpCompressionRle8 || info.Compression == kBmpCompressionRle4) {
      if (SeekWithin(stream, pixels)) bitmap = DecodeRleImage(stream, info, palette, rows);
    } else {
      bitmap = New<TDirectBitmap>(info.Width, rows, format);
      if (!ReadRows(stream, info, palette, pixels, bitmap, false)) ReleaseAndNil(bitmap);
    }
    if (!bitmap) {
      restorer.Restore();
      return nullptr;
    }
    // Many 32-bit files leave the fourth byte at zero. On request such a picture is made opaque; a
    // single non-zero alpha keeps all alpha values as stored.
    if (opaqueZeroAlpha && info.BitCount == 32 && IsAlphaAllZero(bitmap)) MakeOpaque(bitmap);
    return bitmap;
  } catch (...) {
    ReleaseAndNil(bitmap);
    restorer.Restore();
    throw;
  }
}

TDirectBitmap* ReadIconDibBitmap(TStream* stream) {
  TStreamRestorer restorer(stream);
  TDirectBitmap* bitmap = nullptr;
  try {
    TBitmapInfoHeader info;
    if (!ReadBitmapInfoHeader(stream, info) || RefusedLayout(info, false)) {
      restorer.Restore();
      return nullptr;
    }
    // An icon's height counts the colour rows and the mask rows together: 64 stands for 32 of
    // each. Halving also brings INT32_MIN into the range std::abs can take.
    info.Height /= 2;
    TBmpPalette palette{};
    uint32_t greenMask = 0;
    if (HasPalette(info))
      ReadPalette(stream, info, palette);
    else if (info.BitCount == 16 && info.Compression == kBmpCompressionBitFields)
      greenMask = ReadGreenMask(stream);
    TPixelFormat* format = HasPalette(info) ? A8R8G8B8 : BmpFormat(info, greenMask);
    // A doubled height of 1 leaves no colour row at all.
    if (!format || info.Height == 0) {
      restorer.Restore();
      return nullptr;
    }
    int32_t rows = std::abs(info.Height);
    CheckPicturePixels(info.Width, rows);
    // There is no file header with a pixel offset here, so the pixels start right behind the
    // palette or masks just read.
    const int64_t pixels = stream->GetPosition();
    bitmap = New<TDirectBitmap>(info.Width, rows, format);
    if (!ReadRows(stream, info, palette, pixels, bitmap, true)) {
      ReleaseAndNil(bitmap);
      restorer.Restore();
      return nullptr;
    }
    // The mask is written into Rows32, so 16- and 24-bit images are first copied to a bitmap with
    // alpha.
    if (bitmap->PixelFormat != A8R8G8B8) {
      auto* argb = New<TDirectBitmap>(info.Width, rows, A8R8G8B8);
      argb->CopyFrom(bitmap);
      bitmap->Free();
      bitmap = argb;
    }
    // A 32-bit image with any non-zero alpha keeps its own and ignores the mask. Otherwise the
    // mask follows the last colour row: 32 rows of 32 pixels at 4 bits take 16 bytes each, which
    // puts it 512 bytes after the pixels.
    if (info.BitCount < 32 || IsAlphaAllZero(bitmap))
      ApplyIconMask(stream, pixels + rows * BitmapRowStride(info.BitCount, info.Width), bitmap);
    return bitmap;
  } catch (...) {
    // Released before the stream is touched, so that a failing seek cannot leak the bitmap.
    ReleaseAndNil(bitmap);
    restorer.Restore();
    throw;
  }
}

}  // namespace cv

/*
 * Decodes a PNG held in memory into a bottom-up Windows DIB, with an optional separate plane of
 * 8-bit alpha. TPNGObject::LoadFromStream checks the signature, then turns each chunk into an
 * object that loads itself from the shared reader. Chunk order matters: the header supplies the
 * size, bitmap and palette, gAMA fills the gamma table that palette and pixel loading then read,
 * and tRNS must be in the list before the image data is copied. The first IDAT chunk drives the
 * pixel work, pulling bytes through TIdatInflater, undoing the row filters and handing each row to
 * TRowCopier. A separate path walks the chunks just for the ICC profile and builds no picture.
 */
#include "imaging/SysPng.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstring>

#include "core/cvStream.h"
#include "core/cvUTF8.h"

namespace cv {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kCrcBytes = 4;
constexpr size_t kHeaderBytes = 13;
constexpr size_t kInputBlock = 65535;
constexpr size_t kMaxTransparencyBytes = 256;
constexpr size_t kMaxPaletteBytes = kPngPaletteEntries * 3;
constexpr size_t kIccpHeadBytes = 81;
// The gAMA chunk stores gamma as an integer in units of 1/100000, so 45455 means 0.45455.
constexpr double kGammaUnit = 100000.0;
constexpr double kDisplayGamma = 2.2;
// Least free room InflateBlock keeps in its output before each inflate call.
constexpr size_t kInflateStep = 256;

// The Adam7 passes: first column, first row, column step, row step.
struct TAdamPass {
  uint32_t X0, Y0, DX, DY;
};
// The passes cover an 8 by 8 block exactly once: 1 + 1 + 2 + 4 + 8 + 16 + 32 = 64 pixels. Only the
// last one has a column step of 1, so its rows are complete picture rows.
constexpr TAdamPass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::u16string PngText(const char* text) { return Utf8ToUtf16(text); }

// PNG marks a chunk that a decoder must understand by an upper-case first letter.
bool IsCritical(const std::string& name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

TRef<TChunk> CreateChunk(const std::string& name, TPNGObject* owner) {
  // Registered chunk classes; any other name is kept as a plain chunk.
  if (name == "IEND") return TRef<TChunk>::Adopt(New<TChunkIEND>(owner));
  if (name == "IHDR") return TRef<TChunk>::Adopt(New<TChunkIHDR>(owner));
  if (name == "IDAT") return TRef<TChunk>::Adopt(New<TChunkIDAT>(owner));
  if (name == "PLTE") return TRef<TChunk>::Adopt(New<TChunkPLTE>(owner));
  if (name == "gAMA") return TRef<TChunk>::Adopt(New<TChunkgAMA>(owner));
  if (name == "tRNS") return TRef<TChunk>::Adopt(New<TChunktRNS>(owner));
  if (name == "tIME") return TRef<TChunk>::Adopt(New<TChunktIME>(owner));
  if (name == "tEXt") return TRef<TChunk>::Adopt(New<TChunktEXt>(owner));
  if (name == "zTXt") return TRef<TChunk>::Adopt(New<TChunkzTXt>(owner));
  // An unknown critical chunk stops the load, since the picture can't be decoded correctly without
  // it; an unknown ancillary one is kept with its raw bytes.
  if (IsCritical(name)) throw EPNGUnknownCriticalChunk();
  return TRef<TChunk>::Adopt(New<TChunk>(owner));
}

uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Whether the image-data reader can copy rows of this pairing.
bool HasRowCopier(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case kPngColorGrey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPngColorPalette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kPngColorRGB:
    case kPngColorGreyAlpha:
    case kPngColorRGBAlpha:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Distance in bytes to the same sample of the pixel on the left, as the filters need it: 3 for
// 8-bit RGB, 6 for 16-bit RGB. Pixels packed below 8 bits count as 1, because the filters work on
// bytes and not on pixels.
int32_t BytesPerCompletePixel(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case kPngColorGrey:
      return depth == 16 ? 2 : 1;
    case kPngColorRGB:
      return depth * 3 / 8;
    case kPngColorGreyAlpha:
      return depth / 4;
    case kPngColorRGBAlpha:
      return depth / 2;
    default:
      return 1;
  }
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. With a = 10,
// b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is chosen. The order of
// the tests settles ties and must stay, since the encoder made the same choice.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  int p = int(a) + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// The average and Paeth filters of pixels of 3 or 4 bytes, a pixel at a
// time with its bytes side by side: each pixel needs the one before it
// unfiltered, but its bytes are independent. Exactly the scalar results.
// SSE2 is part of every x86-64 processor.
// Three bytes are put together in registers: a copy of three bytes goes
// through memory, and reading it back whole waits for the narrow writes.
template <size_t Bpp>
__m128i LoadPixel(const uint8_t* p) {
  uint32_t v;
  if constexpr (Bpp == 4) {
    std::memcpy(&v, p, 4);
  } else {
    uint16_t low;
    std::memcpy(&low, p, 2);
    // The third byte goes to bits 16 to 23 and the top byte stays 0, so no byte beyond the pixel
    // is read, even at the end of a row.
    v = low | uint32_t(p[2]) << 16;
  }
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t Bpp>
void StorePixel(uint8_t* p, __m128i v) {
  // For 3-byte pixels the fourth byte is dropped here; writing it would overwrite the first byte
  // of the next pixel, which is still filtered.
  const auto bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  if constexpr (Bpp == 4) {
    std::memcpy(p, &bits, 4);
  } else {
    const auto low = static_cast<uint16_t>(bits);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<uint8_t>(bits >> 16);
  }
}

// Here a holds the pixel just unfiltered and starts at zero, which gives the first pixel half of
// the one above. With a = 3 and b = 4 the rounding average is 4, the low bit of a xor b is 1, and
// the result is 3, as the scalar shift gives.
template <size_t Bpp>
void UnfilterAverage(uint8_t* row, const uint8_t* prev, size_t count) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i + Bpp <= count; i += Bpp) {
    const __m128i b = LoadPixel<Bpp>(prev + i);
    // The rounding average less its rounding: (a + b) >> 1 in bytes.
    const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(LoadPixel<Bpp>(row + i), average);
    StorePixel<Bpp>(row + i, a);
  }
}

// The distances are taken without forming the estimate: a + b - c less a is b - c, less b is a -
// c, and less c is a + b - 2c. They can reach 510 in size, which is why the bytes are widened to
// 16 bits.
template <size_t Bpp>
void UnfilterPaeth(uint8_t* row, const uint8_t* prev, size_t count) {
  const __m128i zero = _mm_setzero_si128();
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  auto select = [](__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  };
  // Left and upper left as 16-bit lanes; none before the first pixel,
  // where the predictor is the pixel above.
  __m128i a = zero, c = zero;
  for (size_t i = 0; i + Bpp <= count; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(prev + i), zero);
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    // Ties go to the left, then to the one above.
    const __m128i predictor =
        select(_mm_cmpeq_epi16(pa, smallest), a, select(_mm_cmpeq_epi16(pb, smallest), b, c));
    // The predictor lanes hold 0 to 255, so packing them doesn't clip, and the byte addition wraps
    // modulo 256 as the PNG filters require.
    const __m128i pixel = _mm_add_epi8(LoadPixel<Bpp>(row + i), _mm_packus_epi16(predictor, zero));
    StorePixel<Bpp>(row + i, pixel);
    // Both neighbours move on one pixel: left becomes the unfiltered result, upper left the pixel
    // that was above.
    a = _mm_unpacklo_epi8(pixel, zero);
    c = b;
  }
}
#endif

// Undoes a row's filter in place. Both pointers are to the first data byte, with the filter type
// one byte before row, and prev must already be unfiltered. For the first row of a pass the caller
// supplies zeros as prev.
void Unfilter(uint8_t* row, const uint8_t* prev, size_t count, size_t bpp) {
#if defined(__SSE2__)
  const uint8_t filter = row[-1];
  // The vector loops handle whole pixels only, so a count that isn't a multiple of bpp goes to the
  // scalar code, which leaves no tail bytes filtered.
  if ((filter == 3 || filter == 4) && (bpp == 3 || bpp == 4) && count % bpp == 0) {
    if (filter == 3)
      bpp == 3 ? UnfilterAverage<3>(row, prev, count) : UnfilterAverage<4>(row, prev, count);
    else
      bpp == 3 ? UnfilterPaeth<3>(row, prev, count) : UnfilterPaeth<4>(row, prev, count);
    return;
  }
#endif
  switch (row[-1]) {
    case 1:
      // The first bpp bytes have no left neighbour, which counts as zero, so they are already
      // right. The loop must run upwards, as each byte needs the finished one bpp before it.
      for (size_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < count; ++i) row[i] = uint8_t(row[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp && i < count; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      break;
    case 4:
      // With left and upper left both zero the Paeth choice is the byte above, so the first pixel
      // takes it directly.
      for (size_t i = 0; i < bpp && i < count; ++i) row[i] = uint8_t(row[i] + prev[i]);
      for (size_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
      break;
    // Type 0 means unfiltered; any other unlisted value also leaves the row as it is.
    default:
      break;
  }
}

// Inflated bytes of a run of IDAT chunks, fetched chunk by chunk.
class TIdatInflater {
 public:
  // The stream must stand at the first data byte of the first IDAT chunk, just after its length
  // and name, because the chunk's end is worked out from the current position.
  TIdatInflater(TByteReader& stream, uint32_t firstSize) : stream_(stream) {
    chunkEnd_ = ChunkEnd(firstSize);
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    int code = inflateInit(&zs_);
    if (code != Z_OK) throw EPNGZLIBError(code);
  }
  ~TIdatInflater() { inflateEnd(&zs_); }
  TIdatInflater(const TIdatInflater&) = delete;
  TIdatInflater& operator=(const TIdatInflater&) = delete;

  // Fills up to count bytes; fewer when the data or the file ended.
  size_t Read(uint8_t* out, size_t count) {
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(count);
    // Input left over from one call stays in zs_ for the next, so a row may span several chunks
    // and a chunk may hold many rows.
    while (zs_.avail_out > 0 && !streamEnd_) {
      if (zs_.avail_in == 0 && !Refill()) break;
      int code = inflate(&zs_, Z_NO_FLUSH);
      if (code == Z_STREAM_END) {
        // A finished zlib stream makes later calls return 0 without touching the input and without
        // marking the data as truncated.
        streamEnd_ = true;
      } else if (code != Z_OK && !(code == Z_BUF_ERROR && zs_.avail_in == 0)) {
        throw EPNGZLIBError(code);
      }
    }
    return count - zs_.avail_out;
  }

  // Leaves the stream after the CRC of the current IDAT chunk.
  void Finish() {
    // Seeking covers compressed data left unread, for instance when all rows were filled before
    // the chunk ended.
    stream_.Seek(chunkEnd_);
    uint8_t crc[kCrcBytes];
    if (stream_.Read(crc, kCrcBytes) != kCrcBytes) truncated_ = true;
  }

  bool Truncated() const { return truncated_; }

 private:
  size_t ChunkEnd(uint32_t size) {
    // A chunk that claims more bytes than remain is cut at the end of the file, so whatever is
    // there can still be decoded.
    if (size > stream_.Remaining()) return stream_.Size();
    return stream_.Position + size;
  }

  // Gives inflate its next block of input, stepping into the next IDAT chunk when the current one
  // is used up. Returns false and marks truncation when the file ends first.
  bool Refill() {
    // A loop and not a single test, because an IDAT chunk may be empty and the next one must then
    // be opened as well.
    while (stream_.Position >= chunkEnd_) {
      if (stream_.Remaining() == 0 || chunkEnd_ >= stream_.Size()) {
        truncated_ = true;
        return false;
      }
      // Twelve bytes in one read: the CRC of the finished chunk, then the length and the name of
      // the next.
      uint8_t head[kCrcBytes + 8];
      if (stream_.Read(head, sizeof head) != sizeof head) {
        truncated_ = true;
        return false;
      }
      // The zlib stream still wants data, but another kind of chunk follows; that counts as
      // missing image parts, unlike a file that simply stops.
      if (std::memcmp(head + kCrcBytes + 4, "IDAT", 4) != 0) throw EPNGMissingMultipleIDAT();
      chunkEnd_ = ChunkEnd(BE32(head + kCrcBytes));
    }
    auto block = stream_.Take(std::min(kInputBlock, chunkEnd_ - stream_.Position));
    if (block.empty()) {
      truncated_ = true;
      return false;
    }
    // zlib keeps this pointer after the function returns, so the bytes must outlive the local
    // block variable. The cast only satisfies zlib's signature; inflate doesn't write to its
    // input.
    zs_.next_in = const_cast<Bytef*>(block.data());
    zs_.avail_in = static_cast<uInt>(block.size());
    return true;
  }

  TByteReader& stream_;
  z_stream zs_{};
  size_t chunkEnd_ = 0;
  bool streamEnd_ = false;
  bool truncated_ = false;
};

// Copies one unfiltered row of a pass into the picture.
class TRowCopier {
 public:
  // An RGB picture gets an alpha plane only when a tRNS chunk is already loaded; that chunk then
  // names the one colour to be transparent. Pictures with their own alpha channel had their plane
  // set up by the header.
  TRowCopier(TPNGObject* png, TChunkIHDR* header) : png_(png), h_(header) {
    if (h_->ColorType == kPngColorRGB) {
      if (auto* trns = png->FindChunk<TChunktRNS>()) {
        keyed_ = true;
        for (int i = 0; i < 3; ++i) key_[i] = trns->ColorSample(i);
        h_->AlphaPlane.Reset(size_t(h_->Width) * h_->Height);
      }
    }
  }

  // Spreads count pixels over row y, starting at column x0 and moving dx columns each time. For
  // 16-bit samples the first, high byte is kept and the low one dropped. Palette and grey values
  // go in without gamma, which their palette entries already carry.
  void Copy(const uint8_t* src, uint32_t y, uint32_t x0, uint32_t dx, uint32_t count) {
    uint8_t* out = png_->Scanline(static_cast<int32_t>(y));
    uint8_t* alpha = h_->AlphaPlane.Empty() ? nullptr : png_->AlphaScanline(static_cast<int32_t>(y));
    const uint8_t* g = png_->GammaTable;
    const bool wide = h_->BitDepth == 16;
    const size_t step = wide ? 2 : 1;
    switch (h_->ColorType) {
      case kPngColorGrey:
      case kPngColorPalette:
        if (h_->BitDepth < 8) {
          CopyPacked(src, out, x0, dx, count);
        } else {
          for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) out[x] = src[i * step];
        }
        break;
      case kPngColorGreyAlpha:
        for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
          out[x] = src[i * 2 * step];
          alpha[x] = src[i * 2 * step + step];
        }
        break;
      case kPngColorRGB:
      case kPngColorRGBAlpha: {
        const bool hasAlpha = h_->ColorType == kPngColorRGBAlpha;
        const size_t pixelBytes = (hasAlpha ? 4 : 3) * step;
        for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
          const uint8_t* s = src + i * pixelBytes;
          uint8_t* o = out + size_t(x) * 3;
          // PNG stores red first and the DIB blue first, hence the reversed order. Gamma applies
          // to the colours but not to alpha.
          o[0] = g[s[2 * step]];
          o[1] = g[s[step]];
          o[2] = g[s[0]];
          if (hasAlpha)
            alpha[x] = s[3 * step];
          else if (keyed_)
            alpha[x] = MatchesKey(s) ? 0 : 255;
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  void CopyPacked(const uint8_t* src, uint8_t* out, uint32_t x0, uint32_t dx, uint32_t count) {
    const uint32_t depth = h_->BitDepth;
    // Source and destination pack pixels alike when a row is complete, as in a picture without
    // interlacing or in the last Adam7 pass, so whole bytes can be copied.
    if (dx == 1 && x0 == 0) {
      std::memcpy(out, src, (size_t(count) * depth + 7) / 8);
      return;
    }
    const uint32_t perByte = 8 / depth;
    const uint32_t mask = (1u << depth) - 1;
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
      // Pixels are packed from the high bit down. At depth 2, pixel 5 is in byte 1 with a shift of
      // 8 - 2 * (1 + 1) = 4, so its bits are 5 and 4.
      uint32_t v = (src[i / perByte] >> (8 - depth * (i % perByte + 1))) & mask;
      uint32_t shift = 8 - depth * (x % perByte + 1);
      uint8_t& o = out[x / perByte];
      // Only this pixel's bits are replaced, because its neighbours in the byte may come from
      // other Adam7 passes.
      o = uint8_t((o & ~(mask << shift)) | (v << shift));
    }
  }

  // Compares the raw samples, before gamma and at full 16-bit precision; comparing just the high
  // bytes would make nearby colours transparent too.
  bool MatchesKey(const uint8_t* s) const {
    if (h_->BitDepth == 16) {
      for (int i = 0; i < 3; ++i)
        if (((s[2 * i] << 8) | s[2 * i + 1]) != key_[i]) return false;
      return true;
    }
    return s[0] == key_[0] && s[1] == key_[1] && s[2] == key_[2];
  }

  TPNGObject* png_;
  TChunkIHDR* h_;
  bool keyed_ = false;
  uint16_t key_[3] = {};
};

}  // namespace

// The default text suits GetPaletteEntry, which throws this class directly; the derived errors
// pass their own.
EPngError::EPngError() : Exception(PngText("There is no such palette entry.")) {}

#define CV_PNG_ERROR_TEXT(name, text) \
  name::name() : EPngError(PngText(text)) {}
CV_PNG_ERROR_TEXT(EPngUnexpectedEnd,
                  "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end "
                  "of the file.")
CV_PNG_ERROR_TEXT(EPngInvalidIHDR,
                  "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of "
                  "data (ihdr) might be corrupted")
CV_PNG_ERROR_TEXT(EPNGMissingMultipleIDAT,
                  "This \"Portable Network Graphics\" image is invalid because it has missing image parts.")
CV_PNG_ERROR_TEXT(EPNGInvalidPalette, "The \"Portable Network Graphics\" image contains an invalid palette.")
CV_PNG_ERROR_TEXT(EPNGInvalidFileHeader,
                  "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
                  "invalid header. This file may be corruped, try obtaining it again.")
CV_PNG_ERROR_TEXT(EPNGIHDRNotFirst,
                  "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk "
                  "is not the first)")
CV_PNG_ERROR_TEXT(EPNGSizeExceeds,
                  "This \"Portable Network Graphics\" image is not supported because either it's width or height "
                  "exceeds the maximum size, which is 65535 pixels length.")
CV_PNG_ERROR_TEXT(EPNGUnknownCriticalChunk,
                  "This \"Portable Network Graphics\" image contains an unknown critical part which could not be "
                  "decoded.")
CV_PNG_ERROR_TEXT(EPNGUnknownCompression,
                  "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which "
                  "could not be decoded.")
CV_PNG_ERROR_TEXT(EPNGUnknownInterlace,
                  "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
                  "decoded.")
CV_PNG_ERROR_TEXT(EPNGNoImageData, "This \"Portable Network Graphics\" image contains no data.")
CV_PNG_ERROR_TEXT(EPNGHeaderNotPresent,
                  "This operation is not valid because the current image contains no valid header.")
#undef CV_PNG_ERROR_TEXT

EPNGZLIBError::EPNGZLIBError(int zlibCode)
    : EPngError(PngText("Could not decompress the image because it contains invalid compressed data.\r\n "
                        "Description: ") +
                PngText(zError(zlibCode))) {}

// DataSize keeps the length the chunk claims, while Data can be shorter if the file ends early.
// The derived loaders that index Data therefore test Data.size().
void TChunk::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  Name = name;
  DataSize = size;
  auto bytes = stream.Take(size);
  Data.assign(bytes.begin(), bytes.end());
  stream.Skip(kCrcBytes);
}

// Validates the fixed fields first and only then creates the bitmap, so an oversized or
// unsupported picture is refused before memory is taken for it.
void TChunkIHDR::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (Data.size() < kHeaderBytes) throw EPngInvalidIHDR();
  Width = BE32(Data.data());
  Height = BE32(Data.data() + 4);
  BitDepth = Data[8];
  ColorType = Data[9];
  CompressionMethod = Data[10];
  FilterMethod = Data[11];
  InterlaceMethod = Data[12];
  if (Width > kPngMaxSide || Height > kPngMaxSide) throw EPNGSizeExceeds();
  if (CompressionMethod != 0) throw EPNGUnknownCompression();
  if (InterlaceMethod > 1) throw EPNGUnknownInterlace();
  CheckPicturePixels(Width, Height);
  Owner->InterlaceMethod = InterlaceMethod;
  switch (ColorType) {
    case kPngColorRGB:
    case kPngColorRGBAlpha:
      // The DIB holds 24 bits per pixel with or without alpha, which has a plane of its own;
      // 16-bit samples are reduced to 8.
      BitCount = 24;
      break;
    case kPngColorGrey:
    case kPngColorPalette:
    case kPngColorGreyAlpha:
      BitCount = BitDepth == 16 ? 8 : BitDepth;
      break;
    default:
      BitCount = 0;
      break;
  }
  HasPalette = ColorType == kPngColorGrey || ColorType == kPngColorPalette || ColorType == kPngColorGreyAlpha;
  BytesPerRow = SysPngTypes::DibRowBytes(Width, BitCount);
  // Releases a bitmap from an earlier load before its handles are overwritten.
  FreeImage();
  BitmapInfo = {};
  BitmapInfo.biSize = sizeof BitmapInfo;
  BitmapInfo.biWidth = static_cast<LONG>(Width);
  // A positive height makes the DIB bottom-up; Scanline depends on this when it flips the row
  // number.
  BitmapInfo.biHeight = static_cast<LONG>(Height);
  BitmapInfo.biPlanes = 1;
  BitmapInfo.biBitCount = static_cast<WORD>(BitCount);
  BitmapInfo.biCompression = BI_RGB;
  DC = SysPngTypes::CreateCompatibleDC();
  BitmapObject = SysPngTypes::CreateDIBSection(DC, BitmapInfo, 0, ImageData);
  if (ColorType == kPngColorGreyAlpha || ColorType == kPngColorRGBAlpha)
    AlphaPlane.Reset(size_t(Width) * Height);
  else
    AlphaPlane.Clear();
}

// Each handle is cleared as it is handed over, so a repeated call can't delete it twice. ImageData
// points into the DIB section's memory, which goes with the bitmap, so it is only reset.
void TChunkIHDR::FreeImage() {
  SysPngTypes::DeleteObject(std::exchange(BitmapObject, nullptr));
  SysPngTypes::DeleteDC(std::exchange(DC, nullptr));
  ImageData = nullptr;
}

void TChunkIHDR::Dispose() {
  FreeImage();
  AlphaPlane.Clear();
  TChunk::Dispose();
}

// Decodes the picture straight into the header's bitmap and doesn't call the base loader, so Data
// stays empty for this chunk. It also consumes the IDAT chunks that follow, as far as the
// compressed stream needs them.
void TChunkIDAT::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  Name = name;
  DataSize = size;
  TChunkIHDR* h = Owner->Header();
  // Must precede the code below, which counts on a supported depth: a depth of 0, for example,
  // would give one grey level and a division by zero.
  if (!HasRowCopier(h->ColorType, h->BitDepth)) throw EPngInvalidIHDR();
  if (h->HasPalette && h->ColorType != kPngColorPalette) {
    // Grey pictures get an evenly spaced ramp as palette: at depth 2 the entries are 0, 85, 170
    // and 255, each then sent through the gamma table. It is built here and not with the header,
    // because gAMA comes between the two.
    const uint32_t levels = 1u << h->BitCount;
    for (uint32_t i = 0; i < levels; ++i) {
      uint8_t v = Owner->GammaTable[i * 255 / (levels - 1)];
      h->Palette[i] = {v, v, v, 0};
    }
  }
  const size_t bpp = static_cast<size_t>(BytesPerCompletePixel(h->ColorType, h->BitDepth));
  TRowCopier copier(Owner, h);
  TIdatInflater inflater(stream, size);
  // No pass is wider than the picture, so buffers of this size serve every pass.
  const size_t fullRowBytes = static_cast<size_t>(BytesForPixels(static_cast<int32_t>(h->Width), h->ColorType,
                                                                  h->BitDepth));
  // One filter byte before each row; the previous row starts zeroed.
  std::vector<uint8_t> rowA(fullRowBytes + 1), rowB(fullRowBytes + 1);
  const bool interlaced = h->InterlaceMethod == 1;
  const int passes = interlaced ? 7 : 1;
  bool ended = false;
  for (int p = 0; p < passes && !ended; ++p) {
    const TAdamPass pass = interlaced ? kAdam7[p] : TAdamPass{0, 0, 1, 1};
    // Small pictures have empty passes, which take up no bytes in the stream, not even a filter
    // byte. The test also keeps the unsigned subtractions below from wrapping.
    if (h->Width <= pass.X0 || h->Height <= pass.Y0) continue;
    // Rounds up, so a partly filled step still counts: with width 5 the second pass starts at
    // column 4 and has (5 - 4 + 7) / 8 = 1 pixel.
    const uint32_t passWidth = (h->Width - pass.X0 + pass.DX - 1) / pass.DX;
    const uint32_t passHeight = (h->Height - pass.Y0 + pass.DY - 1) / pass.DY;
    const size_t rowBytes = static_cast<size_t>(BytesForPixels(static_cast<int32_t>(passWidth), h->ColorType,
                                                                h->BitDepth));
    uint8_t* cur = rowA.data();
    uint8_t* prev = rowB.data();
    // Filters don't reach across passes, so the row above the first one of each pass must be zero
    // again.
    std::memset(prev, 0, rowBytes + 1);
    for (uint32_t r = 0; r < passHeight; ++r) {
      size_t got = inflater.Read(cur, rowBytes + 1);
      if (got == 0) {
        ended = true;
        break;
      }
      // A row cut short is padded with zeros and still shown, after which decoding stops; the rows
      // decoded so far are kept.
      if (got < rowBytes + 1) std::memset(cur + got, 0, rowBytes + 1 - got);
      Unfilter(cur + 1, prev + 1, rowBytes, bpp);
      copier.Copy(cur + 1, pass.Y0 + r * pass.DY, pass.X0, pass.DX, passWidth);
      // The row just unfiltered becomes the one above for the next row, and the older buffer is
      // reused.
      std::swap(cur, prev);
      if (got < rowBytes + 1) {
        ended = true;
        break;
      }
    }
  }
  inflater.Finish();
  if (inflater.Truncated()) Owner->Truncated = true;
}

void TChunkPLTE::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (size % 3 != 0 || size > kMaxPaletteBytes) throw EPNGInvalidPalette();
  // Counted from the bytes present, so a palette cut off by the end of the file yields only its
  // complete entries.
  Count = static_cast<int32_t>(Data.size() / 3);
  TChunkIHDR* h = Owner->Header();
  const uint8_t* g = Owner->GammaTable;
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* e = Data.data() + 3 * i;
    // Entries are stored blue first and with gamma applied, so a gAMA chunk must come before PLTE
    // to have an effect on them.
    h->Palette[i] = {g[e[2]], g[e[1]], g[e[0]], 0};
  }
}

TPngPaletteEntry TChunkPLTE::GetPaletteEntry(int32_t index) const {
  // Count is the number of entries the chunk supplied, so unused slots of the header's palette
  // can't be read through here.
  if (index < 0 || index >= Count) throw EPngError();
  return Owner->Header()->Palette[index];
}

void TChunkgAMA::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  uint32_t value = Data.size() == 4 ? BE32(Data.data()) : 1;
  // A gamma of zero would divide by zero below; the tables keep their present contents.
  if (value == 0) return;
  // Combines the file's gamma with a display gamma of 2.2. A stored 45455 gives an exponent of
  // about 1 and hardly changes anything; a stored 100000 gives 1 / 2.2, which turns 128 into 186.
  const double e = 1.0 / (value / kGammaUnit * kDisplayGamma);
  for (int i = 0; i < 256; ++i) {
    double x = i / 255.0;
    double power = e == 0 ? 1.0 : (x == 0 ? 0.0 : std::exp(e * std::log(x)));
    auto v = static_cast<uint8_t>(std::nearbyint(255.0 * power));
    Owner->GammaTable[i] = v;
    // When several inputs share an output, the highest one wins: with a stored 100000 both 127 and
    // 128 become 186, and the inverse of 186 is 128. Outputs that no input reaches keep their
    // previous inverse.
    Owner->InverseGamma[v] = static_cast<uint8_t>(i);
  }
}

void TChunktRNS::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (size > kMaxTransparencyBytes) throw EPNGInvalidPalette();
  // The chunk may list fewer entries than the palette has; those left out count as opaque.
  std::memset(Alpha, 255, sizeof Alpha);
  if (!Data.empty()) std::memcpy(Alpha, Data.data(), Data.size());
  uint8_t colorType = Owner->Header()->ColorType;
  if (colorType == kPngColorGrey || colorType == kPngColorRGB) {
    // For grey and RGB the data is one colour to be made transparent, not a list of alphas, so
    // transparency is on or off.
    BitTransparency = true;
  } else if (colorType == kPngColorPalette) {
    int opaqueless = 0;
    // With a palette, transparency counts as on or off when exactly one listed entry is below 255,
    // and as partial otherwise.
    for (uint8_t a : Data) opaqueless += a != 255;
    BitTransparency = opaqueless == 1;
  }
}

// Reads the i-th big-endian 16-bit sample, so i = 1 uses bytes 2 and 3. A sample that isn't
// completely present reads as 0.
uint16_t TChunktRNS::ColorSample(int32_t i) const {
  size_t at = size_t(i) * 2;
  if (at + 1 >= Data.size()) return 0;
  return static_cast<uint16_t>((Data[at] << 8) | Data[at + 1]);
}

void TChunktIME::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // A chunk of another length leaves the date and time fields untouched.
  if (Data.size() != 7) return;
  Year = static_cast<uint16_t>((Data[0] << 8) | Data[1]);
  Month = Data[2];
  Day = Data[3];
  Hour = Data[4];
  Minute = Data[5];
  Second = Data[6];
}

void TChunktEXt::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (Data.size() <= 2) return;
  auto zero = std::find(Data.begin(), Data.end(), uint8_t(0));
  Keyword.assign(Data.begin(), zero);
  // Without a zero byte the whole chunk is taken as the keyword and Text is left alone.
  if (zero != Data.end()) Text.assign(zero + 1, Data.end());
}

void TChunkzTXt::LoadFromStream(TByteReader& stream, const std::string& name, uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (Data.size() <= 3) return;
  auto zero = std::find(Data.begin(), Data.end(), uint8_t(0));
  Keyword.assign(Data.begin(), zero);
  // The byte after the keyword's zero names the compression method, and only 0, zlib's deflate, is
  // accepted.
  if (zero == Data.end() || zero + 1 == Data.end() || zero[1] != 0) return;
  std::vector<uint8_t> text;
  std::string message;
  size_t start = static_cast<size_t>(zero - Data.begin()) + 2;
  // Text that fails to inflate is dropped without an error, since the picture doesn't depend on
  // it; the keyword stays.
  if (InflateBlock(std::span<const uint8_t>(Data).subspan(start), text, message)) Text.assign(text.begin(), text.end());
}

TPNGObject::TPNGObject() {
  FilterSet = 2;
  CompressionLevel = 7;
  MaxIdatSize = 65535;
  // Sets up the identity gamma tables. Clear leaves the three settings above alone, so they last
  // from one load to the next.
  Clear();
}

void TPNGObject::Dispose() {
  Chunks.clear();
  TRefObject::Dispose();
}

void TPNGObject::Clear() {
  Chunks.clear();
  Truncated = false;
  // Identity tables mean no correction; without this reset, a picture lacking gAMA would be drawn
  // with the gamma of the one loaded before it.
  for (int i = 0; i < 256; ++i) GammaTable[i] = InverseGamma[i] = static_cast<uint8_t>(i);
}

// Reads chunks until IEND, or until the image data turns out to be cut off. On an exception the
// chunks read so far remain in the list.
void TPNGObject::LoadFromStream(TByteReader& stream) {
  Clear();
  uint8_t signature[8];
  if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0) throw EPNGInvalidFileHeader();
  bool idatSeen = false;
  for (int i = 1;; ++i) {
    uint32_t length;
    char nameBytes[4];
    if (!stream.ReadBE32(length) || stream.Read(nameBytes, 4) != 4) throw EPngUnexpectedEnd();
    std::string name(nameBytes, 4);
    if (i == 1 && name != "IHDR") throw EPNGIHDRNotFirst();
    // The first IDAT chunk has already read on through its followers as far as it needed, so any
    // IDAT met here is surplus.
    if (name == "cHRM" || (name == "IDAT" && idatSeen)) {
      stream.Skip(uint64_t(length) + kCrcBytes);
      continue;
    }
    TRef<TChunk> chunk = CreateChunk(name, this);
    // The chunk joins the list before it loads. IHDR therefore comes first, where Header() looks
    // for it when later chunks load.
    Chunks.push_back(chunk);
    chunk->LoadFromStream(stream, name, length);
    if (name == "IDAT") {
      idatSeen = true;
      // Stopping here keeps the partial picture; looking for another chunk at the end of the file
      // would raise EPngUnexpectedEnd instead.
      if (Truncated) break;
    }
    if (name == "IEND") break;
  }
  if (!idatSeen) throw EPNGNoImageData();
}

// Reads the stream's bytes into memory and parses them there, then moves the stream to just after
// the last byte the parser used, on failure as well, so a caller can go on reading what follows
// the PNG.
void TPNGObject::LoadFromStream(TStream* stream) {
  const int64_t start = stream->GetPosition();
  const auto bytes = ReadStreamBytes(stream, INT64_MAX);
  TByteReader reader{bytes};
  try {
    LoadFromStream(reader);
  } catch (...) {
    stream->SetPosition(start + int64_t(reader.Position));
    throw;
  }
  stream->SetPosition(start + int64_t(reader.Position));
}

// Gives 0 while no header is loaded, where Header() would throw.
uint32_t TPNGObject::Width() const {
  auto* h = Chunks.empty() ? nullptr : dynamic_cast<TChunkIHDR*>(Chunks.front().Get());
  return h ? h->Width : 0;
}

uint32_t TPNGObject::Height() const {
  auto* h = Chunks.empty() ? nullptr : dynamic_cast<TChunkIHDR*>(Chunks.front().Get());
  return h ? h->Height : 0;
}

TChunkIHDR* TPNGObject::Header() const {
  auto* h = Chunks.empty() ? nullptr : dynamic_cast<TChunkIHDR*>(Chunks.front().Get());
  if (!h) throw EPNGHeaderNotPresent();
  return h;
}

uint8_t* TPNGObject::Scanline(int32_t y) const {
  TChunkIHDR* h = Header();
  // Rows are stored bottom-up, so in a picture 10 rows high y = 0 is the tenth row in memory. The
  // caller must keep y between 0 and Height - 1.
  return h->ImageData + size_t(h->Height - 1 - uint32_t(y)) * size_t(h->BytesPerRow);
}

uint8_t* TPNGObject::AlphaScanline(int32_t y) const {
  TChunkIHDR* h = Header();
  if (h->AlphaPlane.Empty()) return nullptr;
  // Unlike the bitmap, the alpha plane runs from the top down and has no padding between its rows.
  return h->AlphaPlane.Data() + size_t(y) * h->Width;
}

int32_t TPNGObject::TransparencyMode() const {
  TChunkIHDR* h = Header();
  switch (h->ColorType) {
    case kPngColorGreyAlpha:
    case kPngColorRGBAlpha:
      return kPngTransparencyPartial;
    case kPngColorGrey:
    case kPngColorRGB:
      return FindChunk<TChunktRNS>() ? kPngTransparencyBit : kPngTransparencyNone;
    case kPngColorPalette:
      // TChunktRNS decided this when it loaded, by counting the entries that aren't fully opaque.
      if (auto* trns = FindChunk<TChunktRNS>()) return trns->BitTransparency ? kPngTransparencyBit : kPngTransparencyPartial;
      return kPngTransparencyNone;
    default:
      return kPngTransparencyNone;
  }
}

int32_t BytesForPixels(int32_t pixels, uint8_t colorType, uint8_t bitDepth) {
  const int64_t p = pixels;
  switch (colorType) {
    case kPngColorGrey:
    case kPngColorPalette:
      // Packed pixels round up to whole bytes: three pixels of 4 bits need (12 + 7) / 8 = 2. The
      // other types have samples of 8 or 16 bits, so their sizes divide evenly.
      return static_cast<int32_t>((p * bitDepth + 7) / 8);
    case kPngColorRGB:
      return static_cast<int32_t>(p * bitDepth * 3 / 8);
    case kPngColorGreyAlpha:
      return static_cast<int32_t>(p * bitDepth * 2 / 8);
    case kPngColorRGBAlpha:
      return static_cast<int32_t>(p * bitDepth * 4 / 8);
    default:
      return 0;
  }
}

// Inflates a complete zlib stream whose output size isn't known beforehand. On failure message
// says why, and once inflating has begun the output is emptied rather than left half filled. Bytes
// after the end of the stream are ignored.
bool InflateBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output, std::string& message) {
  z_stream zs{};
  int code = inflateInit(&zs);
  if (code != Z_OK) {
    message = zError(code);
    return false;
  }
  output.clear();
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  size_t used = 0;
  for (;;) {
    // Doubling keeps the number of reallocations low: the buffer goes from 256 to 512 to 1024
    // bytes as it fills. It may move when it grows, so next_out is set again from used on every
    // turn.
    if (output.size() - used < kInflateStep) output.resize(std::max(output.size() * 2, used + kInflateStep));
    zs.next_out = output.data() + used;
    zs.avail_out = static_cast<uInt>(output.size() - used);
    code = inflate(&zs, Z_NO_FLUSH);
    used = output.size() - zs.avail_out;
    if (code == Z_STREAM_END) break;
    if (code != Z_OK) {
      // There is output room on every call, so Z_BUF_ERROR here means the input ended too early;
      // it is reported as bad data.
      message = zs.msg ? zs.msg : zError(code == Z_BUF_ERROR ? Z_DATA_ERROR : code);
      inflateEnd(&zs);
      output.clear();
      return false;
    }
  }
  inflateEnd(&zs);
  output.resize(used);
  return true;
}

// Looks for the first iCCP chunk and returns its inflated profile. A wrong signature, a malformed
// chunk or a failed inflation gives an empty result and no exception.
std::vector<uint8_t> ReadIccProfileFromPng(TByteReader& stream) {
  uint8_t signature[8];
  if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0) return {};
  // Twelve bytes is the size of an empty chunk: length, name and CRC. With fewer left there can't
  // be another one.
  while (stream.Remaining() >= 12) {
    uint32_t length;
    char type[4];
    stream.ReadBE32(length);
    // PNG limits chunk lengths to 31 bits, so the top bit is dropped.
    length &= 0x7FFFFFFF;
    if (stream.Read(type, 4) != 4) return {};
    if (std::memcmp(type, "iCCP", 4) != 0) {
      stream.Skip(uint64_t(length) + kCrcBytes);
      continue;
    }
    const size_t start = stream.Position;
    auto head = stream.Take(kIccpHeadBytes);
    if (head.size() < 2) return {};
    // The profile name must end within the bytes taken, followed by a compression method of 0.
    auto zero = std::find(head.begin(), head.end(), uint8_t(0));
    if (zero == head.end() || zero + 1 == head.end() || zero[1] != 0) return {};
    const size_t nameLength = static_cast<size_t>(zero - head.begin());
    // Guards the subtraction below, which would otherwise wrap when the chunk is shorter than its
    // own name and the two bytes after it.
    if (length < nameLength + 2) return {};
    // Taking the head has moved past the start of the data, so the position is set again. With a
    // name of 11 bytes and a length of 300, the data starts 13 bytes in and is 287 bytes long.
    stream.Seek(start + nameLength + 2);
    auto data = stream.Take(length - nameLength - 2);
    std::vector<uint8_t> profile;
    std::string message;
    if (!InflateBlock(data, profile, message)) return {};
    return profile;
  }
  return {};
}

// Unlike the loader for pictures, this doesn't put the stream back to where parsing stopped; a
// caller that needs the position must save it first.
std::vector<uint8_t> ReadIccProfileFromPng(TStream* stream) {
  const auto bytes = ReadStreamBytes(stream, INT64_MAX);
  TByteReader reader{bytes};
  return ReadIccProfileFromPng(reader);
}

}  // namespace cv

/*
 * Builds bitmaps whose pixels are reached through a table of row addresses, and copies, converts,
 * crops and fills them. SetRows installs size, format and table together; the crop and the wrapper
 * start out empty and call it once their rows are worked out. Views hold a pointer to the object
 * behind their pixels and release it in Dispose only if they were told to own it. New bitmaps come
 * from MakeSysBitmap, by way of the maker link, or straight from CreateDirectSysBitmap, and both
 * put a wrapper over a new TDirectBitmap.
 */
#include "imaging/SysBitmap.h"

#include <algorithm>
#include <cstring>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysBitmap";
constexpr int32_t kPremultiplyNone = 0;
constexpr int32_t kPremultiply255 = 255;
constexpr int32_t kPremultiply256 = 256;
constexpr int32_t kPremultipliedPixelBytes = 4;

TScanLines CropLines(const TRect& rect, TSysBitmap* source, TRect& cut) {
  if (!source) AssertFailure(u"", kUnit, __LINE__);
  if (!IntersectRect(cut, rect, {0, 0, source->Width, source->Height}))
    AssertFailure(u"TCropBitmap.Create - Bitmap is Empty", kUnit, __LINE__);
  TScanLines lines(static_cast<size_t>(cut.Bottom - cut.Top));
  // Rows start at the cut's left edge: cropping a 24-bit source at left 10 and top 4 makes row 0
  // the source's row 4 plus 30 bytes. No pixels are copied, so writes to the crop change the
  // source.
  int64_t shift = int64_t(cut.Left) * source->GetBytesPerPixel();
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = source->ScanLines[static_cast<size_t>(cut.Top) + i] + shift;
  return lines;
}

// Runs before the constructor reads any field of the bitmap, so a null or empty one is caught here
// first.
TScanLines WrapperLines(TDirectBitmap* bitmap) {
  if (!bitmap) AssertFailure(u"TSysDirectWrapper.Create - Bitmap not Assigned", kUnit, __LINE__);
  if (bitmap->Width < 1 || bitmap->Height < 1) AssertFailure(u"TSysDirectWrapper.Create - Bitmap is Empty", kUnit, __LINE__);
  TScanLines lines(static_cast<size_t>(bitmap->Height));
  for (int32_t i = 0; i < bitmap->Height; ++i) lines[static_cast<size_t>(i)] = bitmap->RowAddress(i);
  return lines;
}

// Declared ahead because the link is built from this function and the function in turn uses the
// link.
TBitmap* MakeSysBitmap(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass,
                       TBitmap* source, TProgressHook progress);

// Objects with a lower init_priority are constructed earlier and those without one later, so the
// number fixes the link's place among the program's static objects.
__attribute__((init_priority(211))) TBitmapMakerLink sysBitmapMaker(MakeSysBitmap);

TBitmap* MakeSysBitmap(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass,
                       TBitmap* source, TProgressHook progress) {
  // A request with no class, or for TSysDirectWrapper or one of its ancestors, is served here; one
  // for TCropBitmap, say, is handed on.
  if (bitmapClass && !InheritsFrom(&TSysDirectWrapper::ClassInfo, bitmapClass))
    return sysBitmapMaker.HandOn(width, height, format, bitmapClass, source, progress);
  auto* bitmap = New<TSysDirectWrapper>(New<TDirectBitmap>(width, height, format), true);
  // Set before the copy, so that the hook is in place while CopyFrom reports its progress.
  bitmap->Progress = progress;
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

}  // namespace

// Each entry points to its parent's and so repeats the C++ inheritance by hand; a change to one
// needs the same change to the other.
const TBitmapClassInfo TSysBitmap::ClassInfo = {u"TSysBitmap", &TBitmap::ClassInfo};
const TBitmapClassInfo TRefBitmap::ClassInfo = {u"TRefBitmap", &TSysBitmap::ClassInfo};
const TBitmapClassInfo TCropBitmap::ClassInfo = {u"TCropBitmap", &TRefBitmap::ClassInfo};
const TBitmapClassInfo TSysDirectWrapper::ClassInfo = {u"TSysDirectWrapper", &TSysBitmap::ClassInfo};

TSysBitmap::TSysBitmap(TSize size, TPixelFormat* format, TScanLines scanLines, int32_t pitch) {
  // There must be one row address per line, which also rules out a negative height. The crop and
  // the wrapper pass a zero size with an empty table to satisfy this and call SetRows afterwards.
  if (size.cx < 0 || static_cast<int64_t>(scanLines.size()) != size.cy) AssertFailure(u"", kUnit, __LINE__);
  SetRows(size, format, std::move(scanLines), pitch);
}

// Nothing is checked here: the caller must supply Height addresses that stay valid for as long as
// the bitmap is used.
void TSysBitmap::SetRows(TSize size, TPixelFormat* format, TScanLines scanLines, int32_t pitch) {
  Width = size.cx;
  Height = size.cy;
  ScanLines = std::move(scanLines);
  PixelFormat = format;
  Pitch = pitch;
  // A value of 0 makes the typed line accessors return null before they index the table, which
  // covers a bitmap without rows or format.
  lineBytes_ = ScanLines.empty() || !format ? 0 : format->BytesPerPixel;
}

// Returns the number of bytes copied, not pixels. On a 24-bit bitmap 10 wide, asking for 5 pixels
// at x = 8 with a 20-byte buffer and offset 2 finds room for 6 pixels but only 2 left in the row,
// and returns 6. An offset past the end of the buffer gives 0.
int32_t TSysBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (x < 0 || y < 0 || x >= Width || y >= Height || offset < 0) return 0;
  int32_t bpp = GetBytesPerPixel();
  int64_t room = (static_cast<int64_t>(buffer.size()) - offset) / bpp;
  int64_t n = std::min<int64_t>({count, Width - x, room});
  if (n <= 0) return 0;
  std::memmove(buffer.data() + offset, ScanLines[static_cast<size_t>(y)] + int64_t(x) * bpp,
               static_cast<size_t>(n * bpp));
  return static_cast<int32_t>(n * bpp);
}

void TSysBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (GetBytesPerPixel() != 1) AssertFailure(u"", kUnit, __LINE__);
  GetPixels(buffer, offset, x, y, count);
}

// The offset counts elements here, so it is scaled to bytes for GetPixels, whose result is
// dropped.
void TSysBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (GetBytesPerPixel() != 2) AssertFailure(u"", kUnit, __LINE__);
  GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size_bytes()), offset * 2, x, y,
            count);
}

void TSysBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (GetBytesPerPixel() != 3) AssertFailure(u"", kUnit, __LINE__);
  GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size_bytes()), offset * 3, x, y,
            count);
}

void TSysBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (GetBytesPerPixel() != 4) AssertFailure(u"", kUnit, __LINE__);
  GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size_bytes()), offset * 4, x, y,
            count);
}

// Copies without scaling. The row loop takes one of four routes, by whether the source has a row
// table and whether both bitmaps use the same format object: move, convert, read straight into the
// row, or read into a buffer and convert.
void TSysBitmap::CopyRect(const TRect& destRect, TBitmap* source, TPoint sourcePoint, int32_t premultiply) {
  if (premultiply != kPremultiplyNone && premultiply != kPremultiply255 && premultiply != kPremultiply256)
    AssertFailure(u"Invalid APremultiply parameter Value", kUnit, __LINE__);
  int32_t dx = destRect.Left, dy = destRect.Top;
  int32_t w = destRect.Right - destRect.Left, h = destRect.Bottom - destRect.Top;
  int32_t sx = sourcePoint.X, sy = sourcePoint.Y;
  // The origins and the size come back clipped to both bitmaps; the row loop indexes with them and
  // checks no further.
  if (!ClipCopyRect(dx, dy, w, h, sx, sy, {Width, Height}, {source->Width, source->Height})) return;
  // Premultiplying works on 4-byte B, G, R, A pixels only.
  if (!PixelFormat->HasAlpha || GetBytesPerPixel() != kPremultipliedPixelBytes) premultiply = kPremultiplyNone;
  int32_t bpp = GetBytesPerPixel();
  int32_t sourceBpp = source->GetBytesPerPixel();
  auto* sysSource = dynamic_cast<TSysBitmap*>(source);
  bool sameFormat = source->PixelFormat == PixelFormat;
  TPixelConverter* converter = sameFormat ? nullptr : RequirePixelConverter(PixelFormat, source->PixelFormat);
  std::vector<uint8_t> buffer;
  // One row of scratch space is enough, since it is refilled for each row, and only a source
  // without a row table needs it.
  if (!sameFormat && !sysSource) buffer.resize(static_cast<size_t>(w) * static_cast<size_t>(sourceBpp));
  size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(bpp);
  float progress = 0;
  float step = 1.0f / static_cast<float>(h);
  for (int32_t i = 0; i < h; ++i) {
    // A stop keeps the rows done so far, and the final report of 1 is still sent.
    if (!ReportProgress(this, progress)) break;
    uint8_t* row = ScanLines[static_cast<size_t>(dy + i)] + int64_t(dx) * bpp;
    if (sysSource) {
      const uint8_t* from = sysSource->ScanLines[static_cast<size_t>(sy + i)] + int64_t(sx) * sourceBpp;
      if (sameFormat)
        std::memmove(row, from, rowBytes);
      else
        converter->Convert8(row, from, 0, 0, w);
    } else if (sameFormat) {
      source->GetPixels(std::span<uint8_t>(row, rowBytes), 0, sx, sy + i, w);
    } else {
      source->GetPixels(buffer, 0, sx, sy + i, w);
      converter->Convert8(row, buffer.data(), 0, 0, w);
    }
    // Premultiplying comes after the conversion, when the row already holds pixels in this
    // bitmap's own format.
    if (premultiply == kPremultiply255)
      PremultiplyRow255(row, w);
    else if (premultiply == kPremultiply256)
      PremultiplyRow256(row, w);
    progress += step;
  }
  ReportProgress(this, 1.0f);
}

void TSysBitmap::CopyFrom(TBitmap* source) { CopyRect({0, 0, Width, Height}, source, {0, 0}, kPremultiplyNone); }

// At 4 bytes per pixel the limit is 3072 / 4 = 768 pixels, so a width of 2000 gives 768 and one of
// 100 gives 100. The result is at least 1.
int32_t FillPatternPixels(int32_t width, int32_t bytesPerPixel) {
  return std::max(1, std::min(width, kFillPatternBytes / bytesPerPixel));
}

void TSysBitmap::FillRect(const TRect& rect, uint32_t color) {
  TRect r;
  if (!IntersectRect(r, rect, {0, 0, Width, Height})) return;
  int32_t bpp = GetBytesPerPixel();
  int32_t width = r.Right - r.Left;
  int32_t limit = FillPatternPixels(width, bpp);
  std::vector<uint8_t> pattern(static_cast<size_t>(std::max(kFillPatternBytes, bpp)));
  uint8_t colorBytes[4];
  std::memcpy(colorBytes, &color, sizeof colorBytes);
  // The colour is converted from A8R8G8B8 once; the rest of the fill only copies bytes.
  RequirePixelConverter(PixelFormat, A8R8G8B8)->Convert8(pattern.data(), colorBytes, 0, 0, 1);
  // The filled part doubles each round and the last round is cut to fit: for a limit of 100 it
  // grows 1, 2, 4 and so on to 64, then 100. A round never copies more than is already there, so
  // the two ranges do not overlap.
  for (int32_t have = 1; have < limit;) {
    int32_t more = std::min(have, limit - have);
    std::memcpy(pattern.data() + int64_t(have) * bpp, pattern.data(), static_cast<size_t>(more) * bpp);
    have += more;
  }
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* row = ScanLines[static_cast<size_t>(y)] + int64_t(r.Left) * bpp;
    // A width of 2000 with a 768-pixel pattern is laid in pieces of 768, 768 and 464.
    for (int32_t done = 0; done < width;) {
      int32_t piece = std::min(limit, width - done);
      std::memcpy(row + int64_t(done) * bpp, pattern.data(), static_cast<size_t>(piece) * bpp);
      done += piece;
    }
  }
  ReportProgress(this, 1.0f);
}

TRefBitmap::TRefBitmap(TSize size, TPixelFormat* format, TScanLines scanLines, int32_t pitch, TRefObject* owner,
                       bool ownsOwner)
    : TSysBitmap(size, format, std::move(scanLines), pitch) {
  Owner = owner;
  OwnsOwner = ownsOwner;
}

// The row table may point into the owner's memory, so no pixel may be touched once an owned one is
// released.
void TRefBitmap::Dispose() {
  if (OwnsOwner) cv::Free(std::exchange(Owner, nullptr));
  TSysBitmap::Dispose();
}

// The base starts without rows because the cut is known only after CropLines has checked the
// source. The pitch carries over since the rows keep their spacing. Without ownsSource the caller
// must keep the source alive as long as the crop is used.
TCropBitmap::TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource)
    : TRefBitmap({0, 0}, nullptr, {}, 0, source, ownsSource) {
  TRect cut;
  TScanLines lines = CropLines(rect, source, cut);
  SetRows({cut.Right - cut.Left, cut.Bottom - cut.Top}, source->PixelFormat, std::move(lines), source->Pitch);
}

TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool ownsBitmap)
    : TSysBitmap({0, 0}, nullptr, {}, 0) {
  TScanLines lines = WrapperLines(bitmap);
  SetRows({bitmap->Width, bitmap->Height}, bitmap->PixelFormat, std::move(lines), 0);
  Bitmap = bitmap;
  OwnsBitmap = ownsBitmap;
}

void TSysDirectWrapper::Dispose() {
  // Bitmap becomes null even when it is not owned, unlike Owner in TRefBitmap.
  TDirectBitmap* bitmap = std::exchange(Bitmap, nullptr);
  if (OwnsBitmap) cv::Free(bitmap);
  TSysBitmap::Dispose();
}

// Asks for the base class, so the maker that answers may return any kind of TSysBitmap. A null
// result is passed on to the caller.
TSysBitmap* CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  TBitmap* bitmap = BitmapMaker(width, height, format, &TSysBitmap::ClassInfo, nullptr, TProgressHook{});
  if (!bitmap) return nullptr;
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  if (!sys) {
    // Released before the throw, as the caller never receives a pointer to it.
    bitmap->Free();
    throw TCommonException(u"Invalid class typecast");
  }
  return sys;
}

TSysBitmap* CreateSysBitmapOfSize(TSize size, TPixelFormat* format) { return CreateSysBitmap(size.cx, size.cy, format); }

// Goes around BitmapMaker. Width and height must be at least 1, because WrapperLines rejects an
// empty bitmap.
TSysBitmap* CreateDirectSysBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  return New<TSysDirectWrapper>(New<TDirectBitmap>(width, height, format), true);
}

}  // namespace cv

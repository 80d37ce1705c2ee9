/*
 * Serves pixel reads from a list of placed bitmaps. AddPart brings each bitmap into the compound's
 * pixel format, so that CopyRow can copy bytes without converting them. The typed readers check
 * their buffer and element size and then go through GetPixels, which checks the position, clips
 * the count to the right edge and calls CopyRow. PlaceParts is separate from reading: it sets only
 * the picture positions and leaves the placed positions alone.
 */
#include "text/cvCompoundBitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cvSharedRandom.h"
#include "core/cxExceptions.h"
#include "imaging/SysImage.h"
#include "imaging/cvImage.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"cvCompoundBitmap";

}  // namespace

TCompoundPart::TCompoundPart(TBitmap* bitmap, TPoint position) : Bitmap(bitmap), Position(position) {}

void TCompoundPart::Dispose() {
  ReleaseAndNil(picture_);
  ReleaseAndNil(Bitmap);
  TRefObject::Dispose();
}

// The added reference goes with the wrapped bitmap, so the part still holds its own. A part
// without a bitmap gives null.
TImage* TCompoundPart::GetPicture() {
  if (!picture_ && Bitmap) {
    Bitmap->AddRef();
    picture_ = WrapBitmapAsImage(Bitmap, true, u"");
  }
  return picture_;
}

const TBitmapClassInfo TCompoundBitmap::ClassInfo = {u"TCompoundBitmap", &TBitmap::ClassInfo};

TCompoundBitmap::TCompoundBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  CV_ASSERT(width >= 0 && height >= 0 && format, u"TCompoundBitmap: bad size or format", kUnit);
  Width = width;
  Height = height;
  PixelFormat = format;
  Parts = New<TList>();
}

void TCompoundBitmap::Dispose() {
  if (Parts) {
    for (int32_t i = 0; i < Parts->Count(); ++i) cv::Free(Part(i));
    cv::Free(Parts);
    Parts = nullptr;
  }
  TBitmap::Dispose();
}

TCompoundPart* TCompoundBitmap::AddPart(TBitmap* bitmap, TPoint position) {
  // Formats are compared by pointer, so a different format object leads to a conversion. The
  // source is freed only after the copy is made. A null bitmap is accepted and makes a part that
  // reads skip.
  if (bitmap && bitmap->PixelFormat != PixelFormat) {
    TBitmap* converted = CreateBitmapFrom(bitmap, PixelFormat, nullptr, {});
    cv::Free(bitmap);
    bitmap = converted;
  }
  auto* part = New<TCompoundPart>(bitmap, position);
  Parts->Add(part);
  return part;
}

void TCompoundBitmap::PlaceParts() {
  for (int32_t i = 0; i < PartCount(); ++i) {
    TCompoundPart* part = Part(i);
    const float w = part->Bitmap ? float(part->Bitmap->Width) : 0, h = part->Bitmap ? float(part->Bitmap->Height) : 0;
    const int32_t dx = kPartJitterLow + RandomInt(kPartJitterRange);
    const int32_t dy = kPartJitterLow + RandomInt(kPartJitterRange);
    // For position 100 and width 41 the centre is 120.5, and the result lies between 115.5 and
    // 124.5. New offsets are drawn on each call.
    part->PicturePosition = {part->Position.X + w / 2 + dx, part->Position.Y + h / 2 + dy};
  }
}

void TCompoundBitmap::CopyRow(uint8_t* out, int32_t x, int32_t y, int32_t count) {
  const int32_t bpp = GetBytesPerPixel();
  // Cleared first, because pixels that no part covers are not written below.
  std::memset(out, 0, size_t(count) * size_t(bpp));
  std::vector<uint8_t> row;
  for (int32_t i = 0; i < PartCount(); ++i) {
    TCompoundPart* part = Part(i);
    TBitmap* b = part->Bitmap;
    // Bitmap is a public member and may have been replaced since AddPart; another pixel size would
    // not fit the byte arithmetic here.
    if (!b || b->GetBytesPerPixel() != bpp) continue;
    const int32_t py = y - part->Position.Y;
    if (py < 0 || py >= b->Height) continue;
    // The part's columns that fall inside the read.
    const int64_t from = std::max<int64_t>(x, part->Position.X);
    // In 64 bits, as a start plus a width may pass the 32-bit range. A read of 20 pixels from x 10
    // over a part at 25, 10 wide, gives from 25 and to 30: 5 pixels, placed 15 pixels into out.
    const int64_t to = std::min<int64_t>(int64_t(x) + count, int64_t(part->Position.X) + b->Width);
    if (from >= to) continue;
    const int32_t n = int32_t(to - from);
    row.resize(size_t(n) * size_t(bpp));
    b->GetPixels(row, 0, int32_t(from - part->Position.X), py, n);
    // A plain overwrite without blending, so transparent pixels of a later part also replace what
    // lies below.
    std::memcpy(out + (from - x) * bpp, row.data(), row.size());
  }
}

int32_t TCompoundBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (x < 0 || y < 0 || x >= Width || y >= Height)
    AssertFailure(ClassName() + u".GetPixels (X,Y) out of Bitmap.Size", kUnit, __LINE__);
  if (offset < 0) AssertFailure(ClassName() + u".GetPixels - Offset out of Bounds", kUnit, __LINE__);
  // Clipped to the right edge: in a width of 100, 20 pixels from x 90 become 10. The return value
  // is in bytes, not pixels.
  count = std::min(count, Width - x);
  if (count < 1) return 0;
  const int64_t bytes = int64_t(count) * GetBytesPerPixel();
  if (static_cast<int64_t>(buffer.size()) - offset < bytes)
    AssertFailure(ClassName() + u".GetPixels - Not Enought Pixel Buffer Space", kUnit, __LINE__);
  CopyRow(buffer.data() + offset, x, y, count);
  return int32_t(bytes);
}

namespace {

template <class Element>
void ReadInto(TCompoundBitmap* bitmap, std::span<Element> buffer, int32_t offset, int32_t x, int32_t y,
              int32_t count) {
  // The buffer must hold the whole count asked for, even where GetPixels then clips it; elements
  // past the edge are left as they were.
  if (offset < 0 || count < 0 || int64_t(offset) + count > static_cast<int64_t>(buffer.size()))
    AssertFailure(u"", kUnit, __LINE__);
  if (bitmap->GetBytesPerPixel() != static_cast<int32_t>(sizeof(Element))) AssertFailure(u"", kUnit, __LINE__);
  // Returns before GetPixels, so a zero count is accepted at any position.
  if (count == 0) return;
  auto bytes = std::as_writable_bytes(buffer.subspan(size_t(offset), size_t(count)));
  bitmap->GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), 0, x, y, count);
}

}  // namespace

void TCompoundBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadInto(this, buffer, offset, x, y, count);
}

void TCompoundBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadInto(this, buffer, offset, x, y, count);
}

void TCompoundBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadInto(this, buffer, offset, x, y, count);
}

void TCompoundBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadInto(this, buffer, offset, x, y, count);
}

}  // namespace cv

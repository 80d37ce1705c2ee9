// The bitmap family's base: TBitmap, the bitmap that owns its rows as typed
// arrays (TDirectBitmap), the progress hook of long operations, the chained
// maker hook through which new bitmaps of a wanted class are made, and the
// clipping and premultiplying helpers of row copies.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

// False from the callback asks the running operation to stop.
struct TProgressHook {
  bool (*Callback)(void* userData, float fraction);
  void* UserData;
};

// A class reference of the bitmap family: what a request for "a bitmap of
// this class" names. Each class of the family has one.
struct TBitmapClassInfo {
  const char16_t* Name;
  const TBitmapClassInfo* Parent;
};
using TBitmapClass = const TBitmapClassInfo*;

// TRefObject's place at the root of the class references.
extern const TBitmapClassInfo RefObjectClassInfo;
// True when cls is ancestor or derives from it.
bool InheritsFrom(TBitmapClass cls, TBitmapClass ancestor);

class TBitmap : public TRefObject {
 public:
  static const TBitmapClassInfo ClassInfo;
  virtual TBitmapClass ClassType() const { return &ClassInfo; }
  bool IsInstanceOf(TBitmapClass cls) const { return InheritsFrom(ClassType(), cls); }

  int32_t Width;
  int32_t Height;
  TPixelFormat* PixelFormat;
  TProgressHook Progress;

  int32_t GetBytesPerPixel() const { return PixelFormat->BytesPerPixel; }

  // A new bitmap of this one's class and format with the same pixels.
  virtual TBitmap* Clone();
  // Copies up to count pixels of row y from column x into buffer[offset];
  // returns the bytes written.
  virtual int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
};

// Owns its pixels: exactly one of the row arrays is allocated, chosen by the
// format's bytes per pixel (Rows8 also for every size above 4).
class TDirectBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TDirectBitmap(int32_t width, int32_t height, TPixelFormat* format);
  ~TDirectBitmap() override;

  std::vector<std::vector<uint8_t>> Rows8;
  std::vector<std::vector<uint16_t>> Rows16;
  std::vector<TFColorLine> Rows24;
  std::vector<TFColorALine> Rows32;

  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

  virtual void CopyRect(const TRect& destRect, TBitmap* source, TPoint sourcePoint);
  void CopyFrom(TBitmap* source);
  // color is 0xAARRGGBB; the rectangle is clipped to the bitmap.
  void FillRect(const TRect& rect, uint32_t color);
  // The address of pixel (0, y) of the allocated row array.
  uint8_t* RowAddress(int32_t y);

 private:
  // The bytes of rows counted as a big bitmap's, which go to the kept rows
  // with the bitmap; 0 for a small one. The bytes per pixel they were made
  // for name the row array.
  size_t bigRowBytes_ = 0;
  int32_t rowBytesPerPixel_ = 0;
};

// The rows of big bitmaps kept for the next ones, for tests: per row array
// (Rows8, Rows16, Rows24, Rows32) the sets and bytes kept, the bytes of big
// bitmaps' rows in use and the most ever in use at once.
struct TKeptRowsCount {
  size_t Sets;
  size_t Kept;
  size_t Used;
  size_t Peak;
};
TKeptRowsCount CountKeptRows(int32_t bytesPerPixel);
// The bounds of each row array's kept rows.
constexpr size_t kKeptRowSets = 8;
constexpr size_t kKeptRowBytes = size_t(64) << 20;
// Bitmaps of fewer bytes leave their rows to the heap.
constexpr size_t kKeptRowsMinBytes = size_t(128) << 10;

using TBitmapMakerFunc = TBitmap* (*)(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass,
                                      TBitmap* source, TProgressHook progress);
// nil until the bitmap unit initialises; each maker hands what it does not
// know to the maker it replaced.
extern TBitmapMakerFunc BitmapMaker;

// A unit's place in the maker chain: puts its maker in front while it
// lives and hands on the requests that the maker does not take.
class TBitmapMakerLink {
 public:
  explicit TBitmapMakerLink(TBitmapMakerFunc maker) : previous_(BitmapMaker) { BitmapMaker = maker; }
  ~TBitmapMakerLink() { BitmapMaker = previous_; }
  TBitmapMakerLink(const TBitmapMakerLink&) = delete;
  TBitmapMakerLink& operator=(const TBitmapMakerLink&) = delete;

  TBitmap* HandOn(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass, TBitmap* source,
                  TProgressHook progress) const {
    return previous_ ? previous_(width, height, format, bitmapClass, source, progress) : nullptr;
  }

 private:
  TBitmapMakerFunc previous_;
};

// nil format: the source's; an empty hook: the source's.
TBitmap* CreateBitmapFrom(TBitmap* source, TPixelFormat* format, TBitmapClass bitmapClass, TProgressHook progress);
bool BitmapMatches(TBitmap* bitmap, TPixelFormat* format, TBitmapClass bitmapClass);
// The callback's answer; true without a callback.
bool ReportProgress(TBitmap* bitmap, float fraction);

// Clips a w × h block from (sx, sy) of a source to (dx, dy) of a
// destination; true when something is left.
bool ClipCopyRect(int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, TSize destSize,
                  TSize sourceSize);

// Premultiply 4-byte B, G, R, A pixels in place, dividing by 255 or 256.
void PremultiplyRow255(uint8_t* pixels, int32_t count);
void PremultiplyRow256(uint8_t* pixels, int32_t count);

}  // namespace cv

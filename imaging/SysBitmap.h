// The system's standard bitmap, TSysBitmap, which reaches its rows through a
// table of row addresses and so can lie on memory it does not own, and its
// views: rows owned by another object, a rectangle of another bitmap, and a
// TSysBitmap face over a TDirectBitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/cvBitmap.h"

namespace cv {

// Row start addresses, top row first.
using TScanLines = std::vector<uint8_t*>;

// Fills draw from a pattern of one converted pixel repeated in this many
// bytes at most.
constexpr int32_t kFillPatternBytes = 3072;

class TSysBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TSysBitmap(TSize size, TPixelFormat* format, TScanLines scanLines, int32_t pitch);
  void SetRows(TSize size, TPixelFormat* format, TScanLines scanLines, int32_t pitch);

  TScanLines ScanLines;
  // Negative for bottom-up rows, 0 when the rows are not evenly spaced.
  int32_t Pitch;

  // The typed views of row y: nil unless the format's bytes per pixel match.
  uint8_t* Lines8(int32_t y) const { return lineBytes_ == 1 ? ScanLines[static_cast<size_t>(y)] : nullptr; }
  uint16_t* Lines16(int32_t y) const {
    return lineBytes_ == 2 ? reinterpret_cast<uint16_t*>(ScanLines[static_cast<size_t>(y)]) : nullptr;
  }
  TFColor* Lines24(int32_t y) const {
    return lineBytes_ == 3 ? reinterpret_cast<TFColor*>(ScanLines[static_cast<size_t>(y)]) : nullptr;
  }
  TFColorA* Lines32(int32_t y) const {
    return lineBytes_ == 4 ? reinterpret_cast<TFColorA*>(ScanLines[static_cast<size_t>(y)]) : nullptr;
  }

  // The caller keeps x and y inside the bitmap; the copy never runs past
  // the row or the buffer.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

  // premultiply is 0 (none), 255 or 256 (the divisor).
  void CopyRect(const TRect& destRect, TBitmap* source, TPoint sourcePoint, int32_t premultiply);
  void CopyFrom(TBitmap* source);
  void FillRect(const TRect& rect, uint32_t color);

 private:
  int32_t lineBytes_;
};

// The number of pixels of a fill pattern for a rectangle of this width.
int32_t FillPatternPixels(int32_t width, int32_t bytesPerPixel);

class TRefBitmap : public TSysBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TRefBitmap(TSize size, TPixelFormat* format, TScanLines scanLines, int32_t pitch, TRefObject* owner,
             bool ownsOwner);

  TRefObject* Owner;
  bool OwnsOwner;

 protected:
  void Dispose() override;
};

// A rectangle of another bitmap, sharing its pixels.
class TCropBitmap : public TRefBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource);
};

class TSysDirectWrapper : public TSysBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TSysDirectWrapper(TDirectBitmap* bitmap, bool ownsBitmap);

  TDirectBitmap* Bitmap;
  bool OwnsBitmap;

 protected:
  void Dispose() override;
};

TSysBitmap* CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* format);
TSysBitmap* CreateSysBitmapOfSize(TSize size, TPixelFormat* format);
TSysBitmap* CreateDirectSysBitmap(int32_t width, int32_t height, TPixelFormat* format);

}  // namespace cv

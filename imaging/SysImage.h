// Picture stores on system bitmaps, whose missing levels are the filtered
// halves of the level above; the post-load rotations; bitmaps wrapped as
// images; and TTileBitmap, a picture seen as texture tiles with borders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"

namespace cv {

class TSysBitmapStore : public TBitmapStore {
 public:
  // When the hook has a callback, its answer becomes PostLoad; it may change
  // the parameters it is given.
  TSysBitmapStore(const std::u16string& fileName, TSize size, TPixelFormat* format, const TLoadHook* hook);

  TPostLoadProc PostLoad;

  void CreateMipLevel(TMipLevel& out, int32_t level, TPixelFormat* format, TBitmapClass bitmapClass) override;
  TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* format) override;
  // The decoder's own bitmap for the level, or none to have it computed.
  virtual void LoadLevel(TMipLevel& out, int32_t level) = 0;
};

// Level 0 is the bitmap it was made with.
class TWrapperBitmapStore : public TSysBitmapStore {
 public:
  TWrapperBitmapStore(const std::u16string& fileName, TBitmap* bitmap, bool ownsBitmap, const TLoadHook* hook);

  bool OwnsBitmap;
  TBitmap* Bitmap;

  void LoadLevel(TMipLevel& out, int32_t level) override;

 protected:
  void Dispose() override;
};

// The post-load rotations of a level.
void RotateLevel180(TSysBitmapStore* store, TMipLevel& level);
void RotateLevel90CW(TSysBitmapStore* store, TMipLevel& level);
void RotateLevel90CCW(TSysBitmapStore* store, TMipLevel& level);

// An image over a store that holds the bitmap (nil for nil). Bitmaps that
// are not TSysBitmaps are wrapped or copied first.
TImage* WrapBitmapAsImage(TBitmap* bitmap, bool ownsBitmap, const std::u16string& name);

// Source cut into Cols × Rows tiles, each surrounded by a border that
// repeats the tile's own edge pixels. Nothing is copied.
class TTileBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  // Every tile must be at least one pixel wide and high.
  TTileBitmap(TSysBitmap* source, int32_t cols, int32_t rows, bool ownsSource);

  TSysBitmap* Source;
  int32_t TileWidth;
  int32_t TileHeight;
  bool OwnsSource;
  // One per virtual column: 1 for the first and last column of a cell.
  std::vector<uint8_t> ColumnIsBorder;

  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  // Border pixels come back with alpha 0.
  void GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  template <class Element>
  void ReadTiles(std::span<Element> buffer, int32_t offset, int32_t x, int32_t y, int32_t count, bool clearBorderAlpha);
};

}  // namespace cv

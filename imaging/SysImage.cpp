/*
 * Serves picture levels from a decoder's bitmap or, where there is none, by halving the level
 * above, and presents bitmaps as images or as bordered tiles. A request for a level first asks
 * LoadLevel; a bitmap found there passes through the post-load step, which may rotate and replace
 * it, and otherwise the next larger level is fetched and reduced. A level's Owned flag tells
 * whether its bitmap may be changed or freed, and the rotations depend on it. The tile view
 * computes its pixels on reading, so its source must outlive it or be owned by it.
 */
#include "imaging/SysImage.h"

#include <algorithm>
#include <cstring>

#include "core/cxExceptions.h"
#include "imaging/SysBitmapUtils.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysImage";
constexpr int32_t kTileBorder = 2;
constexpr uint32_t kColorMask = 0x00FFFFFF;

bool IsSysBitmapIn(TBitmap* bitmap, TPixelFormat* format) {
  return bitmap->PixelFormat == format && bitmap->IsInstanceOf(&TSysBitmap::ClassInfo);
}

// The rotation routines exist for 24 and 32 bits per pixel, so other formats are first brought to
// one of these two; a bitmap without a format counts as having no alpha.
TPixelFormat* RotationFormat(TBitmap* bitmap) {
  return bitmap->PixelFormat && bitmap->PixelFormat->HasAlpha ? A8R8G8B8 : R8G8B8;
}

// Replaces the level's bitmap by an owned TSysBitmap copy in format.
void ReplaceByOwnedCopy(TSysBitmapStore* store, TMipLevel& level, TPixelFormat* format) {
  TBitmap* copy = CreateBitmapFrom(level.Bitmap, format, &TSysBitmap::ClassInfo, store->Progress);
  if (!copy) AssertFailure(u"", kUnit, __LINE__);
  // The old bitmap is the source of the copy, so it is freed after the copy is made, and only if
  // the level owns it.
  if (level.Owned) level.Bitmap->Free();
  level.Bitmap = copy;
  level.Owned = true;
}

// Turns into a new bitmap with width and height swapped. The source is just read, so unlike the
// half turn this needs no owned copy unless the class or format is wrong.
void RotateLevel90(TSysBitmapStore* store, TMipLevel& level, bool clockwise) {
  TPixelFormat* format = RotationFormat(level.Bitmap);
  if (!IsSysBitmapIn(level.Bitmap, format)) ReplaceByOwnedCopy(store, level, format);
  auto* source = static_cast<TSysBitmap*>(level.Bitmap);
  TSysBitmap* turned = CreateSysBitmap(source->Height, source->Width, format);
  if (!turned) AssertFailure(u"", kUnit, __LINE__);
  turned->Progress = store->Progress;
  using TTurn = bool (*)(TSysBitmap*, TSysBitmap*);
  TTurn turn = format->BytesPerPixel == 4 ? (clockwise ? RotateBitmap90CW32 : RotateBitmap90CCW32)
                                          : (clockwise ? RotateBitmap90CW24 : RotateBitmap90CCW24);
  turn(source, turned);
  if (level.Owned) level.Bitmap->Free();
  level.Bitmap = turned;
  level.Owned = true;
}

// Where virtual index v of an axis with tiles of the given size reads the
// source, and whether it is a border line of its cell.
int32_t MapTileIndex(int32_t v, int32_t tile, bool& border) {
  int32_t cell = tile + kTileBorder;
  int32_t t = v / cell, e = v % cell;
  border = e == 0 || e == cell - 1;
  if (e == 0) return v - 2 * t;
  if (e == cell - 1) return v - (2 * t + 2);
  return v - (2 * t + 1);
}

// Fills the hook pointers during static initialization, so code that runs before this object is
// constructed cannot rely on them.
struct HookInstaller {
  HookInstaller() {
    BitmapToImage = WrapBitmapAsImage;
    PostLoadRotateCCW = RotateLevel90CCW;
    PostLoadRotateCW = RotateLevel90CW;
    PostLoadRotate180 = RotateLevel180;
  }
} hookInstaller;

}  // namespace

TSysBitmapStore::TSysBitmapStore(const std::u16string& fileName, TSize size, TPixelFormat* format,
                                 const TLoadHook* hook) {
  // The callback gets Params itself, and CreateMipLevel later reads Params.PixelFormat to choose
  // how missing levels are computed, so a format changed here takes effect there.
  Params = {fileName, size, format};
  if (hook && hook->Callback) PostLoad = hook->Callback(hook->Data, &Params);
}

// Delivers one level, loaded or computed. Level 0 cannot be computed: without a bitmap from
// LoadLevel, out stays as it was. Computed levels skip PostLoad because they derive from a level
// that has already been through it; applying it again would turn them twice.
void TSysBitmapStore::CreateMipLevel(TMipLevel& out, int32_t level, TPixelFormat* format, TBitmapClass bitmapClass) {
  if (level < 0) AssertFailure(u"TSysBitmapStore.GetMipLevel - Index<0", kUnit, __LINE__);
  LoadLevel(out, level);
  if (out.Bitmap) {
    out.Bitmap->Progress = Progress;
    if (PostLoad) {
      PostLoad(this, out);
      // PostLoad may have put another bitmap into the level, which needs the progress hook as
      // well.
      out.Bitmap->Progress = Progress;
    }
    return;
  }
  if (level == 0) return;
  TPixelFormat* work = R8G8B8;
  TPixelFormat* result = R8G8B8;
  if (Params.PixelFormat && Params.PixelFormat->HasAlpha) {
    work = A8r8g8b8;
    // With alpha the halving works in A8r8g8b8, and the result is converted to A8R8G8B8 unless the
    // caller asked for the working format itself.
    result = format == A8r8g8b8 ? A8r8g8b8 : A8R8G8B8;
  }
  TRef<TBitmap> temporary;
  TBitmap* source = nullptr;
  // The top level is used directly if it already fits. Otherwise a picture with alpha is converted
  // into a temporary that lives until this method returns; the remaining cases ask GetBitmap for
  // the level above in the working format.
  if (level == 1) {
    TBitmap* top = GetBitmap(0, nullptr, nullptr);
    if (IsSysBitmapIn(top, work)) {
      source = top;
    } else if (work == A8r8g8b8) {
      temporary = TRef<TBitmap>::Adopt(CreateBitmapFrom(top, work, &TSysBitmap::ClassInfo, Progress));
      source = temporary.Get();
    }
  }
  if (!source) source = GetBitmap(level - 1, work, &TSysBitmap::ClassInfo);
  if (!source || !IsSysBitmapIn(source, work)) AssertFailure(u"", kUnit, __LINE__);
  auto* from = static_cast<TSysBitmap*>(source);
  // Rounds up, so 5 becomes 3 and 1 stays 1; the 64-bit sum keeps the largest width from
  // overflowing.
  int32_t w = static_cast<int32_t>((int64_t(from->Width) + 1) / 2);
  int32_t h = static_cast<int32_t>((int64_t(from->Height) + 1) / 2);
  TSysBitmap* made = nullptr;
  // The caller's class is honoured if it is a TSysBitmap class and the format suits, because the
  // halving routines write into a TSysBitmap. An unsuitable answer from the maker is freed and a
  // plain one made.
  if ((!format || format == result) && bitmapClass && InheritsFrom(bitmapClass, &TSysBitmap::ClassInfo)) {
    TBitmap* asked = BitmapMaker(w, h, result, bitmapClass, nullptr, Progress);
    if (asked && asked->IsInstanceOf(&TSysBitmap::ClassInfo))
      made = static_cast<TSysBitmap*>(asked);
    else
      cv::Free(asked);
  }
  if (!made) made = CreateSysBitmap(w, h, result);
  if (!made) AssertFailure(u"", kUnit, __LINE__);
  made->Progress = Progress;
  switch (work->BytesPerPixel) {
    case 3: HalveBitmap24(from, made); break;
    case 4:
      if (result == work) {
        HalveBitmap32(from, made);
      } else {
        // The halves are made in the working format first, and CopyFrom then converts them into
        // the result's format.
        auto half = TRef<TSysBitmap>::Adopt(CreateSysBitmap(w, h, work));
        HalveBitmap32(from, half.Get());
        made->CopyFrom(half.Get());
      }
      break;
    default: made->Free(); AssertFailure(u"", kUnit, __LINE__);
  }
  out = {made, true, level};
}

// A caller that asks for a TDirectBitmap gets the one inside the wrapper if it matches, which
// saves a copy. The returned bitmap is still the wrapper's.
TBitmap* TSysBitmapStore::MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* format) {
  if (bitmapClass && InheritsFrom(bitmapClass, &TDirectBitmap::ClassInfo) &&
      bitmap->IsInstanceOf(&TSysDirectWrapper::ClassInfo)) {
    TDirectBitmap* inner = static_cast<TSysDirectWrapper*>(bitmap)->Bitmap;
    if (inner && BitmapMatches(inner, format, bitmapClass)) return inner;
  }
  return TBitmapStore::MatchBitmap(bitmap, bitmapClass, format);
}

namespace {

// The wrapped bitmap's size and format; the store needs a bitmap.
TSize CheckedSize(TBitmap* bitmap) {
  if (!bitmap) AssertFailure(u"", kUnit, __LINE__);
  return {bitmap->Width, bitmap->Height};
}

// Checks for null as well, since C++ leaves open which of the two constructor arguments is
// evaluated first.
TPixelFormat* CheckedFormat(TBitmap* bitmap) {
  if (!bitmap) AssertFailure(u"", kUnit, __LINE__);
  return bitmap->PixelFormat;
}

}  // namespace

TWrapperBitmapStore::TWrapperBitmapStore(const std::u16string& fileName, TBitmap* bitmap, bool ownsBitmap,
                                         const TLoadHook* hook)
    : TSysBitmapStore(fileName, CheckedSize(bitmap), CheckedFormat(bitmap), hook) {
  // The base constructor has already run the hook's callback by now, so the callback can work with
  // the parameters but not with this bitmap.
  Bitmap = bitmap;
  OwnsBitmap = ownsBitmap;
}

void TWrapperBitmapStore::LoadLevel(TMipLevel& out, int32_t level) {
  // The level is marked as not owned, because the bitmap stays with the store; a post-load step
  // must replace it instead of changing it. Other levels are left empty and get computed.
  if (level == 0) out = {Bitmap, false, 0};
}

void TWrapperBitmapStore::Dispose() {
  if (OwnsBitmap) ReleaseAndNil(Bitmap);
  TSysBitmapStore::Dispose();
}

void RotateLevel180(TSysBitmapStore* store, TMipLevel& level) {
  TPixelFormat* format = RotationFormat(level.Bitmap);
  // The half turn works in place, so a borrowed bitmap is copied even when its format fits;
  // otherwise the store's own picture would be turned.
  if (!level.Owned || !IsSysBitmapIn(level.Bitmap, format)) ReplaceByOwnedCopy(store, level, format);
  auto* bitmap = static_cast<TSysBitmap*>(level.Bitmap);
  if (format->BytesPerPixel == 4)
    Rotate180Bitmap32(bitmap);
  else
    Rotate180Bitmap24(bitmap);
}

void RotateLevel90CW(TSysBitmapStore* store, TMipLevel& level) { RotateLevel90(store, level, true); }
void RotateLevel90CCW(TSysBitmapStore* store, TMipLevel& level) { RotateLevel90(store, level, false); }

// Takes over the bitmap if ownsBitmap is set. A TSysBitmap is used as it is, a TDirectBitmap gets
// a wrapper that carries the ownership on, and anything else is copied and the original freed if
// owned. In the last two cases the store owns the new object in any case.
TImage* WrapBitmapAsImage(TBitmap* bitmap, bool ownsBitmap, const std::u16string& name) {
  if (!bitmap) return nullptr;
  TSysBitmap* sys;
  bool owns = true;
  if (bitmap->IsInstanceOf(&TSysBitmap::ClassInfo)) {
    sys = static_cast<TSysBitmap*>(bitmap);
    owns = ownsBitmap;
  } else if (bitmap->IsInstanceOf(&TDirectBitmap::ClassInfo)) {
    sys = New<TSysDirectWrapper>(static_cast<TDirectBitmap*>(bitmap), ownsBitmap);
  } else {
    sys = CreateSysBitmapOfSize({bitmap->Width, bitmap->Height}, bitmap->PixelFormat);
    sys->CopyFrom(bitmap);
    if (ownsBitmap) bitmap->Free();
  }
  auto* store = New<TWrapperBitmapStore>(name, sys, owns, nullptr);
  auto* image = New<TImage>(store);
  // Drops the local reference; the image keeps the store.
  store->Free();
  return image;
}

const TBitmapClassInfo TTileBitmap::ClassInfo = {u"TTileBitmap", &TBitmap::ClassInfo};

TTileBitmap::TTileBitmap(TSysBitmap* source, int32_t cols, int32_t rows, bool ownsSource) {
  if (!source || cols < 1 || rows < 1) AssertFailure(u"", kUnit, __LINE__);
  Source = source;
  OwnsSource = ownsSource;
  TileWidth = source->Width / cols;
  TileHeight = source->Height / rows;
  // A tile without pixels would have borders that copy nothing.
  if (TileWidth < 1 || TileHeight < 1) AssertFailure(u"", kUnit, __LINE__);
  // Sizes that do not divide evenly leave a partial last cell. A source 10 wide in 3 columns has
  // tiles of 3 and a virtual width of 16; column 15 starts a fourth cell and reads source column
  // 9.
  Width = source->Width + kTileBorder * cols;
  Height = source->Height + kTileBorder * rows;
  PixelFormat = source->PixelFormat;
  int32_t cell = TileWidth + kTileBorder;
  ColumnIsBorder.resize(static_cast<size_t>(Width));
  for (int32_t x = 0; x < Width; ++x) {
    int32_t e = x % cell;
    ColumnIsBorder[static_cast<size_t>(x)] = e == 0 || e == TileWidth + 1 ? 1 : 0;
  }
}

void TTileBitmap::Dispose() {
  if (OwnsSource) ReleaseAndNil(Source);
  TBitmap::Dispose();
}

template <class Element>
void TTileBitmap::ReadTiles(std::span<Element> buffer, int32_t offset, int32_t x, int32_t y, int32_t count,
                            bool clearBorderAlpha) {
  if (offset < 0 || count < 0 || int64_t(offset) + count > static_cast<int64_t>(buffer.size()))
    AssertFailure(u"", kUnit, __LINE__);
  if (count == 0) return;
  if (Source->GetBytesPerPixel() != static_cast<int32_t>(sizeof(Element))) AssertFailure(u"", kUnit, __LINE__);
  // The read stays inside the virtual bitmap, so every mapped pixel lies
  // inside the source.
  if (x < 0 || y < 0 || y >= Height || int64_t(x) + count > Width) AssertFailure(u"", kUnit, __LINE__);
  bool borderRow, borderColumn;
  int32_t row = MapTileIndex(y, TileHeight, borderRow);
  int32_t column = MapTileIndex(x, TileWidth, borderColumn);
  const uint8_t* line = Source->ScanLines[static_cast<size_t>(row)];
  for (int32_t i = 0; i < count; ++i) {
    Element pixel;
    std::memcpy(&pixel, line + size_t(column) * sizeof(Element), sizeof(Element));
    uint8_t flag = ColumnIsBorder[static_cast<size_t>(x + i)];
    if constexpr (sizeof(Element) == 4) {
      // Clears the top byte and keeps the colour: 0xFF102030 becomes 0x00102030.
      if (clearBorderAlpha && (borderRow || flag)) pixel &= kColorMask;
    }
    buffer[static_cast<size_t>(offset + i)] = pixel;
    // Where the flag changes, a border line meets the edge pixel it repeats, so the source column
    // stays. Equal flags mean a step inside a tile or from one cell's last border to the next
    // cell's first, and both move on by one.
    if (i + 1 < count && ColumnIsBorder[static_cast<size_t>(x + i + 1)] == flag)
      column = std::min(column + 1, Source->Width - 1);
  }
}

void TTileBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTiles(buffer, offset, x, y, count, false);
}

void TTileBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTiles(buffer, offset, x, y, count, false);
}

void TTileBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTiles(buffer, offset, x, y, count, false);
}

void TTileBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTiles(buffer, offset, x, y, count, true);
}

// Reads at most to the end of the row and returns the number of bytes written, which is 0 for a
// count below 1. With a width of 16, asking for 10 pixels from x 12 gives 4.
int32_t TTileBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (x < 0 || y < 0 || x >= Width || y >= Height)
    AssertFailure(ClassName() + u".GetPixels (X,Y) out of Bitmap.Size", kUnit, __LINE__);
  if (offset < 0) AssertFailure(ClassName() + u".GetPixels - Offset out of Bounds", kUnit, __LINE__);
  count = std::min(count, Width - x);
  if (count < 1) return 0;
  int32_t bpp = GetBytesPerPixel();
  int64_t bytes = int64_t(count) * bpp;
  if (static_cast<int64_t>(buffer.size()) - offset < bytes)
    AssertFailure(ClassName() + u".GetPixels - Not Enought Pixel Buffer Space", kUnit, __LINE__);
  uint8_t* out = buffer.data() + offset;
  switch (bpp) {
    case 1: GetPixels8(buffer, offset, x, y, count); break;
    case 2: {
      // Pixels go through a typed vector because the byte buffer may not be aligned for them. They
      // are written low byte first on any machine.
      std::vector<uint16_t> pixels(static_cast<size_t>(count));
      GetPixels16(pixels, 0, x, y, count);
      for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(pixels[static_cast<size_t>(i)]);
        out[2 * i + 1] = static_cast<uint8_t>(pixels[static_cast<size_t>(i)] >> 8);
      }
      break;
    }
    case 3: {
      std::vector<TFColor> pixels(static_cast<size_t>(count));
      GetPixels24(pixels, 0, x, y, count);
      std::memcpy(out, pixels.data(), static_cast<size_t>(bytes));
      break;
    }
    case 4: {
      std::vector<uint32_t> pixels(static_cast<size_t>(count));
      GetPixels32(pixels, 0, x, y, count);
      for (int32_t i = 0; i < count; ++i) {
        uint32_t p = pixels[static_cast<size_t>(i)];
        // The pixel 0x11223344 is stored as 44, 33, 22, 11.
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(p >> (8 * b));
      }
      break;
    }
    default: AssertFailure(u"", kUnit, __LINE__);
  }
  return static_cast<int32_t>(bytes);
}

}  // namespace cv

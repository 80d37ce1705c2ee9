// A read-only bitmap made of placed parts: each part is a bitmap at a
// position with a picture of it made when first asked; a row read is served
// by the parts that cross the row, later parts over earlier ones, and
// transparent black elsewhere.
#pragma once

#include <cstdint>
#include <span>

#include "core/cvLists.h"
#include "imaging/cvBitmap.h"

namespace cv {

class TImage;

class TCompoundPart : public TRefObject {
 public:
  // Takes over the caller's reference to bitmap.
  TCompoundPart(TBitmap* bitmap, TPoint position);

  TBitmap* Bitmap;
  TPoint Position;
  // Where the part's picture is shown: set by TCompoundBitmap.PlaceParts.
  TFloatPoint PicturePosition;

  // The part's bitmap as a picture, made on the first call; the part keeps
  // it.
  TImage* GetPicture();

 protected:
  void Dispose() override;

 private:
  TImage* picture_;
};

class TCompoundBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo ClassInfo;
  TBitmapClass ClassType() const override { return &ClassInfo; }

  TCompoundBitmap(int32_t width, int32_t height, TPixelFormat* format);

  // TCompoundPart, owned, in drawing order.
  TList* Parts;

  // The bitmap is converted into the compound's format when it has another
  // (the caller's reference goes to the part either way).
  TCompoundPart* AddPart(TBitmap* bitmap, TPoint position);
  int32_t PartCount() const { return Parts->Count(); }
  TCompoundPart* Part(int32_t index) const { return static_cast<TCompoundPart*>(Parts->GetItem(index)); }
  // Each part's picture position: its placed position plus half its size,
  // moved by a random offset of -5 to +4 pixels in each direction.
  void PlaceParts();

  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  // count pixels of row y from column x into out (bytes of this format).
  void CopyRow(uint8_t* out, int32_t x, int32_t y, int32_t count);
};

inline constexpr int32_t kPartJitterLow = -5;
inline constexpr int32_t kPartJitterRange = 10;

}  // namespace cv

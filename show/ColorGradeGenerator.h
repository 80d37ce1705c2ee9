// The colour lookup tables in memory: the 32 x 32 x 32 colour cube (identity,
// the identity added back to a stored difference, limited-range YCbCr to
// RGB) and the 256-wide grey ramp, and the cached cube of the output
// profile for pictures and for video frames.
#pragma once

#include <cstdint>

#include "render3d/Dev3DApp2.h"

namespace cv {

class TColorProfile;
class TSysBitmap;

// The cube: 32 x 1024 pixels, row 32 z + y, pixel x; the entry of (x, y, z)
// is the output for the input of red level(x), green level(y), blue
// level(z).
inline constexpr int32_t kColorCubeLevels = 32;
inline constexpr int32_t kColorCubeWidth = kColorCubeLevels;
inline constexpr int32_t kColorCubeHeight = kColorCubeLevels * kColorCubeLevels;
// The ramp: 256 x 16 pixels, every row the grey ramp of row 0.
inline constexpr int32_t kColorRampWidth = 256;
inline constexpr int32_t kColorRampHeight = 16;

// 8 i + i div 4: 0, 8, 16 ... 255.
uint8_t ColorCubeLevel(int32_t index);

// The identity cube into a 24-bit cube bitmap.
void FillIdentityColorLUT(TSysBitmap* bitmap);
// The identity cube into a 32-bit cube bitmap, alpha 255.
void FillIdentityColorLUT32(TSysBitmap* bitmap);
// Adds the identity cube byte by byte, modulo 256, to a 24-bit cube bitmap:
// a table stored as its difference from the identity becomes the table.
void AddIdentityColorLUT(TSysBitmap* bitmap);
// Limited-range YCbCr to RGB into a 32-bit cube bitmap: Y in blue (z), Cb
// in green (y), Cr in red (x).
void FillYuvColorLUT(TSysBitmap* bitmap);
// The grey ramp into every row of a 32-bit ramp bitmap.
void FillIdentityRamp(TSysBitmap* bitmap);

// The 32-bit cube for pictures (yuv false: the identity) or video frames
// (yuv true: the YCbCr cube), converted into profile (nil: the output
// profile; none at all while colour management is off). One table per kind
// is kept with the profile's name and returned again for the same name; the
// cache owns it, and it stays valid until a call of the same kind for
// another profile.
TSysBitmap* GetProfileColorLUT(bool yuv, TColorProfile* profile);

// Applies a colour-filter chain to rows of width entries of a lookup table.
// The filters live above this folder and install it when they start.
using TColorTableFilter = void (*)(TRefObject* chain, TSysBitmap* table, int32_t width, int32_t rows);
void SetColorTableFilter(TColorTableFilter filter);

// A lookup table on the device: the cube as a 32 x 32 x 32 volume texture,
// or the ramp as a 256 x 16 texture, filled from a start table (else the
// identity) and then through the filter chain. Made again after a device
// loss and after every new chain.
class TCustomColorGradeTexture : public TCustomColoringTexture {
 public:
  TCustomColorGradeTexture(T3DScreen* screen, bool volume);

  bool volume;
  // The start table; the texture holds a reference to it while the flag is
  // set.
  TSysBitmap* baseBitmap;
  bool ownsBaseBitmap;
  // Not owned.
  TRefObject* chain;

  // owned: the caller hands its reference over; otherwise the texture takes
  // one of its own.
  void SetBaseBitmap(TSysBitmap* bitmap, bool owned);
  TBaseTexture* SetSource(TRefObject* filterChain);
  TBaseTexture* GetTexture() override;

 protected:
  void Dispose() override;

 private:
  void Fill();
};

}  // namespace cv

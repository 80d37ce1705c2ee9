// Tags that attach extra facts to a picture store.
#pragma once

#include <cstdint>

#include "core/cvByteString.h"
#include "imaging/cvImage.h"

namespace cv {

// The picture is a strip of equal tiles (the frames of an animation); the
// loader that makes the store fills the fields.
class TTilesTag : public TRefObject {
 public:
  // With a store, the store's tag list takes over the creation reference.
  explicit TTilesTag(TBitmapStore* store);

  int32_t TileCount;
  int32_t Columns;
  int32_t Rows;
  int32_t TileWidth;
  int32_t TileHeight;
  // The sum of the frame delays, and that sum div TileCount.
  int32_t TotalTime;
  int32_t TimePerTile;
  // The delays as comma-separated text.
  TByteString Delays;
  // A further value whose meaning the decoder that made the store fixes.
  int32_t DecoderValue;
};

}  // namespace cv

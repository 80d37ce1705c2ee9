// Helpers of the video tests: YUV images whose planes are bitmaps in memory,
// as the renderer's images would lock them, and netpbm files read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "media/cvVideoSource.h"

namespace cv::testing {

class TMemoryYUV : public TYUVImage {
 public:
  TMemoryYUV(int32_t width, int32_t height, TLayout layout) : TYUVImage(width, height, layout) {
    if (layout == kLayoutYuv) {
      planes_[0] = New<TDirectBitmap>(width, height, Y8);
      planes_[1] = New<TDirectBitmap>((width + 1) / 2, (height + 1) / 2, Y8);
      planes_[2] = New<TDirectBitmap>((width + 1) / 2, (height + 1) / 2, Y8);
    } else if (layout == kLayoutGrey) {
      planes_[3] = New<TDirectBitmap>(width, height, B5G6R5);
    } else {
      planes_[4] = New<TDirectBitmap>(width, height, A8R8G8B8);
    }
  }
  TBitmap* LockPlane(int32_t index) override {
    if (index < 0 || index > 4 || !planes_[index]) return nullptr;
    ++locks;
    return planes_[index];
  }
  void UnlockPlane(int32_t) override { ++unlocks; }
  void UnlockAll() override { ++unlockAlls; }
  TDirectBitmap* Plane(int32_t index) const { return planes_[index]; }

  int locks = 0;
  int unlocks = 0;
  int unlockAlls = 0;

 protected:
  void Dispose() override {
    for (TDirectBitmap*& p : planes_) cv::Free(p);
    TYUVImage::Dispose();
  }

 private:
  TDirectBitmap* planes_[5] = {};
};

// The bytes of row y of a plane.
inline std::vector<uint8_t> PlaneRow(TDirectBitmap* plane, int32_t y) {
  const uint8_t* row = plane->RowAddress(y);
  return std::vector<uint8_t>(row, row + size_t(plane->Width) * plane->GetBytesPerPixel());
}

}  // namespace cv::testing

#include "show/ColorGradeGenerator.h"

#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorProfile.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"ColorGradeGenerator";

constexpr uint8_t kOpaque = 255;
constexpr float kYuvBlack = 16.0f;
constexpr float kYuvChromaZero = 128.0f;
constexpr double kYuvLumaScale = 1.1643835616438356;
constexpr double kCrToRed = 1.596;
constexpr double kCrToGreen = 0.813;
constexpr double kCbToGreen = 0.391;
constexpr double kCbToBlue = 2.018;

void CheckCube(TSysBitmap* bitmap, int32_t bytesPerPixel) {
  CV_ASSERT(bitmap && bitmap->Width == kColorCubeWidth && bitmap->Height == kColorCubeHeight &&
                bitmap->GetBytesPerPixel() == bytesPerPixel,
            u"", kUnit);
}

// Single precision first, then truncated toward zero and clamped.
uint8_t YuvChannel(double value) {
  float single = static_cast<float>(value);
  float truncated = std::trunc(single);
  if (!(truncated > 0.0f)) return 0;
  if (truncated >= 255.0f) return 255;
  return static_cast<uint8_t>(truncated);
}

struct CachedLut {
  TSysBitmap* table = nullptr;
  bool forNoProfile = false;
  std::u16string profileName;
};

struct LutCache {
  // Drawing happens on one thread, but the tables are cheap to guard and a
  // second caller must never see one half made.
  std::mutex lock;
  CachedLut kinds[2];
  ~LutCache() {
    for (CachedLut& kind : kinds) cv::Free(std::exchange(kind.table, nullptr));
  }
};

LutCache& Cache() {
  static LutCache cache;
  return cache;
}

}  // namespace

uint8_t ColorCubeLevel(int32_t index) { return static_cast<uint8_t>(8 * index + index / 4); }

void FillIdentityColorLUT(TSysBitmap* bitmap) {
  CheckCube(bitmap, 3);
  for (int32_t z = 0; z < kColorCubeLevels; ++z)
    for (int32_t y = 0; y < kColorCubeLevels; ++y) {
      TFColor* row = bitmap->Lines24(kColorCubeLevels * z + y);
      for (int32_t x = 0; x < kColorCubeLevels; ++x)
        row[x] = TFColor{ColorCubeLevel(z), ColorCubeLevel(y), ColorCubeLevel(x)};
    }
}

void FillIdentityColorLUT32(TSysBitmap* bitmap) {
  CheckCube(bitmap, 4);
  for (int32_t z = 0; z < kColorCubeLevels; ++z)
    for (int32_t y = 0; y < kColorCubeLevels; ++y) {
      TFColorA* row = bitmap->Lines32(kColorCubeLevels * z + y);
      for (int32_t x = 0; x < kColorCubeLevels; ++x)
        row[x] = TFColorA{ColorCubeLevel(z), ColorCubeLevel(y), ColorCubeLevel(x), kOpaque};
    }
}

void AddIdentityColorLUT(TSysBitmap* bitmap) {
  CheckCube(bitmap, 3);
  for (int32_t z = 0; z < kColorCubeLevels; ++z)
    for (int32_t y = 0; y < kColorCubeLevels; ++y) {
      TFColor* row = bitmap->Lines24(kColorCubeLevels * z + y);
      for (int32_t x = 0; x < kColorCubeLevels; ++x) {
        row[x].B = static_cast<uint8_t>(row[x].B + ColorCubeLevel(z));
        row[x].G = static_cast<uint8_t>(row[x].G + ColorCubeLevel(y));
        row[x].R = static_cast<uint8_t>(row[x].R + ColorCubeLevel(x));
      }
    }
}

void FillYuvColorLUT(TSysBitmap* bitmap) {
  CheckCube(bitmap, 4);
  for (int32_t z = 0; z < kColorCubeLevels; ++z)
    for (int32_t y = 0; y < kColorCubeLevels; ++y) {
      TFColorA* row = bitmap->Lines32(kColorCubeLevels * z + y);
      double luma = (ColorCubeLevel(z) - kYuvBlack) * kYuvLumaScale;
      double cb = ColorCubeLevel(y) - kYuvChromaZero;
      for (int32_t x = 0; x < kColorCubeLevels; ++x) {
        double cr = ColorCubeLevel(x) - kYuvChromaZero;
        row[x] = TFColorA{YuvChannel(luma + kCbToBlue * cb), YuvChannel(luma - kCrToGreen * cr - kCbToGreen * cb),
                          YuvChannel(luma + kCrToRed * cr), kOpaque};
      }
    }
}

void FillIdentityRamp(TSysBitmap* bitmap) {
  CV_ASSERT(bitmap && bitmap->Width == kColorRampWidth && bitmap->Height == kColorRampHeight &&
                bitmap->GetBytesPerPixel() == 4,
            u"", kUnit);
  for (int32_t y = 0; y < kColorRampHeight; ++y) {
    TFColorA* row = bitmap->Lines32(y);
    for (int32_t x = 0; x < kColorRampWidth; ++x) {
      uint8_t grey = static_cast<uint8_t>(x);
      row[x] = TFColorA{grey, grey, grey, kOpaque};
    }
  }
}

TSysBitmap* GetProfileColorLUT(bool yuv, TColorProfile* profile) {
  if (IsColorManagementOff())
    profile = nullptr;
  else if (!profile)
    profile = GetOutputColorProfile();
  LutCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  CachedLut& kind = cache.kinds[yuv ? 1 : 0];
  if (kind.table && (profile ? !kind.forNoProfile && kind.profileName == profile->Name : kind.forNoProfile))
    return kind.table;
  cv::Free(std::exchange(kind.table, nullptr));
  TSysBitmap* table = CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, A8R8G8B8);
  if (yuv)
    FillYuvColorLUT(table);
  else
    FillIdentityColorLUT32(table);
  if (profile) {
    TColorTransform* transform = CreateColorTransform(yuv ? ProfileYUVsRGB : ProfileSRGB, profile);
    if (transform) {
      transform->TransformBitmap(table);
      transform->Free();
    }
  }
  kind.table = table;
  kind.forNoProfile = profile == nullptr;
  kind.profileName = profile ? profile->Name : std::u16string();
  return table;
}

}  // namespace cv

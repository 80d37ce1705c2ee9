/*
 * Builds colour lookup tables in memory and puts them on the device. The fill functions write
 * identity, YCbCr or ramp entries into bitmaps whose size and depth they check first, and
 * GetProfileColorLUT converts one such cube into a colour profile and caches it under a lock.
 * TCustomColorGradeTexture makes its device texture on demand in GetTexture, from a start table or
 * the identity, and then runs the installed filter over it. SetSource and the release callback
 * drop that texture so that it can be filled anew.
 */
#include "show/ColorGradeGenerator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "render3d/Dev3DCore.h"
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

// The fill loops run to the cube constants, not to the bitmap's own size, so a smaller bitmap or
// another pixel depth would be written out of bounds.
void CheckCube(TSysBitmap* bitmap, int32_t bytesPerPixel) {
  CV_ASSERT(bitmap && bitmap->Width == kColorCubeWidth && bitmap->Height == kColorCubeHeight &&
                bitmap->GetBytesPerPixel() == bytesPerPixel,
            u"", kUnit);
}

// Single precision first, then truncated toward zero and clamped.
uint8_t YuvChannel(double value) {
  float single = static_cast<float>(value);
  float truncated = std::trunc(single);
  // The negated test also sends a value that is not a number to 0. For example, 254.9 becomes 254
  // and -18.6 becomes 0.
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

// Constructed on the first call; C++ runs that construction once even when several threads arrive
// together.
LutCache& Cache() {
  static LutCache cache;
  return cache;
}

}  // namespace

// The quarter term stretches the steps over the whole byte: 8 * 31 alone stops at 248, and 31 / 4
// = 7 brings it to 255. The index must stay within 0 to 31, since 32 would give 264 and wrap to 8.
uint8_t ColorCubeLevel(int32_t index) { return static_cast<uint8_t>(8 * index + index / 4); }

void FillIdentityColorLUT(TSysBitmap* bitmap) {
  CheckCube(bitmap, 3);
  for (int32_t z = 0; z < kColorCubeLevels; ++z)
    for (int32_t y = 0; y < kColorCubeLevels; ++y) {
      // The entry x = 1, y = 2, z = 3 lies in row 98 at pixel 1 and holds red 8, green 16 and blue
      // 24.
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
        // The wrap is what lets a negative difference be stored: at z = 31 a stored 246 stands for
        // -10, and 246 + 255 = 501 wraps to 245. A second call on the same table would add the
        // identity twice.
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
      // Level 16 (z = 2) gives 0, while level 255 (z = 31) gives about 278, beyond a byte, which
      // is why YuvChannel clamps.
      double luma = (ColorCubeLevel(z) - kYuvBlack) * kYuvLumaScale;
      double cb = ColorCubeLevel(y) - kYuvChromaZero;
      for (int32_t x = 0; x < kColorCubeLevels; ++x) {
        double cr = ColorCubeLevel(x) - kYuvChromaZero;
        // No cube level equals 128, so no entry has exactly zero chroma. At x = y = 16 the level
        // is 132 and both offsets are 4; with z = 2 that gives red 6, green 0 (from -4.8) and blue
        // 8.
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
  // The profile is settled before the cache is searched, so a nil argument and the output profile
  // passed explicitly share one table.
  if (IsColorManagementOff())
    profile = nullptr;
  else if (!profile)
    profile = GetOutputColorProfile();
  LutCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  CachedLut& kind = cache.kinds[yuv ? 1 : 0];
  if (kind.table && (profile ? !kind.forNoProfile && kind.profileName == profile->Name : kind.forNoProfile))
    return kind.table;
  // The slot is emptied before the new table is built, so a failure on the way leaves nil here and
  // not a freed pointer.
  cv::Free(std::exchange(kind.table, nullptr));
  TSysBitmap* table = CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, A8R8G8B8);
  if (yuv)
    FillYuvColorLUT(table);
  else
    FillIdentityColorLUT32(table);
  if (profile) {
    TColorTransform* transform = CreateColorTransform(yuv ? ProfileYUVsRGB : ProfileSRGB, profile);
    // Without a transform the cube stays unconverted, and it is cached under the profile's name
    // all the same.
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

// ---------------------------------------------------------------------------
// Device textures

namespace {

std::atomic<TColorTableFilter> colorTableFilter{nullptr};

// Adapts the device's plain callback to the object: data is the pointer that GetTexture
// registered.
void ReleaseGradeTexture(void* data) { static_cast<TCustomColorGradeTexture*>(data)->ReleaseDeviceTexture(); }

// Copies the area common to both, at four bytes a pixel, so both bitmaps must be 32-bit. Going
// through ScanLines lets their row strides differ.
void CopyRows(TSysBitmap* to, const TSysBitmap* from) {
  const int32_t rows = std::min(to->Height, from->Height);
  const size_t bytes = size_t(std::min(to->Width, from->Width)) * 4;
  for (int32_t y = 0; y < rows; ++y) std::memcpy(to->ScanLines[size_t(y)], from->ScanLines[size_t(y)], bytes);
}

}  // namespace

void SetColorTableFilter(TColorTableFilter filter) { colorTableFilter.store(filter); }

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* owner, bool isVolume)
    : TCustomColoringTexture(owner), volume(isVolume) {}

void TCustomColorGradeTexture::Dispose() {
  if (ownsBaseBitmap) cv::Free(baseBitmap);
  baseBitmap = nullptr;
  TCustomColoringTexture::Dispose();
}

void TCustomColorGradeTexture::SetBaseBitmap(TSysBitmap* bitmap, bool owned) {
  // The table is read again after every device loss, long after the caller
  // handed it over: the texture keeps a reference, the caller's own when
  // owned, else one of its own.
  if (bitmap && !owned) cv::AddRef(bitmap);
  // The new reference is taken before the old one is dropped, so setting the same bitmap again
  // without handing over a reference cannot free it in between. A device texture already filled
  // keeps its contents until it is made again, which SetSource brings about.
  if (ownsBaseBitmap) cv::Free(baseBitmap);
  baseBitmap = bitmap;
  ownsBaseBitmap = bitmap != nullptr;
}

TBaseTexture* TCustomColorGradeTexture::SetSource(TRefObject* filterChain) {
  // The chain is read again at every refill, so it must stay alive as long as the texture can be
  // refilled. Passing the same chain again still refills, which picks up changes made inside it.
  chain = filterChain;
  ReleaseDeviceTexture();
  return GetTexture();
}

TBaseTexture* TCustomColorGradeTexture::GetTexture() {
  // Nil here means only that the device is not ready yet; a later call tries again.
  if (deviceTexture || !screen || !screen->IsDeviceReady() || !screen->renderer) return deviceTexture;
  if (volume)
    deviceTexture = screen->renderer->CreateVolumeTexture(kColorCubeWidth, kColorCubeLevels, kColorCubeLevels);
  else
    deviceTexture = screen->renderer->CreateTexture(tf_A8R8G8B8, kColorRampWidth, kColorRampHeight, false);
  if (!deviceTexture) return nullptr;
  Fill();
  deviceTexture->releaseCallback = {&ReleaseGradeTexture, this};
  return deviceTexture;
}

void TCustomColorGradeTexture::Fill() {
  // The table is made in memory and copied into the locked level, so the
  // filters see the same rows whatever view the device gives.
  const int32_t width = volume ? kColorCubeWidth : kColorRampWidth;
  const int32_t height = volume ? kColorCubeHeight : kColorRampHeight;
  TSysBitmap* table = CreateSysBitmap(width, height, A8R8G8B8);
  // A start table that is neither A8R8G8B8 nor three bytes a pixel is passed over in favour of the
  // identity.
  if (baseBitmap && baseBitmap->PixelFormat == A8R8G8B8)
    CopyRows(table, baseBitmap);
  else if (baseBitmap && baseBitmap->GetBytesPerPixel() == 3)
    // Colour-management tables are 24-bit; the texture wants alpha 255.
    for (int32_t y = 0; y < std::min(height, baseBitmap->Height); ++y)
      for (int32_t x = 0; x < std::min(width, baseBitmap->Width); ++x) {
        const TFColor c = baseBitmap->Lines24(y)[x];
        table->Lines32(y)[x] = {c.B, c.G, c.R, 255};
      }
  else if (volume)
    FillIdentityColorLUT32(table);
  else
    FillIdentityRamp(table);
  // Runs after the start table is in place, so the chain works on top of it; with no filter
  // installed the chain has no effect.
  if (chain)
    if (TColorTableFilter filter = colorTableFilter.load()) filter(chain, table, width, volume ? height : 1);
  if (volume) {
    auto* texture = static_cast<TVolumeTexture*>(deviceTexture);
    TBitmap* view = texture->LockBox(0, 0, 0, 0, kColorCubeWidth, kColorCubeLevels, kColorCubeLevels);
    // A view of another class is left unwritten, but it is still unlocked below.
    if (auto* rows = dynamic_cast<TSysBitmap*>(view)) CopyRows(rows, table);
    if (view) texture->UnlockBox(0, view);
  } else {
    auto* texture = static_cast<T3DTexture*>(deviceTexture);
    if (T3DSurface* surface = texture->GetSurface(0)) {
      TBitmap* view = surface->LockRect({0, 0, kColorRampWidth, kColorRampHeight}, false);
      if (auto* rows = dynamic_cast<TSysBitmap*>(view)) CopyRows(rows, table);
      if (view) surface->Unlock(view);
    }
    texture->Update();
  }
  table->Free();
}

}  // namespace cv

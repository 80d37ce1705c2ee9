/*
 * Converts a rectangle of pixels from one ICC profile to another through Little CMS, which is
 * called by way of a table of function pointers shared by the process. ApplyIccTransform fetches
 * the table, clips the rectangle, opens both profiles from memory and runs a transform row by row.
 * If a profile or the transform cannot be had, the pixels are copied instead. The table is made on
 * first request under a lock and released when static objects are destroyed.
 */
#include "imaging/lcms2.h"

#include <cstring>

#include "winport/kernel32/kernel32.h"

namespace cv {

namespace {

constexpr uint8_t kQualityNoOptimize = 1;
constexpr uint8_t kQualityHighRes = 2;
constexpr uint8_t kQualityLowRes = 3;
constexpr cmsUInt32Number kPerceptual = INTENT_PERCEPTUAL;

struct LcmsUnit {
  CRITICAL_SECTION lock;
  TLcmsDll* instance = nullptr;
  LcmsUnit() { InitializeCriticalSection(&lock); }
  ~LcmsUnit() {
    Free(instance);
    DeleteCriticalSection(&lock);
  }
};

// The priority has this unit constructed before globals with a higher number and destroyed after
// them, so those can call GetLcms from their own constructors and destructors.
__attribute__((init_priority(205))) LcmsUnit lcmsUnit;

// Expects a rectangle already clipped to both bitmaps and one pixel format for both, since the
// byte width is taken from dest. Overlap between rows is handled by the row order: moving rows 0
// to 2 down by one copies 2 to 3, then 1 to 2, then 0 to 1, so no row is overwritten before it is
// read.
void CopyRows(TSysBitmap* dest, TSysBitmap* source, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx,
              int32_t sy) {
  int32_t bpp = dest->GetBytesPerPixel();
  size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(bpp);
  bool same = dest == source;
  if (same && dx == sx && dy == sy) return;
  auto copyRow = [&](int32_t i) {
    // When a block moves sideways within one bitmap, source and target bytes of the same row can
    // overlap, which memcpy does not allow.
    std::memmove(dest->ScanLines[static_cast<size_t>(dy + i)] + int64_t(dx) * bpp,
                 source->ScanLines[static_cast<size_t>(sy + i)] + int64_t(sx) * bpp, bytes);
  };
  // Within one bitmap a block moving down is copied from its last row.
  if (same && sy < dy)
    for (int32_t i = h - 1; i >= 0; --i) copyRow(i);
  else
    for (int32_t i = 0; i < h; ++i) copyRow(i);
}

}  // namespace

// The members carry the same names as the library functions, so the :: is needed to reach the
// functions themselves.
TLcmsDll::TLcmsDll() {
  cmsGetColorSpace = &::cmsGetColorSpace;
  cmsGetDeviceClass = &::cmsGetDeviceClass;
  cmsGetProfileInfo = &::cmsGetProfileInfo;
  cmsCloseProfile = &::cmsCloseProfile;
  cmsOpenProfileFromMem = &::cmsOpenProfileFromMem;
  cmsSetAdaptationState = &::cmsSetAdaptationState;
  cmsCreateTransform = &::cmsCreateTransform;
  cmsDoTransform = &::cmsDoTransform;
  cmsDeleteTransform = &::cmsDeleteTransform;
}

TLcmsDll* GetLcms(bool reload) {
  // Fast path without the lock. The acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the filled table.
  TLcmsDll* current = __atomic_load_n(&lcmsUnit.instance, __ATOMIC_ACQUIRE);
  if (current && !reload) return current;
  EnterCriticalSection(&lcmsUnit.lock);
  // Read again under the lock, because another thread may have made the binding since the first
  // look.
  current = lcmsUnit.instance;
  if (current && reload && current->Loaded()) {
    Free(current);
    current = nullptr;
  }
  if (!current) {
    current = New<TLcmsDll>();
    __atomic_store_n(&lcmsUnit.instance, current, __ATOMIC_RELEASE);
  }
  LeaveCriticalSection(&lcmsUnit.lock);
  return current;
}

// With 100 bytes, start 90 and count 50 open the last 10, while start 100 leaves nothing and gives
// nullptr. A negative start moves to 0 without shortening count. The caller closes the returned
// handle.
cmsHPROFILE OpenProfile(TLcmsDll* lcms, const std::vector<uint8_t>& bytes, int64_t start, int64_t count) {
  if (!lcms || !lcms->Loaded() || !lcms->cmsOpenProfileFromMem) return nullptr;
  if (start < 0) start = 0;
  int64_t left = static_cast<int64_t>(bytes.size()) - start;
  if (count > left) count = left;
  if (count <= 0) return nullptr;
  return lcms->cmsOpenProfileFromMem(bytes.data() + start, static_cast<cmsUInt32Number>(count));
}

cmsUInt32Number IccTransformFlags(bool blackPoint, uint8_t quality, bool null) {
  cmsUInt32Number flags = 0;
  if (blackPoint) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  if (null) flags |= cmsFLAGS_NULLTRANSFORM;
  switch (quality) {
    case kQualityNoOptimize: flags |= cmsFLAGS_NOOPTIMIZE; break;
    case kQualityHighRes: flags |= cmsFLAGS_HIGHRESPRECALC; break;
    case kQualityLowRes: flags |= cmsFLAGS_LOWRESPRECALC; break;
    default: break;
  }
  return flags;
}

// A false result has two meanings: the early returns leave dest untouched, whereas a failure after
// clipping still copies the source pixels into it.
bool ApplyIccTransform(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TPoint sourcePoint,
                       const std::vector<uint8_t>& destProfile, const std::vector<uint8_t>& sourceProfile,
                       uint8_t quality) {
  TLcmsDll* lcms = GetLcms(false);
  if (!lcms || !lcms->Loaded()) return false;
  if (!dest || !source || dest->PixelFormat != source->PixelFormat) return false;
  int32_t bits = dest->PixelFormat->BitsPerPixel;
  if (bits != 24 && bits != 32) return false;
  int32_t dx = destRect.Left, dy = destRect.Top;
  int32_t w = destRect.Right - destRect.Left, h = destRect.Bottom - destRect.Top;
  int32_t sx = sourcePoint.X, sy = sourcePoint.Y;
  if (!ClipCopyRect(dx, dy, w, h, sx, sy, {dest->Width, dest->Height}, {source->Width, source->Height})) return false;
  lcms->cmsSetAdaptationState(0);
  cmsHPROFILE from = nullptr, to = nullptr;
  // If either profile is empty neither is opened, and the code falls through to the plain copy.
  if (!destProfile.empty() && !sourceProfile.empty()) {
    from = OpenProfile(lcms, sourceProfile, 0, static_cast<int64_t>(sourceProfile.size()));
    to = OpenProfile(lcms, destProfile, 0, static_cast<int64_t>(destProfile.size()));
  }
  bool transformed = false;
  if (from && to) {
    // One format serves both sides because the bitmaps' pixel formats were found equal above. In
    // the 32-bit case the fourth byte is an extra channel to Little CMS, not a colour.
    cmsUInt32Number format = bits == 24 ? TYPE_BGR_8 : TYPE_BGRA_8;
    cmsHTRANSFORM transform = lcms->cmsCreateTransform(from, format, to, format, kPerceptual,
                                                       IccTransformFlags(false, quality, false));
    if (transform) {
      int32_t bpp = dest->GetBytesPerPixel();
      // Rows go one at a time because each has its own ScanLines pointer; the last argument counts
      // pixels, not bytes.
      for (int32_t i = 0; i < h; ++i)
        lcms->cmsDoTransform(transform, source->ScanLines[static_cast<size_t>(sy + i)] + int64_t(sx) * bpp,
                             dest->ScanLines[static_cast<size_t>(dy + i)] + int64_t(dx) * bpp,
                             static_cast<cmsUInt32Number>(w));
      lcms->cmsDeleteTransform(transform);
      transformed = true;
    }
  }
  // The handles are tested separately, since one profile can open while the other fails.
  if (from) lcms->cmsCloseProfile(from);
  if (to) lcms->cmsCloseProfile(to);
  if (!transformed) CopyRows(dest, source, dx, dy, w, h, sx, sy);
  return transformed;
}

}  // namespace cv

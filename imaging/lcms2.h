// The binding of Little CMS 2: a table of the entry points the system uses,
// opening profiles from memory, the transform flags, and the transform of a
// rectangle of 24- or 32-bit pixels from one ICC profile into another.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "imaging/SysBitmap.h"

// Little CMS defines TRUE and FALSE as macros when they are not; the
// platform's own constants are already declared and stay in force.
#include <lcms2.h>
#undef TRUE
#undef FALSE

namespace cv {

class TLcmsDll : public TRefObject {
 public:
  TLcmsDll();
  bool Loaded() const { return cmsGetColorSpace != nullptr; }

  decltype(&::cmsGetColorSpace) cmsGetColorSpace;
  decltype(&::cmsGetDeviceClass) cmsGetDeviceClass;
  decltype(&::cmsGetProfileInfo) cmsGetProfileInfo;
  decltype(&::cmsCloseProfile) cmsCloseProfile;
  decltype(&::cmsOpenProfileFromMem) cmsOpenProfileFromMem;
  decltype(&::cmsSetAdaptationState) cmsSetAdaptationState;
  decltype(&::cmsCreateTransform) cmsCreateTransform;
  decltype(&::cmsDoTransform) cmsDoTransform;
  decltype(&::cmsDeleteTransform) cmsDeleteTransform;
};

// The process's binding, made on first use; with reload a loaded binding is
// released and made anew.
TLcmsDll* GetLcms(bool reload);
// nil without a binding or without bytes in the range; start below 0 counts
// as 0 and count is cut to what follows start.
cmsHPROFILE OpenProfile(TLcmsDll* lcms, const std::vector<uint8_t>& bytes, int64_t start, int64_t count);
// Quality 1 no optimisation, 2 high-resolution, 3 low-resolution
// precalculation; any other value none.
cmsUInt32Number IccTransformFlags(bool blackPoint, uint8_t quality, bool null);
// Converts the rectangle with the perceptual intent; true when the pixels
// went through a transform. Without one they are copied unchanged.
bool ApplyIccTransform(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TPoint sourcePoint,
                       const std::vector<uint8_t>& destProfile, const std::vector<uint8_t>& sourceProfile,
                       uint8_t quality);

}  // namespace cv

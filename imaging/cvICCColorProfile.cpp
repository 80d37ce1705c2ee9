/*
 * Hooks an ICC-based transform into ColorTransformFactory for as long as the program's static
 * objects live, and applies it to whole bitmaps.
 */
#include "imaging/cvICCColorProfile.h"

#include "core/cxExceptions.h"
#include "imaging/lcms2.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvICCColorProfile";
constexpr uint8_t kDefaultQuality = 0;

struct IccColorProfileUnit {
  TColorTransformFactoryFunc previous;
  IccColorProfileUnit() : previous(ColorTransformFactory) { ColorTransformFactory = CreateIccTransform; }
  ~IccColorProfileUnit() { ColorTransformFactory = previous; }
};

// The priority constructs this object ahead of statics without one, so their constructors already
// find the factory installed.
__attribute__((init_priority(230))) IccColorProfileUnit iccColorProfileUnit;

}  // namespace

void TICCColorTransform::TransformBitmap(TSysBitmap* bitmap) {
  // The bitmap is passed twice, so it is converted in place.
  ApplyIccTransform(bitmap, bitmap, {0, 0, bitmap->Width, bitmap->Height}, {0, 0}, Dest->ProfileBytes,
                    Source->ProfileBytes, kDefaultQuality);
}

TColorTransform* CreateIccTransform(TColorProfile* source, TColorProfile* dest) {
  if (!source || !dest) AssertFailure(u"", kUnit, __LINE__);
  return New<TICCColorTransform>(source, dest);
}

}  // namespace cv

// The PNG loader of the picture registry: a store that decodes the whole
// file when it is opened and makes level 0 from the decoded picture on the
// first request (blank when the conversion fails), and the registration of
// the loader and of the PNG profile reader for ".png".
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/SysPngUtils.h"
#include "imaging/cvColorProfile.h"

namespace cv {

// Holds the decoded picture until level 0 has been made from it.
class TPngBitmapStore : public TSysBitmapStore {
 public:
  TPngBitmapStore(const std::u16string& fileName, TSize size, TPixelFormat* format, const TLoadHook* hook,
                  TPNGObject* picture);

  TPNGObject* Picture;

  // Level 0 only, and only once; the other levels are halved from it.
  void LoadLevel(TMipLevel& out, int32_t level) override;

 protected:
  void Dispose() override;
};

// The registry's loader: nil, with the stream back at its position and not
// released, when the data is no PNG picture that the system can show.
TBitmapStore* LoadPngBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream, TLoadHook* hook);

// Level 0 of a decoded picture in PngPixelFormat without forced alpha; a
// failed conversion gives a blank bitmap of that size and format.
TSysBitmap* MakePngLevel0(const TPNGObject* png);

// The profile reader of PNG files: nil when the file has no profile.
TColorProfile* ReadPngColorProfile(const std::vector<uint8_t>& file);

}  // namespace cv

// The JPEG loader of the picture registry: a store that keeps the file's
// bytes and decodes levels 0 to 3 at libjpeg's reduced scales, the embedded
// ICC profile (the ICC_PROFILE APP2 segments joined in order), and the
// registration of both for ".jpg", ".jpeg", ".jpe" and ".jfif".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/cvColorProfile.h"
#include "imaging/cvJpegPas.h"

namespace cv {

class TStream;

constexpr int32_t kJpegLevels = 4;
// Larger files are not scanned for a profile.
constexpr size_t kMaxJpegProfileScan = 104857600;

// The profile bytes of a JPEG file; empty when it has none. Problems are
// lines of the current log, never exceptions.
std::vector<uint8_t> ReadJpegIccProfile(std::span<const uint8_t> file);
// The same from the start of a stream, which is left where the scan ended.
std::vector<uint8_t> ReadJpegIccProfile(TStream* stream);
// The profile reader of JPEG files: nil when the file has no profile.
TColorProfile* ReadJpegColorProfile(const std::vector<uint8_t>& file);

// Level 0..3 of the loader's picture as a 24-bit bitmap, 8-bit output
// widened through the loader's colour table; progress gets the fraction
// done. A decode that ends in libjpeg's error exit gives nil, as does any
// other level.
TBitmap* DecodeJpegLevel(TJpegLoader* loader, int32_t level, TProgressHook progress);

}  // namespace cv

namespace cv {

// Owns the loader, which holds the compressed file for the store's life.
class TJpegBitmapStore : public TSysBitmapStore {
 public:
  TJpegBitmapStore(const std::u16string& fileName, TSize size, TPixelFormat* format, const TLoadHook* hook,
                   TJpegLoader* loader);

  TJpegLoader* Loader;

  void LoadLevel(TMipLevel& out, int32_t level) override;

 protected:
  void Dispose() override;
};

// The registry's loader: nil, with the stream back at its position and not
// released, when the data is no JPEG picture with a size.
TBitmapStore* LoadJpegBitmapStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                  TLoadHook* hook);

}  // namespace cv

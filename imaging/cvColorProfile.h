// Colour profiles and transforms: a named ICC profile held as its bytes,
// the abstract bitmap transform between two profiles and its factory hook,
// the built-in profiles, the process's output profile, and the conversion
// of single sRGB colours through a 32 × 32 × 32 lookup table per profile.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "imaging/SysBitmap.h"

namespace cv {

// The sample grid of the lookup table: 32 levels per channel in a
// 32 × 1024 "R8G8B8" bitmap.
constexpr int32_t kLutLevels = 32;
constexpr int32_t kLutWidth = kLutLevels;
constexpr int32_t kLutHeight = kLutLevels * kLutLevels;

class TColorProfile : public TRefObject {
 public:
  TColorProfile(std::u16string name, std::vector<uint8_t> bytes);

  std::u16string Name;
  std::vector<uint8_t> ProfileBytes;
  // Set once the table has been built or found impossible; Lut first.
  std::atomic<bool> LutReady;
  TSysBitmap* Lut;

  // Converts one sRGB colour into profile (nil: the output profile).
  static void TransformColor(TColorProfile* profile, TFColor& out, TFColor in);

 protected:
  void Dispose() override;

 private:
  void BuildLut();
  std::once_flag lutOnce_;
};

class TColorTransform : public TRefObject {
 public:
  // Holds one reference to each profile.
  TColorTransform(TColorProfile* source, TColorProfile* dest);

  TColorProfile* Source;
  TColorProfile* Dest;

  // Converts the whole bitmap in place from Source to Dest.
  virtual void TransformBitmap(TSysBitmap* bitmap) = 0;

 protected:
  void Dispose() override;
};

using TColorTransformFactoryFunc = TColorTransform* (*)(TColorProfile* source, TColorProfile* dest);
// nil until the ICC unit initialises.
extern TColorTransformFactoryFunc ColorTransformFactory;

extern TColorProfile* ProfileSRGB;
extern TColorProfile* ProfileYUVsRGB;
extern TColorProfile* ProfileAdobeRGB;
extern TColorProfile* ProfileFunkyRGB;

constexpr const char* kSRGBDescription = "sRGB IEC61966-2.1";
// The description is looked for within this many leading bytes.
constexpr size_t kSRGBDescriptionWindow = 512;

// nil for no bytes; an sRGB profile by its description is ProfileSRGB with
// one more reference.
TColorProfile* CreateColorProfile(std::vector<uint8_t> bytes, const std::u16string& name);
TColorProfile* NewColorProfile(const std::vector<uint8_t>& bytes, const std::u16string& name);
// The output profile, else ProfileSRGB; no reference is added.
TColorProfile* GetOutputColorProfile();
// handOver: the caller gives its own reference.
void SetOutputColorProfile(TColorProfile* profile, bool handOver);
// Colour management switched off: pictures and colours are not converted
// to the output profile (TransformColor of the output profile gives the
// colour unchanged) and colour lookup tables use no profile. Set while a
// show opens; read by every thread that draws.
bool IsColorManagementOff();
void SetColorManagementOff(bool off);
// nil source: sRGB; nil dest: the output profile. nil without a factory or
// when the two are the same object.
TColorTransform* CreateColorTransform(TColorProfile* source, TColorProfile* dest);

// The sRGB sample of grid index k (0..31).
uint8_t LutSample(int32_t k);
void FillIdentityColorGrid(TSysBitmap* bitmap);
// Trilinear integer lookup in the profile's table.
void LookupColorLut(TColorProfile* profile, TFColor& out, TFColor in);

// Readers of profiles embedded in picture files, by extension.
using TProfileReaderFunc = TColorProfile* (*)(const std::vector<uint8_t>& file);
struct TLoaderItem {
  TProfileReaderFunc Reader;
  std::u16string Extensions;
};
void RegisterProfileReader(TProfileReaderFunc reader, const std::u16string& extensions);
const std::vector<TLoaderItem>& ProfileReaders();

}  // namespace cv

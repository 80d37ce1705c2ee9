/*
 * Holds colour profiles and converts single sRGB colours into them through a per-profile table of
 * sampled results. The table is made on first use: an identity grid goes through a bitmap
 * transform from the factory, and later lookups interpolate between its samples. When no transform
 * can be had, colours pass through unchanged. One static unit owns the built-in profiles, the
 * output profile, the management switch and the list of profile readers, so it has to be
 * constructed before these functions are called.
 */
#include "imaging/cvColorProfile.h"

#include <algorithm>
#include <cstring>

#include "core/cxExceptions.h"
#include "imaging/cvColorProfileData.h"

namespace cv {

namespace {

constexpr int32_t kLutScale = 7967;  // about 31/255 in 16.16
constexpr int32_t kWeightOne = 65535;
constexpr size_t kFirstReaderCapacity = 8;

struct ColorProfileUnit {
  TColorProfile* output = nullptr;
  std::atomic<bool> managementOff{false};
  std::vector<TLoaderItem> readers;

  ColorProfileUnit() {
    ProfileSRGB = NewColorProfile(BuiltinProfileSRGB(), u"sRGB");
    // The same bytes as ProfileSRGB but a separate object; CreateColorTransform compares pointers,
    // so it does not treat the two as equal.
    ProfileYUVsRGB = NewColorProfile(BuiltinProfileSRGB(), u"YUVsRGB");
    ProfileAdobeRGB = NewColorProfile(BuiltinProfileAdobeRGB(), u"AdobeRGB");
    ProfileFunkyRGB = NewColorProfile(BuiltinProfileFunkyRGB(), u"FunkyRGB");
  }
  ~ColorProfileUnit() {
    Free(std::exchange(output, nullptr));
    for (TColorProfile** global : {&ProfileSRGB, &ProfileYUVsRGB, &ProfileAdobeRGB, &ProfileFunkyRGB})
      Free(std::exchange(*global, nullptr));
    readers.clear();
  }
};

// Lower priorities are constructed first, so 220 places this after the profile bytes at 215, which
// the constructor copies.
__attribute__((init_priority(220))) ColorProfileUnit colorProfileUnit;

bool HoldsSRGBDescription(const std::vector<uint8_t>& bytes) {
  size_t window = std::min(bytes.size(), kSRGBDescriptionWindow);
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  std::string_view head(begin, window);
  return head.find(kSRGBDescription) != std::string_view::npos;
}

// One axis of the lookup: sample i, sample i + 1, or both blended by weight.
struct Axis {
  int32_t index;
  int32_t weight;
};

// Splits a channel value into a grid index and a weight towards the next sample. Adding i makes up
// for the rounded scale: 255 * 7967 gives index 30 and remainder 65505, and 65505 + 30 is exactly
// kWeightOne, so 255 lands on sample 31. The index never exceeds 30, which keeps index + 1 inside
// the grid.
Axis AxisOf(uint8_t value) {
  int32_t p = value * kLutScale;
  int32_t i = p >> 16;
  return {i, (p & 0xFFFF) + i};
}

uint8_t Blend(uint8_t a, uint8_t b, int32_t weight) {
  return static_cast<uint8_t>(a + ((b - a) * weight + 32767) / 65536);
}

TFColor BlendColor(TFColor a, TFColor b, int32_t weight) {
  return TFColor{Blend(a.B, b.B, weight), Blend(a.G, b.G, weight), Blend(a.R, b.R, weight)};
}

template <class Sample>
TFColor AlongAxis(const Axis& axis, Sample sample) {
  if (axis.weight == 0) return sample(axis.index);
  if (axis.weight == kWeightOne) return sample(axis.index + 1);
  return BlendColor(sample(axis.index), sample(axis.index + 1), axis.weight);
}

}  // namespace

TColorTransformFactoryFunc ColorTransformFactory;
TColorProfile* ProfileSRGB;
TColorProfile* ProfileYUVsRGB;
TColorProfile* ProfileAdobeRGB;
TColorProfile* ProfileFunkyRGB;

TColorProfile::TColorProfile(std::u16string name, std::vector<uint8_t> bytes)
    : Name(std::move(name)), ProfileBytes(std::move(bytes)) {}

void TColorProfile::Dispose() {
  cv::Free(std::exchange(Lut, nullptr));
  TRefObject::Dispose();
}

// The grid starts as the sRGB input colours, and transforming it in place turns each cell into the
// answer for its position. Without a transform, as for ProfileSRGB itself, the outcome is still
// published, so the factory is not asked again for this profile.
void TColorProfile::BuildLut() {
  TColorTransform* transform = CreateColorTransform(ProfileSRGB, this);
  if (transform) {
    TSysBitmap* lut = CreateSysBitmap(kLutWidth, kLutHeight, R8G8B8);
    FillIdentityColorGrid(lut);
    transform->TransformBitmap(lut);
    Lut = lut;
    transform->Free();
  }
  // Release pairs with the acquire in TransformColor: a thread that sees true also sees Lut and
  // its pixels.
  LutReady.store(true, std::memory_order_release);
}

void TColorProfile::TransformColor(TColorProfile* profile, TFColor& out, TFColor in) {
  // The switch affects just the nil default; a profile passed explicitly is still converted.
  if (!profile) profile = colorProfileUnit.managementOff.load(std::memory_order_relaxed) ? nullptr : colorProfileUnit.output;
  if (!profile) {
    out = in;
    return;
  }
  if (!profile->LutReady.load(std::memory_order_acquire)) std::call_once(profile->lutOnce_, [profile] { profile->BuildLut(); });
  if (profile->Lut)
    LookupColorLut(profile, out, in);
  else
    out = in;
}

TColorTransform::TColorTransform(TColorProfile* source, TColorProfile* dest) : Source(source), Dest(dest) {
  cv::AddRef(source);
  cv::AddRef(dest);
}

void TColorTransform::Dispose() {
  cv::Free(std::exchange(Source, nullptr));
  cv::Free(std::exchange(Dest, nullptr));
  TRefObject::Dispose();
}

TColorProfile* CreateColorProfile(std::vector<uint8_t> bytes, const std::u16string& name) {
  if (bytes.empty()) return nullptr;
  // The test is an 8-bit text search, not a comparison of contents. Sharing one object lets
  // CreateColorTransform see equal profiles and answer nil.
  if (ProfileSRGB && HoldsSRGBDescription(bytes)) {
    ProfileSRGB->AddRef();
    return ProfileSRGB;
  }
  return New<TColorProfile>(name, std::move(bytes));
}

TColorProfile* NewColorProfile(const std::vector<uint8_t>& bytes, const std::u16string& name) {
  return New<TColorProfile>(name, bytes);
}

TColorProfile* GetOutputColorProfile() { return colorProfileUnit.output ? colorProfileUnit.output : ProfileSRGB; }

void SetOutputColorProfile(TColorProfile* profile, bool handOver) {
  // The new reference is taken before the old one is released, so setting the current output
  // profile again cannot destroy it in between.
  if (!handOver) AddRef(profile);
  Free(std::exchange(colorProfileUnit.output, profile));
}

bool IsColorManagementOff() { return colorProfileUnit.managementOff.load(std::memory_order_relaxed); }

void SetColorManagementOff(bool off) { colorProfileUnit.managementOff.store(off, std::memory_order_relaxed); }

TColorTransform* CreateColorTransform(TColorProfile* source, TColorProfile* dest) {
  if (!ColorTransformFactory) return nullptr;
  if (!source) source = ProfileSRGB;
  if (!dest) dest = colorProfileUnit.output ? colorProfileUnit.output : ProfileSRGB;
  if (!source || !dest || dest == source) return nullptr;
  return ColorTransformFactory(source, dest);
}

// Widens 5 bits to 8 by repeating the top bits: 31 gives 248 + 7 = 255 and 16 gives 128 + 4 = 132.
uint8_t LutSample(int32_t k) { return static_cast<uint8_t>(8 * k + k / 4); }

void FillIdentityColorGrid(TSysBitmap* bitmap) {
  for (int32_t b = 0; b < kLutLevels; ++b)
    for (int32_t g = 0; g < kLutLevels; ++g) {
      // LookupColorLut addresses the table by this same layout, blue and green in the row and red
      // in the column, so the two must change together.
      TFColor* row = bitmap->Lines24(kLutLevels * b + g);
      for (int32_t r = 0; r < kLutLevels; ++r) row[r] = TFColor{LutSample(b), LutSample(g), LutSample(r)};
    }
}

void LookupColorLut(TColorProfile* profile, TFColor& out, TFColor in) {
  TSysBitmap* lut = profile->Lut;
  Axis red = AxisOf(in.R), green = AxisOf(in.G), blue = AxisOf(in.B);
  out = AlongAxis(blue, [&](int32_t plane) {
    return AlongAxis(green, [&](int32_t row) {
      const TFColor* line = lut->Lines24(kLutLevels * plane + row);
      return AlongAxis(red, [&](int32_t column) { return line[column]; });
    });
  });
}

void RegisterProfileReader(TProfileReaderFunc reader, const std::u16string& extensions) {
  auto& readers = colorProfileUnit.readers;
  if (readers.capacity() == 0) readers.reserve(kFirstReaderCapacity);
  // Growing the list can move its items, so references to them do not survive a registration.
  readers.push_back({reader, extensions});
}

const std::vector<TLoaderItem>& ProfileReaders() { return colorProfileUnit.readers; }

}  // namespace cv

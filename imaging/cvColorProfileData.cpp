/*
 * Makes the built-in profiles once at static initialisation with Little CMS and keeps their
 * serialised bytes. Each profile is built in memory, given a description, class and version, saved
 * to a byte vector and closed; the accessors hand out references to those vectors. A profile that
 * cannot be built or saved is left as an empty vector.
 */
#include "imaging/cvColorProfileData.h"

#include "imaging/lcms2.h"

namespace cv {

namespace {

constexpr double kSRGBVersion = 2.1;
constexpr double kAdobeRGBVersion = 2.1;
constexpr double kFunkyRGBVersion = 2.4;
constexpr double kAdobeGamma = 563.0 / 256.0;
constexpr double kFunkyGamma = 1.8;

// Builds a profile with its description and version and answers its bytes.
std::vector<uint8_t> SaveProfile(cmsHPROFILE profile, const char* description, double version) {
  std::vector<uint8_t> bytes;
  if (!profile) return bytes;
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetProfileVersion(profile, version);
  cmsUInt32Number size = 0;
  // The first call, without a buffer, reports the size needed and the second fills the buffer.
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  // The handle passed in is owned here and closed once the bytes are out.
  cmsCloseProfile(profile);
  return bytes;
}

cmsHPROFILE GammaRGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma) {
  // All three channels share one curve. The profile stores its own copies, so the curve can be
  // freed straight after.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

struct ProfileData {
  std::vector<uint8_t> srgb;
  std::vector<uint8_t> adobe;
  std::vector<uint8_t> funky;

  ProfileData() {
    srgb = SaveProfile(cmsCreate_sRGBProfile(), "sRGB IEC61966-2.1", kSRGBVersion);
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE adobePrimaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    adobe = SaveProfile(GammaRGBProfile(d65, adobePrimaries, kAdobeGamma), "Adobe RGB (1998)", kAdobeRGBVersion);
    const cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE widePrimaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    funky = SaveProfile(GammaRGBProfile(d50, widePrimaries, kFunkyGamma), "FunkyRGB", kFunkyRGBVersion);
  }
};

// Constructed before objects with a higher priority number, such as the colour profile unit at 220
// that copies these bytes.
__attribute__((init_priority(215))) ProfileData profileData;

}  // namespace

const std::vector<uint8_t>& BuiltinProfileSRGB() { return profileData.srgb; }
const std::vector<uint8_t>& BuiltinProfileAdobeRGB() { return profileData.adobe; }
const std::vector<uint8_t>& BuiltinProfileFunkyRGB() { return profileData.funky; }

}  // namespace cv

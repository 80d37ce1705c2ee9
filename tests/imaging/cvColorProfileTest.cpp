/*
 * Compares the colour conversion of the imaging code with results computed directly by Little CMS.
 * RandomBitmap and Pixels supply repeatable input and packed output, and DirectLcms gives the
 * expected bytes for the same rows. The tests cover whole bitmaps, single colours through the
 * lookup table of a profile, the built-in profiles and the refusals. Output profile, transform
 * factory and the switch for colour management are global, so tests that change them must restore
 * them before they end.
 */
#include "imaging/cvColorProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/cxExceptions.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "imaging/cvColorProfileData.h"
#include "imaging/cvICCColorProfile.h"
#include "imaging/lcms2.h"

namespace cv {
namespace {

constexpr const char* kColordFolder = "/usr/share/color/icc/colord/";

// A file that cannot be opened gives an empty vector, which the SetUp below reports.
std::vector<uint8_t> ReadProfile(const std::string& name) {
  std::ifstream file(kColordFolder + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Fills the colour bytes and, where there is one, the alpha byte. The same seed gives the same
// picture, as the output of mt19937 is fixed by the C++ standard.
TRef<TSysBitmap> RandomBitmap(TPixelFormat* format, int32_t w, int32_t h, uint32_t seed) {
  auto bitmap = Own(CreateSysBitmap(w, h, format));
  std::mt19937 random(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * format->BytesPerPixel; ++i) bitmap->ScanLines[static_cast<size_t>(y)][i] = static_cast<uint8_t>(random());
  return bitmap;
}

std::vector<uint8_t> Pixels(TSysBitmap* bitmap) {
  std::vector<uint8_t> out;
  // Takes the visible bytes of a row alone, so padding between rows never enters a comparison.
  size_t row = static_cast<size_t>(bitmap->Width * bitmap->GetBytesPerPixel());
  for (int32_t y = 0; y < bitmap->Height; ++y)
    out.insert(out.end(), bitmap->ScanLines[static_cast<size_t>(y)], bitmap->ScanLines[static_cast<size_t>(y)] + row);
  return out;
}

// The same rows through a transform made here with Little CMS itself.
std::vector<uint8_t> DirectLcms(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int32_t bpp,
                                const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
                                cmsUInt32Number flags) {
  cmsHPROFILE source = cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size()));
  cmsHPROFILE dest = cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()));
  cmsUInt32Number format = bpp == 3 ? TYPE_BGR_8 : TYPE_BGRA_8;
  cmsHTRANSFORM t = cmsCreateTransform(source, format, dest, format, INTENT_PERCEPTUAL, flags);
  // Starts as a copy of the input because Little CMS treats the fourth byte of TYPE_BGRA_8 as an
  // extra channel and does not write it unless told to. The alpha expected is thus that of the
  // input.
  std::vector<uint8_t> out = pixels;
  size_t row = static_cast<size_t>(w * bpp);
  for (int32_t y = 0; y < h; ++y)
    cmsDoTransform(t, pixels.data() + row * static_cast<size_t>(y), out.data() + row * static_cast<size_t>(y),
                   static_cast<cmsUInt32Number>(w));
  cmsDeleteTransform(t);
  cmsCloseProfile(source);
  cmsCloseProfile(dest);
  return out;
}

// Loads the three profiles anew for each test. They come from files installed on the system, and
// an ASSERT failing in SetUp keeps the test body from running without them.
class IccProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    adobe = ReadProfile("AdobeRGB1998.icc");
    swapped = ReadProfile("SwappedRedAndGreen.icc");
    srgb = ReadProfile("sRGB.icc");
    ASSERT_FALSE(adobe.empty());
    ASSERT_FALSE(swapped.empty());
    ASSERT_FALSE(srgb.empty());
  }
  std::vector<uint8_t> adobe, swapped, srgb;
};

TEST_F(IccProfiles, TransformsEqualDirectLcmsCalls) {
  struct Case {
    const char* name;
    const std::vector<uint8_t>* from;
    const std::vector<uint8_t>* to;
    uint8_t quality;
    cmsUInt32Number flags;
  } cases[] = {
      {"sRGB to AdobeRGB", &srgb, &adobe, 0, 0},
      {"AdobeRGB to sRGB", &adobe, &srgb, 0, 0},
      {"sRGB to swapped", &srgb, &swapped, 0, 0},
      {"AdobeRGB to swapped, no optimisation", &adobe, &swapped, 1, cmsFLAGS_NOOPTIMIZE},
      {"sRGB to AdobeRGB, high resolution", &srgb, &adobe, 2, cmsFLAGS_HIGHRESPRECALC},
      {"sRGB to AdobeRGB, low resolution", &srgb, &adobe, 3, cmsFLAGS_LOWRESPRECALC},
  };
  for (const auto& c : cases)
    for (TPixelFormat* format : {R8G8B8, A8R8G8B8}) {
      auto bitmap = RandomBitmap(format, 37, 5, 11);
      // Taken before the call, since the transform writes into the bitmap it reads from.
      std::vector<uint8_t> before = Pixels(bitmap.Get());
      std::vector<uint8_t> expected = DirectLcms(before, 37, 5, format->BytesPerPixel, *c.from, *c.to, c.flags);
      // The destination profile comes before the source profile here, the reverse of DirectLcms.
      EXPECT_TRUE(ApplyIccTransform(bitmap.Get(), bitmap.Get(), {0, 0, 37, 5}, {0, 0}, *c.to, *c.from, c.quality));
      std::vector<uint8_t> after = Pixels(bitmap.Get());
      EXPECT_EQ(after, expected) << c.name << " " << format->Name;
      if (format == A8R8G8B8) {
        // Colour conversion must leave alpha alone, so each fourth byte has to be what it was.
        for (size_t i = 3; i < after.size(); i += 4) ASSERT_EQ(after[i], before[i]) << c.name;
      }
    }
}

TEST_F(IccProfiles, SwappedProfileSwapsRedAndGreen) {
  auto bitmap = Own(CreateSysBitmap(1, 1, R8G8B8));
  // The members run blue, green, red, so this is pure red. In a profile with red and green
  // exchanged it has to come out as a strong green.
  bitmap->Lines24(0)[0] = TFColor{0, 0, 255};
  auto from = Own(New<TColorProfile>(u"sRGB file", srgb));
  auto to = Own(New<TColorProfile>(u"swapped", swapped));
  auto transform = Own(CreateColorTransform(from.Get(), to.Get()));
  ASSERT_TRUE(transform);
  transform->TransformBitmap(bitmap.Get());
  TFColor out = bitmap->Lines24(0)[0];
  EXPECT_GT(out.G, 200);
  EXPECT_LT(out.R, 60);
}

// The table must equal a grid built with Little CMS and interpolated
// trilinearly, within one level.
TEST_F(IccProfiles, LookupTableMatchesAnLcmsGrid) {
  auto profile = Own(CreateColorProfile(adobe, u"AdobeRGB1998"));
  // For the sRGB profile colours pass through unchanged and no table would be tested.
  ASSERT_NE(profile.Get(), ProfileSRGB);
  std::vector<uint8_t> grid(static_cast<size_t>(kLutWidth * kLutHeight * 3));
  // Spreads the 32 steps over 0 to 255: 31 gives 248 + 7 = 255, and 4 gives 32 + 1 = 33.
  auto level = [](int k) { return static_cast<uint8_t>(8 * k + k / 4); };
  for (int b = 0; b < 32; ++b)
    for (int g = 0; g < 32; ++g)
      for (int r = 0; r < 32; ++r) {
        // The cube is laid out as a picture 32 wide and 1024 high: red runs along the row, and the
        // row number is 32 * b + g. For r 1, g 2, b 3 that is row 98, column 1.
        uint8_t* p = &grid[static_cast<size_t>(((32 * b + g) * 32 + r) * 3)];
        p[0] = level(b), p[1] = level(g), p[2] = level(r);
      }
  std::vector<uint8_t> mapped = DirectLcms(grid, 32, 1024, 3, BuiltinProfileSRGB(), adobe, 0);
  auto sample = [&](int r, int g, int b, int c) {
    return double(mapped[static_cast<size_t>(((32 * b + g) * 32 + r) * 3 + c)]);
  };
  // Splits a channel value into the lower grid step and the fraction towards the next. The cap at
  // 30 keeps i + 1 inside the grid: 255 gives exactly 31.0, which becomes step 30 with fraction 1.
  auto position = [](int v) {
    double p = v * 31.0 / 255.0;
    int i = std::min(30, static_cast<int>(p));
    return std::pair<int, double>{i, p - i};
  };
  std::mt19937 random(3);
  int worst = 0;
  for (int n = 0; n < 4000; ++n) {
    TFColor in{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    // The first 256 inputs form a ramp through all values of each channel, so both ends are sure
    // to be tested; random colours follow.
    if (n < 256) in = TFColor{static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n), static_cast<uint8_t>(n)};
    TFColor out;
    TColorProfile::TransformColor(profile.Get(), out, in);
    auto [ri, rf] = position(in.R);
    auto [gi, gf] = position(in.G);
    auto [bi, bf] = position(in.B);
    // Ordered blue, green, red like the bytes of the grid, so that index c means the same channel
    // here and in sample.
    const uint8_t got[3] = {out.B, out.G, out.R};
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      for (int db = 0; db < 2; ++db)
        for (int dg = 0; dg < 2; ++dg)
          for (int dr = 0; dr < 2; ++dr)
            v += (db ? bf : 1 - bf) * (dg ? gf : 1 - gf) * (dr ? rf : 1 - rf) * sample(ri + dr, gi + dg, bi + db, c);
      worst = std::max(worst, static_cast<int>(std::abs(std::lround(v) - got[c])));
    }
  }
  EXPECT_LE(worst, 1);
  // The corners are grid samples exactly.
  TFColor white, black;
  TColorProfile::TransformColor(profile.Get(), white, TFColor{255, 255, 255});
  TColorProfile::TransformColor(profile.Get(), black, TFColor{0, 0, 0});
  // White is the last cell, as 32 * 31 + 31 = 1023. Lut can be read here because the
  // TransformColor calls above have built it.
  EXPECT_EQ(white.R, profile->Lut->Lines24(1023)[31].R);
  EXPECT_EQ(black.G, profile->Lut->Lines24(0)[0].G);
}

TEST_F(IccProfiles, BuiltInAdobeRGBAgreesWithTheDebianProfile) {
  auto bitmap = RandomBitmap(R8G8B8, 64, 4, 5);
  std::vector<uint8_t> before = Pixels(bitmap.Get());
  std::vector<uint8_t> reference = DirectLcms(before, 64, 4, 3, BuiltinProfileSRGB(), adobe, 0);
  ApplyIccTransform(bitmap.Get(), bitmap.Get(), {0, 0, 64, 4}, {0, 0}, ProfileAdobeRGB->ProfileBytes,
                    ProfileSRGB->ProfileBytes, 0);
  std::vector<uint8_t> after = Pixels(bitmap.Get());
  // The two Adobe RGB profiles come from different sources and need not hold the same bytes, so a
  // difference of up to 3 levels is allowed.
  for (size_t i = 0; i < after.size(); ++i) ASSERT_LE(std::abs(after[i] - reference[i]), 3) << i;
}

TEST(ColorProfiles, BuiltInSpacesByName) {
  struct Case {
    TColorProfile* profile;
    const char16_t* name;
    double version;
  } cases[] = {
      {ProfileSRGB, u"sRGB", 2.1}, {ProfileYUVsRGB, u"YUVsRGB", 2.1}, {ProfileAdobeRGB, u"AdobeRGB", 2.1},
      {ProfileFunkyRGB, u"FunkyRGB", 2.4},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.profile, nullptr);
    EXPECT_EQ(c.profile->Name, c.name);
    // INT64_MAX as length means up to the end of the bytes. The handle belongs to the caller,
    // hence the cmsCloseProfile below.
    cmsHPROFILE h = OpenProfile(GetLcms(false), c.profile->ProfileBytes, 0, INT64_MAX);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(h), cmsSigXYZData);
    EXPECT_EQ(cmsGetDeviceClass(h), cmsSigDisplayClass);
    EXPECT_NEAR(cmsGetProfileVersion(h), c.version, 0.01);
    cmsCloseProfile(h);
  }
  EXPECT_EQ(ProfileYUVsRGB->ProfileBytes, ProfileSRGB->ProfileBytes);
  std::string head(ProfileSRGB->ProfileBytes.begin(), ProfileSRGB->ProfileBytes.begin() + 512);
  EXPECT_NE(head.find("sRGB IEC61966-2.1"), std::string::npos);
  auto transform = Own(CreateColorTransform(ProfileSRGB, ProfileYUVsRGB));
  // The two profiles hold equal bytes but are separate objects, and they still get a transform. A
  // profile paired with itself gets none, as the next line shows.
  EXPECT_TRUE(transform);
  EXPECT_FALSE(CreateColorTransform(ProfileSRGB, ProfileSRGB));
}

TEST(ColorProfiles, CreationAndTheOutputProfile) {
  EXPECT_EQ(CreateColorProfile({}, u"none"), nullptr);
  auto recognised = Own(CreateColorProfile(ProfileAdobeRGB->ProfileBytes, u"x"));
  EXPECT_NE(recognised.Get(), ProfileSRGB);
  std::vector<uint8_t> embedded(600, 0);
  // The description text alone makes a block of zeros count as sRGB. The same text at 500, below,
  // is not found, so the search covers just the start of a profile.
  std::memcpy(&embedded[400], kSRGBDescription, std::strlen(kSRGBDescription));
  auto srgb = Own(CreateColorProfile(embedded, u"embedded"));
  EXPECT_EQ(srgb.Get(), ProfileSRGB);
  std::vector<uint8_t> late(600, 0);
  std::memcpy(&late[500], kSRGBDescription, std::strlen(kSRGBDescription));
  auto other = Own(CreateColorProfile(late, u"late"));
  EXPECT_NE(other.Get(), ProfileSRGB);

  EXPECT_EQ(GetOutputColorProfile(), ProfileSRGB);
  SetOutputColorProfile(ProfileAdobeRGB, false);
  EXPECT_EQ(GetOutputColorProfile(), ProfileAdobeRGB);
  // A null source stands for sRGB and a null destination for the output profile set at that
  // moment, as the two checks below show.
  auto toOutput = Own(CreateColorTransform(nullptr, nullptr));
  ASSERT_TRUE(toOutput);
  EXPECT_EQ(toOutput->Source, ProfileSRGB);
  EXPECT_EQ(toOutput->Dest, ProfileAdobeRGB);
  // Puts sRGB back as the output; the tests that pass null for the output profile and expect no
  // change depend on it.
  SetOutputColorProfile(nullptr, true);
  EXPECT_EQ(GetOutputColorProfile(), ProfileSRGB);
}

TEST(ColorProfiles, ColoursPassUnchangedWhereNoTransformExists) {
  TFColor in{10, 120, 250}, out{};
  TColorProfile::TransformColor(ProfileSRGB, out, in);
  EXPECT_TRUE(out.B == in.B && out.G == in.G && out.R == in.R);
  // Null means the output profile, which is sRGB here, so there is nothing to convert.
  TColorProfile::TransformColor(nullptr, out, in);
  EXPECT_TRUE(out.B == in.B && out.G == in.G && out.R == in.R);
  auto saved = ColorTransformFactory;
  ColorTransformFactory = nullptr;
  // A new profile is needed because the table is made once per profile: ProfileAdobeRGB may
  // already have one from another test, and the missing factory would go unnoticed.
  auto fresh = Own(NewColorProfile(ProfileAdobeRGB->ProfileBytes, u"fresh"));
  TColorProfile::TransformColor(fresh.Get(), out, in);
  // The factory is restored before the checks so that it is back whatever they find.
  ColorTransformFactory = saved;
  EXPECT_TRUE(out.B == in.B && out.G == in.G && out.R == in.R);
  // LutReady is set although no table could be made. It says that the attempt is over, so Lut
  // still has to be tested for null before use.
  EXPECT_TRUE(fresh->LutReady);
  EXPECT_EQ(fresh->Lut, nullptr);
  EXPECT_THROW(CreateIccTransform(nullptr, ProfileSRGB), EAssertionFailed);
}

TEST(ColorProfiles, TableIsBuiltOnceAcrossThreads) {
  auto profile = Own(NewColorProfile(ProfileFunkyRGB->ProfileBytes, u"funky"));
  TFColor results[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { TColorProfile::TransformColor(profile.Get(), results[t], TFColor{200, 30, 90}); });
  for (auto& t : threads) t.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(std::memcmp(&results[t], &results[0], sizeof(TFColor)), 0);
  EXPECT_NE(profile->Lut, nullptr);
}

TEST(IccTransform, RefusesWhatItCannotConvert) {
  auto a24 = RandomBitmap(R8G8B8, 4, 4, 1);
  auto b32 = RandomBitmap(A8R8G8B8, 4, 4, 2);
  auto c16 = RandomBitmap(B5G6R5, 4, 4, 3);
  std::vector<uint8_t> before = Pixels(b32.Get());
  const auto& sp = ProfileSRGB->ProfileBytes;
  const auto& ap = ProfileAdobeRGB->ProfileBytes;
  // A 24-bit source does not go into a 32-bit destination, and the destination keeps its bytes.
  EXPECT_FALSE(ApplyIccTransform(b32.Get(), a24.Get(), {0, 0, 4, 4}, {0, 0}, ap, sp, 0));
  EXPECT_EQ(Pixels(b32.Get()), before);
  EXPECT_FALSE(ApplyIccTransform(c16.Get(), c16.Get(), {0, 0, 4, 4}, {0, 0}, ap, sp, 0));
  EXPECT_FALSE(ApplyIccTransform(b32.Get(), b32.Get(), {4, 4, 8, 8}, {0, 0}, ap, sp, 0));
  // A profile that cannot be opened: the rectangle is copied unchanged.
  auto dest = Own(CreateSysBitmap(4, 4, A8R8G8B8));
  std::vector<uint8_t> junk(200, 7);
  // False does not mean that nothing was written: the rectangle still arrives, merely without
  // conversion. Callers cannot read the result as whether the destination changed.
  EXPECT_FALSE(ApplyIccTransform(dest.Get(), b32.Get(), {0, 0, 4, 4}, {0, 0}, junk, sp, 0));
  EXPECT_EQ(Pixels(dest.Get()), before);
  // Moving a block down inside one bitmap copies from its last row.
  auto self = RandomBitmap(R8G8B8, 2, 4, 9);
  std::vector<uint8_t> rows = Pixels(self.Get());
  // Rows 0 to 2 move to rows 1 to 3. Copying from the top would overwrite row 1 before it was read
  // and spread row 0 over the block. The empty profiles make this a plain copy.
  EXPECT_FALSE(ApplyIccTransform(self.Get(), self.Get(), {0, 1, 2, 4}, {0, 0}, {}, {}, 0));
  std::vector<uint8_t> moved = Pixels(self.Get());
  // A row is 2 * 3 = 6 bytes, so 18 bytes are the three rows moved, found again one row further
  // down.
  EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 18, moved.begin() + 6));
}

TEST(IccTransform, FlagsAndProfileRanges) {
  struct Case {
    bool blackPoint;
    uint8_t quality;
    bool null;
    cmsUInt32Number flags;
  } cases[] = {
      {false, 0, false, 0},
      {true, 0, false, cmsFLAGS_BLACKPOINTCOMPENSATION},
      {false, 1, true, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NULLTRANSFORM},
      {false, 2, false, cmsFLAGS_HIGHRESPRECALC},
      {false, 3, false, cmsFLAGS_LOWRESPRECALC},
      {false, 4, false, 0},
  };
  // Qualities 1, 2 and 3 choose one optimisation flag each; a value beyond them, such as 4, adds
  // none and is not an error.
  for (const auto& c : cases) EXPECT_EQ(IccTransformFlags(c.blackPoint, c.quality, c.null), c.flags);
  TLcmsDll* lcms = GetLcms(false);
  EXPECT_TRUE(lcms->Loaded());
  EXPECT_EQ(GetLcms(false), lcms);
  const auto& bytes = ProfileSRGB->ProfileBytes;
  EXPECT_EQ(OpenProfile(lcms, bytes, 0, 0), nullptr);
  // An offset equal to the size leaves no bytes to open, so the result is null even though the
  // length is 10.
  EXPECT_EQ(OpenProfile(lcms, bytes, static_cast<int64_t>(bytes.size()), 10), nullptr);
  EXPECT_EQ(OpenProfile(nullptr, bytes, 0, 10), nullptr);
  // Both values are out of range and are brought back into it: the negative offset does not
  // prevent opening, and the length stops at the end of the bytes.
  cmsHPROFILE whole = OpenProfile(lcms, bytes, -5, INT64_MAX);
  ASSERT_NE(whole, nullptr);
  cmsCloseProfile(whole);
  TLcmsDll* again = GetLcms(true);
  EXPECT_TRUE(again->Loaded());
}

TEST(ColorProfiles, ReaderRegistry) {
  // The list is shared and may hold readers already, so the check is relative. The reader added is
  // not removed and stays for the tests that run later.
  size_t before = ProfileReaders().size();
  RegisterProfileReader([](const std::vector<uint8_t>&) -> TColorProfile* { return nullptr; }, u".jpg;.jpeg");
  ASSERT_EQ(ProfileReaders().size(), before + 1);
  EXPECT_EQ(ProfileReaders().back().Extensions, u".jpg;.jpeg");
}

}  // namespace
}  // namespace cv

namespace cv {
namespace {

// With colour management off, colours meant for the output profile pass
// unchanged; an explicit profile still converts.
TEST(ColorProfiles, ManagementOffLeavesOutputColoursAlone) {
  SetOutputColorProfile(ProfileAdobeRGB, false);
  TFColor in{0, 0, 255}, managed{}, plain{}, explicitProfile{};
  // Converted while management is on, as the reference that the explicit conversion has to meet
  // below.
  TColorProfile::TransformColor(nullptr, managed, in);
  SetColorManagementOff(true);
  EXPECT_TRUE(IsColorManagementOff());
  TColorProfile::TransformColor(nullptr, plain, in);
  TColorProfile::TransformColor(ProfileAdobeRGB, explicitProfile, in);
  // Both global settings are put back before the checks, so the tests that follow start from sRGB
  // output with management on.
  SetColorManagementOff(false);
  SetOutputColorProfile(nullptr, true);
  EXPECT_NE(managed.R, 255);
  EXPECT_TRUE(plain.B == in.B && plain.G == in.G && plain.R == in.R);
  EXPECT_EQ(explicitProfile.R, managed.R);
}

}  // namespace
}  // namespace cv

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/winport/d3d9TestDevice.h"
#include "winport/d3d9/sampler.h"

using namespace winport::d3d9;

namespace {

std::unique_ptr<Image> Picture(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb, uint32_t d = 1) {
  auto image = MakeImage(D3DFMT_A8R8G8B8, w, h, d);
  for (uint32_t z = 0; z < d; ++z)
    for (uint32_t y = 0; y < h; ++y) std::memcpy(image->Row(y, z), argb.data() + (size_t(z) * h + y) * w, w * 4);
  return image;
}

struct Samples {
  std::vector<float> r, g, b, a;
};

Samples Sample(const SamplerUnit& unit, const std::vector<float>& u, const std::vector<float>& v,
            const std::vector<float>* w = nullptr, const std::vector<float>* du = nullptr) {
  Samples s;
  size_t n = u.size();
  s.r.resize(n);
  s.g.resize(n);
  s.b.resize(n);
  s.a.resize(n);
  SampleRequest rq;
  rq.count = int(n);
  rq.u = u.data();
  rq.v = v.data();
  rq.w = w ? w->data() : nullptr;
  std::vector<float> zero(n, 0.0f);
  if (du) {
    rq.dudx = du[0].data();
    rq.dvdx = du[1].data();
    rq.dudy = du[2].data();
    rq.dvdy = du[3].data();
  }
  SampleSpan(unit, rq, s.r.data(), s.g.data(), s.b.data(), s.a.data());
  return s;
}

SamplerUnit UnitOf(const Image& image) {
  SamplerUnit unit;
  unit.levels[0] = &image;
  unit.levelCount = 1;
  unit.format = image.format;
  return unit;
}

TEST(Sampling, AddressModesRepeatMirrorOrClampTheTexels) {
  auto image = Picture(4, 1, {0xFF000000, 0xFF010000, 0xFF020000, 0xFF030000});
  std::vector<float> u, v;
  for (int i = 0; i < 16; ++i) {
    u.push_back(-1.0f + (float(i) + 0.5f) / 4.0f);
    v.push_back(0.5f);
  }
  struct Case {
    DWORD mode;
    int expected[16];
  };
  const Case cases[] = {
      {D3DTADDRESS_WRAP, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {D3DTADDRESS_CLAMP, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {D3DTADDRESS_MIRROR, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SamplerUnit unit = UnitOf(*image);
    unit.addressU = unit.addressV = c.mode;
    Samples s = Sample(unit, u, v);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(std::lround(s.r[size_t(i)] * 255), c.expected[i]) << c.mode << " at " << i;
  }
}

TEST(Sampling, BilinearWeighsTheFourNearestTexels) {
  auto image = Picture(2, 2, {0xFF000000, 0xFFFF0000, 0xFF0000FF, 0xFFFFFFFF});
  SamplerUnit unit = UnitOf(*image);
  unit.magFilter = unit.minFilter = D3DTEXF_LINEAR;
  unit.addressU = unit.addressV = D3DTADDRESS_CLAMP;
  struct Case {
    float u, v, r, b;
  };
  const Case cases[] = {
      {0.25f, 0.25f, 0, 0},       {0.75f, 0.25f, 1, 0},    {0.5f, 0.25f, 0.5f, 0},
      {0.5f, 0.5f, 0.5f, 0.5f},   {0.375f, 0.75f, 0.25f, 1}, {0.0f, 0.0f, 0, 0},
      {1.0f, 1.0f, 1, 1},
  };
  for (const Case& c : cases) {
    Samples s = Sample(unit, {c.u}, {c.v});
    EXPECT_NEAR(s.r[0], c.r, 1.0 / 255) << c.u << "," << c.v;
    EXPECT_NEAR(s.b[0], c.b, 1.0 / 255) << c.u << "," << c.v;
    EXPECT_EQ(s.a[0], 1.0f);
  }
}

TEST(Sampling, MipLevelsFollowTheFootprintAndTheLodBias) {
  // Level i of an 8 x 8 chain is filled with red = 10 * i.
  std::vector<std::unique_ptr<Image>> levels;
  for (uint32_t l = 0; l < 4; ++l) {
    uint32_t side = 8u >> l;
    levels.push_back(Picture(side, side, std::vector<uint32_t>(side * side, 0xFF000000u | ((10 * l) << 16))));
  }
  SamplerUnit unit;
  for (int l = 0; l < 4; ++l) unit.levels[l] = levels[size_t(l)].get();
  unit.levelCount = 4;
  unit.format = D3DFMT_A8R8G8B8;
  unit.magFilter = unit.minFilter = D3DTEXF_LINEAR;
  // Four texels per pixel: level of detail 2.
  std::vector<float> d[4] = {{0.5f}, {0.0f}, {0.0f}, {0.5f}};
  struct Case {
    DWORD mip;
    float bias;
    float red;
  };
  const Case cases[] = {
      {D3DTEXF_NONE, 0, 0},     {D3DTEXF_POINT, 0, 20},     {D3DTEXF_POINT, 1, 30}, {D3DTEXF_POINT, -2, 0},
      {D3DTEXF_POINT, 9, 30},   {D3DTEXF_LINEAR, 0.5f, 25}, {D3DTEXF_LINEAR, -0.5f, 15},
  };
  for (const Case& c : cases) {
    unit.mipFilter = c.mip;
    unit.lodBias = c.bias;
    Samples s = Sample(unit, {0.5f}, {0.5f}, nullptr, d);
    EXPECT_NEAR(s.r[0] * 255, c.red, 0.6) << c.mip << " bias " << c.bias;
  }
  unit.mipFilter = D3DTEXF_POINT;
  unit.lodBias = 0;
  unit.maxMipLevel = 3;
  EXPECT_NEAR(Sample(unit, {0.5f}, {0.5f}, nullptr, d).r[0] * 255, 30, 0.6);
}

TEST(Sampling, AnisotropicFilteringKeepsDetailAlongTheShortAxis) {
  // Rows alternate black and white; the footprint is 4 texels wide and 1
  // high, so only the anisotropic filter can stay at level 0.
  std::vector<uint32_t> rows(16 * 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) rows[y * 16 + x] = y % 2 ? 0xFFFFFFFF : 0xFF000000;
  std::vector<std::unique_ptr<Image>> levels;
  levels.push_back(Picture(16, 16, rows));
  for (uint32_t side = 8; side >= 1; side /= 2)
    levels.push_back(Picture(side, side, std::vector<uint32_t>(side * side, 0xFF808080)));
  SamplerUnit unit;
  for (size_t l = 0; l < levels.size(); ++l) unit.levels[l] = levels[l].get();
  unit.levelCount = int(levels.size());
  unit.magFilter = D3DTEXF_LINEAR;
  unit.mipFilter = D3DTEXF_LINEAR;
  unit.addressU = unit.addressV = D3DTADDRESS_CLAMP;
  std::vector<float> d[4] = {{0.25f}, {0.0f}, {0.0f}, {1.0f / 16}};
  float v = (3 + 0.5f) / 16;
  unit.minFilter = D3DTEXF_LINEAR;
  EXPECT_NEAR(Sample(unit, {0.5f}, {v}, nullptr, d).r[0], 128.0 / 255, 0.01);
  unit.minFilter = D3DTEXF_ANISOTROPIC;
  unit.maxAnisotropy = 4;
  EXPECT_NEAR(Sample(unit, {0.5f}, {v}, nullptr, d).r[0], 1.0, 0.01);
  unit.maxAnisotropy = 1;
  EXPECT_NEAR(Sample(unit, {0.5f}, {v}, nullptr, d).r[0], 128.0 / 255, 0.01);
}

TEST(Sampling, VolumeTexturesFilterInThreeDimensions) {
  std::vector<uint32_t> texels(8);
  for (uint32_t i = 0; i < 8; ++i) texels[i] = 0xFF000000u | ((i * 30) << 16);
  auto image = Picture(2, 2, texels, 2);
  SamplerUnit unit = UnitOf(*image);
  unit.volume = true;
  unit.addressU = unit.addressV = unit.addressW = D3DTADDRESS_CLAMP;
  std::vector<float> w = {0.75f, 0.25f};
  Samples s = Sample(unit, {0.25f, 0.75f}, {0.75f, 0.25f}, &w);
  EXPECT_NEAR(s.r[0] * 255, 6 * 30, 0.5);  // x 0, y 1, z 1
  EXPECT_NEAR(s.r[1] * 255, 1 * 30, 0.5);
  unit.magFilter = unit.minFilter = D3DTEXF_LINEAR;
  std::vector<float> centre = {0.5f};
  s = Sample(unit, {0.5f}, {0.5f}, &centre);
  EXPECT_NEAR(s.r[0] * 255, 3.5 * 30, 0.5);
}

TEST(Sampling, EveryTextureFormatReadsAsColourInZeroToOne) {
  struct Case {
    D3DFORMAT format;
    std::vector<uint8_t> texel;
    float rgba[4];
  };
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, {0x40, 0x80, 0xFF, 0x20}, {1, 128 / 255.f, 64 / 255.f, 32 / 255.f}},
      {D3DFMT_X8R8G8B8, {0x40, 0x80, 0xFF, 0x20}, {1, 128 / 255.f, 64 / 255.f, 1}},
      {D3DFMT_L8, {0x80}, {128 / 255.f, 128 / 255.f, 128 / 255.f, 1}},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, {1, 0, 1, 1}},
      {D3DFMT_A16B16G16R16, {0xFF, 0xFF, 0, 0, 0, 0x80, 0xFF, 0xFF}, {1, 0, 0x8000 / 65535.f, 1}},
  };
  for (const Case& c : cases) {
    auto image = MakeImage(c.format, 1, 1);
    std::memcpy(image->Row(0), c.texel.data(), c.texel.size());
    SamplerUnit unit = UnitOf(*image);
    Samples s = Sample(unit, {0.5f}, {0.5f});
    EXPECT_NEAR(s.r[0], c.rgba[0], 1e-4) << c.format;
    EXPECT_NEAR(s.g[0], c.rgba[1], 1e-4) << c.format;
    EXPECT_NEAR(s.b[0], c.rgba[2], 1e-4) << c.format;
    EXPECT_NEAR(s.a[0], c.rgba[3], 1e-4) << c.format;
  }
  SamplerUnit unbound;
  Samples s = Sample(unbound, {0.5f}, {0.5f});
  EXPECT_EQ(s.r[0] + s.g[0] + s.b[0], 0.0f);
  EXPECT_EQ(s.a[0], 1.0f);
  // Coordinates that are not numbers or far out of range still land on a
  // texel.
  auto image = Picture(2, 2, {1, 2, 3, 4});
  SamplerUnit unit = UnitOf(*image);
  s = Sample(unit, {NAN, INFINITY, -1e30f}, {1e30f, NAN, -INFINITY});
  for (float a : s.a) EXPECT_TRUE(std::isfinite(a));
}

// Whole spans are addressed and weighed four pixels at a time, the rest one
// by one: both must give the same texels, also where a span leaves the
// texture or slants across its rows.
TEST(Sampling, SpansFetchWhatSinglePixelsFetch) {
  auto image = Picture(5, 3, d3d9test::RandomPixels(15, 11));
  constexpr int kCount = 23;
  std::vector<float> u(kCount), v(kCount), level(kCount, 0.4f);
  for (int i = 0; i < kCount; ++i) {
    u[size_t(i)] = -1.3f + 0.137f * float(i);
    v[size_t(i)] = -0.6f + 0.091f * float(i);
  }
  for (DWORD mode : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR}) {
    for (bool linear : {false, true}) {
      for (const std::vector<float>* rows : {&v, &level}) {
        SamplerUnit unit = UnitOf(*image);
        unit.addressU = unit.addressV = mode;
        uint32_t span[kCount];
        FetchTexels8888(unit, *image, linear, u.data(), rows->data(), kCount, span);
        for (int i = 0; i < kCount; ++i) {
          uint32_t single = 0;
          FetchTexels8888(unit, *image, linear, &u[size_t(i)], &(*rows)[size_t(i)], 1, &single);
          EXPECT_EQ(span[i], single) << "mode " << mode << " linear " << linear << " at " << i;
        }
      }
    }
  }
}

// The clamped fast paths (samples taken eight at a time from their own
// coordinates, and the rows of a turned picture) give the texels of the
// general path, at the edges, between texels and outside the texture.
TEST(Sampling, ClampedSamplesAndTurnedRowsFetchWhatTheGeneralPathFetches) {
  struct Case {
    uint32_t width, height;
    float u0, du, v0, dv;
  };
  const Case cases[] = {{2, 2, -0.2f, 0.013f, 1.1f, -0.011f}, {5, 3, 0.1f, 0.0071f, 0.0f, 0.0043f},
                        {97, 61, -0.05f, 0.0093f, 0.3f, 0.0017f}, {97, 61, 0.99f, -0.0081f, 1.02f, -0.0013f},
                        {64, 64, 0.5f / 64, 1.0f / 64, 0.5f / 64, 0.0f}};
  constexpr int kCount = kSpanWidth - 3;
  for (const Case& c : cases) {
    auto image = Picture(c.width, c.height, d3d9test::RandomPixels(size_t(c.width) * c.height, c.width));
    std::vector<float> u(kSpanWidth), v(kSpanWidth);
    for (int i = 0; i < kCount; ++i) {
      u[size_t(i)] = c.u0 + c.du * float(i);
      v[size_t(i)] = c.v0 + c.dv * float(i);
    }
    u.resize(kCount);
    v.resize(kCount);
    for (bool linear : {false, true}) {
      SamplerUnit unit = UnitOf(*image);
      unit.addressU = unit.addressV = D3DTADDRESS_CLAMP;
      unit.magFilter = unit.minFilter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      uint32_t general[kSpanWidth];
      FetchTexels8888(unit, *image, linear, u.data(), v.data(), kCount, general);
      Samples s = Sample(unit, u, v);
      for (int i = 0; i < kCount; ++i) {
        uint32_t t = general[i];
        // The bytes in 0..1 as the sampler scales them.
        const float scale = 1.0f / 255.0f;
        float want[4] = {float(int((t >> 16) & 0xFF)) * scale, float(int((t >> 8) & 0xFF)) * scale,
                         float(int(t & 0xFF)) * scale, float(int(t >> 24)) * scale};
        float got[4] = {s.r[size_t(i)], s.g[size_t(i)], s.b[size_t(i)], s.a[size_t(i)]};
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_EQ(got[ch], want[ch]) << c.width << "x" << c.height << " linear " << linear << " at " << i;
      }
      if (!linear) continue;
      // Rows are fetched sixteen, eight or four pixels at a time where the
      // processor allows, and the rest one by one: every split of a row.
      for (int count : {kCount, 16, 24, 15, 9, 1}) {
        uint32_t turned[kSpanWidth];
        FetchTurnedRow8888(*image, c.u0, c.du, c.v0, c.dv, 0.0f, 0.0f, count, turned);
        for (int i = 0; i < count; ++i)
          EXPECT_EQ(turned[i], general[i]) << c.width << "x" << c.height << " turned at " << i << " of " << count;
      }
    }
  }
}

// The rows of a turned picture give the general path's texels for every
// turn and zoom, however the row starts against the texture's edges: runs
// of one texel row and of two, rows that leave the texture, spans longer
// than a run of groups, textures of two texels each way, and runs that the
// texels of sixteen pixels take from one stretch of memory.
TEST(Sampling, TurnedRowsOfAnyTurnAndZoomFetchWhatTheGeneralPathFetches) {
  struct Case {
    uint32_t width, height;
    // The turn in degrees, and texels per screen pixel.
    float degrees, texelsPerPixel;
  };
  const Case cases[] = {{97, 61, 0.0f, 0.9f},    {97, 61, 0.01f, 0.9f},  {97, 61, 5.0f, 0.9f},
                        {97, 61, -5.0f, 1.1f},   {97, 61, 45.0f, 0.5f},  {61, 97, 90.0f, 0.9f},
                        {61, 97, -90.0f, 1.3f},  {64, 64, 180.0f, 1.0f}, {64, 64, 135.0f, 3.7f},
                        {2, 2, 5.0f, 0.05f},     {2, 37, 30.0f, 0.2f},   {37, 2, -30.0f, 0.2f},
                        {300, 200, 5.0f, 0.9f},  {300, 200, -0.3f, 7.0f}, {9, 9, 5.0f, 0.13f},
                        // Sixteen pixels whose texel pairs just fit in 32
                        // texels of a row and just do not, a row read
                        // backwards, and rows shorter than 32 texels.
                        {97, 61, 0.0f, 1.99f},   {97, 61, 0.0f, 2.01f},  {97, 61, 0.05f, 1.5f},
                        {97, 61, 180.0f, 0.9f},  {20, 40, 0.0f, 1.0f},   {20, 40, 0.2f, 0.7f}};
  uint32_t seed = 12345;
  auto random = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (const Case& c : cases) {
    auto image = Picture(c.width, c.height, d3d9test::RandomPixels(size_t(c.width) * c.height, c.width * 7 + c.height));
    SamplerUnit unit = UnitOf(*image);
    unit.addressU = unit.addressV = D3DTADDRESS_CLAMP;
    unit.magFilter = unit.minFilter = D3DTEXF_LINEAR;
    const float angle = c.degrees * 3.14159265f / 180.0f;
    const float du = std::cos(angle) * c.texelsPerPixel / float(c.width);
    const float dv = std::sin(angle) * c.texelsPerPixel / float(c.height);
    for (int start = 0; start < 12; ++start) {
      // Starts inside the texture and up to a fifth of it outside.
      const float u0 = random() * 1.4f - 0.2f, v0 = random() * 1.4f - 0.2f;
      std::vector<float> u(kSpanWidth), v(kSpanWidth);
      for (int i = 0; i < kSpanWidth; ++i) {
        u[size_t(i)] = u0 + du * float(i);
        v[size_t(i)] = v0 + dv * float(i);
      }
      uint32_t general[kSpanWidth];
      FetchTexels8888(unit, *image, true, u.data(), v.data(), kSpanWidth, general);
      for (int count : {kSpanWidth, kSpanWidth - 1, 72, 65, 64, 8, 7, 1}) {
        uint32_t turned[kSpanWidth];
        FetchTurnedRow8888(*image, u0, du, v0, dv, 2 * dv, -2 * du, count, turned);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(turned[i], general[i]) << c.width << "x" << c.height << " turned " << c.degrees << " zoom "
                                           << c.texelsPerPixel << " from " << u0 << "," << v0 << " at " << i
                                           << " of " << count;
      }
    }
  }
}

// A span whose pixels share their derivatives, as an affine triangle's do,
// works out its level of detail once and samples eight pixels at a time:
// pixel for pixel what the span gives when each pixel has its own, for
// every filter, address mode and footprint.
TEST(Sampling, MinifiedSpansSampleWhatSinglePixelsSample) {
  // A full chain of levels of random texels, of odd sizes.
  std::vector<std::unique_ptr<Image>> levels;
  for (uint32_t w = 37, h = 23, seed = 1;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u), ++seed) {
    levels.push_back(Picture(w, h, d3d9test::RandomPixels(size_t(w) * h, seed)));
    if (w == 1 && h == 1) break;
  }
  struct Case {
    DWORD min, mag, mip, address;
    int anisotropy;
    float bias;
    D3DFORMAT format;
    // Texture coordinates per screen pixel along x and along y.
    float dudx, dvdx, dudy, dvdy;
  };
  const float t = 1.0f / 37, s = 1.0f / 23;
  const Case cases[] = {
      {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 4, 0, D3DFMT_A8R8G8B8, 2.5f * t, 0,
       0, 10 * s},
      {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 4, 0, D3DFMT_A8R8G8B8, 1.3f * t,
       0.2f * s, -0.3f * t, 1.1f * s},
      {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 2, -0.7f, D3DFMT_X8R8G8B8, 3 * t, 0,
       0, 3 * s},
      {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTADDRESS_MIRROR, 1, 0.3f, D3DFMT_A8R8G8B8, 1.7f * t, 0, 0,
       1.7f * s},
      {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP, 1, 0, D3DFMT_A8R8G8B8, 5 * t, 1 * s, -1 * t,
       5 * s},
      {D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_NONE, D3DTADDRESS_CLAMP, 1, 0, D3DFMT_A8R8G8B8, 1.003f * t, 0, 0,
       1.003f * s},
      {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 1, 2.0f, D3DFMT_A8R8G8B8, 0.9f * t, 0, 0,
       0.9f * s},
      {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, 4, 0, D3DFMT_A8R8G8B8, 60 * t,
       -40 * s, 30 * t, 70 * s},
  };
  constexpr int kCount = 37;
  for (const Case& c : cases) {
    for (auto& level : levels) level->format = c.format;
    SamplerUnit unit;
    for (size_t l = 0; l < levels.size(); ++l) unit.levels[l] = levels[l].get();
    unit.levelCount = int(levels.size());
    unit.format = c.format;
    unit.minFilter = c.min;
    unit.magFilter = c.mag;
    unit.mipFilter = c.mip;
    unit.addressU = unit.addressV = c.address;
    unit.maxAnisotropy = c.anisotropy;
    unit.lodBias = c.bias;
    // The span leaves the texture on both sides; the reference has one
    // pixel more, of other derivatives, so that its pixels go one by one.
    std::vector<float> u(kCount + 1), v(kCount + 1);
    for (int i = 0; i <= kCount; ++i) {
      u[size_t(i)] = -0.4f + c.dudx * 9.1f * float(i);
      v[size_t(i)] = 1.3f + c.dvdx * 9.1f * float(i) - 0.05f * float(i);
    }
    std::vector<float> d[4] = {std::vector<float>(kCount + 1, c.dudx), std::vector<float>(kCount + 1, c.dvdx),
                               std::vector<float>(kCount + 1, c.dudy), std::vector<float>(kCount + 1, c.dvdy)};
    for (auto& axis : d) axis[kCount] *= 0.5f;
    Samples single = Sample(unit, u, v, nullptr, d);
    for (auto* list : {&u, &v, &d[0], &d[1], &d[2], &d[3]}) list->pop_back();
    Samples span = Sample(unit, u, v, nullptr, d);
    for (int i = 0; i < kCount; ++i) {
      size_t k = size_t(i);
      EXPECT_EQ(span.r[k], single.r[k]) << "case " << (&c - cases) << " at " << i;
      EXPECT_EQ(span.g[k], single.g[k]) << "case " << (&c - cases) << " at " << i;
      EXPECT_EQ(span.b[k], single.b[k]) << "case " << (&c - cases) << " at " << i;
      EXPECT_EQ(span.a[k], single.a[k]) << "case " << (&c - cases) << " at " << i;
    }
  }
}

// A picture whose texture has levels, drawn magnified or one to one, reads
// its first level alone: whatever the other levels hold, it comes out as the
// general stage draws it, here made to by a second stage that passes the
// colour on. A picture drawn smaller reads the other levels on either way.
TEST(Sampling, MipLevelsChangeNothingWhereOnlyTheFirstIsRead) {
  constexpr UINT kSide = 160, kTexW = 61, kTexH = 47;
  struct Case {
    const char* name;
    DWORD colorOp, alphaOp, alphaArg1;
    bool blend;
    DWORD srcBlend;
    // The source alpha's own blend, 0 for none.
    DWORD srcBlendAlpha;
    D3DFORMAT texture, target;
    DWORD filter, address;
    bool perspective;
    // Texels whose alpha is 255 all over, in a texture that keeps alpha.
    bool opaqueTexels;
  };
  const Case cases[] = {
      {"modulated over", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_SRCALPHA, 0,
       D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
      {"premultiplied into a layer", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_ONE, D3DBLEND_ONE,
       D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
      {"premultiplied, alpha weighed", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_ONE,
       D3DBLEND_SRCALPHA, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
      {"colour weighed, alpha added", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_SRCALPHA,
       D3DBLEND_ONE, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
      {"vertex alpha over an opaque target", D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, true,
       D3DBLEND_SRCALPHA, 0, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
      {"replaced", D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, false, D3DBLEND_SRCALPHA, 0,
       D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
      {"modulated, not blended", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, false, D3DBLEND_SRCALPHA, 0,
       D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false, false},
      {"point sampled and wrapped", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_SRCALPHA, 0,
       D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_WRAP, false, false},
      {"in perspective", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_SRCALPHA, 0,
       D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, true, false},
      {"modulated over, opaque texels", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_SRCALPHA, 0,
       D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, true},
      {"premultiplied, opaque texels", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true, D3DBLEND_ONE,
       D3DBLEND_ONE, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, true},
      {"opaque texture modulated over an opaque target", D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTA_TEXTURE, true,
       D3DBLEND_SRCALPHA, 0, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false},
  };
  using d3d9test::Vertex;
  const float turn = 5.0f * 3.14159265f / 180, zoom = 1.0f / 0.9f;
  const float c = std::cos(turn) * zoom * (kSide / float(kTexW)), s = std::sin(turn) * zoom * (kSide / float(kTexW));
  auto turned = [&](float u, float v, D3DCOLOR color) {
    float x = (u - 0.5f) * kTexW, y = (v - 0.5f) * kTexH;
    return Vertex{80 + x * c - y * s - 0.5f, 80 + x * s + y * c - 0.5f, 0, color, u, v, 0, 0};
  };
  // Turned and zoomed with one colour, white, or tinted, upright and
  // magnified with colours that change across it, texel for texel, mirrored,
  // and last one drawn at a quarter of its size.
  const std::vector<Vertex> shapes[] = {
      {turned(0, 0, 0x80FFFFFF), turned(1, 0, 0x80FFFFFF), turned(0, 1, 0x80FFFFFF), turned(1, 1, 0x80FFFFFF)},
      {turned(0, 0, 0xFFFFFFFF), turned(1, 0, 0xFFFFFFFF), turned(0, 1, 0xFFFFFFFF), turned(1, 1, 0xFFFFFFFF)},
      {turned(0, 0, 0xC080FF40), turned(1, 0, 0xC080FF40), turned(0, 1, 0xC080FF40), turned(1, 1, 0xC080FF40)},
      {{3.5f, 2.25f, 0, 0xFF10F080, 0, 0, 0, 0},
       {150.5f, 2.25f, 0, 0x40FFFFFF, 1, 0, 0, 0},
       {3.5f, 157.75f, 0, 0xC0FF2000, 0, 1, 0, 0},
       {150.5f, 157.75f, 0, 0x00000000, 1, 1, 0, 0}},
      {{-0.5f, -0.5f, 0, 0xFFFFFFFF, 0, 0, 0, 0},
       {kTexW - 0.5f, -0.5f, 0, 0xFFFFFFFF, 1, 0, 0, 0},
       {-0.5f, kTexH - 0.5f, 0, 0xFFFFFFFF, 0, 1, 0, 0},
       {kTexW - 0.5f, kTexH - 0.5f, 0, 0xFFFFFFFF, 1, 1, 0, 0}},
      {{150, 10, 0, 0xA0FFFFFF, 0, 0, 0, 0},
       {10, 10, 0, 0xA0FFFFFF, 1, 0, 0, 0},
       {150, 150, 0, 0xA0FFFFFF, 0, 1, 0, 0},
       {10, 150, 0, 0xA0FFFFFF, 1, 1, 0, 0}},
      {{40, 40, 0, 0xFFFFFFFF, 0, 0, 0, 0},
       {55, 40, 0, 0xFFFFFFFF, 1, 0, 0, 0},
       {40, 52, 0, 0xFFFFFFFF, 0, 1, 0, 0},
       {55, 52, 0, 0xFFFFFFFF, 1, 1, 0, 0}},
  };
  for (const Case& k : cases) {
    d3d9test::TestDevice t(kSide, kSide, k.target);
    IDirect3DDevice9Ex* d = t.Device();
    d3d9test::ComPtr<IDirect3DTexture9> background, texture, other;
    background.p = t.MakeTexture(kSide, kSide, d3d9test::RandomPixels(kSide * kSide, 3));
    // Full chains whose first levels are the same and whose others differ.
    std::vector<uint32_t> first = d3d9test::RandomPixels(kTexW * kTexH * 2, 4);
    std::vector<uint32_t> second = d3d9test::RandomPixels(kTexW * kTexH * 2, 5);
    if (k.opaqueTexels)
      for (auto* chain : {&first, &second})
        for (uint32_t& texel : *chain) texel |= 0xFF000000u;
    std::copy(first.begin(), first.begin() + kTexW * kTexH, second.begin());
    texture.p = t.MakeTexture(kTexW, kTexH, first, k.texture, 0);
    other.p = t.MakeTexture(kTexW, kTexH, second, k.texture, 0);
    ASSERT_GT(texture->GetLevelCount(), 1u);
    D3DMATRIX projection = d3d9test::PixelProjection(kSide, kSide);
    if (k.perspective) {
      // w = 1 + x / 400: the same pixels, a little more to the right.
      projection.m[0][3] = 1.0f / 400;
    }
    auto picture = [&](IDirect3DTexture9* drawn, bool general, size_t shapeCount) {
      t.Clear(0x80402010);
      t.SetReplaceStates();
      d->SetTransform(D3DTS_PROJECTION, &projection);
      d->SetTexture(0, background);
      d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
      d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
      t.FullQuad();
      d->SetTexture(0, drawn);
      d->SetTextureStageState(0, D3DTSS_COLOROP, k.colorOp);
      d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, k.alphaOp);
      d->SetTextureStageState(0, D3DTSS_ALPHAARG1, k.alphaArg1);
      d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
      if (general) {
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      }
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, k.blend ? TRUE : FALSE);
      d->SetRenderState(D3DRS_SRCBLEND, k.srcBlend);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, k.srcBlendAlpha ? TRUE : FALSE);
      d->SetRenderState(D3DRS_SRCBLENDALPHA, k.srcBlendAlpha ? k.srcBlendAlpha : D3DBLEND_ONE);
      d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
      d->SetSamplerState(0, D3DSAMP_MAGFILTER, k.filter);
      d->SetSamplerState(0, D3DSAMP_MINFILTER, k.filter == D3DTEXF_LINEAR ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, k.filter);
      d->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4);
      d->SetSamplerState(0, D3DSAMP_ADDRESSU, k.address);
      d->SetSamplerState(0, D3DSAMP_ADDRESSV, k.address);
      for (size_t i = 0; i < shapeCount; ++i) t.Draw(D3DPT_TRIANGLESTRIP, shapes[i], 2);
      return t.Read().data;
    };
    const size_t all = std::size(shapes), magnified = all - 1;
    EXPECT_EQ(picture(texture, false, all), picture(texture, true, all)) << k.name;
    // In perspective a picture texel for texel is a little smaller on one
    // side.
    if (k.perspective) continue;
    std::vector<uint32_t> general = picture(texture, true, magnified);
    EXPECT_EQ(picture(texture, false, magnified), general) << k.name;
    EXPECT_EQ(picture(other, true, magnified), general) << k.name << ": the other levels are read";
    EXPECT_EQ(picture(other, false, magnified), general) << k.name << ": the other levels are read";
  }
}

// Textured spans reuse the texel columns their thread worked out for other
// rows, tiles and draws, and start anywhere along slanted edges: whichever
// thread draws which tile, the picture is the same.
TEST(Sampling, TexturedDrawsOnAnyNumberOfThreadsGiveTheSamePicture) {
  d3d9test::TestDevice t(600, 300);
  IDirect3DDevice9Ex* d = t.Device();
  d3d9test::ComPtr<IDirect3DTexture9> texture;
  texture.p = t.MakeTexture(97, 61, d3d9test::RandomPixels(97 * 61, 8));
  t.SetReplaceStates();
  d->SetTexture(0, texture);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  using d3d9test::Vertex;
  // A stretched upright picture, one drawn mirrored from the right, and a
  // slanted one that leaves the texture.
  const std::vector<Vertex> shapes[] = {
      {{-0.5f, -0.5f, 0, 0xA0FFFFFF, 0, 0, 0, 0},
       {599.5f, -0.5f, 0, 0xA0FFFFFF, 1, 0, 0, 0},
       {-0.5f, 299.5f, 0, 0xA0FFFFFF, 0, 1, 0, 0},
       {599.5f, 299.5f, 0, 0xA0FFFFFF, 1, 1, 0, 0}},
      {{20.25f, 10.5f, 0, 0xFFFFFFFF, 1.5f, -0.25f, 0, 0},
       {580.75f, 10.5f, 0, 0xFFFFFFFF, -0.5f, -0.25f, 0, 0},
       {20.25f, 290.0f, 0, 0xFFFFFFFF, 1.5f, 1.25f, 0, 0},
       {580.75f, 290.0f, 0, 0xFFFFFFFF, -0.5f, 1.25f, 0, 0}},
      {{300, -40, 0, 0xC0FFFFFF, 0, 0, 0, 0},
       {640, 150, 0, 0xC0FFFFFF, 1.2f, 0, 0, 0},
       {-40, 150, 0, 0xC0FFFFFF, 0, 1.2f, 0, 0},
       {300, 340, 0, 0xC0FFFFFF, 1.2f, 1.2f, 0, 0}},
  };
  std::vector<d3d9test::Pixels> pictures;
  for (unsigned threads : {1u, 2u, 0u}) {
    SetRasterThreadCount(threads);
    t.Clear(0xFF204060);
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      for (DWORD mode : {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP}) {
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, mode);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, mode);
        for (const auto& shape : shapes) t.Draw(D3DPT_TRIANGLESTRIP, shape, 2);
      }
    }
    pictures.push_back(t.Read());
  }
  SetRasterThreadCount(0);
  EXPECT_EQ(pictures[0].data, pictures[1].data);
  EXPECT_EQ(pictures[0].data, pictures[2].data);
}

TEST(Sampling, ADrawSamplesTexelCentresOneToOne) {
  d3d9test::TestDevice t(16, 16);
  std::vector<uint32_t> pixels = d3d9test::RandomPixels(256, 5);
  d3d9test::ComPtr<IDirect3DTexture9> texture;
  texture.p = t.MakeTexture(16, 16, pixels);
  t.SetReplaceStates();
  t.Device()->SetTexture(0, texture);
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    t.Device()->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    t.Device()->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    t.Clear(0);
    t.FullQuad();
    EXPECT_EQ(t.Read().data, pixels) << filter;
  }
}

}  // namespace

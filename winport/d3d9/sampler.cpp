#include "winport/d3d9/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winport::d3d9 {

namespace {

constexpr float kInv255 = 1.0f / 255.0f;
// Subtexel precision of the bilinear weights of 8-bit textures.
constexpr int kWeightBits = 8;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kWeightHalf = kWeightOne / 2;
// Wrapped coordinates repeat; beyond this many repeats they are cut so that
// texel indices stay within an int.
constexpr float kWrapRange = 65536.0f;

float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// The coordinate brought into the range the address mode repeats, so that
// the texel index computed from it always fits an int.
float FoldCoordinate(float u, DWORD mode) {
  u = Finite(u);
  switch (mode) {
    case D3DTADDRESS_WRAP:
      return u - std::floor(u);
    case D3DTADDRESS_MIRROR: {
      float t = u * 0.5f;
      float m = (t - std::floor(t)) * 2.0f;
      return m > 1.0f ? 2.0f - m : m;
    }
    default:
      return std::clamp(u, -1.0f, 2.0f);
  }
}

int AddressTexel(int i, int size, DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_WRAP:
      i %= size;
      return i < 0 ? i + size : i;
    case D3DTADDRESS_MIRROR: {
      int period = 2 * size;
      i %= period;
      if (i < 0) i += period;
      return i < size ? i : period - 1 - i;
    }
    default:
      return std::clamp(i, 0, size - 1);
  }
}

void Load(const Image& image, int x, int y, int z, float out[4]) {
  LoadTexel(image.format, image.Row(uint32_t(y), uint32_t(z)) + size_t(x) * BytesPerTexel(image.format), out);
}

// One filtered sample of one level at normalised coordinates.
void SampleLevel(const SamplerUnit& unit, const Image& image, bool linear, float u, float v, float w, float out[4]) {
  int W = int(image.width), H = int(image.height), D = int(image.depth);
  float x = FoldCoordinate(u, unit.addressU) * float(W);
  float y = FoldCoordinate(v, unit.addressV) * float(H);
  float z = unit.volume ? FoldCoordinate(w, unit.addressW) * float(D) : 0.5f;
  if (!linear) {
    int ix = AddressTexel(int(std::floor(x)), W, unit.addressU);
    int iy = AddressTexel(int(std::floor(y)), H, unit.addressV);
    int iz = unit.volume ? AddressTexel(int(std::floor(z)), D, unit.addressW) : 0;
    Load(image, ix, iy, iz, out);
    return;
  }
  x -= 0.5f;
  y -= 0.5f;
  z -= 0.5f;
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  float ax = x - fx, ay = y - fy, az = unit.volume ? z - fz : 0.0f;
  int x0 = AddressTexel(int(fx), W, unit.addressU), x1 = AddressTexel(int(fx) + 1, W, unit.addressU);
  int y0 = AddressTexel(int(fy), H, unit.addressV), y1 = AddressTexel(int(fy) + 1, H, unit.addressV);
  int z0 = 0, z1 = 0;
  if (unit.volume) {
    z0 = AddressTexel(int(fz), D, unit.addressW);
    z1 = AddressTexel(int(fz) + 1, D, unit.addressW);
  }
  float acc[4] = {0, 0, 0, 0};
  int slices = unit.volume ? 2 : 1;
  for (int s = 0; s < slices; ++s) {
    int zs = s == 0 ? z0 : z1;
    float wz = unit.volume ? (s == 0 ? 1.0f - az : az) : 1.0f;
    float t00[4], t10[4], t01[4], t11[4];
    Load(image, x0, y0, zs, t00);
    Load(image, x1, y0, zs, t10);
    Load(image, x0, y1, zs, t01);
    Load(image, x1, y1, zs, t11);
    for (int c = 0; c < 4; ++c) {
      float top = t00[c] + (t10[c] - t00[c]) * ax;
      float bottom = t01[c] + (t11[c] - t01[c]) * ax;
      acc[c] += (top + (bottom - top) * ay) * wz;
    }
  }
  std::memcpy(out, acc, sizeof(acc));
}

// A sample at one level of detail with the unit's minification rules: mip
// selection and, for the anisotropic filter, several taps along the major
// axis of the pixel's footprint.
void SampleMinified(const SamplerUnit& unit, float lod, float u, float v, float w, int taps, float stepU, float stepV,
                    float out[4]) {
  bool linear = unit.minFilter != D3DTEXF_POINT;
  int base = std::min(unit.maxMipLevel, unit.levelCount - 1);
  int last = unit.levelCount - 1;
  int level0 = base, level1 = base;
  float mix = 0.0f;
  if (unit.mipFilter == D3DTEXF_POINT) {
    level0 = level1 = std::clamp(base + int(std::floor(lod + 0.5f)), base, last);
  } else if (unit.mipFilter == D3DTEXF_LINEAR) {
    float l = std::clamp(float(base) + lod, float(base), float(last));
    level0 = int(std::floor(l));
    level1 = std::min(level0 + 1, last);
    mix = l - float(level0);
  }
  float acc[4] = {0, 0, 0, 0};
  for (int t = 0; t < taps; ++t) {
    float offset = taps == 1 ? 0.0f : (float(t) + 0.5f) / float(taps) - 0.5f;
    float su = u + stepU * offset, sv = v + stepV * offset;
    float s0[4];
    SampleLevel(unit, *unit.levels[level0], linear, su, sv, w, s0);
    if (level1 != level0 && mix > 0.0f) {
      float s1[4];
      SampleLevel(unit, *unit.levels[level1], linear, su, sv, w, s1);
      for (int c = 0; c < 4; ++c) s0[c] += (s1[c] - s0[c]) * mix;
    }
    for (int c = 0; c < 4; ++c) acc[c] += s0[c];
  }
  for (int c = 0; c < 4; ++c) out[c] = acc[c] / float(taps);
}

void SampleWithLod(const SamplerUnit& unit, const SampleRequest& rq, int i, float out[4]) {
  const Image& top = *unit.levels[0];
  float bias = unit.lodBias + (rq.bias ? rq.bias[i] : 0.0f);
  float w = rq.w ? rq.w[i] : 0.0f;
  float lod = bias;
  int taps = 1;
  float stepU = 0.0f, stepV = 0.0f;
  if (rq.dudx) {
    float xu = Finite(rq.dudx[i]) * float(top.width), xv = Finite(rq.dvdx[i]) * float(top.height);
    float yu = Finite(rq.dudy[i]) * float(top.width), yv = Finite(rq.dvdy[i]) * float(top.height);
    float lx = std::sqrt(xu * xu + xv * xv), ly = std::sqrt(yu * yu + yv * yv);
    float major = std::max(lx, ly), minor = std::min(lx, ly);
    if (unit.minFilter == D3DTEXF_ANISOTROPIC && unit.maxAnisotropy > 1 && minor > 0.0f) {
      taps = std::clamp(int(std::ceil(major / minor)), 1, std::min(unit.maxAnisotropy, kMaxAnisotropy));
      if (taps > 1) {
        bool alongX = lx >= ly;
        stepU = alongX ? Finite(rq.dudx[i]) : Finite(rq.dudy[i]);
        stepV = alongX ? Finite(rq.dvdx[i]) : Finite(rq.dvdy[i]);
      }
    }
    float footprint = major / float(taps);
    lod += footprint > 0.0f ? std::log2(footprint) : -100.0f;
  }
  if (lod <= 0.0f) {
    int base = std::min(unit.maxMipLevel, unit.levelCount - 1);
    SampleLevel(unit, *unit.levels[base], unit.magFilter != D3DTEXF_POINT, rq.u[i], rq.v[i], w, out);
    return;
  }
  SampleMinified(unit, lod, rq.u[i], rq.v[i], w, taps, stepU, stepV, out);
}

// Texel coordinates of one axis for the whole span, computed in straight
// loops: the first texel, its neighbour and the 8-bit weight between them
// (0 for point sampling, where only the first texel is read).
void AxisTexels(const float* u, int n, int size, DWORD mode, bool linear, int* i0, int* i1, uint32_t* weight) {
  float fsize = float(size);
  float last = fsize - 1.0f;
  float shift = linear ? 0.5f : 0.0f;
  if (mode == D3DTADDRESS_CLAMP || mode == D3DTADDRESS_MIRROR) {
    float folded[kSpanWidth];
    if (mode == D3DTADDRESS_MIRROR) {
      for (int i = 0; i < n; ++i) folded[i] = FoldCoordinate(u[i], mode);
      u = folded;
    }
    for (int i = 0; i < n; ++i) {
      float x = u[i] * fsize - shift;
      x = x > 0.0f ? x : 0.0f;
      x = x < last ? x : last;
      int k = int(x);
      int next = k + 1 < size ? k + 1 : size - 1;
      uint32_t w = linear ? uint32_t(int((x - float(k)) * float(kWeightOne) + 0.5f)) : 0;
      // A weight that rounds to a whole texel reads that texel alone.
      bool whole = w == uint32_t(kWeightOne);
      i0[i] = whole ? next : k;
      i1[i] = next;
      weight[i] = whole ? 0 : w;
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    float t = u[i];
    t = t > -kWrapRange ? t : -kWrapRange;
    t = t < kWrapRange ? t : kWrapRange;
    float x = t * fsize - shift;
    int k = int(x);
    k -= float(k) > x ? 1 : 0;
    float frac = x - float(k);
    k %= size;
    k += k < 0 ? size : 0;
    int next = k + 1 < size ? k + 1 : 0;
    uint32_t w = linear ? uint32_t(int(frac * float(kWeightOne) + 0.5f)) : 0;
    bool whole = w == uint32_t(kWeightOne);
    i0[i] = whole ? next : k;
    i1[i] = next;
    weight[i] = whole ? 0 : w;
  }
}

}  // namespace

void FetchTexels8888(const SamplerUnit& unit, const Image& image, bool linear, const float* u, const float* v, int n,
                     uint32_t* c) {
  int x0[kSpanWidth], x1[kSpanWidth], y0[kSpanWidth], y1[kSpanWidth];
  uint32_t wx[kSpanWidth], wy[kSpanWidth];
  AxisTexels(u, n, int(image.width), unit.addressU, linear, x0, x1, wx);
  // Pictures are mostly drawn upright: then one row of the span reads one
  // row of texels, worked out once.
  bool level = true;
  for (int i = 0; i < n; ++i) level &= v[i] == v[0];
  if (level) {
    AxisTexels(v, 1, int(image.height), unit.addressV, linear, y0, y1, wy);
    std::fill(y0 + 1, y0 + n, y0[0]);
    std::fill(y1 + 1, y1 + n, y1[0]);
    std::fill(wy + 1, wy + n, wy[0]);
  } else {
    AxisTexels(v, n, int(image.height), unit.addressV, linear, y0, y1, wy);
  }
  // A picture drawn texel for texel has no weights: the filter then reads
  // one texel, which is what the weights would give.
  uint32_t anyWeight = 0;
  for (int i = 0; i < n; ++i) anyWeight |= wx[i] | wy[i];
  const uint8_t* base = image.bytes.get();
  size_t pitch = image.pitch;
  if (!linear || anyWeight == 0) {
    // Texels read one after the other from one row are copied as a run.
    bool run = true;
    for (int i = 0; i < n; ++i) run &= (x0[i] == x0[0] + i) & (y0[i] == y0[0]);
    if (run) {
      std::memcpy(c, base + size_t(y0[0]) * pitch + size_t(x0[0]) * 4, size_t(n) * 4);
      return;
    }
    for (int i = 0; i < n; ++i) std::memcpy(&c[i], base + size_t(y0[i]) * pitch + size_t(x0[i]) * 4, 4);
    return;
  }
  uint32_t t00[kSpanWidth], t10[kSpanWidth], t01[kSpanWidth], t11[kSpanWidth];
  for (int i = 0; i < n; ++i) {
    const uint8_t* row0 = base + size_t(y0[i]) * pitch;
    const uint8_t* row1 = base + size_t(y1[i]) * pitch;
    std::memcpy(&t00[i], row0 + size_t(x0[i]) * 4, 4);
    std::memcpy(&t10[i], row0 + size_t(x1[i]) * 4, 4);
    std::memcpy(&t01[i], row1 + size_t(x0[i]) * 4, 4);
    std::memcpy(&t11[i], row1 + size_t(x1[i]) * 4, 4);
  }
  // The weighing runs on the channel pairs red-blue and alpha-green, each
  // channel in a 16-bit lane of its own, over the whole span: every step is
  // cut to 16 bits (nothing exceeds 255 * 256 + 128), which lets the
  // compiler use 16-bit vector lanes.
  constexpr int kLanes = 2 * kSpanWidth;
  uint16_t wx2[kLanes], wy2[kLanes], ix2[kLanes], iy2[kLanes];
  for (int i = 0; i < n; ++i) {
    wx2[2 * i] = wx2[2 * i + 1] = uint16_t(wx[i]);
    wy2[2 * i] = wy2[2 * i + 1] = uint16_t(wy[i]);
    ix2[2 * i] = ix2[2 * i + 1] = uint16_t(kWeightOne - wx[i]);
    iy2[2 * i] = iy2[2 * i + 1] = uint16_t(kWeightOne - wy[i]);
  }
  uint32_t result[2][kSpanWidth];
  for (int pair = 0; pair < 2; ++pair) {
    int shift = pair * 8;
    uint32_t q00[kSpanWidth], q10[kSpanWidth], q01[kSpanWidth], q11[kSpanWidth];
    for (int i = 0; i < n; ++i) {
      q00[i] = (t00[i] >> shift) & 0x00FF00FFu;
      q10[i] = (t10[i] >> shift) & 0x00FF00FFu;
      q01[i] = (t01[i] >> shift) & 0x00FF00FFu;
      q11[i] = (t11[i] >> shift) & 0x00FF00FFu;
    }
    uint16_t p00[kLanes], p10[kLanes], p01[kLanes], p11[kLanes], out[kLanes];
    size_t bytes = size_t(n) * 4;
    std::memcpy(p00, q00, bytes);
    std::memcpy(p10, q10, bytes);
    std::memcpy(p01, q01, bytes);
    std::memcpy(p11, q11, bytes);
    for (int i = 0; i < 2 * n; ++i) {
      auto top = uint16_t(uint16_t(uint16_t(p00[i] * ix2[i]) + uint16_t(p10[i] * wx2[i]) + kWeightHalf) >> kWeightBits);
      auto bottom =
          uint16_t(uint16_t(uint16_t(p01[i] * ix2[i]) + uint16_t(p11[i] * wx2[i]) + kWeightHalf) >> kWeightBits);
      out[i] = uint16_t(uint16_t(uint16_t(top * iy2[i]) + uint16_t(bottom * wy2[i]) + kWeightHalf) >> kWeightBits);
    }
    std::memcpy(result[pair], out, bytes);
  }
  for (int i = 0; i < n; ++i) c[i] = result[0][i] | (result[1][i] << 8);
}

namespace {

// The common case of every picture drawn: one level of a 32-bit texture.
void Sample8888(const SamplerUnit& unit, const Image& image, bool linear, const SampleRequest& rq, float* r, float* g,
                float* b, float* a) {
  int n = rq.count;
  uint32_t c[kSpanWidth];
  FetchTexels8888(unit, image, linear, rq.u, rq.v, n, c);
  bool opaque = image.format == D3DFMT_X8R8G8B8;
  for (int i = 0; i < n; ++i) {
    r[i] = float(int((c[i] >> 16) & 0xFF)) * kInv255;
    g[i] = float(int((c[i] >> 8) & 0xFF)) * kInv255;
    b[i] = float(int(c[i] & 0xFF)) * kInv255;
    a[i] = opaque ? 1.0f : float(int(c[i] >> 24)) * kInv255;
  }
}

}  // namespace

void SampleSpan(const SamplerUnit& unit, const SampleRequest& rq, float* r, float* g, float* b, float* a) {
  if (!unit.Bound()) {
    for (int i = 0; i < rq.count; ++i) {
      r[i] = g[i] = b[i] = 0.0f;
      a[i] = 1.0f;
    }
    return;
  }
  bool lod = unit.NeedsLod() && !unit.volume;
  if (!lod && !rq.bias) {
    int base = std::min(unit.maxMipLevel, unit.levelCount - 1);
    const Image& image = *unit.levels[base];
    bool linear = unit.magFilter != D3DTEXF_POINT;
    if (!unit.volume && (image.format == D3DFMT_A8R8G8B8 || image.format == D3DFMT_X8R8G8B8)) {
      Sample8888(unit, image, linear, rq, r, g, b, a);
      return;
    }
    for (int i = 0; i < rq.count; ++i) {
      float out[4];
      SampleLevel(unit, image, linear, rq.u[i], rq.v[i], rq.w ? rq.w[i] : 0.0f, out);
      r[i] = out[0];
      g[i] = out[1];
      b[i] = out[2];
      a[i] = out[3];
    }
    return;
  }
  for (int i = 0; i < rq.count; ++i) {
    float out[4];
    SampleWithLod(unit, rq, i, out);
    r[i] = out[0];
    g[i] = out[1];
    b[i] = out[2];
    a[i] = out[3];
  }
}

}  // namespace winport::d3d9

#include "winport/d3d9/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// GCC 12 takes the undefined registers that the AVX-512 intrinsics start
// from for uninitialised values (its bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "winport/d3d9/clamped_axis8.h"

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

// The largest level of detail still sampled from the base level alone on
// the fast path.
constexpr float kMagnifiedLod = 1.0f / 512;

// The level of detail of pixel i, with the taps and their step for the
// anisotropic filter.
float PixelLod(const SamplerUnit& unit, const SampleRequest& rq, int i, int& taps, float& stepU, float& stepV) {
  const Image& top = *unit.levels[0];
  float bias = unit.lodBias + (rq.bias ? rq.bias[i] : 0.0f);
  float lod = bias;
  taps = 1;
  stepU = stepV = 0.0f;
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
  return lod;
}

void SampleWithLod(const SamplerUnit& unit, const SampleRequest& rq, int i, float out[4]) {
  float w = rq.w ? rq.w[i] : 0.0f;
  int taps;
  float stepU, stepV;
  float lod = PixelLod(unit, rq, i, taps, stepU, stepV);
  if (lod <= 0.0f) {
    int base = std::min(unit.maxMipLevel, unit.levelCount - 1);
    SampleLevel(unit, *unit.levels[base], unit.magFilter != D3DTEXF_POINT, rq.u[i], rq.v[i], w, out);
    return;
  }
  SampleMinified(unit, lod, rq.u[i], rq.v[i], w, taps, stepU, stepV, out);
}

// The clamped axis of AxisTexels four pixels at a time, step for step the
// same arithmetic; returns how many pixels it did (a multiple of four).
int ClampedAxis4(const float* u, int n, int size, bool linear, int* i0, int* i1, uint32_t* weight) {
  const __m128 fsize = _mm_set1_ps(float(size)), shift = _mm_set1_ps(linear ? 0.5f : 0.0f);
  const __m128 last = _mm_set1_ps(float(size) - 1.0f), one = _mm_set1_ps(float(kWeightOne));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i sizes = _mm_set1_epi32(size), lastIndex = _mm_set1_epi32(size - 1);
  const __m128i whole = _mm_set1_epi32(kWeightOne), linearMask = _mm_set1_epi32(linear ? -1 : 0);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(u + i), fsize), shift);
    x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), last);
    __m128i k = _mm_cvttps_epi32(x);
    __m128i next = _mm_add_epi32(k, _mm_set1_epi32(1));
    __m128i inside = _mm_cmplt_epi32(next, sizes);
    next = _mm_or_si128(_mm_and_si128(inside, next), _mm_andnot_si128(inside, lastIndex));
    __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(k));
    __m128i w = _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(frac, one), half)), linearMask);
    __m128i isWhole = _mm_cmpeq_epi32(w, whole);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(i0 + i),
                     _mm_or_si128(_mm_and_si128(isWhole, next), _mm_andnot_si128(isWhole, k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(i1 + i), next);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(weight + i), _mm_andnot_si128(isWhole, w));
  }
  return i;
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
    int i = n >= 4 ? ClampedAxis4(u, n, size, linear, i0, i1, weight) : 0;
    for (; i < n; ++i) {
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

// Whether every v[i] equals v[0], four pixels at a time.
bool AllEqual(const float* v, int n) {
  const __m128 first = _mm_set1_ps(v[0]);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + i), first)) != 0xF) return false;
  for (; i < n; ++i)
    if (!(v[i] == v[0])) return false;
  return true;
}

// Whether x[i] == x[0] + step * i for every pixel, four at a time.
bool Steps(const int* x, int n, int step) {
  __m128i expected = _mm_add_epi32(_mm_set1_epi32(x[0]), _mm_setr_epi32(0, step, 2 * step, 3 * step));
  const __m128i advance = _mm_set1_epi32(4 * step);
  int i = 0;
  for (; i + 4 <= n; i += 4, expected = _mm_add_epi32(expected, advance))
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), expected)) !=
        0xFFFF)
      return false;
  for (; i < n; ++i)
    if (x[i] != x[0] + step * i) return false;
  return true;
}

// The four channels of two texels in 16-bit lanes, a in the low four.
inline __m128i Spread2(uint32_t a, uint32_t b) {
  return _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(a)), _mm_set1_epi16(int16_t(b)));
}

// The texel pairs of two pixels i and j on one row: (first i, first j,
// second i, second j) as 32-bit lanes. When each pair lies side by side,
// it comes in one load.
inline __m128i PairsAdjacent(const uint8_t* row, int i, int j) {
  return _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + size_t(i) * 4)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + size_t(j) * 4)));
}

inline __m128i Texel(const uint8_t* row, int x) {
  uint32_t t;
  std::memcpy(&t, row + size_t(x) * 4, 4);
  return _mm_cvtsi32_si128(int(t));
}

// The same for pairs anywhere, pixel i's on rowI and j's on rowJ.
inline __m128i Pairs(const uint8_t* rowI, const uint8_t* rowJ, int firstI, int secondI, int firstJ, int secondJ) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Texel(rowI, firstI), Texel(rowJ, firstJ)),
                            _mm_unpacklo_epi32(Texel(rowI, secondI), Texel(rowJ, secondJ)));
}

// Bilinear texels of two pixels, every channel in a 16-bit lane: each row's
// pair is weighed across, then the two rows down, each step rounding as
// (sum + 128) >> 8. No sum exceeds 255 * 256 + 128, so the 16-bit lanes
// never overflow. top and bottom hold the pairs as PairsAdjacent gives them;
// the weights have pixel i in their low four lanes and j in the high four.
inline __m128i Bilinear2(__m128i top, __m128i bottom, __m128i across, __m128i acrossInverse, __m128i down,
                         __m128i downInverse) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(kWeightHalf);
  __m128i upper = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(top, zero), acrossInverse),
                                _mm_mullo_epi16(_mm_unpackhi_epi8(top, zero), across));
  __m128i lower = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(bottom, zero), acrossInverse),
                                _mm_mullo_epi16(_mm_unpackhi_epi8(bottom, zero), across));
  upper = _mm_srli_epi16(_mm_add_epi16(upper, half), kWeightBits);
  lower = _mm_srli_epi16(_mm_add_epi16(lower, half), kWeightBits);
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(upper, downInverse), _mm_mullo_epi16(lower, down));
  return _mm_srli_epi16(_mm_add_epi16(sum, half), kWeightBits);
}

inline __m128i Load16(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The weights of pixels i and i + 1, or of i twice for the odd last pixel.
inline __m128i ColumnWeights(const int16_t (*weights)[4], int i, bool twice) {
  __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights[i]));
  return twice ? _mm_unpacklo_epi64(w, w) : Load16(weights[i]);
}

}  // namespace

void MakeTexelColumns(const float* u, int n, int width, DWORD addressU, bool linear, TexelColumns& columns) {
  TexelColumns& c = columns;
  c.count = n;
  AxisTexels(u, n, width, addressU, linear, c.first, c.second, c.weight);
  uint32_t anyWeight = 0;
  for (int i = 0; i < n; ++i) anyWeight |= c.weight[i];
  c.weighed = anyWeight != 0;
  c.run = n > 0 && Steps(c.first, n, 1);
  c.adjacent = false;
  // The pairs and their weights are read by the bilinear filter alone.
  if (!linear) return;
  if (!c.weighed) {
    for (int i = 0; i < n; i += 2) {
      _mm_store_si128(reinterpret_cast<__m128i*>(c.weights[i]), _mm_setzero_si128());
      _mm_store_si128(reinterpret_cast<__m128i*>(c.inverses[i]), _mm_set1_epi16(kWeightOne));
    }
    return;
  }
  // A pair of weight 0 reads its first texel alone, so its second may be
  // any texel: the neighbour, where the row has one, lets the pair come in
  // one load.
  const __m128i one = _mm_set1_epi32(1), widths = _mm_set1_epi32(width), whole = _mm_set1_epi32(kWeightOne);
  __m128i apart = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(c.weight + i));
    __m128i next = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(c.first + i)), one);
    __m128i second = _mm_load_si128(reinterpret_cast<const __m128i*>(c.second + i));
    __m128i spare = _mm_and_si128(_mm_cmpeq_epi32(w, _mm_setzero_si128()), _mm_cmplt_epi32(next, widths));
    second = _mm_or_si128(_mm_and_si128(spare, next), _mm_andnot_si128(spare, second));
    _mm_store_si128(reinterpret_cast<__m128i*>(c.second + i), second);
    apart = _mm_or_si128(apart, _mm_xor_si128(_mm_cmpeq_epi32(second, next), _mm_set1_epi32(-1)));
    __m128i pairs = _mm_packs_epi32(w, _mm_sub_epi32(whole, w));
    __m128i weights = _mm_unpacklo_epi16(pairs, pairs), inverses = _mm_unpackhi_epi16(pairs, pairs);
    _mm_store_si128(reinterpret_cast<__m128i*>(c.weights[i]), _mm_unpacklo_epi32(weights, weights));
    _mm_store_si128(reinterpret_cast<__m128i*>(c.weights[i + 2]), _mm_unpackhi_epi32(weights, weights));
    _mm_store_si128(reinterpret_cast<__m128i*>(c.inverses[i]), _mm_unpacklo_epi32(inverses, inverses));
    _mm_store_si128(reinterpret_cast<__m128i*>(c.inverses[i + 2]), _mm_unpackhi_epi32(inverses, inverses));
  }
  bool adjacent = _mm_movemask_epi8(apart) == 0;
  for (; i < n; ++i) {
    if (c.weight[i] == 0 && c.first[i] + 1 < width) c.second[i] = c.first[i] + 1;
    adjacent &= c.second[i] == c.first[i] + 1;
    for (int l = 0; l < 4; ++l) {
      c.weights[i][l] = int16_t(c.weight[i]);
      c.inverses[i][l] = int16_t(kWeightOne - int(c.weight[i]));
    }
  }
  c.adjacent = adjacent;
}

const uint32_t* FetchTexelRow8888(const SamplerUnit& unit, const Image& image, bool linear,
                                  const TexelColumns& columns, int n, const float* v, bool upright, uint32_t* c) {
  const int* x0 = columns.first;
  const int* x1 = columns.second;
  int y0[kSpanWidth], y1[kSpanWidth];
  uint32_t wy[kSpanWidth];
  // Pictures are mostly drawn upright: then one row of the span reads one
  // row of texels, worked out once, and only the first entry of y0, y1 and
  // wy is set.
  AxisTexels(v, upright ? 1 : n, int(image.height), unit.addressV, linear, y0, y1, wy);
  // A picture drawn texel for texel has no weights: the filter then reads
  // one texel, which is what the weights would give.
  uint32_t anyWeight = wy[0] | (columns.weighed ? 1u : 0u);
  if (!upright)
    for (int i = 0; i < n; ++i) anyWeight |= wy[i];
  const uint8_t* base = image.bytes.get();
  size_t pitch = image.pitch;
  if (!linear || anyWeight == 0) {
    if (upright) {
      const uint8_t* row = base + size_t(y0[0]) * pitch;
      // Texels read one after the other are the texture's own run.
      if (columns.run) return reinterpret_cast<const uint32_t*>(row + size_t(x0[0]) * 4);
      for (int i = 0; i < n; ++i) std::memcpy(&c[i], row + size_t(x0[i]) * 4, 4);
      return c;
    }
    for (int i = 0; i < n; ++i) std::memcpy(&c[i], base + size_t(y0[i]) * pitch + size_t(x0[i]) * 4, 4);
    return c;
  }
  // Pixels go two at a time; an odd last one is weighed as a pair with itself.
  if (upright) {
    const uint8_t* row0 = base + size_t(y0[0]) * pitch;
    const uint8_t* row1 = base + size_t(y1[0]) * pitch;
    const __m128i down = _mm_set1_epi16(int16_t(wy[0])), downInverse = _mm_set1_epi16(int16_t(kWeightOne - wy[0]));
    int i = 0;
    if (columns.adjacent) {
      for (; i + 4 <= n; i += 4) {
        __m128i a = Bilinear2(PairsAdjacent(row0, x0[i], x0[i + 1]), PairsAdjacent(row1, x0[i], x0[i + 1]),
                              Load16(columns.weights[i]), Load16(columns.inverses[i]), down, downInverse);
        __m128i b = Bilinear2(PairsAdjacent(row0, x0[i + 2], x0[i + 3]), PairsAdjacent(row1, x0[i + 2], x0[i + 3]),
                              Load16(columns.weights[i + 2]), Load16(columns.inverses[i + 2]), down, downInverse);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_packus_epi16(a, b));
      }
    }
    for (; i < n; i += 2) {
      int j = i + 1 < n ? i + 1 : i;
      __m128i two = Bilinear2(Pairs(row0, row0, x0[i], x1[i], x0[j], x1[j]), Pairs(row1, row1, x0[i], x1[i], x0[j], x1[j]),
                              ColumnWeights(columns.weights, i, j == i), ColumnWeights(columns.inverses, i, j == i),
                              down, downInverse);
      two = _mm_packus_epi16(two, two);
      if (j == i)
        c[i] = uint32_t(_mm_cvtsi128_si32(two));
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(c + i), two);
    }
    return c;
  }
  for (int i = 0; i < n; i += 2) {
    int j = i + 1 < n ? i + 1 : i;
    const uint8_t* top0 = base + size_t(y0[i]) * pitch;
    const uint8_t* top1 = base + size_t(y0[j]) * pitch;
    const uint8_t* bottom0 = base + size_t(y1[i]) * pitch;
    const uint8_t* bottom1 = base + size_t(y1[j]) * pitch;
    __m128i two = Bilinear2(Pairs(top0, top1, x0[i], x1[i], x0[j], x1[j]),
                            Pairs(bottom0, bottom1, x0[i], x1[i], x0[j], x1[j]),
                            ColumnWeights(columns.weights, i, j == i), ColumnWeights(columns.inverses, i, j == i),
                            Spread2(wy[i], wy[j]), Spread2(kWeightOne - wy[i], kWeightOne - wy[j]));
    two = _mm_packus_epi16(two, two);
    if (j == i)
      c[i] = uint32_t(_mm_cvtsi128_si32(two));
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(c + i), two);
  }
  return c;
}

namespace {

// The texel and weight along one clamped axis of four pixels at coordinates
// t, as ClampedAxis4 works them out; an index that reads its neighbour alone
// is already moved onto it.
struct ClampedAxis {
  __m128i first, second, weight;
};

inline ClampedAxis Clamped4(__m128 t, int size) {
  const __m128 fsize = _mm_set1_ps(float(size)), shift = _mm_set1_ps(0.5f);
  const __m128 last = _mm_set1_ps(float(size) - 1.0f), one = _mm_set1_ps(float(kWeightOne));
  const __m128i sizes = _mm_set1_epi32(size), lastIndex = _mm_set1_epi32(size - 1);
  const __m128i whole = _mm_set1_epi32(kWeightOne);
  __m128 x = _mm_sub_ps(_mm_mul_ps(t, fsize), shift);
  x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), last);
  __m128i k = _mm_cvttps_epi32(x);
  __m128i next = _mm_add_epi32(k, _mm_set1_epi32(1));
  __m128i inside = _mm_cmplt_epi32(next, sizes);
  next = _mm_or_si128(_mm_and_si128(inside, next), _mm_andnot_si128(inside, lastIndex));
  __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(k));
  __m128i w = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(frac, one), _mm_set1_ps(0.5f)));
  __m128i isWhole = _mm_cmpeq_epi32(w, whole);
  return {_mm_or_si128(_mm_and_si128(isWhole, next), _mm_andnot_si128(isWhole, k)), next,
          _mm_andnot_si128(isWhole, w)};
}

// The weights of four pixels as Bilinear2 takes them: pixels 0 and 1 in
// low, 2 and 3 in high, each with its inverse.
struct Weights4 {
  __m128i low, lowInverse, high, highInverse;
};

inline Weights4 Spread4(__m128i w) {
  __m128i pairs = _mm_packs_epi32(w, _mm_sub_epi32(_mm_set1_epi32(kWeightOne), w));
  __m128i weights = _mm_unpacklo_epi16(pairs, pairs), inverses = _mm_unpackhi_epi16(pairs, pairs);
  return {_mm_unpacklo_epi32(weights, weights), _mm_unpacklo_epi32(inverses, inverses),
          _mm_unpackhi_epi32(weights, weights), _mm_unpackhi_epi32(inverses, inverses)};
}

inline __m128i Pair(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }



// FetchTurnedRow8888 from pixel from on (a multiple of four).
void FetchTurnedRowSse2(const Image& image, float u0, float du, float v0, float dv, int n, uint32_t* texels,
                        int from) {
  const int width = int(image.width), height = int(image.height);
  const uint8_t* base = image.bytes.get();
  const size_t pitch = image.pitch;
  const __m128 uStart = _mm_set1_ps(u0), uStep = _mm_set1_ps(du), vStart = _mm_set1_ps(v0), vStep = _mm_set1_ps(dv);
  const __m128i lastPair = _mm_set1_epi32(width - 2);
  for (int i = from; i < n; i += 4) {
    __m128 index = _mm_add_ps(_mm_set1_ps(float(i)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
    ClampedAxis x = Clamped4(_mm_add_ps(uStart, _mm_mul_ps(uStep, index)), width);
    ClampedAxis y = Clamped4(_mm_add_ps(vStart, _mm_mul_ps(vStep, index)), height);
    // Each pixel reads its texel and the next in one load. The last texel
    // of a row, read alone, comes as the second of the pair before it,
    // weighed whole.
    __m128i start = _mm_sub_epi32(x.first, _mm_and_si128(_mm_cmpgt_epi32(x.first, lastPair), _mm_set1_epi32(1)));
    __m128i across = _mm_add_epi32(x.weight, _mm_slli_epi32(_mm_sub_epi32(x.first, start), kWeightBits));
    alignas(16) int32_t column[4], top[4], bottom[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(column), start);
    _mm_store_si128(reinterpret_cast<__m128i*>(top), y.first);
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom), y.second);
    const uint8_t* upper[4];
    const uint8_t* lower[4];
    for (int p = 0; p < 4; ++p) {
      upper[p] = base + size_t(top[p]) * pitch + size_t(column[p]) * 4;
      lower[p] = base + size_t(bottom[p]) * pitch + size_t(column[p]) * 4;
    }
    Weights4 a = Spread4(across), d = Spread4(y.weight);
    __m128i first = Bilinear2(_mm_unpacklo_epi32(Pair(upper[0]), Pair(upper[1])),
                              _mm_unpacklo_epi32(Pair(lower[0]), Pair(lower[1])), a.low, a.lowInverse, d.low,
                              d.lowInverse);
    __m128i second = Bilinear2(_mm_unpacklo_epi32(Pair(upper[2]), Pair(upper[3])),
                               _mm_unpacklo_epi32(Pair(lower[2]), Pair(lower[3])), a.high, a.highInverse, d.high,
                               d.highInverse);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + i), _mm_packus_epi16(first, second));
  }
}

// The same eight pixels at a time, for processors with AVX2 (the axes by
// Clamped8): the texel pairs come by gathers, and the weighing of Bilinear2
// runs on four pixels per register, step for step the same integer
// arithmetic.
static_assert(kClampedWeightOne == kWeightOne);

// The weights of half h of eight pixels (pixels 4h .. 4h + 3) as Bilinear4
// takes them, with their inverses: pixels 4h and 4h + 1 in the low lane,
// the other two in the high one, each weight (it fits 16 bits) copied into
// the four channel lanes of its pixel by one byte shuffle.
__attribute__((target("avx2"))) inline void SpreadHalf(__m256i w, int h, __m256i& weights, __m256i& inverses) {
  const __m256i copies = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4,
                                          5, 4, 5, 4, 5, 4, 5);
  w = h == 0 ? _mm256_permute4x64_epi64(w, _MM_SHUFFLE(1, 1, 0, 0)) : _mm256_permute4x64_epi64(w, _MM_SHUFFLE(3, 3, 2, 2));
  weights = _mm256_shuffle_epi8(w, copies);
  inverses = _mm256_sub_epi16(_mm256_set1_epi16(kWeightOne), weights);
}

// Bilinear2 on four pixels; top and bottom hold in each lane the pairs of
// two pixels as Bilinear2 takes them.
__attribute__((target("avx2"))) inline __m256i Bilinear4(__m256i top, __m256i bottom, __m256i across,
                                                         __m256i acrossInverse, __m256i down, __m256i downInverse) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(kWeightHalf);
  __m256i upper = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(top, zero), acrossInverse),
                                   _mm256_mullo_epi16(_mm256_unpackhi_epi8(top, zero), across));
  __m256i lower = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(bottom, zero), acrossInverse),
                                   _mm256_mullo_epi16(_mm256_unpackhi_epi8(bottom, zero), across));
  upper = _mm256_srli_epi16(_mm256_add_epi16(upper, half), kWeightBits);
  lower = _mm256_srli_epi16(_mm256_add_epi16(lower, half), kWeightBits);
  __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(upper, downInverse), _mm256_mullo_epi16(lower, down));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, half), kWeightBits);
}

// The pairs at four texel indices in memory, arranged in each lane as
// Bilinear2 takes them: the first texels of two pixels, then their second
// ones.
__attribute__((target("avx2"))) inline __m256i Pairs4(const uint8_t* base, const uint32_t* index) {
  auto at = [&](int k) __attribute__((target("avx2"))) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + size_t(index[k]) * 4));
  };
  __m256i pairs = _mm256_set_m128i(_mm_unpacklo_epi64(at(2), at(3)), _mm_unpacklo_epi64(at(0), at(1)));
  return _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
}

// The pairs at four texel indices, arranged in each lane as Bilinear2
// takes them: the first texels of two pixels, then their second ones.
__attribute__((target("avx2"))) inline __m256i Pairs4(const uint8_t* base, __m128i index) {
  // The lane of _mm_extract_epi32 must be a constant, so each lane is
  // taken out where it is named.
  auto at = [&](int texel) __attribute__((target("avx2"))) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + size_t(uint32_t(texel)) * 4));
  };
  __m256i pairs = _mm256_set_m128i(
      _mm_unpacklo_epi64(at(_mm_extract_epi32(index, 2)), at(_mm_extract_epi32(index, 3))),
      _mm_unpacklo_epi64(at(_mm_cvtsi128_si32(index)), at(_mm_extract_epi32(index, 1))));
  return _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
}

// FetchTurnedRow8888 from pixel from on (a multiple of eight).
__attribute__((target("avx2"))) void FetchTurnedRowAvx2(const Image& image, float u0, float du, float v0, float dv,
                                                        float uAhead, float vAhead, int n, uint32_t* texels,
                                                        int from) {
  const int width = int(image.width), height = int(image.height);
  const uint8_t* base = image.bytes.get();
  // The rows of a turned picture read texels along a slanted line, which
  // the processor does not foresee: the texels that the rows a little
  // further down will read are asked for ahead, on both texel rows.
  const int prefetch = int(std::lrint(vAhead * float(height))) * int(image.pitch / 4) +
                       int(std::lrint(uAhead * float(width)));
  const __m256i rowTexels = _mm256_set1_epi32(int(image.pitch / 4));
  const __m256 uStart = _mm256_set1_ps(u0), uStep = _mm256_set1_ps(du);
  const __m256 vStart = _mm256_set1_ps(v0), vStep = _mm256_set1_ps(dv);
  const __m256i lastPair = _mm256_set1_epi32(width - 2);
  const __m256 lanes = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  // Each group of eight pixels is a long chain of dependent steps, from
  // the coordinates through the indices and the loads to the weighing, too
  // long for the processor to overlap many groups. So the indices and
  // weights of a run of groups are worked out first, and then their texels
  // fetched and weighed, each pass of short chains independent of each
  // other.
  constexpr int kGroups = 8;
  const __m256i acrossCopies = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4,
                                                5, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m256i downCopies = _mm256_add_epi8(acrossCopies, _mm256_set1_epi8(8));
  const __m256i whole = _mm256_set1_epi16(kWeightOne);
  alignas(32) uint32_t top[kGroups * 8], bottom[kGroups * 8];
  // The weights of each group as words: across of pixels 0 .. 3, down of
  // 0 .. 3, then the same of 4 .. 7.
  alignas(32) int16_t weights[kGroups * 16];
  int i = from;
  // Pixel numbers are whole floats, exact however they are reached.
  __m256 index = _mm256_add_ps(_mm256_set1_ps(float(from)), lanes);
  while (i + 8 <= n) {
    const int groups = std::min(kGroups, (n - i) / 8);
    for (int g = 0; g < groups; ++g, index = _mm256_add_ps(index, _mm256_set1_ps(8.0f))) {
      ClampedAxis8 x = Clamped8(_mm256_add_ps(uStart, _mm256_mul_ps(uStep, index)), width);
      ClampedAxis8 y = Clamped8(_mm256_add_ps(vStart, _mm256_mul_ps(vStep, index)), height);
      __m256i start =
          _mm256_sub_epi32(x.first, _mm256_and_si256(_mm256_cmpgt_epi32(x.first, lastPair), _mm256_set1_epi32(1)));
      __m256i across = _mm256_add_epi32(x.weight, _mm256_slli_epi32(_mm256_sub_epi32(x.first, start), kWeightBits));
      __m256i upper = _mm256_add_epi32(_mm256_mullo_epi32(y.first, rowTexels), start);
      __m256i lower = _mm256_add_epi32(_mm256_mullo_epi32(y.second, rowTexels), start);
      _mm256_store_si256(reinterpret_cast<__m256i*>(top + 8 * g), upper);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bottom + 8 * g), lower);
      _mm256_store_si256(reinterpret_cast<__m256i*>(weights + 16 * g), _mm256_packs_epi32(across, y.weight));
      alignas(32) int32_t ahead[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(ahead), _mm256_add_epi32(lower, _mm256_set1_epi32(prefetch)));
      _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(base) + uintptr_t(intptr_t(ahead[0]) * 4)), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(base) + uintptr_t(intptr_t(ahead[0] + width) * 4)),
                   _MM_HINT_T0);
    }
    for (int g = 0; g < groups; ++g, i += 8) {
      __m256i result[2];
      for (int h = 0; h < 2; ++h) {
        // Each weight into the four channel words of its pixel as
        // SpreadHalf places them, by one byte shuffle of the half's words
        // in both lanes.
        const __m256i words =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(weights + 16 * g + 8 * h)));
        const __m256i aw = _mm256_shuffle_epi8(words, acrossCopies), dw = _mm256_shuffle_epi8(words, downCopies);
        const __m256i ai = _mm256_sub_epi16(whole, aw), di = _mm256_sub_epi16(whole, dw);
        result[h] = Bilinear4(Pairs4(base, top + 8 * g + 4 * h), Pairs4(base, bottom + 8 * g + 4 * h), aw, ai, dw, di);
      }
      __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(result[0], result[1]), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(texels + i), packed);
    }
  }
  if (i < n) FetchTurnedRowSse2(image, u0, du, v0, dv, n, texels, i);
}

bool HasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

// For half h of sixteen pixels (pixels 8h .. 8h + 7), the word of each
// pixel's 32-bit weight that goes into the four channel words of its
// place as Bilinear8 takes them: two pixels to each 128-bit lane.
constexpr int16_t SpreadWord(int h, int i) { return int16_t(2 * (8 * h + 2 * (i / 8) + (i % 8) / 4)); }
#define CV_SPREAD_ROW(h)                                                                                              \
  {SpreadWord(h, 0),  SpreadWord(h, 1),  SpreadWord(h, 2),  SpreadWord(h, 3),  SpreadWord(h, 4),  SpreadWord(h, 5),   \
   SpreadWord(h, 6),  SpreadWord(h, 7),  SpreadWord(h, 8),  SpreadWord(h, 9),  SpreadWord(h, 10), SpreadWord(h, 11),  \
   SpreadWord(h, 12), SpreadWord(h, 13), SpreadWord(h, 14), SpreadWord(h, 15), SpreadWord(h, 16), SpreadWord(h, 17),  \
   SpreadWord(h, 18), SpreadWord(h, 19), SpreadWord(h, 20), SpreadWord(h, 21), SpreadWord(h, 22), SpreadWord(h, 23),  \
   SpreadWord(h, 24), SpreadWord(h, 25), SpreadWord(h, 26), SpreadWord(h, 27), SpreadWord(h, 28), SpreadWord(h, 29),  \
   SpreadWord(h, 30), SpreadWord(h, 31)}
alignas(64) constexpr int16_t kSpreadWords[2][32] = {CV_SPREAD_ROW(0), CV_SPREAD_ROW(1)};
#undef CV_SPREAD_ROW
// The packed pixels of the two halves come lane by lane: 2j and 2j + 1 of
// the first half, then the same of the second; this puts them in order.
alignas(64) constexpr int32_t kPackedOrder[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};

// The same sixteen pixels at a time where the processor has AVX-512: twice
// the pixels per instruction and twice the registers, so that nothing
// waits on the stack; step for step the same integer arithmetic again.
struct ClampedAxis16 {
  __m512i first, second, weight;
};

#define CV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

CV_AVX512 inline ClampedAxis16 Clamped16(__m512 t, int size) {
  const __m512 fsize = _mm512_set1_ps(float(size)), shift = _mm512_set1_ps(0.5f);
  const __m512 last = _mm512_set1_ps(float(size) - 1.0f), one = _mm512_set1_ps(float(kWeightOne));
  const __m512i lastIndex = _mm512_set1_epi32(size - 1);
  __m512 x = _mm512_sub_ps(_mm512_mul_ps(t, fsize), shift);
  x = _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), last);
  __m512i k = _mm512_cvttps_epi32(x);
  __m512i next = _mm512_add_epi32(k, _mm512_set1_epi32(1));
  next = _mm512_mask_blend_epi32(_mm512_cmplt_epi32_mask(next, _mm512_set1_epi32(size)), lastIndex, next);
  __m512 frac = _mm512_sub_ps(x, _mm512_cvtepi32_ps(k));
  __m512i w = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(frac, one), _mm512_set1_ps(0.5f)));
  __mmask16 whole = _mm512_cmpeq_epi32_mask(w, _mm512_set1_epi32(kWeightOne));
  return {_mm512_mask_blend_epi32(whole, k, next), next, _mm512_maskz_mov_epi32(__mmask16(~whole), w)};
}

// Bilinear4 on eight pixels, two to each 128-bit lane.
CV_AVX512 inline __m512i Bilinear8(__m512i top, __m512i bottom, __m512i across, __m512i acrossInverse, __m512i down,
                                   __m512i downInverse) {
  const __m512i zero = _mm512_setzero_si512(), half = _mm512_set1_epi16(kWeightHalf);
  __m512i upper = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(top, zero), acrossInverse),
                                   _mm512_mullo_epi16(_mm512_unpackhi_epi8(top, zero), across));
  __m512i lower = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(bottom, zero), acrossInverse),
                                   _mm512_mullo_epi16(_mm512_unpackhi_epi8(bottom, zero), across));
  upper = _mm512_srli_epi16(_mm512_add_epi16(upper, half), kWeightBits);
  lower = _mm512_srli_epi16(_mm512_add_epi16(lower, half), kWeightBits);
  __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(upper, downInverse), _mm512_mullo_epi16(lower, down));
  return _mm512_srli_epi16(_mm512_add_epi16(sum, half), kWeightBits);
}

// Bilinear8 with the weights w of the second texels scaled to w * 128
// (whole as 32767): each channel as a + (b - a) * w / 256 rounded, with
// (x * w * 128 + 16384) >> 15 of the rounding multiply as
// (x * w + 128) >> 8. a * (256 - w) + b * w is 256 * a + (b - a) * w, so
// this is Bilinear8's sums to the bit, in fewer steps; a whole weight
// gives b as 32767 does, for every difference of two bytes.
static_assert(kWeightBits + 7 == 15);

CV_AVX512 inline __m512i LerpScaled(__m512i a, __m512i b, __m512i w) {
  return _mm512_add_epi16(a, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, a), w));
}

CV_AVX512 inline __m512i Bilinear8Scaled(__m512i top, __m512i bottom, __m512i across, __m512i down) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i upper = LerpScaled(_mm512_unpacklo_epi8(top, zero), _mm512_unpackhi_epi8(top, zero), across);
  __m512i lower = LerpScaled(_mm512_unpacklo_epi8(bottom, zero), _mm512_unpackhi_epi8(bottom, zero), across);
  return LerpScaled(upper, lower, down);
}

// Pairs4 for eight texel indices, two pixels to each lane.
CV_AVX512 inline __m512i Pairs8(const uint8_t* base, __m256i index) {
  __m512i pairs = _mm512_i32gather_epi64(index, reinterpret_cast<const long long*>(base), 4);
  return _mm512_shuffle_epi32(pairs, _MM_PERM_DBCA);
}

// Pairs8 with each pair loaded on its own, which on many processors takes
// fewer cycles than a gather.
CV_AVX512 inline __m512i LoadedPairs8(const uint8_t* base, const int32_t* index) {
  auto at = [&](int k) CV_AVX512 {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + size_t(uint32_t(index[k])) * 4));
  };
  const __m256i low = _mm256_set_m128i(_mm_unpacklo_epi64(at(2), at(3)), _mm_unpacklo_epi64(at(0), at(1)));
  const __m256i high = _mm256_set_m128i(_mm_unpacklo_epi64(at(6), at(7)), _mm_unpacklo_epi64(at(4), at(5)));
  return _mm512_shuffle_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1), _MM_PERM_DBCA);
}

// For half h of sixteen pixels, the pixel whose texel each place of Pairs8
// takes, and whether it is the first of its pair (0) or the second (1).
constexpr int32_t WindowPixel(int h, int k) { return 8 * h + 2 * (k / 4) + k % 2; }
#define CV_WINDOW_ROW(h)                                                                                              \
  {WindowPixel(h, 0),  WindowPixel(h, 1),  WindowPixel(h, 2),  WindowPixel(h, 3),  WindowPixel(h, 4),                \
   WindowPixel(h, 5),  WindowPixel(h, 6),  WindowPixel(h, 7),  WindowPixel(h, 8),  WindowPixel(h, 9),                \
   WindowPixel(h, 10), WindowPixel(h, 11), WindowPixel(h, 12), WindowPixel(h, 13), WindowPixel(h, 14),               \
   WindowPixel(h, 15)}
alignas(64) constexpr int32_t kWindowPixels[2][16] = {CV_WINDOW_ROW(0), CV_WINDOW_ROW(1)};
#undef CV_WINDOW_ROW
alignas(64) constexpr int32_t kWindowSeconds[16] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};

// The texel indices of sixteen pixels when every pair lies within the 32
// texels from the first pixel's, as they do along a row of a picture drawn
// about its size and little turned: then the pairs come from two loads of
// that run instead of a load each, the same texels. Answers whether they
// do; lanes outside valid do not count.
struct Window16 {
  __m512i low, high, offsets;
};

CV_AVX512 inline bool InWindow(const uint32_t* texels, __m512i index, __mmask16 valid, size_t size, Window16& w) {
  const uint32_t first = uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(index)));
  if (size_t(first) + 32 > size) return false;
  w.offsets = _mm512_sub_epi32(index, _mm512_set1_epi32(int(first)));
  if (_mm512_mask_cmpgt_epu32_mask(valid, w.offsets, _mm512_set1_epi32(30))) return false;
  w.low = _mm512_loadu_si512(texels + first);
  w.high = _mm512_loadu_si512(texels + first + 16);
  return true;
}

// Pairs8 of half h from a window.
CV_AVX512 inline __m512i WindowPairs8(const Window16& w, __m512i pixels, __m512i seconds) {
  return _mm512_permutex2var_epi32(w.low, _mm512_add_epi32(_mm512_permutexvar_epi32(pixels, w.offsets), seconds),
                                   w.high);
}

CV_AVX512 void FetchTurnedRowAvx512(const Image& image, float u0, float du, float v0, float dv, float uAhead,
                                    float vAhead, int n, uint32_t* texels) {
  const int width = int(image.width), height = int(image.height);
  const uint8_t* base = image.bytes.get();
  const auto* all = reinterpret_cast<const uint32_t*>(base);
  const size_t size = size_t(image.ByteSize() / 4);
  const int prefetch = int(std::lrint(vAhead * float(height))) * int(image.pitch / 4) +
                       int(std::lrint(uAhead * float(width)));
  const __m512i rowTexels = _mm512_set1_epi32(int(image.pitch / 4));
  const __m512 uStart = _mm512_set1_ps(u0), uStep = _mm512_set1_ps(du);
  const __m512 vStart = _mm512_set1_ps(v0), vStep = _mm512_set1_ps(dv);
  const __m512i lastPair = _mm512_set1_epi32(width - 2);
  const __m512i copies[2] = {_mm512_load_si512(kSpreadWords[0]), _mm512_load_si512(kSpreadWords[1])};
  const __m512i windowPixels[2] = {_mm512_load_si512(kWindowPixels[0]), _mm512_load_si512(kWindowPixels[1])};
  const __m512i seconds = _mm512_load_si512(kWindowSeconds);
  const __m512i order = _mm512_load_si512(kPackedOrder);
  __m512 index = _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f,
                                13.0f, 14.0f, 15.0f);
  // A last group of fewer than sixteen pixels works out all lanes, whose
  // coordinates are clamped into the texture like the others, and stores
  // its own.
  for (int i = 0; i < n; i += 16, index = _mm512_add_ps(index, _mm512_set1_ps(16.0f))) {
    const __mmask16 valid = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
    ClampedAxis16 x = Clamped16(_mm512_add_ps(uStart, _mm512_mul_ps(uStep, index)), width);
    ClampedAxis16 y = Clamped16(_mm512_add_ps(vStart, _mm512_mul_ps(vStep, index)), height);
    __m512i start = _mm512_mask_sub_epi32(x.first, _mm512_cmpgt_epi32_mask(x.first, lastPair), x.first,
                                          _mm512_set1_epi32(1));
    __m512i across = _mm512_add_epi32(x.weight, _mm512_slli_epi32(_mm512_sub_epi32(x.first, start), kWeightBits));
    __m512i top = _mm512_add_epi32(_mm512_mullo_epi32(y.first, rowTexels), start);
    __m512i bottom = _mm512_add_epi32(_mm512_mullo_epi32(y.second, rowTexels), start);
    alignas(64) int32_t ahead[16], upperAt[16], lowerAt[16];
    _mm512_store_si512(ahead, _mm512_add_epi32(bottom, _mm512_set1_epi32(prefetch)));
    _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(base) + uintptr_t(intptr_t(ahead[0]) * 4)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(base) + uintptr_t(intptr_t(ahead[15]) * 4)), _MM_HINT_T0);
    // The weights for Bilinear8Scaled.
    const __m512i acrossScaled = _mm512_min_epi32(_mm512_slli_epi32(across, 7), _mm512_set1_epi32(32767));
    const __m512i downScaled = _mm512_slli_epi32(y.weight, 7);
    Window16 upper, lower;
    const bool upperWindow = InWindow(all, top, valid, size, upper);
    const bool lowerWindow = InWindow(all, bottom, valid, size, lower);
    if (!upperWindow) _mm512_store_si512(upperAt, top);
    if (!lowerWindow) _mm512_store_si512(lowerAt, bottom);
    __m512i result[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i upperPairs =
          upperWindow ? WindowPairs8(upper, windowPixels[h], seconds) : LoadedPairs8(base, upperAt + 8 * h);
      const __m512i lowerPairs =
          lowerWindow ? WindowPairs8(lower, windowPixels[h], seconds) : LoadedPairs8(base, lowerAt + 8 * h);
      result[h] = Bilinear8Scaled(upperPairs, lowerPairs, _mm512_permutexvar_epi16(copies[h], acrossScaled),
                                  _mm512_permutexvar_epi16(copies[h], downScaled));
    }
    __m512i packed = _mm512_permutexvar_epi32(order, _mm512_packus_epi16(result[0], result[1]));
    _mm512_mask_storeu_epi32(texels + i, valid, packed);
  }
}

#undef CV_AVX512

}  // namespace

void FetchTurnedRow8888(const Image& image, float u0, float du, float v0, float dv, float uAhead, float vAhead,
                        int n, uint32_t* texels) {
  static const bool avx512 = HasAvx512();
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx512)
    FetchTurnedRowAvx512(image, u0, du, v0, dv, uAhead, vAhead, n, texels);
  else if (avx2)
    FetchTurnedRowAvx2(image, u0, du, v0, dv, uAhead, vAhead, n, texels, 0);
  else
    FetchTurnedRowSse2(image, u0, du, v0, dv, n, texels, 0);
}

void FetchTexels8888(const SamplerUnit& unit, const Image& image, bool linear, const float* u, const float* v, int n,
                     uint32_t* c) {
  thread_local auto columns = std::make_unique<TexelColumns>();
  MakeTexelColumns(u, n, int(image.width), unit.addressU, linear, *columns);
  const uint32_t* texels = FetchTexelRow8888(unit, image, linear, *columns, n, v, AllEqual(v, n), c);
  if (texels != c) std::memcpy(c, texels, size_t(n) * 4);
}

namespace {

// Sample8888 for any address mode.
void Sample8888Any(const SamplerUnit& unit, const Image& image, bool linear, const SampleRequest& rq, float* r,
                   float* g, float* b, float* a) {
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

// The point-sampled texel index along one clamped axis, as AxisTexels
// works it out without the filter.
__attribute__((target("avx2"))) inline __m256i ClampedPoint8(__m256 t, int size) {
  __m256 x = _mm256_mul_ps(t, _mm256_set1_ps(float(size)));
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(float(size) - 1.0f));
  return _mm256_cvttps_epi32(x);
}

// The texels at eight indices; a run of eight in a row, as a picture drawn
// texel for texel reads, comes in one load.
__attribute__((target("avx2"))) inline __m256i Texels8(const int* texels, __m256i at) {
  __m256i run = _mm256_add_epi32(_mm256_set1_epi32(_mm256_cvtsi256_si32(at)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(at, run)) == -1)
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + _mm256_cvtsi256_si32(at)));
  return _mm256_i32gather_epi32(texels, at, 4);
}

// One channel byte of eight texels as floats in 0..1.
__attribute__((target("avx2"))) inline __m256 Channel8(__m256i texels, int shift) {
  __m256i bytes = _mm256_and_si256(_mm256_srli_epi32(texels, shift), _mm256_set1_epi32(0xFF));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(kInv255));
}

__attribute__((target("avx2"))) inline void StoreChannels8(__m256i texels, bool opaque, float* r, float* g, float* b,
                                                           float* a) {
  _mm256_storeu_ps(r, Channel8(texels, 16));
  _mm256_storeu_ps(g, Channel8(texels, 8));
  _mm256_storeu_ps(b, Channel8(texels, 0));
  _mm256_storeu_ps(a, opaque ? _mm256_set1_ps(1.0f) : Channel8(texels, 24));
}

// The texels of eight pixels of a texture clamped on both axes at their
// own coordinates, as the general path gives them: a group whose weights
// are all 0 reads one texel per pixel, the others are weighed as
// FetchTurnedRowAvx2 weighs them.
struct Clamped8888 {
  const uint8_t* base;
  const int* texels;
  int width, height;
  bool linear, opaque;
};

inline Clamped8888 ClampedOf(const Image& image, bool linear) {
  return {image.bytes.get(), reinterpret_cast<const int*>(image.bytes.get()), int(image.width), int(image.height),
          linear, image.format == D3DFMT_X8R8G8B8};
}

__attribute__((target("avx2"))) inline __m256i ClampedTexels8(const Clamped8888& t, const Image& image, __m256 u,
                                                              __m256 v) {
  const __m256i rowTexels = _mm256_set1_epi32(int(image.pitch / 4));
  if (!t.linear) {
    __m256i at =
        _mm256_add_epi32(_mm256_mullo_epi32(ClampedPoint8(v, t.height), rowTexels), ClampedPoint8(u, t.width));
    return Texels8(t.texels, at);
  }
  ClampedAxis8 x = Clamped8(u, t.width);
  ClampedAxis8 y = Clamped8(v, t.height);
  if (_mm256_testz_si256(_mm256_or_si256(x.weight, y.weight), _mm256_set1_epi32(-1)))
    return Texels8(t.texels, _mm256_add_epi32(_mm256_mullo_epi32(y.first, rowTexels), x.first));
  const __m256i lastPair = _mm256_set1_epi32(t.width - 2);
  __m256i start =
      _mm256_sub_epi32(x.first, _mm256_and_si256(_mm256_cmpgt_epi32(x.first, lastPair), _mm256_set1_epi32(1)));
  __m256i across = _mm256_add_epi32(x.weight, _mm256_slli_epi32(_mm256_sub_epi32(x.first, start), kWeightBits));
  __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(y.first, rowTexels), start);
  __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(y.second, rowTexels), start);
  __m256i halves[2];
  for (int h = 0; h < 2; ++h) {
    __m128i tp = h == 0 ? _mm256_castsi256_si128(top) : _mm256_extracti128_si256(top, 1);
    __m128i bt = h == 0 ? _mm256_castsi256_si128(bottom) : _mm256_extracti128_si256(bottom, 1);
    __m256i aw, ai, dw, di;
    SpreadHalf(across, h, aw, ai);
    SpreadHalf(y.weight, h, dw, di);
    halves[h] = Bilinear4(Pairs4(t.base, tp), Pairs4(t.base, bt), aw, ai, dw, di);
  }
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(halves[0], halves[1]), _MM_SHUFFLE(3, 1, 2, 0));
}

// Sample8888 for a texture clamped on both axes, eight pixels at a time.
// Answers how many pixels it did (a multiple of eight).
__attribute__((target("avx2"))) int SampleClampedAvx2(const Image& image, bool linear, const SampleRequest& rq,
                                                      float* r, float* g, float* b, float* a) {
  const Clamped8888 t = ClampedOf(image, linear);
  int n = rq.count, i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i texels = ClampedTexels8(t, image, _mm256_loadu_ps(rq.u + i), _mm256_loadu_ps(rq.v + i));
    StoreChannels8(texels, t.opaque, r + i, g + i, b + i, a + i);
  }
  return i;
}

// The image and filter of the samples SampleSpan takes through
// SampleClampedAvx2, or nil for a unit that goes another way.
const Image* ClampedImage(const SamplerUnit& unit, bool& linear) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (!avx2 || !unit.Bound() || unit.volume || unit.NeedsLod()) return nullptr;
  const Image& image = *unit.levels[std::min(unit.maxMipLevel, unit.levelCount - 1)];
  if (image.format != D3DFMT_A8R8G8B8 && image.format != D3DFMT_X8R8G8B8) return nullptr;
  if (unit.addressU != D3DTADDRESS_CLAMP || unit.addressV != D3DTADDRESS_CLAMP || image.width < 2 || image.height < 2)
    return nullptr;
  linear = unit.magFilter != D3DTEXF_POINT;
  return &image;
}

// SampleSevenTaps8888 from pixel from on (a multiple of eight).
__attribute__((target("avx2"))) void SevenTapsAvx2(const Clamped8888& t, const Image& image, int axis,
                                                   const float* tu, const float* tv, int n, const float offsets[3],
                                                   const float weights[4], float* const out[4], int from) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 w[4];
  for (int k = 0; k < 4; ++k) w[k] = _mm256_set1_ps(weights[k]);
  for (int i = from; i < n; i += 8) {
    const __m256 u = _mm256_loadu_ps(tu + i), v = _mm256_loadu_ps(tv + i);
    const __m256 along = axis == 0 ? u : v;
    auto tap = [&](float offset, __m256* channels) __attribute__((target("avx2"))) {
      __m256 moved = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_add_ps(along, _mm256_set1_ps(offset))));
      __m256i texels = ClampedTexels8(t, image, axis == 0 ? moved : u, axis == 0 ? v : moved);
      channels[0] = Channel8(texels, 16);
      channels[1] = Channel8(texels, 8);
      channels[2] = Channel8(texels, 0);
      channels[3] = t.opaque ? one : Channel8(texels, 24);
    };
    __m256 sum[4], plus[4], minus[4];
    __m256i centre = ClampedTexels8(t, image, u, v);
    sum[0] = _mm256_mul_ps(Channel8(centre, 16), w[0]);
    sum[1] = _mm256_mul_ps(Channel8(centre, 8), w[0]);
    sum[2] = _mm256_mul_ps(Channel8(centre, 0), w[0]);
    sum[3] = _mm256_mul_ps(t.opaque ? one : Channel8(centre, 24), w[0]);
    for (int k = 0; k < 3; ++k) {
      tap(offsets[k], plus);
      tap(-offsets[k], minus);
      for (int c = 0; c < 4; ++c) sum[c] = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(plus[c], minus[c]), w[k + 1]), sum[c]);
    }
    for (int c = 0; c < 4; ++c) _mm256_storeu_ps(out[c] + i, sum[c]);
  }
}

#define CV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// The sixteen-pixel forms of ClampedPoint8, Texels8, Channel8 and
// ClampedTexels8, for processors with AVX-512: the same steps on twice the
// lanes.
CV_AVX512 inline __m512i ClampedPoint16(__m512 t, int size) {
  __m512 x = _mm512_mul_ps(t, _mm512_set1_ps(float(size)));
  x = _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(float(size) - 1.0f));
  return _mm512_cvttps_epi32(x);
}

CV_AVX512 inline __m512i Texels16(const int* texels, __m512i at) {
  const int first = _mm_cvtsi128_si32(_mm512_castsi512_si128(at));
  const __m512i run =
      _mm512_add_epi32(_mm512_set1_epi32(first), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  if (_mm512_cmpeq_epi32_mask(at, run) == 0xFFFF) return _mm512_loadu_si512(texels + first);
  return _mm512_i32gather_epi32(at, texels, 4);
}

CV_AVX512 inline __m512 Channel16(__m512i texels, int shift) {
  __m512i bytes = _mm512_and_si512(_mm512_srli_epi32(texels, shift), _mm512_set1_epi32(0xFF));
  return _mm512_mul_ps(_mm512_cvtepi32_ps(bytes), _mm512_set1_ps(kInv255));
}

CV_AVX512 inline __m512i ClampedTexels16(const Clamped8888& t, const Image& image, __m512 u, __m512 v) {
  const __m512i rowTexels = _mm512_set1_epi32(int(image.pitch / 4));
  if (!t.linear) {
    __m512i at =
        _mm512_add_epi32(_mm512_mullo_epi32(ClampedPoint16(v, t.height), rowTexels), ClampedPoint16(u, t.width));
    return Texels16(t.texels, at);
  }
  ClampedAxis16 x = Clamped16(u, t.width);
  ClampedAxis16 y = Clamped16(v, t.height);
  if (_mm512_test_epi32_mask(_mm512_or_si512(x.weight, y.weight), _mm512_set1_epi32(-1)) == 0)
    return Texels16(t.texels, _mm512_add_epi32(_mm512_mullo_epi32(y.first, rowTexels), x.first));
  const __m512i lastPair = _mm512_set1_epi32(t.width - 2), whole = _mm512_set1_epi32(kWeightOne);
  __m512i start = _mm512_mask_sub_epi32(x.first, _mm512_cmpgt_epi32_mask(x.first, lastPair), x.first,
                                        _mm512_set1_epi32(1));
  __m512i across = _mm512_add_epi32(x.weight, _mm512_slli_epi32(_mm512_sub_epi32(x.first, start), kWeightBits));
  __m512i top = _mm512_add_epi32(_mm512_mullo_epi32(y.first, rowTexels), start);
  __m512i bottom = _mm512_add_epi32(_mm512_mullo_epi32(y.second, rowTexels), start);
  __m512i acrossInverse = _mm512_sub_epi32(whole, across), downInverse = _mm512_sub_epi32(whole, y.weight);
  __m512i halves[2];
  for (int h = 0; h < 2; ++h) {
    const __m512i copies = _mm512_load_si512(kSpreadWords[h]);
    __m256i tp = h == 0 ? _mm512_castsi512_si256(top) : _mm512_extracti64x4_epi64(top, 1);
    __m256i bt = h == 0 ? _mm512_castsi512_si256(bottom) : _mm512_extracti64x4_epi64(bottom, 1);
    halves[h] = Bilinear8(Pairs8(t.base, tp), Pairs8(t.base, bt), _mm512_permutexvar_epi16(copies, across),
                          _mm512_permutexvar_epi16(copies, acrossInverse), _mm512_permutexvar_epi16(copies, y.weight),
                          _mm512_permutexvar_epi16(copies, downInverse));
  }
  return _mm512_permutexvar_epi32(_mm512_load_si512(kPackedOrder), _mm512_packus_epi16(halves[0], halves[1]));
}

// SevenTapsAvx2's sums on sixteen pixels at a time, in the same order;
// answers how many pixels it did (a multiple of sixteen, at most n).
CV_AVX512 int SevenTapsAvx512(const Clamped8888& t, const Image& image, int axis, const float* tu, const float* tv,
                              int n, const float offsets[3], const float weights[4], float* const out[4]) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  __m512 w[4];
  for (int k = 0; k < 4; ++k) w[k] = _mm512_set1_ps(weights[k]);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 u = _mm512_loadu_ps(tu + i), v = _mm512_loadu_ps(tv + i);
    const __m512 along = axis == 0 ? u : v;
    auto tap = [&](float offset, __m512* channels) CV_AVX512 {
      __m512 moved = _mm512_min_ps(one, _mm512_max_ps(zero, _mm512_add_ps(along, _mm512_set1_ps(offset))));
      __m512i texels = ClampedTexels16(t, image, axis == 0 ? moved : u, axis == 0 ? v : moved);
      channels[0] = Channel16(texels, 16);
      channels[1] = Channel16(texels, 8);
      channels[2] = Channel16(texels, 0);
      channels[3] = t.opaque ? one : Channel16(texels, 24);
    };
    __m512 sum[4], plus[4], minus[4];
    __m512i centre = ClampedTexels16(t, image, u, v);
    sum[0] = _mm512_mul_ps(Channel16(centre, 16), w[0]);
    sum[1] = _mm512_mul_ps(Channel16(centre, 8), w[0]);
    sum[2] = _mm512_mul_ps(Channel16(centre, 0), w[0]);
    sum[3] = _mm512_mul_ps(t.opaque ? one : Channel16(centre, 24), w[0]);
    for (int k = 0; k < 3; ++k) {
      tap(offsets[k], plus);
      tap(-offsets[k], minus);
      for (int c = 0; c < 4; ++c) sum[c] = _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(plus[c], minus[c]), w[k + 1]), sum[c]);
    }
    for (int c = 0; c < 4; ++c) _mm512_storeu_ps(out[c] + i, sum[c]);
  }
  return i;
}

#undef CV_AVX512

// The four channels of eight pixels in 0..1.
struct Rgba8 {
  __m256 c[4];
};

// FoldCoordinate on eight coordinates, the same steps.
__attribute__((target("avx2"))) inline __m256 Fold8(__m256 u, DWORD mode) {
  const __m256 infinity = _mm256_set1_ps(INFINITY);
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), u);
  u = _mm256_and_ps(u, _mm256_cmp_ps(magnitude, infinity, _CMP_LT_OQ));
  switch (mode) {
    case D3DTADDRESS_WRAP:
      return _mm256_sub_ps(u, _mm256_floor_ps(u));
    case D3DTADDRESS_MIRROR: {
      __m256 t = _mm256_mul_ps(u, _mm256_set1_ps(0.5f));
      __m256 m = _mm256_mul_ps(_mm256_sub_ps(t, _mm256_floor_ps(t)), _mm256_set1_ps(2.0f));
      __m256 over = _mm256_cmp_ps(m, _mm256_set1_ps(1.0f), _CMP_GT_OQ);
      return _mm256_blendv_ps(m, _mm256_sub_ps(_mm256_set1_ps(2.0f), m), over);
    }
    default:
      return _mm256_min_ps(_mm256_max_ps(u, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(2.0f));
  }
}

// AddressTexel for indices of a folded coordinate, which lie within one
// texel of the texture (wrap and mirror) or within twice its size (clamp):
// the same texel.
__attribute__((target("avx2"))) inline __m256i Address8(__m256i i, int size, DWORD mode) {
  const __m256i sizes = _mm256_set1_epi32(size), last = _mm256_set1_epi32(size - 1), zero = _mm256_setzero_si256();
  if (mode == D3DTADDRESS_WRAP) {
    i = _mm256_add_epi32(i, _mm256_and_si256(_mm256_cmpgt_epi32(zero, i), sizes));
    return _mm256_sub_epi32(i, _mm256_and_si256(_mm256_cmpgt_epi32(i, last), sizes));
  }
  return _mm256_min_epi32(_mm256_max_epi32(i, zero), last);
}

__attribute__((target("avx2"))) inline Rgba8 Texels8888(const Image& image, bool opaque, __m256i x, __m256i y) {
  const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(int(image.pitch / 4))), x);
  const __m256i texels = _mm256_i32gather_epi32(reinterpret_cast<const int*>(image.bytes.get()), at, 4);
  return {{Channel8(texels, 16), Channel8(texels, 8), Channel8(texels, 0),
           opaque ? _mm256_set1_ps(1.0f) : Channel8(texels, 24)}};
}

// SampleLevel of eight pixels of a 2-D 32-bit texture, step for step.
__attribute__((target("avx2"))) Rgba8 SampleLevel8(const SamplerUnit& unit, const Image& image, bool linear, __m256 u,
                                                   __m256 v) {
  const int W = int(image.width), H = int(image.height);
  const bool opaque = image.format == D3DFMT_X8R8G8B8;
  __m256 x = _mm256_mul_ps(Fold8(u, unit.addressU), _mm256_set1_ps(float(W)));
  __m256 y = _mm256_mul_ps(Fold8(v, unit.addressV), _mm256_set1_ps(float(H)));
  if (!linear) {
    __m256i ix = Address8(_mm256_cvttps_epi32(_mm256_floor_ps(x)), W, unit.addressU);
    __m256i iy = Address8(_mm256_cvttps_epi32(_mm256_floor_ps(y)), H, unit.addressV);
    return Texels8888(image, opaque, ix, iy);
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  x = _mm256_sub_ps(x, half);
  y = _mm256_sub_ps(y, half);
  __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y);
  __m256 ax = _mm256_sub_ps(x, fx), ay = _mm256_sub_ps(y, fy);
  __m256i kx = _mm256_cvttps_epi32(fx), ky = _mm256_cvttps_epi32(fy);
  const __m256i one = _mm256_set1_epi32(1);
  __m256i x0 = Address8(kx, W, unit.addressU), x1 = Address8(_mm256_add_epi32(kx, one), W, unit.addressU);
  __m256i y0 = Address8(ky, H, unit.addressV), y1 = Address8(_mm256_add_epi32(ky, one), H, unit.addressV);
  Rgba8 t00 = Texels8888(image, opaque, x0, y0), t10 = Texels8888(image, opaque, x1, y0);
  Rgba8 t01 = Texels8888(image, opaque, x0, y1), t11 = Texels8888(image, opaque, x1, y1);
  Rgba8 out;
  const __m256 zero = _mm256_setzero_ps(), whole = _mm256_set1_ps(1.0f);
  for (int c = 0; c < 4; ++c) {
    __m256 top = _mm256_add_ps(t00.c[c], _mm256_mul_ps(_mm256_sub_ps(t10.c[c], t00.c[c]), ax));
    __m256 bottom = _mm256_add_ps(t01.c[c], _mm256_mul_ps(_mm256_sub_ps(t11.c[c], t01.c[c]), ax));
    __m256 value = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), ay));
    out.c[c] = _mm256_add_ps(zero, _mm256_mul_ps(value, whole));
  }
  return out;
}

// What SampleWithLod works out for a pixel before it samples: the level of
// detail and the anisotropic taps. Pixels whose derivatives and bias are
// the same share it.
struct Footprint {
  float lod;
  int taps;
  float stepU, stepV;
};

// SampleWithLod of eight pixels of a 2-D 32-bit texture that share their
// footprint, at coordinates u and v.
__attribute__((target("avx2"))) Rgba8 SampleWithLod8(const SamplerUnit& unit, const Footprint& f, __m256 u,
                                                     __m256 v) {
  int base = std::min(unit.maxMipLevel, unit.levelCount - 1);
  if (f.lod <= 0.0f) return SampleLevel8(unit, *unit.levels[base], unit.magFilter != D3DTEXF_POINT, u, v);
  bool linear = unit.minFilter != D3DTEXF_POINT;
  int last = unit.levelCount - 1;
  int level0 = base, level1 = base;
  float mix = 0.0f;
  if (unit.mipFilter == D3DTEXF_POINT) {
    level0 = level1 = std::clamp(base + int(std::floor(f.lod + 0.5f)), base, last);
  } else if (unit.mipFilter == D3DTEXF_LINEAR) {
    float l = std::clamp(float(base) + f.lod, float(base), float(last));
    level0 = int(std::floor(l));
    level1 = std::min(level0 + 1, last);
    mix = l - float(level0);
  }
  const __m256 blend = _mm256_set1_ps(mix);
  Rgba8 acc;
  for (int c = 0; c < 4; ++c) acc.c[c] = _mm256_setzero_ps();
  for (int t = 0; t < f.taps; ++t) {
    float offset = f.taps == 1 ? 0.0f : (float(t) + 0.5f) / float(f.taps) - 0.5f;
    __m256 su = _mm256_add_ps(u, _mm256_set1_ps(f.stepU * offset));
    __m256 sv = _mm256_add_ps(v, _mm256_set1_ps(f.stepV * offset));
    Rgba8 s0 = SampleLevel8(unit, *unit.levels[level0], linear, su, sv);
    if (level1 != level0 && mix > 0.0f) {
      Rgba8 s1 = SampleLevel8(unit, *unit.levels[level1], linear, su, sv);
      for (int c = 0; c < 4; ++c)
        s0.c[c] = _mm256_add_ps(s0.c[c], _mm256_mul_ps(_mm256_sub_ps(s1.c[c], s0.c[c]), blend));
    }
    for (int c = 0; c < 4; ++c) acc.c[c] = _mm256_add_ps(acc.c[c], s0.c[c]);
  }
  const __m256 count = _mm256_set1_ps(float(f.taps));
  for (int c = 0; c < 4; ++c) acc.c[c] = _mm256_div_ps(acc.c[c], count);
  return acc;
}

// The span's samples eight at a time; the last few pixels go as a group
// of eight whose missing coordinates repeat the last pixel's.
__attribute__((target("avx2"))) void SampleSteadyAvx2(const SamplerUnit& unit, const Footprint& f,
                                                      const SampleRequest& rq, float* r, float* g, float* b,
                                                      float* a) {
  float* out[4] = {r, g, b, a};
  int n = rq.count, i = 0;
  for (; i + 8 <= n; i += 8) {
    Rgba8 s = SampleWithLod8(unit, f, _mm256_loadu_ps(rq.u + i), _mm256_loadu_ps(rq.v + i));
    for (int c = 0; c < 4; ++c) _mm256_storeu_ps(out[c] + i, s.c[c]);
  }
  if (i == n) return;
  alignas(32) float u[8], v[8], channels[4][8];
  for (int k = 0; k < 8; ++k) {
    u[k] = rq.u[std::min(i + k, n - 1)];
    v[k] = rq.v[std::min(i + k, n - 1)];
  }
  Rgba8 s = SampleWithLod8(unit, f, _mm256_load_ps(u), _mm256_load_ps(v));
  for (int c = 0; c < 4; ++c) {
    _mm256_store_ps(channels[c], s.c[c]);
    std::memcpy(out[c] + i, channels[c], size_t(n - i) * sizeof(float));
  }
}

// Whether every pixel of the span has the first one's derivatives and
// bias, as the pixels of a triangle drawn without perspective have.
bool SteadyFootprint(const SampleRequest& rq) {
  if (!rq.dudx) return false;
  for (const float* d : {rq.dudx, rq.dvdx, rq.dudy, rq.dvdy, rq.bias})
    if (d && !AllEqual(d, rq.count)) return false;
  return true;
}

// The common case of every picture drawn: one level of a 32-bit texture.
void Sample8888(const SamplerUnit& unit, const Image& image, bool linear, const SampleRequest& rq, float* r, float* g,
                float* b, float* a) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  int n = rq.count;
  if (avx2 && unit.addressU == D3DTADDRESS_CLAMP && unit.addressV == D3DTADDRESS_CLAMP && image.width >= 2 &&
      image.height >= 2) {
    int done = SampleClampedAvx2(image, linear, rq, r, g, b, a);
    if (done == n) return;
    // The last few pixels go the general way; their coordinates are their
    // own, so they come out the same.
    SampleRequest rest = rq;
    rest.count = n - done;
    rest.u += done;
    rest.v += done;
    return Sample8888Any(unit, image, linear, rest, r + done, g + done, b + done, a + done);
  }
  Sample8888Any(unit, image, linear, rq, r, g, b, a);
}

}  // namespace

bool SampleSevenTaps8888(const SamplerUnit& unit, int axis, const float* u, const float* v, int n,
                         const float offsets[3], const float weights[4], float* const out[4]) {
  bool linear = false;
  const Image* image = ClampedImage(unit, linear);
  if (!image) return false;
  static const bool avx512 = HasAvx512();
  const Clamped8888 t = ClampedOf(*image, linear);
  int done = avx512 ? SevenTapsAvx512(t, *image, axis, u, v, n, offsets, weights, out) : 0;
  if (done < n) SevenTapsAvx2(t, *image, axis, u, v, n, offsets, weights, out, done);
  return true;
}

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
  // A span that is magnified everywhere samples its base level as a texture
  // without levels would, pixel for pixel the same, on the fast path.
  const Image& base = *unit.levels[std::min(unit.maxMipLevel, unit.levelCount - 1)];
  if (!unit.volume && (base.format == D3DFMT_A8R8G8B8 || base.format == D3DFMT_X8R8G8B8)) {
    bool magnified = true;
    // A footprint within the limit along both axes is magnified whatever
    // the anisotropic taps would divide it by.
    if (rq.dudx && !rq.bias) {
      float limit2 = MagnifiedFootprint2(unit);
      for (int i = 0; i < rq.count && magnified; ++i)
        magnified = Magnified(unit, limit2, rq.dudx[i], rq.dvdx[i], rq.dudy[i], rq.dvdy[i]);
    } else {
      for (int i = 0; i < rq.count && magnified; ++i) {
        int taps;
        float stepU, stepV;
        magnified = PixelLod(unit, rq, i, taps, stepU, stepV) <= kMagnifiedLod;
      }
    }
    if (magnified) {
      Sample8888(unit, base, unit.magFilter != D3DTEXF_POINT, rq, r, g, b, a);
      return;
    }
  }
  // The level of detail and the taps of an affine triangle's pixels are
  // the same all over the span: worked out once, and then its samples are
  // taken eight at a time.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !unit.volume && (base.format == D3DFMT_A8R8G8B8 || base.format == D3DFMT_X8R8G8B8) &&
      SteadyFootprint(rq)) {
    Footprint f;
    f.lod = PixelLod(unit, rq, 0, f.taps, f.stepU, f.stepV);
    return SampleSteadyAvx2(unit, f, rq, r, g, b, a);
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

#include "winport/d3d9/float_span.h"

#include <algorithm>
#include <cstring>

// GCC 12 takes the undefined registers that the AVX-512 intrinsics start
// from for uninitialised values (its bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "winport/d3d9/sampler.h"

namespace winport::d3d9 {

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// What a span's pixels are made of, fixed for the whole span.
struct FloatSpan {
  bool modulateColor = false;
  // Alpha from the texture (0), the vertex (1) or their product (2).
  int alphaSource = 0;
  bool opaqueTexture = false;
  bool blend = false;
  // The blend's factors as the general stage's write chooses them by
  // arithmetic: 1 where the source is weighed by its alpha, else 0; and 1
  // where the target keeps no alpha.
  float colorFactor = 0.0f, alphaFactor = 0.0f, keepAlpha = 0.0f;
  // The vertex colour of every pixel per channel, or, where a channel is
  // the same all along, its value in the first place alone.
  bool constant[4] = {};
  alignas(32) float diffuse[4][kSpanWidth];
};

inline float Channel(uint32_t texel, int shift) { return float(int((texel >> shift) & 0xFF)) * kInv255; }

inline uint32_t Unorm8(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return uint32_t(int(v * 255.0f + 0.5f));
}

inline uint32_t Pack8888(float r, float g, float b, float a) {
  return (Unorm8(a) << 24) | (Unorm8(r) << 16) | (Unorm8(g) << 8) | Unorm8(b);
}

// One pixel: the stage's operations on the texel and the vertex colour d,
// then the write over the target texel.
inline uint32_t ShadeOne(const FloatSpan& f, uint32_t texel, uint32_t target, const float d[4]) {
  float tr = Channel(texel, 16), tg = Channel(texel, 8), tb = Channel(texel, 0);
  float ta = f.opaqueTexture ? 1.0f : Channel(texel, 24);
  float r = tr, g = tg, b = tb, a = ta;
  if (f.modulateColor) {
    r = tr * d[0];
    g = tg * d[1];
    b = tb * d[2];
  }
  if (f.alphaSource == 1) a = d[3];
  if (f.alphaSource == 2) a = ta * d[3];
  if (!f.blend) return Pack8888(r, g, b, a + (1.0f - a) * f.keepAlpha);
  float dr = Channel(target, 16), dg = Channel(target, 8), db = Channel(target, 0), da = Channel(target, 24);
  float inv = 1.0f - a;
  float fs = 1.0f + (a - 1.0f) * f.colorFactor;
  float fa = 1.0f + (a - 1.0f) * f.alphaFactor;
  float outA = a * fa + da * inv;
  outA = outA + (1.0f - outA) * f.keepAlpha;
  return Pack8888(r * fs + dr * inv, g * fs + dg * inv, b * fs + db * inv, outA);
}

// One channel byte of eight texels, picked out by a byte shuffle, as floats
// in 0..1.
__attribute__((target("avx2"))) inline __m256 Channel8(__m256i texels, int shift) {
  const int k = shift / 8;
  const __m256i pick = _mm256_setr_epi8(char(k), -1, -1, -1, char(4 + k), -1, -1, -1, char(8 + k), -1, -1, -1,
                                        char(12 + k), -1, -1, -1, char(k), -1, -1, -1, char(4 + k), -1, -1, -1,
                                        char(8 + k), -1, -1, -1, char(12 + k), -1, -1, -1);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(texels, pick)), _mm256_set1_ps(kInv255));
}

__attribute__((target("avx2"))) inline __m256i Unorm8x8(__m256 v) {
  v = _mm256_max_ps(v, _mm256_setzero_ps());
  v = _mm256_min_ps(v, _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"))) inline __m256i Pack8x8(__m256 r, __m256 g, __m256 b, __m256 a) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(Unorm8x8(a), 24), _mm256_slli_epi32(Unorm8x8(r), 16)),
                         _mm256_or_si256(_mm256_slli_epi32(Unorm8x8(g), 8), Unorm8x8(b)));
}

// 1 + (a - 1) * factor for a factor of 0 or 1, given a - 1: for a factor
// of 1 the product is a - 1 itself, and for 0 the sum is 1 (a is at most
// 1, and a NaN alpha leaves every channel NaN through its inverse anyway).
template <bool kByAlpha>
__attribute__((target("avx2"))) inline __m256 Weight(__m256 below) {
  return kByAlpha ? _mm256_add_ps(_mm256_set1_ps(1.0f), below) : _mm256_set1_ps(1.0f);
}

// s * weight, where a weight that is 1 leaves s as it is.
template <bool kByAlpha>
__attribute__((target("avx2"))) inline __m256 Weighed(__m256 s, __m256 weight) {
  return kByAlpha ? _mm256_mul_ps(s, weight) : s;
}

// ShadeOne on eight pixels from pixel i on, the same steps in the same
// order, without the products by 1 and the sums of 0, which change
// nothing. kKeep is the target's keeping no alpha.
template <bool kBlend, bool kColorByAlpha, bool kAlphaByAlpha, bool kKeep>
__attribute__((target("avx2"))) inline __m256i ShadeEight(const FloatSpan& f, __m256i texel, __m256i target, int i) {
  const __m256 one = _mm256_set1_ps(1.0f);
  auto diffuse = [&](int c) __attribute__((target("avx2"))) {
    return f.constant[c] ? _mm256_set1_ps(f.diffuse[c][0]) : _mm256_load_ps(f.diffuse[c] + i);
  };
  __m256 r = Channel8(texel, 16), g = Channel8(texel, 8), b = Channel8(texel, 0);
  __m256 ta = f.opaqueTexture ? one : Channel8(texel, 24), a = ta;
  if (f.modulateColor) {
    r = _mm256_mul_ps(r, diffuse(0));
    g = _mm256_mul_ps(g, diffuse(1));
    b = _mm256_mul_ps(b, diffuse(2));
  }
  if (f.alphaSource == 1) a = diffuse(3);
  if (f.alphaSource == 2) a = _mm256_mul_ps(ta, diffuse(3));
  if (!kBlend) return Pack8x8(r, g, b, kKeep ? _mm256_add_ps(a, _mm256_sub_ps(one, a)) : a);
  __m256 inv = _mm256_sub_ps(one, a);
  __m256 below = _mm256_sub_ps(a, one);
  __m256 fs = Weight<kColorByAlpha>(below);
  __m256 fa = Weight<kAlphaByAlpha>(below);
  __m256 outA = _mm256_add_ps(Weighed<kAlphaByAlpha>(a, fa), _mm256_mul_ps(Channel8(target, 24), inv));
  if (kKeep) outA = _mm256_add_ps(outA, _mm256_sub_ps(one, outA));
  auto over = [&](__m256 s, int shift) __attribute__((target("avx2"))) {
    return _mm256_add_ps(Weighed<kColorByAlpha>(s, fs), _mm256_mul_ps(Channel8(target, shift), inv));
  };
  return Pack8x8(over(r, 16), over(g, 8), over(b, 0), outA);
}

// The whole span eight pixels at a time; a last group of fewer goes
// through a copy, whose lanes past the span (their vertex colours are
// whatever the record holds there) are never written back.
template <bool kBlend, bool kColorByAlpha, bool kAlphaByAlpha, bool kKeep>
__attribute__((target("avx2"))) void ShadeAvx2(const FloatSpan& f, const uint32_t* texels, uint32_t* row, int n) {
  auto eight = [&](__m256i texel, __m256i target, int i) __attribute__((target("avx2"))) {
    return ShadeEight<kBlend, kColorByAlpha, kAlphaByAlpha, kKeep>(f, texel, target, i);
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i texel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + i));
    __m256i target = kBlend ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)) : _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), eight(texel, target, i));
  }
  if (i == n) return;
  alignas(32) uint32_t src[8] = {}, dst[8] = {};
  size_t bytes = size_t(n - i) * 4;
  std::memcpy(src, texels + i, bytes);
  if (kBlend) std::memcpy(dst, row + i, bytes);
  _mm256_store_si256(reinterpret_cast<__m256i*>(dst), eight(_mm256_load_si256(reinterpret_cast<const __m256i*>(src)),
                                                            _mm256_load_si256(reinterpret_cast<const __m256i*>(dst)), i));
  std::memcpy(row + i, dst, bytes);
}

using ShadeLoop = void (*)(const FloatSpan&, const uint32_t*, uint32_t*, int);

template <bool kBlend, bool kColorByAlpha, bool kAlphaByAlpha>
ShadeLoop KeepingOrNot(bool keep) {
  return keep ? ShadeAvx2<kBlend, kColorByAlpha, kAlphaByAlpha, true>
              : ShadeAvx2<kBlend, kColorByAlpha, kAlphaByAlpha, false>;
}

// The loop for the span's way of writing.
ShadeLoop LoopFor(const FloatSpan& f) {
  bool keep = f.keepAlpha != 0.0f, color = f.colorFactor != 0.0f, alpha = f.alphaFactor != 0.0f;
  if (!f.blend) return KeepingOrNot<false, false, false>(keep);
  if (color) return alpha ? KeepingOrNot<true, true, true>(keep) : KeepingOrNot<true, true, false>(keep);
  return alpha ? KeepingOrNot<true, false, true>(keep) : KeepingOrNot<true, false, false>(keep);
}

// std::min(std::max(start + dx * i, 0), 1) for i = 0 .. n - 1, a NaN kept,
// eight at a time where the processor allows; lanes up to n rounded up to
// eight are written.
__attribute__((target("avx2"))) void InterpolateClampedAvx2(float start, float dx, int n, float* out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 first = _mm256_set1_ps(start), step = _mm256_set1_ps(dx);
  __m256 index = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  for (int i = 0; i < n; i += 8, index = _mm256_add_ps(index, _mm256_set1_ps(8.0f))) {
    __m256 v = _mm256_add_ps(first, _mm256_mul_ps(step, index));
    // max(0, v) and min(1, v) answer their second operand for a NaN, as
    // std::max(v, 0) and std::min(v, 1) answer v.
    _mm256_store_ps(out + i, _mm256_min_ps(one, _mm256_max_ps(zero, v)));
  }
}

void InterpolateClamped(float start, float dx, int n, float* out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return InterpolateClampedAvx2(start, dx, n, out);
  for (int i = 0; i < n; ++i) out[i] = std::min(std::max(start + dx * float(i), 0.0f), 1.0f);
}

}  // namespace

void ShadeTexelsInFloat(const DrawState& state, const PixelSetup& s, int y, int x0, int n, const uint32_t* texels) {
  thread_local FloatSpan f;
  const IntegerPath& p = state.integer;
  const BlendState& b = state.blend;
  f.modulateColor = p.modulateColor;
  f.alphaSource = p.alphaSource;
  f.opaqueTexture = p.opaqueTexture;
  f.blend = p.blend;
  f.colorFactor = b.srcBlend == D3DBLEND_SRCALPHA ? 1.0f : 0.0f;
  f.alphaFactor =
      (b.separateAlpha ? b.srcBlendAlpha == D3DBLEND_SRCALPHA : b.srcBlend == D3DBLEND_SRCALPHA) ? 1.0f : 0.0f;
  f.keepAlpha = p.opaqueTarget ? 1.0f : 0.0f;
  // The vertex colour is interpolated and then clamped, as the rasteriser's
  // output is. A channel that does not change across the screen adds a
  // zero of its step's sign at every pixel, the same as at the first.
  for (int c = 0; c < 4; ++c) {
    const Plane& plane = s.attr[kAttrDiffuse + c];
    float start = plane.a0 + plane.dx * (float(x0) - s.ox) + plane.dy * (float(y) - s.oy);
    float dx = plane.dx;
    float* d = f.diffuse[c];
    f.constant[c] = dx == 0.0f;
    if (f.constant[c]) {
      d[0] = std::min(std::max(start + dx * 0.0f, 0.0f), 1.0f);
    } else {
      InterpolateClamped(start, dx, n, d);
    }
  }
  auto* row = reinterpret_cast<uint32_t*>(state.target->Row(uint32_t(y))) + x0;
  // A modulation by a vertex colour of 1 everywhere changes nothing.
  auto one = [&](int c) { return f.constant[c] && f.diffuse[c][0] == 1.0f; };
  if (f.modulateColor && one(0) && one(1) && one(2)) f.modulateColor = false;
  if (f.alphaSource == 2 && one(3)) f.alphaSource = 0;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return LoopFor(f)(f, texels, row, n);
  for (int i = 0; i < n; ++i) {
    float d[4];
    for (int c = 0; c < 4; ++c) d[c] = f.diffuse[c][f.constant[c] ? 0 : i];
    row[i] = ShadeOne(f, texels[i], row[i], d);
  }
}

}  // namespace winport::d3d9

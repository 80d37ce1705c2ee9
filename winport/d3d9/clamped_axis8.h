// Inside the device only: the texel indices and bilinear weight along one
// clamped axis of eight pixels at once, for processors with AVX2. The
// sampler's eight-pixel fetch and the blur rows both take them, so that
// both land on the texels and weights that the sampler gives one pixel.
#pragma once

#include <immintrin.h>

namespace winport::d3d9 {

// The weight of the second texel in 1/kClampedWeightOne, the sampler's
// subtexel precision of 8-bit textures.
constexpr int kClampedWeightBits = 8;
constexpr int kClampedWeightOne = 1 << kClampedWeightBits;

// first and second are the two texels an axis weighs, weight that of the
// second; an index that reads its neighbour alone is already moved onto it.
struct ClampedAxis8 {
  __m256i first, second, weight;
};

__attribute__((target("avx2"))) inline ClampedAxis8 Clamped8(__m256 t, int size) {
  const __m256 fsize = _mm256_set1_ps(float(size)), shift = _mm256_set1_ps(0.5f);
  const __m256 last = _mm256_set1_ps(float(size) - 1.0f), one = _mm256_set1_ps(float(kClampedWeightOne));
  const __m256i sizes = _mm256_set1_epi32(size), lastIndex = _mm256_set1_epi32(size - 1);
  const __m256i whole = _mm256_set1_epi32(kClampedWeightOne);
  __m256 x = _mm256_sub_ps(_mm256_mul_ps(t, fsize), shift);
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), last);
  __m256i k = _mm256_cvttps_epi32(x);
  __m256i next = _mm256_add_epi32(k, _mm256_set1_epi32(1));
  __m256i inside = _mm256_cmpgt_epi32(sizes, next);
  next = _mm256_blendv_epi8(lastIndex, next, inside);
  __m256 frac = _mm256_sub_ps(x, _mm256_cvtepi32_ps(k));
  __m256i w = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(frac, one), _mm256_set1_ps(0.5f)));
  __m256i isWhole = _mm256_cmpeq_epi32(w, whole);
  return {_mm256_blendv_epi8(k, next, isWhole), next, _mm256_andnot_si256(isWhole, w)};
}

}  // namespace winport::d3d9

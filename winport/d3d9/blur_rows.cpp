#include "winport/d3d9/blur_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <immintrin.h>

#include "winport/d3d9/clamped_axis8.h"
#include "winport/d3d9/sampler.h"

namespace winport::d3d9 {

namespace {

constexpr float kInv255 = 1.0f / 255.0f;
// The sampler's subtexel precision of the bilinear weights.
constexpr int kWeightBits = kClampedWeightBits;
constexpr int kWeightOne = kClampedWeightOne;
constexpr int kWeightHalf = kWeightOne / 2;

#define CV_AVX2 __attribute__((target("avx2")))

// A tap's coordinate along its axis: moved by the offset and saturated, the
// operands of min and max in the interpreter's order.
CV_AVX2 inline __m256 Moved(__m256 t, float offset) {
  return _mm256_min_ps(_mm256_set1_ps(1.0f),
                       _mm256_max_ps(_mm256_setzero_ps(), _mm256_add_ps(t, _mm256_set1_ps(offset))));
}

// The two texel rows that one tap reads on every pixel of an upright span,
// with the weight of the lower one in every 16-bit lane.
struct Rows {
  const uint32_t* top;
  const uint32_t* bottom;
  __m256i down, downInverse;
  int weight;
  bool weighed;
};

CV_AVX2 inline Rows RowsAt(const Image& image, __m256 v) {
  ClampedAxis8 y = Clamped8(v, int(image.height));
  const int first = _mm256_cvtsi256_si32(y.first), second = _mm256_cvtsi256_si32(y.second);
  const int weight = _mm256_cvtsi256_si32(y.weight);
  Rows r;
  r.top = reinterpret_cast<const uint32_t*>(image.Row(uint32_t(first)));
  r.bottom = reinterpret_cast<const uint32_t*>(image.Row(uint32_t(second)));
  r.down = _mm256_set1_epi16(int16_t(weight));
  r.downInverse = _mm256_set1_epi16(int16_t(kWeightOne - weight));
  r.weight = weight;
  r.weighed = weight != 0;
  return r;
}

// The texel columns of eight pixels: each pixel's pair starts at start (the
// last texel of a row comes as the second of the pair before it, weighed
// whole), its second texel weighed by across. Pairs that lie within eight
// texels of the row come in one load and a permutation instead of a gather.
struct Columns {
  __m256i start, across;
  int first;
  // Some pixel weighs its second texel.
  bool weighed;
  // start is first, first + 1, ... first + 7.
  bool run;
  // Every pair lies in the eight texels from base; rel is start - base.
  bool window;
  int base;
  __m256i rel;
  // across and its inverse in the four channel lanes of each pixel, for
  // the pixels that the low and the high unpacking of the bytes hold.
  __m256i weightsLow, inversesLow, weightsHigh, inversesHigh;
};

CV_AVX2 inline Columns ColumnsOf(__m256i start, __m256i across, int width) {
  Columns c;
  c.start = start;
  c.across = across;
  c.weighed = !_mm256_testz_si256(c.across, c.across);
  c.first = _mm256_cvtsi256_si32(c.start);
  const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(c.first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  c.run = _mm256_movemask_epi8(_mm256_cmpeq_epi32(c.start, run)) == -1;
  c.window = false;
  c.base = 0;
  c.rel = _mm256_setzero_si256();
  if (!c.run && width >= 8) {
    __m256i low = _mm256_min_epi32(c.start, _mm256_permute2x128_si256(c.start, c.start, 1));
    __m256i high = _mm256_max_epi32(c.start, _mm256_permute2x128_si256(c.start, c.start, 1));
    low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
    high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
    low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
    high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
    c.base = std::min(_mm256_cvtsi256_si32(low), width - 8);
    c.window = _mm256_cvtsi256_si32(high) + 1 - c.base <= 7;
    c.rel = _mm256_sub_epi32(c.start, _mm256_set1_epi32(c.base));
  }
  if (c.weighed) {
    const __m256i low = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5,
                                         4, 5, 4, 5, 4, 5);
    const __m256i high = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9, 8,
                                          9, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m256i inverse = _mm256_sub_epi32(_mm256_set1_epi32(kWeightOne), c.across);
    c.weightsLow = _mm256_shuffle_epi8(c.across, low);
    c.inversesLow = _mm256_shuffle_epi8(inverse, low);
    c.weightsHigh = _mm256_shuffle_epi8(c.across, high);
    c.inversesHigh = _mm256_shuffle_epi8(inverse, high);
  }
  return c;
}

CV_AVX2 inline Columns ColumnsAt(__m256 u, int width) {
  ClampedAxis8 x = Clamped8(u, width);
  const __m256i lastPair = _mm256_set1_epi32(width - 2);
  __m256i start = _mm256_sub_epi32(x.first, _mm256_and_si256(_mm256_cmpgt_epi32(x.first, lastPair), _mm256_set1_epi32(1)));
  __m256i across = _mm256_add_epi32(x.weight, _mm256_slli_epi32(_mm256_sub_epi32(x.first, start), kWeightBits));
  return ColumnsOf(start, across, width);
}

CV_AVX2 inline __m256i Run8(const uint32_t* row, int first) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
}

CV_AVX2 inline __m256i Firsts(const uint32_t* row, const Columns& c) {
  if (c.run) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c.first));
  if (c.window)
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c.base)), c.rel);
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), c.start, 4);
}

CV_AVX2 inline __m256i Seconds(const uint32_t* row, const Columns& c) {
  const __m256i one = _mm256_set1_epi32(1);
  if (c.run) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c.first + 1));
  if (c.window)
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c.base)),
                                       _mm256_add_epi32(c.rel, one));
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), _mm256_add_epi32(c.start, one), 4);
}

// Eight texels with every channel in a 16-bit lane: low holds pixels 0, 1,
// 4 and 5, high the others, as the bytes unpack.
struct Wide {
  __m256i low, high;
};

CV_AVX2 inline Wide Widen(__m256i texels) {
  const __m256i zero = _mm256_setzero_si256();
  return {_mm256_unpacklo_epi8(texels, zero), _mm256_unpackhi_epi8(texels, zero)};
}

// A row's pairs weighed across, each sum rounded as (sum + 128) >> 8; no
// sum exceeds 255 * 256 + 128, so the 16-bit lanes never overflow.
CV_AVX2 inline Wide Across(const uint32_t* row, const Columns& c) {
  const __m256i half = _mm256_set1_epi16(kWeightHalf);
  Wide f = Widen(Firsts(row, c)), s = Widen(Seconds(row, c));
  return {_mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(f.low, c.inversesLow),
                                                              _mm256_mullo_epi16(s.low, c.weightsLow)),
                                             half),
                            kWeightBits),
          _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(f.high, c.inversesHigh),
                                                              _mm256_mullo_epi16(s.high, c.weightsHigh)),
                                             half),
                            kWeightBits)};
}

// The two rows weighed down, packed back into 32-bit texels.
CV_AVX2 inline __m256i Down(Wide top, Wide bottom, const Rows& r) {
  const __m256i half = _mm256_set1_epi16(kWeightHalf);
  __m256i low = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(top.low, r.downInverse), _mm256_mullo_epi16(bottom.low, r.down)),
                       half),
      kWeightBits);
  __m256i high = _mm256_srli_epi16(
      _mm256_add_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(top.high, r.downInverse), _mm256_mullo_epi16(bottom.high, r.down)), half),
      kWeightBits);
  return _mm256_packus_epi16(low, high);
}

// The bilinear texels of one tap. A weight of 0 reads its first texel or row
// alone, which is exactly what the weighing gives, so the steps it would
// not change are left out.
CV_AVX2 inline __m256i Tap(const Rows& r, const Columns& c) {
  if (!c.weighed) {
    __m256i top = Firsts(r.top, c);
    if (!r.weighed) return top;
    return Down(Widen(top), Widen(Firsts(r.bottom, c)), r);
  }
  Wide top = Across(r.top, c);
  if (!r.weighed) return _mm256_packus_epi16(top.low, top.high);
  return Down(top, Across(r.bottom, c), r);
}

// One channel byte of eight texels as floats in 0..1.
CV_AVX2 inline __m256 Channel(__m256i texels, int byte) {
  const char z = char(0x80), b = char(byte);
  const __m256i pick = _mm256_setr_epi8(b, z, z, z, char(b + 4), z, z, z, char(b + 8), z, z, z, char(b + 12), z, z, z,
                                        b, z, z, z, char(b + 4), z, z, z, char(b + 8), z, z, z, char(b + 12), z, z, z);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(texels, pick)), _mm256_set1_ps(kInv255));
}

// r, g, b, a of eight texels; alpha 1 for a texture without it.
struct Colors {
  __m256 c[4];
};

CV_AVX2 inline Colors ColorsOf(__m256i texels, bool opaque) {
  return {{Channel(texels, 2), Channel(texels, 1), Channel(texels, 0),
           opaque ? _mm256_set1_ps(1.0f) : Channel(texels, 3)}};
}

// The blur's sums of eight pixels from the colours of their seven taps
// (tap 0 the centre, 1 + 2k and 2 + 2k moved by plus and minus offset k):
// the centre times weights[0], then for each offset the two taps added,
// times weights[k + 1], added to the sum, as the program does them.
template <class Taps>
CV_AVX2 inline void Sum7(Taps taps, const __m256 w[4], bool saturate, float* const out[4], int i) {
  Colors sum = taps(0);
  for (int c = 0; c < 4; ++c) sum.c[c] = _mm256_mul_ps(sum.c[c], w[0]);
  for (int k = 0; k < 3; ++k) {
    Colors p = taps(1 + 2 * k), m = taps(2 + 2 * k);
    for (int c = 0; c < 4; ++c)
      sum.c[c] = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(p.c[c], m.c[c]), w[k + 1]), sum.c[c]);
  }
  if (saturate)
    for (int c = 0; c < 4; ++c)
      sum.c[c] = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), sum.c[c]));
  for (int c = 0; c < 4; ++c) _mm256_storeu_ps(out[c] + i, sum.c[c]);
}

// The columns one tap reads on eight pixels, kept from span to span: an
// upright quad gives every row of a tile column the same u, and so the
// same columns.
struct TapColumns {
  alignas(32) int32_t start[8];
  alignas(32) int32_t across[8];
  // The one texel each pixel reads where its pair is weighed 0 or whole.
  alignas(32) int32_t texel[8];
};

// The columns of every tap of a span (along u seven taps, the centre first,
// then plus and minus each offset; along v the one set all taps share),
// with what they were made from.
struct SpanColumns {
  int n = 0, width = 0, axis = 0;
  uint32_t offsetBits[3] = {};
  alignas(32) float u[kSpanWidth];
  TapColumns taps[7][kSpanWidth / 8];
  // Every tap of every pixel reads one texel alone (as at a clamped edge,
  // where neighbours read the same one), and moreover in runs of eight;
  // firsts holds the texel of each group's first pixel, run whether the
  // group is a run.
  bool whole = false, runs = false;
  int firsts[7][kSpanWidth / 8];
  bool run[7][kSpanWidth / 8];
  // Whether the group's pixels all read that one texel, as past a clamped
  // edge.
  bool same[7][kSpanWidth / 8];
  // The first and last texel they read, all taps together and each tap.
  int lowest = 0, highest = 0;
  int tapLowest[7] = {}, tapHighest[7] = {};
  // Whether the span is kept for the next rows, where, and a number that
  // changes whenever another span takes the place.
  bool kept = false;
  int slot = 0;
  uint64_t generation = 0;
};

// The two triangles of a quad give the spans of one tile column the same
// u, or nearly, so a row of 1920 pixels comes back as 30 spans.
constexpr int kKeptSpans = 64;

// A span that comes back on every row of its tile column keeps its place
// while it was read within this many look-ups: the rows of a band that the
// other triangle of a quad takes in between, but not the draws before.
constexpr uint64_t kRecentLookups = 4 * kKeptSpans;

// The places, and after them the span that waits aside. What the search
// reads of every place lies together, apart from the columns.
constexpr int kTrial = kKeptSpans;

struct ColumnStore {
  SpanColumns spans[kKeptSpans + 1];
  // Whether each place holds a span and whether it was read again, its
  // first coordinate and the look-up that read it last.
  bool valid[kKeptSpans + 1] = {};
  bool reused[kKeptSpans + 1] = {};
  uint32_t first[kKeptSpans] = {};
  uint64_t used[kKeptSpans] = {};
  uint64_t lookups = 0;
};

CV_AVX2 inline void Keep(const Columns& c, TapColumns& t) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.start), c.start);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.across), c.across);
}

CV_AVX2 inline Columns Kept(const TapColumns& t, int width) {
  return ColumnsOf(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.start)),
                   _mm256_load_si256(reinterpret_cast<const __m256i*>(t.across)), width);
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

CV_AVX2 const SpanColumns& ColumnsOfSpan(int axis, const float* tu, int n, int width, const float offsets[3]) {
  thread_local std::unique_ptr<ColumnStore> store;
  if (!store) store = std::make_unique<ColumnStore>();
  const uint32_t first = Bits(tu[0]);
  const uint64_t now = ++store->lookups;
  const uint32_t bits[3] = {Bits(offsets[0]), Bits(offsets[1]), Bits(offsets[2])};
  const size_t bytes = size_t(n) * sizeof(float);
  // A span that a triangle's edge cuts short reads the columns of the
  // start of a whole one.
  auto same = [&](int i) {
    const SpanColumns& c = store->spans[i];
    return store->valid[i] && c.n >= n && c.width == width && c.axis == axis &&
           std::equal(bits, bits + 3, c.offsetBits) && std::memcmp(c.u, tu, bytes) == 0;
  };
  for (int i = 0; i < kKeptSpans; ++i)
    if (store->first[i] == first && same(i)) {
      store->reused[i] = true;
      store->used[i] = now;
      return store->spans[i];
    }
  // A span that comes back on every row keeps its place against one seen
  // once, as where a triangle's slanted edge cuts the rows of a tile
  // column: that one waits aside until it comes again. A span that has not
  // come back for a while belongs to a draw that is over and keeps nothing.
  // Otherwise the place read longest ago goes.
  int slot = -1;
  for (int i = 0; i < kKeptSpans && slot < 0; ++i)
    if (!store->valid[i]) slot = i;
  if (slot < 0)
    for (int i = 0; i < kKeptSpans; ++i)
      if ((!store->reused[i] || now - store->used[i] > kRecentLookups) &&
          (slot < 0 || store->used[i] < store->used[slot]))
        slot = i;
  const bool place = slot >= 0 || same(kTrial);
  if (slot < 0)
    for (int i = 0; i < kKeptSpans; ++i)
      if (slot < 0 || store->used[i] < store->used[slot]) slot = i;
  if (place) {
    store->first[slot] = first;
    store->used[slot] = now;
  }
  const int taken = place ? slot : kTrial;
  SpanColumns& s = store->spans[taken];
  thread_local uint64_t generations = 0;
  store->valid[taken] = true;
  store->reused[taken] = false;
  s.kept = place;
  s.slot = slot;
  s.generation = ++generations;
  s.n = n;
  s.width = width;
  s.axis = axis;
  std::copy(bits, bits + 3, s.offsetBits);
  std::memcpy(s.u, tu, bytes);
  s.whole = true;
  s.runs = true;
  s.lowest = width;
  s.highest = 0;
  std::fill(s.tapLowest, s.tapLowest + 7, width);
  std::fill(s.tapHighest, s.tapHighest + 7, 0);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // The lowest and highest texel of each tap in each lane.
  __m256i low[7], high[7];
  for (int k = 0; k < 7; ++k) {
    low[k] = _mm256_set1_epi32(width);
    high[k] = _mm256_setzero_si256();
  }
  auto keep = [&](const Columns& c, int tap, int g) CV_AVX2 {
    TapColumns& t = s.taps[tap][g];
    Keep(c, t);
    // A pair weighed whole reads its second texel alone, exactly.
    const __m256i texel = _mm256_add_epi32(c.start, _mm256_srli_epi32(c.across, kWeightBits));
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.texel), texel);
    const int first = _mm256_cvtsi256_si32(texel);
    const bool run =
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(texel, _mm256_add_epi32(_mm256_set1_epi32(first), lanes))) == -1;
    s.firsts[tap][g] = first;
    s.run[tap][g] = run;
    s.whole = s.whole && _mm256_testz_si256(c.across, _mm256_set1_epi32(kWeightOne - 1));
    s.runs = s.runs && run;
    s.same[tap][g] = _mm256_movemask_epi8(_mm256_cmpeq_epi32(texel, _mm256_set1_epi32(first))) == -1;
    low[tap] = _mm256_min_epi32(low[tap], texel);
    high[tap] = _mm256_max_epi32(high[tap], texel);
  };
  for (int i = 0, g = 0; i < n; i += 8, ++g) {
    const __m256 u = _mm256_loadu_ps(tu + i);
    keep(ColumnsAt(u, width), 0, g);
    if (axis != 0) continue;
    for (int k = 0; k < 3; ++k) {
      keep(ColumnsAt(Moved(u, offsets[k]), width), 1 + 2 * k, g);
      keep(ColumnsAt(Moved(u, -offsets[k]), width), 2 + 2 * k, g);
    }
  }
  for (int k = 0; k < (axis == 0 ? 7 : 1); ++k) {
    alignas(32) int32_t lows[8], highs[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low[k]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high[k]);
    s.tapLowest[k] = *std::min_element(lows, lows + 8);
    s.tapHighest[k] = *std::max_element(highs, highs + 8);
    s.lowest = std::min(s.lowest, s.tapLowest[k]);
    s.highest = std::max(s.highest, s.tapHighest[k]);
  }
  s.runs = s.runs && s.whole;
  return s;
}

// What the texels one tap reads on a kept span's pixels from two rows
// weighed down were made of: the taps along v of the next rows of the same
// draw read them again (a picture magnified twice reads each pair of rows
// on four rows of the screen), and the texture does not change while the
// draw lasts.
struct TapKey {
  const uint32_t* bottom = nullptr;
  int weight = 0;
  uint64_t draw = 0;
  uint64_t generation = 0;
  // The span that read it last.
  uint64_t used = 0;
};

// The tap rows of each kept span's place. Each span reads seven, which a
// new one replaces only where the span did not read; a picture magnified
// twice reads them again two rows of the screen further down (four when
// the taps are two texels apart), so four spans' worth stay. The keys lie
// together, apart from the texels, and the search reads the top rows first,
// which lie together too.
constexpr int kKeptTaps = 30;
static_assert(kKeptTaps <= 32);

struct TapRing {
  // Four to a vector: the places past kKeptTaps stay empty.
  alignas(32) const uint32_t* tops[32] = {};
  TapKey keys[kKeptTaps];
  int next = 0;
  alignas(32) uint32_t texels[kKeptTaps][kSpanWidth];
};

// Made for the places that spans along v take.
struct TapStore {
  std::unique_ptr<TapRing> rings[kKeptSpans];
  uint64_t spans = 0;
};

CV_AVX2 const uint32_t* TapTexels(TapRing& ring, const Rows& r, const SpanColumns& columns, uint64_t draw,
                                  uint64_t span, int width) {
  const uint32_t* bottom = r.weighed ? r.bottom : nullptr;
  const __m256i top = _mm256_set1_epi64x(int64_t(reinterpret_cast<uintptr_t>(r.top)));
  uint32_t found = 0;
  for (int i = 0; i < 32; i += 4) {
    const __m256i at = _mm256_load_si256(reinterpret_cast<const __m256i*>(ring.tops + i));
    found |= uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(at, top)))) << i;
  }
  for (; found != 0; found &= found - 1) {
    const int i = __builtin_ctz(found);
    TapKey& t = ring.keys[i];
    if (t.bottom == bottom && t.weight == r.weight && t.draw == draw && t.generation == columns.generation) {
      t.used = span;
      return ring.texels[i];
    }
  }
  while (ring.keys[ring.next].used == span) ring.next = (ring.next + 1) % kKeptTaps;
  const int place = ring.next;
  ring.next = (ring.next + 1) % kKeptTaps;
  ring.tops[place] = r.top;
  TapKey& t = ring.keys[place];
  t.bottom = bottom;
  t.weight = r.weight;
  t.draw = draw;
  t.generation = columns.generation;
  t.used = span;
  uint32_t* texels = ring.texels[place];
  for (int i = 0, g = 0; i < columns.n; i += 8, ++g)
    _mm256_store_si256(reinterpret_cast<__m256i*>(texels + i), Tap(r, Kept(columns.taps[0][g], width)));
  return texels;
}

// The texels of a row that the taps along u read, every channel as floats:
// one run for all taps, or one for each where the taps lie far apart.
constexpr int kConvertedRoom = 4 * kSpanWidth;

struct ConvertedTexels {
  alignas(32) float rows[7][4][kConvertedRoom];
};

CV_AVX2 void UprightAvx2(const Image& image, int axis, const float* tu, float v, int n, const float offsets[3],
                         const float weights[4], bool saturate, float* const out[4], uint64_t draw) {
  const int width = int(image.width);
  const bool opaque = image.format == D3DFMT_X8R8G8B8;
  __m256 w[4];
  for (int k = 0; k < 4; ++k) w[k] = _mm256_set1_ps(weights[k]);
  const __m256 vs = _mm256_set1_ps(v);
  const Rows centre = RowsAt(image, vs);
  Rows plus[3] = {centre, centre, centre}, minus[3] = {centre, centre, centre};
  if (axis == 1)
    for (int k = 0; k < 3; ++k) {
      plus[k] = RowsAt(image, Moved(vs, offsets[k]));
      minus[k] = RowsAt(image, Moved(vs, -offsets[k]));
    }
  // The rows of each tap, in the order of Sum7.
  const Rows* rows[7] = {&centre, &plus[0], &minus[0], &plus[1], &minus[1], &plus[2], &minus[2]};
  const SpanColumns& columns = ColumnsOfSpan(axis, tu, n, width, offsets);
  bool plain = columns.runs && !centre.weighed;
  for (int k = 0; k < 3; ++k) plain = plain && !plus[k].weighed && !minus[k].weighed;
  // Along u, the taps of neighbouring pixels read the same texels of one
  // row: each is converted once, into a row of each channel. The groups
  // that a clamped edge makes read the same texel more than once gather
  // theirs from the converted row.
  const int count = columns.highest - columns.lowest + 1;
  if (axis == 0 && columns.whole && !centre.weighed && count >= 8 && count <= kConvertedRoom) {
    alignas(32) float converted[4][kConvertedRoom];
    const int lowest = columns.lowest;
    for (int j = 0; j < count; j += 8) {
      const int at = std::min(j, count - 8);
      Colors c = ColorsOf(Run8(centre.top, lowest + at), opaque);
      for (int ch = 0; ch < 4; ++ch) _mm256_storeu_ps(converted[ch] + at, c.c[ch]);
    }
    const __m256i base = _mm256_set1_epi32(lowest);
    for (int i = 0, g = 0; i < n; i += 8, ++g)
      Sum7(
          [&](int k) CV_AVX2 {
            Colors c;
            if (columns.run[k][g]) {
              for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_loadu_ps(converted[ch] + (columns.firsts[k][g] - lowest));
              return c;
            }
            const __m256i at = _mm256_sub_epi32(
                _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.taps[k][g].texel)), base);
            for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_i32gather_ps(converted[ch], at, 4);
            return c;
          },
          w, saturate, out, i);
    return;
  }
  // Taps far apart (steps of many texels) read runs of their own, and past
  // a clamped edge one texel for a whole group: each tap's texels are
  // converted on their own, and that one texel is spread.
  bool fits = width >= 8;
  for (int k = 0; k < 7; ++k) fits = fits && columns.tapHighest[k] - columns.tapLowest[k] < kConvertedRoom;
  if (axis == 0 && columns.whole && !centre.weighed && fits) {
    thread_local std::unique_ptr<ConvertedTexels> converted;
    if (!converted) converted = std::make_unique<ConvertedTexels>();
    // Each tap's texels start at first[k] of its row of every channel.
    int first[7];
    for (int k = 0; k < 7; ++k) {
      const int size = std::max(columns.tapHighest[k] - columns.tapLowest[k] + 1, 8);
      first[k] = std::min(columns.tapLowest[k], width - size);
      for (int j = 0; j < size; j += 8) {
        const int at = std::min(j, size - 8);
        Colors c = ColorsOf(Run8(centre.top, first[k] + at), opaque);
        for (int ch = 0; ch < 4; ++ch) _mm256_storeu_ps(converted->rows[k][ch] + at, c.c[ch]);
      }
    }
    for (int i = 0, g = 0; i < n; i += 8, ++g)
      Sum7(
          [&](int k) CV_AVX2 __attribute__((always_inline)) {
            const float(*row)[kConvertedRoom] = converted->rows[k];
            Colors c;
            if (columns.run[k][g]) {
              for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_loadu_ps(row[ch] + (columns.firsts[k][g] - first[k]));
              return c;
            }
            if (columns.same[k][g]) {
              for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_set1_ps(row[ch][columns.firsts[k][g] - first[k]]);
              return c;
            }
            const __m256i at = _mm256_sub_epi32(
                _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.taps[k][g].texel)), _mm256_set1_epi32(first[k]));
            for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_i32gather_ps(row[ch], at, 4);
            return c;
          },
          w, saturate, out, i);
    return;
  }
  if (plain) {
    // Each tap is a run of texels of one row: the texture's own memory.
    for (int i = 0, g = 0; i < n; i += 8, ++g)
      Sum7(
          [&](int k) CV_AVX2 {
            if (axis == 0) return ColorsOf(Run8(centre.top, columns.firsts[k][g]), opaque);
            return ColorsOf(Run8(rows[k]->top, columns.firsts[0][g]), opaque);
          },
          w, saturate, out, i);
    return;
  }
  if (axis == 1 && draw != 0 && columns.kept) {
    thread_local std::unique_ptr<TapStore> store;
    if (!store) store = std::make_unique<TapStore>();
    if (!store->rings[columns.slot]) store->rings[columns.slot] = std::make_unique<TapRing>();
    TapRing& ring = *store->rings[columns.slot];
    const uint64_t span = ++store->spans;
    const uint32_t* texels[7];
    for (int k = 0; k < 7; ++k) texels[k] = TapTexels(ring, *rows[k], columns, draw, span, width);
    for (int i = 0; i < n; i += 8)
      Sum7([&](int k) CV_AVX2 { return ColorsOf(Run8(texels[k], i), opaque); }, w, saturate, out, i);
    return;
  }
  for (int i = 0, g = 0; i < n; i += 8, ++g) {
    const Columns shared = Kept(columns.taps[0][g], width);
    Sum7(
        [&](int k) CV_AVX2 {
          if (axis == 0) return ColorsOf(Tap(centre, k == 0 ? shared : Kept(columns.taps[k][g], width)), opaque);
          return ColorsOf(Tap(*rows[k], shared), opaque);
        },
        w, saturate, out, i);
  }
}

// The unsharp program's sums of eight pixels from the colours of their
// nine taps (the centre, the edge neighbours r2 .. r5, the corner
// neighbours r6 .. r9), in the program's order.
struct UnsharpLanes {
  __m256 threshold, amount, weights[3];
};

template <class Taps>
CV_AVX2 inline void Unsharp8(Taps taps, const UnsharpLanes& k, bool saturate, float* const out[4], int i) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
  const Colors r0 = taps(0);
  Colors edges = taps(1), corners = taps(5);
  for (int t = 2; t < 5; ++t) {
    const Colors e = taps(t), c = taps(t + 4);
    for (int ch = 0; ch < 4; ++ch) {
      edges.c[ch] = _mm256_add_ps(edges.c[ch], e.c[ch]);
      corners.c[ch] = _mm256_add_ps(corners.c[ch], c.c[ch]);
    }
  }
  for (int ch = 0; ch < 4; ++ch) {
    __m256 value = r0.c[ch];
    if (ch < 3) {
      __m256 blur = _mm256_mul_ps(r0.c[ch], k.weights[0]);
      blur = _mm256_add_ps(_mm256_mul_ps(edges.c[ch], k.weights[1]), blur);
      blur = _mm256_add_ps(_mm256_mul_ps(corners.c[ch], k.weights[2]), blur);
      const __m256 d = _mm256_sub_ps(r0.c[ch], blur);
      const __m256 reach = _mm256_sub_ps(_mm256_andnot_ps(sign, d), k.threshold);
      const __m256 pushed = _mm256_add_ps(_mm256_mul_ps(d, k.amount), r0.c[ch]);
      // cmp: a reach of at least 0 takes the pushed value; one that is not
      // a number keeps the centre.
      value = _mm256_blendv_ps(r0.c[ch], pushed, _mm256_cmp_ps(reach, zero, _CMP_GE_OQ));
    }
    if (saturate) value = _mm256_min_ps(one, _mm256_max_ps(zero, value));
    _mm256_storeu_ps(out[ch] + i, value);
  }
}

// The rows of an unsharp span converted once: each distinct row the taps
// read, every channel as floats, from the lowest texel they read.
constexpr int kUnsharpRowRoom = 4 * kSpanWidth;
constexpr int kUnsharpMoves = 7;
constexpr int kUnsharpTaps = 9;

struct UnsharpRows {
  alignas(32) float converted[kUnsharpMoves][4][kUnsharpRowRoom];
  alignas(32) int32_t texels[kUnsharpMoves][kSpanWidth];
};

// The unsharp mask of the pixels at u on the one row v: the nine taps as
// the program moves them (u and v by invsize times the program's 0, -0, 1
// and -1, or by invsize added and taken away; a constant that is not a
// number or infinite makes even a move by 0 read elsewhere). Where every
// tap reads whole texels of unweighed rows, as a picture drawn texel for
// texel does, the rows are converted once for the whole span.
CV_AVX2 void UnsharpAvx2(const Image& image, const float* tu, float v, int n, const UnsharpConstants& constants,
                         bool saturate, float* const out[4]) {
  const int width = int(image.width);
  const bool opaque = image.format == D3DFMT_X8R8G8B8;
  const float cy = constants.invsize[1];
  // The moves along both axes: none, times 0, times -0, times 1, times -1,
  // added, taken away.
  const float vs[kUnsharpMoves] = {v, cy * 0.0f + v, cy * -0.0f + v, cy * 1.0f + v, cy * -1.0f + v, v + cy, v - cy};
  Rows rows[kUnsharpMoves];
  for (int m = 0; m < kUnsharpMoves; ++m) rows[m] = RowsAt(image, _mm256_set1_ps(vs[m]));
  const __m256 cx = _mm256_set1_ps(constants.invsize[0]);
  auto moved = [&](__m256 u, int m) CV_AVX2 {
    switch (m) {
      case 1:
        return _mm256_add_ps(_mm256_mul_ps(cx, _mm256_setzero_ps()), u);
      case 2:
        return _mm256_add_ps(_mm256_mul_ps(cx, _mm256_set1_ps(-0.0f)), u);
      case 3:
        return _mm256_add_ps(_mm256_mul_ps(cx, _mm256_set1_ps(1.0f)), u);
      case 4:
        return _mm256_add_ps(_mm256_mul_ps(cx, _mm256_set1_ps(-1.0f)), u);
      case 5:
        return _mm256_add_ps(u, cx);
      case 6:
        return _mm256_sub_ps(u, cx);
      default:
        return u;
    }
  };
  // The move along u and along v of each tap: texld r0, t0; mad r2 .. r5
  // with c4, -c4, c5, -c5; add r6; sub r7; mad r8, r9 with c6, -c6.
  static constexpr int kAcross[kUnsharpTaps] = {0, 3, 4, 1, 2, 5, 6, 3, 4};
  static constexpr int kDown[kUnsharpTaps] = {0, 1, 2, 3, 4, 5, 6, 4, 3};
  UnsharpLanes k;
  k.threshold = _mm256_set1_ps(constants.threshold);
  k.amount = _mm256_set1_ps(constants.amount);
  for (int w = 0; w < 3; ++w) k.weights[w] = _mm256_set1_ps(constants.weights[w]);

  // With a finite invsize, c0.x * 0 + u and c0.x * -0 + u read where u
  // does, c0.x * 1 + u is u + c0.x and c0.x * -1 + u is u - c0.x.
  int acrossOf[kUnsharpMoves] = {0, 1, 2, 3, 4, 5, 6};
  if (std::isfinite(constants.invsize[0])) {
    acrossOf[1] = acrossOf[2] = 0;
    acrossOf[5] = 3;
    acrossOf[6] = 4;
  }
  thread_local std::unique_ptr<UnsharpRows> scratch;
  if (!scratch) scratch = std::make_unique<UnsharpRows>();
  UnsharpRows& r = *scratch;
  bool whole = true;
  for (int m = 0; m < kUnsharpMoves; ++m) whole = whole && !rows[m].weighed;
  __m256i low = _mm256_set1_epi32(width), high = _mm256_setzero_si256();
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n && whole; i += 8) {
    const __m256 u = _mm256_loadu_ps(tu + i);
    // The lanes past the span read what lane 0 reads.
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lanes);
    for (int m = 0; m < kUnsharpMoves && whole; ++m) {
      if (acrossOf[m] != m) continue;
      const ClampedAxis8 x = Clamped8(moved(u, m), width);
      whole = _mm256_testz_si256(x.weight, x.weight);
      const __m256i texel =
          _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(x.first, _mm256_setzero_si256()), x.first, inside);
      _mm256_store_si256(reinterpret_cast<__m256i*>(r.texels[m] + i), texel);
      low = _mm256_min_epi32(low, texel);
      high = _mm256_max_epi32(high, texel);
    }
  }
  alignas(32) int32_t lows[8], highs[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
  const int lowest = *std::min_element(lows, lows + 8), highest = *std::max_element(highs, highs + 8);
  const int count = highest - lowest + 1;
  if (whole && count >= 8 && count <= kUnsharpRowRoom) {
    // Each distinct row once; moves that read the same row share it.
    int rowOf[kUnsharpMoves];
    for (int m = 0; m < kUnsharpMoves; ++m) {
      rowOf[m] = m;
      for (int e = 0; e < m; ++e)
        if (rows[e].top == rows[m].top) {
          rowOf[m] = rowOf[e];
          break;
        }
      if (rowOf[m] != m) continue;
      for (int j = 0; j < count; j += 8) {
        const int at = std::min(j, count - 8);
        const Colors c = ColorsOf(Run8(rows[m].top, lowest + at), opaque);
        for (int ch = 0; ch < 4; ++ch) _mm256_storeu_ps(r.converted[m][ch] + at, c.c[ch]);
      }
    }
    const __m256i base = _mm256_set1_epi32(lowest);
    for (int i = 0; i < n; i += 8) {
      int first[kUnsharpMoves];
      bool run[kUnsharpMoves];
      __m256i at[kUnsharpMoves];
      for (int m = 0; m < kUnsharpMoves; ++m) {
        if (acrossOf[m] != m) continue;
        const __m256i texel = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.texels[m] + i));
        at[m] = _mm256_sub_epi32(texel, base);
        first[m] = _mm256_cvtsi256_si32(at[m]);
        run[m] =
            _mm256_movemask_epi8(_mm256_cmpeq_epi32(at[m], _mm256_add_epi32(_mm256_set1_epi32(first[m]), lanes))) == -1;
      }
      Unsharp8(
          [&](int t) CV_AVX2 {
            const int across = acrossOf[kAcross[t]];
            const float(*row)[kUnsharpRowRoom] = r.converted[rowOf[kDown[t]]];
            Colors c;
            if (run[across]) {
              for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_loadu_ps(row[ch] + first[across]);
            } else {
              for (int ch = 0; ch < 4; ++ch) c.c[ch] = _mm256_i32gather_ps(row[ch], at[across], 4);
            }
            return c;
          },
          k, saturate, out, i);
    }
    return;
  }
  for (int i = 0; i < n; i += 8) {
    const __m256 u = _mm256_loadu_ps(tu + i);
    Columns columns[kUnsharpMoves];
    for (int m = 0; m < kUnsharpMoves; ++m) columns[m] = ColumnsAt(moved(u, m), width);
    Unsharp8([&](int t) CV_AVX2 { return ColorsOf(Tap(rows[kDown[t]], columns[kAcross[t]]), opaque); }, k, saturate,
             out, i);
  }
}

// Whether v[i] == v[0] for every i < n (false for a NaN).
CV_AVX2 bool SameEverywhere(const float* v, int n) {
  const __m256 first = _mm256_set1_ps(v[0]);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(v + i), first, _CMP_EQ_OQ)) != 0xFF) return false;
  for (; i < n; ++i)
    if (!(v[i] == v[0])) return false;
  return v[0] == v[0];
}

}  // namespace

bool SampleUnsharpUpright8888(const SamplerUnit& unit, const float* u, const float* v, int n,
                              const UnsharpConstants& constants, float* const out[4], bool saturate) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (!avx2 || n <= 0 || !unit.Bound() || unit.volume || unit.NeedsLod() || unit.magFilter == D3DTEXF_POINT)
    return false;
  const Image& image = *unit.levels[std::min(unit.maxMipLevel, unit.levelCount - 1)];
  if (image.format != D3DFMT_A8R8G8B8 && image.format != D3DFMT_X8R8G8B8) return false;
  if (unit.addressU != D3DTADDRESS_CLAMP || unit.addressV != D3DTADDRESS_CLAMP || image.width < 2 || image.height < 2)
    return false;
  if (!SameEverywhere(v, n)) return false;
  UnsharpAvx2(image, u, v[0], n, constants, saturate, out);
  return true;
}

bool SampleSevenTapsUpright8888(const SamplerUnit& unit, int axis, const float* u, const float* v, int n,
                                const float offsets[3], const float weights[4], float* const out[4], uint64_t draw,
                                const Image* target, bool saturate) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (!avx2 || n <= 0 || !unit.Bound() || unit.volume || unit.NeedsLod() || unit.magFilter == D3DTEXF_POINT)
    return false;
  const Image& image = *unit.levels[std::min(unit.maxMipLevel, unit.levelCount - 1)];
  if (image.format != D3DFMT_A8R8G8B8 && image.format != D3DFMT_X8R8G8B8) return false;
  if (unit.addressU != D3DTADDRESS_CLAMP || unit.addressV != D3DTADDRESS_CLAMP || image.width < 2 || image.height < 2)
    return false;
  if (!SameEverywhere(v, n)) return false;
  UprightAvx2(image, axis, u, v[0], n, offsets, weights, saturate, out, &image == target ? 0 : draw);
  return true;
}

}  // namespace winport::d3d9

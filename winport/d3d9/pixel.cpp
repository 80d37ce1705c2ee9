#include "winport/d3d9/pixel.h"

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

#include "winport/d3d9/float_span.h"
#include "winport/d3d9/sampler.h"
#include "winport/d3d9/shader_program.h"

namespace winport::d3d9 {

namespace {

using Lane = float[kSpanWidth];

struct Rgba {
  Lane c[4];
};

// Texel columns a thread made for the integer path, with what made them.
// The rows of an upright triangle within a tile come with the same
// coordinates, and so do the tiles below it: each column of tiles keeps
// the columns of two triangles, and spans that start inside a tile, along
// a slanted edge, have a place of their own.
struct CachedColumns {
  bool valid = false;
  uint32_t startBits = 0;
  uint32_t stepBits = 0;
  int width = 0;
  DWORD mode = 0;
  bool linear = false;
  TexelColumns columns;
};

constexpr int kCachedTileColumns = 16;

struct ColumnCache {
  CachedColumns tiles[kCachedTileColumns][2];
  // Which of each pair was used last.
  int recent[kCachedTileColumns] = {};
  CachedColumns inside;
};

struct SpanScratch {
  ColumnCache columnCache;
  Lane attr[kAttrCount];
  Lane q;
  Lane deriv[kMaxTexCoordSets][4];
  Rgba current, texture, arg1, arg2, out;
  ShaderOutputs shaderOut;
  // The inputs of the last program run, with its serial and whether it took
  // derivatives: they point into this record, so they serve every span of
  // the same program.
  ShaderInputs shaderIn;
  uint64_t shaderInOf = 0;
  bool shaderInLod = false;
  bool killed[kSpanWidth];
};

constexpr float kInv255 = 1.0f / 255.0f;
// How many rows ahead a turned picture's texels are fetched.
constexpr float kRowsAhead = 2.0f;

float SpanStart(const Plane& p, const PixelSetup& s, int y, int x0) {
  return p.a0 + p.dx * (float(x0) - s.ox) + p.dy * (float(y) - s.oy);
}

void Interpolate(const Plane& p, const PixelSetup& s, int y, int x0, int n, float* out) {
  float start = SpanStart(p, s, y, x0);
  // A local step, which the stores cannot change, lets the loop vectorise.
  float dx = p.dx;
  for (int i = 0; i < n; ++i) out[i] = start + dx * float(i);
}

void InterpolateAttributes(const DrawState& state, const PixelSetup& s, int y, int x0, int n, SpanScratch& k) {
  if (s.perspective) {
    Interpolate(s.q, s, y, x0, n, k.q);
    for (int i = 0; i < n; ++i) k.q[i] = 1.0f / k.q[i];
  }
  for (int a = 0; a < kAttrCount; ++a) {
    if (!((state.attrMask >> a) & 1)) continue;
    Interpolate(s.attr[a], s, y, x0, n, k.attr[a]);
    if (s.perspective)
      for (int i = 0; i < n; ++i) k.attr[a][i] *= k.q[i];
  }
  // Colours are clamped after interpolation, as the rasteriser's output is.
  for (int a = kAttrDiffuse; a < kAttrTexCoord; ++a) {
    if (!((state.attrMask >> a) & 1)) continue;
    for (int i = 0; i < n; ++i) k.attr[a][i] = std::min(std::max(k.attr[a][i], 0.0f), 1.0f);
  }
}

// du/dx, dv/dx, du/dy, dv/dy of one coordinate set per pixel.
void Derivatives(const PixelSetup& s, int set, int n, SpanScratch& k) {
  const Plane& pu = s.attr[kAttrTexCoord + 2 * set];
  const Plane& pv = s.attr[kAttrTexCoord + 2 * set + 1];
  float* d[4] = {k.deriv[set][0], k.deriv[set][1], k.deriv[set][2], k.deriv[set][3]};
  if (!s.perspective) {
    std::fill(d[0], d[0] + n, pu.dx);
    std::fill(d[1], d[1] + n, pv.dx);
    std::fill(d[2], d[2] + n, pu.dy);
    std::fill(d[3], d[3] + n, pv.dy);
    return;
  }
  const float* u = k.attr[kAttrTexCoord + 2 * set];
  const float* v = k.attr[kAttrTexCoord + 2 * set + 1];
  for (int i = 0; i < n; ++i) {
    float w = k.q[i];
    d[0][i] = (pu.dx - u[i] * s.q.dx) * w;
    d[1][i] = (pv.dx - v[i] * s.q.dx) * w;
    d[2][i] = (pu.dy - u[i] * s.q.dy) * w;
    d[3][i] = (pv.dy - v[i] * s.q.dy) * w;
  }
}

bool ReadsTexture(DWORD op, DWORD arg1, DWORD arg2) {
  if (op == D3DTOP_DISABLE) return false;
  if (op == D3DTOP_BLENDTEXTUREALPHA) return true;
  bool one = (arg1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
  bool two = (arg2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
  if (op == D3DTOP_SELECTARG1) return one;
  if (op == D3DTOP_SELECTARG2) return two;
  return one || two;
}

// One argument of a stage: pointers to its four channels, which point
// into the scratch record out only when the argument needs computing.
struct Channels {
  const float* c[4];
};

Channels Argument(const DrawState& state, DWORD arg, int n, SpanScratch& k, Rgba& out) {
  Channels src;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      for (int c = 0; c < 4; ++c) src.c[c] = k.attr[kAttrDiffuse + c];
      break;
    case D3DTA_TEXTURE:
      for (int c = 0; c < 4; ++c) src.c[c] = k.texture.c[c];
      break;
    case D3DTA_SPECULAR:
      for (int c = 0; c < 4; ++c) src.c[c] = k.attr[kAttrSpecular + c];
      break;
    case D3DTA_TFACTOR:
      for (int c = 0; c < 4; ++c) {
        std::fill(out.c[c], out.c[c] + n, state.textureFactor[c]);
        src.c[c] = out.c[c];
      }
      break;
    default:
      for (int c = 0; c < 4; ++c) src.c[c] = k.current.c[c];
  }
  if (arg & D3DTA_ALPHAREPLICATE)
    for (int c = 0; c < 3; ++c) src.c[c] = src.c[3];
  if (arg & D3DTA_COMPLEMENT) {
    for (int c = 0; c < 4; ++c) {
      const float* s = src.c[c];
      float* d = out.c[c];
      for (int i = 0; i < n; ++i) d[i] = 1.0f - s[i];
      src.c[c] = d;
    }
  }
  return src;
}

void Operate(DWORD op, const Channels& one, const Channels& two, int first, int last, int n, SpanScratch& k) {
  for (int c = first; c < last; ++c) {
    const float* a = one.c[c];
    const float* b = two.c[c];
    float* r = k.current.c[c];
    if (r == a && op == D3DTOP_SELECTARG1) continue;
    if (r == b && op == D3DTOP_SELECTARG2) continue;
    switch (op) {
      case D3DTOP_SELECTARG1:
        std::memcpy(r, a, sizeof(float) * size_t(n));
        break;
      case D3DTOP_SELECTARG2:
        std::memcpy(r, b, sizeof(float) * size_t(n));
        break;
      case D3DTOP_MODULATE:
        for (int i = 0; i < n; ++i) r[i] = a[i] * b[i];
        break;
      case D3DTOP_MODULATE2X:
        for (int i = 0; i < n; ++i) r[i] = std::min(2.0f * a[i] * b[i], 1.0f);
        break;
      case D3DTOP_MODULATE4X:
        for (int i = 0; i < n; ++i) r[i] = std::min(4.0f * a[i] * b[i], 1.0f);
        break;
      case D3DTOP_ADD:
        for (int i = 0; i < n; ++i) r[i] = std::min(a[i] + b[i], 1.0f);
        break;
      case D3DTOP_ADDSIGNED:
        for (int i = 0; i < n; ++i) r[i] = std::min(std::max(a[i] + b[i] - 0.5f, 0.0f), 1.0f);
        break;
      case D3DTOP_SUBTRACT:
        for (int i = 0; i < n; ++i) r[i] = std::max(a[i] - b[i], 0.0f);
        break;
      case D3DTOP_BLENDDIFFUSEALPHA:
      case D3DTOP_BLENDTEXTUREALPHA:
      case D3DTOP_BLENDCURRENTALPHA: {
        const float* f = op == D3DTOP_BLENDDIFFUSEALPHA   ? k.attr[kAttrDiffuse + 3]
                         : op == D3DTOP_BLENDTEXTUREALPHA ? k.texture.c[3]
                                                          : k.current.c[3];
        for (int i = 0; i < n; ++i) r[i] = a[i] * f[i] + b[i] * (1.0f - f[i]);
        break;
      }
      default:
        break;
    }
  }
}

void FixedFunction(const DrawState& state, const PixelSetup& s, int n, SpanScratch& k) {
  for (int c = 0; c < 4; ++c) std::memcpy(k.current.c[c], k.attr[kAttrDiffuse + c], sizeof(float) * size_t(n));
  for (int stage = 0; stage < kMaxTextureStages; ++stage) {
    const StageState& st = state.stages[stage];
    if (st.colorOp == D3DTOP_DISABLE) break;
    const SamplerUnit& unit = state.samplers[stage];
    bool colorReads = ReadsTexture(st.colorOp, st.colorArg1, st.colorArg2);
    bool alphaReads = ReadsTexture(st.alphaOp, st.alphaArg1, st.alphaArg2);
    // Without a texture, an operation that reads it leaves the current
    // colour as it is, so untextured draws keep their vertex colour
    // whatever stage 0 was last set to.
    bool doColor = !colorReads || unit.Bound();
    bool doAlpha = st.alphaOp != D3DTOP_DISABLE && (!alphaReads || unit.Bound());
    if (unit.Bound() && ((doColor && colorReads) || (doAlpha && alphaReads))) {
      int set = st.texCoordSet;
      SampleRequest rq;
      rq.count = n;
      rq.u = k.attr[kAttrTexCoord + 2 * set];
      rq.v = k.attr[kAttrTexCoord + 2 * set + 1];
      if (unit.NeedsLod()) {
        Derivatives(s, set, n, k);
        rq.dudx = k.deriv[set][0];
        rq.dvdx = k.deriv[set][1];
        rq.dudy = k.deriv[set][2];
        rq.dvdy = k.deriv[set][3];
      }
      SampleSpan(unit, rq, k.texture.c[0], k.texture.c[1], k.texture.c[2], k.texture.c[3]);
    }
    // The colour operation leaves alpha alone and the alpha operation reads
    // only alpha, so they can run one after the other on the current value.
    if (doColor) {
      Channels one = Argument(state, st.colorArg1, n, k, k.arg1);
      Channels two = Argument(state, st.colorArg2, n, k, k.arg2);
      Operate(st.colorOp, one, two, 0, 3, n, k);
    }
    if (doAlpha) {
      Channels one = Argument(state, st.alphaArg1, n, k, k.arg1);
      Channels two = Argument(state, st.alphaArg2, n, k, k.arg2);
      Operate(st.alphaOp, one, two, 3, 4, n, k);
    }
  }
  for (int c = 0; c < 4; ++c) std::memcpy(k.out.c[c], k.current.c[c], sizeof(float) * size_t(n));
}

// std::min(std::max(v, 0), 1), NaN kept, eight lanes at a time.
__attribute__((target("avx"))) void SaturateAvx(const float* from, int n, float* to) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  for (int i = 0; i < n; i += 8)
    _mm256_storeu_ps(to + i, _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_loadu_ps(from + i))));
}

// The lanes up to n rounded up to eight may be written; spans have room.
void Saturate(const float* from, int n, float* to) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) return SaturateAvx(from, n, to);
  for (int i = 0; i < n; ++i) to[i] = std::min(std::max(from[i], 0.0f), 1.0f);
}

void Shader(const DrawState& state, const PixelSetup& s, int n, SpanScratch& k) {
  const ShaderProgram& program = *state.shader;
  bool lod = false;
  for (int u = 0; u < kPsSamplerCount; ++u)
    if ((program.SamplerMask() >> u) & 1 && state.samplers[u].NeedsLod()) lod = true;
  ShaderInputs& in = k.shaderIn;
  if (k.shaderInOf != program.Serial() || k.shaderInLod != lod) {
    in = ShaderInputs();
    for (int t = 0; t < kPsTexCoordCount; ++t) {
      if (!((program.TexCoordMask() >> t) & 1)) continue;
      in.texCoord[t][0] = k.attr[kAttrTexCoord + 2 * t];
      in.texCoord[t][1] = k.attr[kAttrTexCoord + 2 * t + 1];
      if (lod)
        for (int d = 0; d < 4; ++d) in.derivatives[t][d] = k.deriv[t][d];
    }
    for (int v = 0; v < kPsColorInputCount; ++v)
      for (int c = 0; c < 4; ++c) in.color[v][c] = k.attr[(v == 0 ? kAttrDiffuse : kAttrSpecular) + c];
    k.shaderInOf = program.Serial();
    k.shaderInLod = lod;
  }
  in.count = n;
  in.draw = state.serial;
  in.target = state.target;
  if (lod)
    for (int t = 0; t < kPsTexCoordCount; ++t)
      if ((program.TexCoordMask() >> t) & 1) Derivatives(s, t, n, k);
  float* const out[4] = {k.out.c[0], k.out.c[1], k.out.c[2], k.out.c[3]};
  if (!RunShader(program, state.shaderConstants, state.samplers, in, k.shaderOut, out))
    for (int c = 0; c < 4; ++c) Saturate(k.shaderOut.color[c], n, k.out.c[c]);
  if (program.Kills()) std::copy(k.shaderOut.killed, k.shaderOut.killed + n, k.killed);
}

float Factor(DWORD blend, int c, const float src[4], const float dst[4], const float constant[4]) {
  switch (blend) {
    case D3DBLEND_ZERO:
      return 0.0f;
    case D3DBLEND_ONE:
      return 1.0f;
    case D3DBLEND_SRCCOLOR:
      return src[c];
    case D3DBLEND_INVSRCCOLOR:
      return 1.0f - src[c];
    case D3DBLEND_SRCALPHA:
      return src[3];
    case D3DBLEND_INVSRCALPHA:
      return 1.0f - src[3];
    case D3DBLEND_DESTALPHA:
      return dst[3];
    case D3DBLEND_INVDESTALPHA:
      return 1.0f - dst[3];
    case D3DBLEND_DESTCOLOR:
      return dst[c];
    case D3DBLEND_INVDESTCOLOR:
      return 1.0f - dst[c];
    case D3DBLEND_SRCALPHASAT:
      return c == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]);
    case D3DBLEND_BLENDFACTOR:
      return constant[c];
    case D3DBLEND_INVBLENDFACTOR:
      return 1.0f - constant[c];
    default:
      return 0.0f;
  }
}

float Combine(DWORD op, float s, float fs, float d, float fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT:
      return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT:
      return d * fd - s * fs;
    case D3DBLENDOP_MIN:
      return std::min(s, d);
    case D3DBLENDOP_MAX:
      return std::max(s, d);
    default:
      return s * fs + d * fd;
  }
}

void BlendGeneric(const BlendState& b, const float src[4], float dst[4]) {
  float out[4];
  for (int c = 0; c < 4; ++c) {
    bool alpha = c == 3 && b.separateAlpha;
    DWORD sf = alpha ? b.srcBlendAlpha : b.srcBlend;
    DWORD df = alpha ? b.destBlendAlpha : b.destBlend;
    DWORD op = alpha ? b.opAlpha : b.op;
    out[c] = Combine(op, src[c], Factor(sf, c, src, dst, b.factor), dst[c], Factor(df, c, src, dst, b.factor));
  }
  std::memcpy(dst, out, sizeof(out));
}

// The 8-bit step of a channel, written without branches so that the loops
// over a span vectorise (NaN gives 0).
inline uint32_t Unorm8(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return uint32_t(int(v * 255.0f + 0.5f));
}

inline uint32_t Pack8888(float r, float g, float b, float a) {
  return (Unorm8(a) << 24) | (Unorm8(r) << 16) | (Unorm8(g) << 8) | Unorm8(b);
}

__attribute__((target("avx2"))) inline __m256i Unorm8Avx2(__m256 v) {
  v = _mm256_max_ps(v, _mm256_setzero_ps());
  v = _mm256_min_ps(v, _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Pack8888 of whole groups of eight pixels, the same steps; answers how
// many pixels it wrote.
__attribute__((target("avx2"))) int PackAvx2(const float* r, const float* g, const float* b, const float* a,
                                             float keepAlpha, int n, uint32_t* row) {
  const __m256 one = _mm256_set1_ps(1.0f), keep = _mm256_set1_ps(keepAlpha);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 alpha = _mm256_loadu_ps(a + i);
    alpha = _mm256_add_ps(alpha, _mm256_mul_ps(_mm256_sub_ps(one, alpha), keep));
    __m256i packed = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(Unorm8Avx2(alpha), 24), _mm256_slli_epi32(Unorm8Avx2(_mm256_loadu_ps(r + i)), 16)),
        _mm256_or_si256(_mm256_slli_epi32(Unorm8Avx2(_mm256_loadu_ps(g + i)), 8), Unorm8Avx2(_mm256_loadu_ps(b + i))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), packed);
  }
  return i;
}

// One channel byte of eight 0xAARRGGBB pixels as floats in 0..1.
__attribute__((target("avx2"))) inline __m256 ByteChannel(__m256i pixels, int shift) {
  __m256i bytes = _mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(kInv255));
}

// The source-over blend of WriteFast8888 on whole groups of eight pixels,
// the same float steps in the same order; answers how many pixels it wrote.
__attribute__((target("avx2"))) int BlendOverAvx2(const float* r, const float* g, const float* b, const float* a,
                                                  float colorFactor, float alphaFactor, float keepAlpha, int n,
                                                  uint32_t* row) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 colorBy = _mm256_set1_ps(colorFactor), alphaBy = _mm256_set1_ps(alphaFactor);
  const __m256 keep = _mm256_set1_ps(keepAlpha);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256 sa = _mm256_loadu_ps(a + i);
    const __m256 inv = _mm256_sub_ps(one, sa);
    const __m256 fs = _mm256_add_ps(one, _mm256_mul_ps(_mm256_sub_ps(sa, one), colorBy));
    const __m256 fa = _mm256_add_ps(one, _mm256_mul_ps(_mm256_sub_ps(sa, one), alphaBy));
    __m256 outA = _mm256_add_ps(_mm256_mul_ps(sa, fa), _mm256_mul_ps(ByteChannel(d, 24), inv));
    outA = _mm256_add_ps(outA, _mm256_mul_ps(_mm256_sub_ps(one, outA), keep));
    const __m256 outR = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(r + i), fs), _mm256_mul_ps(ByteChannel(d, 16), inv));
    const __m256 outG = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(g + i), fs), _mm256_mul_ps(ByteChannel(d, 8), inv));
    const __m256 outB = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(b + i), fs), _mm256_mul_ps(ByteChannel(d, 0), inv));
    __m256i packed = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(Unorm8Avx2(outA), 24), _mm256_slli_epi32(Unorm8Avx2(outR), 16)),
        _mm256_or_si256(_mm256_slli_epi32(Unorm8Avx2(outG), 8), Unorm8Avx2(outB)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), packed);
  }
  return i;
}

// The blends the drawing code uses on 32-bit targets, written as straight
// loops over the span.
bool WriteFast8888(const DrawState& state, uint32_t* row, int n, const SpanScratch& k, bool anyKilled) {
  const BlendState& b = state.blend;
  if (anyKilled || b.writeMask != 0xF) return false;
  bool opaqueTarget = state.target->format == D3DFMT_X8R8G8B8;
  const float* r = k.out.c[0];
  const float* g = k.out.c[1];
  const float* bl = k.out.c[2];
  const float* a = k.out.c[3];
  if (!b.enable) {
    float keepAlpha = opaqueTarget ? 1.0f : 0.0f;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    int i = avx2 ? PackAvx2(r, g, bl, a, keepAlpha, n, row) : 0;
    for (; i < n; ++i) row[i] = Pack8888(r[i], g[i], bl[i], a[i] + (1.0f - a[i]) * keepAlpha);
    return true;
  }
  if (b.op != D3DBLENDOP_ADD || b.destBlend != D3DBLEND_INVSRCALPHA) return false;
  if (b.srcBlend != D3DBLEND_SRCALPHA && b.srcBlend != D3DBLEND_ONE) return false;
  bool separate = b.separateAlpha;
  if (separate && (b.opAlpha != D3DBLENDOP_ADD || b.destBlendAlpha != D3DBLEND_INVSRCALPHA ||
                   (b.srcBlendAlpha != D3DBLEND_ONE && b.srcBlendAlpha != D3DBLEND_SRCALPHA)))
    return false;
  float colorFactor = b.srcBlend == D3DBLEND_SRCALPHA ? 1.0f : 0.0f;
  float alphaFactor = (separate ? b.srcBlendAlpha == D3DBLEND_SRCALPHA : b.srcBlend == D3DBLEND_SRCALPHA) ? 1.0f : 0.0f;
  float keepAlpha = opaqueTarget ? 1.0f : 0.0f;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  for (int i = avx2 ? BlendOverAvx2(r, g, bl, a, colorFactor, alphaFactor, keepAlpha, n, row) : 0; i < n; ++i) {
    uint32_t d = row[i];
    float dr = float(int((d >> 16) & 0xFF)) * kInv255, dg = float(int((d >> 8) & 0xFF)) * kInv255;
    float db = float(int(d & 0xFF)) * kInv255, da = float(int(d >> 24)) * kInv255;
    float inv = 1.0f - a[i];
    // The factor is alpha or one, chosen by arithmetic to keep the loop
    // free of branches.
    float fs = 1.0f + (a[i] - 1.0f) * colorFactor;
    float fa = 1.0f + (a[i] - 1.0f) * alphaFactor;
    float outA = a[i] * fa + da * inv;
    outA = outA + (1.0f - outA) * keepAlpha;
    row[i] = Pack8888(r[i] * fs + dr * inv, g[i] * fs + dg * inv, bl[i] * fs + db * inv, outA);
  }
  return true;
}

void Write(const DrawState& state, int y, int x0, int n, SpanScratch& k, bool anyKilled) {
  Image& target = *state.target;
  uint8_t* row = target.Row(uint32_t(y)) + size_t(x0) * BytesPerTexel(target.format);
  if ((target.format == D3DFMT_A8R8G8B8 || target.format == D3DFMT_X8R8G8B8) &&
      WriteFast8888(state, reinterpret_cast<uint32_t*>(row), n, k, anyKilled))
    return;
  uint32_t bpp = BytesPerTexel(target.format);
  const BlendState& b = state.blend;
  for (int i = 0; i < n; ++i) {
    if (anyKilled && k.killed[i]) continue;
    uint8_t* texel = row + size_t(i) * bpp;
    float src[4] = {k.out.c[0][i], k.out.c[1][i], k.out.c[2][i], k.out.c[3][i]};
    float dst[4];
    LoadTexel(target.format, texel, dst);
    float result[4] = {src[0], src[1], src[2], src[3]};
    if (b.enable) {
      std::memcpy(result, dst, sizeof(result));
      BlendGeneric(b, src, result);
    }
    for (int c = 0; c < 4; ++c)
      if (!((b.writeMask >> c) & 1)) result[c] = dst[c];
    StoreTexel(target.format, texel, result);
  }
}

bool IsCurrent(DWORD arg) { return arg == D3DTA_CURRENT || arg == D3DTA_DIFFUSE; }

inline int ToByte(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return int(v * 255.0f + 0.5f);
}

constexpr uint32_t kAlphaBits = 0xFF000000u;
constexpr uint32_t kColorBits = 0x00FFFFFFu;

// x / 255 rounded to the nearest integer in 16-bit lanes, exact for the
// sums of byte products the integer path forms (at most 255 * 255).
// With t = x + 128, (t + (t >> 8)) >> 8 equals (t * 257) >> 16 for every
// t below 65536, which is one multiply.
inline __m128i Div255(__m128i x) {
  return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// How the blend weighs the source: by its alpha in every channel, not at
// all, or by alpha in some channels only.
enum class Weighing { kByAlpha, kNone, kMixed };

// Source over destination for two pixels, a channel in each 16-bit lane:
// s * a + d * (255 - a) in the lanes weighed by alpha, s + d * (255 - a)
// saturated at 255 in the others.
template <Weighing kWeighing>
inline __m128i Over(__m128i s, __m128i d, __m128i timesAlpha) {
  const __m128i full = _mm_set1_epi16(255);
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  __m128i below = _mm_mullo_epi16(d, _mm_sub_epi16(full, a));
  if (kWeighing == Weighing::kByAlpha) return Div255(_mm_add_epi16(_mm_mullo_epi16(s, a), below));
  __m128i added = _mm_min_epi16(_mm_add_epi16(s, Div255(below)), full);
  if (kWeighing == Weighing::kNone) return added;
  __m128i weighed = Div255(_mm_add_epi16(_mm_mullo_epi16(s, a), below));
  return _mm_or_si128(_mm_and_si128(timesAlpha, weighed), _mm_andnot_si128(timesAlpha, added));
}

// The vertex colour of each pixel as 0xAARRGGBB bytes; true when it is
// the same all over the span, and then only color[0] is set.
bool VertexColors(const PixelSetup& s, int y, int x0, int n, SpanScratch& k, uint32_t* color) {
  bool constant = true;
  for (int c = 0; c < 4; ++c) {
    const Plane& plane = s.attr[kAttrDiffuse + c];
    constant &= plane.dx == 0 && plane.dy == 0;
  }
  constexpr int kShift[4] = {16, 8, 0, 24};
  if (constant) {
    uint32_t value = 0;
    for (int c = 0; c < 4; ++c) value |= uint32_t(ToByte(s.attr[kAttrDiffuse + c].a0)) << kShift[c];
    color[0] = value;
    return true;
  }
  std::fill(color, color + n, 0u);
  for (int c = 0; c < 4; ++c) {
    float* f = k.attr[kAttrDiffuse + c];
    Interpolate(s.attr[kAttrDiffuse + c], s, y, x0, n, f);
    for (int i = 0; i < n; ++i) color[i] |= uint32_t(ToByte(f[i])) << kShift[c];
  }
  return false;
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The columns the span reads: cached ones when the span's first u and its
// step are those they were made of, as u then is the same all along, also
// for a span shorter than the cached one.
const TexelColumns& Columns(const DrawState& state, const Image& image, bool linear, const Plane& pu,
                            const PixelSetup& s, int y, int x0, int n, SpanScratch& k, float* u) {
  const SamplerUnit& unit = state.samplers[0];
  uint32_t startBits = Bits(SpanStart(pu, s, y, x0)), stepBits = Bits(pu.dx);
  auto fits = [&](const CachedColumns& c) {
    return c.valid && c.startBits == startBits && c.stepBits == stepBits && c.columns.count >= n &&
           c.width == int(image.width) && c.mode == unit.addressU && c.linear == linear;
  };
  ColumnCache& cache = k.columnCache;
  CachedColumns* c = &cache.inside;
  int offset = x0 - state.clipLeft;
  if (offset % kSpanWidth == 0) {
    int slot = (offset / kSpanWidth) % kCachedTileColumns;
    CachedColumns* pair = cache.tiles[slot];
    for (int way = 0; way < 2; ++way) {
      if (fits(pair[way])) {
        cache.recent[slot] = way;
        return pair[way].columns;
      }
    }
    cache.recent[slot] ^= 1;
    c = &pair[cache.recent[slot]];
  } else if (fits(*c)) {
    return c->columns;
  }
  Interpolate(pu, s, y, x0, n, u);
  MakeTexelColumns(u, n, int(image.width), unit.addressU, linear, c->columns);
  c->valid = true;
  c->startBits = startBits;
  c->stepBits = stepBits;
  c->width = int(image.width);
  c->mode = unit.addressU;
  c->linear = linear;
  return c->columns;
}

// How the texel is multiplied by the vertex colour: not at all, in alpha
// alone (the colour is white, and x * 255 / 255 is x), or in every channel.
enum class Modulation { kNone, kAlpha, kAll };

// What the loop over a span's pixels needs, four pixels at a time.
struct SpanLoop {
  // Alpha bits set in every texel (opaque textures) and in every result
  // (targets without alpha).
  __m128i textureAlpha, targetAlpha;
  // Whether the vertex alpha replaces the texel's.
  bool vertexAlpha = false;
  // Per pixel for a span of varying colour: the factors and the vertex
  // colours; nil when the colour is the same all along, and then factor
  // (alpha alone for Modulation::kAlpha) and alpha (the vertex alpha bits)
  // hold for every pixel.
  const uint32_t* factors = nullptr;
  const uint32_t* colors = nullptr;
  __m128i factor, alpha;
  // The lanes Over weighs by alpha when the weighing is mixed.
  __m128i timesAlpha;
};

// How a span's pixels are drawn, fixed for the whole loop: blended or not,
// the modulation, the blend's weighing, and whether a group of pixels may
// be opaque, which lets it replace the target without blending (a blend of
// opaque pixels gives the same).
template <bool kBlend, Modulation kModulation, Weighing kWeighing, bool kMayBeOpaque>
struct Shape {};

template <bool kBlend, Modulation kModulation, Weighing kWeighing, bool kMayBeOpaque>
inline __m128i Four(Shape<kBlend, kModulation, kWeighing, kMayBeOpaque>, const SpanLoop& l, __m128i src, __m128i dst,
                    int i) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBits = _mm_set1_epi32(int(kAlphaBits)), colorBits = _mm_set1_epi32(int(kColorBits));
  src = _mm_or_si128(src, l.textureAlpha);
  if (l.vertexAlpha) {
    __m128i a = l.colors ? _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(l.colors + i)), alphaBits)
                         : l.alpha;
    src = _mm_or_si128(_mm_and_si128(src, colorBits), a);
  }
  if (kModulation == Modulation::kAlpha) {
    // Alpha in the low 16 bits of each pixel's lane, times the factor's.
    __m128i a = Div255(_mm_mullo_epi16(_mm_srli_epi32(src, 24), l.factor));
    src = _mm_or_si128(_mm_and_si128(src, colorBits), _mm_slli_epi32(a, 24));
  }
  __m128i low = _mm_unpacklo_epi8(src, zero), high = _mm_unpackhi_epi8(src, zero);
  if (kModulation == Modulation::kAll) {
    __m128i f = l.factors ? _mm_load_si128(reinterpret_cast<const __m128i*>(l.factors + i)) : l.factor;
    low = Div255(_mm_mullo_epi16(low, _mm_unpacklo_epi8(f, zero)));
    high = Div255(_mm_mullo_epi16(high, _mm_unpackhi_epi8(f, zero)));
    src = _mm_packus_epi16(low, high);
  }
  if (!kBlend) return _mm_or_si128(src, l.targetAlpha);
  if (kMayBeOpaque &&
      _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(src, colorBits), _mm_set1_epi32(-1))) == 0xFFFF)
    return _mm_or_si128(src, l.targetAlpha);
  low = Over<kWeighing>(low, _mm_unpacklo_epi8(dst, zero), l.timesAlpha);
  high = Over<kWeighing>(high, _mm_unpackhi_epi8(dst, zero), l.timesAlpha);
  return _mm_or_si128(_mm_packus_epi16(low, high), l.targetAlpha);
}

#define CV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// Div255, Over and Four on sixteen pixels, for processors with AVX-512:
// every step stays within its 128-bit lane, so each lane is what the
// four-pixel form gives for its four pixels.
CV_AVX512 inline __m512i Div255x16(__m512i x) {
  return _mm512_mulhi_epu16(_mm512_add_epi16(x, _mm512_set1_epi16(128)), _mm512_set1_epi16(257));
}

template <Weighing kWeighing>
CV_AVX512 inline __m512i Over16(__m512i s, __m512i d, __m512i timesAlpha) {
  const __m512i full = _mm512_set1_epi16(255);
  __m512i a = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(s, 0xFF), 0xFF);
  __m512i below = _mm512_mullo_epi16(d, _mm512_sub_epi16(full, a));
  if (kWeighing == Weighing::kByAlpha) return Div255x16(_mm512_add_epi16(_mm512_mullo_epi16(s, a), below));
  __m512i added = _mm512_min_epi16(_mm512_add_epi16(s, Div255x16(below)), full);
  if (kWeighing == Weighing::kNone) return added;
  __m512i weighed = Div255x16(_mm512_add_epi16(_mm512_mullo_epi16(s, a), below));
  return _mm512_or_si512(_mm512_and_si512(timesAlpha, weighed), _mm512_andnot_si512(timesAlpha, added));
}

template <bool kBlend, Modulation kModulation, Weighing kWeighing, bool kMayBeOpaque>
CV_AVX512 inline __m512i Sixteen(Shape<kBlend, kModulation, kWeighing, kMayBeOpaque>, const SpanLoop& l, __m512i src,
                                 __m512i dst, int i) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i alphaBits = _mm512_set1_epi32(int(kAlphaBits)), colorBits = _mm512_set1_epi32(int(kColorBits));
  const __m512i targetAlpha = _mm512_broadcast_i32x4(l.targetAlpha);
  src = _mm512_or_si512(src, _mm512_broadcast_i32x4(l.textureAlpha));
  if (l.vertexAlpha) {
    __m512i a = l.colors ? _mm512_and_si512(_mm512_loadu_si512(l.colors + i), alphaBits)
                         : _mm512_broadcast_i32x4(l.alpha);
    src = _mm512_or_si512(_mm512_and_si512(src, colorBits), a);
  }
  if (kModulation == Modulation::kAlpha) {
    __m512i a = Div255x16(_mm512_mullo_epi16(_mm512_srli_epi32(src, 24), _mm512_broadcast_i32x4(l.factor)));
    src = _mm512_or_si512(_mm512_and_si512(src, colorBits), _mm512_slli_epi32(a, 24));
  }
  __m512i low = _mm512_unpacklo_epi8(src, zero), high = _mm512_unpackhi_epi8(src, zero);
  if (kModulation == Modulation::kAll) {
    __m512i f = l.factors ? _mm512_loadu_si512(l.factors + i) : _mm512_broadcast_i32x4(l.factor);
    low = Div255x16(_mm512_mullo_epi16(low, _mm512_unpacklo_epi8(f, zero)));
    high = Div255x16(_mm512_mullo_epi16(high, _mm512_unpackhi_epi8(f, zero)));
    src = _mm512_packus_epi16(low, high);
  }
  if (!kBlend) return _mm512_or_si512(src, targetAlpha);
  // Opaque pixels replace the target, which is what their blend gives.
  if (kMayBeOpaque && _mm512_cmpneq_epi32_mask(_mm512_or_si512(src, colorBits), _mm512_set1_epi32(-1)) == 0)
    return _mm512_or_si512(src, targetAlpha);
  const __m512i timesAlpha = _mm512_broadcast_i32x4(l.timesAlpha);
  low = Over16<kWeighing>(low, _mm512_unpacklo_epi8(dst, zero), timesAlpha);
  high = Over16<kWeighing>(high, _mm512_unpackhi_epi8(dst, zero), timesAlpha);
  return _mm512_or_si512(_mm512_packus_epi16(low, high), targetAlpha);
}

// The pixels of a span sixteen at a time; answers how many it did (all of
// them). A last group of fewer reads and writes its own lanes alone; the
// others hold no pixel and are left out of the store. A span's per-pixel
// colours have room for a whole group.
static_assert(kSpanWidth % 16 == 0);

template <class S>
CV_AVX512 int Pixels16(S shape, bool blend, const SpanLoop& l, const uint32_t* texels, uint32_t* row, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512i src = _mm512_loadu_si512(texels + i);
    __m512i dst = blend ? _mm512_loadu_si512(row + i) : _mm512_setzero_si512();
    _mm512_storeu_si512(row + i, Sixteen(shape, l, src, dst, i));
  }
  if (i < n) {
    const __mmask16 lanes = __mmask16((1u << (n - i)) - 1);
    __m512i src = _mm512_maskz_loadu_epi32(lanes, texels + i);
    __m512i dst = blend ? _mm512_maskz_loadu_epi32(lanes, row + i) : _mm512_setzero_si512();
    _mm512_mask_storeu_epi32(row + i, lanes, Sixteen(shape, l, src, dst, i));
    i = n;
  }
  return i;
}

#undef CV_AVX512

#define CV_AVX2 __attribute__((target("avx2")))

// The same on eight pixels, for processors with AVX2 alone: again lane by
// lane what the four-pixel form gives.
CV_AVX2 inline __m256i Div255x8(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

template <Weighing kWeighing>
CV_AVX2 inline __m256i Over8(__m256i s, __m256i d, __m256i timesAlpha) {
  const __m256i full = _mm256_set1_epi16(255);
  __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
  __m256i below = _mm256_mullo_epi16(d, _mm256_sub_epi16(full, a));
  if (kWeighing == Weighing::kByAlpha) return Div255x8(_mm256_add_epi16(_mm256_mullo_epi16(s, a), below));
  __m256i added = _mm256_min_epi16(_mm256_add_epi16(s, Div255x8(below)), full);
  if (kWeighing == Weighing::kNone) return added;
  __m256i weighed = Div255x8(_mm256_add_epi16(_mm256_mullo_epi16(s, a), below));
  return _mm256_or_si256(_mm256_and_si256(timesAlpha, weighed), _mm256_andnot_si256(timesAlpha, added));
}

template <bool kBlend, Modulation kModulation, Weighing kWeighing, bool kMayBeOpaque>
CV_AVX2 inline __m256i Eight(Shape<kBlend, kModulation, kWeighing, kMayBeOpaque>, const SpanLoop& l, __m256i src,
                             __m256i dst, int i) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaBits = _mm256_set1_epi32(int(kAlphaBits)), colorBits = _mm256_set1_epi32(int(kColorBits));
  const __m256i targetAlpha = _mm256_broadcastsi128_si256(l.targetAlpha);
  src = _mm256_or_si256(src, _mm256_broadcastsi128_si256(l.textureAlpha));
  if (l.vertexAlpha) {
    __m256i a = l.colors ? _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.colors + i)),
                                            alphaBits)
                         : _mm256_broadcastsi128_si256(l.alpha);
    src = _mm256_or_si256(_mm256_and_si256(src, colorBits), a);
  }
  if (kModulation == Modulation::kAlpha) {
    __m256i a = Div255x8(_mm256_mullo_epi16(_mm256_srli_epi32(src, 24), _mm256_broadcastsi128_si256(l.factor)));
    src = _mm256_or_si256(_mm256_and_si256(src, colorBits), _mm256_slli_epi32(a, 24));
  }
  __m256i low = _mm256_unpacklo_epi8(src, zero), high = _mm256_unpackhi_epi8(src, zero);
  if (kModulation == Modulation::kAll) {
    __m256i f = l.factors ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.factors + i))
                          : _mm256_broadcastsi128_si256(l.factor);
    low = Div255x8(_mm256_mullo_epi16(low, _mm256_unpacklo_epi8(f, zero)));
    high = Div255x8(_mm256_mullo_epi16(high, _mm256_unpackhi_epi8(f, zero)));
    src = _mm256_packus_epi16(low, high);
  }
  if (!kBlend) return _mm256_or_si256(src, targetAlpha);
  if (kMayBeOpaque &&
      _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_or_si256(src, colorBits), _mm256_set1_epi32(-1))) == -1)
    return _mm256_or_si256(src, targetAlpha);
  const __m256i timesAlpha = _mm256_broadcastsi128_si256(l.timesAlpha);
  low = Over8<kWeighing>(low, _mm256_unpacklo_epi8(dst, zero), timesAlpha);
  high = Over8<kWeighing>(high, _mm256_unpackhi_epi8(dst, zero), timesAlpha);
  return _mm256_or_si256(_mm256_packus_epi16(low, high), targetAlpha);
}

template <class S>
CV_AVX2 int Pixels8(S shape, bool blend, const SpanLoop& l, const uint32_t* texels, uint32_t* row, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + i));
    __m256i dst = blend ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)) : _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), Eight(shape, l, src, dst, i));
  }
  return i;
}

#undef CV_AVX2

bool HasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

// The loops work on sixteen pixels at a time where the processor has
// AVX-512, or on eight where it has AVX2, then on four; a last group of
// fewer than four goes through a copy, and its lanes past the span are
// never written back.
template <class S>
void Pixels(S shape, bool blend, const SpanLoop& l, const uint32_t* texels, uint32_t* row, int n) {
  static const bool avx512 = HasAvx512(), avx2 = __builtin_cpu_supports("avx2");
  int whole = n & ~3;
  int done = avx512 ? Pixels16(shape, blend, l, texels, row, n) : avx2 ? Pixels8(shape, blend, l, texels, row, n) : 0;
  if (done == n) return;
  for (int i = done; i < whole; i += 4) {
    __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
    __m128i dst = blend ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)) : _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), Four(shape, l, src, dst, i));
  }
  if (whole < n) {
    alignas(16) uint32_t src[4] = {}, dst[4] = {};
    size_t bytes = size_t(n - whole) * 4;
    std::memcpy(src, texels + whole, bytes);
    if (blend) std::memcpy(dst, row + whole, bytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(dst),
                    Four(shape, l, _mm_load_si128(reinterpret_cast<const __m128i*>(src)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(dst)), whole));
    std::memcpy(row + whole, dst, bytes);
  }
}

template <Modulation kModulation, Weighing kWeighing>
void PixelsWeighed(bool mayBeOpaque, const SpanLoop& l, const uint32_t* texels, uint32_t* row, int n) {
  if (mayBeOpaque)
    Pixels(Shape<true, kModulation, kWeighing, true>(), true, l, texels, row, n);
  else
    Pixels(Shape<true, kModulation, kWeighing, false>(), true, l, texels, row, n);
}

template <Modulation kModulation>
void PixelsModulated(bool blend, Weighing weighing, bool mayBeOpaque, const SpanLoop& l, const uint32_t* texels,
                     uint32_t* row, int n) {
  if (!blend) return Pixels(Shape<false, kModulation, Weighing::kNone, false>(), false, l, texels, row, n);
  switch (weighing) {
    case Weighing::kByAlpha:
      return PixelsWeighed<kModulation, Weighing::kByAlpha>(mayBeOpaque, l, texels, row, n);
    case Weighing::kNone:
      return PixelsWeighed<kModulation, Weighing::kNone>(mayBeOpaque, l, texels, row, n);
    case Weighing::kMixed:
      return PixelsWeighed<kModulation, Weighing::kMixed>(mayBeOpaque, l, texels, row, n);
  }
}

// The texels of the integer path's span, in fetched or in the texture.
const uint32_t* SpanTexels(const DrawState& state, const PixelSetup& s, int y, int x0, int n, SpanScratch& k,
                           uint32_t* fetched) {
  const IntegerPath& p = state.integer;
  const SamplerUnit& unit = state.samplers[0];
  const Image& image = *unit.levels[std::min(unit.maxMipLevel, unit.levelCount - 1)];
  int set = state.stages[0].texCoordSet;
  const Plane& pu = s.attr[kAttrTexCoord + 2 * set];
  const Plane& pv = s.attr[kAttrTexCoord + 2 * set + 1];
  // A turned picture reads other texel columns on every row, so columns
  // kept from row to row would not serve; its texels come straight from
  // the coordinates.
  if (p.linear && pv.dx != 0.0f && unit.addressU == D3DTADDRESS_CLAMP && unit.addressV == D3DTADDRESS_CLAMP &&
      image.width >= 2 && image.height >= 2) {
    FetchTurnedRow8888(image, SpanStart(pu, s, y, x0), pu.dx, SpanStart(pv, s, y, x0), pv.dx, kRowsAhead * pu.dy,
                       kRowsAhead * pv.dy, n, fetched);
    return fetched;
  }
  const TexelColumns& columns = Columns(state, image, p.linear, pu, s, y, x0, n, k, k.attr[kAttrTexCoord + 2 * set]);
  // v is the same all along the span when it does not change across the
  // screen; only then is its first value enough.
  float* v = k.attr[kAttrTexCoord + 2 * set + 1];
  bool upright = pv.dx == 0.0f;
  Interpolate(pv, s, y, x0, upright ? 1 : n, v);
  if (!upright) upright = std::all_of(v, v + n, [&](float value) { return value == v[0]; });
  return FetchTexelRow8888(unit, image, p.linear, columns, n, v, upright, fetched);
}

// The integer path's pixels of a span from its texels.
void IntegerFinish(const DrawState& state, const PixelSetup& s, int y, int x0, int n, SpanScratch& k,
                   const uint32_t* texels) {
  const IntegerPath& p = state.integer;
  alignas(16) uint32_t factors[kSpanWidth], colors[kSpanWidth];
  SpanLoop l;
  const __m128i alphaBits = _mm_set1_epi32(int(kAlphaBits));
  l.textureAlpha = p.opaqueTexture ? alphaBits : _mm_setzero_si128();
  l.targetAlpha = p.opaqueTarget ? alphaBits : _mm_setzero_si128();
  l.vertexAlpha = p.alphaSource == 1;
  l.factor = _mm_set1_epi32(-1);
  l.alpha = _mm_setzero_si128();
  // The texel is multiplied by a factor per channel: the vertex colour
  // where the stage modulates, else 255, which changes nothing.
  Modulation modulation = Modulation::kNone;
  // Pixels whose alpha is the vertex's, alone or times the texel's, are
  // never opaque when the vertex alpha is the same below 255 everywhere.
  bool mayBeOpaque = true;
  if (p.modulateColor || p.alphaSource != 0) {
    bool constant = VertexColors(s, y, x0, n, k, colors);
    if (constant && p.alphaSource != 0 && (colors[0] >> 24) != 0xFF) mayBeOpaque = false;
    uint32_t used = (p.modulateColor ? kColorBits : 0u) | (p.alphaSource == 2 ? kAlphaBits : 0u);
    if (constant) {
      uint32_t f = (colors[0] & used) | ~used;
      l.alpha = _mm_set1_epi32(int(colors[0] & kAlphaBits));
      if ((f | kAlphaBits) == ~0u) {
        if (f != ~0u) modulation = Modulation::kAlpha;
        l.factor = _mm_set1_epi32(int(f >> 24));
      } else {
        modulation = Modulation::kAll;
        l.factor = _mm_set1_epi32(int(f));
      }
    } else {
      // Set up to a whole group of sixteen, which the loops may read.
      int rounded = (n + 15) & ~15;
      for (int i = 0; i < n; ++i) factors[i] = (colors[i] & used) | ~used;
      std::fill(factors + n, factors + rounded, ~0u);
      std::fill(colors + n, colors + rounded, 0u);
      l.factors = factors;
      l.colors = colors;
      modulation = Modulation::kAll;
    }
  }
  // Lanes b, g, r, a of two pixels: which of them the blend weighs by alpha.
  l.timesAlpha = _mm_set_epi16(p.alphaTimesAlpha ? -1 : 0, p.colorTimesAlpha ? -1 : 0, p.colorTimesAlpha ? -1 : 0,
                               p.colorTimesAlpha ? -1 : 0, p.alphaTimesAlpha ? -1 : 0, p.colorTimesAlpha ? -1 : 0,
                               p.colorTimesAlpha ? -1 : 0, p.colorTimesAlpha ? -1 : 0);
  Weighing weighing = p.colorTimesAlpha == p.alphaTimesAlpha
                          ? (p.colorTimesAlpha ? Weighing::kByAlpha : Weighing::kNone)
                          : Weighing::kMixed;
  auto* row = reinterpret_cast<uint32_t*>(state.target->Row(uint32_t(y))) + x0;
  switch (modulation) {
    case Modulation::kNone:
      return PixelsModulated<Modulation::kNone>(p.blend, weighing, mayBeOpaque, l, texels, row, n);
    case Modulation::kAlpha:
      return PixelsModulated<Modulation::kAlpha>(p.blend, weighing, mayBeOpaque, l, texels, row, n);
    case Modulation::kAll:
      return PixelsModulated<Modulation::kAll>(p.blend, weighing, mayBeOpaque, l, texels, row, n);
  }
}

void IntegerSpan(const DrawState& state, const PixelSetup& s, int y, int x0, int n, SpanScratch& k) {
  alignas(16) uint32_t fetched[kSpanWidth];
  IntegerFinish(state, s, y, x0, n, k, SpanTexels(state, s, y, x0, n, k, fetched));
}

}  // namespace

void ChooseIntegerPath(DrawState& state) {
  IntegerPath p;
  const StageState& st = state.stages[0];
  const SamplerUnit& unit = state.samplers[0];
  const BlendState& b = state.blend;
  D3DFORMAT target = state.target->format;
  bool levels = unit.NeedsLod();
  bool texture8888 = unit.Bound() && !unit.volume && (levels || unit.maxMipLevel == 0) &&
                     (unit.format == D3DFMT_A8R8G8B8 || unit.format == D3DFMT_X8R8G8B8);
  bool colorOk = (st.colorOp == D3DTOP_SELECTARG1 && st.colorArg1 == D3DTA_TEXTURE) ||
                 (st.colorOp == D3DTOP_MODULATE && st.colorArg1 == D3DTA_TEXTURE && IsCurrent(st.colorArg2));
  int alphaSource = -1;
  if (st.alphaOp == D3DTOP_SELECTARG1 && st.alphaArg1 == D3DTA_TEXTURE) alphaSource = 0;
  if (st.alphaOp == D3DTOP_SELECTARG2 && IsCurrent(st.alphaArg2)) alphaSource = 1;
  if (st.alphaOp == D3DTOP_MODULATE && st.alphaArg1 == D3DTA_TEXTURE && IsCurrent(st.alphaArg2)) alphaSource = 2;
  bool blendOk = !b.enable || (b.op == D3DBLENDOP_ADD && b.destBlend == D3DBLEND_INVSRCALPHA &&
                               (b.srcBlend == D3DBLEND_SRCALPHA || b.srcBlend == D3DBLEND_ONE));
  if (b.enable && b.separateAlpha)
    blendOk = blendOk && b.opAlpha == D3DBLENDOP_ADD && b.destBlendAlpha == D3DBLEND_INVSRCALPHA &&
              (b.srcBlendAlpha == D3DBLEND_SRCALPHA || b.srcBlendAlpha == D3DBLEND_ONE);
  p.enabled = !state.shader && !state.lighting && texture8888 && colorOk && alphaSource >= 0 && blendOk &&
              b.writeMask == 0xF && state.stages[1].colorOp == D3DTOP_DISABLE &&
              (target == D3DFMT_A8R8G8B8 || target == D3DFMT_X8R8G8B8);
  p.modulateColor = st.colorOp == D3DTOP_MODULATE;
  p.alphaSource = alphaSource;
  p.blend = b.enable;
  p.colorTimesAlpha = b.srcBlend == D3DBLEND_SRCALPHA;
  p.alphaTimesAlpha = b.separateAlpha ? b.srcBlendAlpha == D3DBLEND_SRCALPHA : p.colorTimesAlpha;
  p.opaqueTarget = target == D3DFMT_X8R8G8B8;
  p.opaqueTexture = unit.format == D3DFMT_X8R8G8B8;
  p.linear = unit.magFilter != D3DTEXF_POINT;
  p.levels = levels;
  if (p.enabled && levels) p.magnified2 = MagnifiedFootprint2(unit);
  state.integer = p;
}

namespace {

// Whether the sampler reads the base level alone all over an affine
// triangle, whose coordinates move by the same steps at every pixel.
bool MagnifiedTriangle(const DrawState& state, const PixelSetup& setup) {
  int set = state.stages[0].texCoordSet;
  const Plane& pu = setup.attr[kAttrTexCoord + 2 * set];
  const Plane& pv = setup.attr[kAttrTexCoord + 2 * set + 1];
  return Magnified(state.samplers[0], state.integer.magnified2, pu.dx, pv.dx, pu.dy, pv.dy);
}

// Whether the general stage's float finish of a span gives what the integer
// finish gives, byte for byte. It does where the vertex colour is the same
// all over the triangle, white wherever it modulates the colour, and its
// alpha a byte's value over 255 that reaches the pixel as it is: as the
// pixel's alpha, or times texels that are all opaque. The pixel's alpha is
// then a byte's value in either finish; the colours are a texel's bytes
// as they are; and each finish rounds s * a + d * (1 - a), or s + d * (1 - a)
// for a source not weighed by its alpha, to the nearest byte, where the
// float error (a few units in the last place) stays far from the half that
// any such sum of byte products over 255 keeps from the rounding's turn.
bool FinishesAlike(const IntegerPath& p, const PixelSetup& s, const uint32_t* texels, int n) {
  const Plane* d = s.attr + kAttrDiffuse;
  for (int c = 0; c < 4; ++c)
    if (d[c].dx != 0.0f || d[c].dy != 0.0f) return false;
  if (p.modulateColor && !(d[0].a0 >= 1.0f && d[1].a0 >= 1.0f && d[2].a0 >= 1.0f)) return false;
  if (p.alphaSource == 0) return true;
  float alpha = std::min(std::max(d[3].a0, 0.0f), 1.0f);
  int byte = ToByte(alpha);
  if (!(alpha == float(byte) * kInv255)) return false;
  if (p.alphaSource == 1 || byte == 255 || p.opaqueTexture) return true;
  uint32_t all = ~0u;
  for (int i = 0; i < n; ++i) all &= texels[i];
  return (all & kAlphaBits) == kAlphaBits;
}

}  // namespace

void ShadeSpan(const DrawState& state, const PixelSetup& setup, int y, int x0, int count) {
  thread_local auto scratch = std::make_unique<SpanScratch>();
  SpanScratch& k = *scratch;
  const IntegerPath& p = state.integer;
  if (p.enabled && !setup.perspective && !p.levels) {
    IntegerSpan(state, setup, y, x0, count, k);
    return;
  }
  if (p.enabled && !setup.perspective && MagnifiedTriangle(state, setup)) {
    alignas(16) uint32_t fetched[kSpanWidth];
    const uint32_t* texels = SpanTexels(state, setup, y, x0, count, k, fetched);
    if (FinishesAlike(p, setup, texels, count)) {
      IntegerFinish(state, setup, y, x0, count, k, texels);
    } else {
      ShadeTexelsInFloat(state, setup, y, x0, count, texels);
    }
    return;
  }
  InterpolateAttributes(state, setup, y, x0, count, k);
  bool anyKilled = false;
  if (state.shader) {
    Shader(state, setup, count, k);
    if (state.shader->Kills()) anyKilled = std::any_of(k.killed, k.killed + count, [](bool killed) { return killed; });
  } else {
    FixedFunction(state, setup, count, k);
  }
  Write(state, y, x0, count, k, anyKilled);
}

}  // namespace winport::d3d9

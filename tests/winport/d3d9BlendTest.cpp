/*
 * Draws full quads through the Direct3D 9 device, reads the pixels back and compares them with
 * colours worked out here on the CPU. The first tests cover the fixed texture stages, the others
 * the blend factors, operations, write mask and target formats. Colours are packed with alpha in
 * the top byte, then red, green and blue. Device states stay set between draws, so loops that
 * reuse a device set again whatever their cases vary, and the background must be in place before
 * the blended quad. Tests on chosen colours mostly allow a difference of one per channel, while
 * those on random pixels demand the exact rounded value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/winport/d3d9TestDevice.h"

using namespace d3d9test;

namespace {

// The shift picks the channel: 24 alpha, 16 red, 8 green, 0 blue. For 0x80FF4020 a shift of 16
// gives 255.
int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// Channels are compared one by one because a difference of one in the packed number could hide a
// carry between them. The shift in the message tells which channel failed.
void ExpectColor(uint32_t got, uint32_t expected, const char* what) {
  for (int shift : {24, 16, 8, 0}) EXPECT_NEAR(Channel(got, shift), Channel(expected, shift), 1) << what << " " << shift;
}

// 8-bit channel products as the device computes them, rounded.
uint32_t Mul(uint32_t a, uint32_t b) {
  // For kTexel and kDiffuse: alpha 128 * 192 / 255 = 96.4, red 255 * 64 / 255 = 64, green 64 * 128
  // / 255 = 32.1 and blue 32 * 32 / 255 = 4.02, so the result is 0x60402004.
  uint32_t out = 0;
  for (int shift : {24, 16, 8, 0})
    out |= uint32_t(std::lround(Channel(a, shift) * Channel(b, shift) / 255.0)) << shift;
  return out;
}

// Within the texel, and within the diffuse colour, no two channels are equal, so a swapped channel
// shows up in the result.
constexpr uint32_t kTexel = 0x80FF4020;
constexpr uint32_t kDiffuse = 0xC0408020;
constexpr uint32_t kFactor = 0x40808080;

TEST(TextureStages, TheCombinationsTheDrawingCodeSetsGiveTheirColours) {
  TestDevice t(4, 4);
  ComPtr<IDirect3DTexture9> texture;
  texture.p = t.MakeTexture(4, 4, std::vector<uint32_t>(16, kTexel));
  IDirect3DDevice9Ex* d = t.Device();
  d->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
  // Stage 1 varies only in its colour operation; its arguments are fixed in the loop to the
  // current colour and the texture factor. With bound false the draw runs with a null texture.
  struct Case {
    const char* name;
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    DWORD stage1ColorOp;
    bool bound;
    uint32_t expected;
  };
  const uint32_t modulated = Mul(kTexel, kDiffuse);
  // Some results in numbers: "vertex alpha only" gives 0xC0402004, with the alpha of the vertex.
  // "complement" inverts the colour but not the alpha, so 0x80FF4020 becomes 0x8000BFDF. "second
  // stage" halves the texel's colour by the factor's 0x80 and gives 0x80802010; its alpha stays
  // 0x80 because no alpha operation is set for stage 1.
  const Case cases[] = {
      {"texture only", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT,
       D3DTOP_DISABLE, true, kTexel},
      {"modulate colour and alpha", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
       D3DTA_CURRENT, D3DTOP_DISABLE, true, modulated},
      {"vertex alpha only", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
       D3DTA_CURRENT, D3DTOP_DISABLE, true, (modulated & 0x00FFFFFF) | (kDiffuse & 0xFF000000)},
      {"texture colour, vertex alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE,
       D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, true, (kTexel & 0x00FFFFFF) | (modulated & 0xFF000000)},
      {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, true, (kTexel & 0xFF000000) | (~kTexel & 0x00FFFFFF)},
      {"alpha replicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, true, 0x80808080},
      {"second stage modulates by the factor", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, true, (kTexel & 0xFF000000) | (Mul(kTexel, kFactor) & 0xFFFFFF)},
      // With no texture bound a stage that reads it keeps the current
      // colour, which at stage 0 is the vertex colour.
      {"unbound texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_CURRENT, D3DTOP_DISABLE, false, kDiffuse},
      {"unbound, modulated", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
       D3DTA_CURRENT, D3DTOP_DISABLE, false, kDiffuse},
      {"diffuse", D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       D3DTOP_DISABLE, true, kDiffuse},
  };
  // One device serves all the cases, so each sets every stage state that another case may have
  // changed.
  for (const Case& c : cases) {
    d->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
    d->SetTextureStageState(1, D3DTSS_COLOROP, c.stage1ColorOp);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    d->SetTexture(0, c.bound ? texture.p : nullptr);
    // No case expects zero, so a quad that was not drawn cannot pass.
    t.Clear(0);
    t.FullQuad(kDiffuse);
    ExpectColor(t.Read().At(1, 1), c.expected, c.name);
  }
}

TEST(TextureStages, TheDefaultStatesModulateTheFirstTextureAndStopAfterIt) {
  TestDevice t(4, 4);
  ComPtr<IDirect3DTexture9> a, b;
  a.p = t.MakeTexture(4, 4, std::vector<uint32_t>(16, kTexel));
  // The second texture is opaque black: if stage 1 were active and modulated by it, the colour
  // would turn black.
  b.p = t.MakeTexture(4, 4, std::vector<uint32_t>(16, 0xFF000000));
  t.Device()->SetTexture(0, a);
  t.Device()->SetTexture(1, b);
  t.Clear(0);
  t.FullQuad(kDiffuse);
  // Colour is modulated but alpha comes from the texture alone: 0x80402004, not the 0x60 that a
  // product of the alphas would give.
  ExpectColor(t.Read().At(2, 2), (Mul(kTexel, kDiffuse) & 0xFFFFFF) | (kTexel & 0xFF000000), "defaults");
}

TEST(Blending, FactorsOperationsAndSeparateAlpha) {
  TestDevice t(4, 4);
  IDirect3DDevice9Ex* d = t.Device();
  constexpr uint32_t kDest = 0x80204080;
  constexpr uint32_t kSource = 0x40C08040;
  // The reference for the additive cases: both terms are weighted in floating point, summed, held
  // to 0 to 255 and rounded once. For "source over", red is 192 * 0.251 + 32 * 0.749 = 72.2, so
  // 72.
  auto mix = [](uint32_t src, uint32_t dst, double fs, double fd, int shift) {
    return std::lround(std::clamp(Channel(src, shift) * fs + Channel(dst, shift) * fd, 0.0, 255.0));
  };
  double sa = 0x40 / 255.0;
  // The three alpha fields matter only when separate is set; otherwise alpha follows the colour's
  // factors and operation, and the zeros in the table are ignored.
  struct Case {
    const char* name;
    DWORD src, dst, op;
    bool separate;
    DWORD srcAlpha, dstAlpha, opAlpha;
    uint32_t expected;
  };
  // Packs one expected pixel: fs and fd weigh red, green and blue, fsa and fda weigh alpha.
  auto compose = [&](double fs, double fd, double fsa, double fda) {
    return uint32_t(mix(kSource, kDest, fsa, fda, 24) << 24 | mix(kSource, kDest, fs, fd, 16) << 16 |
                    mix(kSource, kDest, fs, fd, 8) << 8 | mix(kSource, kDest, fs, fd, 0));
  };
  // The literal results follow channel by channel from 0x40C08040 over 0x80204080. Max and min
  // ignore the factors, so max is 0x80C08080 although its factors are those of "source over".
  // Reverse subtract takes source from destination and stops at zero: alpha 0x80 - 0x40 = 0x40,
  // red 0x20 - 0xC0 becomes 0.
  const Case cases[] = {
      {"source over", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false, 0, 0, 0,
       compose(sa, 1 - sa, sa, 1 - sa)},
      {"premultiplied over", D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false, 0, 0, 0,
       compose(1, 1 - sa, 1, 1 - sa)},
      {"straight colour, premultiplied alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, true,
       D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, compose(sa, 1 - sa, 1, 1 - sa)},
      {"max", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_MAX, false, 0, 0, 0, 0x80C08080},
      {"min", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, false, 0, 0, 0, 0x40204040},
      {"add", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, false, 0, 0, 0, 0xC0E0C0C0},
      {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, false, 0, 0, 0, 0x40000040},
      {"destination colour", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, false, 0, 0, 0,
       Mul(kSource, kDest)},
  };
  for (const Case& c : cases) {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, c.src);
    d->SetRenderState(D3DRS_DESTBLEND, c.dst);
    d->SetRenderState(D3DRS_BLENDOP, c.op);
    d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, c.separate);
    d->SetRenderState(D3DRS_SRCBLENDALPHA, c.srcAlpha);
    d->SetRenderState(D3DRS_DESTBLENDALPHA, c.dstAlpha);
    d->SetRenderState(D3DRS_BLENDOPALPHA, c.opAlpha);
    t.Clear(kDest);
    // No texture is bound here, so the vertex colour reaches the blending unchanged as the source.
    t.FullQuad(kSource);
    ExpectColor(t.Read().At(1, 1), c.expected, c.name);
  }
  // The colour write mask keeps the masked channels.
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
  t.Clear(kDest);
  t.FullQuad(kSource);
  // Alpha 0x40 and red 0xC0 come from the source; green 0x40 and blue 0x80 stay as cleared.
  ExpectColor(t.Read().At(1, 1), 0x40C04080, "write mask");
}

TEST(Blending, TargetsWithoutAlphaOrWithSixteenBitsPerChannel) {
  TestDevice t(4, 4, D3DFMT_X8R8G8B8);
  t.Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  t.Device()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  t.Device()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  t.Clear(0x00000000);
  t.FullQuad(0x80FFFFFF);
  // The target has no alpha to keep, so it must read as opaque although it was cleared with alpha
  // 0 and drawn with alpha 0x80.
  EXPECT_EQ(t.Read().At(0, 0) >> 24, 0xFFu);
  // Sixteen small additions survive in a precision target and not in an
  // 8-bit one.
  ComPtr<IDirect3DTexture9> precise;
  precise.p = t.MakeTarget(4, 4, D3DFMT_A16B16G16R16);
  ComPtr<IDirect3DSurface9> surface, back;
  precise->GetSurfaceLevel(0, &surface);
  // The device's own target is fetched before the loop replaces it, because it serves as the 8-bit
  // side of the comparison.
  t.Device()->GetRenderTarget(0, &back);
  t.Device()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  t.Device()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  for (IDirect3DSurface9* target : {surface.p, back.p}) {
    t.Device()->SetRenderTarget(0, target);
    t.Clear(0xFF000000);
    // Each quad adds 128 * 5 / 255 = 2.51 to a channel. An 8-bit target has to round that to 3
    // every time, a 16-bit one keeps the fraction.
    for (int i = 0; i < 16; ++i) t.FullQuad(0x05808080);
  }
  int precise16 = Channel(t.Read(surface).At(0, 0), 16);
  int coarse8 = Channel(t.Read(back).At(0, 0), 16);
  // The precise sum is 16 * 2.51 = 40.2, so about 40, while the 8-bit target drifts to 16 * 3 =
  // 48. The first is read after conversion to 8 bits, hence the tolerance.
  EXPECT_NEAR(precise16, std::lround(16 * 128 * (5 / 255.0)), 1);
  EXPECT_EQ(coarse8, 16 * 3);
}

// Textured draws blend in whole groups of pixels and one by one at the end
// of a row: every pixel must come out as the rounded formula gives it.
TEST(Blending, TexturedDrawsBlendEveryPixelAsTheRoundedFormula) {
  // 37 is no multiple of four or eight, so a row leaves pixels over after groups of either size.
  constexpr UINT kWidth = 37, kHeight = 3;
  TestDevice t(kWidth, kHeight);
  IDirect3DDevice9Ex* d = t.Device();
  std::vector<uint32_t> below = RandomPixels(kWidth * kHeight, 21), above = RandomPixels(kWidth * kHeight, 22);
  ComPtr<IDirect3DTexture9> first, second;
  first.p = t.MakeTexture(kWidth, kHeight, below);
  second.p = t.MakeTexture(kWidth, kHeight, above);
  // The two forms round in different places. With timesAlpha the whole sum is rounded once: s 200,
  // a 128, dst 100 gives 38300 / 255 = 150.2, so 150. Otherwise only the destination's part is
  // rounded, 49.8 to 50, and added to s for 250. The cap at 255 is needed because random colours
  // may exceed their alpha, which true premultiplied colours never do.
  auto over = [](int s, int a, int dst, bool timesAlpha) {
    if (timesAlpha) return int(std::lround((s * a + dst * (255 - a)) / 255.0));
    return std::min(255, s + int(std::lround(dst * (255 - a) / 255.0)));
  };
  struct Case {
    const char* name;
    DWORD src, srcAlpha;
  };
  const Case cases[] = {
      {"source over", D3DBLEND_SRCALPHA, D3DBLEND_SRCALPHA},
      {"premultiplied over", D3DBLEND_ONE, D3DBLEND_ONE},
      {"straight colour, premultiplied alpha", D3DBLEND_SRCALPHA, D3DBLEND_ONE},
  };
  for (const Case& c : cases) {
    // The background is drawn as a plain copy before blending is switched on. The expected values
    // use the texels in below directly, so this draw must leave them unchanged, also after a case
    // that had blending enabled.
    t.SetReplaceStates();
    d->SetTexture(0, first);
    t.FullQuad();
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, c.src);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_SRCBLENDALPHA, c.srcAlpha);
    d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
    d->SetTexture(0, second);
    t.FullQuad();
    Pixels out = t.Read();
    for (size_t i = 0; i < out.data.size(); ++i) {
      int a = Channel(above[i], 24);
      uint32_t expected = 0;
      for (int shift : {16, 8, 0})
        expected |= uint32_t(over(Channel(above[i], shift), a, Channel(below[i], shift), c.src == D3DBLEND_SRCALPHA))
                    << shift;
      // Alpha is its own source, so under D3DBLEND_SRCALPHA it is multiplied by itself: alpha 128
      // over 255 gives (16384 + 32385) / 255 = 191, while the factor one gives 128 + 127 = 255.
      expected |= uint32_t(over(a, a, Channel(below[i], 24), c.srcAlpha == D3DBLEND_SRCALPHA)) << 24;
      EXPECT_EQ(out.data[i], expected) << c.name << " at " << i;
    }
  }
}

// The same blends after a pixel shader, whose colours go the float way:
// the blur program with all its weight on the centre hands on each texel
// as it is. Rows of 61 pixels take whole groups of eight and a few more.
TEST(Blending, ShadedDrawsBlendEveryPixelAsTheRoundedFormula) {
  constexpr UINT kWidth = 61, kHeight = 3;
  std::vector<DWORD> tokens = LoadCompiledShader("gauss_blur_h7");
  ASSERT_FALSE(tokens.empty());
  auto over = [](int s, int a, int dst, bool timesAlpha) {
    if (timesAlpha) return int(std::lround((s * a + dst * (255 - a)) / 255.0));
    return std::min(255, s + int(std::lround(dst * (255 - a) / 255.0)));
  };
  // When separate is false srcAlpha has no effect, and the alpha channel takes the colour's source
  // factor.
  struct Case {
    const char* name;
    D3DFORMAT target;
    bool separate;
    DWORD src, srcAlpha;
  };
  const Case cases[] = {
      {"source over", D3DFMT_A8R8G8B8, false, D3DBLEND_SRCALPHA, D3DBLEND_SRCALPHA},
      {"premultiplied over", D3DFMT_A8R8G8B8, false, D3DBLEND_ONE, D3DBLEND_ONE},
      {"straight colour, premultiplied alpha", D3DFMT_A8R8G8B8, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {"premultiplied colour, straight alpha", D3DFMT_A8R8G8B8, true, D3DBLEND_ONE, D3DBLEND_SRCALPHA},
      {"source over a target without alpha", D3DFMT_X8R8G8B8, false, D3DBLEND_SRCALPHA, D3DBLEND_SRCALPHA},
      {"premultiplied over a target without alpha", D3DFMT_X8R8G8B8, false, D3DBLEND_ONE, D3DBLEND_ONE},
  };
  // Constant 0 has its one non-zero weight in the fourth component. Constant 1 is the width of a
  // texel, 1/61 of the texture, and what is sampled at that distance gets no weight.
  const float centre[4] = {0, 0, 0, 1}, step[4] = {1.0f / kWidth, 0, 0, 0};
  for (const Case& c : cases) {
    // The target's format differs between cases, so each gets a new device and no state carries
    // over.
    TestDevice t(kWidth, kHeight, c.target);
    IDirect3DDevice9Ex* d = t.Device();
    const std::vector<uint32_t> above = RandomPixels(kWidth * kHeight, 31);
    ComPtr<IDirect3DTexture9> first, second;
    first.p = t.MakeTexture(kWidth, kHeight, RandomPixels(kWidth * kHeight, 30));
    second.p = t.MakeTexture(kWidth, kHeight, above);
    t.SetReplaceStates();
    d->SetTexture(0, first);
    t.FullQuad();
    // The background is read back from the target and not taken from the texture, because a target
    // without alpha does not keep the texture's alpha.
    const Pixels below = t.Read();
    ComPtr<IDirect3DPixelShader9> shader;
    ASSERT_EQ(d->CreatePixelShader(tokens.data(), &shader), D3D_OK);
    d->SetPixelShader(shader);
    d->SetPixelShaderConstantF(0, centre, 1);
    d->SetPixelShaderConstantF(1, step, 1);
    // Texture and target have the same size, so samples fall on texel centres and linear filtering
    // must still return each texel exactly.
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, c.separate ? TRUE : FALSE);
    d->SetRenderState(D3DRS_SRCBLEND, c.src);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_SRCBLENDALPHA, c.srcAlpha);
    d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
    d->SetTexture(0, second);
    t.FullQuad();
    d->SetPixelShader(nullptr);
    Pixels out = t.Read();
    size_t wrong = 0;
    for (size_t i = 0; i < out.data.size(); ++i) {
      int a = Channel(above[i], 24);
      uint32_t expected = 0;
      for (int shift : {16, 8, 0})
        expected |= uint32_t(over(Channel(above[i], shift), a, Channel(below.data[i], shift), c.src == D3DBLEND_SRCALPHA))
                    << shift;
      // Without separate blending the alpha channel follows the colour's factor, so the choice of
      // formula must look at src.
      bool alphaTimesAlpha = c.separate ? c.srcAlpha == D3DBLEND_SRCALPHA : c.src == D3DBLEND_SRCALPHA;
      // A target without alpha reads as opaque whatever the blend gives.
      int alpha = c.target == D3DFMT_X8R8G8B8 ? 255 : over(a, a, Channel(below.data[i], 24), alphaTimesAlpha);
      expected |= uint32_t(alpha) << 24;
      // The counter grows with every wrong pixel but only the first five are printed, so a broken
      // blend does not flood the log and the check after the loop still reports the full number.
      if (out.data[i] != expected && wrong++ < 5)
        ADD_FAILURE() << c.name << " at " << i << ": " << std::hex << out.data[i] << " instead of " << expected;
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

}  // namespace

/*
 * Checks the embedded Direct3D 9 pixel shader programs and the code that decodes and runs them.
 * Token streams are first decoded directly, both the compiled programs and hand-made damaged ones.
 * The fixture then draws programs over a small target, reads the pixels back and holds them
 * against the same formula worked out on the CPU from the source texels. The last tests compare no
 * formula: they draw a program twice, once as it is and once padded with an idle instruction, and
 * demand identical pixels. Device state such as constants, samplers and bound textures stays set
 * between draws, so each test sets what its programs read before it draws.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/winport/d3d9TestDevice.h"
#include "winport/d3d9/d3d9_shader_tokens.h"
#include "winport/d3d9/shader_program.h"

using namespace d3d9test;
namespace w = winport::d3d9;

namespace {

// Side of the fixture's target and of the textures that Texture makes. Both being equal, a full
// quad puts texel (x, y) on pixel (x, y), which lets the formulas index the source by pixel
// position.
constexpr UINT kSide = 16;
constexpr UINT kLutSide = 32;
constexpr UINT kCurveSide = 256;

using Vec4 = std::array<float, 4>;

// Splits a packed A8R8G8B8 colour into floats in the order red, green, blue, alpha. For 0xB0C08040
// that gives 192/255, 128/255, 64/255 and 176/255.
Vec4 Unpack(uint32_t c) {
  return {float((c >> 16) & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float(c & 0xFF) / 255, float(c >> 24) / 255};
}

// The constant tables every compiled program must carry.
struct TableEntry {
  const char* name;
  // The D3DX register set: 2 stands for float constants, 3 for samplers. The index is the register
  // within that set, so {"Small", 3, 1} is s1 and {"amount", 2, 2} is c2.
  uint32_t set;
  uint32_t index;
};
// The register numbers are also what the drawing tests rely on: they set constants and bind
// textures by number, not by name, so a program compiled with another layout would be fed the
// wrong values.
const std::map<std::string, std::vector<TableEntry>> kTables = {
    {"unsharp", {{"samp", w::D3DXRS_SAMPLER, 0}, {"invsize", 2, 0}, {"Threshold", 2, 1}, {"amount", 2, 2}}},
    {"gauss_blur_h7", {{"s0", 3, 0}, {"data1", 2, 0}, {"data2", 2, 1}}},
    {"gauss_blur_v7", {{"s0", 3, 0}, {"data1", 2, 0}, {"data2", 2, 1}}},
    {"gauss_mix", {{"Big", 3, 0}, {"Small", 3, 1}, {"alpha", 2, 0}}},
    {"premul3", {{"s0", 3, 0}, {"s1", 3, 1}}},
    {"premul4", {{"s0", 3, 0}}},
    {"color_grading", {{"s0", 3, 0}, {"s1", 3, 1}, {"s2", 3, 2}, {"t", 2, 0}}},
    {"color_grade_linear", {{"s0", 3, 0}, {"s1", 3, 1}, {"s2", 3, 2}, {"t", 2, 0}}},
    {"color_grade_prem", {{"s0", 3, 0}, {"s1", 3, 1}, {"s2", 3, 2}, {"t", 2, 0}}},
    {"color_grade_linear_prem", {{"s0", 3, 0}, {"s1", 3, 1}, {"s2", 3, 2}, {"t", 2, 0}}},
    {"motion_blur", {{"s0", 3, 0}, {"s1", 3, 1}, {"t", 2, 0}}},
    {"videomask", {{"Y", 3, 0}, {"invert", 2, 0}}},
    {"color_grade_video", {{"Y", 3, 0}, {"U", 3, 1}, {"V", 3, 2}, {"s1", 3, 3}, {"s2", 3, 4}, {"t", 2, 0}}},
    {"color_grade_deinter",
     {{"Y", 3, 0}, {"U", 3, 1}, {"V", 3, 2}, {"s1", 3, 3}, {"s2", 3, 4}, {"t", 2, 0}, {"srcsizey", 2, 1},
      {"offsy", 2, 2}}},
    {"color_grade_chromakey",
     {{"Y", 3, 0}, {"U", 3, 1}, {"V", 3, 2}, {"s1", 3, 3}, {"s2", 3, 4}, {"t", 2, 0}, {"deltas", 2, 3},
      {"chromakey", 2, 4}}},
    {"color_grade_chroma_deinter",
     {{"Y", 3, 0}, {"U", 3, 1}, {"V", 3, 2}, {"s1", 3, 3}, {"s2", 3, 4}, {"t", 2, 0}, {"srcsizey", 2, 1},
      {"offsy", 2, 2}, {"deltas", 2, 3}, {"chromakey", 2, 4}}},
};

TEST(EmbeddedShaders, AreModel2ProgramsWithTheirConstantTables) {
  // A program added to or dropped from the table has to be matched by this count.
  ASSERT_EQ(kTables.size(), 16u);
  for (const auto& [name, entries] : kTables) {
    std::vector<DWORD> tokens = LoadCompiledShader(name);
    ASSERT_FALSE(tokens.empty()) << name;
    EXPECT_EQ(tokens[0], D3DPS_VERSION(2, 0)) << name;
    std::string error;
    auto program = w::ShaderProgram::Decode(tokens.data(), tokens.size(), &error);
    ASSERT_TRUE(program) << name << ": " << error;
    // The decoded program must account for the whole loaded stream, so words left over behind its
    // end would show here.
    EXPECT_EQ(program->TokenCount(), tokens.size()) << name;
    const auto& table = program->ConstantTable();
    // Equal sizes together with the search below make the match one to one in any order: each
    // expected entry has its own name, so an extra or a missing one cannot hide.
    ASSERT_EQ(table.size(), entries.size()) << name;
    for (const TableEntry& e : entries) {
      bool found = false;
      for (const auto& t : table)
        if (t.name == e.name && t.registerSet == e.set && t.registerIndex == e.index && t.registerCount == 1)
          found = true;
      EXPECT_TRUE(found) << name << " lacks " << e.name;
    }
  }
  // The colour-grading volumes are declared as such.
  auto program = w::ShaderProgram::Decode(LoadCompiledShader("color_grade_video").data(), 4096, nullptr);
  ASSERT_TRUE(program);
  // Register 3 is s1, the first lookup volume of this program, while register 0 is the flat Y
  // plane.
  EXPECT_TRUE(program->SamplerIsVolume(3));
  EXPECT_FALSE(program->SamplerIsVolume(0));
}

// Token helpers for hand-made programs.
constexpr uint32_t kEnd = 0x0000FFFF;
// The length counts the tokens that follow the opcode, not the opcode itself: a mov has 2, its
// destination and its source, and a mad has 4.
uint32_t Op(uint32_t opcode, uint32_t length) { return opcode | (length << w::D3DSI_INSTLENGTH_SHIFT); }
// One mask bit per channel, so the default 0xF writes all four.
uint32_t Dst(uint32_t type, uint32_t index, uint32_t mask = 0xF) {
  return w::D3DSP_PARAMETER_BIT | w::MakeRegisterType(type) | index | (mask << w::D3DSP_WRITEMASK_SHIFT);
}
// The swizzle is expected already in its bit position, as 0x1B0000 is, whereas the modifier is a
// plain number that gets shifted here. Mixing the two up would set bits of another field.
uint32_t Src(uint32_t type, uint32_t index, uint32_t swizzle = w::D3DSP_NOSWIZZLE, uint32_t modifier = 0) {
  return w::D3DSP_PARAMETER_BIT | w::MakeRegisterType(type) | index | swizzle | (modifier << w::D3DSP_SRCMOD_SHIFT);
}

// Each stream breaks one rule of the format, and Decode must answer with no program and a message
// for it. Streams that do reach an end token are also given to CreatePixelShader, which must
// refuse them too.
TEST(ShaderDecoder, RefusesDamagedTokenStreams) {
  const uint32_t version = D3DPS_VERSION(2, 0);
  const uint32_t movOut = Op(w::D3DSIO_MOV, 2);
  struct Case {
    const char* name;
    std::vector<uint32_t> tokens;
  };
  // The register cases sit just past the model 2 limits: r12 follows the last temporary r11, and
  // c32 the last constant c31. The m4x4 case names only c30 but reads four rows, c30 to c33. The
  // comment case announces 50 tokens with one left, and the last case claims a 28 byte table
  // header inside a comment of 3 tokens, 12 bytes.
  const Case cases[] = {
      {"empty", {}},
      {"vertex shader", {D3DVS_VERSION(2, 0), kEnd}},
      {"model 3", {D3DPS_VERSION(3, 0), kEnd}},
      {"no end", {version, movOut, Dst(w::D3DSPR_COLOROUT, 0), Src(w::D3DSPR_CONST, 0)}},
      {"truncated", {version, movOut, Dst(w::D3DSPR_COLOROUT, 0)}},
      {"temp out of range", {version, movOut, Dst(w::D3DSPR_TEMP, 12), Src(w::D3DSPR_CONST, 0), kEnd}},
      {"constant out of range", {version, movOut, Dst(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_CONST, 32), kEnd}},
      {"unknown opcode", {version, Op(200, 2), Dst(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_CONST, 0), kEnd}},
      {"length mismatch", {version, Op(w::D3DSIO_MOV, 3), Dst(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_CONST, 0), 0, kEnd}},
      {"comment past the end", {version, w::D3DSIO_COMMENT | (50u << w::D3DSI_COMMENTSIZE_SHIFT), kEnd}},
      {"write to a constant", {version, movOut, Dst(w::D3DSPR_CONST, 0), Src(w::D3DSPR_CONST, 1), kEnd}},
      {"texld without sampler",
       {version, Op(w::D3DSIO_TEX, 3), Dst(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_TEXTURE, 0), Src(w::D3DSPR_TEMP, 0), kEnd}},
      {"sampler as a value", {version, movOut, Dst(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_SAMPLER, 0), kEnd}},
      {"matrix past the constants",
       {version, Op(w::D3DSIO_M4x4, 3), Dst(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_TEMP, 0), Src(w::D3DSPR_CONST, 30),
        kEnd}},
      {"constant table past the comment",
       {version, w::D3DSIO_COMMENT | (3u << w::D3DSI_COMMENTSIZE_SHIFT), w::kConstantTableFourCC, 28, 0, kEnd}},
  };
  TestDevice t(4, 4);
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(w::ShaderProgram::Decode(c.tokens.data(), c.tokens.size(), &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // The device reads up to the end token, as Direct3D does, so only
    // streams whose parts stay before it are handed to it.
    bool bounded = std::string(c.name) != "comment past the end";
    // The test of the last token leaves out the streams "no end" and "truncated".
    // CreatePixelShader takes no length, so it would read on past their vectors.
    if (bounded && !c.tokens.empty() && c.tokens.back() == kEnd) {
      ComPtr<IDirect3DPixelShader9> shader;
      EXPECT_EQ(t.Device()->CreatePixelShader(c.tokens.data(), &shader), D3DERR_INVALIDCALL) << c.name;
      // A refused creation must leave the output pointer null.
      EXPECT_EQ(shader.p, nullptr);
    }
  }
  // The counterpart to the cases above: a mov between registers in range is accepted, so the
  // refusals come from the damage and not from the way the streams are built.
  std::vector<uint32_t> good = {version, movOut, Dst(w::D3DSPR_COLOROUT, 0), Src(w::D3DSPR_CONST, 0), kEnd};
  ComPtr<IDirect3DPixelShader9> shader;
  ASSERT_EQ(t.Device()->CreatePixelShader(good.data(), &shader), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
  // With a null buffer GetFunction only reports the size, in bytes: 5 tokens make 20.
  EXPECT_EQ(size, good.size() * 4);
}

// Draws one full-target quad with a program and answers the picture.
class ShaderFixture : public ::testing::Test {
 public:
  // The inverse of Unpack. Values are clamped to 0..1 first and then rounded to the nearest step,
  // so 0.5 becomes 127.5 and is stored as 128. It is public because Premultiplied, outside the
  // fixture, packs with it too.
  static uint32_t Pack(const Vec4& c) {
    auto q = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return q(c[3]) << 24 | q(c[0]) << 16 | q(c[1]) << 8 | q(c[2]);
  }

 protected:
  ShaderFixture() : t_(kSide, kSide) {}

  // Binds a texture with linear filtering and clamped addresses. The clamping matters to the
  // formulas: a tap beyond the edge reads the edge texel, which is what At does on the CPU side.
  void Bind(DWORD stage, IDirect3DBaseTexture9* texture) {
    IDirect3DDevice9Ex* d = t_.Device();
    d->SetTexture(stage, texture);
    d->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    for (auto a : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
      d->SetSamplerState(stage, a, D3DTADDRESS_CLAMP);
  }

  // Loads a compiled program by name and draws it. The check is an EXPECT because gtest's fatal
  // assertions work only in functions that return void.
  Pixels Draw(const std::string& name, const std::map<UINT, Vec4>& constants, D3DCOLOR color) {
    std::vector<DWORD> tokens = LoadCompiledShader(name);
    EXPECT_FALSE(tokens.empty()) << name;
    return Draw(tokens, name, constants, color);
  }

  // Sets the constants, draws one quad over a cleared target and reads it back. Only the registers
  // named in the map are written; others keep what an earlier draw gave them. The program is
  // unbound again before the local pointer to it goes out of scope.
  Pixels Draw(const std::vector<DWORD>& tokens, const std::string& name, const std::map<UINT, Vec4>& constants,
              D3DCOLOR color) {
    ComPtr<IDirect3DPixelShader9> shader;
    EXPECT_EQ(t_.Device()->CreatePixelShader(tokens.data(), &shader), D3D_OK) << name;
    for (const auto& [reg, value] : constants) t_.Device()->SetPixelShaderConstantF(reg, value.data(), 1);
    t_.Device()->SetPixelShader(shader);
    // Clearing to 0 keeps an earlier picture from passing for this one where the quad should paint
    // nothing new.
    t_.Clear(0);
    t_.FullQuad(color);
    t_.Device()->SetPixelShader(nullptr);
    return t_.Read();
  }

  // Makes a texture of the target's size; pixels must hold kSide * kSide entries in rows. The
  // returned pointer is borrowed: the reference stays in owned_ and is released with the fixture.
  IDirect3DTexture9* Texture(const std::vector<uint32_t>& pixels, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    owned_.push_back(t_.MakeTexture(kSide, kSide, pixels, format));
    return static_cast<IDirect3DTexture9*>(owned_.back());
  }

  // A lookup volume whose texel (i, j, k) holds f(i / 31, j / 31, k / 31),
  // so that its trilinear filter is exactly f of the coordinates.
  IDirect3DVolumeTexture9* Lut(const std::function<Vec4(float, float, float)>& f) {
    // The order of the loops is the order of the texels: i along a row runs fastest, then j, then
    // k through the slices, so texel (i, j, k) lies at (k * 32 + j) * 32 + i.
    std::vector<uint32_t> texels;
    for (UINT k = 0; k < kLutSide; ++k)
      for (UINT j = 0; j < kLutSide; ++j)
        for (UINT i = 0; i < kLutSide; ++i) texels.push_back(Pack(f(i / 31.0f, j / 31.0f, k / 31.0f)));
    owned_.push_back(t_.MakeVolume(kLutSide, kLutSide, kLutSide, texels));
    return static_cast<IDirect3DVolumeTexture9*>(owned_.back());
  }

  // A 256 x 256 curve table whose texel (i, j) holds f(i / 255).
  IDirect3DTexture9* Curves(const std::function<Vec4(float)>& f) {
    // All rows are alike, so the second coordinate a program samples with makes no difference.
    std::vector<uint32_t> texels;
    for (UINT j = 0; j < kCurveSide; ++j)
      for (UINT i = 0; i < kCurveSide; ++i) texels.push_back(Pack(f(i / 255.0f)));
    owned_.push_back(t_.MakeTexture(kCurveSide, kCurveSide, texels));
    return static_cast<IDirect3DTexture9*>(owned_.back());
  }

  // Compares a picture with the formula per pixel, within tolerance steps.
  void Expect(const Pixels& p, const std::function<Vec4(UINT, UINT)>& formula, float tolerance, const char* what) {
    // Raised only when a channel is off, since && stops before it otherwise. After five reports
    // for a picture the rest stay silent, and the test has failed by then anyway.
    int bad = 0;
    for (UINT y = 0; y < kSide; ++y)
      for (UINT x = 0; x < kSide; ++x) {
        Vec4 got = Unpack(p.At(x, y)), want = formula(x, y);
        for (int c = 0; c < 4; ++c)
          if (std::fabs(got[size_t(c)] - std::clamp(want[size_t(c)], 0.0f, 1.0f)) > tolerance / 255 && bad++ < 5)
            ADD_FAILURE() << what << " at " << x << "," << y << " channel " << c << ": " << got[size_t(c)] * 255
                          << " instead of " << want[size_t(c)] * 255;
      }
  }

  // The body of a destructor runs before the members are destroyed, so the textures are released
  // while the device in t_ still exists.
  ~ShaderFixture() override {
    for (auto* o : owned_) o->Release();
  }

  TestDevice t_;
  // Flat textures and volumes share this list through their common base interface; the makers cast
  // back to the type they created.
  std::vector<IDirect3DBaseTexture9*> owned_;
};

// Reads a texel the way clamped addressing does: At(p, -1, 0) gives texel (0, 0) and At(p, 16, 0)
// gives texel (15, 0).
Vec4 At(const std::vector<uint32_t>& p, int x, int y) {
  x = std::clamp(x, 0, int(kSide) - 1);
  y = std::clamp(y, 0, int(kSide) - 1);
  return Unpack(p[size_t(y) * kSide + size_t(x)]);
}

// The vertex colour has four different channels, about 0.75, 0.50, 0.25 and 0.69 for red, green,
// blue and alpha, so a swapped channel shows. Formulas without kVc, such as those of the blurs,
// thereby also check that the vertex colour leaves the result alone.
constexpr D3DCOLOR kVertex = 0xB0C08040;
const Vec4 kVc = Unpack(kVertex);

TEST_F(ShaderFixture, UnsharpMatchesItsFormula) {
  auto px = RandomPixels(kSide * kSide, 1);
  Bind(0, Texture(px));
  struct Case {
    float threshold, amount;
  };
  for (const Case& c : {Case{0, 0.7f}, Case{0.05f, 1.5f}, Case{0, 0}}) {
    // An invsize of 1 / 16 moves a tap by one whole texel, so each tap falls on a texel centre and
    // linear filtering returns that texel unmixed.
    Pixels p = Draw("unsharp", {{0, {1.0f / kSide, 1.0f / kSide, 0, 0}}, {1, {c.threshold, 0, 0, 0}},
                                {2, {c.amount, 0, 0, 0}}},
                    kVertex);
    Expect(
        p,
        [&](UINT x, UINT y) {
          Vec4 centre = At(px, int(x), int(y)), out = centre;
          for (int ch = 0; ch < 3; ++ch) {
            auto k = [&](int dx, int dy) { return At(px, int(x) + dx, int(y) + dy)[size_t(ch)]; };
            // A 3 x 3 kernel with weights 4 for the centre, 2 for the sides and 1 for the corners;
            // they add up to 4 + 8 + 4 = 16.
            float blur = (4 * centre[size_t(ch)] + 2 * (k(1, 0) + k(-1, 0) + k(0, 1) + k(0, -1)) +
                          (k(1, 1) + k(-1, -1) + k(1, -1) + k(-1, 1))) /
                         16;
            float d = centre[size_t(ch)] - blur;
            // The difference counts from the threshold on, inclusive, and each channel decides for
            // itself. With centre 0.5, blur 0.4, threshold 0.05 and amount 1.5 the result is 0.5 +
            // 1.5 * 0.1 = 0.65; below the threshold the centre stays. Alpha is taken from the
            // centre unchanged.
            if (std::fabs(d) - c.threshold >= 0) out[size_t(ch)] = centre[size_t(ch)] + c.amount * d;
          }
          return out;
        },
        1.5f, "unsharp");
    // Here the pixels must match bit for bit, which is stricter than the tolerance above.
    if (c.amount == 0) {
      EXPECT_EQ(p.data, px) << "amount 0 is the identity";
    }
  }
}

TEST_F(ShaderFixture, GaussianBlursMatchTheirFormulaAndCopyWithTheCentreWeight) {
  auto px = RandomPixels(kSide * kSide, 2);
  Bind(0, Texture(px));
  const float g = 0.8f;
  // Ordered from the outermost tap to the centre. The kernel is blended with the unblurred pixel
  // by g, and the sum stays 1: twice the outer three gives 0.8 * 0.705456, and the centre is 0.2 +
  // 0.8 * 0.294544 = 0.435635.
  const Vec4 weights = {g * 0.065722f, g * 0.108356f, g * 0.17865f, (1 - g) + g * 0.294544f};
  for (bool horizontal : {true, false}) {
    const char* name = horizontal ? "gauss_blur_h7" : "gauss_blur_v7";
    // The step goes into the x component of c1 for both programs, whether they walk along u or
    // along v.
    Pixels p = Draw(name, {{0, weights}, {1, {1.0f / kSide, 0, 0, 0}}}, kVertex);
    Expect(
        p,
        [&](UINT x, UINT y) {
          Vec4 sum = {0, 0, 0, 0};
          // Four constants serve seven taps, as the outer three are used on both sides of the
          // centre. Alpha is blurred like the colours.
          const float w[7] = {weights[0], weights[1], weights[2], weights[3], weights[2], weights[1], weights[0]};
          for (int k = -3; k <= 3; ++k) {
            Vec4 s = horizontal ? At(px, int(x) + k, int(y)) : At(px, int(x), int(y) + k);
            for (int c = 0; c < 4; ++c) sum[size_t(c)] += w[k + 3] * s[size_t(c)];
          }
          return sum;
        },
        1.5f, name);
    // With all the weight on the centre the blur becomes a copy, and it has to be an exact one.
    p = Draw(name, {{0, {0, 0, 0, 1}}, {1, {1.0f / kSide, 0, 0, 0}}}, kVertex);
    EXPECT_EQ(p.data, px) << name << " with weights (0, 0, 0, 1)";
  }
}

// The blur programs run as one row filter; with one more instruction, which
// changes nothing they compute, they go through the interpreter, and every
// pixel must come out the same, for steps of whole and of broken texels.
TEST_F(ShaderFixture, GaussianBlursGiveTheInterpretersPixelsExactly) {
  auto px = RandomPixels(kSide * kSide, 13);
  Bind(0, Texture(px));
  const Vec4 weights = {0.065722f, 0.108356f, 0.17865f, 0.294544f};
  for (const char* name : {"gauss_blur_h7", "gauss_blur_v7"}) {
    std::vector<DWORD> tokens = LoadCompiledShader(name);
    ASSERT_FALSE(tokens.empty());
    // The old end token must go before anything is appended, or the decoder would stop ahead of
    // the extra mov. That mov copies c0 into r8, and a new end token closes the stream.
    std::vector<DWORD> padded(tokens.begin(), tokens.end() - 1);
    for (uint32_t token : {Op(w::D3DSIO_MOV, 2), Dst(w::D3DSPR_TEMP, 8), Src(w::D3DSPR_CONST, 0), kEnd})
      padded.push_back(token);
    // Divided by kSide below, so 1 lands the taps on texel centres while 2.5 and 0.37 put them
    // between texels, where the linear filter mixes neighbours and the point filter has to pick
    // one.
    for (float step : {1.0f, 2.5f, 0.37f}) {
      for (DWORD filter : {D3DTEXF_LINEAR, D3DTEXF_POINT}) {
        // Overrides the linear filter that Bind set. Bind is not called again inside the loops, so
        // the choice holds for both draws.
        t_.Device()->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        t_.Device()->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        std::map<UINT, Vec4> constants = {{0, weights}, {1, {step / kSide, 0, 0, 0}}};
        Pixels filtered = Draw(tokens, name, constants, kVertex);
        Pixels interpreted = Draw(padded, name, constants, kVertex);
        EXPECT_EQ(filtered.data, interpreted.data) << name << " step " << step << " filter " << filter;
      }
    }
  }
}

// Both programs combine the pictures at stages 0 and 1 pixel by pixel, and they share the two
// bindings made here.
TEST_F(ShaderFixture, GaussMixAndMotionBlurMatchTheirFormulas) {
  auto big = RandomPixels(kSide * kSide, 3), small = RandomPixels(kSide * kSide, 4);
  Bind(0, Texture(big));
  Bind(1, Texture(small));
  // The constant is the share of the second picture: 0.3 of Small from stage 1 and 0.7 of Big from
  // stage 0.
  Pixels p = Draw("gauss_mix", {{0, {0.3f, 0, 0, 0}}}, kVertex);
  Expect(
      p,
      [&](UINT x, UINT y) {
        Vec4 b = At(big, int(x), int(y)), s = At(small, int(x), int(y)), out;
        for (int c = 0; c < 4; ++c) out[size_t(c)] = 0.3f * s[size_t(c)] + 0.7f * b[size_t(c)];
        return out;
      },
      1.0f, "gauss_mix");
  // With a share of 0 the first picture must come back bit for bit.
  EXPECT_EQ(Draw("gauss_mix", {{0, {0, 0, 0, 0}}}, kVertex).data, big);
  // The first component scales the picture at stage 1 before the sum, the second scales the sum:
  // two white pixels give (1 + 0.6) * 0.4 = 0.64.
  p = Draw("motion_blur", {{0, {0.6f, 0.4f, 0, 0}}}, kVertex);
  Expect(
      p,
      [&](UINT x, UINT y) {
        Vec4 a = At(big, int(x), int(y)), f = At(small, int(x), int(y)), out;
        for (int c = 0; c < 4; ++c) out[size_t(c)] = (a[size_t(c)] + 0.6f * f[size_t(c)]) * 0.4f;
        return out;
      },
      1.0f, "motion_blur");
  // A factor of 1 and a scale of 0.5 make a plain average. The tolerance of 0.51 just admits the
  // rounding of an odd sum: bytes 3 and 4 average to 3.5, and either neighbour passes.
  p = Draw("motion_blur", {{0, {1, 0.5f, 0, 0}}}, kVertex);
  Expect(
      p,
      [&](UINT x, UINT y) {
        Vec4 a = At(big, int(x), int(y)), f = At(small, int(x), int(y)), out;
        for (int c = 0; c < 4; ++c) out[size_t(c)] = (a[size_t(c)] + f[size_t(c)]) / 2;
        return out;
      },
      0.51f, "motion_blur (1, 0.5) averages");
}

// The expected result for mask m, premultiplied content k and vertex colour vc, of which only
// alpha is used. grey is 1 when the three mask channels are equal and 0 when two of them differ by
// 1. A mask of 0.5 in each channel therefore leaves the straight colour alone and halves the
// alpha, while a pure red mask has grey 0 and multiplies the colour by the mask.
Vec4 Premul3(const Vec4& m, const Vec4& k, const Vec4& vc) {
  float grey = (1 - std::fabs(m[0] - m[1])) * (1 - std::fabs(m[1] - m[2])) * (1 - std::fabs(m[2] - m[0]));
  // The floor keeps the division finite at alpha 0. Premultiplied colour is 0 there as well, so
  // the product stays 0.
  float inv = 1 / std::max(k[3], 1e-6f);
  Vec4 out;
  for (int c = 0; c < 3; ++c) out[size_t(c)] = k[size_t(c)] * (grey + (1 - grey) * m[size_t(c)]) * inv;
  out[3] = k[3] * std::max({m[0], m[1], m[2]}) * vc[3];
  return out;
}

// Premultiplied pixels: colour never above alpha, some fully transparent.
std::vector<uint32_t> Premultiplied(uint32_t seed) {
  auto px = RandomPixels(kSide * kSide, seed);
  for (size_t i = 0; i < px.size(); ++i) {
    Vec4 c = Unpack(px[i]);
    // Every seventh pixel loses its alpha before the multiplication, so its colour becomes 0 too
    // and the pixel is a valid premultiplied one.
    if (i % 7 == 0) c[3] = 0;
    for (int ch = 0; ch < 3; ++ch) c[size_t(ch)] *= c[3];
    px[i] = ShaderFixture::Pack(c);
  }
  return px;
}

TEST_F(ShaderFixture, PremultipliedProgramsMatchTheirFormulasAndGiveZeroForZeroAlpha) {
  auto mask = RandomPixels(kSide * kSide, 5), content = Premultiplied(6);
  Bind(0, Texture(mask));
  Bind(1, Texture(content));
  Pixels p = Draw("premul3", {}, kVertex);
  Expect(
      p, [&](UINT x, UINT y) { return Premul3(At(mask, int(x), int(y)), At(content, int(x), int(y)), kVc); }, 2.0f,
      "premul3");
  // A white mask gives the content's straight colour at its alpha times the
  // opacity; a red one multiplies the colour by red.
  for (uint32_t m : {0xFFFFFFFFu, 0xFFFF0000u}) {
    Bind(0, Texture(std::vector<uint32_t>(kSide * kSide, m)));
    p = Draw("premul3", {}, kVertex);
    Expect(
        p,
        [&](UINT x, UINT y) {
          Vec4 k = At(content, int(x), int(y)), out;
          for (int c = 0; c < 3; ++c)
            out[size_t(c)] = k[3] > 0 ? k[size_t(c)] / k[3] * (m == 0xFFFFFFFFu || c == 0 ? 1.0f : 0.0f) : 0.0f;
          out[3] = k[3] * kVc[3];
          return out;
        },
        2.0f, m == 0xFFFFFFFFu ? "premul3 white mask" : "premul3 red mask");
  }
  // premul4 reads only s0, so the content moves to stage 0 and stage 1 is emptied.
  Bind(0, Texture(content));
  Bind(1, nullptr);
  p = Draw("premul4", {}, kVertex);
  Expect(
      p,
      [&](UINT x, UINT y) {
        Vec4 px = At(content, int(x), int(y)), out;
        // The colour is divided by its own alpha, tinted by the vertex colour and multiplied by
        // the new alpha. Red 0.25 at alpha 0.5 is 0.5 straight; the new alpha is 0.5 * 0.69 =
        // 0.345, and the result about 0.5 * 0.753 * 0.345 = 0.13.
        float a = px[3] * kVc[3];
        for (int c = 0; c < 3; ++c) out[size_t(c)] = px[3] > 0 ? px[size_t(c)] / px[3] * kVc[size_t(c)] * a : 0;
        out[3] = a;
        return out;
      },
      2.0f, "premul4");
}

// The channels are rotated, so a program that mixes up the axes of the volume gives a visibly
// different colour.
Vec4 LutA(float r, float g, float b) { return {g, b, r, 1}; }
// Linear in each coordinate taken alone, the product g * b included, which is what lets trilinear
// filtering reproduce it between the texels.
Vec4 LutB(float r, float g, float b) { return {1 - r, g * b, 0.5f * b, 1}; }
// Each channel follows another line, so a lookup that reads the wrong channel of the table shows.
Vec4 CurveA(float v) { return {v, 1 - v, 0.5f * v, 1}; }
Vec4 CurveB(float v) { return {1 - 0.5f * v, 0.25f + 0.5f * v, v, 1}; }

// Runs four programs through one formula with two switches: whether the source is premultiplied,
// and whether the tables are curves per channel or volumes looked up by the whole colour.
TEST_F(ShaderFixture, ColourGradingProgramsMatchTheirFormulas) {
  auto px = RandomPixels(kSide * kSide, 7), prem = Premultiplied(8);
  IDirect3DVolumeTexture9* lutA = Lut(LutA);
  IDirect3DVolumeTexture9* lutB = Lut(LutB);
  IDirect3DTexture9* curveA = Curves(CurveA);
  IDirect3DTexture9* curveB = Curves(CurveB);
  // The share of the second table; the first gets 1 - t = 0.65.
  const float t = 0.35f;
  struct Case {
    const char* name;
    bool premultiplied;
    bool linear;
  };
  const Case cases[] = {{"color_grading", false, false},
                        {"color_grade_linear", false, true},
                        {"color_grade_prem", true, false},
                        {"color_grade_linear_prem", true, true}};
  for (const Case& c : cases) {
    const auto& source = c.premultiplied ? prem : px;
    Bind(0, Texture(source));
    // Curves are flat textures and lookup tables are volumes. The cast gives both arms of the
    // choice the common base type that Bind takes.
    Bind(1, c.linear ? static_cast<IDirect3DBaseTexture9*>(curveA) : lutA);
    Bind(2, c.linear ? static_cast<IDirect3DBaseTexture9*>(curveB) : lutB);
    Pixels p = Draw(c.name, {{0, {t, 0, 0, 0}}}, kVertex);
    Expect(
        p,
        [&](UINT x, UINT y) {
          Vec4 s = At(source, int(x), int(y));
          float alpha = s[3] * kVc[3];
          Vec4 q;
          for (int ch = 0; ch < 3; ++ch) {
            // A premultiplied source is made straight before the lookup, with the same floor
            // against alpha 0 as in Premul3.
            float straight = c.premultiplied ? s[size_t(ch)] / std::max(s[3], 1e-6f) : s[size_t(ch)];
            q[size_t(ch)] = straight * kVc[size_t(ch)];
          }
          Vec4 a, b;
          if (c.linear) {
            for (int ch = 0; ch < 3; ++ch) {
              // Lookups beyond 0..1 read the edge of the table because addressing is clamped, so
              // the formula clamps the coordinate.
              float v = std::clamp(q[size_t(ch)], 0.0f, 1.0f);
              // Each channel goes through its own curve at its own value, unlike the volumes,
              // whose result depends on all three channels together.
              a[size_t(ch)] = CurveA(v)[size_t(ch)];
              b[size_t(ch)] = CurveB(v)[size_t(ch)];
            }
          } else {
            auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
            a = LutA(clamp(q[0]), clamp(q[1]), clamp(q[2]));
            b = LutB(clamp(q[0]), clamp(q[1]), clamp(q[2]));
          }
          Vec4 out;
          for (int ch = 0; ch < 3; ++ch) {
            out[size_t(ch)] = t * b[size_t(ch)] + (1 - t) * a[size_t(ch)];
            // Programs with premultiplied input also give premultiplied output, while the others
            // leave the colour straight beside the same alpha.
            if (c.premultiplied) out[size_t(ch)] *= alpha;
          }
          out[3] = alpha;
          return out;
        },
        2.5f, c.name);
  }
}

// The same volumes as above are now looked up with raw Y, U and V samples from three one-channel
// planes. Two switches add the rebuilding of rows from one field and an alpha that depends on the
// distance to a key colour.
TEST_F(ShaderFixture, VideoProgramsMatchTheirFormulas) {
  auto yPlane = RandomPixels(kSide * kSide, 9), uPlane = RandomPixels(kSide * kSide, 10),
       vPlane = RandomPixels(kSide * kSide, 11);
  Bind(0, Texture(yPlane, D3DFMT_L8));
  Bind(1, Texture(uPlane, D3DFMT_L8));
  Bind(2, Texture(vPlane, D3DFMT_L8));
  Bind(3, Lut(LutA));
  Bind(4, Lut(LutB));
  // The planes are made as 32 bit pixels and converted to L8 by MakeTexture; the formulas take the
  // red channel of the source as the luminance.
  auto luma = [](const std::vector<uint32_t>& plane, int x, int y) { return At(plane, x, y)[0]; };
  const float t = 0.6f;
  const float threshold = 0.2f;
  const Vec4 key = {0.4f, 0.55f, 0, 0};
  // The volume's axes are V, U, Y in that order: V picks the texel along the row, U the row and Y
  // the slice.
  auto graded = [&](float y, float u, float v) {
    Vec4 a = LutA(v, u, y), b = LutB(v, u, y), out;
    for (int c = 0; c < 3; ++c) out[size_t(c)] = t * b[size_t(c)] + (1 - t) * a[size_t(c)];
    return out;
  };
  // The signed differences of u and v are added before the absolute value is taken, then halved.
  // From the threshold on the pixel keeps the vertex alpha; below it alpha falls with the square,
  // so s = 0.1 at threshold 0.2 gives a quarter of it.
  auto keyed = [&](float u, float v) {
    float s = std::fabs((u - key[0]) + (v - key[1])) / 2;
    return s >= threshold ? kVc[3] : (s / threshold) * (s / threshold) * kVc[3];
  };
  // Y of the field: rows 2p + offset and 2p + offset + 2, mixed by w.
  auto fieldY = [&](int x, int y, float offX, float offY) {
    float row = float(y) + 0.5f + offY;
    float p = std::floor(row / 2);
    float w = (row - (2 * p + 0.5f)) / 2;
    int r0 = int(2 * p + offX);
    return w * luma(yPlane, x, r0 + 2) + (1 - w) * luma(yPlane, x, r0);
  };
  struct Case {
    const char* name;
    bool deinterlace;
    bool chroma;
    float offX, offY;
  };
  const Case cases[] = {{"color_grade_video", false, false, 0, 0},
                        {"color_grade_deinter", true, false, 0, 0},
                        {"color_grade_deinter", true, false, 1, -1},
                        {"color_grade_chromakey", false, true, 0, 0},
                        {"color_grade_chroma_deinter", true, true, 1, -1}};
  for (const Case& c : cases) {
    // All registers are set for each case, and a program simply does not read those it has no
    // constant for. c1 holds the height and its reciprocal, c3 the threshold and its reciprocal.
    Pixels p = Draw(c.name,
                    {{0, {t, 0, 0, 0}},
                     {1, {float(kSide), 1.0f / kSide, 0, 0}},
                     {2, {c.offX, c.offY, 0, 0}},
                     {3, {threshold, 1 / threshold, 0, 0}},
                     {4, key}},
                    kVertex);
    Expect(
        p,
        [&](UINT x, UINT y) {
          float yv = c.deinterlace ? fieldY(int(x), int(y), c.offX, c.offY) : luma(yPlane, int(x), int(y));
          float u = luma(uPlane, int(x), int(y)), v = luma(vPlane, int(x), int(y));
          Vec4 out = graded(yv, u, v);
          out[3] = c.chroma ? keyed(u, v) : kVc[3];
          return out;
        },
        2.5f, c.name);
  }
  // A pixel exactly at the key colour is transparent.
  std::vector<uint32_t> u(kSide * kSide, 0xFF666666), v(kSide * kSide, 0xFF8C8C8C);
  Bind(1, Texture(u, D3DFMT_L8));
  Bind(2, Texture(v, D3DFMT_L8));
  Pixels p = Draw("color_grade_chromakey",
                  {{0, {t, 0, 0, 0}}, {3, {threshold, 1 / threshold, 0, 0}}, {4, {0x66 / 255.0f, 0x8C / 255.0f, 0, 0}}},
                  kVertex);
  // Only alpha is checked; the colour still comes from the lookup.
  for (uint32_t c : p.data) EXPECT_EQ(c >> 24, 0u);
}

TEST_F(ShaderFixture, VideoMaskInvertsOnRequest) {
  auto yPlane = RandomPixels(kSide * kSide, 12);
  Bind(0, Texture(yPlane, D3DFMT_L8));
  for (float invert : {0.0f, 1.0f}) {
    Pixels p = Draw("videomask", {{0, {invert, 0, 0, 0}}}, kVertex);
    Expect(
        p,
        [&](UINT x, UINT y) {
          // Stretches luminance so that 0.0625 becomes 0. Full luminance gives 0.9375 * 1.16438,
          // about 1.09, which Expect clamps in the colour channels.
          float l = (At(yPlane, int(x), int(y))[0] - 0.0625f) * 1.16438f;
          // Gives l for invert 0 and 1 - l for invert 1.
          float value = (1 - 2 * invert) * l + invert;
          // Alpha is multiplied from the value before clamping, so a value of 1.09 gives an alpha
          // of about 0.75 and not 0.69.
          return Vec4{value, value, value, value * kVc[3]};
        },
        1.5f, "videomask");
  }
}

// Runs one instruction at a time on known constants. Because the programs read nothing but
// constants, the whole quad has one colour and a single pixel tells the result.
TEST_F(ShaderFixture, InstructionsComputeWhatModel2Defines) {
  // r0 = c0 with each case's instruction applied, written to oC0.
  using w::D3DSPR_CONST;
  using w::D3DSPR_TEMP;
  const uint32_t version = D3DPS_VERSION(2, 0);
  const Vec4 a = {0.25f, 0.5f, 0.75f, 1.0f}, b = {0.5f, 0.25f, 0.125f, 0.5f}, k = {-0.5f, 0.5f, 0.0f, -1.0f};
  const uint32_t c0 = Src(D3DSPR_CONST, 0), c1 = Src(D3DSPR_CONST, 1), c2 = Src(D3DSPR_CONST, 2);
  // Two bits per channel, x lowest: 0x1B is 00 01 10 11, so x takes component 3, which is w. In
  // the same way 0xFF0000 in the cases takes w for all four channels.
  const uint32_t wzyx = 0x1B0000;  // swizzle w, z, y, x
  struct Case {
    const char* name;
    std::vector<uint32_t> body;
    // The value of r0 itself, before the scaling that brings it into the target's range.
    Vec4 expected;
  };
  const uint32_t r0 = Dst(D3DSPR_TEMP, 0);
  // Some of these traced for x: lrp is 0.5 * 0.25 + (1 - 0.5) * 0.5 = 0.375, and bias and sign add
  // 0.25 - 0.5 and 2 * 0.5 - 1 to give -0.25. cmp takes the second source where the first is 0 or
  // more, so z with its 0 gives 0.75 from c0. frc subtracts the floor, which turns -0.5 into 0.5.
  const Case cases[] = {
      {"mov swizzled", {Op(w::D3DSIO_MOV, 2), r0, Src(D3DSPR_CONST, 0, wzyx)}, {1.0f, 0.75f, 0.5f, 0.25f}},
      {"add", {Op(w::D3DSIO_ADD, 3), r0, c0, c1}, {0.75f, 0.75f, 0.875f, 1.5f}},
      {"mad", {Op(w::D3DSIO_MAD, 4), r0, c0, c1, c1}, {0.625f, 0.375f, 0.21875f, 1.0f}},
      {"lrp", {Op(w::D3DSIO_LRP, 4), r0, c1, c0, Src(D3DSPR_CONST, 1, 0xFF0000)},
       {0.375f, 0.5f, 0.53125f, 0.75f}},
      {"cmp", {Op(w::D3DSIO_CMP, 4), r0, c2, c0, c1}, {0.5f, 0.5f, 0.75f, 0.5f}},
      {"dp3", {Op(w::D3DSIO_DP3, 3), r0, c0, c1}, {0.34375f, 0.34375f, 0.34375f, 0.34375f}},
      {"rcp of w", {Op(w::D3DSIO_RCP, 2), r0, Src(D3DSPR_CONST, 1, 0xFF0000)}, {2, 2, 2, 2}},
      {"complement", {Op(w::D3DSIO_MOV, 2), r0, Src(D3DSPR_CONST, 1, w::D3DSP_NOSWIZZLE, w::D3DSPSM_COMP)},
       {0.5f, 0.75f, 0.875f, 0.5f}},
      {"bias and sign",
       {Op(w::D3DSIO_ADD, 3), r0, Src(D3DSPR_CONST, 0, w::D3DSP_NOSWIZZLE, w::D3DSPSM_BIAS),
        Src(D3DSPR_CONST, 1, w::D3DSP_NOSWIZZLE, w::D3DSPSM_SIGN)},
       {-0.25f, -0.5f, -0.5f, 0.5f}},
      {"abs and negate",
       {Op(w::D3DSIO_ADD, 3), r0, Src(D3DSPR_CONST, 2, w::D3DSP_NOSWIZZLE, w::D3DSPSM_ABS),
        Src(D3DSPR_CONST, 1, w::D3DSP_NOSWIZZLE, w::D3DSPSM_NEG)},
       {0.0f, 0.25f, -0.125f, 0.5f}},
      {"frc", {Op(w::D3DSIO_FRC, 2), r0, c2}, {0.5f, 0.5f, 0.0f, 0.0f}},
      {"min and max", {Op(w::D3DSIO_MAX, 3), r0, c0, c1}, {0.5f, 0.5f, 0.75f, 1.0f}},
      {"sge", {Op(w::D3DSIO_SGE, 3), r0, c0, c1}, {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> tokens = {version};
    tokens.insert(tokens.end(), c.body.begin(), c.body.end());
    // oC0 = r0 * 0.25 + 0.5 brings the results (-2..2) into what the
    // target can hold.
    tokens.insert(tokens.end(), {Op(w::D3DSIO_MAD, 4), Dst(w::D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
                                 Src(D3DSPR_CONST, 3), Src(D3DSPR_CONST, 4), kEnd});
    ComPtr<IDirect3DPixelShader9> shader;
    ASSERT_EQ(t_.Device()->CreatePixelShader(tokens.data(), &shader), D3D_OK) << c.name;
    // These go to c3 and c4, clear of c0 to c2 which the cases read. A result of 2 is stored as
    // 1.0 and one of -0.5 as 0.375.
    const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f}, half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    t_.Device()->SetPixelShaderConstantF(0, a.data(), 1);
    t_.Device()->SetPixelShaderConstantF(1, b.data(), 1);
    t_.Device()->SetPixelShaderConstantF(2, k.data(), 1);
    t_.Device()->SetPixelShaderConstantF(3, quarter, 1);
    t_.Device()->SetPixelShaderConstantF(4, half, 1);
    t_.Device()->SetPixelShader(shader);
    t_.Clear(0);
    t_.FullQuad();
    t_.Device()->SetPixelShader(nullptr);
    Vec4 got = Unpack(t_.Read().At(3, 3));
    // The limit of 0.6 of a step applies to the stored value; with the scale of 0.25 it means
    // about 2.4 / 255 in the result of the instruction.
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(got[size_t(ch)], c.expected[size_t(ch)] * 0.25f + 0.5f, 0.6 / 255) << c.name << " channel " << ch;
  }
}

// The target of the draws through the row filters, and the quads drawn on
// it: texel for texel, scaled, off the texel centres, past the texture's
// edges, partly off the target and turned.
constexpr UINT kQuadTargetWidth = 301, kQuadTargetHeight = 77;
// Positions are in Direct3D 9 pixel coordinates, where pixel centres lie on whole numbers. A quad
// from -0.5 to size - 0.5 therefore covers the target exactly and puts texel centres on pixel
// centres.
struct ScaledQuad {
  const char* name;
  UINT textureWidth, textureHeight;
  D3DFORMAT format;
  // The quad's corners on the target and its texture coordinates.
  float x0, y0, x1, y1, u0, v0, u1, v1;
  // Turned by this many degrees about the quad's centre.
  float turn;
};
// The sizes set the scale: 151 x 39 texels over 302 x 78 pixels is half a texel per pixel, and 602
// x 154 over the whole target is two. The wide texture starts at -400.5, so pixel 0 shows texel
// 400 and both ends of its rows fall outside the target.
const ScaledQuad kScaledQuads[] = {
    {"texel for texel", kQuadTargetWidth, kQuadTargetHeight, D3DFMT_A8R8G8B8, -0.5f, -0.5f, kQuadTargetWidth - 0.5f,
     kQuadTargetHeight - 0.5f, 0, 0, 1, 1, 0},
    {"half a texel off", kQuadTargetWidth, kQuadTargetHeight, D3DFMT_A8R8G8B8, 0, 0, kQuadTargetWidth,
     kQuadTargetHeight, 0, 0, 1, 1, 0},
    {"a quarter texel off", kQuadTargetWidth, kQuadTargetHeight, D3DFMT_A8R8G8B8, -0.25f, -0.75f,
     kQuadTargetWidth - 0.25f, kQuadTargetHeight - 0.75f, 0, 0, 1, 1, 0},
    {"magnified twice", 151, 39, D3DFMT_A8R8G8B8, -0.5f, -0.5f, 301.5f, 77.5f, 0, 0, 1, 1, 0},
    {"halved", 602, 154, D3DFMT_A8R8G8B8, -0.5f, -0.5f, kQuadTargetWidth - 0.5f, kQuadTargetHeight - 0.5f, 0, 0, 1, 1,
     0},
    {"an odd scale", 97, 61, D3DFMT_A8R8G8B8, 3.3f, 1.7f, 280.1f, 70.2f, 0, 0, 1, 1, 0},
    {"coordinates past the edges", 64, 48, D3DFMT_A8R8G8B8, -0.5f, -0.5f, kQuadTargetWidth - 0.5f,
     kQuadTargetHeight - 0.5f, -0.2f, -0.3f, 1.3f, 1.1f, 0},
    {"without alpha", 150, 40, D3DFMT_X8R8G8B8, -0.5f, -0.5f, kQuadTargetWidth - 0.5f, kQuadTargetHeight - 0.5f, 0, 0,
     1, 1, 0},
    {"partly off the target", 200, 90, D3DFMT_A8R8G8B8, -40.5f, 10.5f, 159.5f, 100.5f, 0, 0, 1, 1, 0},
    {"a wide texture texel for texel", 1100, 40, D3DFMT_A8R8G8B8, -400.5f, -0.5f, 699.5f, 39.5f, 0, 0, 1, 1, 0},
    {"a small texture", 5, 3, D3DFMT_A8R8G8B8, 10, 5, 290, 70, 0, 0, 1, 1, 0},
    {"turned", 120, 60, D3DFMT_A8R8G8B8, 20, 5, 280, 72, 0, 0, 1, 1, 7},
};

// The quad's two triangles as a strip, turned about its centre.
std::vector<Vertex> ScaledQuadVertices(const ScaledQuad& c) {
  const float cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
  const float angle = c.turn * 3.14159265f / 180, cs = std::cos(angle), sn = std::sin(angle);
  auto corner = [&](float x, float y, float u, float v) {
    float dx = x - cx, dy = y - cy;
    // Rotates the offset from the centre. A turn of 0 has cosine 1 and sine 0, which leaves the
    // quad upright. The vertex is opaque white, and both pairs of texture coordinates get the same
    // values.
    return Vertex{cx + dx * cs - dy * sn, cy + dx * sn + dy * cs, 0, 0xFFFFFFFF, u, v, u, v};
  };
  // Strip order: the two top corners, then the two bottom ones, so the triangles share the
  // diagonal from the top right to the bottom left.
  return {corner(c.x0, c.y0, c.u0, c.v0), corner(c.x1, c.y0, c.u1, c.v0), corner(c.x0, c.y1, c.u0, c.v1),
          corner(c.x1, c.y1, c.u1, c.v1)};
}

}  // namespace

// The blur programs on quads drawn at other sizes and places than texel for
// texel: rows of one v go through the row filter (runs of texels, texels
// in pairs, gathered texels, weighed across, down or both), turned quads
// through the per-pixel one; with one more instruction the same programs
// go through the interpreter, and every pixel must come out the same, also
// with weights that sum past 1 blended over the target, which only colours
// saturated before the blend give.
TEST(GaussianBlurs, GiveTheInterpretersPixelsOnScaledQuads) {
  constexpr UINT kWidth = kQuadTargetWidth, kHeight = kQuadTargetHeight;
  // Sums to 1 like the weights in the fixture's blur test, with 0.737 of the kernel and 0.263 of
  // the unblurred pixel. A scale of 1.6 thus brings the sum to 1.6, and bright areas go past the
  // range.
  const Vec4 weights = {0.737f * 0.065722f, 0.737f * 0.108356f, 0.737f * 0.17865f, 0.263f + 0.737f * 0.294544f};
  // The taps' step in texels, the weights' scale and whether the draw
  // blends over the target. Steps of many texels put the taps of a span
  // far apart, and past the edges, where every pixel reads an edge texel.
  struct Look {
    float step, scale;
    bool blend;
  };
  // A step of 96 already exceeds some of the textures, and 700 exceeds all but the 1100 texel wide
  // one along its rows.
  const Look looks[] = {{1.0f, 1.0f, false},  {2.0f, 1.0f, false}, {2.5f, 1.0f, false},
                        {0.37f, 1.0f, false}, {1.0f, 1.6f, true},  {2.5f, 1.6f, true},
                        {96.0f, 1.0f, false}, {700.0f, 1.0f, false}};
  TestDevice t(kWidth, kHeight);
  IDirect3DDevice9Ex* d = t.Device();
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  uint32_t seed = 40;
  for (const ScaledQuad& c : kScaledQuads) {
    ComPtr<IDirect3DTexture9> texture;
    texture.p = t.MakeTexture(c.textureWidth, c.textureHeight,
                              RandomPixels(size_t(c.textureWidth) * c.textureHeight, ++seed), c.format);
    d->SetTexture(0, texture);
    const std::vector<Vertex> quad = ScaledQuadVertices(c);
    for (const char* name : {"gauss_blur_h7", "gauss_blur_v7"}) {
      std::vector<DWORD> tokens = LoadCompiledShader(name);
      ASSERT_FALSE(tokens.empty());
      std::vector<DWORD> padded(tokens.begin(), tokens.end() - 1);
      for (uint32_t token : {Op(w::D3DSIO_MOV, 2), Dst(w::D3DSPR_TEMP, 8), Src(w::D3DSPR_CONST, 0), kEnd})
        padded.push_back(token);
      // Character 11 of "gauss_blur_h7" is the letter after the second underscore.
      const bool horizontal = name[11] == 'h';
      for (const Look& look : looks) {
        const float step = look.step;
        // The step is given in texels and divided by the size along the blur's own direction.
        const float offset[4] = {step / float(horizontal ? c.textureWidth : c.textureHeight), 0, 0, 0};
        d->SetPixelShaderConstantF(1, offset, 1);
        const Vec4 scaled = {weights[0] * look.scale, weights[1] * look.scale, weights[2] * look.scale,
                             weights[3] * look.scale};
        d->SetPixelShaderConstantF(0, scaled.data(), 1);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, look.blend ? TRUE : FALSE);
        // The row filter on one, three and every thread, whose spans and
        // rows come in other orders, then the interpreter.
        constexpr unsigned kThreads[] = {1, 3, 0};
        Pixels drawn[4];
        // Passes 0 to 2 draw the program as it is, and pass 3 draws the padded one, whose picture
        // is the reference.
        for (int pass = 0; pass < 4; ++pass) {
          ComPtr<IDirect3DPixelShader9> shader;
          ASSERT_EQ(d->CreatePixelShader(pass < 3 ? tokens.data() : padded.data(), &shader), D3D_OK);
          w::SetRasterThreadCount(pass < 3 ? kThreads[pass] : 0);
          d->SetPixelShader(shader);
          // A background other than 0 gives the blend something to mix with, and pixels the quad
          // does not cover are compared as well.
          t.Clear(0x20406080);
          t.Draw(D3DPT_TRIANGLESTRIP, quad, 2);
          d->SetPixelShader(nullptr);
          drawn[pass] = t.Read();
        }
        for (int pass = 0; pass < 3; ++pass) {
          // Counting the differing pixels gives one short message per picture instead of a dump of
          // two whole pixel arrays.
          size_t differ = 0;
          for (size_t i = 0; i < drawn[3].data.size(); ++i) differ += drawn[pass].data[i] != drawn[3].data[i];
          EXPECT_EQ(differ, 0u) << c.name << ", " << name << ", step " << step << ", weights times " << look.scale
                                << ", threads " << kThreads[pass];
        }
      }
    }
  }
  // The last look may have left blending on and its own weights set; the check below needs plain
  // weights and no blend.
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d->SetPixelShaderConstantF(0, weights.data(), 1);
  // What one draw kept of its texture's rows is not what the next draw
  // reads once the texture is filled anew.
  std::vector<DWORD> tokens = LoadCompiledShader("gauss_blur_v7");
  ASSERT_FALSE(tokens.empty());
  std::vector<DWORD> padded(tokens.begin(), tokens.end() - 1);
  for (uint32_t token : {Op(w::D3DSIO_MOV, 2), Dst(w::D3DSPR_TEMP, 8), Src(w::D3DSPR_CONST, 0), kEnd})
    padded.push_back(token);
  constexpr UINT kSmallWidth = 151, kSmallHeight = 39;
  ComPtr<IDirect3DTexture9> texture, refill;
  texture.p = t.MakeTexture(kSmallWidth, kSmallHeight, RandomPixels(kSmallWidth * kSmallHeight, 60));
  // UpdateTexture copies from a texture in system memory, so the new pixels are prepared in this
  // second texture of the same size and format.
  ASSERT_EQ(d->CreateTexture(kSmallWidth, kSmallHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &refill, nullptr),
            D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(refill->LockRect(0, &locked, nullptr, 0), D3D_OK);
  const std::vector<uint32_t> fresh = RandomPixels(kSmallWidth * kSmallHeight, 61);
  // Copied row by row because the pitch of the locked rectangle may be larger than the 151 * 4
  // bytes of a row.
  for (UINT y = 0; y < kSmallHeight; ++y)
    std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, &fresh[size_t(y) * kSmallWidth],
                kSmallWidth * 4);
  refill->UnlockRect(0);
  const float offset[4] = {2.0f / kSmallHeight, 0, 0, 0};
  d->SetPixelShaderConstantF(1, offset, 1);
  d->SetTexture(0, texture);
  Pixels drawn[2];
  // Pass 0 draws the old pixels and its picture is dropped; it only gives the filter a chance to
  // keep rows. The texture is refilled ahead of pass 1 while still bound, pass 1 runs the filter
  // on it and pass 2 the padded program. Rows kept from pass 0 would make the last two differ.
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1) {
      ASSERT_EQ(d->UpdateTexture(refill, texture), D3D_OK);
    }
    ComPtr<IDirect3DPixelShader9> shader;
    ASSERT_EQ(d->CreatePixelShader(pass == 2 ? padded.data() : tokens.data(), &shader), D3D_OK);
    d->SetPixelShader(shader);
    t.Clear(0);
    t.Quad(-0.5f, -0.5f, 301.5f, 77.5f);
    d->SetPixelShader(nullptr);
    if (pass > 0) drawn[pass - 1] = t.Read();
  }
  EXPECT_EQ(drawn[0].data, drawn[1].data) << "a texture filled anew";
}

// The unsharp mask runs as one row filter; with one more instruction it goes
// through the interpreter, and every pixel must come out the same: on
// quads drawn texel for texel and at other sizes and places, with steps of
// whole and broken texels, thresholds, amounts that sharpen, soften and
// push past the range (blended over the target, which only colours
// saturated before the blend give), and a step or an amount that is not
// finite.
TEST(UnsharpMask, GivesTheInterpretersPixelsOnScaledQuads) {
  std::vector<DWORD> tokens = LoadCompiledShader("unsharp");
  ASSERT_FALSE(tokens.empty());
  std::vector<DWORD> padded(tokens.begin(), tokens.end() - 1);
  // The idle mov writes r10 here, not r8 as for the blurs.
  for (uint32_t token : {Op(w::D3DSIO_MOV, 2), Dst(w::D3DSPR_TEMP, 10), Src(w::D3DSPR_CONST, 0), kEnd})
    padded.push_back(token);
  std::unique_ptr<w::ShaderProgram> program = w::ShaderProgram::Decode(tokens.data(), tokens.size(), nullptr);
  ASSERT_TRUE(program);
  // Confirms which path each stream takes. If the plain program were not recognised, or the padded
  // one were, both draws would take the same path and the comparison would prove nothing.
  EXPECT_TRUE(program->IsUnsharp()) << "the embedded program runs as the row filter";
  program = w::ShaderProgram::Decode(padded.data(), padded.size(), nullptr);
  ASSERT_TRUE(program);
  EXPECT_FALSE(program->IsUnsharp()) << "the padded program runs through the interpreter";

  // invsize in texels of the texture along u and v, Threshold, amount and
  // whether the draw blends over the target.
  struct Look {
    float stepU, stepV, threshold, amount;
    bool blend;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // An infinite amount gives an infinity where centre and blur differ and a NaN where they are
  // equal, since infinity times 0 is NaN. An infinite or NaN step does the same to the texture
  // coordinates. Both paths must still turn these into the same pixels.
  const Look looks[] = {{1, 1, 0, 0.7f, false},  {1, 1, 0.05f, -2.5f, false}, {2.5f, 0.37f, 0, 1.5f, false},
                        {1, 1, 0, 40, true},     {1, 1, 0, inf, false},       {inf, 1, 0, 1, false},
                        {1, nan, 0.02f, 3, true}};
  TestDevice t(kQuadTargetWidth, kQuadTargetHeight);
  IDirect3DDevice9Ex* d = t.Device();
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  uint32_t seed = 80;
  for (const ScaledQuad& c : kScaledQuads) {
    ComPtr<IDirect3DTexture9> texture;
    texture.p = t.MakeTexture(c.textureWidth, c.textureHeight,
                              RandomPixels(size_t(c.textureWidth) * c.textureHeight, ++seed), c.format);
    d->SetTexture(0, texture);
    const std::vector<Vertex> quad = ScaledQuadVertices(c);
    for (const Look& look : looks) {
      // Dividing by the texture size leaves an infinite or NaN step as it is, so it reaches the
      // program unchanged.
      const float invsize[4] = {look.stepU / float(c.textureWidth), look.stepV / float(c.textureHeight), 0, 0};
      const float threshold[4] = {look.threshold, 0, 0, 0}, amount[4] = {look.amount, 0, 0, 0};
      // c0, c1 and c2 are invsize, Threshold and amount, as listed in kTables.
      d->SetPixelShaderConstantF(0, invsize, 1);
      d->SetPixelShaderConstantF(1, threshold, 1);
      d->SetPixelShaderConstantF(2, amount, 1);
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, look.blend ? TRUE : FALSE);
      // The row filter on one, three and every thread, then the interpreter.
      constexpr unsigned kThreads[] = {1, 3, 0};
      Pixels drawn[4];
      for (int pass = 0; pass < 4; ++pass) {
        ComPtr<IDirect3DPixelShader9> shader;
        ASSERT_EQ(d->CreatePixelShader(pass < 3 ? tokens.data() : padded.data(), &shader), D3D_OK);
        w::SetRasterThreadCount(pass < 3 ? kThreads[pass] : 0);
        d->SetPixelShader(shader);
        t.Clear(0x20406080);
        t.Draw(D3DPT_TRIANGLESTRIP, quad, 2);
        d->SetPixelShader(nullptr);
        drawn[pass] = t.Read();
      }
      for (int pass = 0; pass < 3; ++pass) {
        size_t differ = 0;
        for (size_t i = 0; i < drawn[3].data.size(); ++i) differ += drawn[pass].data[i] != drawn[3].data[i];
        EXPECT_EQ(differ, 0u) << c.name << ", step " << look.stepU << " x " << look.stepV << ", threshold "
                              << look.threshold << ", amount " << look.amount << ", threads " << kThreads[pass];
      }
    }
  }
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // The thread count is set through a free function that takes no device, so it is put back to
  // every thread here instead of being left to the end of t.
  w::SetRasterThreadCount(0);
}

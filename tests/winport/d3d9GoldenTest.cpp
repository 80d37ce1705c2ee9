// Small pictures drawn by the device, compared exactly with the committed
// PNGs in golden/. CV_UPDATE_GOLDEN=1 writes them anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/winport/d3d9TestDevice.h"

using namespace d3d9test;

namespace {

// Returns void because the ASSERT macros need it. A fatal failure leaves only this function, so
// the tests call it as their last step.
void CompareWithGolden(const Pixels& picture, const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/winport/golden/" + name + ".png";
  // Set to anything, even an empty string, the variable turns the comparison off: the picture is
  // written and the test passes if that works.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WritePng(path, picture)) << path;
    return;
  }
  Pixels golden;
  ASSERT_TRUE(ReadPng(path, golden)) << path;
  // Both sizes must agree before the loop, which walks golden.data and reads picture.data at the
  // same index.
  ASSERT_EQ(golden.width, picture.width);
  ASSERT_EQ(golden.height, picture.height);
  int different = 0;
  // The counter grows only for pixels that differ, since && stops before it otherwise. The first
  // five are reported and the rest merely counted. Index 100 in a picture 48 wide is pixel 4,2.
  for (size_t i = 0; i < golden.data.size(); ++i)
    if (golden.data[i] != picture.data[i] && different++ < 5)
      ADD_FAILURE() << name << " pixel " << i % golden.width << "," << i / golden.width << ": " << std::hex
                    << picture.data[i] << " instead of " << golden.data[i];
  EXPECT_EQ(different, 0) << name;
}

// Opaque texels with red rising along x, green along y and a blue that alternates between
// neighbours. Both sides must be at least 2, because side - 1 is the divisor; at 16 the steps are
// 17, so x = 15 reaches 255.
std::vector<uint32_t> Gradient(UINT w, UINT h) {
  std::vector<uint32_t> p;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      p.push_back(0xFF000000u | ((x * 255 / (w - 1)) << 16) | ((y * 255 / (h - 1)) << 8) | ((x ^ y) & 1 ? 0xC0 : 0x40));
  return p;
}

// Source-over blending of texture times vertex colour: an alpha of 0x80 gives about half picture,
// half background. Clamping keeps the linear filter from mixing in the opposite border at the
// edges.
void SetOver(IDirect3DDevice9Ex* d) {
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
}

// A rotated picture whose edges fade over one pixel: the inner quad opaque,
// a ring of vertices one pixel further out transparent.
TEST(Golden, SoftEdgedQuad) {
  TestDevice t(48, 48);
  ComPtr<IDirect3DTexture9> texture;
  texture.p = t.MakeTexture(16, 16, Gradient(16, 16));
  SetOver(t.Device());
  t.Device()->SetTexture(0, texture);
  const double angle = 0.4, cx = 23.5, cy = 23.5, half = 14;
  // Turns a point, given in units of half, about the centre. The call below leaves grow at 0 and
  // widens the ring through sx and sy instead: 14 * (1 + 1 / 14) = 15.
  auto corner = [&](double sx, double sy, double grow) {
    double x = sx * (half + grow), y = sy * (half + grow);
    return std::pair<float, float>{float(cx + x * std::cos(angle) - y * std::sin(angle)),
                                   float(cy + x * std::sin(angle) + y * std::cos(angle))};
  };
  // The 4 x 4 lattice of the soft-edge grid: the outer ring one pixel out.
  std::vector<Vertex> grid;
  // Two lattice lines share each side; with the factor at the call they fall at -15, -14, 14 and
  // 15 pixels from the centre.
  const double steps[4] = {-1, -1, 1, 1};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      bool ring = i == 0 || i == 3 || j == 0 || j == 3;
      double gx = (i == 0 || i == 3) ? 1 : 0, gy = (j == 0 || j == 3) ? 1 : 0;
      auto [x, y] = corner(steps[i] * (1 + gx / half), steps[j] * (1 + gy / half), 0);
      // Ring vertices repeat the coordinates of their inner neighbours and stay white, so only
      // alpha changes across the fade.
      float u = i < 2 ? 0.0f : 1.0f, v = j < 2 ? 0.0f : 1.0f;
      grid.push_back({x, y, 0, ring ? 0x00FFFFFFu : 0xFFFFFFFFu, u, v, u, v});
    }
  std::vector<Vertex> v;
  // Nine cells of two triangles each make 54 vertices. Both triangles of a cell share the diagonal
  // from a to d and wind the same way.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const Vertex& a = grid[size_t(j * 4 + i)];
      const Vertex& b = grid[size_t(j * 4 + i + 1)];
      const Vertex& c = grid[size_t((j + 1) * 4 + i)];
      const Vertex& d = grid[size_t((j + 1) * 4 + i + 1)];
      v.insert(v.end(), {c, a, d, d, a, b});
    }
  t.Clear(0xFF203040);
  t.Draw(D3DPT_TRIANGLELIST, v, UINT(v.size() / 3));
  CompareWithGolden(t.Read(), "soft_edged_quad");
}

// A checkerboard floor in perspective, with a mip chain and trilinear
// anisotropic filtering.
TEST(Golden, PerspectiveQuad) {
  TestDevice t(64, 48);
  constexpr UINT kSide = 32;
  std::vector<uint32_t> levels;
  // Largest level first, down to 1 x 1: 1024 + 256 + 64 + 16 + 4 + 1 = 1365 texels. Halving 1
  // gives 0, which ends the loop.
  for (UINT side = kSide; side >= 1; side /= 2)
    for (UINT y = 0; y < side; ++y)
      for (UINT x = 0; x < side; ++x) {
        // A quarter of the side: 8, 4, 2, 1, then 0 for sides 2 and 1, where the checks on cell
        // avoid a division by zero.
        UINT cell = kSide / 4 * side / kSide;
        bool dark = cell > 0 ? ((x / cell) ^ (y / cell)) & 1 : false;
        // The grey 0x80 is the mean of 0x20 and 0xE0, so the smallest levels keep the brightness
        // of the board.
        levels.push_back(cell > 0 ? (dark ? 0xFF202020u : 0xFFE0E0E0u) : 0xFF808080u);
      }
  ComPtr<IDirect3DTexture9> texture;
  texture.p = t.MakeTexture(kSide, kSide, levels, D3DFMT_A8R8G8B8, 0);
  IDirect3DDevice9Ex* d = t.Device();
  d->SetTexture(0, texture);
  t.SetReplaceStates();
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  constexpr float n = 0.01f, f = 1000000.0f;
  D3DMATRIX projection = {};
  projection.m[0][0] = 1;
  projection.m[1][1] = 48.0f / 64;
  // With w = z from the next entry, depth n maps to 0 and depth f to 1.
  projection.m[2][2] = f / (f - n);
  projection.m[2][3] = 1;
  projection.m[3][2] = -n * f / (f - n);
  d->SetTransform(D3DTS_PROJECTION, &projection);
  t.Clear(0xFF000060);
  // The near edge lies below the picture, while the far edge shrinks to a sixth of its width. The
  // board repeats 4 times across and 12 times in depth, hence the wrapping.
  t.Draw(D3DPT_TRIANGLESTRIP,
         {{-2, -1, 0.5f, 0xFFFFFFFF, 0, 0, 0, 0},
          {2, -1, 0.5f, 0xFFFFFFFF, 4, 0, 4, 0},
          {-2, -1, 12, 0xFFFFFFFF, 0, 12, 0, 12},
          {2, -1, 12, 0xFFFFFFFF, 4, 12, 4, 12}},
         2);
  CompareWithGolden(t.Read(), "floor_in_depth");
}

// Two textures on two stages: the second modulates the first with its own
// coordinates, and the vertex alpha fades the result over the background.
TEST(Golden, MultiTextureDraw) {
  TestDevice t(40, 32);
  ComPtr<IDirect3DTexture9> picture, light;
  picture.p = t.MakeTexture(16, 16, Gradient(16, 16));
  std::vector<uint32_t> spot;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Brightness falls with the distance from the middle of the 8 x 8 texels: 219 at the four
      // central ones, 3 in the corners.
      double r = std::hypot(x - 3.5, y - 3.5) / 5;
      auto l = uint32_t(std::lround(255 * std::max(0.0, 1 - r)));
      spot.push_back(0xFF000000u | l << 16 | l << 8 | l);
    }
  light.p = t.MakeTexture(8, 8, spot);
  IDirect3DDevice9Ex* d = t.Device();
  SetOver(d);
  d->SetTexture(0, picture);
  d->SetTexture(1, light);
  // These must follow SetOver, whose modulation they replace: stage 0 passes on the texture's
  // colour and the vertex's alpha.
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  // Doubling lets the light brighten as well as darken: a light of 128 leaves the picture about as
  // it was, and the product clamps at 255.
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  d->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // The second coordinates run from -0.5 to 1.5, and mirroring folds both ends back to 0.5, so the
  // corners of the quad are lit like its centre.
  d->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  d->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  t.Clear(0xFF402010);
  t.Draw(D3DPT_TRIANGLESTRIP,
         {{2, 3, 0, 0xFFFFFFFF, 0, 0, -0.5f, -0.5f},
          {37, 1, 0, 0xC0FFFFFF, 1, 0, 1.5f, -0.5f},
          {3, 30, 0, 0x80FFFFFF, 0, 1, -0.5f, 1.5f},
          {38, 29, 0, 0x40FFFFFF, 1, 1, 1.5f, 1.5f}},
         2);
  CompareWithGolden(t.Read(), "multi_texture_draw");
}

}  // namespace

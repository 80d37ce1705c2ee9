/*
 * Draws small scenes through the device and checks the pixels read back, from coverage, culling
 * and clipping to interpolation and the viewport. A test makes its own TestDevice, sets states,
 * clears, draws and reads; states stay set between draws, so their order matters. Several tests
 * add up a colour of 1 per channel, which turns each pixel into a count of how often it was drawn.
 * The last three compare pictures with one another instead of with expected values, and put the
 * raster thread count, which is not tied to a device, back to 0 at their end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/winport/d3d9TestDevice.h"

using namespace d3d9test;

namespace {

// Source plus destination in all four channels: over a target cleared to 0, a pixel drawn twice
// with 0x01010101 reads 0x02020202, and one left out reads 0.
void SetAdditive(IDirect3DDevice9Ex* d) {
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
}

// A vertex at depth 0 with both coordinate pairs at 0, for untextured draws. The default colour is
// the smallest step in each channel, which suits the counting done with SetAdditive.
Vertex At(float x, float y, D3DCOLOR c = 0x01010101) { return {x, y, 0, c, 0, 0, 0, 0}; }

// Alpha counts too, so the target must have been cleared to 0 and not to opaque black.
int CountNonZero(const Pixels& p) {
  int n = 0;
  for (uint32_t c : p.data) n += c != 0;
  return n;
}

// Neighbouring triangles that share an edge must neither leave a gap along it nor draw its pixels
// twice, wherever the edge runs.
TEST(Rasterizer, AMeshOfTrianglesCoversEveryPixelExactlyOnce) {
  constexpr int kGrid = 6;
  TestDevice t(48, 40);
  SetAdditive(t.Device());
  for (uint32_t seed : {7u, 11u, 23u, 101u}) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
    float xs[kGrid + 1][kGrid + 1], ys[kGrid + 1][kGrid + 1];
    for (int j = 0; j <= kGrid; ++j)
      for (int i = 0; i <= kGrid; ++i) {
        // Pixel centres lie at whole numbers, so a rim from -0.5 to 47.5 and from -0.5 to 39.5
        // encloses all of them. Cells are 8 by about 6.67 pixels, wide enough that moving points
        // by up to 1.5, plus rounding, turns no triangle over; a folded mesh would cover some
        // pixels more than once.
        float x = -0.5f + float(i) * 48.0f / kGrid, y = -0.5f + float(j) * 40.0f / kGrid;
        bool inner = i > 0 && i < kGrid && j > 0 && j < kGrid;
        // Inner points at sub-pixel positions, some exactly on pixel centres.
        xs[j][i] = inner ? (i % 2 ? std::round(x + jitter(random)) : x + jitter(random)) : x;
        // Rim points stay in place, or the pixels along the border would lose their cover.
        ys[j][i] = inner ? y + jitter(random) : y;
      }
    std::vector<Vertex> v;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        // Both cells beside an edge read the same stored points, so its ends are identical to the
        // bit. Computing them anew for each cell could open gaps that are not the rasterizer's.
        Vertex a = At(xs[j][i], ys[j][i]), b = At(xs[j][i + 1], ys[j][i + 1]);
        Vertex c = At(xs[j + 1][i], ys[j + 1][i]), d = At(xs[j + 1][i + 1], ys[j + 1][i + 1]);
        v.insert(v.end(), {a, b, d, a, d, c});
      }
    t.Clear(0);
    t.Draw(D3DPT_TRIANGLELIST, v, UINT(v.size() / 3));
    Pixels p = t.Read();
    // A gap would read 0 and an overlap 0x02020202. ASSERT stops at the first bad pixel instead of
    // reporting up to 1920.
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) ASSERT_EQ(p.At(x, y), 0x01010101u) << x << "," << y << " seed " << seed;
  }
}

// A centre lying exactly on an edge belongs to the shape only if the edge is a left or a top one,
// so that two shapes sharing the edge never both draw it.
TEST(Rasterizer, PixelCentresOnEdgesFollowTheTopLeftRule) {
  TestDevice t(6, 6);
  struct Case {
    float x0, y0, x1, y1;
    int left, top, right, bottom;  // the pixels drawn, inclusive
  };
  // From 0 to 2, the centres at 0 and 1 are drawn and the one at 2 is not. From 0.5 to 2.5, it is
  // 1 and 2. The last case expects nothing: its right is less than its left, so inside is false
  // for all pixels.
  const Case cases[] = {
      {0, 0, 2, 2, 0, 0, 1, 1},  // centres on every edge: left and top kept
      {0.5f, 0.5f, 2.5f, 2.5f, 1, 1, 2, 2},
      {-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 0, 0},
      {1, 1, 1.9f, 1.9f, 1, 1, 1, 1},
      {1.1f, 1.1f, 1.9f, 1.9f, 1, 1, 0, 0},  // covers no centre
  };
  for (const Case& c : cases) {
    t.Clear(0);
    t.Quad(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF);
    Pixels p = t.Read();
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 6; ++x) {
        bool inside = int(x) >= c.left && int(x) <= c.right && int(y) >= c.top && int(y) <= c.bottom;
        EXPECT_EQ(p.At(x, y), inside ? 0xFFFFFFFFu : 0u) << c.x0 << "," << c.y0 << " pixel " << x << "," << y;
      }
  }
}

// The mode names the winding that is dropped, so D3DCULL_CCW keeps the clockwise triangle.
TEST(Rasterizer, CullModesDropTrianglesByTheirWindingOnScreen) {
  TestDevice t(8, 8);
  // Clockwise on screen (y grows downwards), then counter-clockwise.
  std::vector<Vertex> clockwise = {At(0, 0, 0xFFFFFFFF), At(8, 0, 0xFFFFFFFF), At(0, 8, 0xFFFFFFFF)};
  // The same three corners with the last two swapped: both triangles cover pixel 1,1, and only the
  // winding can make a difference there.
  std::vector<Vertex> counter = {At(0, 0, 0xFFFFFFFF), At(0, 8, 0xFFFFFFFF), At(8, 0, 0xFFFFFFFF)};
  struct Case {
    DWORD mode;
    bool clockwiseDrawn, counterDrawn;
  };
  const Case cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}};
  for (const Case& c : cases) {
    t.Device()->SetRenderState(D3DRS_CULLMODE, c.mode);
    t.Clear(0);
    t.Draw(D3DPT_TRIANGLELIST, clockwise, 1);
    EXPECT_EQ(t.Read().At(1, 1) != 0, c.clockwiseDrawn) << c.mode;
    // Without this clear, the pixel left by the clockwise triangle would pass for the other one.
    t.Clear(0);
    t.Draw(D3DPT_TRIANGLELIST, counter, 1);
    EXPECT_EQ(t.Read().At(1, 1) != 0, c.counterDrawn) << c.mode;
  }
}

// A hexagon of four triangles, drawn three ways. Adding instead of overwriting makes a pixel drawn
// twice along an inner edge visible.
TEST(Rasterizer, ListsStripsAndFansOfOneShapeDrawTheSamePixels) {
  TestDevice t(32, 32);
  SetAdditive(t.Device());
  std::vector<Vertex> ring;
  for (int i = 0; i < 6; ++i) {
    double a = i * M_PI / 3;
    ring.push_back(At(float(16 + 13 * std::cos(a)), float(16 + 13 * std::sin(a))));
  }
  std::vector<Vertex> fan = ring;
  std::vector<Vertex> list;
  // The fan written out: corners 0,1,2, then 0,2,3, then 0,3,4, then 0,4,5.
  for (int i = 1; i + 1 < 6; ++i) list.insert(list.end(), {ring[0], ring[size_t(i)], ring[size_t(i) + 1]});
  // Gives the triangles 1,2,0, then 2,0,3, then 0,3,5, then 3,5,4. The last two split their half
  // along 3 to 5 where the fan splits it along 0 to 4, so equal pictures also show that the place
  // of an inner edge does not matter.
  std::vector<Vertex> strip = {ring[1], ring[2], ring[0], ring[3], ring[5], ring[4]};
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLEFAN, fan, 4);
  Pixels a = t.Read();
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLELIST, list, 4);
  Pixels b = t.Read();
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLESTRIP, strip, 4);
  Pixels c = t.Read();
  // Three empty pictures would be equal as well. The hexagon has an area of about 439 pixels, so
  // 300 leaves room for its slanted edges.
  EXPECT_GT(CountNonZero(a), 300);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.data, c.data);
  for (uint32_t p : a.data) ASSERT_TRUE(p == 0 || p == 0x01010101u);
}

TEST(Rasterizer, LinesAndPointsDrawTheirPixels) {
  TestDevice t(8, 8);
  t.Clear(0);
  t.Draw(D3DPT_LINELIST, {At(1, 2, 0xFFFFFFFF), At(6, 2, 0xFFFFFFFF)}, 1);
  Pixels p = t.Read();
  // The end point is left out: a line from 1 to 6 draws columns 1 to 5.
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(p.At(x, 2) != 0, x >= 1 && x < 6) << x;
  EXPECT_EQ(CountNonZero(p), 5);
  t.Clear(0);
  // A strip of two segments shares its middle vertex without drawing it twice.
  SetAdditive(t.Device());
  // The first segment stops before 4,5 and the second starts with it, so it is drawn once. The end
  // of the whole strip, 4,1, stays empty.
  t.Draw(D3DPT_LINESTRIP, {At(1, 5), At(4, 5), At(4, 1)}, 2);
  p = t.Read();
  EXPECT_EQ(p.At(4, 5), 0x01010101u);
  EXPECT_EQ(p.At(4, 2), 0x01010101u);
  EXPECT_EQ(p.At(4, 1), 0u);
  t.Clear(0);
  // A point lands on the nearest centre: 6.4 goes to column 6 and 0.6 to row 1.
  t.Draw(D3DPT_POINTLIST, {At(3, 3), At(6.4f, 0.6f)}, 2);
  p = t.Read();
  EXPECT_EQ(p.At(3, 3), 0x01010101u);
  EXPECT_EQ(p.At(6, 1), 0x01010101u);
  EXPECT_EQ(CountNonZero(p), 2);
}

// The projection of the 3D screen: the camera looks along +z and a point at
// depth z is seen at x / z; the near plane lies at 0.01.
D3DMATRIX PerspectiveProjection() {
  constexpr float n = 0.01f, f = 1000000.0f;
  D3DMATRIX m = {};
  m.m[0][0] = 1;
  m.m[1][1] = 1;
  // Together with the entry in row 3, this gives depth 0 at z = n and 1 at z = f once divided by
  // w, which the next entry sets to z.
  m.m[2][2] = f / (f - n);
  m.m[2][3] = 1;
  m.m[3][2] = -n * f / (f - n);
  return m;
}

// Dividing by w alone is wrong behind the camera: the corners at z = -1 would come out at y = -1 /
// -1 = 1, the top of the picture, so the triangles have to be cut at the near plane first.
TEST(Rasterizer, TrianglesCrossingTheNearPlaneAreClipped) {
  TestDevice t(32, 32);
  D3DMATRIX projection = PerspectiveProjection();
  t.Device()->SetTransform(D3DTS_PROJECTION, &projection);
  // A floor below the camera from behind it (z = -1) to far in front.
  std::vector<Vertex> floor = {{-1, -1, -1, 0xFFFFFFFF, 0, 0, 0, 0},
                               {1, -1, -1, 0xFFFFFFFF, 0, 0, 0, 0},
                               {-1, -1, 10, 0xFFFFFFFF, 0, 0, 0, 0},
                               {1, -1, 10, 0xFFFFFFFF, 0, 0, 0, 0}};
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLESTRIP, floor, 2);
  Pixels p = t.Read();
  // The floor is seen at y = -1 / z, which for z from the near plane to 10 stays below the middle,
  // so the upper 16 rows must be empty.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(p.At(x, y), 0u) << x << "," << y;
  // Row 20 looks at a depth of 4 and row 31 at about 1.07, both on the part of the floor in front
  // of the camera.
  EXPECT_NE(p.At(16, 20), 0u);
  EXPECT_NE(p.At(16, 31), 0u);
  // Wholly behind the camera: nothing.
  for (auto& v : floor) v.z = -5 + v.z * 0.1f;
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLESTRIP, floor, 2);
  EXPECT_EQ(CountNonZero(t.Read()), 0);
}

// Along a surface seen at a slant, u does not grow evenly on the screen; u / w and 1 / w do, and
// their quotient is the true u.
TEST(Rasterizer, TextureCoordinatesArePerspectiveCorrect) {
  constexpr UINT kSide = 64;
  TestDevice t(kSide, 8);
  std::vector<uint32_t> ramp(256);
  // Red holds the texel's own index, so a pixel read back tells which texel it was given.
  for (uint32_t x = 0; x < 256; ++x) ramp[x] = 0xFF000000u | (x << 16);
  ComPtr<IDirect3DTexture9> texture;
  texture.p = t.MakeTexture(256, 1, ramp);
  t.SetReplaceStates();
  t.Device()->SetTexture(0, texture);
  // Clip-space positions straight through an identity projection: w of the
  // right edge is 4 times that of the left.
  D3DMATRIX identity = {};
  // The two changes after the loop make w equal to z, so the z of a vertex sets its w.
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  identity.m[2][3] = 1;
  identity.m[3][3] = 0;
  t.Device()->SetTransform(D3DTS_PROJECTION, &identity);
  constexpr float w0 = 1, w1 = 4;
  // The positions are multiplied by w beforehand, so after the division the edges are back at -1
  // and 1 and the quad fills the target.
  std::vector<Vertex> quad = {{-1 * w0, 1 * w0, w0, 0xFFFFFFFF, 0, 0, 0, 0},
                              {1 * w1, 1 * w1, w1, 0xFFFFFFFF, 1, 0, 1, 0},
                              {-1 * w0, -1 * w0, w0, 0xFFFFFFFF, 0, 1, 0, 1},
                              {1 * w1, -1 * w1, w1, 0xFFFFFFFF, 1, 1, 1, 1}};
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLESTRIP, quad, 2);
  Pixels p = t.Read();
  for (uint32_t x = 0; x < kSide; ++x) {
    // Screen x of the edges is 0 and kSide; s is the screen fraction.
    double s = (double(x) + 0.0) / kSide;
    // Halfway across, s = 0.5 gives 0.125 / (0.5 + 0.125) = 0.2, or texel 51; plain interpolation
    // on the screen would give 128.
    double u = (s / w1) / ((1 - s) / w0 + s / w1);
    int expected = int(std::floor(u * 256));
    int got = int((p.At(x, 4) >> 16) & 0xFF);
    // One texel of slack, for rounding where u * 256 is close to a whole number.
    EXPECT_NEAR(got, expected, 1) << x;
  }
}

// The same kind of colours twice: blended over the triangle first, then flat.
TEST(Rasterizer, ColoursAreInterpolatedAcrossTheTriangleOrTakenFromItsFirstVertex) {
  TestDevice t(17, 4);
  std::vector<Vertex> quad = {At(0, -0.5f, 0xFF000000), At(16, -0.5f, 0xFFFF0000), At(0, 3.5f, 0xFF000000),
                              At(16, 3.5f, 0xFFFF0000)};
  t.Clear(0);
  t.Draw(D3DPT_TRIANGLESTRIP, quad, 2);
  Pixels p = t.Read();
  // Red rises by 255 / 16 a column, so column 8 expects 128. Column 16 lies on the right edge,
  // which the top-left rule leaves out, so the loop ends before it.
  for (uint32_t x = 0; x < 16; ++x) EXPECT_NEAR(int((p.At(x, 1) >> 16) & 0xFF), int(std::lround(x * 255.0 / 16)), 1);
  t.Device()->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  t.Clear(0);
  // Only the first vertex is red. Pixel 2,0 lies near the two black ones, where blending would
  // give a red of about 32, so full red shows that the first vertex alone decides.
  t.Draw(D3DPT_TRIANGLELIST, {At(16, -0.5f, 0xFFFF0000), At(0, -0.5f, 0xFF000000), At(0, 3.5f, 0xFF000000)}, 1);
  EXPECT_EQ(t.Read().At(2, 0), 0xFFFF0000u);
}

// The viewport covers columns and rows 4 to 11. The first clear, made before it is set, gives the
// surroundings a colour that later calls must leave alone.
TEST(Rasterizer, TheViewportClipsDrawsAndClears) {
  TestDevice t(16, 16);
  t.Clear(0xFF000000);
  D3DVIEWPORT9 viewport = {4, 4, 8, 8, 0, 1};
  ASSERT_EQ(t.Device()->SetViewport(&viewport), D3D_OK);
  t.Clear(0xFF0000FF);
  // The rectangle counts from the corner of the target, not of the viewport, so it means row 10.
  // It is cut to columns 4 to 11: pixel 4,10 turns green and 2,10 does not.
  D3DRECT wide = {-10, 10, 100, 11};
  t.Device()->Clear(1, &wide, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  Pixels p = t.Read();
  EXPECT_EQ(p.At(3, 3), 0xFF000000u);
  EXPECT_EQ(p.At(4, 4), 0xFF0000FFu);
  EXPECT_EQ(p.At(11, 11), 0xFF0000FFu);
  EXPECT_EQ(p.At(12, 12), 0xFF000000u);
  EXPECT_EQ(p.At(4, 10), 0xFF00FF00u);
  EXPECT_EQ(p.At(2, 10), 0xFF000000u);
  // Vertices are placed relative to the viewport: x = 0 is its left edge.
  D3DMATRIX projection = PixelProjection(8, 8);
  t.Device()->SetTransform(D3DTS_PROJECTION, &projection);
  // Far larger than the viewport on all sides, so whatever stops it is the clipping.
  t.Quad(-100, -100, 100, 100, 0xFFFFFFFF);
  p = t.Read();
  EXPECT_EQ(p.At(4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(p.At(11, 11), 0xFFFFFFFFu);
  EXPECT_EQ(p.At(12, 11), 0xFF000000u);
  EXPECT_EQ(p.At(3, 4), 0xFF000000u);
}

// Draws and clears wait, set up, for the next call that reads or changes
// what they read or write, and then go all together: whatever comes
// between them (changed states and shader constants, a texture let go or
// filled anew, a render target drawn into and then read, a vertex buffer
// written again), the picture is the one drawn step by step.
TEST(Rasterizer, QueuedDrawsGiveThePixelsOfDrawsOneByOne) {
  constexpr UINT kW = 300, kH = 200;
  struct Case {
    unsigned threads;
    D3DFORMAT target;
  };
  // A count of 0 is also what the tests set at their end.
  const Case cases[] = {{1, D3DFMT_A8R8G8B8}, {2, D3DFMT_X8R8G8B8}, {0, D3DFMT_A8R8G8B8}};
  std::vector<DWORD> mix = LoadCompiledShader("motion_blur");
  ASSERT_FALSE(mix.empty());
  for (const Case& c : cases) {
    winport::d3d9::SetRasterThreadCount(c.threads);
    std::vector<Pixels> pictures;
    // The step-by-step picture comes first and is the reference. Each run builds its device and
    // resources anew, so no state carries over from one to the other.
    for (bool stepByStep : {true, false}) {
      TestDevice t(kW, kH, c.target);
      IDirect3DDevice9Ex* d = t.Device();
      ComPtr<IDirect3DVertexBuffer9> buffer;
      // Room for 64 vertices; draw copies its whole list in, so a longer list would not fit.
      ASSERT_EQ(d->CreateVertexBuffer(64 * sizeof(Vertex), 0, kVertexFvf, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
      ComPtr<IDirect3DTexture9> a, b, layer;
      ComPtr<IDirect3DSurface9> layerSurface, back;
      a.p = t.MakeTexture(61, 47, RandomPixels(61 * 47, 1));
      b.p = t.MakeTexture(16, 16, RandomPixels(256, 2));
      layer.p = t.MakeTarget(kW, kH);
      layer->GetSurfaceLevel(0, &layerSurface);
      d->GetRenderTarget(0, &back);
      ComPtr<IDirect3DPixelShader9> shader;
      ASSERT_EQ(d->CreatePixelShader(mix.data(), &shader), D3D_OK);
      ComPtr<IDirect3DTexture9> staging;
      // UpdateTexture copies from system memory into the default pool, so the new contents need a
      // texture of their own. It is filled row by row because Pitch may be larger than the 244
      // bytes of a row.
      ASSERT_EQ(d->CreateTexture(61, 47, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
      D3DLOCKED_RECT locked;
      ASSERT_EQ(staging->LockRect(0, &locked, nullptr, 0), D3D_OK);
      std::vector<uint32_t> fresh = RandomPixels(61 * 47, 4);
      for (UINT y = 0; y < 47; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, fresh.data() + y * 61, 61 * 4);
      staging->UnlockRect(0);
      // Ending the scene after each draw leaves nothing waiting in the reference run. In the other
      // run this does nothing and the draws pile up.
      auto step = [&] {
        if (!stepByStep) return;
        d->EndScene();
        d->BeginScene();
      };
      // Every draw writes its vertices to the start of the same buffer, over those of a draw that
      // may still be waiting, so each draw must keep the vertices it was called with. An ASSERT in
      // here leaves only the lambda.
      auto draw = [&](D3DPRIMITIVETYPE type, const std::vector<Vertex>& v, UINT primitives) {
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, UINT(v.size() * sizeof(Vertex)), &data, 0), D3D_OK);
        std::memcpy(data, v.data(), v.size() * sizeof(Vertex));
        buffer->Unlock();
        d->SetFVF(kVertexFvf);
        d->SetStreamSource(0, buffer, 0, sizeof(Vertex));
        EXPECT_EQ(d->DrawPrimitive(type, 0, primitives), D3D_OK);
        step();
      };
      // The last corner keeps a fixed opaque grey whatever the colour passed in, so colour and
      // alpha vary over the quad and the blending changes from pixel to pixel.
      auto quad = [&](float x0, float y0, float x1, float y1, D3DCOLOR color) {
        draw(D3DPT_TRIANGLESTRIP,
             {{x0, y0, 0, color, 0, 0, 0, 0}, {x1, y0, 0, color, 1, 0, 1, 0}, {x0, y1, 0, color, 0, 1, 0, 1},
              {x1, y1, 0, 0xFF808080, 1, 1, 1, 1}},
             2);
      };
      d->BeginScene();
      t.Clear(0xFF102030);
      step();
      t.SetReplaceStates();
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      // A large picture, a small one over it, a cleared rectangle over both.
      d->SetTexture(0, a);
      quad(-10.3f, 5.6f, 280.2f, 190.1f, 0xC0FFFFFF);
      d->SetTexture(0, b);
      quad(40.5f, 30.5f, 90.5f, 70.5f, 0xFF40FF80);
      D3DRECT cleared = {120, 20, 200, 150};
      // A clear writes its colour as it is, alpha 0x80 included, and does not blend, although
      // blending is on.
      EXPECT_EQ(d->Clear(1, &cleared, D3DCLEAR_TARGET, 0x80FF0000, 1.0f, 0), D3D_OK);
      step();
      // A texture the caller lets go of as soon as it is drawn.
      {
        // The texture is unbound and then released at the closing brace, so after that the caller
        // holds nothing of it while the draw may still be waiting.
        ComPtr<IDirect3DTexture9> dropped;
        dropped.p = t.MakeTexture(32, 8, RandomPixels(256, 3));
        d->SetTexture(0, dropped);
        quad(100.25f, 90.75f, 290.5f, 180.5f, 0xA0FFFFFF);
        d->SetTexture(0, nullptr);
      }
      // Untextured, turned and blended over all of it.
      draw(D3DPT_TRIANGLELIST,
           {{150, -20, 0, 0x80FF00FF, 0, 0, 0, 0}, {320, 120, 0, 0x4000FF00, 0, 0, 0, 0},
            {-20, 210, 0, 0xC00000FF, 0, 0, 0, 0}},
           1);
      // The same shader with other constants in between.
      d->SetTexture(0, a);
      d->SetTexture(1, b);
      d->SetPixelShader(shader);
      const float first[4] = {0.25f, 0.75f, 0, 0}, second[4] = {0.9f, 0.1f, 0, 0};
      // Both sets of constants go to register 0. The first quad must be drawn with 0.25 and 0.75
      // although the register holds 0.9 and 0.1 before the scene ends.
      d->SetPixelShaderConstantF(0, first, 1);
      quad(10, 10, 150, 110, 0xFFFFFFFF);
      d->SetPixelShaderConstantF(0, second, 1);
      quad(60, 80, 250, 195, 0xFFFFFFFF);
      // Back to the texture stages; otherwise the draws that follow would still run the shader.
      d->SetPixelShader(nullptr);
      d->SetTexture(1, nullptr);
      // The first texture filled anew, then drawn again.
      EXPECT_EQ(d->UpdateTexture(staging, a), D3D_OK);
      quad(200.5f, -5.5f, 310, 100.5f, 0xFFFFFFFF);
      // Lines and points among the triangles.
      draw(D3DPT_LINELIST,
           {{0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0}, {299, 199, 0, 0xFFFFFFFF, 1, 1, 0, 0},
            {0, 199, 0, 0xFF00FFFF, 0, 1, 0, 0}, {299, 0, 0, 0xFF00FFFF, 1, 0, 0, 0}},
           2);
      quad(130, 60, 170, 140, 0x80FFFFFF);
      // A layer drawn into, then drawn over the screen.
      d->SetRenderTarget(0, layerSurface);
      d->SetTexture(0, b);
      t.Clear(0x00000000);
      // Half a pixel out on each side, so that the quad covers all centres of the layer.
      quad(-0.5f, -0.5f, kW - 0.5f, kH - 0.5f, 0x80FFFFFF);
      // The layer stops being the target before it is bound as a texture, as a surface must not be
      // both at once. What was drawn into it has to be there when the next quad reads it.
      d->SetRenderTarget(0, back);
      d->SetTexture(0, layer);
      quad(20.5f, 100.5f, 220.5f, 199.5f, 0xFFFFFFFF);
      d->SetTexture(0, nullptr);
      d->EndScene();
      pictures.push_back(t.Read());
    }
    EXPECT_EQ(pictures[0].data, pictures[1].data) << c.threads << " threads";
  }
  winport::d3d9::SetRasterThreadCount(0);
}

// A clear that covers what earlier draws and clears of the scene wrote
// leaves the picture as drawing step by step gives it: in part or in full,
// across the whole viewport or a few columns only, under blends, a
// viewport narrower than the target, and clears over clears.
TEST(Rasterizer, ClearsOverQueuedDrawsGiveThePixelsOfDrawsOneByOne) {
  constexpr UINT kW = 320, kH = 240;
  // Picture steps are textured, Colour steps are not, and Clear steps fill a rectangle without
  // blending.
  enum Kind { Picture, Colour, Clear };
  // Corners in pixels, right and bottom excluded. A clear counts them from the target's corner, a
  // draw from the viewport's.
  struct Step {
    Kind kind;
    int x0, y0, x1, y1;
    D3DCOLOR color;
  };
  struct Case {
    const char* name;
    D3DVIEWPORT9 viewport;
    std::vector<Step> steps;
  };
  const D3DVIEWPORT9 whole = {0, 0, kW, kH, 0, 1};
  // The edges are chosen to miss by one. In the second case the picture fills rows 10 to 119 and
  // the clear rows 11 to 118, so rows 10 and 119 must survive. In the third, one clear spares
  // column 0 and the other column 319. In the narrow viewport, the clear from -100 to 400 reaches
  // only columns 40 to 239.
  const Case cases[] = {
      {"a clear across the screen over blended pictures",
       whole,
       {{Picture, -10, -10, 330, 250, 0xC0FFFFFF},
        {Colour, 20, 30, 300, 200, 0x80FF8040},
        {Clear, 0, 40, 320, 180, 0xFF204060}}},
      {"a clear over rows reached by the pictures one row short on each side",
       whole,
       {{Picture, 0, 10, 320, 120, 0xFFFFFFFF}, {Clear, 0, 11, 320, 119, 0xFF00FF00}}},
      {"a clear over some columns only",
       whole,
       {{Picture, -10, -10, 330, 250, 0xC0FFFFFF},
        {Clear, 1, 0, 320, 240, 0xFF00FF00},
        {Clear, 0, 0, 319, 120, 0xFF0000FF}}},
      {"clears over clears, narrower and wider",
       whole,
       {{Clear, 0, 0, 320, 240, 0xFF112233},
        {Clear, 40, 20, 280, 220, 0xFF445566},
        {Clear, 60, 0, 200, 240, 0xFF778899},
        {Clear, 0, 100, 320, 140, 0xFFAABBCC}}},
      {"a blend between a picture and the clear over both",
       whole,
       {{Picture, 5, 5, 315, 235, 0xFFFFFFFF},
        {Colour, 0, 0, 320, 240, 0x60FF0000},
        {Clear, 0, 50, 320, 190, 0xFF000000},
        {Colour, 100, 0, 220, 240, 0x8000FF00}}},
      {"a viewport narrower than the target, cleared whole",
       {40, 20, 200, 180, 0, 1},
       {{Picture, -50, -50, 400, 300, 0xFFFFFFFF}, {Clear, -100, 30, 400, 150, 0xFF336699},
        {Colour, -50, 100, 400, 300, 0x80FFFFFF}}},
      {"two clears, each over part of the rows",
       whole,
       {{Picture, -10, -10, 330, 250, 0xFFFFFFFF},
        {Clear, 0, 0, 320, 60, 0xFF101010},
        {Clear, 0, 100, 320, 230, 0xFF202020}}},
  };
  for (unsigned threads : {1u, 2u, 0u}) {
    winport::d3d9::SetRasterThreadCount(threads);
    for (const Case& c : cases) {
      std::vector<Pixels> pictures;
      for (bool stepByStep : {true, false}) {
        TestDevice t(kW, kH);
        IDirect3DDevice9Ex* d = t.Device();
        ComPtr<IDirect3DVertexBuffer9> buffer;
        ASSERT_EQ(d->CreateVertexBuffer(4 * sizeof(Vertex), 0, kVertexFvf, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
        ComPtr<IDirect3DTexture9> texture;
        texture.p = t.MakeTexture(37, 29, RandomPixels(37 * 29, 5));
        // Done before the viewport is set, so that the pixels outside it have a known colour too.
        t.Clear(0xFF808080);
        d->SetViewport(&c.viewport);
        // Sized to the viewport, so that a unit of a step stays one pixel even where the viewport
        // is narrower than the target.
        D3DMATRIX projection = PixelProjection(c.viewport.Width, c.viewport.Height);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        t.SetReplaceStates();
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->BeginScene();
        for (const Step& s : c.steps) {
          if (s.kind == Clear) {
            D3DRECT rect = {s.x0, s.y0, s.x1, s.y1};
            EXPECT_EQ(d->Clear(1, &rect, D3DCLEAR_TARGET, s.color, 1.0f, 0), D3D_OK);
          } else {
            // With centres at whole numbers, moving the corners by half a pixel makes a draw cover
            // what a clear of the same numbers covers: 20 to 300 fills columns 20 to 299 in both.
            float x0 = float(s.x0) - 0.5f, y0 = float(s.y0) - 0.5f, x1 = float(s.x1) - 0.5f, y1 = float(s.y1) - 0.5f;
            const Vertex quad[] = {{x0, y0, 0, s.color, 0, 0, 0, 0}, {x1, y0, 0, s.color, 1, 0, 1, 0},
                                   {x0, y1, 0, s.color, 0, 1, 0, 1}, {x1, y1, 0, s.color, 1, 1, 1, 1}};
            void* data = nullptr;
            ASSERT_EQ(buffer->Lock(0, sizeof(quad), &data, 0), D3D_OK);
            std::memcpy(data, quad, sizeof(quad));
            buffer->Unlock();
            // The cast gives both arms of the conditional the same pointer type.
            d->SetTexture(0, s.kind == Picture ? static_cast<IDirect3DTexture9*>(texture) : nullptr);
            d->SetFVF(kVertexFvf);
            d->SetStreamSource(0, buffer, 0, sizeof(Vertex));
            EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
          }
          if (stepByStep) {
            d->EndScene();
            d->BeginScene();
          }
        }
        d->EndScene();
        d->SetTexture(0, nullptr);
        pictures.push_back(t.Read());
      }
      EXPECT_EQ(pictures[0].data, pictures[1].data) << c.name << ", " << threads << " threads";
    }
  }
  winport::d3d9::SetRasterThreadCount(0);
}

// Overlapping translucent triangles depend on their order, so the pictures agree only if each
// pixel blends them in the order given, however the work is split.
TEST(Rasterizer, TilesOnAnyNumberOfThreadsGiveTheSamePicture) {
  TestDevice t(300, 200);
  std::mt19937 random(3);
  // Corners fall up to 50 pixels outside the target, so that triangles also cross its borders.
  std::uniform_real_distribution<float> x(-50, 350), y(-50, 250);
  std::vector<Vertex> v;
  // Setting that bit keeps alpha at 64 or more, so no corner is almost invisible. The fixed seed
  // repeats the same 20 triangles.
  for (int i = 0; i < 60; ++i) v.push_back({x(random), y(random), 0, D3DCOLOR(random() | 0x40000000u), 0, 0, 0, 0});
  t.Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  t.Device()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  t.Device()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  std::vector<Pixels> pictures;
  for (unsigned threads : {1u, 2u, 0u}) {
    winport::d3d9::SetRasterThreadCount(threads);
    // One device serves all three counts, so each picture has to start from an empty target.
    t.Clear(0);
    t.Draw(D3DPT_TRIANGLELIST, v, 20);
    pictures.push_back(t.Read());
  }
  winport::d3d9::SetRasterThreadCount(0);
  EXPECT_EQ(pictures[0].data, pictures[1].data);
  EXPECT_EQ(pictures[0].data, pictures[2].data);
  // Rules out three pictures that agree because they are nearly empty: at least a sixth of the
  // 60000 pixels must be drawn.
  EXPECT_GT(CountNonZero(pictures[0]), 10000);
}

}  // namespace

// Pictures the 3D screen draws on the software device, compared exactly
// with the committed PNGs in golden/: textured quads with point and linear
// filtering, the three address modes, the blend modes, a premultiplied
// picture into a premultiplied target, and soft-edged quads in perspective
// and turned in their plane. CV_UPDATE_GOLDEN=1 writes them anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/render3d/Render3DTestUtils.h"

using namespace r3dtest;

namespace {

// The fixture opens a window and a screen of a given size and owns the textures a test gets
// through it, most with pixels from a computed pattern. A test begins a scene, draws its quads and
// ends the scene; only then is the picture read back and compared. One test talks to the renderer
// directly, and one reads the texture it rendered into. The last test needs no screen and checks
// the projection helpers by numbers.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

std::vector<uint32_t> Pattern(int32_t w, int32_t h, uint8_t alpha = 0xFF) {
  std::vector<uint32_t> p;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Red grows to the right, green downwards, and blue changes in squares of 4, so a flipped or
      // shifted picture shows. At x = 1 of 8 red is 255 / 7 = 36. Width and height must be at
      // least 2, or the division is by zero.
      uint32_t r = uint32_t(x * 255 / (w - 1)), g = uint32_t(y * 255 / (h - 1)), b = ((x / 4 + y / 4) & 1) ? 0xE0 : 0x20;
      p.push_back((uint32_t(alpha) << 24) | (r << 16) | (g << 8) | b);
    }
  return p;
}

class GoldenTest : public ::testing::Test {
 protected:
  void Open(int32_t w, int32_t h) {
    window = new TestWindow(w, h);
    screen = cv::New<cv::T3DScreen>();
    screen->AssignDevice(window->device);
    ASSERT_TRUE(screen->IsDeviceReady());
  }
  void TearDown() override {
    // Textures go before the screen they were made on, and the screen before the window.
    for (auto* t : textures) t->Free();
    cv::Free(screen);
    delete window;
  }
  TPixelTexture* Texture(int32_t w, int32_t h, std::vector<uint32_t> pixels) {
    auto* t = cv::New<TPixelTexture>(screen, w, h, std::move(pixels));
    textures.push_back(t);
    return t;
  }
  void Background() {
    int32_t w = screen->bounds.right, h = screen->bounds.bottom;
    screen->FillColorQuad({0, 0, 0}, {float(w), 0, 0}, {0, float(h), 0}, {float(w), float(h), 0}, 0xFF202040u,
                          0xFF402020u, 0xFF204020u, 0xFF404040u);
  }
  TestWindow* window = nullptr;
  cv::T3DScreen* screen = nullptr;
  std::vector<TPixelTexture*> textures;
};

TEST_F(GoldenTest, TexturedQuadsWithPointAndLinearFiltering) {
  Open(96, 48);
  TPixelTexture* point = Texture(8, 8, Pattern(8, 8));
  TPixelTexture* linear = Texture(8, 8, Pattern(8, 8));
  point->nearest = 1;
  ASSERT_TRUE(screen->BeginScene());
  Background();
  // An 8 x 8 picture in a 32 x 32 texture lies in its last 8 rows.
  cv::TFloatRect source{0, 24, 8, 32};
  // The second point is the picture position that lands on the first, so row 24 starts at y 4.
  // Axes of length 5 make 8 pixels 40 wide: 4 to 44 here, 52 to 92 for the linear one.
  screen->DrawTexturedQuad({point}, {4, 4, 0}, {0, 24}, {5, 0, 0}, {0, 5, 0}, {source}, kWhite, kWhite, kWhite, kWhite);
  screen->DrawTexturedQuad({linear}, {52, 4, 0}, {0, 24}, {5, 0, 0}, {0, 5, 0}, {source}, kWhite, kWhite, kWhite,
                           kWhite);
  screen->EndScene(false);
  CompareWithGolden(ReadBack(screen), "textured_point_linear");
}

TEST_F(GoldenTest, TheThreeAddressModes) {
  Open(96, 32);
  ASSERT_TRUE(screen->BeginScene());
  Background();
  cv::T3DRenderer* r = screen->renderer;
  cv::T3DTexture* texture = r->CreateTexture(cv::tf_A8R8G8B8, 8, 8, false);
  ASSERT_NE(texture, nullptr);
  cv::T3DSurface* s = texture->GetSurface(0);
  cv::TBitmap* b = s->LockRect({0, 0, 8, 8}, false);
  std::vector<uint32_t> pixels = Pattern(8, 8);
  // Rows are copied one by one through their own pointers; 32 bytes are 8 pixels of 4.
  for (int y = 0; y < 8; ++y)
    std::memcpy(static_cast<cv::TSysBitmap*>(b)->ScanLines[size_t(y)], pixels.data() + y * 8, 32);
  s->Unlock(b);
  cv::T3DVertexList* list = r->CreateVertexList(6, cv::vf_Diffuse, 1);
  const cv::TTextureAddress modes[] = {cv::ta_Wrap, cv::ta_Clamp, cv::ta_Mirror};
  for (int m = 0; m < 3; ++m) {
    float x0 = 4 + m * 32.0f, x1 = x0 + 24, y0 = 4, y1 = 28;
    cv::TVertexParams v[6] = {};
    // Coordinates from -0.5 to 2.5 span three repeats, 24 texels on 24 pixels: the part outside 0
    // to 1 shows the address mode, and no texel is scaled.
    const float corners[6][4] = {{x0, y1, -0.5f, 2.5f}, {x0, y0, -0.5f, -0.5f}, {x1, y1, 2.5f, 2.5f},
                                 {x1, y1, 2.5f, 2.5f},  {x0, y0, -0.5f, -0.5f}, {x1, y0, 2.5f, -0.5f}};
    for (int i = 0; i < 6; ++i) {
      v[i].position = {corners[i][0], corners[i][1], 0};
      v[i].texCoords[0] = {corners[i][2], corners[i][3]};
      v[i].diffuse = kWhite;
    }
    ASSERT_TRUE(list->Write(0, v, 0, 6));
    list->SetPrimitive(0, 2, cv::pk_TriangleList);
    texture->SetAddressMode(modes[m], modes[m]);
    texture->SetFilter(cv::tfl_Point);
    EXPECT_TRUE(r->DrawVertexList({texture}, 1, list, cv::df_Textured));
  }
  screen->EndScene(false);
  CompareWithGolden(ReadBack(screen), "address_modes");
  list->Free();
  texture->Free();
}

TEST_F(GoldenTest, TheBlendModes) {
  Open(128, 32);
  TPixelTexture* half = Texture(32, 32, Pattern(32, 32, 0x80));
  // Gets the same input pixels as the other texture; only the premultiplied mark differs.
  TPixelTexture* premultiplied = Texture(32, 32, Pattern(32, 32, 0x80));
  premultiplied->SetPremultiplied(true);
  ASSERT_TRUE(screen->BeginScene());
  Background();
  cv::TFloatRect all{0, 0, 32, 32};
  const cv::TBlendMode modes[] = {cv::bm_Normal, cv::bm_Max, cv::bm_PremulAlpha};
  for (int m = 0; m < 3; ++m) {
    screen->renderer->SetBlendMode(modes[m]);
    screen->DrawTexturedQuad({half}, {float(m * 32), 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {all}, kWhite, kWhite,
                             0xC0FFFFFFu, 0xC0FFFFFFu);
  }
  // The mode set last in the loop would otherwise still be in force for the next quad.
  screen->renderer->SetBlendMode(cv::bm_Normal);
  screen->DrawTexturedQuad({premultiplied}, {96, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {all}, kWhite, kWhite, kWhite,
                           kWhite);
  screen->EndScene(false);
  CompareWithGolden(ReadBack(screen), "blend_modes");
}

TEST_F(GoldenTest, APremultipliedPictureIntoAPremultipliedTarget) {
  Open(32, 32);
  TPixelTexture* target = Texture(32, 32, {});
  target->SetFormat(cv::tf_A8R8G8B8Target);
  target->SetPremultiplied(true);
  TPixelTexture* picture = Texture(32, 32, Pattern(32, 32, 0x60));
  TPixelTexture* straight = Texture(32, 32, Pattern(32, 32, 0xA0));
  picture->SetPremultiplied(true);
  ASSERT_TRUE(screen->BeginScene());
  screen->SetRenderTarget(target, 0, 0);
  // Starts from alpha 0, so the alpha of the result comes from the two pictures alone.
  screen->Clear(0x00000000u, false);
  cv::TFloatRect all{0, 0, 32, 32};
  screen->DrawTexturedQuad({straight}, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {all}, kWhite, kWhite, kWhite, kWhite);
  // Covers only pixels 8 to 23 each way, so a frame remains where the straight picture shows by
  // itself.
  screen->DrawTexturedQuad({picture}, {8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0, 16, 16}}, kWhite, kWhite,
                           kWhite, kWhite);
  screen->SetRenderTarget(nullptr, 0, 0);
  screen->EndScene(false);
  // The result lies in the target and not on the screen, so its own surface is copied out, alpha
  // included.
  cv::T3DSurface* surface = target->GetTexture()->GetSurface(0);
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(32, 32, cv::A8R8G8B8);
  ASSERT_TRUE(surface->CopyToBitmap(bitmap));
  Pixels p;
  p.width = p.height = 32;
  for (int y = 0; y < 32; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLines[size_t(y)]);
    p.data.insert(p.data.end(), row, row + 32);
  }
  bitmap->Free();
  CompareWithGolden(p, "premultiplied_target");
}

TEST_F(GoldenTest, SoftEdgedQuadsInPerspectiveAndTurned) {
  Open(128, 64);
  TPixelTexture* picture = Texture(32, 32, Pattern(32, 32));
  ASSERT_TRUE(screen->BeginScene());
  Background();
  // Centred over the view at a distance of its height; points with Z 0 project onto themselves.
  cv::T3DPoint camera{screen->view.sizeW / 2, screen->view.sizeH / 2, -screen->view.sizeH};
  cv::TFloatRect rect{0, 0, 32, 32};
  // Turned 40 degrees about the vertical axis: its right side lies deeper.
  double a = 40 * M_PI / 180;
  cv::TBasis3F perspective;
  // The x axis becomes (0.766, 0, 0.643), so the right side ends 32 * 0.643 = 20.6 deeper than the
  // left.
  perspective.Init({12, 16, 0}, {float(std::cos(a)), 0, float(std::sin(a))}, {0, 1, 0},
                   cv::CrossVector3F({float(std::cos(a)), 0, float(std::sin(a))}, {0, 1, 0}));
  cv::TSoftEdgeGrid grid;
  // 15 sets the four low bits of the edge mask; building and drawing get the same mask.
  screen->BuildSoftEdgeGrid(grid, perspective, {0, 0}, camera, rect, 15);
  screen->DrawSoftQuad({picture}, grid, kWhite, kWhite, kWhite, kWhite, 15);
  // Turned 30 degrees in its plane, soft on the left and top only.
  double b = 30 * M_PI / 180;
  cv::T3DPoint u{float(std::cos(b)), float(std::sin(b)), 0}, v{float(-std::sin(b)), float(std::cos(b)), 0};
  cv::TBasis3F turned;
  // The axes keep length 1 and a right angle. The quad reaches 32 * 0.5 = 16 to the left of x 84
  // and 32 * 1.366 = 43.7 below y 8, so it fits the 128 by 64 screen.
  turned.Init({84, 8, 0}, u, v, cv::CrossVector3F(u, v));
  screen->BuildSoftEdgeGrid(grid, turned, {0, 0}, camera, rect, cv::kEdgeLeft | cv::kEdgeTop);
  screen->DrawSoftQuad({picture}, grid, kWhite, 0x80FFFFFFu, kWhite, 0x80FFFFFFu, cv::kEdgeLeft | cv::kEdgeTop);
  screen->EndScene(false);
  CompareWithGolden(ReadBack(screen), "soft_quads");
}

TEST(Projection, HelpersAgreeWithEachOther) {
  cv::T3DPoint camera{50, 40, -80};
  double k = cv::kProjectionFactor;
  EXPECT_NEAR(k, 0.57735, 1e-5);
  cv::TFloatPoint flat = cv::ProjectPointToScreen({10, 20, 0}, camera, k);
  // Z 0 is the screen plane, where projection changes nothing.
  EXPECT_FLOAT_EQ(flat.X, 10);
  EXPECT_FLOAT_EQ(flat.Y, 20);
  cv::TFloatPoint deep = cv::ProjectPointToScreen({10, 20, 100}, camera, k);
  EXPECT_GT(deep.X, 10) << "a deeper point moves towards the camera's centre";
  cv::TBasis3F plane;
  plane.Init({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // The normal points to positive Z, away from the camera at Z -80.
  EXPECT_TRUE(cv::IsPlaneBackFacing(plane, camera));
  // The way back from the screen: for a plane at Z 0 the point keeps its X and Y.
  cv::T3DPoint hit = cv::UnprojectPointToPlane({30, 25}, plane, camera, k);
  EXPECT_NEAR(hit.X, 30, 1e-4);
  EXPECT_NEAR(hit.Y, 25, 1e-4);
  EXPECT_NEAR(hit.Z, 0, 1e-4);
  // The camera lies in the plane itself, so no single point can be hit and the helper asserts.
  EXPECT_THROW(cv::UnprojectPointToPlane({0, 0}, plane, {0, 0, 0}, k), cv::EAssertionFailed);
}

}  // namespace

/*
 * Keeps one plain white texture and draws every box with it, so boxes differ only in their axes,
 * corner colours and edge set. The constructor fills the bitmap before it asks for the texture,
 * since Fill copies from that bitmap.
 */
#include "render3d/Dev3DBoxExt2.h"

#include <utility>

#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

}  // namespace

TBoxAntiTexture::TBoxAntiTexture(T3DScreen* owner, TSysBitmap* source) : TCustomTexture(owner), bitmap(source) {
  SetSize(source->Width, source->Height);
}

void TBoxAntiTexture::Fill(TBitmap* level) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(level))
    sys->CopyRect({0, 0, bitmap->Width, bitmap->Height}, bitmap, {0, 0}, 0);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) {
  bitmap = CreateSysBitmap(kSide, kSide, A8R8G8B8);
  bitmap->FillRect({0, 0, kSide, kSide}, kOpaqueWhite);
  texture = New<TBoxAntiTexture>(screen, bitmap);
  texture->GetTexture();
}

void TBoxAntialiaser::Dispose() {
  // The texture goes first because it holds a bare pointer to the bitmap.
  cv::Free(std::exchange(texture, nullptr));
  cv::Free(std::exchange(bitmap, nullptr));
  TRefObject::Dispose();
}

void TBoxAntialiaser::DrawBox(T3DPoint corner, T3DPoint camera, T3DPoint axisU, T3DPoint axisV, uint32_t c0,
                              uint32_t c1, uint32_t c2, uint32_t c3, uint32_t edges) {
  T3DScreen* screen = texture->screen;
  if (!screen) return;
  // The axes span the whole box, so each is cut to the step of one texel: an axis 512 long gives 2
  // per texel, and the grid's 0 to 256 covers the full length again.
  T3DPoint u = ScaleVector3F(axisU, 1.0f / float(kSide)), v = ScaleVector3F(axisV, 1.0f / float(kSide));
  TBasis3F basis;
  basis.Init(corner, u, v, CrossVector3F(u, v));
  TSoftEdgeGrid grid;
  screen->BuildSoftEdgeGrid(grid, basis, {0, 0}, camera, {0, 0, float(kSide), float(kSide)}, edges);
  // Every band is drawn: an edge outside the set has a band of no width,
  // so the box keeps one triangle layout whatever its edges.
  screen->DrawSoftQuad({texture}, grid, c0, c1, c2, c3, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom);
}

}  // namespace cv

// The platform-neutral device classes: bounds changes reach the renderers
// only when something changed, a disposed draw device leaves its renderers
// without device, and the screen rectangle of a device.
#include <gtest/gtest.h>

#include "render3d/Dev3DCore.h"

namespace {

// A renderer that draws nothing counts its BoundsChanged calls, which lets the tests watch a draw
// device without a graphics backend. Constructing a renderer on a device enters it in the device's
// list, SetBounds on the device reaches it from there, and freeing the device clears its device
// pointer but leaves the object alive. The second test works on a device without renderers and
// checks its rectangle arithmetic and what it frees along with itself.
class TCountingRenderer : public cv::T3DRenderer {
 public:
  using cv::T3DRenderer::T3DRenderer;
  int changes = 0;
  void BoundsChanged() override { ++changes; }
  // Answers from the inherited device pointer, so the loss of the device also shows through an
  // ordinary call.
  bool BeginScene() override { return device != nullptr; }
  bool EndScene() override { return false; }
  bool Present(const RECT*, const RECT*) override { return false; }
  bool Clear(const RECT*, int32_t, uint32_t, float, uint32_t) override { return false; }
  bool SetDefaultStates() override { return false; }
  bool SetRenderTarget(cv::T3DSurface*) override { return false; }
  cv::T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetBackBuffer(cv::T3DSurface*&) override { return false; }
  bool SetViewport(const RECT&, float, float) override { return false; }
  bool DrawVertexList(const std::vector<cv::T3DTexture*>&, int32_t, cv::T3DVertexList*, uint32_t) override {
    return false;
  }
  bool SetTexture(int32_t, cv::TBaseTexture*) override { return false; }
  cv::T3DTexture* CreateTexture(cv::TTextureKind, int32_t, int32_t, bool) override { return nullptr; }
  cv::TVolumeTexture* CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  cv::T3DVertexList* CreateVertexList(int32_t, uint32_t, int32_t) override { return nullptr; }
  bool StretchRect(cv::T3DSurface*, cv::T3DSurface*, const RECT*, const RECT*, int32_t) override { return false; }
  bool SetBlendMode(cv::TBlendMode) override { return false; }
  bool SetTransform(cv::TTransformKind, const cv::TMatrix4&) override { return false; }
  bool SetCullMode(bool) override { return false; }
  cv::TFloatPoint GetPixelCenterOffset() override { return {0, 0}; }
  cv::T3DShader* CreateShader(const std::string&, bool) override { return nullptr; }
  bool SetShader(cv::T3DShader*) override { return false; }
  bool SetShaderConstants(int32_t, const float*, int32_t, bool) override { return false; }
};

TEST(DrawDevice, BoundsChangesReachTheRenderersOnlyWhenSomethingChanged) {
  auto* device = cv::New<cv::TDrawDevice>(nullptr);
  auto* a = cv::New<TCountingRenderer>(device);
  auto* b = cv::New<TCountingRenderer>(device);
  EXPECT_EQ(device->renderers->Count(), 2);
  struct Case {
    RECT bounds;
    POINT origin;
    bool fullScreen;
    // A running total since the start, not the calls of one step, so an unchanged step repeats the
    // number before it.
    int changes;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0}, false, 0},        // empty and empty: unchanged
      {{5, 5, 5, 9}, {0, 0}, false, 0},        // another empty rectangle
      {{0, 0, 100, 50}, {0, 0}, false, 1},     //
      {{0, 0, 100, 50}, {0, 0}, false, 1},     // the same again
      {{0, 0, 100, 50}, {10, 0}, false, 2},    // origin moved
      {{0, 0, 100, 50}, {10, 0}, true, 3},     // full screen
  };
  for (const Case& c : cases) {
    device->SetBounds(c.bounds, c.origin, c.fullScreen);
    EXPECT_EQ(a->changes, c.changes);
    EXPECT_EQ(b->changes, c.changes);
  }
  // The device does not own its renderers: a can still be read after this, and both are freed
  // separately below.
  device->Free();
  EXPECT_EQ(a->device, nullptr);
  EXPECT_FALSE(a->BeginScene());
  a->Free();
  b->Free();
}

TEST(DrawDevice, ScreenRectangleAndAttachments) {
  auto* device = cv::New<cv::TDrawDevice>(nullptr);
  device->SetBounds({10, 20, 110, 70}, {300, 400}, false);
  RECT r;
  device->GetScreenRect(r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 400);
  // Only the size comes from the bounds: 300 + (110 - 10) = 400, and below it 400 + (70 - 20) =
  // 450.
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 450);
  auto* owned = cv::New<cv::TList>();
  // Hands the list over to the device, so the test does not free it.
  device->attachments->Add(owned);
  EXPECT_EQ(device->FindAttachment<cv::TList>(), owned);
  // Counted once the attachment exists and just before the Free, so the difference is what the
  // device took with it.
  size_t live = cv::LiveObjectCount();
  device->Free();
  EXPECT_EQ(cv::LiveObjectCount(), live - 4) << "the device, its two lists and the attachment";
}

}  // namespace

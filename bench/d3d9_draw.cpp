// Speed of the software Direct3D device on the draws that dominate a show:
// a full-screen bilinear textured quad with alpha blending (a picture with
// alpha, magnified), and the cross-fade of two full-screen photographs (the
// new one at half opacity over the old), on 1, 2 and all cores.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "winport/d3d9/d3d9.h"
#include "winport/d3d9/d3d9_testing.h"

namespace {

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;

struct Vertex {
  float x, y, z;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class Scene {
 public:
  Scene() {
    Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d_);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    d3d_->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, &pp, nullptr, &device_);
    device_->CreateVertexBuffer(4 * sizeof(Vertex), 0, kFvf, D3DPOOL_DEFAULT, &quad_, nullptr);
    D3DMATRIX projection = {};
    projection.m[0][0] = 2.0f / kWidth;
    projection.m[1][1] = -2.0f / kHeight;
    projection.m[2][2] = 1;
    projection.m[3][0] = -1;
    projection.m[3][1] = 1;
    projection.m[3][3] = 1;
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device_->SetFVF(kFvf);
    device_->SetStreamSource(0, quad_, 0, sizeof(Vertex));
  }

  ~Scene() {
    for (auto* t : textures_) t->Release();
    quad_->Release();
    device_->Release();
    d3d_->Release();
  }

  // A picture of random texels; opaque ones have alpha 255 everywhere.
  IDirect3DTexture9* Picture(UINT width, UINT height, uint32_t seed, bool opaque) {
    IDirect3DTexture9* staging = nullptr;
    IDirect3DTexture9* texture = nullptr;
    device_->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr);
    device_->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
    D3DLOCKED_RECT locked;
    staging->LockRect(0, &locked, nullptr, 0);
    std::mt19937 random(seed);
    for (UINT y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch);
      for (UINT x = 0; x < width; ++x) row[x] = random() | (opaque ? 0xFF000000u : 0u);
    }
    staging->UnlockRect(0);
    device_->UpdateTexture(staging, texture);
    staging->Release();
    textures_.push_back(texture);
    return texture;
  }

  void Quad(IDirect3DTexture9* texture, D3DCOLOR color) {
    const float l = -0.5f, t = -0.5f, r = kWidth - 0.5f, b = kHeight - 0.5f;
    Vertex v[4] = {{l, t, 0, color, 0, 0}, {r, t, 0, color, 1, 0}, {l, b, 0, color, 0, 1}, {r, b, 0, color, 1, 1}};
    void* data = nullptr;
    quad_->Lock(0, sizeof(v), &data, 0);
    std::memcpy(data, v, sizeof(v));
    quad_->Unlock();
    device_->SetTexture(0, texture);
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  }

  IDirect3DDevice9Ex* Device() const { return device_; }

 private:
  IDirect3D9Ex* d3d_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
  IDirect3DVertexBuffer9* quad_ = nullptr;
  std::vector<IDirect3DTexture9*> textures_;
};

void Threads(benchmark::State& state) { winport::d3d9::SetRasterThreadCount(unsigned(state.range(0))); }

void BilinearBlendedQuad(benchmark::State& state) {
  Threads(state);
  Scene scene;
  IDirect3DTexture9* picture = scene.Picture(1024, 1024, 1, false);
  scene.Device()->BeginScene();
  for (auto _ : state) scene.Quad(picture, 0xC0FFFFFF);
  scene.Device()->EndScene();
  winport::d3d9::SetRasterThreadCount(0);
}

void CrossFade(benchmark::State& state) {
  Threads(state);
  Scene scene;
  IDirect3DTexture9* a = scene.Picture(kWidth, kHeight, 2, true);
  IDirect3DTexture9* b = scene.Picture(kWidth, kHeight, 3, true);
  for (auto _ : state) {
    scene.Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    scene.Device()->BeginScene();
    scene.Quad(a, 0xFFFFFFFF);
    scene.Quad(b, 0x80FFFFFF);
    scene.Device()->EndScene();
  }
  winport::d3d9::SetRasterThreadCount(0);
}

// The argument is the number of raster threads; 0 uses every core.
BENCHMARK(BilinearBlendedQuad)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CrossFade)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

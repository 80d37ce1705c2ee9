// Speed of the software Direct3D device on the draws of a show's frames, at
// 1920 x 1080 on 1, 2 and all cores: a picture with alpha blended texel for
// texel, the same picture zoomed and turned (a pan and zoom), the
// cross-fade of two photographs with and without an overlay on top, and the
// two passes of the embedded Gaussian blur. The reference measured beside
// it (llvmpipe) draws the same pictures with the same geometry. Every
// iteration is a scene of its own, as the device rasterises the draws of a
// scene together when it ends.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "winport/d3d9/d3d9.h"
#include "winport/d3d9/d3d9_testing.h"

namespace {

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;
// The pan and zoom of a slide: magnified by 1 / 0.9 and turned by 5 degrees
// about the centre of the screen.
constexpr float kZoom = 1.0f / 0.9f;
constexpr float kTurnDegrees = 5.0f;
// The blur of a show at its full kernel: step 1, weight 1.
constexpr float kBlurWeights[4] = {0.065722f, 0.108356f, 0.17865f, 0.294544f};

struct Vertex {
  float x, y, z;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

std::vector<DWORD> CompiledShader(const char* name) {
  std::ifstream in(std::string(CV_BINARY_DIR) + "/render3d/Compiled Shaders/" + name + ".pso", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4) return {};
  std::vector<DWORD> tokens((bytes.size() - 4) / 4);
  std::memcpy(tokens.data(), bytes.data() + 4, tokens.size() * 4);
  return tokens;
}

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
    device_->GetRenderTarget(0, &backBuffer_);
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
    Blending(true);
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
    for (auto* s : shaders_) s->Release();
    quad_->Release();
    backBuffer_->Release();
    device_->Release();
    d3d_->Release();
  }

  void Blending(bool on) {
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, on ? TRUE : FALSE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }

  // A picture of random texels; opaque ones have alpha 255 everywhere, the
  // others every alpha from 0 to 255.
  IDirect3DTexture9* Picture(uint32_t seed, bool opaque) {
    IDirect3DTexture9* staging = nullptr;
    IDirect3DTexture9* texture = nullptr;
    device_->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr);
    device_->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
    D3DLOCKED_RECT locked;
    staging->LockRect(0, &locked, nullptr, 0);
    std::mt19937 random(seed);
    for (UINT y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch);
      for (UINT x = 0; x < kWidth; ++x) row[x] = random() | (opaque ? 0xFF000000u : 0u);
    }
    staging->UnlockRect(0);
    device_->UpdateTexture(staging, texture);
    staging->Release();
    textures_.push_back(texture);
    return texture;
  }

  IDirect3DTexture9* Target() {
    IDirect3DTexture9* texture = nullptr;
    device_->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                           nullptr);
    textures_.push_back(texture);
    return texture;
  }

  IDirect3DPixelShader9* Shader(const char* name) {
    std::vector<DWORD> tokens = CompiledShader(name);
    IDirect3DPixelShader9* shader = nullptr;
    if (tokens.empty() || FAILED(device_->CreatePixelShader(tokens.data(), &shader))) return nullptr;
    shaders_.push_back(shader);
    return shader;
  }

  // The picture over the whole screen, texel for texel.
  void Quad(IDirect3DTexture9* texture, D3DCOLOR color) {
    const float l = -0.5f, t = -0.5f, r = kWidth - 0.5f, b = kHeight - 0.5f;
    Draw(texture, {{l, t, 0, color, 0, 0}, {r, t, 0, color, 1, 0}, {l, b, 0, color, 0, 1}, {r, b, 0, color, 1, 1}});
  }

  // The picture zoomed and turned about the centre of the screen.
  void TurnedQuad(IDirect3DTexture9* texture, D3DCOLOR color) {
    const float angle = kTurnDegrees * 3.14159265f / 180.0f;
    const float c = std::cos(angle) * kZoom, s = std::sin(angle) * kZoom;
    const float cx = kWidth * 0.5f, cy = kHeight * 0.5f;
    auto at = [&](float u, float v) {
      float x = (u - 0.5f) * kWidth, y = (v - 0.5f) * kHeight;
      return Vertex{cx + x * c - y * s - 0.5f, cy + x * s + y * c - 0.5f, 0, color, u, v};
    };
    Draw(texture, {at(0, 0), at(1, 0), at(0, 1), at(1, 1)});
  }

  IDirect3DDevice9Ex* Device() const { return device_; }
  IDirect3DSurface9* BackBuffer() const { return backBuffer_; }

 private:
  void Draw(IDirect3DTexture9* texture, std::initializer_list<Vertex> corners) {
    void* data = nullptr;
    quad_->Lock(0, UINT(corners.size() * sizeof(Vertex)), &data, 0);
    std::memcpy(data, corners.begin(), corners.size() * sizeof(Vertex));
    quad_->Unlock();
    device_->SetTexture(0, texture);
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  }

  IDirect3D9Ex* d3d_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
  IDirect3DSurface9* backBuffer_ = nullptr;
  IDirect3DVertexBuffer9* quad_ = nullptr;
  std::vector<IDirect3DTexture9*> textures_;
  std::vector<IDirect3DPixelShader9*> shaders_;
};

// The argument is the number of raster threads; 0 uses every core.
class Threads {
 public:
  explicit Threads(const benchmark::State& state) { winport::d3d9::SetRasterThreadCount(unsigned(state.range(0))); }
  ~Threads() { winport::d3d9::SetRasterThreadCount(0); }
};

void QuadBlend(benchmark::State& state) {
  Threads threads(state);
  Scene scene;
  IDirect3DTexture9* picture = scene.Picture(1, false);
  for (auto _ : state) {
    scene.Device()->BeginScene();
    scene.Quad(picture, 0xFFFFFFFF);
    scene.Device()->EndScene();
  }
}

void QuadBlendZoom(benchmark::State& state) {
  Threads threads(state);
  Scene scene;
  IDirect3DTexture9* picture = scene.Picture(1, false);
  for (auto _ : state) {
    scene.Device()->BeginScene();
    scene.TurnedQuad(picture, 0xFFFFFFFF);
    scene.Device()->EndScene();
  }
}

// The old picture opaque with blending off, the new one at half opacity
// over it, and with overlay a picture with alpha over both.
void CrossFade(benchmark::State& state, bool overlay) {
  Threads threads(state);
  Scene scene;
  IDirect3DTexture9* a = scene.Picture(2, true);
  IDirect3DTexture9* b = scene.Picture(3, true);
  IDirect3DTexture9* top = scene.Picture(4, false);
  for (auto _ : state) {
    scene.Device()->BeginScene();
    scene.Blending(false);
    scene.Quad(a, 0xFFFFFFFF);
    scene.Blending(true);
    scene.Quad(b, 0x80FFFFFF);
    if (overlay) scene.Quad(top, 0xFFFFFFFF);
    scene.Device()->EndScene();
  }
}

void CrossFadeOpaque(benchmark::State& state) { CrossFade(state, false); }
void CrossFadeOverlay(benchmark::State& state) { CrossFade(state, true); }

// The horizontal pass from the picture into a render target, then the
// vertical one from there onto the screen, with blending off.
void Blur7(benchmark::State& state) {
  Threads threads(state);
  Scene scene;
  IDirect3DTexture9* picture = scene.Picture(5, false);
  IDirect3DTexture9* middle = scene.Target();
  IDirect3DSurface9* middleSurface = nullptr;
  middle->GetSurfaceLevel(0, &middleSurface);
  IDirect3DPixelShader9* horizontal = scene.Shader("gauss_blur_h7");
  IDirect3DPixelShader9* vertical = scene.Shader("gauss_blur_v7");
  if (!horizontal || !vertical) {
    middleSurface->Release();
    state.SkipWithError("the compiled blur shaders are missing");
    return;
  }
  IDirect3DDevice9Ex* device = scene.Device();
  scene.Blending(false);
  const float step[4] = {1.0f / kWidth, 0, 0, 0}, stepDown[4] = {1.0f / kHeight, 0, 0, 0};
  for (auto _ : state) {
    device->BeginScene();
    device->SetRenderTarget(0, middleSurface);
    device->SetPixelShader(horizontal);
    device->SetPixelShaderConstantF(0, kBlurWeights, 1);
    device->SetPixelShaderConstantF(1, step, 1);
    scene.Quad(picture, 0xFFFFFFFF);
    device->SetRenderTarget(0, scene.BackBuffer());
    device->SetPixelShader(vertical);
    device->SetPixelShaderConstantF(1, stepDown, 1);
    scene.Quad(middle, 0xFFFFFFFF);
    device->EndScene();
  }
  device->SetPixelShader(nullptr);
  middleSurface->Release();
}

BENCHMARK(QuadBlend)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QuadBlendZoom)->Arg(1)->Arg(2)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CrossFadeOpaque)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CrossFadeOverlay)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Blur7)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

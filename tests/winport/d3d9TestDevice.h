// Helpers of the software Direct3D device's tests: a device with a render
// target of a chosen size, textures filled from pixel arrays, quads drawn in
// pixel coordinates, and read-back of the target as 0xAARRGGBB pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "winport/d3d9/d3d9.h"
#include "winport/d3d9/d3d9_testing.h"

namespace d3d9test {

// One vertex of the layout XYZ | DIFFUSE | TEX2.
struct Vertex {
  float x, y, z;
  D3DCOLOR color;
  float u0, v0, u1, v1;
};
constexpr DWORD kVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// A picture read back from a surface, 0xAARRGGBB per pixel.
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> data;
  uint32_t At(uint32_t x, uint32_t y) const { return data[size_t(y) * width + x]; }
};

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

class TestDevice {
 public:
  // A device whose back buffer is the render target, width x height, with
  // the projection that maps vertex (x, y) to pixel (x, y).
  TestDevice(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8);
  ~TestDevice();

  IDirect3DDevice9Ex* Device() const { return device_; }
  UINT Width() const { return width_; }
  UINT Height() const { return height_; }

  // A default-pool texture filled through a system-memory copy; pixels are
  // 0xAARRGGBB for 32-bit formats and converted for the others.
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::vector<uint32_t>& pixels,
                                 D3DFORMAT format = D3DFMT_A8R8G8B8, UINT levels = 1);
  // A render-target texture of the given size and format.
  IDirect3DTexture9* MakeTarget(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8);
  IDirect3DVolumeTexture9* MakeVolume(UINT width, UINT height, UINT depth, const std::vector<uint32_t>& pixels);

  // Draws vertices as the primitive type, inside a scene.
  void Draw(D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices, UINT primitives);
  // A rectangle from (x0, y0) to (x1, y1) in pixels with texture
  // coordinates (0, 0)..(1, 1) for both sets and one colour.
  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR color = 0xFFFFFFFF);
  // A rectangle covering every pixel of the target exactly.
  void FullQuad(D3DCOLOR color = 0xFFFFFFFF) { Quad(-0.5f, -0.5f, float(width_) - 0.5f, float(height_) - 0.5f, color); }

  // The states of an untextured blended draw, or of a plain textured one.
  void SetReplaceStates();
  void Clear(D3DCOLOR color);
  Pixels Read(IDirect3DSurface9* surface = nullptr);

 private:
  IDirect3D9Ex* d3d_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
  IDirect3DVertexBuffer9* buffer_ = nullptr;
  UINT bufferBytes_ = 0;
  UINT width_, height_;
};

// The projection from pixel coordinates to clip space for a target size.
D3DMATRIX PixelProjection(UINT width, UINT height);

std::vector<uint32_t> RandomPixels(size_t count, uint32_t seed);

// PNG files of 0xAARRGGBB pixels, for the golden pictures.
bool WritePng(const std::string& path, const Pixels& pixels);
bool ReadPng(const std::string& path, Pixels& pixels);

// A compiled shader of the build ("render3d/Compiled Shaders/NAME.pso"),
// without its length prefix; empty when missing or damaged.
std::vector<DWORD> LoadCompiledShader(const std::string& name);

}  // namespace d3d9test

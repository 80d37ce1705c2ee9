/*
 * Gives the tests a windowed Direct3D 9 device to draw on in pixel coordinates, and moves pixels
 * to and from it as 0xAARRGGBB words. Textures are filled in system memory and copied to the
 * default pool; the target comes back by the opposite route, through a system-memory surface. The
 * test device keeps its own vertex buffer between draws, while the textures it makes belong to the
 * caller, who must release them. Free functions add repeatable random pixels, PNG files and shader
 * tokens.
 */
#include "tests/winport/d3d9TestDevice.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace d3d9test {

// Built for row vectors: x becomes 2x / width - 1 and y becomes 1 - 2y / height, so with width 640
// x = 320 lands on 0. Direct3D 9 puts pixel centres at whole coordinates, which is why a rectangle
// covering the target starts at -0.5.
D3DMATRIX PixelProjection(UINT width, UINT height) {
  D3DMATRIX m = {};
  m.m[0][0] = 2.0f / float(width);
  m.m[1][1] = -2.0f / float(height);
  m.m[2][2] = 1.0f;
  m.m[3][0] = -1.0f;
  m.m[3][1] = 1.0f;
  m.m[3][3] = 1.0f;
  return m;
}

TestDevice::TestDevice(UINT width, UINT height, D3DFORMAT format) : width_(width), height_(height) {
  EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d_), D3D_OK);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = format;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  EXPECT_EQ(d3d_->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE |
                                                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                 &pp, nullptr, &device_),
            D3D_OK);
  D3DMATRIX projection = PixelProjection(width, height);
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  // Lighting is on by default and would replace the vertex colours with ones computed from lights
  // and materials.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

TestDevice::~TestDevice() {
  if (buffer_) buffer_->Release();
  if (device_) device_->Release();
  if (d3d_) d3d_->Release();
}

namespace {

void StoreConverted(D3DFORMAT format, uint8_t* p, uint32_t c) {
  switch (format) {
    case D3DFMT_L8:
      *p = uint8_t(c >> 16);
      break;
    case D3DFMT_R5G6B5: {
      // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF804020 gives 16, 16 and 4,
      // packed as 0x8204.
      auto v = uint16_t(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F));
      std::memcpy(p, &v, 2);
      break;
    }
    case D3DFMT_A16B16G16R16: {
      // Multiplying by 257 spreads 0..255 over 0..65535 exactly (255 * 257 = 65535); the channels
      // lie in memory as red, green, blue, alpha.
      uint16_t v[4] = {uint16_t(((c >> 16) & 0xFF) * 257), uint16_t(((c >> 8) & 0xFF) * 257),
                       uint16_t((c & 0xFF) * 257), uint16_t((c >> 24) * 257)};
      std::memcpy(p, v, 8);
      break;
    }
    default:
      std::memcpy(p, &c, 4);
  }
}

// Must agree with the sizes StoreConverted writes, or neighbouring pixels would overlap or leave
// gaps.
uint32_t BytesOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_L8:
      return 1;
    case D3DFMT_R5G6B5:
      return 2;
    case D3DFMT_A16B16G16R16:
      return 8;
    default:
      return 4;
  }
}

}  // namespace

// The pixels of all levels follow one another, largest level first: 4 x 4 with three levels takes
// 16 + 4 + 1 = 21 entries. Missing entries become 0 and surplus ones are ignored.
IDirect3DTexture9* TestDevice::MakeTexture(UINT width, UINT height, const std::vector<uint32_t>& pixels,
                                           D3DFORMAT format, UINT levels) {
  IDirect3DTexture9* staging = nullptr;
  IDirect3DTexture9* texture = nullptr;
  EXPECT_EQ(device_->CreateTexture(width, height, levels, 0, format, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
  // UpdateTexture copies from system memory to the default pool only, hence the pair with the same
  // size, format and levels.
  EXPECT_EQ(device_->CreateTexture(width, height, levels, 0, format, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
  size_t offset = 0;
  for (UINT l = 0; l < staging->GetLevelCount(); ++l) {
    D3DSURFACE_DESC desc;
    staging->GetLevelDesc(l, &desc);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(staging->LockRect(l, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        uint32_t c = offset < pixels.size() ? pixels[offset] : 0;
        ++offset;
        StoreConverted(format, static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + x * BytesOf(format),
                       c);
      }
    staging->UnlockRect(l);
  }
  EXPECT_EQ(device_->UpdateTexture(staging, texture), D3D_OK);
  staging->Release();
  return texture;
}

IDirect3DTexture9* TestDevice::MakeTarget(UINT width, UINT height, D3DFORMAT format) {
  IDirect3DTexture9* texture = nullptr;
  EXPECT_EQ(device_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  return texture;
}

// pixels must hold width * height * depth entries, slice after slice; unlike in MakeTexture,
// nothing fills in for missing ones.
IDirect3DVolumeTexture9* TestDevice::MakeVolume(UINT width, UINT height, UINT depth,
                                                const std::vector<uint32_t>& pixels) {
  IDirect3DVolumeTexture9* staging = nullptr;
  IDirect3DVolumeTexture9* volume = nullptr;
  EXPECT_EQ(device_->CreateVolumeTexture(width, height, depth, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging,
                                         nullptr),
            D3D_OK);
  EXPECT_EQ(
      device_->CreateVolumeTexture(width, height, depth, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &volume, nullptr),
      D3D_OK);
  D3DLOCKED_BOX box;
  EXPECT_EQ(staging->LockBox(0, &box, nullptr, 0), D3D_OK);
  for (UINT z = 0; z < depth; ++z)
    for (UINT y = 0; y < height; ++y)
      std::memcpy(static_cast<uint8_t*>(box.pBits) + size_t(z) * box.SlicePitch + size_t(y) * box.RowPitch,
                  pixels.data() + (size_t(z) * height + y) * width, width * 4);
  staging->UnlockBox(0);
  EXPECT_EQ(device_->UpdateTexture(staging, volume), D3D_OK);
  staging->Release();
  return volume;
}

// The vertex buffer grows when a draw needs more room and is otherwise reused, so it keeps the
// largest size so far. primitives must fit the vertex count: a strip of 4 vertices holds 2
// triangles.
void TestDevice::Draw(D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices, UINT primitives) {
  UINT bytes = UINT(vertices.size() * sizeof(Vertex));
  if (bytes > bufferBytes_) {
    if (buffer_) buffer_->Release();
    buffer_ = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, kVertexFvf, D3DPOOL_DEFAULT, &buffer_, nullptr), D3D_OK);
    bufferBytes_ = bytes;
  }
  void* data = nullptr;
  ASSERT_EQ(buffer_->Lock(0, bytes, &data, 0), D3D_OK);
  std::memcpy(data, vertices.data(), bytes);
  buffer_->Unlock();
  device_->SetFVF(kVertexFvf);
  device_->SetStreamSource(0, buffer_, 0, sizeof(Vertex));
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  // EXPECT rather than ASSERT, so that a failed draw still reaches EndScene and does not leave the
  // scene open.
  EXPECT_EQ(device_->DrawPrimitive(type, 0, primitives), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
}

void TestDevice::Quad(float x0, float y0, float x1, float y1, D3DCOLOR color) {
  Draw(D3DPT_TRIANGLESTRIP,
       {{x0, y0, 0, color, 0, 0, 0, 0},
        {x1, y0, 0, color, 1, 0, 1, 0},
        {x0, y1, 0, color, 0, 1, 0, 1},
        {x1, y1, 0, color, 1, 1, 1, 1}},
       2);
}

// Stage 0 passes the texel's colour and alpha on unchanged, ignoring the vertex colour, and
// without blending they overwrite the target.
void TestDevice::SetReplaceStates() {
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

void TestDevice::Clear(D3DCOLOR color) { EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK); }

Pixels TestDevice::Read(IDirect3DSurface9* surface) {
  // GetRenderTarget adds a reference, which own gives back on return; a surface passed in stays
  // the caller's.
  ComPtr<IDirect3DSurface9> own;
  if (!surface) {
    device_->GetRenderTarget(0, &own);
    surface = own;
  }
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  ComPtr<IDirect3DSurface9> copy;
  EXPECT_EQ(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  EXPECT_EQ(device_->GetRenderTargetData(surface, copy), D3D_OK);
  Pixels out;
  out.width = desc.Width;
  out.height = desc.Height;
  out.data.resize(size_t(desc.Width) * desc.Height);
  D3DLOCKED_RECT locked;
  EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < desc.Height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
    for (UINT x = 0; x < desc.Width; ++x) {
      uint32_t c = 0;
      if (desc.Format == D3DFMT_A16B16G16R16) {
        uint16_t v[4];
        std::memcpy(v, row + x * 8, 8);
        // Adding 128 before dividing by 257 rounds to the nearest byte value, undoing the widening
        // in StoreConverted: 32896 gives 128.
        c = uint32_t((v[3] + 128) / 257) << 24 | uint32_t((v[0] + 128) / 257) << 16 |
            uint32_t((v[1] + 128) / 257) << 8 | uint32_t((v[2] + 128) / 257);
      } else {
        std::memcpy(&c, row + x * 4, 4);
      }
      out.data[size_t(y) * desc.Width + x] = c;
    }
  }
  copy->UnlockRect();
  return out;
}

// The standard fixes the output of mt19937, so a seed gives the same pixels everywhere.
std::vector<uint32_t> RandomPixels(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> out(count);
  for (auto& p : out) p = random();
  return out;
}

bool WritePng(const std::string& path, const Pixels& pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  // BGRA bytes are 0xAARRGGBB words on a little-endian machine.
  image.format = PNG_FORMAT_BGRA;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data.data(), 0, nullptr) != 0;
}

bool ReadPng(const std::string& path, Pixels& pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set between the two calls, so that libpng converts whatever the file holds to the layout of
  // Pixels.
  image.format = PNG_FORMAT_BGRA;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.data.resize(size_t(image.width) * image.height);
  return png_image_finish_read(&image, nullptr, pixels.data.data(), 0, nullptr) != 0;
}

std::vector<DWORD> LoadCompiledShader(const std::string& name) {
  std::ifstream in(std::string(CV_BINARY_DIR) + "/render3d/Compiled Shaders/" + name + ".pso", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4) return {};
  uint32_t length;
  std::memcpy(&length, bytes.data(), 4);
  // The prefix must count whole 4-byte tokens and match the rest of the file exactly, so 44 bytes
  // with a prefix of 40 give 10 tokens and a truncated file gives none.
  if (length % 4 != 0 || length != bytes.size() - 4) return {};
  std::vector<DWORD> tokens(length / 4);
  std::memcpy(tokens.data(), bytes.data() + 4, length);
  return tokens;
}

}  // namespace d3d9test

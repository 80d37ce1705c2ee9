// Helpers of the video-plane tests: the drawer's side of a video draw (its
// named shaders, the shader stack and the quads it was told about), and a
// grading volume that holds only the conversion of BT.601 YUV to RGB.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "render3d/Dev3DShaders.h"
#include "render3d/DrawManager3D3Video.h"

namespace r3dtest {

constexpr int32_t kVolumeSide = 32;

// The drawer's side of a video draw: its shaders by name, the shader stack
// on the screen's renderer, and the quads it was told about.
class TestHost final : public cv::TVideoDrawingHost {
 public:
  explicit TestHost(cv::T3DScreen* s) : screen(s) {}
  ~TestHost() {
    for (auto& [name, shader] : made) shader->Free();
  }
  cv::T3DScreen* VideoScreen() override { return screen; }
  bool SupportsYUVShader() override { return shaderPath; }
  cv::TShader* NamedShader(std::string_view name) override {
    asked.emplace_back(name);
    auto it = made.find(std::string(name));
    if (it != made.end()) return it->second;
    std::string bytes = cv::EmbeddedShaderBytes(name);
    if (bytes.empty()) return nullptr;
    cv::TShader* shader = cv::New<cv::TShader>(screen, bytes, false);
    made[std::string(name)] = shader;
    return shader;
  }
  void SetShader(cv::TShader* shader) override {
    if (shader)
      stack.push_back(shader);
    else
      stack.pop_back();
    screen->renderer->SetShader(stack.empty() ? nullptr : stack.back()->deviceShader);
  }
  cv::T3DPoint VideoCamera() override { return {float(screen->bounds.right) / 2, float(screen->bounds.bottom) / 2, -100}; }
  void IncludeQuad(const cv::T3DPoint corners[4]) override { quads.emplace_back(corners, corners + 4); }

  cv::T3DScreen* screen;
  bool shaderPath = true;
  std::map<std::string, cv::TShader*> made;
  std::vector<cv::TShader*> stack;
  std::vector<std::string> asked;
  std::vector<std::vector<cv::T3DPoint>> quads;
};

inline uint8_t* RowOf(cv::TBitmap* bitmap, int32_t y) { return static_cast<cv::TSysBitmap*>(bitmap)->ScanLines[size_t(y)]; }

struct Rgb {
  double r, g, b;
};

// ffmpeg's conversion of limited-range BT.601, which its yuv420p frames
// carry unless they say otherwise.
inline Rgb Bt601(double y, double u, double v) {
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
  double c = 1.164383 * (y - 16), d = u - 128, e = v - 128;
  return {clamp(c + 1.596027 * e), clamp(c - 0.391762 * d - 0.812968 * e), clamp(c + 2.017232 * d)};
}

// A grading volume with nothing but the conversion to RGB: texel (x, y, z)
// holds V = x, U = y and Y = z, each step 255 / 31.
class TYuvVolume : public cv::TCustomColoringTexture {
 public:
  using cv::TCustomColoringTexture::TCustomColoringTexture;
  cv::TBaseTexture* GetTexture() override {
    if (deviceTexture || !screen->renderer) return deviceTexture;
    cv::TVolumeTexture* volume = screen->renderer->CreateVolumeTexture(kVolumeSide, kVolumeSide, kVolumeSide);
    if (!volume) return nullptr;
    cv::TBitmap* box = volume->LockBox(0, 0, 0, 0, kVolumeSide, kVolumeSide, kVolumeSide);
    for (int z = 0; z < kVolumeSide; ++z)
      for (int y = 0; y < kVolumeSide; ++y) {
        uint8_t* row = RowOf(box, z * kVolumeSide + y);
        for (int x = 0; x < kVolumeSide; ++x) {
          const double step = 255.0 / (kVolumeSide - 1);
          Rgb c = Bt601(z * step, y * step, x * step);
          row[x * 4 + 0] = uint8_t(std::lround(c.b));
          row[x * 4 + 1] = uint8_t(std::lround(c.g));
          row[x * 4 + 2] = uint8_t(std::lround(c.r));
          row[x * 4 + 3] = 255;
        }
      }
    volume->UnlockBox(0, box);
    deviceTexture = volume;
    return deviceTexture;
  }
};

}  // namespace r3dtest

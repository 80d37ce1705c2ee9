// The reference that the drawing speed of the engine and of the software
// Direct3D device is measured beside: Mesa's llvmpipe drawing the same
// frames with OpenGL ES 2, on EGL's surfaceless platform into framebuffer
// objects, with LP_NUM_THREADS raster threads (1, 2 and 8; the last part of
// each name). Each iteration draws one frame and waits for it (glFinish).
// Run the cases of 1 and 2 threads pinned to as many cores, as ours are
// (`taskset -c 0`, `taskset -c 0,1`).
//
// crossfade_overlay/1080p/N and crossfade_overlay/4K/N draw the frame of
// EngineFrame and EngineFrame4K (bench/engine_frame.cpp): the cross-fade of
// two zooming pictures with a text and a box, at 1920 x 1080 and 3840 x 2160.
// The same as the engine draws it, call for call:
// - the pictures: the JPEGs of bench::Jpeg (tints 1 and 2) at the screen's
//   size, decoded by libjpeg, 32-bit texels cut into the engine's texture
//   tiles (the same list of tile sizes and the same choice, 510 texels of
//   each tile used with a border texel all round) with full mipmap chains,
//   sampled with linear mipmap filtering and 4x anisotropy, clamped;
// - every frame at show time T (600 ms on, 1 ms later each iteration):
//   the screen cleared to black, the old picture drawn tile by tile onto it,
//   at local time T, scaled by 1 + 0.6 t / 90 s and turned by 10 degrees
//   t / 90 s about the centre, each tile on the picture's border with the
//   one-pixel strips and corners that fade its edges out, blended by source
//   alpha; then the slide target (the power of two square above the
//   screen, viewport of the screen's size) cleared to grey and to black, the
//   new picture drawn onto it in the same way at local time T - 500 ms, the
//   text's shadow (alpha 0x96, black) and the text (white) as the tiled
//   pictures of the sizes and at the places where the engine lays out the
//   show's title, the box as the clear of the rectangle the engine fills
//   (the screen's width, 8/9 of its height, centred), and the slide target
//   drawn over the whole screen with the weight of the dissolve at T
//   ((T - 500 ms) / 80 s) as its alpha.
// Every vertex lies within a hundredth of a pixel of the engine's.
// What differs: the texels of the text and its shadow are a pattern of
// their own, not the glyphs (llvmpipe's cost does not depend on them); every
// texture and target is RGBA8 (the device's are A8R8G8B8 and X8R8G8B8, the
// same 32 bits a texel); the engine's draws that touch no pixel (a
// degenerate strip and the four one-pixel clears outside the screen) are
// left out; the engine presents the frame (it copies the back buffer to the
// picture of the swap chain), the reference only waits for it; and the engine's own work of the frame (the
// slides' animation and the draw lists) has no counterpart here.
//
// quad_blend_zoom/N draws the case QuadBlendZoom (bench/d3d9_draw.cpp): a
// 1920 x 1080 picture of random texels (std::mt19937 seeded 1, every alpha
// from 0 to 255, one level, linear filtering, clamped) magnified by 1 / 0.9
// and turned by 5 degrees about the centre of a 1920 x 1080 target, modulated
// by white and blended by source alpha over what the target holds. The
// same, but for the target's format (RGBA8 here, X8R8G8B8 there).
//
// A case is skipped with an error where EGL, its surfaceless platform or
// llvmpipe is missing, or where llvmpipe does not make N raster threads.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_show.h"

namespace {

constexpr float kPi = 3.14159265f;

// ---------------------------------------------------------------------------
// llvmpipe through EGL

// How many times, 10 ms apart, the raster threads are counted until all
// of them have their names.
constexpr int kNamingWaits = 200;

// The raster threads of llvmpipe in this process, by their names.
int RasterThreads() {
  int count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("llvmpipe-", 0) == 0 && name.size() > 9 &&
        std::all_of(name.begin() + 9, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      ++count;
  }
  return count;
}

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name))
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  return false;
}

// An OpenGL ES 2 context of llvmpipe with `threads` raster threads, current
// on this thread without a surface. The variables are set before the display
// is initialised, since llvmpipe reads them when its screen is made.
class Llvmpipe {
 public:
  explicit Llvmpipe(int threads) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
      error_ = "EGL has no surfaceless platform";
      return;
    }
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay) display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
      display_ = EGL_NO_DISPLAY;
      error_ = "the surfaceless EGL display does not initialise";
      return;
    }
    // The context draws into framebuffer objects only, so it needs no
    // config where the display allows that (the surfaceless platform of
    // the software driver has no configs at all).
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!HasExtension(eglQueryString(display_, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
      const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
      EGLint configs = 0;
      if (!eglChooseConfig(display_, configAttributes, &config, 1, &configs) || configs < 1) {
        error_ = "no EGL config for OpenGL ES 2";
        return;
      }
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (!eglBindAPI(EGL_OPENGL_ES_API) ||
        (context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes)) == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      error_ = "no OpenGL ES 2 context without a surface";
      return;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer || !std::strstr(renderer, "llvmpipe")) {
      error_ = std::string("the renderer is not llvmpipe: ") + (renderer ? renderer : "none");
      return;
    }
    // Each thread names itself once it runs, so the count may take a moment.
    int made = RasterThreads();
    for (int wait = 0; made < threads && wait < kNamingWaits; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      made = RasterThreads();
    }
    if (made != threads) {
      error_ = "llvmpipe made " + std::to_string(made) + " raster threads, not " + std::to_string(threads);
      return;
    }
    anisotropic_ =
        HasExtension(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), "GL_EXT_texture_filter_anisotropic");
  }

  ~Llvmpipe() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
    eglReleaseThread();
  }

  Llvmpipe(const Llvmpipe&) = delete;
  Llvmpipe& operator=(const Llvmpipe&) = delete;

  // Empty when the context is current and is llvmpipe's.
  const std::string& Error() const { return error_; }
  bool Anisotropic() const { return anisotropic_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::string error_;
  bool anisotropic_ = false;
};

// ---------------------------------------------------------------------------
// Drawing

struct Vertex {
  float x, y, u, v;
  uint8_t r, g, b, a;
};

// Straight colour as the device's D3DCOLOR, 0xAARRGGBB.
Vertex At(float x, float y, float u, float v, uint32_t color) {
  return {x, y, u, v, uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(color >> 24)};
}

GLuint Compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  return ok ? shader : 0;
}

// Positions are in pixels of the target, y down, pixel centres at .5; the
// rows of every target and texture lie in memory top row first, as the
// device's do, so the y axis maps without a flip.
constexpr char kVertexShader[] = R"(
attribute vec2 position;
attribute vec2 texCoord;
attribute vec4 color;
uniform vec2 pixelToClip;
varying vec2 uv;
varying vec4 tint;
void main() {
  gl_Position = vec4(position * pixelToClip - 1.0, 0.0, 1.0);
  uv = texCoord;
  tint = color;
}
)";

// Colour and alpha the texture's times the vertex's.
constexpr char kModulateShader[] = R"(
precision mediump float;
uniform sampler2D picture;
varying vec2 uv;
varying vec4 tint;
void main() { gl_FragColor = texture2D(picture, uv) * tint; }
)";

// Colour the texture's times the vertex's, alpha the vertex's.
constexpr char kWeightShader[] = R"(
precision mediump float;
uniform sampler2D picture;
varying vec2 uv;
varying vec4 tint;
void main() { gl_FragColor = vec4(texture2D(picture, uv).rgb * tint.rgb, tint.a); }
)";

class Program {
 public:
  bool Make(const char* fragment) {
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader), fs = Compile(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) return false;
    id_ = glCreateProgram();
    glAttachShader(id_, vs);
    glAttachShader(id_, fs);
    glBindAttribLocation(id_, 0, "position");
    glBindAttribLocation(id_, 1, "texCoord");
    glBindAttribLocation(id_, 2, "color");
    glLinkProgram(id_);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(id_, GL_LINK_STATUS, &ok);
    return ok != 0;
  }
  ~Program() {
    if (id_) glDeleteProgram(id_);
  }
  void Use(int viewWidth, int viewHeight) const {
    glUseProgram(id_);
    glUniform1i(glGetUniformLocation(id_, "picture"), 0);
    glUniform2f(glGetUniformLocation(id_, "pixelToClip"), 2.0f / float(viewWidth), 2.0f / float(viewHeight));
  }

 private:
  GLuint id_ = 0;
};

// Texels as the device holds A8R8G8B8: one 0xAARRGGBB word each.
struct Texels {
  int width = 0, height = 0;
  std::vector<uint32_t> words;
  uint32_t at(int x, int y) const { return words[size_t(y) * size_t(width) + size_t(x)]; }
};

// Uploads width x height words as RGBA8 bytes.
GLuint Texture(const uint32_t* words, int width, int height, bool mipmaps, bool anisotropic) {
  std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    const uint32_t w = words[i];
    bytes[i * 4] = uint8_t(w >> 16);
    bytes[i * 4 + 1] = uint8_t(w >> 8);
    bytes[i * 4 + 2] = uint8_t(w);
    bytes[i * 4 + 3] = uint8_t(w >> 24);
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  if (mipmaps) {
    glGenerateMipmap(GL_TEXTURE_2D);
    if (anisotropic) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
  }
  return texture;
}

// A render target: an RGBA8 texture of its own size in a framebuffer.
class Target {
 public:
  bool Make(int width, int height) {
    width_ = width;
    height_ = height;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  ~Target() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
  }
  // Draws go to the target with a viewport of viewWidth x viewHeight pixels.
  void Bind(int viewWidth, int viewHeight) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, viewWidth, viewHeight);
  }
  GLuint TextureId() const { return texture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  GLuint framebuffer_ = 0, texture_ = 0;
  int width_ = 0, height_ = 0;
};

// Clears a rectangle of the bound target (right and bottom excluded).
void ClearRect(int left, int top, int right, int bottom, uint32_t color) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(left, top, right - left, bottom - top);
  glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
               float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

// The vertices of a frame, in one buffer, and the draws that read them.
class Batch {
 public:
  Batch() { glGenBuffers(1, &buffer_); }
  ~Batch() { glDeleteBuffers(1, &buffer_); }

  void Clear() { vertices_.clear(); }
  GLint Size() const { return GLint(vertices_.size()); }
  void Add(const Vertex& v) { vertices_.push_back(v); }
  void Triangle(const Vertex& a, const Vertex& b, const Vertex& c) {
    Add(a);
    Add(b);
    Add(c);
  }
  void Quad(const Vertex& lt, const Vertex& rt, const Vertex& lb, const Vertex& rb) {
    Triangle(lb, lt, rb);
    Triangle(rb, lt, rt);
  }
  // Sends the vertices; draws read them by their index from then on.
  void Upload() const {
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(Vertex)), vertices_.data(), GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, u)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                          reinterpret_cast<void*>(offsetof(Vertex, r)));
  }

 private:
  GLuint buffer_ = 0;
  std::vector<Vertex> vertices_;
};

// ---------------------------------------------------------------------------
// The engine's texture tiles

// The engine's tile sizes, in the order it makes them.
constexpr int kTileSizes[][2] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                 {128, 256}, {256, 64},  {64, 256},  {64, 64}};

struct Tile {
  // The texels of the picture the tile draws: left, top, width, height.
  int x = 0, y = 0, w = 0, h = 0;
  // The texture's size; it holds the picture from (x - 1, y - 1), its edge
  // texels repeated beyond the picture.
  int texWidth = 0, texHeight = 0;
  GLuint texture = 0;
};

// The size that covers most of w x h, and of those the one that wastes least.
void ChooseTile(int w, int h, int* tileWidth, int* tileHeight) {
  int64_t best = 0, bestWaste = 0;
  for (const auto& size : kTileSizes) {
    const int64_t covered = int64_t(std::min(w, size[0])) * std::min(h, size[1]);
    const int64_t waste = int64_t(size[0]) * size[1] - covered;
    if (covered > best || (covered == best && covered > 0 && waste < bestWaste)) {
      best = covered;
      bestWaste = waste;
      *tileWidth = size[0];
      *tileHeight = size[1];
    }
  }
}

// Cuts the rectangle (x, y, w, h) of a picture into tiles row by row, the
// first tile of a row choosing the row's height.
void Layout(int x, int y, int w, int h, std::vector<Tile>& tiles) {
  while (h > 0) {
    Tile tile;
    ChooseTile(w + 2, h + 2, &tile.texWidth, &tile.texHeight);
    const int usedWidth = std::min(w + 2, tile.texWidth), usedHeight = std::min(h + 2, tile.texHeight);
    tile.x = x;
    tile.y = y;
    tile.w = usedWidth - 2;
    tile.h = usedHeight - 2;
    tiles.push_back(tile);
    if (usedWidth - 2 < w) Layout(x + usedWidth - 2, y, w - usedWidth + 2, usedHeight - 2, tiles);
    y += usedHeight - 2;
    h -= usedHeight - 2;
  }
}

std::vector<Tile> MakeTiles(const Texels& picture, bool anisotropic) {
  std::vector<Tile> tiles;
  Layout(0, 0, picture.width, picture.height, tiles);
  std::vector<uint32_t> words;
  for (Tile& tile : tiles) {
    words.assign(size_t(tile.texWidth) * size_t(tile.texHeight), 0);
    for (int ty = 0; ty < tile.texHeight; ++ty) {
      const int sy = std::clamp(tile.y - 1 + ty, 0, picture.height - 1);
      for (int tx = 0; tx < tile.texWidth; ++tx)
        words[size_t(ty) * size_t(tile.texWidth) + size_t(tx)] =
            picture.at(std::clamp(tile.x - 1 + tx, 0, picture.width - 1), sy);
    }
    tile.texture = Texture(words.data(), tile.texWidth, tile.texHeight, true, anisotropic);
  }
  return tiles;
}

void DeleteTiles(std::vector<Tile>& tiles) {
  for (Tile& tile : tiles) glDeleteTextures(1, &tile.texture);
  tiles.clear();
}

// Where a point of a picture lands on the target: an affine map.
struct Placement {
  float originX = 0, originY = 0;
  float xx = 1, xy = 0, yx = 0, yy = 1;
  void Map(float px, float py, float* x, float* y) const {
    *x = originX + px * xx + py * yx;
    *y = originY + px * xy + py * yy;
  }
};

// A picture of the screen's size scaled and turned about the screen's centre.
Placement Zoomed(int width, int height, float scale, float degrees) {
  const float angle = degrees * kPi / 180.0f;
  const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  const float cx = float(width) * 0.5f, cy = float(height) * 0.5f;
  Placement p;
  p.xx = c;
  p.xy = s;
  p.yx = -s;
  p.yy = c;
  p.originX = cx - cx * c + cy * s;
  p.originY = cy - cx * s - cy * c;
  return p;
}

// A picture scaled along its axes with its top left corner at (x, y).
Placement Scaled(float x, float y, float sx, float sy) {
  Placement p;
  p.originX = x;
  p.originY = y;
  p.xx = sx;
  p.yy = sy;
  return p;
}

// One draw of a tile: the first vertex and the count.
struct TileDraw {
  GLuint texture;
  GLint first, count;
};

// The vertices of a tile's quad; with soft edges, each side on the
// picture's border gets a strip one pixel wide outside it whose outer
// vertices have alpha 0, and each corner between two such sides a square.
void AddTile(Batch& batch, const Tile& tile, const Placement& place, int pictureWidth, int pictureHeight,
             uint32_t color, bool softEdges, std::vector<TileDraw>& draws) {
  const GLint first = batch.Size();
  const float u0 = 1.0f / float(tile.texWidth), u1 = float(tile.w + 1) / float(tile.texWidth);
  const float v0 = 1.0f / float(tile.texHeight), v1 = float(tile.h + 1) / float(tile.texHeight);
  float p[4][2];  // left top, right top, left bottom, right bottom
  place.Map(float(tile.x), float(tile.y), &p[0][0], &p[0][1]);
  place.Map(float(tile.x + tile.w), float(tile.y), &p[1][0], &p[1][1]);
  place.Map(float(tile.x), float(tile.y + tile.h), &p[2][0], &p[2][1]);
  place.Map(float(tile.x + tile.w), float(tile.y + tile.h), &p[3][0], &p[3][1]);
  const float uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
  auto corner = [&](int i, uint32_t c, float dx = 0, float dy = 0) {
    return At(p[i][0] + dx, p[i][1] + dy, uv[i][0], uv[i][1], c);
  };
  batch.Quad(corner(0, color), corner(1, color), corner(2, color), corner(3, color));
  if (softEdges) {
    const uint32_t clear = color & 0x00FFFFFFu;
    // The outward normal of the side from corner a to corner b, one pixel long.
    auto normal = [&](int a, int b, float sign, float* nx, float* ny) {
      const float dx = p[b][0] - p[a][0], dy = p[b][1] - p[a][1];
      const float length = std::sqrt(dx * dx + dy * dy);
      *nx = sign * dy / length;
      *ny = -sign * dx / length;
    };
    float n[4][2] = {};  // left, top, right, bottom
    const bool side[4] = {tile.x == 0, tile.y == 0, tile.x + tile.w == pictureWidth,
                          tile.y + tile.h == pictureHeight};
    normal(2, 0, 1, &n[0][0], &n[0][1]);
    normal(0, 1, 1, &n[1][0], &n[1][1]);
    normal(1, 3, 1, &n[2][0], &n[2][1]);
    normal(3, 2, 1, &n[3][0], &n[3][1]);
    constexpr int kEnds[4][2] = {{2, 0}, {0, 1}, {1, 3}, {3, 2}};
    for (int s = 0; s < 4; ++s) {
      if (!side[s]) continue;
      const int a = kEnds[s][0], b = kEnds[s][1];
      batch.Quad(corner(a, color), corner(b, color), corner(a, clear, n[s][0], n[s][1]),
                 corner(b, clear, n[s][0], n[s][1]));
    }
    // Corners: left top, right top, right bottom, left bottom, each between
    // the sides before and after it.
    constexpr int kCorners[4][3] = {{0, 0, 1}, {1, 1, 2}, {3, 2, 3}, {2, 3, 0}};
    for (const auto& k : kCorners) {
      const int i = k[0], s1 = k[1], s2 = k[2];
      if (!side[s1] || !side[s2]) continue;
      batch.Quad(corner(i, color), corner(i, clear, n[s1][0], n[s1][1]), corner(i, clear, n[s2][0], n[s2][1]),
                 corner(i, clear, n[s1][0] + n[s2][0], n[s1][1] + n[s2][1]));
    }
  }
  draws.push_back({tile.texture, first, batch.Size() - first});
}

void AddPicture(Batch& batch, const std::vector<Tile>& tiles, const Placement& place, int width, int height,
                uint32_t color, bool softEdges, std::vector<TileDraw>& draws) {
  for (const Tile& tile : tiles) AddTile(batch, tile, place, width, height, color, softEdges, draws);
}

void Draw(const std::vector<TileDraw>& draws) {
  for (const TileDraw& d : draws) {
    glBindTexture(GL_TEXTURE_2D, d.texture);
    glDrawArrays(GL_TRIANGLES, d.first, d.count);
  }
}

// ---------------------------------------------------------------------------
// The pictures

// The benchmarks' JPEG of `tint`, decoded to opaque texels.
Texels DecodeJpeg(int width, int height, int tint) {
  const std::vector<uint8_t> file = bench::Jpeg(width, height, tint);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Texels picture;
  picture.width = int(d.output_width);
  picture.height = int(d.output_height);
  picture.words.resize(size_t(picture.width) * size_t(picture.height));
  std::vector<uint8_t> row(size_t(picture.width) * 3);
  while (d.output_scanline < d.output_height) {
    const size_t y = d.output_scanline;
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (int x = 0; x < picture.width; ++x)
      picture.words[y * size_t(picture.width) + size_t(x)] = 0xFF000000u | uint32_t(row[size_t(x) * 3]) << 16 |
                                                             uint32_t(row[size_t(x) * 3 + 1]) << 8 |
                                                             row[size_t(x) * 3 + 2];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return picture;
}

// Decoded once for all the cases that draw it.
const Texels& DecodedJpeg(int width, int height, int tint) {
  static std::map<std::tuple<int, int, int>, Texels> decoded;
  auto [at, made] = decoded.try_emplace({width, height, tint});
  if (made) at->second = DecodeJpeg(width, height, tint);
  return at->second;
}

// White texels whose alpha draws strokes of letters across the middle half
// of the height: the text, or with soft set, the softer ink of its shadow.
Texels TextPicture(int width, int height, bool soft) {
  Texels picture;
  picture.width = width;
  picture.height = height;
  picture.words.resize(size_t(width) * size_t(height));
  const int top = height / 4, bottom = height - height / 4;
  const int stroke = std::max(2, height / 8), letter = std::max(8, height / 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool band = y >= top && y < bottom;
      const bool ink = band && (x % letter < stroke || y < top + stroke || y >= bottom - stroke);
      const uint32_t alpha = soft ? (ink ? 200 : band ? 60 : 0) : (ink ? 255 : 0);
      picture.words[size_t(y) * size_t(width) + size_t(x)] = alpha << 24 | 0xFFFFFFu;
    }
  return picture;
}

// A text's picture and where the engine draws it: its top left corner in
// pixels of the target and its scale along each axis.
struct TextPlace {
  int width, height;
  float x, y, scaleX, scaleY;
};

struct Screen {
  const char* name;
  int width, height;
  // The slide target, a square.
  int targetSize;
  TextPlace text, shadow;
  // The box, as the rectangle the engine clears.
  int boxLeft, boxTop, boxRight, boxBottom;
};

constexpr Screen kScreens[] = {
    {"1080p", 1920, 1080, 2048, {3939, 434, -1010.0f, 485.75f, 1.0f, 0.25f},
     {1976, 223, -1009.627f, 491.123f, 2.0f, 0.5f}, 0, 60, 1920, 1020},
    {"4K", 3840, 2160, 4096, {7875, 866, -2018.0f, 971.75f, 1.0f, 0.25f},
     {1975, 222, -2016.754f, 982.746f, 4.0f, 1.0f}, 0, 120, 3840, 2040},
};

// The show's times: the first slide ends at 500 ms, the dissolve lasts
// 80 s, and both pictures zoom from 100 % to 160 % and turn by 10 degrees
// over 90 s of their slide.
constexpr float kSecondSlideMs = 500.0f;
constexpr float kDissolveMs = 80000.0f;
constexpr float kZoomMs = 90000.0f;
constexpr float kZoomGain = 0.6f;
constexpr float kTurnDegrees = 10.0f;
constexpr float kFirstFrameMs = 600.0f;
constexpr uint32_t kShadowColor = 0x96000000u;
constexpr uint32_t kBoxColor = 0xFF3366CCu;
constexpr uint32_t kSlideClearColor = 0x00808080u;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Frames drawn before the measured ones, so that llvmpipe has made the code
// of every state the frame uses.
constexpr int kWarmFrames = 3;

Placement ZoomedAt(const Screen& screen, float localMs) {
  const float t = std::max(0.0f, localMs) / kZoomMs;
  return Zoomed(screen.width, screen.height, 1.0f + kZoomGain * t, kTurnDegrees * t);
}

void CrossFadeOverlay(benchmark::State& state, const Screen* screen, int threads) {
  Llvmpipe gl(threads);
  if (!gl.Error().empty()) {
    state.SkipWithError(gl.Error().c_str());
    return;
  }
  const int w = screen->width, h = screen->height;
  std::vector<Tile> oldPicture = MakeTiles(DecodedJpeg(w, h, 1), gl.Anisotropic());
  std::vector<Tile> newPicture = MakeTiles(DecodedJpeg(w, h, 2), gl.Anisotropic());
  std::vector<Tile> text = MakeTiles(TextPicture(screen->text.width, screen->text.height, false), gl.Anisotropic());
  std::vector<Tile> shadow =
      MakeTiles(TextPicture(screen->shadow.width, screen->shadow.height, true), gl.Anisotropic());
  Target back, slide;
  Program modulate, weight;
  if (!back.Make(w, h) || !slide.Make(screen->targetSize, screen->targetSize) || !modulate.Make(kModulateShader) ||
      !weight.Make(kWeightShader)) {
    state.SkipWithError("the targets or the shaders cannot be made");
    return;
  }
  Batch batch;
  std::vector<TileDraw> oldDraws, newDraws, textDraws;
  GLint weightFirst = 0;
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glActiveTexture(GL_TEXTURE0);

  float showMs = kFirstFrameMs;
  auto frame = [&] {
    batch.Clear();
    oldDraws.clear();
    newDraws.clear();
    textDraws.clear();
    AddPicture(batch, oldPicture, ZoomedAt(*screen, showMs), w, h, kWhite, true, oldDraws);
    AddPicture(batch, newPicture, ZoomedAt(*screen, showMs - kSecondSlideMs), w, h, kWhite, true, newDraws);
    const TextPlace& s = screen->shadow;
    AddPicture(batch, shadow, Scaled(s.x, s.y, s.scaleX, s.scaleY), s.width, s.height, kShadowColor, false,
               textDraws);
    const TextPlace& t = screen->text;
    AddPicture(batch, text, Scaled(t.x, t.y, t.scaleX, t.scaleY), t.width, t.height, kWhite, false, textDraws);
    // The slide target over the whole screen from two pixels above and left of it.
    const float fade = std::clamp((showMs - kSecondSlideMs) / kDissolveMs, 0.0f, 1.0f);
    const uint32_t faded = uint32_t(std::lround(fade * 255.0f)) << 24 | 0xFFFFFFu;
    const float size = float(slide.Width());
    weightFirst = batch.Size();
    const float left = -2.0f, top = -2.0f, right = float(w), bottom = float(h);
    batch.Quad(At(left, top, left / size, top / size, faded), At(right, top, right / size, top / size, faded),
               At(left, bottom, left / size, bottom / size, faded),
               At(right, bottom, right / size, bottom / size, faded));
    batch.Upload();

    back.Bind(w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    modulate.Use(w, h);
    Draw(oldDraws);
    slide.Bind(w, h);
    ClearRect(0, 0, w, h, kSlideClearColor);
    ClearRect(0, 0, w, h, kBlack);
    Draw(newDraws);
    Draw(textDraws);
    ClearRect(screen->boxLeft, screen->boxTop, screen->boxRight, screen->boxBottom, kBoxColor);
    back.Bind(w, h);
    weight.Use(w, h);
    glBindTexture(GL_TEXTURE_2D, slide.TextureId());
    glDrawArrays(GL_TRIANGLES, weightFirst, 6);
    glFinish();
    showMs += 1.0f;
  };
  for (int i = 0; i < kWarmFrames; ++i) frame();
  if (glGetError() != GL_NO_ERROR) {
    state.SkipWithError("OpenGL reported an error");
    return;
  }
  showMs = kFirstFrameMs;
  for (auto _ : state) frame();
  state.counters["anisotropic"] = gl.Anisotropic() ? 1 : 0;
  state.counters["tiles"] = double(oldDraws.size() + newDraws.size() + textDraws.size());
  DeleteTiles(oldPicture);
  DeleteTiles(newPicture);
  DeleteTiles(text);
  DeleteTiles(shadow);
}

constexpr int kQuadWidth = 1920;
constexpr int kQuadHeight = 1080;
constexpr float kQuadZoom = 1.0f / 0.9f;
constexpr float kQuadTurnDegrees = 5.0f;

void QuadBlendZoom(benchmark::State& state, int threads) {
  Llvmpipe gl(threads);
  if (!gl.Error().empty()) {
    state.SkipWithError(gl.Error().c_str());
    return;
  }
  std::vector<uint32_t> words(size_t(kQuadWidth) * kQuadHeight);
  std::mt19937 random(1);
  for (uint32_t& word : words) word = random();
  const GLuint picture = Texture(words.data(), kQuadWidth, kQuadHeight, false, false);
  Target back;
  Program modulate;
  if (!back.Make(kQuadWidth, kQuadHeight) || !modulate.Make(kModulateShader)) {
    state.SkipWithError("the target or the shader cannot be made");
    return;
  }
  Batch batch;
  const Placement place = Zoomed(kQuadWidth, kQuadHeight, kQuadZoom, kQuadTurnDegrees);
  float p[4][2];
  place.Map(0, 0, &p[0][0], &p[0][1]);
  place.Map(kQuadWidth, 0, &p[1][0], &p[1][1]);
  place.Map(0, kQuadHeight, &p[2][0], &p[2][1]);
  place.Map(kQuadWidth, kQuadHeight, &p[3][0], &p[3][1]);
  batch.Quad(At(p[0][0], p[0][1], 0, 0, kWhite), At(p[1][0], p[1][1], 1, 0, kWhite), At(p[2][0], p[2][1], 0, 1, kWhite),
             At(p[3][0], p[3][1], 1, 1, kWhite));
  batch.Upload();
  back.Bind(kQuadWidth, kQuadHeight);
  modulate.Use(kQuadWidth, kQuadHeight);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, picture);
  auto frame = [&] {
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glFinish();
  };
  for (int i = 0; i < kWarmFrames; ++i) frame();
  if (glGetError() != GL_NO_ERROR) {
    state.SkipWithError("OpenGL reported an error");
    return;
  }
  for (auto _ : state) frame();
  glDeleteTextures(1, &picture);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Screen& screen : kScreens) {
    for (int threads : {1, 2, 8})
      benchmark::RegisterBenchmark(
          ("crossfade_overlay/" + std::string(screen.name) + "/" + std::to_string(threads)).c_str(),
          CrossFadeOverlay, &screen, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (int threads : {1, 2, 8})
    benchmark::RegisterBenchmark(("quad_blend_zoom/" + std::to_string(threads)).c_str(), QuadBlendZoom, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace

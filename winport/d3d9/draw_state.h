// Inside the device: everything one draw reads, copied from the device's
// states when the draw starts, so the rasteriser's threads never touch the
// device itself.
#pragma once

#include <cstdint>

#include "winport/d3d9/d3d9_types.h"
#include "winport/d3d9/image.h"

namespace winport::d3d9 {

class ShaderProgram;

constexpr int kMaxTextureStages = 8;
constexpr int kMaxSamplers = 16;
constexpr int kMaxTexCoordSets = 8;
constexpr int kMaxLevels = 16;
constexpr int kMaxAnisotropy = 4;
constexpr int kShaderConstantCount = 256;

// Interpolated attributes of a vertex: diffuse, specular, then one (u, v)
// pair per texture coordinate set.
constexpr int kAttrDiffuse = 0;
constexpr int kAttrSpecular = 4;
constexpr int kAttrTexCoord = 8;
constexpr int kAttrCount = kAttrTexCoord + 2 * kMaxTexCoordSets;

// A texture bound to a sampler, with that sampler's states.
struct SamplerUnit {
  const Image* levels[kMaxLevels] = {};
  int levelCount = 0;
  bool volume = false;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  DWORD addressU = D3DTADDRESS_WRAP;
  DWORD addressV = D3DTADDRESS_WRAP;
  DWORD addressW = D3DTADDRESS_WRAP;
  DWORD magFilter = D3DTEXF_POINT;
  DWORD minFilter = D3DTEXF_POINT;
  DWORD mipFilter = D3DTEXF_NONE;
  float lodBias = 0.0f;
  int maxMipLevel = 0;
  int maxAnisotropy = 1;

  bool Bound() const { return levelCount > 0; }
  // Whether the level of detail decides anything for this unit.
  bool NeedsLod() const { return (mipFilter != D3DTEXF_NONE && levelCount > 1) || minFilter != magFilter; }
};

struct StageState {
  DWORD colorOp = D3DTOP_DISABLE;
  DWORD colorArg1 = D3DTA_TEXTURE;
  DWORD colorArg2 = D3DTA_CURRENT;
  DWORD alphaOp = D3DTOP_DISABLE;
  DWORD alphaArg1 = D3DTA_TEXTURE;
  DWORD alphaArg2 = D3DTA_CURRENT;
  int texCoordSet = 0;
};

struct BlendState {
  bool enable = false;
  bool separateAlpha = false;
  DWORD srcBlend = D3DBLEND_ONE;
  DWORD destBlend = D3DBLEND_ZERO;
  DWORD op = D3DBLENDOP_ADD;
  DWORD srcBlendAlpha = D3DBLEND_ONE;
  DWORD destBlendAlpha = D3DBLEND_ZERO;
  DWORD opAlpha = D3DBLENDOP_ADD;
  DWORD writeMask = 0xF;
  float factor[4] = {1, 1, 1, 1};
};

// Where the vertex elements lie inside one vertex of the stream.
struct VertexLayout {
  uint32_t stride = 0;
  int diffuseOffset = -1;
  int specularOffset = -1;
  int texCoordOffset[kMaxTexCoordSets] = {};
  int texCoordSets = 0;
};

// The integer path of the pixel stage for the draw every picture makes:
// one 32-bit texture, optionally modulated by the vertex colour, blended
// over a 32-bit target. Chosen per draw (ChooseIntegerPath).
struct IntegerPath {
  bool enabled = false;
  bool modulateColor = false;
  // Alpha from the texture (0), the vertex (1) or their product (2).
  int alphaSource = 0;
  bool blend = false;
  bool colorTimesAlpha = false;
  bool alphaTimesAlpha = false;
  bool opaqueTarget = false;
  bool opaqueTexture = false;
  bool linear = false;
  // The texture has levels, or a filter of its own for minification: the
  // general stage samples the base level alone where a triangle is
  // magnified (Magnified), and only such triangles take the path, which
  // then finishes their pixels in the general stage's floating-point
  // arithmetic, to the same bytes. magnified2 is the unit's
  // MagnifiedFootprint2.
  bool levels = false;
  float magnified2 = 0.0f;
};

struct DrawState {
  // A number no other draw of this process has.
  uint64_t serial = 0;
  Image* target = nullptr;
  // The pixels that may be written: the viewport within the target.
  int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  float viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
  // World x view x projection.
  double transform[4][4] = {};
  VertexLayout layout;
  bool lighting = false;
  bool flatShading = false;
  DWORD cullMode = D3DCULL_CCW;
  StageState stages[kMaxTextureStages];
  float textureFactor[4] = {1, 1, 1, 1};
  SamplerUnit samplers[kMaxSamplers];
  const ShaderProgram* shader = nullptr;
  const float (*shaderConstants)[4] = nullptr;
  BlendState blend;
  // Attributes the pixel stage reads (bit per kAttr index).
  uint32_t attrMask = 0;
  IntegerPath integer;
};

}  // namespace winport::d3d9

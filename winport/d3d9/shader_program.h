// Inside the device: pixel shader model 2.0 bytecode decoded into a checked
// instruction list, its constant table, and the interpreter that runs the
// program over a span of pixels with every register held per pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "winport/d3d9/draw_state.h"
#include "winport/d3d9/sampler.h"

namespace winport::d3d9 {

constexpr int kPsTempCount = 12;
constexpr int kPsConstCount = 32;
constexpr int kPsTexCoordCount = 8;
constexpr int kPsColorInputCount = 2;
constexpr int kPsSamplerCount = 16;
constexpr int kPsColorOutCount = 4;
// The longest token stream accepted: far beyond what model 2.0 allows.
constexpr size_t kMaxShaderTokens = 1 << 16;

struct SourceOperand {
  uint32_t type = 0;
  uint32_t index = 0;
  uint8_t swizzle[4] = {0, 1, 2, 3};
  uint32_t modifier = 0;
};

struct DestOperand {
  uint32_t type = 0;
  uint32_t index = 0;
  uint32_t mask = 0xF;
  bool saturate = false;
  int shift = 0;
};

struct Instruction {
  uint32_t opcode = 0;
  uint32_t control = 0;
  DestOperand dst;
  SourceOperand src[4];
  int srcCount = 0;
  // The components of each source, after its swizzle, that the written
  // components of the result depend on.
  uint8_t need[4] = {};
};

struct ConstantTableEntry {
  std::string name;
  uint32_t registerSet = 0;
  uint32_t registerIndex = 0;
  uint32_t registerCount = 0;
};

class ShaderProgram {
 public:
  // Decodes a token stream that ends with the end token, reading at most
  // maxTokens. Nil with the reason when the stream is not a valid model 2.0
  // pixel shader.
  static std::unique_ptr<ShaderProgram> Decode(const uint32_t* tokens, size_t maxTokens, std::string* error);

  size_t TokenCount() const { return tokens_.size(); }
  const std::vector<uint32_t>& Tokens() const { return tokens_; }
  const std::vector<Instruction>& Instructions() const { return code_; }
  const std::vector<ConstantTableEntry>& ConstantTable() const { return constantTable_; }
  // Texture coordinate sets and colour inputs the program reads (bit sets).
  uint32_t TexCoordMask() const { return texCoordMask_; }
  uint32_t ColorInputMask() const { return colorMask_; }
  uint32_t SamplerMask() const { return samplerMask_; }
  bool SamplerIsVolume(int s) const { return (volumeMask_ >> s) & 1; }
  // Constant and temporary registers the program touches.
  uint32_t ConstantMask() const { return constantMask_; }
  uint32_t TempMask() const { return tempMask_; }
  // The components of temporary register r that the program reads before
  // it writes them, which therefore start as 0 (bit per component).
  uint32_t TempReadFirst(int r) const { return tempReadFirst_[r]; }
  // Whether the program has a texkill, without which no pixel is killed.
  bool Kills() const { return kills_; }
  // 0 or 1 for a program that is, instruction for instruction, the seven-tap
  // blur along u or v of the embedded shaders (its offsets step * c2.xyz,
  // step c1.x, weights c0), which runs as one row filter; else -1.
  int SevenTapAxis() const { return sevenTapAxis_; }
  // Whether the program is, instruction for instruction and with its own
  // constants, the unsharp mask of the embedded shaders (invsize c0,
  // Threshold c1, amount c2), which runs as one row filter.
  bool IsUnsharp() const { return unsharp_; }
  // A number no other program decoded in this process has.
  uint64_t Serial() const { return serial_; }

  // Constants from def instructions override those the device holds.
  const std::vector<std::pair<uint32_t, std::array<float, 4>>>& Definitions() const { return defs_; }

 private:
  std::vector<uint32_t> tokens_;
  std::vector<Instruction> code_;
  std::vector<ConstantTableEntry> constantTable_;
  std::vector<std::pair<uint32_t, std::array<float, 4>>> defs_;
  uint32_t texCoordMask_ = 0;
  uint32_t colorMask_ = 0;
  uint32_t samplerMask_ = 0;
  uint32_t volumeMask_ = 0;
  uint32_t constantMask_ = 0;
  uint32_t tempMask_ = 0;
  uint32_t tempReadFirst_[kPsTempCount] = {};
  bool kills_ = false;
  uint64_t serial_ = 0;
  int sevenTapAxis_ = -1;
  bool unsharp_ = false;

  friend class ShaderDecoder;
};

// What the pixel stage hands the interpreter for one span.
struct ShaderInputs {
  int count = 0;
  // The draw the span belongs to (DrawState::serial; 0 when not known) and
  // the level it writes, with which the textures stay the same all along.
  uint64_t draw = 0;
  const Image* target = nullptr;
  // Per texture coordinate set: u and v per pixel (z = 0, w = 1).
  const float* texCoord[kPsTexCoordCount][2] = {};
  // Derivatives per set (du/dx, dv/dx, du/dy, dv/dy), nil when not computed.
  const float* derivatives[kPsTexCoordCount][4] = {};
  // Diffuse and specular colours per pixel.
  const float* color[kPsColorInputCount][4] = {};
};

struct ShaderOutputs {
  float color[4][kSpanWidth];
  // Set only for a program that kills.
  bool killed[kSpanWidth];
};

// Runs the program; the constants are the device's float constants. Given
// saturated, a program that can stores its colours there, each clamped to
// 0..1 as std::min(std::max(x, 0), 1) does, and answers true; otherwise
// the colours are in outputs and the answer is false.
bool RunShader(const ShaderProgram& program, const float (*constants)[4], const SamplerUnit* samplers,
               const ShaderInputs& inputs, ShaderOutputs& outputs, float* const saturated[4] = nullptr);

}  // namespace winport::d3d9

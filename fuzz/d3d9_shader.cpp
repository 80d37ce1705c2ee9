// Pixel shader bytecode from outside: the decoder must refuse or accept it
// without reading past the tokens, and an accepted program must run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "winport/d3d9/shader_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  auto program = winport::d3d9::ShaderProgram::Decode(tokens.data(), tokens.size(), nullptr);
  if (!program) return 0;
  static const winport::d3d9::SamplerUnit samplers[winport::d3d9::kPsSamplerCount];
  float constants[winport::d3d9::kShaderConstantCount][4] = {};
  float u[8] = {0, 0.5f, 1, -1, 2, 0.25f, 0.75f, 1e30f};
  winport::d3d9::ShaderInputs inputs;
  inputs.count = 8;
  for (int t = 0; t < winport::d3d9::kPsTexCoordCount; ++t) inputs.texCoord[t][0] = inputs.texCoord[t][1] = u;
  for (int c = 0; c < 4; ++c) inputs.color[0][c] = inputs.color[1][c] = u;
  winport::d3d9::ShaderOutputs outputs;
  winport::d3d9::RunShader(*program, constants, samplers, inputs, outputs);
  return 0;
}

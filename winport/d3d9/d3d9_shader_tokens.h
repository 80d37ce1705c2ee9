// The layout of Direct3D 9 shader bytecode: opcodes, register types, the
// bit fields of instruction, destination and source tokens, and the constant
// table comment. Shared by the device's decoder and the build's assembler.
#pragma once

#include <cstdint>

namespace winport::d3d9 {

enum ShaderOpcode : uint32_t {
  D3DSIO_NOP = 0,
  D3DSIO_MOV = 1,
  D3DSIO_ADD = 2,
  D3DSIO_SUB = 3,
  D3DSIO_MAD = 4,
  D3DSIO_MUL = 5,
  D3DSIO_RCP = 6,
  D3DSIO_RSQ = 7,
  D3DSIO_DP3 = 8,
  D3DSIO_DP4 = 9,
  D3DSIO_MIN = 10,
  D3DSIO_MAX = 11,
  D3DSIO_SLT = 12,
  D3DSIO_SGE = 13,
  D3DSIO_EXP = 14,
  D3DSIO_LOG = 15,
  D3DSIO_LRP = 18,
  D3DSIO_FRC = 19,
  D3DSIO_M4x4 = 20,
  D3DSIO_M4x3 = 21,
  D3DSIO_M3x4 = 22,
  D3DSIO_M3x3 = 23,
  D3DSIO_M3x2 = 24,
  D3DSIO_DCL = 31,
  D3DSIO_POW = 32,
  D3DSIO_CRS = 33,
  D3DSIO_ABS = 35,
  D3DSIO_NRM = 36,
  D3DSIO_SINCOS = 37,
  D3DSIO_TEXKILL = 65,
  D3DSIO_TEX = 66,
  D3DSIO_DEF = 81,
  D3DSIO_CMP = 88,
  D3DSIO_DP2ADD = 90,
  D3DSIO_COMMENT = 0xFFFE,
  D3DSIO_END = 0xFFFF,
};

enum ShaderRegisterType : uint32_t {
  D3DSPR_TEMP = 0,
  D3DSPR_INPUT = 1,
  D3DSPR_CONST = 2,
  D3DSPR_TEXTURE = 3,
  D3DSPR_COLOROUT = 8,
  D3DSPR_DEPTHOUT = 9,
  D3DSPR_SAMPLER = 10,
};

// Instruction token: opcode, controls, the number of tokens that follow.
constexpr uint32_t D3DSI_OPCODE_MASK = 0x0000FFFF;
constexpr uint32_t D3DSP_OPCODESPECIFICCONTROL_SHIFT = 16;
constexpr uint32_t D3DSP_OPCODESPECIFICCONTROL_MASK = 0x00FF0000;
constexpr uint32_t D3DSI_INSTLENGTH_SHIFT = 24;
constexpr uint32_t D3DSI_INSTLENGTH_MASK = 0x0F000000;
constexpr uint32_t D3DSI_COMMENTSIZE_SHIFT = 16;
constexpr uint32_t D3DSI_COMMENTSIZE_MASK = 0x7FFF0000;
// texld's controls: projected, biased.
constexpr uint32_t D3DSI_TEXLD_PROJECT = 1;
constexpr uint32_t D3DSI_TEXLD_BIAS = 2;

// Parameter tokens (bit 31 always set).
constexpr uint32_t D3DSP_PARAMETER_BIT = 0x80000000;
constexpr uint32_t D3DSP_REGNUM_MASK = 0x000007FF;
constexpr uint32_t D3DSP_REGTYPE_SHIFT = 28;
constexpr uint32_t D3DSP_REGTYPE_MASK = 0x70000000;
constexpr uint32_t D3DSP_REGTYPE_SHIFT2 = 8;
constexpr uint32_t D3DSP_REGTYPE_MASK2 = 0x00001800;
constexpr uint32_t D3DSP_WRITEMASK_SHIFT = 16;
constexpr uint32_t D3DSP_WRITEMASK_ALL = 0x000F0000;
constexpr uint32_t D3DSP_DSTMOD_SHIFT = 20;
constexpr uint32_t D3DSP_DSTMOD_MASK = 0x00F00000;
constexpr uint32_t D3DSPDM_SATURATE = 1;
constexpr uint32_t D3DSPDM_PARTIALPRECISION = 2;
constexpr uint32_t D3DSP_DSTSHIFT_SHIFT = 24;
constexpr uint32_t D3DSP_DSTSHIFT_MASK = 0x0F000000;
constexpr uint32_t D3DSP_SWIZZLE_SHIFT = 16;
constexpr uint32_t D3DSP_SWIZZLE_MASK = 0x00FF0000;
constexpr uint32_t D3DSP_NOSWIZZLE = 0x00E40000;  // x, y, z, w
constexpr uint32_t D3DSP_SRCMOD_SHIFT = 24;
constexpr uint32_t D3DSP_SRCMOD_MASK = 0x0F000000;

enum ShaderSourceModifier : uint32_t {
  D3DSPSM_NONE = 0,
  D3DSPSM_NEG = 1,
  D3DSPSM_BIAS = 2,
  D3DSPSM_BIASNEG = 3,
  D3DSPSM_SIGN = 4,
  D3DSPSM_SIGNNEG = 5,
  D3DSPSM_COMP = 6,
  D3DSPSM_X2 = 7,
  D3DSPSM_X2NEG = 8,
  D3DSPSM_ABS = 11,
  D3DSPSM_ABSNEG = 12,
};

// The token after dcl: the sampler's texture type in bits 27..30.
constexpr uint32_t D3DSP_TEXTURETYPE_SHIFT = 27;
constexpr uint32_t D3DSP_TEXTURETYPE_MASK = 0x78000000;
enum SamplerTextureType : uint32_t { D3DSTT_2D = 2, D3DSTT_CUBE = 3, D3DSTT_VOLUME = 4 };

constexpr uint32_t MakeRegisterType(uint32_t type) {
  return ((type << D3DSP_REGTYPE_SHIFT) & D3DSP_REGTYPE_MASK) | ((type << D3DSP_REGTYPE_SHIFT2) & D3DSP_REGTYPE_MASK2);
}
constexpr uint32_t RegisterTypeOf(uint32_t token) {
  return ((token & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) | ((token & D3DSP_REGTYPE_MASK2) >> D3DSP_REGTYPE_SHIFT2);
}

// The constant table: a comment whose first token is "CTAB", then the
// header, the entries and their type records; offsets count from the header.
constexpr uint32_t kConstantTableFourCC = 0x42415443;  // "CTAB"
enum ConstantRegisterSet : uint16_t { D3DXRS_BOOL = 0, D3DXRS_INT4 = 1, D3DXRS_FLOAT4 = 2, D3DXRS_SAMPLER = 3 };
enum ConstantParameterClass : uint16_t { D3DXPC_VECTOR = 1, D3DXPC_OBJECT = 4 };
enum ConstantParameterType : uint16_t { D3DXPT_FLOAT = 3, D3DXPT_SAMPLER2D = 12, D3DXPT_SAMPLER3D = 13 };

struct ConstantTableHeader {
  uint32_t Size;
  uint32_t Creator;
  uint32_t Version;
  uint32_t Constants;
  uint32_t ConstantInfo;
  uint32_t Flags;
  uint32_t Target;
};

struct ConstantInfo {
  uint32_t Name;
  uint16_t RegisterSet;
  uint16_t RegisterIndex;
  uint16_t RegisterCount;
  uint16_t Reserved;
  uint32_t TypeInfo;
  uint32_t DefaultValue;
};

struct ConstantTypeInfo {
  uint16_t Class;
  uint16_t Type;
  uint16_t Rows;
  uint16_t Columns;
  uint16_t Elements;
  uint16_t StructMembers;
  uint32_t StructMemberInfo;
};

}  // namespace winport::d3d9

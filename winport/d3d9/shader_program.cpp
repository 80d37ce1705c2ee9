/*
 * Decodes a pixel shader of model 2 from its tokens into a checked list of instructions, and runs
 * such a list over a span of pixels, one array of floats per register component. The decoder
 * refuses any register index out of range, because the interpreter indexes its register file
 * without checking again. Decoding also compares the list with two known blur and sharpen
 * programs, so that a run can try a dedicated row filter first and interpret the instructions only
 * when the filter declines. Each thread keeps one register file between spans, and a program's
 * serial number tells whether what is cached there still belongs to it.
 */
#include "winport/d3d9/shader_program.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "winport/d3d9/blur_rows.h"
#include "winport/d3d9/d3d9_shader_tokens.h"

namespace winport::d3d9 {

namespace {

// The mask selects the upper half of the version token and the prefix is what must stand there, so
// they are equal in value but not in role. 0xFFFF0200 passes: its upper half is 0xFFFF and its
// second byte is 2. The lowest byte is not compared.
constexpr uint32_t kPixelShaderVersionMask = 0xFFFF0000;
constexpr uint32_t kPixelShaderPrefix = 0xFFFF0000;
constexpr uint32_t kModel2 = 2;

// The source count drives how many operand tokens the decoder takes after the destination.
// Declarations, definitions and texkill have operand layouts of their own, so they are handled
// before the table is searched and have no entry in it.
struct OpcodeInfo {
  uint32_t opcode;
  int sources;
};

// Arithmetic and texture instructions of model 2.0 with their source counts.
constexpr OpcodeInfo kOpcodes[] = {
    {D3DSIO_NOP, 0},    {D3DSIO_MOV, 1},    {D3DSIO_ADD, 2},    {D3DSIO_SUB, 2},     {D3DSIO_MAD, 3},
    {D3DSIO_MUL, 2},    {D3DSIO_RCP, 1},    {D3DSIO_RSQ, 1},    {D3DSIO_DP3, 2},     {D3DSIO_DP4, 2},
    {D3DSIO_MIN, 2},    {D3DSIO_MAX, 2},    {D3DSIO_SLT, 2},    {D3DSIO_SGE, 2},     {D3DSIO_EXP, 1},
    {D3DSIO_LOG, 1},    {D3DSIO_LRP, 3},    {D3DSIO_FRC, 1},    {D3DSIO_M4x4, 2},    {D3DSIO_M4x3, 2},
    {D3DSIO_M3x4, 2},   {D3DSIO_M3x3, 2},   {D3DSIO_M3x2, 2},   {D3DSIO_POW, 2},     {D3DSIO_CRS, 2},
    {D3DSIO_ABS, 1},    {D3DSIO_NRM, 1},    {D3DSIO_SINCOS, 3}, {D3DSIO_TEX, 2},     {D3DSIO_CMP, 3},
    {D3DSIO_DP2ADD, 3},
};

// A linear search is enough because it runs once per instruction while decoding, not per span.
// Null means that the opcode is not supported, and the decoder then rejects the whole shader.
const OpcodeInfo* FindOpcode(uint32_t opcode) {
  for (const auto& info : kOpcodes)
    if (info.opcode == opcode) return &info;
  return nullptr;
}

// The result is an exclusive upper bound for the register index. An unknown type gets 0, so that
// every index of it fails the range check and no separate test of the type is needed.
int RegisterLimit(uint32_t type) {
  switch (type) {
    case D3DSPR_TEMP:
      return kPsTempCount;
    case D3DSPR_INPUT:
      return kPsColorInputCount;
    case D3DSPR_CONST:
      return kPsConstCount;
    case D3DSPR_TEXTURE:
      return kPsTexCoordCount;
    case D3DSPR_SAMPLER:
      return kPsSamplerCount;
    case D3DSPR_COLOROUT:
      return kPsColorOutCount;
    default:
      return 0;
  }
}

// The number of consecutive constant registers a matrix instruction reads.
int MatrixRows(uint32_t opcode) {
  // The 1 for all other opcodes lets the decoder use the same loops over rows for every
  // instruction.
  switch (opcode) {
    case D3DSIO_M4x4:
    case D3DSIO_M3x4:
      return 4;
    case D3DSIO_M4x3:
    case D3DSIO_M3x3:
      return 3;
    case D3DSIO_M3x2:
      return 2;
    default:
      return 1;
  }
}

// The number of components in each row's dot product, as opposed to the number of rows: M4x3 is
// three rows of four components, M3x4 is four rows of three.
int MatrixWidth(uint32_t opcode) { return opcode == D3DSIO_M4x4 || opcode == D3DSIO_M4x3 ? 4 : 3; }

// Which components of source k (after its swizzle) the interpreter reads
// to compute the components of the result that the destination writes.
uint8_t NeededComponents(const Instruction& in, int k, uint32_t volumeMask) {
  uint32_t mask = in.dst.mask;
  switch (in.opcode) {
    case D3DSIO_RCP:
    case D3DSIO_RSQ:
    case D3DSIO_EXP:
    case D3DSIO_LOG:
    case D3DSIO_POW:
      // These are scalar instructions: they read only the first component after the swizzle and
      // copy the result to every component written.
      return 0x1;
    case D3DSIO_DP3:
    case D3DSIO_CRS:
      return 0x7;
    case D3DSIO_NRM:
      // The length is taken from x, y and z whatever is written, and each written component is
      // then scaled. A destination mask of 0x8 therefore needs 0x7 | 0x8 = 0xF.
      return uint8_t(0x7 | mask);
    case D3DSIO_DP4:
      return 0xF;
    case D3DSIO_DP2ADD:
      return k == 2 ? 0x1 : 0x3;
    case D3DSIO_SINCOS:
      // The interpreter takes the angle from the first source and computes the sine and cosine
      // directly, so the other two sources are decoded but not read.
      return k == 0 ? 0x1 : 0x0;
    case D3DSIO_M4x4:
    case D3DSIO_M4x3:
    case D3DSIO_M3x4:
    case D3DSIO_M3x3:
    case D3DSIO_M3x2:
      return MatrixWidth(in.opcode) == 4 ? 0xF : 0x7;
    case D3DSIO_TEX: {
      if (k != 0) return 0;
      bool volume = in.src[1].type == D3DSPR_SAMPLER && ((volumeMask >> in.src[1].index) & 1);
      bool fourth = (in.control & (D3DSI_TEXLD_PROJECT | D3DSI_TEXLD_BIAS)) != 0;
      // A plain lookup in a 2-D texture needs 0x3. A volume texture adds the third coordinate, and
      // the fourth component carries either the divisor or the bias. The volume mask holds only
      // the declarations decoded up to this instruction.
      return uint8_t(0x3 | (volume ? 0x4 : 0) | (fourth ? 0x8 : 0));
    }
    default:
      return uint8_t(mask);
  }
}

// The instructions of the embedded programs that run as row filters, as the
// assembler writes them: a source read through one component (kX .. kW) or
// all of them in order (kAll).
constexpr uint8_t kX = 0, kY = 1, kZ = 2, kW = 3, kAll = 4;

// A swizzle of kX to kW repeats that one component four times; kAll leaves the operand's default
// swizzle in place. All four entries matter, since the comparison with a decoded program looks at
// each of them.
SourceOperand Src(uint32_t type, uint32_t index, uint8_t swizzle, uint32_t modifier = D3DSPSM_NONE) {
  SourceOperand s;
  s.type = type;
  s.index = index;
  s.modifier = modifier;
  if (swizzle <= kW) std::fill(s.swizzle, s.swizzle + 4, swizzle);
  return s;
}

// Builds an instruction as the decoder would have left it, apart from the need masks, which are
// not filled in. Control and shift keep their defaults, so only a program without them can match.
Instruction Op(uint32_t opcode, uint32_t type, uint32_t index, uint32_t mask, bool saturate,
                               std::initializer_list<SourceOperand> sources) {
  Instruction in;
  in.opcode = opcode;
  in.dst.type = type;
  in.dst.index = index;
  in.dst.mask = mask;
  in.dst.saturate = saturate;
  for (const SourceOperand& s : sources) in.src[in.srcCount++] = s;
  return in;
}

// The blur programs along one axis, as the embedded shaders have them:
// offsets r0.xyz = c1.x * c2, the centre sample times c0.w, then for each
// offset the two samples at t0 moved along the axis (saturated), summed and
// weighed by c0.z, c0.y and c0.x.
std::vector<Instruction> SevenTapProgram(int axis) {
  // Axis 0 moves x and keeps y, axis 1 the other way round. The moved component is written by an
  // add and the other by a mov, so the two masks never overlap.
  const uint8_t along = axis == 0 ? kX : kY, across = axis == 0 ? kY : kX;
  const uint32_t alongMask = 1u << along, acrossMask = 1u << across;
  std::vector<Instruction> code = {
      Op(D3DSIO_MUL, D3DSPR_TEMP, 0, 0x7, false, {Src(D3DSPR_CONST, 1, kX), Src(D3DSPR_CONST, 2, kAll)}),
      Op(D3DSIO_TEX, D3DSPR_TEMP, 1, 0xF, false, {Src(D3DSPR_TEXTURE, 0, kAll), Src(D3DSPR_SAMPLER, 0, kAll)}),
      Op(D3DSIO_MUL, D3DSPR_TEMP, 1, 0xF, false, {Src(D3DSPR_TEMP, 1, kAll), Src(D3DSPR_CONST, 0, kW)})};
  for (uint32_t r = 2; r < 8; ++r) {
    // Registers come in pairs for one offset: r2 and r3 use r0.x, r4 and r5 use r0.y, r6 and r7
    // use r0.z. The even one adds the offset and the odd one subtracts it through the negate
    // modifier.
    uint8_t offset = uint8_t((r - 2) / 2);
    uint32_t modifier = r % 2 == 0 ? D3DSPSM_NONE : D3DSPSM_NEG;
    code.push_back(Op(D3DSIO_ADD, D3DSPR_TEMP, r, alongMask, true,
                      {Src(D3DSPR_TEXTURE, 0, along), Src(D3DSPR_TEMP, 0, offset, modifier)}));
    code.push_back(Op(D3DSIO_MOV, D3DSPR_TEMP, r, acrossMask, false, {Src(D3DSPR_TEXTURE, 0, across)}));
  }
  for (uint32_t r = 2; r < 8; ++r)
    code.push_back(
        Op(D3DSIO_TEX, D3DSPR_TEMP, r, 0xF, false, {Src(D3DSPR_TEMP, r, kAll), Src(D3DSPR_SAMPLER, 0, kAll)}));
  // The nearest pair takes c0.z and the farthest c0.x, so the weights run backwards through the
  // register from the centre's c0.w.
  const uint8_t weights[3] = {kZ, kY, kX};
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t r = 2 + 2 * k;
    code.push_back(
        Op(D3DSIO_ADD, D3DSPR_TEMP, r, 0xF, false, {Src(D3DSPR_TEMP, r, kAll), Src(D3DSPR_TEMP, r + 1, kAll)}));
    code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, 1, 0xF, false,
                      {Src(D3DSPR_TEMP, r, kAll), Src(D3DSPR_CONST, 0, weights[k]), Src(D3DSPR_TEMP, 1, kAll)}));
  }
  code.push_back(Op(D3DSIO_MOV, D3DSPR_COLOROUT, 0, 0xF, false, {Src(D3DSPR_TEMP, 1, kAll)}));
  return code;
}

// Compares everything that affects the result. The need masks are left out because they are
// derived from the other fields and the expected programs do not carry them. Only the sources in
// use are compared.
bool SameInstruction(const Instruction& a, const Instruction& b) {
  if (a.opcode != b.opcode || a.control != b.control || a.srcCount != b.srcCount || a.dst.type != b.dst.type ||
      a.dst.index != b.dst.index || a.dst.mask != b.dst.mask || a.dst.saturate != b.dst.saturate ||
      a.dst.shift != b.dst.shift)
    return false;
  for (int k = 0; k < a.srcCount; ++k) {
    const SourceOperand &s = a.src[k], &t = b.src[k];
    if (s.type != t.type || s.index != t.index || s.modifier != t.modifier ||
        !std::equal(s.swizzle, s.swizzle + 4, t.swizzle))
      return false;
  }
  return true;
}

// The unsharp mask as the embedded shader has it: the centre sample r0,
// the edge neighbours r2 .. r5 and the corner neighbours r6 .. r9 at t0
// moved by invsize c0 times the directions c4, c5 and c6 (negated for the
// other side), each group summed in order; their blur r0 c3.x + edges c3.y
// + corners c3.z; the centre pushed from it by amount c2.x where the
// difference reaches Threshold c1.x; the centre's alpha.
std::vector<Instruction> UnsharpProgram() {
  // The order of the pushes below is part of the pattern: programs are compared position by
  // position, so an equivalent shader with two instructions exchanged is not recognised and is
  // simply interpreted.
  auto temp = [&](uint32_t r, uint8_t swizzle = kAll) { return Src(D3DSPR_TEMP, r, swizzle); };
  auto constant = [&](uint32_t c, uint8_t swizzle = kAll, uint32_t modifier = D3DSPSM_NONE) {
    return Src(D3DSPR_CONST, c, swizzle, modifier);
  };
  const SourceOperand t0 = Src(D3DSPR_TEXTURE, 0, kAll), s0 = Src(D3DSPR_SAMPLER, 0, kAll);
  std::vector<Instruction> code = {Op(D3DSIO_TEX, D3DSPR_TEMP, 0, 0xF, false, {t0, s0})};
  // r2 and r3 step along c4, r4 and r5 along c5; the odd register of each pair uses the negated
  // direction. For r = 5 the constant is 4 + 3 / 2 = 5, negated.
  for (uint32_t r = 2; r < 6; ++r)
    code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, r, 0x3, false,
                      {constant(0), constant(4 + (r - 2) / 2, kAll, r % 2 ? D3DSPSM_NEG : D3DSPSM_NONE), t0}));
  // The diagonal (1, 1) needs no direction constant, so this pair is a plain add and subtract of
  // c0. The other diagonal, c6, goes through a mad like the edges.
  code.push_back(Op(D3DSIO_ADD, D3DSPR_TEMP, 6, 0x3, false, {t0, constant(0)}));
  code.push_back(Op(D3DSIO_SUB, D3DSPR_TEMP, 7, 0x3, false, {t0, constant(0)}));
  code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, 8, 0x3, false, {constant(0), constant(6), t0}));
  code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, 9, 0x3, false, {constant(0), constant(6, kAll, D3DSPSM_NEG), t0}));
  for (uint32_t r = 2; r < 10; ++r) code.push_back(Op(D3DSIO_TEX, D3DSPR_TEMP, r, 0xF, false, {temp(r), s0}));
  // Sums each group into its first register: r2 gathers r3 to r5 and r6 gathers r7 to r9. The
  // additions stay in this order because floating point sums depend on it.
  for (uint32_t group : {2u, 6u})
    for (uint32_t r = group + 1; r < group + 4; ++r)
      code.push_back(Op(D3DSIO_ADD, D3DSPR_TEMP, group, 0xF, false, {temp(group), temp(r)}));
  code.push_back(Op(D3DSIO_MUL, D3DSPR_TEMP, 1, 0xF, false, {temp(0), constant(3, kX)}));
  code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, 1, 0xF, false, {temp(2), constant(3, kY), temp(1)}));
  code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, 1, 0xF, false, {temp(6), constant(3, kZ), temp(1)}));
  // From here r2 is centre minus blur, r3 its size less the threshold, r4 the sharpened value and
  // r5 the choice. With centre 0.6, blur 0.5, amount 2 and threshold 0.05, r3 is 0.05, which is
  // not negative, so the result is 0.6 + 0.1 * 2 = 0.8. Had the threshold been 0.2, the centre
  // would stay.
  code.push_back(Op(D3DSIO_SUB, D3DSPR_TEMP, 2, 0xF, false, {temp(0), temp(1)}));
  code.push_back(Op(D3DSIO_ABS, D3DSPR_TEMP, 3, 0xF, false, {temp(2)}));
  code.push_back(Op(D3DSIO_SUB, D3DSPR_TEMP, 3, 0xF, false, {temp(3), constant(1, kX)}));
  code.push_back(Op(D3DSIO_MAD, D3DSPR_TEMP, 4, 0xF, false, {temp(2), constant(2, kX), temp(0)}));
  code.push_back(Op(D3DSIO_CMP, D3DSPR_TEMP, 5, 0xF, false, {temp(3), temp(4), temp(0)}));
  code.push_back(Op(D3DSIO_MOV, D3DSPR_TEMP, 5, 0x8, false, {temp(0, kW)}));
  code.push_back(Op(D3DSIO_MOV, D3DSPR_COLOROUT, 0, 0xF, false, {temp(5)}));
  return code;
}

// The directions and weights the unsharp program defines for itself, which
// its row filter takes as they are.
constexpr std::array<float, 4> kUnsharpDefinitions[] = {
    {0.25f, 0.125f, 0.0625f, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, -1, 0, 0}};
// Entry i of the table belongs to constant register 3 + i: the weights in c3, the directions in c4
// to c6. The weights of the nine samples add up to 0.25 + 4 * 0.125 + 4 * 0.0625 = 1, so an even
// area is equal to its own blur.
constexpr uint32_t kUnsharpFirstDefinition = 3;

// Returns 0 or 1 for the axis the program blurs along, or -1 when it is neither program. The two
// expected lists are built anew for each call, which is acceptable because this runs once per
// decoded shader.
int FindSevenTapAxis(const ShaderProgram& program) {
  // Without its sampler declared 2-D and c2 defined, the program reads other values.
  if (program.SamplerIsVolume(0) || program.TexCoordMask() != 1) return -1;
  bool c2 = false;
  for (const auto& def : program.Definitions())
    if (def.first == 2) c2 = true;
  if (!c2) return -1;
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<Instruction> expected = SevenTapProgram(axis);
    const auto& code = program.Instructions();
    if (code.size() == expected.size() && std::equal(code.begin(), code.end(), expected.begin(), SameInstruction))
      return axis;
  }
  return -1;
}

// Once this holds, the row filter may take c3 to c6 from the table and c0 to c2 straight from the
// device, since the program defines none of the latter itself.
bool IsUnsharpProgram(const ShaderProgram& program) {
  if (program.SamplerIsVolume(0) || program.TexCoordMask() != 1) return false;
  // Every constant it defines is one of its own, as the embedded shader has it.
  const auto& defs = program.Definitions();
  // The count is checked first because the loop uses it as the upper bound of the register
  // numbers; with four definitions, only c3 to c6 pass and the index into the table stays between
  // 0 and 3.
  if (defs.size() != std::size(kUnsharpDefinitions)) return false;
  for (const auto& def : defs)
    if (def.first < kUnsharpFirstDefinition || def.first >= kUnsharpFirstDefinition + defs.size() ||
        def.second != kUnsharpDefinitions[def.first - kUnsharpFirstDefinition])
      return false;
  std::vector<Instruction> expected = UnsharpProgram();
  const auto& code = program.Instructions();
  // The sizes must be compared before std::equal, which is given no end for the second range and
  // would otherwise read past it.
  return code.size() == expected.size() && std::equal(code.begin(), code.end(), expected.begin(), SameInstruction);
}

}  // namespace

// Makes a single pass over the tokens and fills the program's private fields as it goes. After a
// failure the program is only partly filled and must be thrown away, as Decode does. An object
// serves for one run, because the set of written components is not reset.
class ShaderDecoder {
 public:
  ShaderDecoder(const uint32_t* tokens, size_t maxTokens, ShaderProgram& program, std::string* error)
      : tokens_(tokens), max_(maxTokens), program_(program), error_(error) {}

  // Reads the version token, then instructions and comments up to the end token. Running out of
  // tokens before the end token is a failure, so a truncated shader is never accepted.
  bool Run() {
    if (!tokens_ || max_ == 0) return Fail("no tokens");
    uint32_t version = tokens_[0];
    if ((version & kPixelShaderVersionMask) != kPixelShaderPrefix || ((version >> 8) & 0xFF) != kModel2)
      return Fail("not a pixel shader of model 2");
    pos_ = 1;
    while (true) {
      if (pos_ >= max_) return Fail("no end token");
      uint32_t token = tokens_[pos_++];
      uint32_t opcode = token & D3DSI_OPCODE_MASK;
      if (opcode == D3DSIO_END) break;
      if (opcode == D3DSIO_COMMENT) {
        size_t length = (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
        // Since pos_ never exceeds max_, the subtraction cannot wrap, whereas pos_ + length would
        // need a care for overflow. With 10 tokens and pos_ at 8, a length of 3 is refused because
        // only 2 remain.
        if (length > max_ - pos_) return Fail("comment runs past the end");
        // The length test guards the read of the first word of an empty comment. A comment that
        // begins with the table's mark must hold a well-formed table, or the whole shader is
        // refused; other comments are skipped.
        if (length > 0 && tokens_[pos_] == kConstantTableFourCC && !ReadConstantTable(pos_ + 1, length - 1))
          return false;
        pos_ += length;
        continue;
      }
      if (token & D3DSP_PARAMETER_BIT) return Fail("parameter token where an instruction was expected");
      size_t length = (token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
      if (length > max_ - pos_) return Fail("instruction runs past the end");
      size_t end = pos_ + length;
      if (!ReadInstruction(opcode, (token & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT))
        return false;
      // The operands are read by what the opcode requires, not by the length in the token.
      // Comparing the two here keeps the reader from drifting into the next instruction when they
      // disagree.
      if (pos_ != end) return Fail("instruction length does not match its operands");
    }
    // pos_ is now just past the end token, so the kept copy spans from the version token to the
    // end token, comments included, and leaves out whatever follows.
    program_.tokens_.assign(tokens_, tokens_ + pos_);
    return true;
  }

 private:
  // Returns false in every case, so that a check can record its reason and leave in one statement.
  // The caller may pass a null error when it does not want the text.
  bool Fail(const char* why) {
    if (error_) *error_ = why;
    return false;
  }

  // Takes one operand token, checking the bound before reading. Operand tokens carry the marker
  // bit and instruction tokens do not, so an instruction that is short of operands is noticed here
  // instead of swallowing its successor.
  bool Take(uint32_t& token) {
    if (pos_ >= max_) return Fail("operand runs past the end");
    token = tokens_[pos_++];
    if (!(token & D3DSP_PARAMETER_BIT)) return Fail("operand token without its marker bit");
    return true;
  }

  // This is where the interpreter's array indices are made valid: both kinds of operand pass
  // through it, and nothing checks the index again at run time. For a matrix it covers the first
  // row only.
  bool CheckRegister(uint32_t type, uint32_t index) {
    if (int(index) >= RegisterLimit(type)) return Fail("register out of range");
    return true;
  }

  bool ReadDest(DestOperand& dst) {
    uint32_t token;
    if (!Take(token)) return false;
    dst.type = RegisterTypeOf(token);
    dst.index = token & D3DSP_REGNUM_MASK;
    dst.mask = (token >> D3DSP_WRITEMASK_SHIFT) & 0xF;
    uint32_t mod = (token & D3DSP_DSTMOD_MASK) >> D3DSP_DSTMOD_SHIFT;
    dst.saturate = (mod & D3DSPDM_SATURATE) != 0;
    uint32_t shift = (token & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT;
    // The field is a signed number of four bits and becomes a power of two: 1 doubles the result,
    // while 15 gives 15 - 16 = -1 and halves it.
    dst.shift = shift < 8 ? int(shift) : int(shift) - 16;
    // The list is wide because declarations and definitions also name their register through this
    // reader. Ordinary instructions are narrowed to temporaries and colour outputs afterwards.
    if (dst.type != D3DSPR_TEMP && dst.type != D3DSPR_COLOROUT && dst.type != D3DSPR_TEXTURE &&
        dst.type != D3DSPR_INPUT && dst.type != D3DSPR_SAMPLER && dst.type != D3DSPR_CONST)
      return Fail("register type not writable");
    return CheckRegister(dst.type, dst.index);
  }

  bool ReadSource(SourceOperand& src) {
    uint32_t token;
    if (!Take(token)) return false;
    src.type = RegisterTypeOf(token);
    src.index = token & D3DSP_REGNUM_MASK;
    uint32_t swizzle = (token & D3DSP_SWIZZLE_MASK) >> D3DSP_SWIZZLE_SHIFT;
    // Each component takes two bits, lowest first. 0xE4 gives 0, 1, 2, 3, the identity; 0x00
    // repeats the first component four times.
    for (int c = 0; c < 4; ++c) src.swizzle[c] = uint8_t((swizzle >> (2 * c)) & 3);
    src.modifier = (token & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT;
    // Fetch has no case for the values refused here and would pass the source on unmodified, so
    // they have to be stopped while decoding.
    if (src.modifier > D3DSPSM_ABSNEG || src.modifier == 9 || src.modifier == 10)
      return Fail("unknown source modifier");
    return CheckRegister(src.type, src.index);
  }

  bool ReadInstruction(uint32_t opcode, uint32_t control) {
    Instruction in;
    in.opcode = opcode;
    in.control = control;
    // A declaration has its usage token before the register. It only sets bits in the program's
    // masks and adds no instruction to the list.
    if (opcode == D3DSIO_DCL) {
      uint32_t usage;
      if (!Take(usage) || !ReadDest(in.dst)) return false;
      if (in.dst.type == D3DSPR_SAMPLER) {
        uint32_t kind = (usage & D3DSP_TEXTURETYPE_MASK) >> D3DSP_TEXTURETYPE_SHIFT;
        if (kind != D3DSTT_2D && kind != D3DSTT_VOLUME && kind != D3DSTT_CUBE) return Fail("unknown sampler type");
        program_.samplerMask_ |= 1u << in.dst.index;
        if (kind == D3DSTT_VOLUME) program_.volumeMask_ |= 1u << in.dst.index;
      } else if (in.dst.type == D3DSPR_TEXTURE) {
        program_.texCoordMask_ |= 1u << in.dst.index;
      } else if (in.dst.type == D3DSPR_INPUT) {
        program_.colorMask_ |= 1u << in.dst.index;
      } else {
        return Fail("declaration of a register that cannot be declared");
      }
      return true;
    }
    if (opcode == D3DSIO_DEF) {
      if (!ReadDest(in.dst)) return false;
      if (in.dst.type != D3DSPR_CONST) return Fail("def of a register that is not a constant");
      std::array<float, 4> value;
      // The four values are raw floats and so cannot go through Take: a positive float such as
      // 0.25 has its top bit clear and would be refused as an operand. The bound is therefore
      // checked by hand.
      if (max_ - pos_ < 4) return Fail("def runs past the end");
      std::memcpy(value.data(), tokens_ + pos_, sizeof(value));
      pos_ += 4;
      program_.defs_.emplace_back(in.dst.index, value);
      return true;
    }
    // Texkill names the register it tests in the destination's place but reads it. That is why its
    // x, y and z are recorded as read and nothing is marked as written.
    if (opcode == D3DSIO_TEXKILL) {
      if (!ReadDest(in.dst)) return false;
      program_.kills_ = true;
      if (in.dst.type == D3DSPR_TEMP) {
        program_.tempMask_ |= 1u << in.dst.index;
        ReadTemp(in.dst.index, 0x7);
      }
      program_.code_.push_back(in);
      return true;
    }
    const OpcodeInfo* info = FindOpcode(opcode);
    if (!info) return Fail("instruction not in model 2.0");
    if (!ReadDest(in.dst)) return false;
    if (in.dst.type != D3DSPR_TEMP && in.dst.type != D3DSPR_COLOROUT) return Fail("destination not writable");
    in.srcCount = info->sources;
    for (int s = 0; s < info->sources; ++s)
      if (!ReadSource(in.src[s])) return false;
    if (opcode == D3DSIO_TEX) {
      if (in.src[1].type != D3DSPR_SAMPLER) return Fail("texld without a sampler");
      if (in.src[0].type == D3DSPR_SAMPLER) return Fail("texld coordinates from a sampler");
    } else {
      for (int s = 0; s < info->sources; ++s)
        if (in.src[s].type == D3DSPR_SAMPLER) return Fail("sampler used as a value");
    }
    int rows = MatrixRows(opcode);
    // The operand reader checked only the first row. A matrix that starts at register 10 and has 4
    // rows needs a limit of at least 14, or the interpreter would read beyond the register arrays.
    if (rows > 1 && in.src[1].index + rows > uint32_t(RegisterLimit(in.src[1].type)))
      return Fail("matrix rows out of range");
    // Only the second source of a matrix instruction spans several registers. A constant whose bit
    // is missing in the mask is not loaded by the interpreter, so every row has to be marked.
    for (int s = 0; s < info->sources; ++s) {
      int span = s == 1 ? rows : 1;
      for (int r = 0; r < span; ++r) {
        if (in.src[s].type == D3DSPR_CONST) program_.constantMask_ |= 1u << (in.src[s].index + r);
        if (in.src[s].type == D3DSPR_TEMP) program_.tempMask_ |= 1u << (in.src[s].index + r);
      }
    }
    for (int k = 0; k < info->sources; ++k) {
      in.need[k] = NeededComponents(in, k, program_.volumeMask_);
      if (in.src[k].type != D3DSPR_TEMP) continue;
      uint32_t components = 0;
      // The need mask counts components after the swizzle, while the record of reads is about the
      // register itself. A need of 0x1 with the swizzle w thus marks 0x8.
      for (int c = 0; c < 4; ++c)
        if ((in.need[k] >> c) & 1) components |= 1u << in.src[k].swizzle[c];
      for (int r = 0; r < (k == 1 ? rows : 1); ++r) ReadTemp(in.src[k].index + uint32_t(r), components);
    }
    // Marked as written only after the sources were recorded. An instruction that adds to r0 and
    // stores in r0 as its first use therefore still counts as reading r0 before writing it.
    if (in.dst.type == D3DSPR_TEMP) {
      program_.tempMask_ |= 1u << in.dst.index;
      written_[in.dst.index] |= in.dst.mask;
    }
    program_.code_.push_back(in);
    return true;
  }

  // Records the components read while no earlier instruction has written them; the interpreter
  // clears exactly those to 0. With x and y written, 0x3, a read of 0x7 adds 0x4.
  void ReadTemp(uint32_t r, uint32_t components) {
    program_.tempReadFirst_[r] |= components & ~written_[r];
  }

  // Stops at the terminating zero or at the end of the table, whichever comes first, so a name
  // without a terminator is cut off and not read beyond the comment.
  std::string ReadName(const uint8_t* base, size_t size, uint32_t offset) {
    std::string name;
    for (size_t i = offset; i < size && base[i]; ++i) name.push_back(char(base[i]));
    return name;
  }

  // The start lies just after the table's mark, and all offsets inside the table are bytes counted
  // from there. The entries end up in the program's constant table in their stored order.
  bool ReadConstantTable(size_t start, size_t length) {
    const auto* base = reinterpret_cast<const uint8_t*>(tokens_ + start);
    size_t size = length * 4;
    ConstantTableHeader header;
    if (size < sizeof(header)) return Fail("constant table too short");
    std::memcpy(&header, base, sizeof(header));
    // The offset is compared first so that the subtraction cannot wrap, and the division avoids
    // multiplying a count from the file by the entry size, which could overflow.
    if (header.ConstantInfo > size || header.Constants > (size - header.ConstantInfo) / sizeof(ConstantInfo))
      return Fail("constant table entries out of range");
    for (uint32_t i = 0; i < header.Constants; ++i) {
      ConstantInfo info;
      // Copied and not read through a pointer, since the offset comes from the data and need not
      // be aligned for the structure.
      std::memcpy(&info, base + header.ConstantInfo + i * sizeof(ConstantInfo), sizeof(info));
      if (info.Name >= size) return Fail("constant name out of range");
      program_.constantTable_.push_back(
          {ReadName(base, size, info.Name), info.RegisterSet, info.RegisterIndex, info.RegisterCount});
    }
    return true;
  }

  const uint32_t* tokens_;
  size_t max_;
  // The next token to read. It is at most max_ at all times, which the bounds checks written as
  // max_ - pos_ rely on.
  size_t pos_ = 0;
  ShaderProgram& program_;
  std::string* error_;
  // Components of each temporary register written so far.
  uint32_t written_[kPsTempCount] = {};
};

// Returns null when the tokens do not decode, with the reason in error if one was given. The two
// program checks come last because they read the finished instruction list, definitions and masks.
std::unique_ptr<ShaderProgram> ShaderProgram::Decode(const uint32_t* tokens, size_t maxTokens, std::string* error) {
  // Counts across all threads. The first serial is 1, which leaves 0 to mean no program in the
  // caches that compare serials.
  static std::atomic<uint64_t> serials{0};
  auto program = std::make_unique<ShaderProgram>();
  ShaderDecoder decoder(tokens, std::min(maxTokens, kMaxShaderTokens), *program, error);
  if (!decoder.Run()) return nullptr;
  program->serial_ = serials.fetch_add(1) + 1;
  program->sevenTapAxis_ = FindSevenTapAxis(*program);
  program->unsharp_ = IsUnsharpProgram(*program);
  return program;
}

namespace {

using Lane = float[kSpanWidth];

// Every register of one span, one array of pixels per component.
struct RegisterFile {
  Lane temp[kPsTempCount][4];
  Lane constant[kPsConstCount][4];
  Lane output[kPsColorOutCount][4];
  Lane zero;
  Lane one;
  // Slot k holds the modified copy of source k. No instruction has more than three sources, so the
  // fourth slot is free for scratch; a texture lookup uses the second slot for projected
  // coordinates, as its second source is a sampler.
  Lane operand[4][4];
  // The general path computes here first and copies to the destination afterwards, so a
  // destination may also be a source under any swizzle.
  Lane result[4];
  // The values whose lanes constant holds across the whole span width, so
  // that the spans of one draw fill them once.
  float constantValue[kPsConstCount][4];
  // Bit r says that constantValue[r] is valid. Without it, a fresh file's zeros would pass for a
  // constant already loaded.
  uint32_t constantFilled = 0;
  // The registers every source of a program reads, worked out once for
  // the program and the inputs it was last run on: the lanes of this
  // file and of the pixel stage's scratch stay where they are.
  uint64_t operandsOf = 0;
  ShaderInputs operandsInputs;
  std::vector<std::array<std::array<const float*, 4>, 4>> operands;
};

// Points to the lanes of the four components after the swizzle. They may be registers, the
// caller's input arrays or scratch lanes; the operand owns none of them.
struct Operand {
  const float* c[4];
};

// The arithmetic instructions that run straight into their destination,
// over the lanes of one component: SSE2 four pixels at a time, AVX eight.
// std::min(a, b) is b < a ? b : a and std::max(a, b) is a < b ? b : a, and
// saturation is std::min(std::max(v, 0), 1), which keeps NaN, so the
// operands of min and max go in that order. Lanes past the span are
// computed too and never read.
#define CV_LANE_OPS(PS, LOAD)                                                                    \
  switch (opcode) {                                                                              \
    case D3DSIO_MOV:                                                                             \
      CV_LANES(LOAD(a));                                                                         \
    case D3DSIO_ADD:                                                                             \
      CV_LANES(PS(add)(LOAD(a), LOAD(b)));                                                       \
    case D3DSIO_SUB:                                                                             \
      CV_LANES(PS(sub)(LOAD(a), LOAD(b)));                                                       \
    case D3DSIO_MUL:                                                                             \
      CV_LANES(PS(mul)(LOAD(a), LOAD(b)));                                                       \
    case D3DSIO_MAD:                                                                             \
      CV_LANES(PS(add)(PS(mul)(LOAD(a), LOAD(b)), LOAD(e)));                                     \
    case D3DSIO_LRP:                                                                             \
      CV_LANES(PS(add)(PS(mul)(LOAD(a), PS(sub)(LOAD(b), LOAD(e))), LOAD(e)));                   \
    case D3DSIO_MIN:                                                                             \
      CV_LANES(PS(min)(LOAD(b), LOAD(a)));                                                       \
    case D3DSIO_MAX:                                                                             \
      CV_LANES(PS(max)(LOAD(b), LOAD(a)));                                                       \
    default:                                                                                     \
      return false;                                                                              \
  }

// Works in steps of four, so up to three lanes past n are read and written. Each case of the
// switch returns by itself: false means an opcode that is not handled, and nothing has been
// written then.
bool LanesSse2(uint32_t opcode, float* d, const float* a, const float* b, const float* e, int n, bool saturate) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
#define CV_PS(name) _mm_##name##_ps
#define CV_LOAD(p) _mm_loadu_ps((p) + i)
#define CV_LANES(expr)                                                                                   \
  if (saturate)                                                                                          \
    for (int i = 0; i < n; i += 4) _mm_storeu_ps(d + i, _mm_min_ps(one, _mm_max_ps(zero, (expr))));      \
  else                                                                                                   \
    for (int i = 0; i < n; i += 4) _mm_storeu_ps(d + i, (expr));                                         \
  return true
  CV_LANE_OPS(CV_PS, CV_LOAD)
#undef CV_LANES
#undef CV_LOAD
#undef CV_PS
}

// The same operations in steps of eight, which touches up to seven lanes past n. The register
// lanes hold 128 floats, a multiple of eight, but input arrays are loaded directly as well and
// must be readable up to the count rounded up to eight.
__attribute__((target("avx"))) bool LanesAvx(uint32_t opcode, float* d, const float* a, const float* b,
                                             const float* e, int n, bool saturate) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
#define CV_PS(name) _mm256_##name##_ps
#define CV_LOAD(p) _mm256_loadu_ps((p) + i)
#define CV_LANES(expr)                                                                                   \
  if (saturate)                                                                                          \
    for (int i = 0; i < n; i += 8) _mm256_storeu_ps(d + i, _mm256_min_ps(one, _mm256_max_ps(zero, (expr)))); \
  else                                                                                                   \
    for (int i = 0; i < n; i += 8) _mm256_storeu_ps(d + i, (expr));                                      \
  return true
  CV_LANE_OPS(CV_PS, CV_LOAD)
#undef CV_LANES
#undef CV_LOAD
#undef CV_PS
}

#undef CV_LANE_OPS

bool Lanes(uint32_t opcode, float* d, const float* a, const float* b, const float* e, int n, bool saturate) {
  // The processor is asked once per process, on the first call. The AVX version is compiled for
  // its own target, so it must not be entered without this test.
  static const bool avx = __builtin_cpu_supports("avx");
  return avx ? LanesAvx(opcode, d, a, b, e, n, saturate) : LanesSse2(opcode, d, a, b, e, n, saturate);
}

// Runs one program over one span. The constructor prepares the registers and Run executes the list
// once. The object holds references and pointers to its arguments, so they must outlive it, while
// the register file carries the filled constants and resolved operands on to the next span.
class Interpreter {
 public:
  Interpreter(const ShaderProgram& program, const float (*constants)[4], const SamplerUnit* samplers,
              const ShaderInputs& inputs, RegisterFile& regs)
      : program_(program), samplers_(samplers), in_(inputs), regs_(regs), n_(inputs.count) {
    // True only for a file not used before, whose lanes are still all 0. Neither lane is written
    // again, so one look at the first element suffices.
    if (regs_.one[0] != 1.0f) {
      std::fill(regs_.zero, regs_.zero + kSpanWidth, 0.0f);
      std::fill(regs_.one, regs_.one + kSpanWidth, 1.0f);
    }
    float values[kPsConstCount][4];
    for (int r = 0; r < kPsConstCount; ++r)
      for (int c = 0; c < 4; ++c) values[r][c] = constants ? constants[r][c] : 0.0f;
    // The program's own definitions are applied after the device's constants and so win over them.
    for (const auto& def : program.Definitions())
      for (int c = 0; c < 4; ++c) values[def.first][c] = def.second[c];
    for (int r = 0; r < kPsConstCount; ++r) {
      if (!((program.ConstantMask() >> r) & 1)) continue;
      // Compared as bytes, so an unchanged NaN counts as equal and is not filled again, while 0
      // and -0 count as different. The fill covers the whole lane and not just this span, since a
      // later span may be longer.
      if ((regs_.constantFilled >> r) & 1 && std::memcmp(regs_.constantValue[r], values[r], sizeof(values[r])) == 0)
        continue;
      for (int c = 0; c < 4; ++c) std::fill(regs_.constant[r][c], regs_.constant[r][c] + kSpanWidth, values[r][c]);
      std::memcpy(regs_.constantValue[r], values[r], sizeof(values[r]));
      regs_.constantFilled |= 1u << r;
    }
    // Components the program writes before it reads them need no start.
    for (int r = 0; r < kPsTempCount; ++r)
      for (int c = 0; c < 4; ++c)
        if ((program.TempReadFirst(r) >> c) & 1) std::fill(regs_.temp[r][c], regs_.temp[r][c] + n_, 0.0f);
    for (int c = 0; c < 4; ++c) std::fill(regs_.output[0][c], regs_.output[0][c] + n_, 0.0f);
  }

  void Run(ShaderOutputs& out) {
    // Written only for programs with a texkill; otherwise the caller's array is left as it was.
    // The flags start false here because texkill only ever sets them.
    if (program_.Kills()) std::fill(out.killed, out.killed + n_, false);
    const auto& code = program_.Instructions();
    // Resolving every source to its lane is done again only when the program or the input pointers
    // change. The pointers lead to the same arrays then, but the values in them are read afresh
    // for each span.
    if (!SameInputs()) {
      regs_.operands.assign(code.size(), {});
      for (size_t i = 0; i < code.size(); ++i)
        for (int k = 0; k < code[i].srcCount; ++k)
          for (int c = 0; c < 4; ++c)
            regs_.operands[i][size_t(k)][size_t(c)] =
                Component(code[i].src[k].type, code[i].src[k].index, code[i].src[k].swizzle[c]);
      regs_.operandsOf = program_.Serial();
      regs_.operandsInputs = in_;
    }
    for (size_t i = 0; i < code.size(); ++i) {
      operands_ = &regs_.operands[i];
      Execute(code[i], out);
    }
    for (int c = 0; c < 4; ++c) std::memcpy(out.color[c], regs_.output[0][c], sizeof(float) * size_t(n_));
  }

 private:
  // Maps a register component to its lane. A texture coordinate has two components at most: the
  // third reads 0 and the fourth 1. Missing coordinates and colours read 0 too, alpha included.
  const float* Component(uint32_t type, uint32_t index, int c) {
    switch (type) {
      case D3DSPR_TEMP:
        return regs_.temp[index][c];
      case D3DSPR_CONST:
        return regs_.constant[index][c];
      case D3DSPR_COLOROUT:
        return regs_.output[index][c];
      case D3DSPR_TEXTURE:
        if (c < 2 && in_.texCoord[index][c]) return in_.texCoord[index][c];
        return c == 3 ? regs_.one : regs_.zero;
      case D3DSPR_INPUT:
        return in_.color[index][c] ? in_.color[index][c] : regs_.zero;
      default:
        return regs_.zero;
    }
  }

  // Only the coordinate and colour pointers are compared, since they are all that the resolved
  // operands take from the inputs; count and derivatives may differ between spans.
  bool SameInputs() const {
    if (regs_.operandsOf != program_.Serial()) return false;
    const ShaderInputs& a = regs_.operandsInputs;
    return std::equal(&a.texCoord[0][0], &a.texCoord[0][0] + 2 * kPsTexCoordCount, &in_.texCoord[0][0]) &&
           std::equal(&a.color[0][0], &a.color[0][0] + 4 * kPsColorInputCount, &in_.color[0][0]);
  }

  // The source's components; a modifier is applied to the needed ones.
  // Slot k of an instruction's sources reads the registers resolved for
  // it, unless indexOffset moves it on (the rows of a matrix).
  Operand Fetch(const SourceOperand& src, int slot, uint32_t need, uint32_t indexOffset = 0) {
    Operand op;
    for (int c = 0; c < 4; ++c)
      op.c[c] = indexOffset == 0 ? (*operands_)[size_t(slot)][size_t(c)]
                                 : Component(src.type, src.index + indexOffset, src.swizzle[c]);
    // Without a modifier the registers are used in place and nothing is copied.
    if (src.modifier == D3DSPSM_NONE) return op;
    for (int c = 0; c < 4; ++c) {
      // A component that is not needed keeps pointing at the unmodified register, so the need mask
      // has to cover all that the instruction reads.
      if (!((need >> c) & 1)) continue;
      float* d = regs_.operand[slot][c];
      const float* s = op.c[c];
      switch (src.modifier) {
        case D3DSPSM_NEG:
          for (int i = 0; i < n_; ++i) d[i] = -s[i];
          break;
        case D3DSPSM_BIAS:
          for (int i = 0; i < n_; ++i) d[i] = s[i] - 0.5f;
          break;
        case D3DSPSM_BIASNEG:
          for (int i = 0; i < n_; ++i) d[i] = 0.5f - s[i];
          break;
        case D3DSPSM_SIGN:
          for (int i = 0; i < n_; ++i) d[i] = 2.0f * s[i] - 1.0f;
          break;
        case D3DSPSM_SIGNNEG:
          for (int i = 0; i < n_; ++i) d[i] = 1.0f - 2.0f * s[i];
          break;
        case D3DSPSM_COMP:
          for (int i = 0; i < n_; ++i) d[i] = 1.0f - s[i];
          break;
        case D3DSPSM_X2:
          for (int i = 0; i < n_; ++i) d[i] = 2.0f * s[i];
          break;
        case D3DSPSM_X2NEG:
          for (int i = 0; i < n_; ++i) d[i] = -2.0f * s[i];
          break;
        case D3DSPSM_ABS:
          for (int i = 0; i < n_; ++i) d[i] = std::fabs(s[i]);
          break;
        case D3DSPSM_ABSNEG:
          for (int i = 0; i < n_; ++i) d[i] = -std::fabs(s[i]);
          break;
        default:
          std::memcpy(d, s, sizeof(float) * size_t(n_));
      }
      op.c[c] = d;
    }
    return op;
  }

  // Any type other than a colour output is taken for a temporary; the decoder has let no other
  // destination through for the instructions that come here.
  float* Destination(const DestOperand& dst, int c) {
    return dst.type == D3DSPR_COLOROUT ? regs_.output[dst.index][c] : regs_.temp[dst.index][c];
  }

  // The common arithmetic instructions written straight into their
  // destination; false when the instruction goes the general way.
  bool Elementwise(const Instruction& in, const Operand* s) {
    const DestOperand& dst = in.dst;
    if (dst.shift != 0 || (dst.type != D3DSPR_TEMP && dst.type != D3DSPR_COLOROUT)) return false;
    // A component written before another component reads it would change
    // what that one reads.
    for (int k = 0; k < in.srcCount; ++k) {
      const SourceOperand& src = in.src[k];
      // A source with a modifier was already copied to scratch lanes, so it cannot be overwritten.
      // An unmodified one can: in a mov from r0.yx to r0.xy, writing x first would make y read the
      // new x.
      if (src.type != dst.type || src.index != dst.index || src.modifier != D3DSPSM_NONE) continue;
      for (int c = 0; c < 4; ++c)
        if ((dst.mask >> c) & 1 && src.swizzle[c] != c) return false;
    }
    // Each group of lanes is read before it is written, so a destination
    // may be a source of the same component.
    for (int c = 0; c < 4; ++c) {
      if (!((dst.mask >> c) & 1)) continue;
      const float* a = in.srcCount > 0 ? s[0].c[c] : regs_.zero;
      const float* b = in.srcCount > 1 ? s[1].c[c] : regs_.zero;
      const float* e = in.srcCount > 2 ? s[2].c[c] : regs_.zero;
      // Whether this fails depends on the opcode alone, so it fails on the first written component
      // or not at all, and the general path never finds a half-written destination.
      if (!Lanes(in.opcode, Destination(dst, c), a, b, e, n_, dst.saturate)) return false;
    }
    return true;
  }

  // Scales, then saturates, then copies. With a shift of 2, a result of 0.4 becomes 1.6 and is
  // stored as 1. The scaling is done in the result lane itself, which s points to.
  void Store(const DestOperand& dst) {
    for (int c = 0; c < 4; ++c) {
      if (!((dst.mask >> c) & 1)) continue;
      float* d = Destination(dst, c);
      const float* s = regs_.result[c];
      if (dst.shift != 0) {
        float scale = std::ldexp(1.0f, dst.shift);
        for (int i = 0; i < n_; ++i) regs_.result[c][i] = s[i] * scale;
      }
      if (dst.saturate)
        for (int i = 0; i < n_; ++i) d[i] = std::min(std::max(s[i], 0.0f), 1.0f);
      else
        std::memcpy(d, s, sizeof(float) * size_t(n_));
    }
  }

  // Only the components that the destination writes are computed.
  template <class F>
  void PerComponent(F f) {
    for (int c = 0; c < 4; ++c) {
      if (!((mask_ >> c) & 1)) continue;
      float* r = regs_.result[c];
      for (int i = 0; i < n_; ++i) r[i] = f(c, i);
    }
  }

  // Copies a scalar result to each component the destination writes. The value must not lie in one
  // of the result lanes, since memcpy needs separate memory.
  void Replicate(const float* value) {
    for (int c = 0; c < 4; ++c)
      if ((mask_ >> c) & 1) std::memcpy(regs_.result[c], value, sizeof(float) * size_t(n_));
  }

  void Dot(const Operand& a, const Operand& b, int components, float* out) {
    for (int i = 0; i < n_; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < components; ++c) sum += a.c[c][i] * b.c[c][i];
      out[i] = sum;
    }
  }

  void Execute(const Instruction& in, ShaderOutputs& out) {
    Operand s[4];
    if (in.opcode == D3DSIO_TEXKILL) {
      for (int c = 0; c < 3; ++c) {
        const float* v = Component(in.dst.type, in.dst.index, c);
        // A pixel is killed if any of the three components is below 0; a NaN is not. The remaining
        // instructions still run for killed pixels, as the span is processed as a whole.
        for (int i = 0; i < n_; ++i)
          if (v[i] < 0.0f) out.killed[i] = true;
      }
      return;
    }
    if (in.opcode == D3DSIO_TEX) {
      // Each pixel's sample is written after its coordinates are read, so
      // a whole plain destination takes the samples straight.
      if (in.dst.mask == 0xF && !in.dst.saturate && in.dst.shift == 0) {
        float* d[4];
        for (int c = 0; c < 4; ++c) d[c] = Destination(in.dst, c);
        Texture(in, d);
        return;
      }
      float* r[4] = {regs_.result[0], regs_.result[1], regs_.result[2], regs_.result[3]};
      Texture(in, r);
      Store(in.dst);
      return;
    }
    int matrixRows = MatrixRows(in.opcode);
    mask_ = in.dst.mask;
    for (int k = 0; k < in.srcCount; ++k) s[k] = Fetch(in.src[k], k, in.need[k]);
    if (Elementwise(in, s)) return;
    // The last lane of the fourth slot, which Fetch does not use with three sources at most.
    // Scalar results are gathered here before they are copied out.
    float* tmp = regs_.operand[3][3];
    switch (in.opcode) {
      case D3DSIO_NOP:
        return;
      case D3DSIO_MOV:
        PerComponent([&](int c, int i) { return s[0].c[c][i]; });
        break;
      case D3DSIO_ADD:
        PerComponent([&](int c, int i) { return s[0].c[c][i] + s[1].c[c][i]; });
        break;
      case D3DSIO_SUB:
        PerComponent([&](int c, int i) { return s[0].c[c][i] - s[1].c[c][i]; });
        break;
      case D3DSIO_MUL:
        PerComponent([&](int c, int i) { return s[0].c[c][i] * s[1].c[c][i]; });
        break;
      case D3DSIO_MAD:
        PerComponent([&](int c, int i) { return s[0].c[c][i] * s[1].c[c][i] + s[2].c[c][i]; });
        break;
      case D3DSIO_MIN:
        PerComponent([&](int c, int i) { return std::min(s[0].c[c][i], s[1].c[c][i]); });
        break;
      case D3DSIO_MAX:
        PerComponent([&](int c, int i) { return std::max(s[0].c[c][i], s[1].c[c][i]); });
        break;
      case D3DSIO_SLT:
        PerComponent([&](int c, int i) { return s[0].c[c][i] < s[1].c[c][i] ? 1.0f : 0.0f; });
        break;
      case D3DSIO_SGE:
        PerComponent([&](int c, int i) { return s[0].c[c][i] >= s[1].c[c][i] ? 1.0f : 0.0f; });
        break;
      case D3DSIO_LRP:
        PerComponent(
            [&](int c, int i) { return s[0].c[c][i] * (s[1].c[c][i] - s[2].c[c][i]) + s[2].c[c][i]; });
        break;
      case D3DSIO_FRC:
        PerComponent([&](int c, int i) { return s[0].c[c][i] - std::floor(s[0].c[c][i]); });
        break;
      case D3DSIO_ABS:
        PerComponent([&](int c, int i) { return std::fabs(s[0].c[c][i]); });
        break;
      case D3DSIO_CMP:
        PerComponent([&](int c, int i) { return s[0].c[c][i] >= 0.0f ? s[1].c[c][i] : s[2].c[c][i]; });
        break;
      case D3DSIO_RCP:
        for (int i = 0; i < n_; ++i) tmp[i] = 1.0f / s[0].c[0][i];
        Replicate(tmp);
        break;
      case D3DSIO_RSQ:
        for (int i = 0; i < n_; ++i) tmp[i] = 1.0f / std::sqrt(std::fabs(s[0].c[0][i]));
        Replicate(tmp);
        break;
      case D3DSIO_EXP:
        for (int i = 0; i < n_; ++i) tmp[i] = std::exp2(s[0].c[0][i]);
        Replicate(tmp);
        break;
      case D3DSIO_LOG:
        for (int i = 0; i < n_; ++i) tmp[i] = std::log2(std::fabs(s[0].c[0][i]));
        Replicate(tmp);
        break;
      case D3DSIO_POW:
        for (int i = 0; i < n_; ++i) tmp[i] = std::pow(std::fabs(s[0].c[0][i]), s[1].c[0][i]);
        Replicate(tmp);
        break;
      case D3DSIO_DP3:
        Dot(s[0], s[1], 3, tmp);
        Replicate(tmp);
        break;
      case D3DSIO_DP4:
        Dot(s[0], s[1], 4, tmp);
        Replicate(tmp);
        break;
      case D3DSIO_DP2ADD:
        for (int i = 0; i < n_; ++i) tmp[i] = s[0].c[0][i] * s[1].c[0][i] + s[0].c[1][i] * s[1].c[1][i] + s[2].c[0][i];
        Replicate(tmp);
        break;
      case D3DSIO_CRS:
        PerComponent([&](int c, int i) {
          // The two other axes in cyclic order: for x they are y and z, giving a.y * b.z - a.z *
          // b.y. The fourth component has no cross product and becomes 0.
          int a = (c + 1) % 3, b = (c + 2) % 3;
          return c == 3 ? 0.0f : s[0].c[a][i] * s[1].c[b][i] - s[0].c[b][i] * s[1].c[a][i];
        });
        break;
      case D3DSIO_NRM:
        Dot(s[0], s[0], 3, tmp);
        // tmp turns from the squared length into its reciprocal root, which then scales every
        // written component, including w although w is not part of the length.
        for (int i = 0; i < n_; ++i) tmp[i] = 1.0f / std::sqrt(tmp[i]);
        PerComponent([&](int c, int i) { return s[0].c[c][i] * tmp[i]; });
        break;
      case D3DSIO_SINCOS:
        PerComponent([&](int c, int i) {
          float angle = s[0].c[0][i];
          return c == 0 ? std::cos(angle) : c == 1 ? std::sin(angle) : regs_.result[c][i];
        });
        break;
      case D3DSIO_M4x4:
      case D3DSIO_M4x3:
      case D3DSIO_M3x4:
      case D3DSIO_M3x3:
      case D3DSIO_M3x2: {
        int width = (in.opcode == D3DSIO_M4x4 || in.opcode == D3DSIO_M4x3) ? 4 : 3;
        for (int row = 0; row < matrixRows; ++row) {
          // Each row is fetched into the same slot, which is free again once its dot product is
          // done. Rows after the first are not among the resolved operands and are looked up by
          // their offset.
          Operand m = Fetch(in.src[1], 1, in.need[1], uint32_t(row));
          Dot(s[0], m, width, regs_.result[row]);
        }
        break;
      }
      default:
        return;
    }
    Store(in.dst);
  }

  // Turns a texld into a request to the sampler over the whole span. The out lanes may be the
  // registers that hold the coordinates. The request only borrows its arrays, all of which stay
  // alive through the call.
  void Texture(const Instruction& in, float* const* out) {
    Operand coord = Fetch(in.src[0], 0, in.need[0]);
    const SamplerUnit& unit = samplers_[in.src[1].index];
    SampleRequest rq;
    rq.count = n_;
    const float* u = coord.c[0];
    const float* v = coord.c[1];
    const float* w = coord.c[2];
    if (in.control & D3DSI_TEXLD_PROJECT) {
      // The quotients go to the second slot because the first may already hold the coordinates
      // with their modifier applied, and the registers themselves must stay unchanged.
      float* pu = regs_.operand[1][0];
      float* pv = regs_.operand[1][1];
      float* pw = regs_.operand[1][2];
      for (int i = 0; i < n_; ++i) {
        float q = coord.c[3][i];
        pu[i] = u[i] / q;
        pv[i] = v[i] / q;
        pw[i] = w[i] / q;
      }
      u = pu;
      v = pv;
      w = pw;
    }
    if (in.control & D3DSI_TEXLD_BIAS) rq.bias = coord.c[3];
    rq.u = u;
    rq.v = v;
    // Left null for a flat texture, whose sampling does not read a third coordinate.
    rq.w = unit.volume ? w : nullptr;
    // Derivatives of a coordinate computed in the program are taken as those
    // of the texture coordinate it most likely came from: its own register
    // when read directly, else set 0.
    uint32_t set = in.src[0].type == D3DSPR_TEXTURE ? in.src[0].index : 0;
    // The first pointer stands for all four: a set has either every derivative or none. Without
    // them the request keeps its null pointers.
    if (in_.derivatives[set][0]) {
      rq.dudx = in_.derivatives[set][0];
      rq.dvdx = in_.derivatives[set][1];
      rq.dudy = in_.derivatives[set][2];
      rq.dvdy = in_.derivatives[set][3];
    }
    SampleSpan(unit, rq, out[0], out[1], out[2], out[3]);
  }

  const ShaderProgram& program_;
  const SamplerUnit* samplers_;
  const ShaderInputs& in_;
  RegisterFile& regs_;
  int n_;
  // The destination's write mask of the instruction running.
  uint32_t mask_ = 0xF;
  // The resolved registers of the sources of the instruction running.
  const std::array<std::array<const float*, 4>, 4>* operands_ = nullptr;
};

}  // namespace

namespace {

// The blur's offsets and weights from the constants as the interpreter
// reads them: the device's, then the program's own definitions. They stay
// the same all through a draw, so a thread works them out once for each.
struct SevenTapConstants {
  // A draw of 0 means that the caller gave no number, and the values are then worked out on every
  // call.
  uint64_t draw = 0, program = 0;
  const float (*constants)[4] = nullptr;
  float offsets[3] = {}, weights[4] = {};
};

// The array of constants is compared by address and not by content, so reuse relies on the
// constants staying as they are within one numbered draw. The reference leads to the thread's own
// storage and holds until the next call on that thread.
const SevenTapConstants& ConstantsOf(const ShaderProgram& program, const float (*constants)[4], uint64_t draw) {
  thread_local SevenTapConstants kept;
  if (draw != 0 && kept.draw == draw && kept.program == program.Serial() && kept.constants == constants) return kept;
  float values[3][4] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) values[r][c] = constants ? constants[r][c] : 0.0f;
  for (const auto& def : program.Definitions())
    if (def.first < 3)
      for (int c = 0; c < 4; ++c) values[def.first][c] = def.second[c];
  kept.draw = draw;
  kept.program = program.Serial();
  kept.constants = constants;
  // The same product that the program's first instruction forms: c1.x times each component of c2.
  for (int k = 0; k < 3; ++k) kept.offsets[k] = values[1][0] * values[2][k];
  // Reverses c0 so that index 0 is the centre: weights[0] is c0.w, weights[1] is c0.z for the
  // nearest pair, and weights[3] is c0.x for the farthest.
  for (int k = 0; k < 4; ++k) kept.weights[k] = values[0][3 - k];
  return kept;
}

}  // namespace

// Tries the row filters first and falls back to the interpreter when they decline. The result is
// true only when the colours went to saturated; otherwise they are in outputs.color, even if
// saturated was given. Neither recognised program contains a texkill, so the filters have no kill
// flags to set.
bool RunShader(const ShaderProgram& program, const float (*constants)[4], const SamplerUnit* samplers,
               const ShaderInputs& inputs, ShaderOutputs& outputs, float* const saturated[4]) {
  if (program.IsUnsharp() && inputs.texCoord[0][0] && inputs.texCoord[0][1]) {
    const auto value = [&](int r, int c) { return constants ? constants[r][c] : 0.0f; };
    const std::array<float, 4>& weights = kUnsharpDefinitions[0];
    // Taken from the device's constants without looking at definitions, because a program is
    // recognised only if it defines c3 to c6 and nothing else. The blur weights come from the
    // table that the definitions were compared with.
    const UnsharpConstants c = {{value(0, 0), value(0, 1)}, value(1, 0), value(2, 0),
                                {weights[0], weights[1], weights[2]}};
    float* out[4] = {outputs.color[0], outputs.color[1], outputs.color[2], outputs.color[3]};
    if (SampleUnsharpUpright8888(samplers[0], inputs.texCoord[0][0], inputs.texCoord[0][1], inputs.count, c,
                                 saturated ? saturated : out, saturated != nullptr))
      return saturated != nullptr;
  }
  if (program.SevenTapAxis() >= 0 && inputs.texCoord[0][0] && inputs.texCoord[0][1]) {
    const SevenTapConstants& c = ConstantsOf(program, constants, inputs.draw);
    float* out[4] = {outputs.color[0], outputs.color[1], outputs.color[2], outputs.color[3]};
    if (SampleSevenTapsUpright8888(samplers[0], program.SevenTapAxis(), inputs.texCoord[0][0], inputs.texCoord[0][1],
                                   inputs.count, c.offsets, c.weights, saturated ? saturated : out, inputs.draw,
                                   inputs.target, saturated != nullptr))
      return saturated != nullptr;
    // The second choice for a blur, for spans that the upright filter declines. It writes to the
    // ordinary outputs only, hence the plain false.
    if (SampleSevenTaps8888(samplers[0], program.SevenTapAxis(), inputs.texCoord[0][0], inputs.texCoord[0][1],
                            inputs.count, c.offsets, c.weights, out))
      return false;
  }
  // Allocated on the heap once per thread, since it is too large to set up for each span, and kept
  // so that constants and resolved operands carry over from one span to the next.
  thread_local auto regs = std::make_unique<RegisterFile>();
  Interpreter interpreter(program, constants, samplers, inputs, *regs);
  interpreter.Run(outputs);
  return false;
}

}  // namespace winport::d3d9

// The pixel shader assembler of the build: reads a model 2.0 program in
// assembly and writes its bytecode with a constant table, preceded by the
// little-endian byte length, as the shader table of the drawer stores it.
//   ps2asm SOURCE.asm OUTPUT.pso
// Besides the instructions, a line ".const NAME REGISTER" names a constant
// or sampler register in the constant table, and ".include FILE" reads the
// lines of a fragment beside the source in its place.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "winport/d3d9/d3d9_shader_tokens.h"

using namespace winport::d3d9;

namespace {

// Serves twice: as the first token of the program and as the version in the constant table header,
// so the two agree.
constexpr uint32_t kVersionToken = 0xFFFF0200;
constexpr uint32_t kCommentToken = D3DSIO_COMMENT;
constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kDclUsageToken = 0x80000000;
constexpr char kCreator[] = "ps2asm";
constexpr char kTarget[] = "ps_2_0";
constexpr char kInclude[] = ".include";
// The source itself has depth 0, so fragments may nest four levels below it. The limit also ends a
// fragment that includes itself.
constexpr int kMaxIncludeDepth = 4;

// The line counts within the file being read, so it is only meaningful beside the path that
// AssembleFile prints with it.
struct Error {
  int line;
  std::string text;
};

struct Register {
  uint32_t type = 0;
  uint32_t index = 0;
};

struct NamedConstant {
  std::string name;
  Register reg;
};

// Mnemonic to opcode and number of source operands. The destination is not counted: mad has 3 here
// and takes four operands. The texld forms and texkill are absent because Instruction handles them
// itself.
const std::map<std::string, std::pair<uint32_t, int>> kInstructions = {
    {"nop", {D3DSIO_NOP, 0}},   {"mov", {D3DSIO_MOV, 1}},       {"add", {D3DSIO_ADD, 2}},
    {"sub", {D3DSIO_SUB, 2}},   {"mad", {D3DSIO_MAD, 3}},       {"mul", {D3DSIO_MUL, 2}},
    {"rcp", {D3DSIO_RCP, 1}},   {"rsq", {D3DSIO_RSQ, 1}},       {"dp3", {D3DSIO_DP3, 2}},
    {"dp4", {D3DSIO_DP4, 2}},   {"min", {D3DSIO_MIN, 2}},       {"max", {D3DSIO_MAX, 2}},
    {"slt", {D3DSIO_SLT, 2}},   {"sge", {D3DSIO_SGE, 2}},       {"exp", {D3DSIO_EXP, 1}},
    {"log", {D3DSIO_LOG, 1}},   {"lrp", {D3DSIO_LRP, 3}},       {"frc", {D3DSIO_FRC, 1}},
    {"m4x4", {D3DSIO_M4x4, 2}}, {"m4x3", {D3DSIO_M4x3, 2}},     {"m3x4", {D3DSIO_M3x4, 2}},
    {"m3x3", {D3DSIO_M3x3, 2}}, {"m3x2", {D3DSIO_M3x2, 2}},     {"pow", {D3DSIO_POW, 2}},
    {"crs", {D3DSIO_CRS, 2}},   {"abs", {D3DSIO_ABS, 1}},       {"nrm", {D3DSIO_NRM, 1}},
    {"sincos", {D3DSIO_SINCOS, 3}}, {"cmp", {D3DSIO_CMP, 3}}, {"dp2add", {D3DSIO_DP2ADD, 3}},
};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// An empty string gives no operands, and nothing is added after a trailing comma. An empty part
// between two commas is kept as an empty operand, so that later parts do not move up into its
// place.
std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(Trim(part));
  return out;
}

// Turns source lines into tokens. Line is called for the lines in order and appends instruction
// tokens to code_, while .const names and sampler declarations are only collected. Finish then
// puts the version, the constant table and the code together. A method that returns false has left
// its reason in error_, and assembly is meant to stop there.
class Assembler {
 public:
  bool Line(int number, std::string text) {
    line_ = number;
    // Comments go first, so that a line holding nothing else counts as empty and is accepted even
    // before ps_2_0.
    for (const char* marker : {"//", ";"}) {
      size_t at = text.find(marker);
      if (at != std::string::npos) text.resize(at);
    }
    text = Trim(text);
    if (text.empty()) return true;
    size_t space = text.find_first_of(" \t");
    // Only the head is lowered. The rest keeps its case because a .const name goes into the table
    // as written; registers, masks and swizzles are lowered where they are parsed.
    std::string head = Lower(text.substr(0, space));
    std::string rest = space == std::string::npos ? std::string() : Trim(text.substr(space));
    if (head == "ps_2_0") {
      version_ = true;
      return true;
    }
    if (!version_) return Fail("the program must begin with ps_2_0");
    if (head == ".const") return Constant(rest);
    if (head == "def") return Def(rest);
    // Takes any head that starts with dcl, so a misspelt declaration is reported by Dcl and not as
    // an unknown instruction.
    if (head.rfind("dcl", 0) == 0) return Dcl(head, rest);
    return Instruction(head, rest);
  }

  // Appends to tokens and is called once, after the last line. The table has to wait until here,
  // since the entry of a sampler depends on its dcl, which may come after the .const that names
  // it.
  bool Finish(std::vector<uint32_t>& tokens) {
    if (!version_) return Fail("empty program");
    tokens.push_back(kVersionToken);
    std::vector<uint32_t> table = ConstantTable();
    if (!table.empty()) {
      // The comment length is in tokens and includes the four-character code that opens the table.
      // A reader skips the table by this count, so it must match what is inserted.
      tokens.push_back(kCommentToken | (uint32_t(table.size()) << D3DSI_COMMENTSIZE_SHIFT));
      tokens.insert(tokens.end(), table.begin(), table.end());
    }
    tokens.insert(tokens.end(), code_.begin(), code_.end());
    tokens.push_back(kEndToken);
    return true;
  }

  const Error& LastError() const { return error_; }

 private:
  // Returns false so that a caller can report and leave in one statement. A later call replaces
  // the text, which lets Constant and Def put their own message over that of ParseRegister or
  // Dest.
  bool Fail(const std::string& text) {
    error_ = {line_, text};
    return false;
  }

  // Splits a name into prefix and decimal index: "c12" gives D3DSPR_CONST and 12. The name must
  // match to its end, so "r1x" is refused. odepth is the one register accepted without a number,
  // with index 0.
  bool ParseRegister(std::string name, Register& reg) {
    name = Lower(name);
    struct Prefix {
      const char* text;
      uint32_t type;
    };
    static const Prefix kPrefixes[] = {{"oc", D3DSPR_COLOROUT}, {"odepth", D3DSPR_DEPTHOUT}, {"r", D3DSPR_TEMP},
                                       {"c", D3DSPR_CONST},     {"t", D3DSPR_TEXTURE},       {"v", D3DSPR_INPUT},
                                       {"s", D3DSPR_SAMPLER}};
    for (const auto& p : kPrefixes) {
      size_t len = std::strlen(p.text);
      if (name.compare(0, len, p.text) != 0) continue;
      std::string digits = name.substr(len);
      if (p.type == D3DSPR_DEPTHOUT && digits.empty()) {
        reg = {p.type, 0};
        return true;
      }
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      reg = {p.type, uint32_t(std::stoul(digits))};
      return true;
    }
    return Fail("unknown register '" + name + "'");
  }

  // Position and colour letters are interchangeable: "g" and "y" both give 1. Any other character
  // gives -1, which the callers turn into an error.
  static int ComponentIndex(char c) {
    switch (c) {
      case 'x':
      case 'r':
        return 0;
      case 'y':
      case 'g':
        return 1;
      case 'z':
      case 'b':
        return 2;
      case 'w':
      case 'a':
        return 3;
      default:
        return -1;
    }
  }

  // Encodes a destination such as "r0.xz". Without a mask all four components are written (0xF);
  // ".xz" gives 1 | 4 = 5. The caller passes the result modifiers, and out receives the register
  // for callers that check its type.
  bool Dest(const std::string& text, uint32_t modifiers, uint32_t& token, Register* out = nullptr) {
    std::string name = text, mask;
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
      name = text.substr(0, dot);
      mask = Lower(text.substr(dot + 1));
    }
    Register reg;
    if (!ParseRegister(name, reg)) return false;
    uint32_t bits = mask.empty() ? 0xF : 0;
    int previous = -1;
    for (char c : mask) {
      int i = ComponentIndex(c);
      // Starting from -1, this one test refuses letters out of order, repeated letters and, as
      // ComponentIndex gives -1 for them, unknown letters. It also keeps the shift below from
      // getting a negative count.
      if (i <= previous) return Fail("write mask '" + mask + "' not in x, y, z, w order");
      bits |= 1u << i;
      previous = i;
    }
    token = D3DSP_PARAMETER_BIT | MakeRegisterType(reg.type) | reg.index | (bits << D3DSP_WRITEMASK_SHIFT) |
            (modifiers << D3DSP_DSTMOD_SHIFT);
    if (out) *out = reg;
    return true;
  }

  // Encodes a source operand, read from the outside in: a leading minus, "1-", then the swizzle
  // from the end, then the modifier suffix. The suffix therefore stands before the swizzle, as in
  // "-r0_bx2.x".
  bool Source(std::string text, uint32_t& token) {
    uint32_t modifier = D3DSPSM_NONE;
    bool negate = false;
    if (!text.empty() && text[0] == '-') {
      negate = true;
      text = Trim(text.substr(1));
    }
    if (text.rfind("1-", 0) == 0) {
      modifier = D3DSPSM_COMP;
      text = Trim(text.substr(2));
    }
    std::string swizzle;
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
      swizzle = Lower(text.substr(dot + 1));
      text = text.substr(0, dot);
    }
    size_t underscore = text.find('_');
    if (underscore != std::string::npos) {
      std::string suffix = Lower(text.substr(underscore + 1));
      text = text.substr(0, underscore);
      // A token has a single modifier field, so "1-r0_bias" cannot be expressed.
      if (modifier != D3DSPSM_NONE) return Fail("two source modifiers");
      if (suffix == "bias")
        modifier = D3DSPSM_BIAS;
      else if (suffix == "bx2")
        modifier = D3DSPSM_SIGN;
      else if (suffix == "x2")
        modifier = D3DSPSM_X2;
      else if (suffix == "abs")
        modifier = D3DSPSM_ABS;
      else
        return Fail("unknown source modifier '" + suffix + "'");
    }
    // Negation is no bit of its own but a second value for each modifier, so it can be chosen only
    // once the suffix is known. The complement has no negated value here, and "-1-r0" is refused.
    if (negate) {
      switch (modifier) {
        case D3DSPSM_NONE:
          modifier = D3DSPSM_NEG;
          break;
        case D3DSPSM_BIAS:
          modifier = D3DSPSM_BIASNEG;
          break;
        case D3DSPSM_SIGN:
          modifier = D3DSPSM_SIGNNEG;
          break;
        case D3DSPSM_X2:
          modifier = D3DSPSM_X2NEG;
          break;
        case D3DSPSM_ABS:
          modifier = D3DSPSM_ABSNEG;
          break;
        default:
          return Fail("negation of a complement");
      }
    }
    Register reg;
    if (!ParseRegister(text, reg)) return false;
    if (swizzle.size() > 4) return Fail("swizzle too long");
    uint32_t bits = 0;
    int last = 0;
    for (size_t c = 0; c < 4; ++c) {
      // A short swizzle repeats its last letter: ".x" becomes xxxx. No swizzle at all means xyzw,
      // which is why the empty case uses the position itself.
      int i = c < swizzle.size() ? ComponentIndex(swizzle[c]) : (swizzle.empty() ? int(c) : last);
      if (i < 0) return Fail("bad swizzle '" + swizzle + "'");
      bits |= uint32_t(i) << (2 * c);
      last = i;
    }
    // Checked after the expansion, so ".xy" fails: it becomes xyyy, or 0x54, which is not in the
    // list.
    if (!AllowedSwizzle(bits)) return Fail("swizzle '" + swizzle + "' is not one of model 2.0");
    token = D3DSP_PARAMETER_BIT | MakeRegisterType(reg.type) | reg.index | (bits << D3DSP_SWIZZLE_SHIFT) |
            (modifier << D3DSP_SRCMOD_SHIFT);
    return true;
  }

  // Model 2.0 takes the identity, three rotations and the replicates.
  static bool AllowedSwizzle(uint32_t bits) {
    // Two bits per component, the first one lowest: 0xE4 is xyzw, 0xC9 yzxw, 0xD2 zxyw and 0x1B
    // wzyx. For yzxw that is 1 + (2 << 2) + (0 << 4) + (3 << 6) = 201 = 0xC9. The last four values
    // replicate x, y, z and w.
    for (uint32_t allowed : {0xE4u, 0xC9u, 0xD2u, 0x1Bu, 0x00u, 0x55u, 0xAAu, 0xFFu})
      if (bits == allowed) return true;
    return false;
  }

  // The length field counts the operand tokens without the opcode token: mad with a destination
  // and three sources stores 4.
  void Emit(uint32_t opcode, uint32_t control, const std::vector<uint32_t>& operands) {
    code_.push_back(opcode | (control << D3DSP_OPCODESPECIFICCONTROL_SHIFT) |
                    (uint32_t(operands.size()) << D3DSI_INSTLENGTH_SHIFT));
    code_.insert(code_.end(), operands.begin(), operands.end());
  }

  // Only records the name and register; no code is emitted. The name must not contain blanks, as
  // the two words are split at them.
  bool Constant(const std::string& rest) {
    std::stringstream in(rest);
    std::string name, reg;
    in >> name >> reg;
    NamedConstant c;
    c.name = name;
    if (name.empty() || !ParseRegister(reg, c.reg)) return Fail(".const needs a name and a register");
    if (c.reg.type != D3DSPR_CONST && c.reg.type != D3DSPR_SAMPLER) return Fail(".const names c# or s# registers");
    constants_.push_back(c);
    return true;
  }

  bool Def(const std::string& rest) {
    auto ops = SplitOperands(rest);
    if (ops.size() != 5) return Fail("def needs a register and four values");
    uint32_t dst;
    Register reg;
    if (!Dest(ops[0], 0, dst, &reg) || reg.type != D3DSPR_CONST) return Fail("def writes a constant register");
    std::vector<uint32_t> operands = {dst};
    for (int i = 1; i < 5; ++i) {
      char* end = nullptr;
      float value = std::strtof(ops[size_t(i)].c_str(), &end);
      // The whole operand must be a number: the first test catches an empty one, the second
      // anything left behind it, such as the "f" of "1.0f".
      if (end == ops[size_t(i)].c_str() || *end) return Fail("bad number '" + ops[size_t(i)] + "'");
      uint32_t bits;
      // The values go into the token stream as raw float bits, so 1.0 is stored as 0x3F800000.
      std::memcpy(&bits, &value, 4);
      operands.push_back(bits);
    }
    Emit(D3DSIO_DEF, 0, operands);
    return true;
  }

  bool Dcl(const std::string& head, const std::string& rest) {
    uint32_t usage = kDclUsageToken;
    if (head == "dcl_2d")
      usage |= D3DSTT_2D << D3DSP_TEXTURETYPE_SHIFT;
    else if (head == "dcl_volume")
      usage |= D3DSTT_VOLUME << D3DSP_TEXTURETYPE_SHIFT;
    else if (head == "dcl_cube")
      usage |= D3DSTT_CUBE << D3DSP_TEXTURETYPE_SHIFT;
    else if (head != "dcl")
      return Fail("unknown declaration '" + head + "'");
    uint32_t dst;
    Register reg;
    if (!Dest(rest, 0, dst, &reg)) return false;
    // Both sides must agree: a sampler needs a texture kind, and any other register takes the
    // plain dcl.
    if ((reg.type == D3DSPR_SAMPLER) != (head != "dcl")) return Fail("samplers take dcl_2d, dcl_volume or dcl_cube");
    // Kept for ConstantTable, which chooses the sampler type of a named register from it.
    if (reg.type == D3DSPR_SAMPLER) samplerTypes_[reg.index] = (usage >> D3DSP_TEXTURETYPE_SHIFT) & 0xF;
    Emit(D3DSIO_DCL, 0, {usage, dst});
    return true;
  }

  // Strips the result modifiers from the mnemonic before looking it up, so "mad_sat_pp" is found
  // as mad with both flags set. The flags end up in the destination token, not in the opcode.
  bool Instruction(std::string head, const std::string& rest) {
    uint32_t modifiers = 0;
    for (const char* suffix : {"_sat", "_pp"}) {
      size_t at = head.find(suffix);
      if (at == std::string::npos) continue;
      modifiers |= std::strcmp(suffix, "_sat") == 0 ? D3DSPDM_SATURATE : D3DSPDM_PARTIALPRECISION;
      head.erase(at, std::strlen(suffix));
    }
    auto ops = SplitOperands(rest);
    if (head == "texkill") {
      uint32_t dst;
      if (ops.size() != 1 || !Dest(ops[0], 0, dst)) return Fail("texkill takes one register");
      Emit(D3DSIO_TEXKILL, 0, {dst});
      return true;
    }
    uint32_t opcode, control = 0;
    int sources;
    if (head == "texld" || head == "texldp" || head == "texldb") {
      opcode = D3DSIO_TEX;
      sources = 2;
      // The three texture loads share one opcode and differ only in the control field.
      control = head == "texldp" ? D3DSI_TEXLD_PROJECT : head == "texldb" ? D3DSI_TEXLD_BIAS : 0;
    } else {
      auto it = kInstructions.find(head);
      if (it == kInstructions.end()) return Fail("unknown instruction '" + head + "'");
      opcode = it->second.first;
      sources = it->second.second;
    }
    // Checked before any operand is indexed; the loop below relies on there being sources + 1 of
    // them.
    if (int(ops.size()) != sources + 1) return Fail(head + " takes " + std::to_string(sources + 1) + " operands");
    std::vector<uint32_t> operands(1);
    if (!Dest(ops[0], modifiers, operands[0])) return false;
    for (int s = 0; s < sources; ++s) {
      uint32_t token;
      if (!Source(ops[size_t(s) + 1], token)) return false;
      operands.push_back(token);
    }
    Emit(opcode, control, operands);
    return true;
  }

  // The constant table comment: "CTAB", the header, the entries, their
  // type records and the strings, each offset counted from the header.
  std::vector<uint32_t> ConstantTable() {
    // Without named registers there is no table, and Finish then writes no comment either.
    if (constants_.empty()) return {};
    std::vector<uint8_t> blob;
    // Adds bytes at the end and returns their offset. The blob may move when it grows, so the code
    // keeps offsets and never pointers into it.
    auto append = [&](const void* p, size_t n) {
      size_t at = blob.size();
      blob.resize(at + n);
      std::memcpy(blob.data() + at, p, n);
      return uint32_t(at);
    };
    auto appendString = [&](const std::string& s) { return append(s.c_str(), s.size() + 1); };
    ConstantTableHeader header = {};
    header.Size = sizeof(header);
    header.Version = kVersionToken;
    header.Constants = uint32_t(constants_.size());
    append(&header, sizeof(header));
    uint32_t infoAt = uint32_t(blob.size());
    std::vector<ConstantInfo> infos(constants_.size());
    // Reserves zeroed room for the entries, directly behind the header. Their offsets to type
    // records and names are known only after those are appended, so header and entries are filled
    // in locally and copied over their places at the end.
    append(infos.data(), infos.size() * sizeof(ConstantInfo));
    for (size_t i = 0; i < constants_.size(); ++i) {
      const NamedConstant& c = constants_[i];
      ConstantTypeInfo type = {};
      bool sampler = c.reg.type == D3DSPR_SAMPLER;
      type.Class = sampler ? D3DXPC_OBJECT : D3DXPC_VECTOR;
      // A sampler without a declaration reads as 0 from the map and so is described as 2D.
      type.Type = sampler ? (samplerTypes_[c.reg.index] == D3DSTT_VOLUME ? D3DXPT_SAMPLER3D : D3DXPT_SAMPLER2D)
                          : D3DXPT_FLOAT;
      type.Rows = 1;
      type.Columns = sampler ? 1 : 4;
      type.Elements = 1;
      infos[i].TypeInfo = append(&type, sizeof(type));
      infos[i].RegisterSet = sampler ? D3DXRS_SAMPLER : D3DXRS_FLOAT4;
      infos[i].RegisterIndex = uint16_t(c.reg.index);
      infos[i].RegisterCount = 1;
    }
    for (size_t i = 0; i < constants_.size(); ++i) infos[i].Name = appendString(constants_[i].name);
    header.Creator = appendString(kCreator);
    header.Target = appendString(kTarget);
    header.ConstantInfo = infoAt;
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + infoAt, infos.data(), infos.size() * sizeof(ConstantInfo));
    // Rounds up to whole tokens, as a comment is counted in them: 61 bytes become 64, and 64 stay
    // 64.
    blob.resize((blob.size() + 3) / 4 * 4);
    // The four-character code is put in front only now. It is not part of the blob, so the offsets
    // stay relative to the header.
    std::vector<uint32_t> tokens = {kConstantTableFourCC};
    for (size_t i = 0; i < blob.size(); i += 4) {
      uint32_t t;
      std::memcpy(&t, blob.data() + i, 4);
      tokens.push_back(t);
    }
    return tokens;
  }

  int line_ = 0;
  bool version_ = false;
  Error error_;
  std::vector<uint32_t> code_;
  std::vector<NamedConstant> constants_;
  // Sampler register index to the texture kind of its dcl.
  std::map<uint32_t, uint32_t> samplerTypes_;
};

}  // namespace

// Feeds the lines of a source, and of the fragments it includes, to the
// assembler; false after reporting the first error.
bool AssembleFile(Assembler& assembler, const std::string& path, int depth) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << path << ": cannot be read\n";
    return false;
  }
  std::string line;
  // Each file counts its own lines. Since the number is handed to Line, an error in a fragment is
  // reported with the fragment's path and line.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string text = Trim(line);
    // Includes are resolved here, before the assembler sees the line, so it gets one continuous
    // program and a fragment needs no ps_2_0 of its own if one came earlier.
    if (text.rfind(kInclude, 0) == 0) {
      std::string name = Trim(text.substr(sizeof(kInclude) - 1));
      // A name with a slash is refused, which keeps fragments in the folder of the file that
      // includes them.
      if (depth >= kMaxIncludeDepth || name.empty() || name.find('/') != std::string::npos) {
        std::cerr << path << ":" << number << ": bad include\n";
        return false;
      }
      size_t slash = path.find_last_of('/');
      // The slash stays in the folder, so "a/b.asm" gives "a/". A path without a slash gives an
      // empty folder, and the fragment name is used alone.
      std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
      if (!AssembleFile(assembler, folder + name, depth + 1)) return false;
      continue;
    }
    if (!assembler.Line(number, line)) {
      std::cerr << path << ":" << assembler.LastError().line << ": " << assembler.LastError().text << "\n";
      return false;
    }
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ps2asm SOURCE.asm OUTPUT.pso\n";
    return 2;
  }
  Assembler assembler;
  if (!AssembleFile(assembler, argv[1], 0)) return 1;
  std::vector<uint32_t> tokens;
  if (!assembler.Finish(tokens)) {
    std::cerr << argv[1] << ": " << assembler.LastError().text << "\n";
    return 1;
  }
  // Opened only after assembly has succeeded, so an error in the source leaves an earlier output
  // file as it was.
  std::ofstream out(argv[2], std::ios::binary);
  // Bytes of the tokens alone, without the four of the prefix.
  uint32_t length = uint32_t(tokens.size() * sizeof(uint32_t));
  // Taken apart by shifts, so the file is little-endian on any host: a length of 300 (0x12C) is
  // written as 2C 01 00 00. The tokens below are written the same way.
  uint8_t prefix[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  out.write(reinterpret_cast<const char*>(prefix), 4);
  for (uint32_t t : tokens) {
    uint8_t bytes[4] = {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
    out.write(reinterpret_cast<const char*>(bytes), 4);
  }
  if (!out) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}

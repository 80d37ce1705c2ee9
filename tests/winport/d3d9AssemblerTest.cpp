// The build's pixel shader assembler, run on small sources written here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "winport/d3d9/shader_program.h"

namespace {

// The tool is run as a separate program from the build folder, so it must be built before this
// test runs.
const std::string kAssembler = std::string(CV_BINARY_DIR) + "/tools/ps2asm";

// Assembles source (and the fragments given) in the test's temporary
// folder; the tokens after the length prefix, or false when refused.
bool Assemble(const std::string& folder, const std::string& source, std::vector<uint32_t>& tokens,
              const std::vector<std::pair<std::string, std::string>>& fragments = {}) {
  // Fragments are written beside the program, where its .include lines look them up by name.
  for (const auto& [name, text] : fragments) std::ofstream(folder + name) << text;
  const std::string input = folder + "program.asm", output = folder + "program.pso";
  std::ofstream(input) << source;
  // The folder is used for several programs; without this an earlier output could pass for the
  // result of this run.
  std::remove(output.c_str());
  // A non-zero exit status is the refusal. Its message is discarded, since most calls here expect
  // one.
  if (std::system((kAssembler + " '" + input + "' '" + output + "' 2>/dev/null").c_str()) != 0) return false;
  std::ifstream in(output, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file begins with the byte length of the tokens, not counting these four bytes: three
  // tokens give a prefix of 12 in a file of 16.
  uint32_t length = 0;
  if (bytes.size() < 4) return false;
  std::memcpy(&length, bytes.data(), 4);
  EXPECT_EQ(length + 4, bytes.size());
  tokens.resize(length / 4);
  std::memcpy(tokens.data(), bytes.data() + 4, length);
  return true;
}

TEST(ShaderAssembler, WritesDecodableProgramsAndRefusesWhatModel2Lacks) {
  // The random suffix keeps test runs at the same time out of each other's folders.
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("ps2asm-test-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string folder = dir.string() + "/";
  std::vector<uint32_t> tokens;
  ASSERT_TRUE(Assemble(folder, "ps_2_0\n.const tint c1\ndcl t0.xy\ndcl_2d s0\n.include body.inc\nmov oC0, r0\n", tokens,
                       {{"body.inc", "texld r0, t0, s0\nmul_sat r0, r0, c1.x // scaled\n"}}));
  std::string error;
  auto program = winport::d3d9::ShaderProgram::Decode(tokens.data(), tokens.size(), &error);
  ASSERT_TRUE(program) << error;
  // Three instructions: texld and mul_sat from the fragment, then mov. Declarations and the .const
  // line do not count.
  EXPECT_EQ(program->Instructions().size(), 3u);
  ASSERT_EQ(program->ConstantTable().size(), 1u);
  EXPECT_EQ(program->ConstantTable()[0].name, "tint");
  EXPECT_EQ(program->ConstantTable()[0].registerIndex, 1u);
  // Instruction 1 is the fragment's mul_sat, so its modifier must survive inclusion and decoding.
  EXPECT_TRUE(program->Instructions()[1].dst.saturate);

  struct Case {
    const char* name;
    const char* source;
  };
  const Case refused[] = {
      {"no version", "mov oC0, c0\n"},
      {"unknown instruction", "ps_2_0\nfoo r0, c0\n"},
      {"operand count", "ps_2_0\nadd r0, c0\n"},
      {"arbitrary swizzle", "ps_2_0\nmov r0, c0.xz\n"},
      {"mask out of order", "ps_2_0\nmov r0.yx, c0\n"},
      {"bad number", "ps_2_0\ndef c0, 1, x, 0, 0\n"},
      {"missing fragment", "ps_2_0\n.include absent.inc\n"},
      {"fragment outside the folder", "ps_2_0\n.include ../x.inc\n"},
  };
  // A tool that cannot start would also give false, but the successful run above has shown that it
  // works.
  for (const Case& c : refused) EXPECT_FALSE(Assemble(folder, c.source, tokens)) << c.name;
  std::filesystem::remove_all(dir);
}

}  // namespace

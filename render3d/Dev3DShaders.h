// The embedded pixel shaders of the drawer: model 2.0 programs assembled
// from render3d/Shaders/Sources at build time and compiled into the program
// as a table. Each entry is a byte string whose first 4 bytes are the
// little-endian length of the bytecode that follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cv {

struct TEmbeddedShader {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// The table, in the drawer's order (unsharp first, color_grade_chroma_deinter
// last).
const TEmbeddedShader* EmbeddedShaders();
size_t EmbeddedShaderCount();
// The byte string of a shader by name; empty for an unknown name.
std::string EmbeddedShaderBytes(std::string_view name);

}  // namespace cv

# Run at build time: writes OUTPUT, the C++ table of the compiled pixel
# shaders found in FOLDER, in the order of NAMES ("|"-separated).
include("${CMAKE_CURRENT_LIST_DIR}/file_bytes.cmake")
string(REPLACE "|" ";" names "${NAMES}")
set(arrays "")
set(entries "")
foreach(name ${names})
  cv_file_bytes("${FOLDER}/${name}.pso" bytes size)
  string(APPEND arrays "const unsigned char k_${name}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", k_${name}, ${size}},\n")
endforeach()
file(WRITE "${OUTPUT}" "// Generated at build time from the compiled shaders; not edited by hand.\n"
  "#include \"render3d/Dev3DShaders.h\"\n\nnamespace cv {\n\nnamespace {\n\n${arrays}\n"
  "const TEmbeddedShader kTable[] = {\n${entries}};\n\n}  // namespace\n\n"
  "const TEmbeddedShader* EmbeddedShaders() { return kTable; }\n"
  "size_t EmbeddedShaderCount() { return sizeof(kTable) / sizeof(kTable[0]); }\n\n"
  "std::string EmbeddedShaderBytes(std::string_view name) {\n"
  "  for (const TEmbeddedShader& s : kTable)\n"
  "    if (name == s.name) return std::string(reinterpret_cast<const char*>(s.data), s.size);\n"
  "  return {};\n}\n\n}  // namespace cv\n")

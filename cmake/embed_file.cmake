# Run by cv_embed_file: writes OUTPUT, a C++ source holding the bytes of
# INPUT as cv::NAME and their count as cv::NAMESize.
include("${CMAKE_CURRENT_LIST_DIR}/file_bytes.cmake")
cv_file_bytes("${INPUT}" bytes size)
file(WRITE "${OUTPUT}" "// Generated at build time; not edited by hand.\n#include <cstddef>\n\nnamespace cv {\n\n"
  "extern const unsigned char ${NAME}[];\nextern const size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {${bytes}};\nconst size_t ${NAME}Size = ${size};\n\n}  // namespace cv\n")

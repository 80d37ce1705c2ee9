# Run by cv_embed_file: writes OUTPUT, a C++ source holding the bytes of
# INPUT as cv::NAME and their count as cv::NAMESize.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
if(size EQUAL 0)
  set(bytes "0")
endif()
file(WRITE "${OUTPUT}" "// Generated at build time; not edited by hand.\n#include <cstddef>\n\nnamespace cv {\n\n"
  "extern const unsigned char ${NAME}[];\nextern const size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {${bytes}};\nconst size_t ${NAME}Size = ${size};\n\n}  // namespace cv\n")

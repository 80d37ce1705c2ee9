# Included by the embedding scripts: cv_file_bytes(<path> <bytes-var> <size-var>)
# gives the file's bytes as a C++ initialiser list ("0x12,0x34,", or "0" for
# an empty file) and their count.
function(cv_file_bytes path bytes_var size_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} "${size}" PARENT_SCOPE)
endfunction()

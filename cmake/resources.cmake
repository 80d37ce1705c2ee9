# cv_embed_resources(<target> <folder>)
# Builds every file of the folder into the target as a data resource of the
# executable, named by the upper-cased file name before its first ".".
# The table is generated at build time and registers itself at start-up.
function(cv_embed_resources target folder)
  file(GLOB files CONFIGURE_DEPENDS "${folder}/*")
  list(SORT files)
  set(out "${CMAKE_BINARY_DIR}/generated/resources_${target}.cpp")
  string(REPLACE ";" "|" file_arg "${files}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${out}" "-DFILES=${file_arg}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake"
    DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake" "${CMAKE_SOURCE_DIR}/cmake/file_bytes.cmake"
    COMMENT "Embedding the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,winport>")
endfunction()

# cv_embed_file(<target> <file> <name>)
# Compiles the bytes of one file into the target as the C++ array
# cv::<name> with its length in cv::<name>Size, for data the program itself
# decodes (such as a built-in picture).
function(cv_embed_file target file name)
  set(out "${CMAKE_BINARY_DIR}/generated/embedded_${name}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${out}" "-DINPUT=${file}" "-DNAME=${name}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake" "${CMAKE_SOURCE_DIR}/cmake/file_bytes.cmake"
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# One static library per folder of the layout and one test program per
# folder of tests/, labelled with the folder's name.

# cv_add_folder(<folder> [DEPENDS <libs>...] [LIBS <system libs>...])
# Builds every .cpp and .c under the folder into the library named after it
# ("ui/toolkit" becomes ui_toolkit). Units fill the hooks and registries of
# lower units while they start, so the system's libraries are always linked
# whole, by every user alike (a library may not be linked whole in one place
# and plainly in another).
function(cv_add_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.c")
  if(NOT sources)
    # A folder of the stack whose units are not written yet still gives its
    # library, so the folders above it link the same way from the start.
    set(placeholder "${CMAKE_BINARY_DIR}/generated/empty_${name}.cpp")
    file(WRITE "${placeholder}" "// ${folder} has no units yet.\n")
    set(sources "${placeholder}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_DEPENDS}>")
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# cv_add_tests(<folder> [DEPENDS <libs>...])
# The tests in tests/<folder>/threads/ form a program of their own, labelled
# "<folder>_threads": the thread-heavy tests that also run under the thread
# sanitizer (ctest -L threads runs them; target threads_tests builds them).
# The tests in tests/<folder>/video/ form one too, labelled "<folder>_video":
# they start the SDL video back end on a virtual X server of their own, which
# changes the whole process.
function(cv_add_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(dir "${CMAKE_SOURCE_DIR}/tests/${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB_RECURSE thread_sources CONFIGURE_DEPENDS "${dir}/threads/*.cpp")
  file(GLOB_RECURSE video_sources CONFIGURE_DEPENDS "${dir}/video/*.cpp")
  if(thread_sources)
    list(REMOVE_ITEM sources ${thread_sources})
  endif()
  if(video_sources)
    list(REMOVE_ITEM sources ${video_sources})
    # SDL2's X11 back end leaks a few small blocks inside modules that it
    # loads and unloads again; once they are gone LeakSanitizer cannot tell
    # those blocks from ours. The same window code runs leak-checked in the
    # headless programs, so these programs alone run without the leak check.
    set(video_env "")
    if(SANITIZE MATCHES "address")
      set(video_env "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0")
    endif()
    cv_add_test_program(tests_${name}_video "${video_sources}" "${name}_video" "${ARG_DEPENDS}" "${video_env}")
  endif()
  cv_add_test_program(tests_${name} "${sources}" "${name}" "${ARG_DEPENDS}")
  if(thread_sources)
    cv_add_test_program(tests_${name}_threads "${thread_sources}" "${name}_threads" "${ARG_DEPENDS}")
    if(NOT TARGET threads_tests)
      add_custom_target(threads_tests)
    endif()
    add_dependencies(threads_tests tests_${name}_threads)
  endif()
endfunction()

# An optional fifth argument is the environment the program's tests run in.
function(cv_add_test_program target sources labels depends)
  set(environment "${ARGV4}")
  # The reference tools the tests run (ImageMagick above all) touch over
  # 100 MB for each small GIF picture they write; where page faults are dear,
  # as on virtual machines, huge pages for their heaps make them 20 times
  # faster. Our own programs are unaffected in what they compute.
  list(APPEND environment "GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
  # The controls' window tests open the platform's popup menus and drive
  # them with xdotool keys; while other tests load every core, a key can
  # reach the virtual X server after the popup that should take it has
  # gone, so these run alone.
  set(serial FALSE)
  if(target STREQUAL "tests_ui_controls_video")
    set(serial TRUE)
  endif()
  # Each reference-show test runs the player or the frame tool, which draw
  # on every core, and the show's media tools: counted as four of the test
  # command's jobs, so a loaded sanitizer run does not starve them.
  set(processors 1)
  if(target STREQUAL "tests_shows")
    set(processors 4)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  # Test code does little work of its own and is most of what is compiled;
  # at -O1 with line tables it builds in half the time and still gives
  # sanitizer and debugger stacks with lines.
  target_compile_options(${target} PRIVATE -O1 -g1)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  # Units fill the hooks and registries of lower units while they start, so
  # a program takes every object of the libraries it tests, whether or not
  # it names something in them.
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${depends}>"
    GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    CV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(workdir "${CMAKE_BINARY_DIR}/testrun/${target}")
  file(MAKE_DIRECTORY "${workdir}")
  gtest_discover_tests(${target}
    WORKING_DIRECTORY "${workdir}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ENVIRONMENT "${environment}" RUN_SERIAL "${serial}"
      PROCESSORS "${processors}")
endfunction()

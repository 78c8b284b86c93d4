# The library's sources as the C++ programs of tests/cpp and
# tools/kernel-check build them: the compiler settings, R's shared library
# for its math functions, and the sources in the folders of src/ except the
# R host (frame/host_r.cpp), which each program replaces by the recording
# host of test_host.cpp; the export table (src/exports.cpp) is left out.
# Sets TAVRIN_SRC, LIB_SOURCES and LIBR.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
add_compile_options(-ffp-contract=off -Wall)

find_package(Threads REQUIRED)
execute_process(COMMAND R RHOME OUTPUT_VARIABLE R_HOME OUTPUT_STRIP_TRAILING_WHITESPACE)
find_library(LIBR R HINTS "${R_HOME}/lib" REQUIRED)

set(TAVRIN_SRC ${CMAKE_CURRENT_LIST_DIR}/../../src)
file(GLOB_RECURSE LIB_SOURCES ${TAVRIN_SRC}/*/*.cpp)
list(FILTER LIB_SOURCES EXCLUDE REGEX ".*/frame/host_r\\.cpp$")
